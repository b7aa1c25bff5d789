// The page's community login kept between sessions: what the functions answer, and that the
// token never stands readable in a file or in a file others may read.

#include "platform/DataProtection.h"
#include "platform/SecretService.h"
#include "support/FileSystemFaults.h"
#include "support/PluginTestSupport.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/TestEnvironment.h"
#include "web/functions/CommunityAuthFunctions.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace lumivarex
{
namespace
{
using namespace test;

constexpr const char* token = "tok-3f9a1c77e2b54d0c";

/** A secret service held in memory, running until told otherwise. */
struct MemorySecretStore final : platform::SecretStore
{
    bool running = true;
    std::map<juce::String, juce::String> secrets;

    bool isRunning() override { return running; }
    bool store (const juce::String& name, const juce::String& secret) override
    {
        secrets[name] = secret;
        return true;
    }
    std::optional<juce::String> lookup (const juce::String& name) override
    {
        const auto found = secrets.find (name);
        return found == secrets.end() ? std::nullopt : std::optional<juce::String> (found->second);
    }
    bool remove (const juce::String& name) override
    {
        secrets.erase (name);
        return true;
    }
};

/** A page with no login file yet and the given secret service (none: the sealed file). */
struct LoginPage : FunctionPage
{
    explicit LoginPage (std::shared_ptr<platform::SecretStore> store = nullptr)
    {
        platform::setSecretStore (std::move (store));
        communityAuthFile().getParentDirectory().deleteRecursively();
    }
    ~LoginPage() { platform::setSecretStore (nullptr); }

    juce::String get() { return oneLineJson (call ("authTokenGet", NativeArgs {})); }
    juce::String fileText() const { return communityAuthFile().loadFileAsString(); }
};

juce::String loginReply (const juce::String& tokenJson, const juce::String& userJson)
{
    return R"({"ok": true, "data": {"token": )" + tokenJson + R"(, "user": )" + userJson + "}}";
}

int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

const juce::String emptyLogin = loginReply (R"("")", R"("")");

//==============================================================================
TEST (CommunityAuthFunctions, AreRegisteredPlainBesideTheDatabase)
{
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    for (const auto* name : { "authTokenGet", "authTokenSet", "authTokenClear" })
    {
        ASSERT_NE (table.find (name), nullptr) << name;
        EXPECT_EQ (table.find (name)->kind, NativeWrapperKind::Plain) << name;
    }
    EXPECT_EQ (communityAuthFile(), databasePath().getParentDirectory().getChildFile ("community_auth.json"));
}

TEST (CommunityAuthFunctions, TheTokenRoundTripsSealedInAFileOnlyItsOwnerMayRead)
{
    LoginPage page;
    EXPECT_EQ (page.get(), emptyLogin);

    EXPECT_TRUE (isOkReply (page.call ("authTokenSet", R"({"token": ")" + juce::String (token) + R"(", "user": "ada"})")));
    EXPECT_EQ (page.get(), loginReply (R"(")" + juce::String (token) + R"(")", R"("ada")"));

    const auto file = communityAuthFile();
    const auto text = page.fileText();
    EXPECT_TRUE (text.contains ("\"ada\""));
    EXPECT_FALSE (text.contains (token));
    EXPECT_FALSE (text.contains ("3f9a1c77"));
    EXPECT_EQ (keysOf (juce::JSON::parse (text)), juce::StringArray ({ "token", "user" }));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_EQ (modeOf (file), 0600);
    EXPECT_EQ (modeOf (platform::getUserProtectionKeyFile()), 0600);
    // No temporary copy is left beside it.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);

    // Each write seals afresh: the same token never stands the same way twice.
    page.call ("authTokenSet", R"({"token": ")" + juce::String (token) + R"(", "user": "ada"})");
    EXPECT_NE (page.fileText(), text);

    // Any JSON value comes back as it was given; an absent key is kept as null.
    page.call ("authTokenSet", R"({"token": {"access": "a", "n": [1, 2]}, "user": 7})");
    EXPECT_EQ (page.get(), loginReply (R"({"access": "a", "n": [1, 2]})", "7"));
    page.call ("authTokenSet", R"({"user": "ada"})");
    EXPECT_EQ (page.get(), loginReply ("null", R"("ada")"));
    page.call ("authTokenSet", R"({"token": "t"})");
    EXPECT_EQ (page.get(), loginReply (R"("t")", "null"));
}

TEST (CommunityAuthFunctions, UnreadableOrForeignFilesReadAsTheEmptyLogin)
{
    LoginPage page;
    const auto file = communityAuthFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    for (const auto* content : { "[]", "no json at all", "", "\"text\"", R"({"token": "sealed:v1:%%%", "user": "ada"})" })
    {
        SCOPED_TRACE (content);
        ASSERT_TRUE (file.replaceWithText (content));
        const auto answer = page.get();
        EXPECT_TRUE (answer == emptyLogin || answer == loginReply (R"("")", R"("ada")")) << answer;
    }
    file.deleteFile();
    ASSERT_TRUE (file.createDirectory());   // a folder in the file's place
    EXPECT_EQ (page.get(), emptyLogin);
    file.deleteRecursively();

    // Sealed under another user's key: the token cannot be opened, the user name still reads.
    page.call ("authTokenSet", R"({"token": ")" + juce::String (token) + R"(", "user": "ada"})");
    const auto keyFile = platform::getUserProtectionKeyFile();
    juce::MemoryBlock otherKey (32, true);
    otherKey[0] = 1;
    ASSERT_TRUE (keyFile.replaceWithData (otherKey.getData(), otherKey.getSize()));
    EXPECT_EQ (page.get(), loginReply (R"("")", R"("ada")"));
    // Without any key at all, likewise.
    keyFile.deleteFile();
    EXPECT_EQ (page.get(), loginReply (R"("")", R"("ada")"));
}

TEST (CommunityAuthFunctions, APlainTokenOfAnOlderFileIsReadAndSealedAtTheNextWrite)
{
    LoginPage page;
    const auto file = communityAuthFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (R"({"token": "plain-old-token", "user": "bo"})"));
    EXPECT_EQ (page.get(), loginReply (R"("plain-old-token")", R"("bo")"));

    page.call ("authTokenSet", R"({"token": "plain-old-token", "user": "bo"})");
    EXPECT_FALSE (page.fileText().contains ("plain-old-token"));
    EXPECT_EQ (page.get(), loginReply (R"("plain-old-token")", R"("bo")"));
}

TEST (CommunityAuthFunctions, ClearIsIdempotentAndMissingArgumentsLeaveTheFileAlone)
{
    LoginPage page;
    page.call ("authTokenSet", R"({"token": "a", "user": "b"})");
    const auto before = page.fileText();
    EXPECT_EQ (replyError (page.call ("authTokenSet", NativeArgs {})), "missing args");
    EXPECT_EQ (replyError (page.call ("authTokenSet", NativeArgs { "text" })), "missing args");
    EXPECT_EQ (page.fileText(), before);

    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (oneLineJson (page.call ("authTokenClear", NativeArgs {})), R"({"ok": true})");
    EXPECT_FALSE (communityAuthFile().exists());
    EXPECT_EQ (page.get(), emptyLogin);
}

TEST (CommunityAuthFunctions, AFailedWriteIsReportedAndKeepsThePreviousLogin)
{
    LoginPage page;
    page.call ("authTokenSet", R"({"token": "a", "user": "b"})");
    const auto file = communityAuthFile();
    // A folder where the key file belongs: no key can be made, so nothing can be sealed.
    const auto keyFile = platform::getUserProtectionKeyFile();
    ASSERT_TRUE (keyFile.deleteFile());
    ASSERT_TRUE (keyFile.createDirectory());
    const auto before = page.fileText();
    EXPECT_EQ (replyError (page.call ("authTokenSet", R"({"token": "c", "user": "d"})")),
               "login not saved: " + keyFile.getFullPathName() + " is a folder, not the file it should be: the change is not kept "
               "until the folder is moved away");
    EXPECT_EQ (page.fileText(), before);
    keyFile.deleteRecursively();

    // A folder in the login file's place: said as one, and nothing is staged beside it.
    file.deleteFile();
    ASSERT_TRUE (file.createDirectory());
    EXPECT_EQ (replyError (page.call ("authTokenSet", R"({"token": "c", "user": "d"})")),
               "login not saved: " + file.getFullPathName() + " is a folder, not the file it should be: the change is not kept "
               "until the folder is moved away");
    EXPECT_TRUE (file.isDirectory());
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no staged file left";
}

// A key that cannot be read (another owner's mode, damaged) is never replaced while the stored
// login is sealed under it: the login is asked for again, a new one is refused with the reason, and
// once the key reads again the stored login is back. Cleared, nothing needs the key any more: it is
// set aside whole and made anew, and the line said so beforehand.
TEST (CommunityAuthFunctions, AKeyThatCannotBeReadIsKeptWhileTheStoredLoginNeedsIt)
{
    // The key is said once per process: this test's lines are its own.
    if (! inAFreshProcess())
        return;
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<ScopedUnreadableFile> (const juce::File& key)> damage;
    } damages[] = {
        { "mode 000", [] (const juce::File& key) { return std::make_unique<ScopedUnreadableFile> (key); } },
        { "cut short", [] (const juce::File& key)
          {
              juce::MemoryBlock part;
              key.loadFileAsData (part);
              part.setSize (10);
              key.replaceWithData (part.getData(), part.getSize());
              return std::unique_ptr<ScopedUnreadableFile>();
          } },
        { "one byte more", [] (const juce::File& key)
          {
              juce::MemoryBlock more;
              key.loadFileAsData (more);
              more.append ("x", 1);
              key.replaceWithData (more.getData(), more.getSize());
              return std::unique_ptr<ScopedUnreadableFile>();
          } },
    };

    for (const auto& d : damages)
    {
        SCOPED_TRACE (d.name);
        LoginPage page;
        page.call ("authTokenSet", R"({"token": ")" + juce::String (token) + R"(", "user": "ada"})");
        const auto keyFile = platform::getUserProtectionKeyFile();
        juce::MemoryBlock key;
        ASSERT_TRUE (keyFile.loadFileAsData (key));
        const auto login = page.fileText();

        CapturedErrorOutput said;
        {
            const auto unreadable = d.damage (keyFile);
            juce::MemoryBlock damaged;
            if (unreadable == nullptr)
                keyFile.loadFileAsData (damaged);
            EXPECT_EQ (page.get(), loginReply (R"("")", R"("ada")")) << "the login is asked for again";
            const auto refused = replyError (page.call ("authTokenSet", R"({"token": "tok-new", "user": "ada"})"));
            EXPECT_TRUE (refused.startsWith ("login not saved: " + keyFile.getFullPathName() + " was not read (")) << refused;
            EXPECT_TRUE (refused.endsWith ("; it is left as it is")) << refused;
            EXPECT_EQ (page.fileText(), login);
            juce::MemoryBlock now;
            if (unreadable == nullptr)
            {
                keyFile.loadFileAsData (now);
                EXPECT_EQ (now, damaged) << "the key was replaced";
                keyFile.replaceWithData (key.getData(), key.getSize());
            }
        }
        juce::MemoryBlock now;
        keyFile.loadFileAsData (now);
        EXPECT_EQ (now, key) << "the key was replaced";
        EXPECT_EQ (page.get(), loginReply (R"(")" + juce::String (token) + R"(")", R"("ada")")) << "the stored login is back";
        // Said once in the process, at the first damage.
        const auto line = said.text();
        if (&d == &damages[0])
        {
            EXPECT_TRUE (line.contains (keyFile.getFullPathName() + " was not read (")) << line;
            EXPECT_TRUE (line.contains ("the key is left as it is while a stored login depends on it")) << line;
        }

        // Cleared, the login needs no key: one that cannot be read is set aside and made anew.
        ASSERT_EQ (oneLineJson (page.call ("authTokenClear", NativeArgs {})), R"({"ok": true})");
        {
            const auto unreadable = d.damage (keyFile);
            EXPECT_EQ (oneLineJson (page.call ("authTokenSet", R"({"token": "tok-new", "user": "bo"})")), R"({"ok": true})");
        }
        EXPECT_EQ (page.get(), loginReply (R"("tok-new")", R"("bo")"));
        EXPECT_TRUE (keyFile.getSiblingFile ("protection-unreadable.key").existsAsFile()) << "the old key was not kept";
    }
}

// The key kept as a link into a folder whose file is not there now (a synced folder not yet
// synced): while the stored login is sealed under it, no new key is written through the link; a
// new login is refused with the reason, and once the file is back the login reads again.
TEST (CommunityAuthFunctions, AKeyLinkedToAFileNotThereIsNotMadeAnewWhileTheLoginNeedsIt)
{
    if (! inAFreshProcess())
        return;
    LoginPage page;
    page.call ("authTokenSet", R"({"token": ")" + juce::String (token) + R"(", "user": "ada"})");
    const auto keyFile = platform::getUserProtectionKeyFile();
    const auto synced = getTestHome().getChildFile ("Synced").getChildFile ("protection.key");
    ASSERT_TRUE (synced.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (keyFile.moveFileTo (synced));
    ASSERT_TRUE (synced.createSymbolicLink (keyFile, true));
    const auto away = synced.getSiblingFile ("away.key");
    ASSERT_TRUE (synced.moveFileTo (away));

    const auto refused = replyError (page.call ("authTokenSet", R"({"token": "tok-new", "user": "ada"})"));
    EXPECT_TRUE (refused.startsWith ("login not saved: " + keyFile.getFullPathName() + " was not read (it is a link to "))
        << refused;
    EXPECT_TRUE (keyFile.isSymbolicLink()) << "the link was replaced";
    EXPECT_FALSE (synced.exists()) << "a new key was written through the link";

    ASSERT_TRUE (away.moveFileTo (synced));
    EXPECT_EQ (page.get(), loginReply (R"(")" + juce::String (token) + R"(")", R"("ada")")) << "the stored login is back";
}

TEST (CommunityAuthFunctions, WithTheDesktopsSecretServiceTheTokenStaysOutOfTheFile)
{
    auto service = std::make_shared<MemorySecretStore>();
    LoginPage page (service);
    page.call ("authTokenSet", R"({"token": ")" + juce::String (token) + R"(", "user": "ada"})");
    EXPECT_EQ (page.get(), loginReply (R"(")" + juce::String (token) + R"(")", R"("ada")"));
    EXPECT_FALSE (page.fileText().contains (token));
    ASSERT_EQ (service->secrets.size(), 1u);
    EXPECT_TRUE (service->secrets.begin()->second.contains (token));
    EXPECT_FALSE (platform::getUserProtectionKeyFile().exists());   // nothing sealed in files

    // A service that is gone reads as no token; the next write seals it into the file instead.
    service->running = false;
    EXPECT_EQ (page.get(), loginReply (R"("")", R"("ada")"));
    page.call ("authTokenSet", R"({"token": "second-token-51d2", "user": "ada"})");
    EXPECT_EQ (page.get(), loginReply (R"("second-token-51d2")", R"("ada")"));
    EXPECT_FALSE (page.fileText().contains ("second-token"));

    service->running = true;
    EXPECT_TRUE (isOkReply (page.call ("authTokenClear", NativeArgs {})));
    EXPECT_TRUE (service->secrets.empty());
}
} // namespace
} // namespace lumivarex

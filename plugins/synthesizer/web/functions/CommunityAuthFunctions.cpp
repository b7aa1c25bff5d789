#include "web/functions/CommunityAuthFunctions.h"

#include "library/PresetDatabase.h"
#include "platform/DataProtection.h"
#include "platform/TextReading.h"
#include "platform/SecretService.h"
#include "platform/UserFiles.h"
#include "platform/UserFolders.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"

#include <cstring>
#include <memory>
#include <optional>

namespace lumivarex
{
namespace
{
constexpr const char* fileName = "community_auth.json";

// How the token stands in the file: sealed under the user's key and written as base64 after
// this prefix, or this marker when the desktop's secret service keeps it under secretName. Either
// tells a protected token from a plain-text one of an older file.
constexpr const char* sealedPrefix = "sealed:v1:";
constexpr const char* keptBySecretService = "secret-service:v1";
constexpr const char* secretName = "community-login-token";

juce::var emptyLogin()
{
    return makeJsonObject ({ { "token", "" }, { "user", "" } });
}

/** The token's JSON text back as its value; nothing when the text is not JSON. */
std::optional<juce::var> parseTokenText (const juce::String& text)
{
    juce::var wrapped;
    if (platform::parseJsonWithin ("[" + text + "]", wrapped).failed() || ! wrapped.isArray() || wrapped.size() != 1)
        return std::nullopt;
    return wrapped[0];
}

std::shared_ptr<platform::SecretStore> runningSecretStore()
{
    auto store = platform::getSecretStore();
    return store != nullptr && store->isRunning() ? store : nullptr;
}

/** The token as the page gave it; "" when it cannot be opened here (another user's or machine's
    key, a secret service that is gone, damaged text). */
juce::var openToken (const juce::var& stored)
{
    if (! stored.isString())
        return stored;
    const auto text = stored.toString();

    if (text == keptBySecretService)
    {
        if (const auto store = runningSecretStore())
            if (const auto secret = store->lookup (secretName))
                if (auto token = parseTokenText (*secret))
                    return *token;
        return "";
    }

    if (text.startsWith (sealedPrefix))
    {
        juce::MemoryOutputStream decoded;
        if (! juce::Base64::convertFromBase64 (decoded, text.substring ((int) std::strlen (sealedPrefix))))
            return "";
        if (const auto plain = platform::unprotectForUser (decoded.getMemoryBlock()))
            if (auto token = parseTokenText (plain->toString()))
                return *token;
        return "";
    }

    // A plain-text token of an older file is taken as it is; the next write protects it.
    return stored;
}

/** The token as it stands in the file; nothing, with `whyNot`, when it could be protected in no
    way. The user's key is made anew in place of one that cannot be read only when no stored login
    depends on it. */
std::optional<juce::var> protectToken (const juce::var& token, bool keyInUse, juce::String& whyNot)
{
    const auto store = runningSecretStore();
    if (token.isVoid() || token.isUndefined())
    {
        if (store != nullptr)
            store->remove (secretName);
        return juce::var();
    }

    const auto text = juce::JSON::toString (token, true);
    if (store != nullptr && store->store (secretName, text))
        return juce::var (keptBySecretService);

    const juce::MemoryBlock plain (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const auto sealed = platform::protectForUser (plain, ! keyInUse, whyNot);
    if (! sealed.has_value())
        return std::nullopt;
    if (store != nullptr)
        store->remove (secretName);
    return juce::var (sealedPrefix + juce::Base64::toBase64 (sealed->getData(), sealed->getSize()));
}

platform::UserFile loginFile()
{
    return { communityAuthFile(), platform::WhenDamaged::replace, std::size_t { 1 } << 20, platform::FileAccess::ownerOnly,
             "the login is asked for again, and the next login saved replaces it" };
}

// Whether the stored login needs the user's key: a token sealed under it.
bool sealedUnderTheKey (const juce::var& stored)
{
    const auto token = stored.getProperty ("token", {});
    return token.isString() && token.toString().startsWith (sealedPrefix);
}

NativeReply getLogin (SynthProcessor&, const NativeArgs&)
{
    const auto file = loginFile();
    if (file.path == juce::File() || ! file.path.existsAsFile())
        return makeOkDataReply (emptyLogin());

    juce::var stored;
    // An array counts as an object to the framework, but holds no keys.
    const auto read = platform::readJsonFile (file.path, stored);
    if (read.failed())
        platform::reportDamagedUserFile (file, read.getErrorMessage());
    else if (stored.getDynamicObject() == nullptr || stored.isArray())
        platform::reportDamagedUserFile (file, "not a JSON object");
    const auto* object = read.wasOk() && ! stored.isArray() ? stored.getDynamicObject() : nullptr;
    if (object == nullptr)
        return makeOkDataReply (emptyLogin());

    const auto user = object->hasProperty ("user") ? object->getProperty ("user") : juce::var ("");
    const auto token = object->hasProperty ("token") ? openToken (object->getProperty ("token")) : juce::var ("");
    return makeOkDataReply (makeJsonObject ({ { "token", token }, { "user", user } }));
}

NativeReply setLogin (SynthProcessor&, const NativeArgs& args)
{
    const auto* object = firstArgObject (args);
    if (object == nullptr)
        return makeErrorReply ("missing args");

    const auto saved = platform::changeUserFile (loginFile(), [object] (const platform::UserFileContent& content)
    {
        juce::var stored;
        if (const auto why = platform::jsonObjectOf (content, stored); why.isNotEmpty())
            return platform::UserFileChange::damaged (why);
        // A login file that could not be read may hold a token sealed under the key.
        const bool keyInUse = content.damaged.isNotEmpty() || sealedUnderTheKey (stored);
        juce::String whyNot;
        const auto token = protectToken (object->getProperty ("token"), keyInUse, whyNot);
        if (! token.has_value())
            return platform::UserFileChange::refuse (whyNot);
        return platform::UserFileChange::write (
            juce::JSON::toString (makeJsonObject ({ { "token", *token }, { "user", object->getProperty ("user") } })));
    });
    if (saved.failed())
        return makeErrorReply ("login not saved: " + saved.getErrorMessage());
    return makeOkReply();
}

NativeReply clearLogin (SynthProcessor&, const NativeArgs&)
{
    if (const auto store = runningSecretStore())
        store->remove (secretName);
    if (platform::changeUserFile (loginFile(), [] (const platform::UserFileContent&) { return platform::UserFileChange::remove(); })
            .failed())
        return makeErrorReply ("login not cleared");
    return makeOkReply();
}
} // namespace

juce::File communityAuthFile()
{
    return databasePath().getParentDirectory().getChildFile (fileName);
}

void addCommunityAuthFunctions (NativeFunctionRegistry& table)
{
    table.add ("authTokenGet", NativeWrapperKind::Plain, getLogin);
    table.add ("authTokenSet", NativeWrapperKind::Plain, setLogin);
    table.add ("authTokenClear", NativeWrapperKind::Plain, clearLogin);
}
} // namespace lumivarex

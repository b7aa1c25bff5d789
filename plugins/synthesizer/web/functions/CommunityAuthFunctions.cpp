#include "web/functions/CommunityAuthFunctions.h"

#include "library/PresetDatabase.h"
#include "platform/DataProtection.h"
#include "platform/FileWriting.h"
#include "platform/TextReading.h"
#include "platform/SecretService.h"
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

/** The token as it stands in the file; nothing when it could be protected in no way. */
std::optional<juce::var> protectToken (const juce::var& token)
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
    const auto sealed = platform::protectForUser (plain);
    if (! sealed.has_value())
        return std::nullopt;
    if (store != nullptr)
        store->remove (secretName);
    return juce::var (sealedPrefix + juce::Base64::toBase64 (sealed->getData(), sealed->getSize()));
}

NativeReply getLogin (SynthProcessor&, const NativeArgs&)
{
    const auto file = communityAuthFile();
    if (file == juce::File() || ! file.existsAsFile())
        return makeOkDataReply (emptyLogin());

    juce::var stored;
    // An array counts as an object to the framework, but holds no keys.
    const auto read = platform::readJsonFile (file, stored);
    if (read.failed())
        platform::reportUnreadableFile (file, read.getErrorMessage());
    else if (stored.getDynamicObject() == nullptr || stored.isArray())
        platform::reportUnreadableFile (file, "not a JSON object");
    const auto* object = read.wasOk() ? stored.getDynamicObject() : nullptr;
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

    const auto file = communityAuthFile();
    const auto token = protectToken (object->getProperty ("token"));
    if (! token.has_value() || ! platform::createParentFolders (file))
        return makeErrorReply ("login not saved");

    const auto text = juce::JSON::toString (makeJsonObject ({ { "token", *token }, { "user", object->getProperty ("user") } }));
    if (! platform::replacePrivateFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return makeErrorReply ("login not saved");
    return makeOkReply();
}

NativeReply clearLogin (SynthProcessor&, const NativeArgs&)
{
    if (const auto store = runningSecretStore())
        store->remove (secretName);
    const auto file = communityAuthFile();
    if (file.existsAsFile() && ! file.deleteFile())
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

#include "platform/DataProtection.h"

#include "platform/TextReading.h"
#include "platform/UserFiles.h"
#include "platform/UserFolders.h"

#include <sodium.h>

#include <array>

namespace lumivarex::platform
{
namespace
{
constexpr const char* keyFileName = "protection.key";

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

struct SecureKey
{
    Key bytes {};
    ~SecureKey() { sodium_memzero (bytes.data(), bytes.size()); }
};

bool ready()
{
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

// The key file; what becomes of one that cannot be read depends on what is sealed under it.
UserFile keyFile (WhenDamaged whenDamaged)
{
    return { getUserProtectionKeyFile(), whenDamaged, crypto_secretbox_KEYBYTES, FileAccess::ownerOnly,
             "a login sealed under it is asked for again; the key is left as it is while a stored login depends on "
             "it, and made anew (the old one set aside) only once none does" };
}

// The key of the bytes, or the reason they hold none.
juce::String takeKey (const juce::MemoryBlock& stored, SecureKey& key)
{
    if (stored.getSize() != key.bytes.size())
        return "it holds " + juce::String ((juce::int64) stored.getSize()) + " bytes, not a key of " + juce::String ((int) key.bytes.size());
    std::memcpy (key.bytes.data(), stored.getData(), key.bytes.size());
    return {};
}

// The key as it is on disk; the reason (said once) when there is one that cannot be read.
bool readKey (SecureKey& key, juce::String* whyNot = nullptr)
{
    const auto file = keyFile (WhenDamaged::keep);
    if (! file.path.exists())
        return false;
    juce::MemoryBlock stored;
    // Read no further than a key: a file larger than one holds none.
    auto why = whyNotAFile (file.path).value_or (juce::String());
    if (why.isEmpty())
        if (const auto read = readFileBytes (file.path, stored, file.maxBytes); read.failed())
            why = read.getErrorMessage();
    if (why.isEmpty())
        why = takeKey (stored, key);
    sodium_memzero (stored.getData(), stored.getSize());
    if (why.isNotEmpty())
    {
        reportDamagedUserFile (file, why);
        if (whyNot != nullptr)
            *whyNot = why;
    }
    return why.isEmpty();
}

/** The user's key; a new one when there is none, or when the file holds none and may be replaced. */
bool readOrMakeKey (SecureKey& key, bool keyMayBeReplaced, juce::String& whyNot)
{
    if (readKey (key))
        return true;

    const auto file = keyFile (keyMayBeReplaced ? WhenDamaged::setAside : WhenDamaged::keep);
    const auto made = changeUserFile (file, [] (const UserFileContent& content)
    {
        // Another instance may have made the key meanwhile: its key is the one on disk.
        SecureKey found;
        if (content.exists)
        {
            const auto why = takeKey (content.bytes, found);
            return why.isEmpty() ? UserFileChange::leave() : UserFileChange::damaged (why);
        }
        SecureKey fresh;
        randombytes_buf (fresh.bytes.data(), fresh.bytes.size());
        return UserFileChange::write (juce::MemoryBlock (fresh.bytes.data(), fresh.bytes.size()));
    });
    if (made.failed())
    {
        whyNot = made.getErrorMessage();
        return false;
    }
    return readKey (key, &whyNot);
}
} // namespace

juce::File getUserProtectionKeyFile()
{
    return getApplicationDataFolder().getChildFile (keyFileName);
}

std::optional<juce::MemoryBlock> protectForUser (const juce::MemoryBlock& plain, bool keyMayBeReplaced, juce::String& whyNot)
{
    SecureKey key;
    if (! ready())
    {
        whyNot = "the protection library does not start";
        return std::nullopt;
    }
    if (! readOrMakeKey (key, keyMayBeReplaced, whyNot))
        return std::nullopt;

    juce::MemoryBlock sealed (crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.getSize());
    auto* nonce = static_cast<unsigned char*> (sealed.getData());
    randombytes_buf (nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy (nonce + crypto_secretbox_NONCEBYTES, static_cast<const unsigned char*> (plain.getData()),
                               plain.getSize(), nonce, key.bytes.data()) != 0)
        return std::nullopt;
    return sealed;
}

std::optional<juce::MemoryBlock> unprotectForUser (const juce::MemoryBlock& sealed)
{
    constexpr size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    SecureKey key;
    if (sealed.getSize() < overhead || ! ready() || ! readKey (key))
        return std::nullopt;

    const auto* nonce = static_cast<const unsigned char*> (sealed.getData());
    juce::MemoryBlock plain (sealed.getSize() - overhead);
    if (crypto_secretbox_open_easy (static_cast<unsigned char*> (plain.getData()), nonce + crypto_secretbox_NONCEBYTES,
                                    sealed.getSize() - crypto_secretbox_NONCEBYTES, nonce, key.bytes.data()) != 0)
        return std::nullopt;
    return plain;
}
} // namespace lumivarex::platform

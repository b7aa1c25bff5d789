#include "platform/DataProtection.h"

#include "platform/FileWriting.h"
#include "platform/TextReading.h"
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

bool readKey (SecureKey& key)
{
    juce::MemoryBlock stored;
    const auto file = getUserProtectionKeyFile();
    // Read no further than a key: a file larger than one holds none.
    if (const auto why = whyNotAFile (file); why.has_value() && file.exists())
        reportUnreadableFile (file, *why);
    const bool ok = file.existsAsFile() && readFileBytes (file, stored, key.bytes.size()).wasOk()
                    && stored.getSize() == key.bytes.size();
    if (ok)
        std::memcpy (key.bytes.data(), stored.getData(), key.bytes.size());
    sodium_memzero (stored.getData(), stored.getSize());
    return ok;
}

/** The user's key; a new one when there is none, or when the file no longer holds a key (nothing
    sealed under the lost key can be opened again either way). */
bool readOrMakeKey (SecureKey& key)
{
    if (readKey (key))
        return true;

    const auto file = getUserProtectionKeyFile();
    if (! createParentFolders (file))
        return false;
    SecureKey fresh;
    randombytes_buf (fresh.bytes.data(), fresh.bytes.size());
    const bool made = file.exists() ? replacePrivateFile (file, fresh.bytes.data(), fresh.bytes.size())
                                    : createPrivateFile (file, fresh.bytes.data(), fresh.bytes.size());
    // Another writer may have made the key in between: its key is the one on disk.
    return (made || file.existsAsFile()) && readKey (key);
}
} // namespace

juce::File getUserProtectionKeyFile()
{
    return getApplicationDataFolder().getChildFile (keyFileName);
}

std::optional<juce::MemoryBlock> protectForUser (const juce::MemoryBlock& plain)
{
    SecureKey key;
    if (! ready() || ! readOrMakeKey (key))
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

#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace lumivarex::platform
{
// The user's own protection of small secrets kept in files: authenticated encryption
// (XSalsa20-Poly1305) under a random key of this user, made on first use and kept in a file of
// its own that only the user may read. Data sealed under another user's or machine's key, or
// changed in any byte, does not open.

/** "protection.key" in the application-data folder. */
juce::File getUserProtectionKeyFile();

/** The bytes sealed under the user's key, made when there is none yet. A key file that is there but
    cannot be read (another owner's mode, damaged) is set aside and made anew only when
    `keyMayBeReplaced` (nothing kept is sealed under it); else it is left as it is. Nothing, with
    `whyNot` set, when no key can be made or read. */
std::optional<juce::MemoryBlock> protectForUser (const juce::MemoryBlock& plain, bool keyMayBeReplaced, juce::String& whyNot);

/** The bytes that were sealed; nothing when there is no key or the data was not sealed under it. */
std::optional<juce::MemoryBlock> unprotectForUser (const juce::MemoryBlock& sealed);
} // namespace lumivarex::platform

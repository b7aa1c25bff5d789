/*
 * Makes library names from typed text. Every name but a numbered one passes through
 * checkLibraryName, which composes and trims the text and then returns either the name or the
 * first reason to refuse it.
 */
#include "library/LibraryNames.h"

#include "platform/UnicodeText.h"

#include <algorithm>

namespace lumivarex
{
bool isControlCharacter (juce::juce_wchar c) noexcept
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

namespace
{
bool isDotsAlone (const juce::String& name)
{
    // Also true for empty text, so the caller tests for an empty name first.
    return name.containsOnly (".");
}
} // namespace

LibraryNameCheck checkLibraryName (const juce::String& typed)
{
    // Checked first: such text has no composed form and no UTF-8 for a file name.
    if (! platform::isValidUnicode (typed))
        return { {}, "name is not allowed: it is not Unicode text (it holds half of a character pair)" };
    // Composed before it is measured, so the length limit below counts the bytes of the form that
    // is kept.
    const auto name = platform::composedText (typed).trim();
    if (name.isEmpty())
        return { {}, emptyNameRefusal };
    if (platform::showsNothing (name))
        return { {}, "name is not allowed: it shows nothing (only spaces and invisible characters)" };
    if (isDotsAlone (name))
        return { {}, "name is not allowed: dots alone, like \".\" and \"..\", name no file" };
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
        if (isControlCharacter (p.getAndAdvance()))
            return { {}, "name is not allowed: it holds a control character (a tab or line break, say)" };
    // Bytes count, not characters: 115 letters of two bytes each just fit.
    if (name.getNumBytesAsUTF8() > (size_t) maxLibraryNameBytes)
        return { {}, "name is too long for a file name: at most " + juce::String (maxLibraryNameBytes) + " bytes in UTF-8" };
    return { LibraryName (name), {} };
}

LibraryName LibraryName::of (const juce::String& typed)
{
    return checkLibraryName (typed).name;
}

LibraryName LibraryName::withSuffix (const juce::String& base, const juce::String& suffix)
{
    // The suffix is capped so that the unsigned subtraction cannot wrap: 5 bytes leave 225, 300
    // bytes leave 0.
    const auto room = (std::size_t) maxLibraryNameBytes - std::min<std::size_t> (suffix.getNumBytesAsUTF8(), maxLibraryNameBytes);
    const auto composed = platform::composedText (base).trim();
    // Trimmed again because the cut may fall right after a space.
    return of (platform::startWithinBytes (composed, room).trimEnd() + suffix);
}

LibraryName LibraryName::numbered (int number) const
{
    return isValid() ? LibraryName (text + " " + juce::String (number)) : LibraryName();
}

bool sameLibraryName (const juce::String& a, const juce::String& b)
{
    return a == b || platform::composedText (a) == platform::composedText (b);
}
} // namespace lumivarex

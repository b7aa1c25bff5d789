#include "platform/UnicodeText.h"

#include <glib.h>

namespace lumivarex::platform
{
juce::String composedText (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    gchar* composed = g_utf8_normalize (utf8, (gssize) text.getNumBytesAsUTF8(), G_NORMALIZE_NFC);
    // GLib gives nothing only for bytes that are not UTF-8, which a juce::String never holds.
    if (composed == nullptr)
        return text;
    auto result = juce::String::fromUTF8 (composed);
    g_free (composed);
    return result;
}

bool isValidUnicode (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (gunichar) p.getAndAdvance();
        if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
            return false;
    }
    return true;
}

namespace
{
constexpr gunichar zeroWidthJoiner = 0x200d;

// Hangul fillers: letters by their category, blank on the screen.
bool isFiller (gunichar c)
{
    return c == 0x115f || c == 0x1160 || c == 0x3164 || c == 0xffa0;
}

// Whether a cut may not fall just before `c`: it belongs to the character before it.
bool continuesCharacter (gunichar c)
{
    return g_unichar_ismark (c) || c == zeroWidthJoiner || (c >= 0x1f3fb && c <= 0x1f3ff)   // skin-tone modifiers
           || (c >= 0xe0020 && c <= 0xe007f);                                                 // emoji tag characters
}
} // namespace

bool showsNothing (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (gunichar) p.getAndAdvance();
        if (! (g_unichar_isspace (c) || g_unichar_type (c) == G_UNICODE_FORMAT || g_unichar_iszerowidth (c) || isFiller (c)))
            return false;
    }
    return true;
}

juce::String startWithinBytes (const juce::String& text, std::size_t maxBytes)
{
    if (text.getNumBytesAsUTF8() <= maxBytes)
        return text;
    const auto start = text.getCharPointer();
    auto end = start;          // the end of the last whole character within the bytes
    gunichar previous = 0;
    for (auto p = start; ! p.isEmpty();)
    {
        const auto at = p;
        const auto c = (gunichar) p.getAndAdvance();
        if (! continuesCharacter (c) && previous != zeroWidthJoiner)
            end = at;          // a character begins here: a cut may fall before it
        if ((std::size_t) (p.getAddress() - start.getAddress()) > maxBytes)
            break;
        previous = c;
    }
    return juce::String (start, end);
}
} // namespace lumivarex::platform

#pragma once

// Unicode normal forms and character properties, from GLib (which the plug-in already links for
// the secret service).

#include <juce_core/juce_core.h>

namespace lumivarex::platform
{
/** The text in Unicode's composed normal form (NFC), in which "é" typed as one character and as
    "e" followed by a combining accent are the same characters. */
juce::String composedText (const juce::String& text);

/** Whether every character of the text is one Unicode has: no surrogate code point (half of a
    UTF-16 pair, which the page's JSON can send alone) and nothing past U+10FFFF. Text that is not
    cannot be written as UTF-8. */
bool isValidUnicode (const juce::String& text);

/** Whether the text shows nothing: it holds only white space (U+00A0 and U+3000 too), format
    characters (U+200B, U+2060, U+FEFF, ...), fillers and other characters of no width. */
bool showsNothing (const juce::String& text);

/** The longest start of the text whose UTF-8 takes at most `maxBytes`, ending where a character
    ends: never between a letter and its combining marks or a modifier, nor inside a sequence
    joined by U+200D. */
juce::String startWithinBytes (const juce::String& text, std::size_t maxBytes);
} // namespace lumivarex::platform

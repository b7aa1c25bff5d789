#pragma once

// Unicode normal forms, from GLib (which the plug-in already links for the secret service).

#include <juce_core/juce_core.h>

namespace lumivarex::platform
{
/** The text in Unicode's composed normal form (NFC), in which "é" typed as one character and as
    "e" followed by a combining accent are the same characters. */
juce::String composedText (const juce::String& text);
} // namespace lumivarex::platform

#pragma once

// The table of preset and bank names that both editors' tests type: lengths in bytes and
// characters on each side of the bound, composed and decomposed accents, dots, control characters
// and blanks, with what the one name rule makes of each.

#include <juce_core/juce_core.h>

#include <vector>

namespace lumivarex::test
{
struct LibraryNameCase
{
    juce::String label;
    juce::String typed;
    juce::String stored;     // the name kept, when accepted
    juce::String fileName;   // its preset file's name, when accepted
    juce::String refusal;    // the reason, when refused ("" when accepted)
    bool blank = false;      // nothing but white space: the native dialogs put their default in
};

const std::vector<LibraryNameCase>& libraryNameCases();

// `character` (UTF-8) `times` times over.
juce::String repeated (const char* character, int times);
} // namespace lumivarex::test

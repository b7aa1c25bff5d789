#pragma once

// Folders of (empty or sparse) sample files for the sample browser's scan tests.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lumivarex::test
{
// Creates the file with its folders, `sizeBytes` long without taking that room on disk.
void makeSampleFile (const juce::File& file, int64_t sizeBytes = 0);

// Creates `count` empty files named prefix + a five-digit number + extension, numbered from
// `first`, so that their names sort in number order. Quick enough for tens of thousands.
void makeSampleFiles (const juce::File& folder, int count, const juce::String& prefix = "s",
                      const juce::String& extension = ".wav", int first = 0);
} // namespace lumivarex::test

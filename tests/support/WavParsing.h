#pragma once

// Reads RIFF WAV bytes by the file format alone (not through the framework's reader), so tests can
// check what a writer produced: the header's fields and the PCM samples as floats.

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace lumivarex::test
{
struct WavContents
{
    int formatTag = 0;       // 1 linear PCM, 0xfffe extensible
    int subFormatTag = 0;    // the extensible header's format, else formatTag
    int channels = 0;
    int bitsPerSample = 0;
    int sampleRate = 0;
    juce::StringArray otherChunks;   // ids of the chunks besides "fmt " and "data", in order
    std::vector<std::vector<float>> samples; // per channel; PCM scaled to -1..1

    int frames() const { return samples.empty() ? 0 : (int) samples[0].size(); }
};

/** The file's header and samples; none when the bytes are no complete RIFF WAVE file with its
    sizes filled in, or its PCM is not 16, 24 or 32 bits. */
std::optional<WavContents> parseWav (const juce::MemoryBlock& bytes);
std::optional<WavContents> parseWavFile (const juce::File& file);
/** From standard base64 text; none when the text is not strict base64 (no line breaks). */
std::optional<WavContents> parseWavBase64 (const juce::String& base64);
} // namespace lumivarex::test

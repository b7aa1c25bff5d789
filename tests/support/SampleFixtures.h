#pragma once

// Small audio files made by the tests themselves, through JUCE's writers (and the "lame" encoder
// for MP3), holding a known signal.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <vector>

namespace lumivarex::test
{
struct AudioFixture
{
    juce::String extension = ".wav";   // ".wav", ".aif", ".flac" or ".ogg"
    int channels = 1;
    double rate = 48000.0;
    int samples = 100;
    int bits = 16;                     // 32 with a ".wav" writes floats
};

// Channel c, sample i of the fixture signal: a sine of a different frequency per channel at 0.5.
float fixtureSample (int channel, int index, double rate);

// `signal` in the file format of `extension` (as AudioFixture names them); empty when the format
// has no writer here.
juce::MemoryBlock encodeAudioBytes (const juce::String& extension, const juce::AudioBuffer<float>& signal, double rate,
                                    int bits = 16);

// The fixture's file bytes; empty when the format has no writer here.
juce::MemoryBlock makeAudioFileBytes (const AudioFixture& fixture);

// Writes the fixture to `file` (parent folders made). The file, or File() on failure.
juce::File writeAudioFile (const juce::File& file, const AudioFixture& fixture);

// One channel holding `value` in every sample.
juce::AudioBuffer<float> constantSignal (float value, int length);

// Sample i of a ramp: 1e-4 × (i + 1), so a played sample tells the position it was read at.
float rampValue (int index);

// Channel 0 the ramp; a second channel, when asked for, holds `second` throughout.
juce::AudioBuffer<float> rampSignal (int length, int channels = 1, float second = 0.0f);

// One channel of a sine at 0.5.
juce::AudioBuffer<float> sineSignal (double hz, int length, double rate);

// A 32-bit float WAV holding exactly `signal` at `rate` (parent folders made). The file, or File().
juce::File writeSignalFile (const juce::File& file, const juce::AudioBuffer<float>& signal, double rate = 48000.0);

// One chunk of a hand-made WAV or AIFF file: its id, the length its header declares (whatever
// bytes follow), and its bytes.
struct FileChunk
{
    const char* id;
    uint32_t declared;
    juce::MemoryBlock bytes;
};

// A chunk holding `bytes`, declared at their length.
FileChunk chunkOf (const char* id, const juce::MemoryBlock& bytes);
// A WAV's PCM format chunk.
FileChunk wavFormatChunk (int channels, uint32_t rate, int bits);
// A WAV format chunk with the float tag and the given sample size (mono at 48 kHz unless said).
FileChunk floatFormatChunk (int bits, int channels = 1, uint32_t rate = 48000);
// A WAV format chunk of the extensible form, PCM or IEEE float by its subformat.
FileChunk extensibleFormatChunk (int channels, uint32_t rate, int bits, bool floatingPoint);
// Interleaved 64-bit floats, little-endian.
juce::MemoryBlock float64Data (const std::vector<double>& values);
// `bytes` bytes of 16-bit audio: a ramp that tells where a sample was read from.
juce::MemoryBlock pcm16Ramp (size_t bytes);

// A RIFF (or RF64) WAVE file of these chunks, in this order, odd lengths padded, the file ending
// after the last chunk's bytes. The RIFF header declares what all the chunks declare.
juce::MemoryBlock chunkedWav (const std::vector<FileChunk>& chunks, const char* magic = "RIFF");
// A FORM AIFF file of these big-endian chunks, the same way.
juce::MemoryBlock chunkedAiff (const std::vector<FileChunk>& chunks);
// An AIFF's COMM chunk for 16-bit audio at 44.1 kHz.
FileChunk aiffCommonChunk (int channels, uint32_t frames);

// WAVs of 16-bit mono audio at 48 kHz with metadata chunks that the framework's reader trusts:
// 4800 frames and a list chunk cut off by the end of the file (it looped for good on it); 240
// frames and then a cue chunk claiming 2 GiB and 2^31 - 1 cue points in a file of 1 KB; a
// sampler chunk claiming as much before 240 frames (it allocated the claim and wrote six strings
// for each claimed entry, without end).
juce::MemoryBlock wavWithCutOffList();
juce::MemoryBlock wavWithHugeCueChunk();
juce::MemoryBlock wavWithHugeSamplerChunk();

// An MP3 of the fixture, encoded by "lame" from a WAV; File() when lame is not installed.
juce::File writeMp3File (const juce::File& file, const AudioFixture& fixture);
juce::File writeMp3File (const juce::File& file, const juce::AudioBuffer<float>& signal, double rate);
} // namespace lumivarex::test

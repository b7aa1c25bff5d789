#pragma once

// The one rule by which every sample is decoded and brought to the rate of the engine that plays
// it, and the limits that keep a named file from making the plug-in read or allocate without end.

#include "samples/SampleRecords.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace lumivarex
{
// A sample file larger than this is never opened: 256 MiB, about 25 minutes of 16-bit stereo at
// 44.1 kHz. Paths come from saved states and presets, so a hostile one must not make the plug-in
// read a device or a huge file whole.
constexpr juce::int64 maxSampleFileBytes = juce::int64 { 256 } * 1024 * 1024;

// A decoded sample holds at most this many frames per channel, before and after the rate
// conversion (2^26: 256 MiB of 16-bit stereo is exactly that many frames).
constexpr juce::int64 maxSampleFrames = juce::int64 { 1 } << 26;

struct DecodedSample
{
    SharedSampleBuffer buffer;   // empty on any failure
    double fileRate = 0.0;       // the file's own sample rate
};

// Whether `file` is an existing plain file (not a folder, device or pipe) within the size cap.
bool isReadableSampleFile (const juce::File& file);

// Reads the whole file within the size cap; false (and `bytes` emptied) otherwise.
bool readSampleFileBytes (const juce::File& file, juce::MemoryBlock& bytes);

// Decodes a stream through the format manager: the first two channels (a reader without channels
// reads as one), the whole length, converted with a Lagrange interpolator per channel to
// `targetRate` unless the rates are within 1e-6 of each other or the target is not positive.
DecodedSample decodeSampleStream (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream,
                                  double targetRate);

// A file opened as a file input stream; empty for an empty path, a folder, a missing or oversized file.
DecodedSample decodeSampleFile (juce::AudioFormatManager& formats, const juce::File& file, double targetRate);

// Bytes read through a memory stream over them, without a copy.
DecodedSample decodeSampleMemory (juce::AudioFormatManager& formats, const void* data, size_t size, double targetRate);

// The overview of a buffer: 2 × bins floats, (minimum, maximum) over every channel of each bin,
// both starting at 0. Bins below 1 mean 256. False, with `peaks` untouched, for an empty buffer.
bool computeWaveformPeaks (const juce::AudioBuffer<float>* buffer, int bins, std::vector<float>& peaks);
} // namespace lumivarex

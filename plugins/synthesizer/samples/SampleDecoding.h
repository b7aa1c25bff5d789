#pragma once

// The one rule by which every sample is decoded and brought to the rate of the engine that plays
// it, and the limits that keep a named or uploaded file from making the plug-in hang, read or
// allocate without end: a WAV or AIFF file's chunks are walked before the framework's reader sees
// it, the header is checked before anything is decoded, claimed lengths are held against the
// bytes present, compressed data is decoded in chunks up to its real end, and the decoded buffers
// are charged to the sample memory budget before they are allocated. Each decode runs on a thread
// of its own that its caller gives up, and leaves behind, when it comes to a halt.

#include "samples/SampleMemoryBudget.h"
#include "samples/SampleRecords.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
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

// The engines play the first two channels; a file may hold up to 7.1 surround. A header that
// claims more is refused before anything is read.
constexpr int maxSampleFileChannels = 8;

// The sample rates a file may claim.
constexpr double lowestSampleFileRate = 1000.0;
constexpr double highestSampleFileRate = 768000.0;

// The highest decoded sample a file may hold (+24 dBFS): float files and decoded compressed audio
// may go somewhat past full scale, damaged data goes far past it. Samples that are not numbers
// are read as silence.
constexpr float maxDecodedSamplePeak = 16.0f;

// A decode that decodes nothing for this long is given up (a chunk takes milliseconds).
constexpr int defaultDecodeStallMs = 20000;
// How long a decode asked to stop may take to do so before it is given up.
constexpr int decodeStopWaitMs = 1000;

struct DecodedSample
{
    SharedSampleBuffer buffer;   // empty on any failure
    double fileRate = 0.0;       // the file's own sample rate
    juce::String error;          // why there is no buffer, for the page; empty with one
};

struct SampleDecodeOptions
{
    // Charged for the buffers as they are made; none: no limit but the frame cap.
    const SampleMemoryBudget* budget = nullptr;
    // The share decoded so far, 0..1, after each chunk; on the decoding thread.
    std::function<void (double)> progress;
    // Asked between chunks; true gives up with the error "cancelled".
    std::function<bool()> shouldStop;
    // The file's extension (".mp3"): MP3, which has no header to tell it by, is tried only for
    // files that say they are MP3 (or whose name is not known).
    juce::String extension;
    // A decode that decodes nothing for this long is given up with an error.
    int stallLimitMs = defaultDecodeStallMs;
};

// Whether `file` is an existing plain file (not a folder, device or pipe) within the size cap.
bool isReadableSampleFile (const juce::File& file);

// Why a file cannot be opened as a sample at all (missing, a folder, a link that leads round in a
// loop, a device, too large), or empty text.
juce::String sampleFileProblem (const juce::File& file);

// Reads the whole file within the size cap; false (and `bytes` emptied) otherwise.
bool readSampleFileBytes (const juce::File& file, juce::MemoryBlock& bytes);

// Every sample the plug-in loads, previews or restores is decoded here (decodeSampleFile and
// decodeSampleMemory come here; scripts/check-decoding.py keeps every other file off the
// framework's readers and the codec libraries), so each format meets the same caps on size,
// frames, channels and rate and the same level check.
// Decodes a stream through the basic formats: the first two channels (a reader without channels
// reads as one), the whole length, converted band-limited (BandLimitedResampler) to `targetRate`
// unless the rates are within 1e-6 of each other or the target is not positive.
// The decode runs on a thread of its own with a format manager of its own, while the caller
// waits, passes its progress on and asks whether to stop.
DecodedSample decodeSampleStream (std::unique_ptr<juce::InputStream> stream, double targetRate,
                                  const SampleDecodeOptions& options = {});

// A file opened as a file input stream; empty for an empty path, a folder, a missing or oversized file.
DecodedSample decodeSampleFile (const juce::File& file, double targetRate, SampleDecodeOptions options = {});

// Bytes read from a copy of them.
DecodedSample decodeSampleMemory (const void* data, size_t size, double targetRate, const SampleDecodeOptions& options = {});

// The overview of a buffer: 2 × bins floats, (minimum, maximum) over every channel of each bin,
// both starting at 0. Bins below 1 mean 256. False, with `peaks` untouched, for an empty buffer.
bool computeWaveformPeaks (const juce::AudioBuffer<float>* buffer, int bins, std::vector<float>& peaks);
} // namespace lumivarex

#pragma once

// What the sample rack, sample instrument, drum kit and sample browser functions share: finding a
// sampler node's bank slot, decoding an uploaded sample, importing it, and the waveform reply.

#include "web/NativeFunctionTypes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

namespace lumivarex
{
/** "oscIdx" limited to 0..7. */
int readOscillatorArg (const juce::DynamicObject& args);

/** The node's sample-rack (sample-instrument) slot when the node index names a node of that type
    in the oscillator's chain; -1 otherwise, and for such a node without a slot. */
int sampleRackSlotOf (SynthProcessor& processor, int oscillator, int node);
int sampleInstrumentSlotOf (SynthProcessor& processor, int oscillator, int node);

/** The drum-kit slot of the Drums node that "oscIdx" and "nodeIdx" name; -1 otherwise. */
int findDrumsNode (SynthProcessor& processor, const juce::DynamicObject& args);

//==============================================================================
/** An uploaded sample may decode to at most 256 MiB: the most a sample file may hold to be read
    back when a state names it. */
constexpr juce::int64 maxSampleUploadBytes = juce::int64 { 256 } * 1024 * 1024;

enum class UploadDecode
{
    ok,
    malformed,   // not standard base64 in groups of four with "=" padding only at the end
    tooLarge     // would decode to more than the cap; refused before decoding
};

/** Decodes standard base64 (RFC 4648 alphabet, "=" padding, no white space or line breaks) into
    `bytes`; on any failure `bytes` is left empty. */
UploadDecode decodeSampleUpload (const juce::String& base64, juce::MemoryBlock& bytes,
                                 juce::int64 maxBytes = maxSampleUploadBytes);

/** The import of "filename" and "dataBase64" into the record at `slot`: "missing filename",
    "missing dataBase64", `notNodeError` for a negative slot, "base64 decode failed", "sample too
    large" and "import failed" in that order; on success the used sample slots are refreshed and
    the reply's data is what `describe` reads of the record. */
struct SampleImport
{
    const char* notNodeError;
    std::function<bool (const juce::String& fileName, const juce::MemoryBlock& bytes)> import;
    std::function<juce::var()> describe;
};
NativeReply importSampleUpload (SynthProcessor& processor, const juce::DynamicObject& args, int slot,
                                const SampleImport& import);

/** {filePath, displayName, durationMs, sampleRate, channels} of a sample's settings and buffer. */
juce::var describeImportedSample (const juce::String& filePath, const juce::String& displayName, double lengthMs,
                                  double rate, const juce::AudioBuffer<float>* buffer);

/** The velocity of an audition when the page sends none. */
constexpr int defaultPreviewVelocity = 110;

//==============================================================================
/** "peakBins" (512 when absent) limited to at most 4096 bins, and for racks and instruments to
    at least 16 (for drum kits fewer than 1 means 256). */
int readPeakBinsArg (const juce::DynamicObject& args, bool atLeastSixteen);

/** {peaks, durationMs} when `found`, else the error. */
NativeReply waveformReply (bool found, const std::vector<float>& peaks, double durationMs, const char* error);
} // namespace lumivarex

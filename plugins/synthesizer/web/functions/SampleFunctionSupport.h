#pragma once

// What the sample rack, sample instrument, drum kit and sample browser functions share: finding a
// sampler node's bank slot, decoding an uploaded sample, importing it, and the waveform reply.

#include "samples/SampleLoader.h"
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
    large" and "import failed" (the file could not be stored) in that order. The stored file is
    decoded on the sample loader; the reply's data is {filePath, displayName, loadId}, and the
    load's result reaches the page as a "state/sampleLoad" event with that id. */
struct SampleImport
{
    const char* notNodeError;
    // Stores the bytes; the stored file, or File() when that failed.
    std::function<juce::File (const juce::String& fileName, const juce::MemoryBlock& bytes)> store;
    // The loader's job that decodes the stored file into the record.
    std::function<SampleLoader::Job (const juce::File& stored)> load;
};
NativeReply importSampleUpload (SynthProcessor& processor, const juce::DynamicObject& args, int slot,
                                const SampleImport& import);

/** {loadId} of a load queued on the sample loader: the reply of a function whose load goes on
    after it answered. */
NativeReply queuedLoadReply (SynthProcessor& processor, SampleLoader::Job job);

/** The instrument's voices follow its sample as a queued load installs it: the hook such a load
    runs on the loader's thread. */
std::function<void()> instrumentVoicesFollow (SynthProcessor& processor);

/** The velocity of an audition when the page sends none. */
constexpr int defaultPreviewVelocity = 110;

//==============================================================================
/** "peakBins" (512 when absent) limited to at most 4096 bins, and for racks and instruments to
    at least 16 (for drum kits fewer than 1 means 256). */
int readPeakBinsArg (const juce::DynamicObject& args, bool atLeastSixteen);

/** {peaks, durationMs} when `found`, else the error. */
NativeReply waveformReply (bool found, const std::vector<float>& peaks, double durationMs, const char* error);
} // namespace lumivarex

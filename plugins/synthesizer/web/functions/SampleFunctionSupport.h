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
int sampleRackSlotOf (SynthModel& model, int oscillator, int node);
int sampleInstrumentSlotOf (SynthModel& model, int oscillator, int node);

/** The drum-kit slot of the Drums node that "oscIdx" and "nodeIdx" name; -1 otherwise. */
int findDrumsNode (SynthModel& model, const juce::DynamicObject& args);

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
    large" and "import failed" in that order. The bytes are stored at once and decoded on the
    sample loader; the call is answered when that is done, with what `load`'s job describes of
    the record ({filePath, displayName, durationMs, sampleRate, channels}) or "import failed". */
struct SampleImport
{
    const char* notNodeError;
    // Stores the bytes; the stored file, or File() when that failed.
    std::function<juce::File (const juce::String& fileName, const juce::MemoryBlock& bytes)> store;
    // The loader's job that decodes the stored file into the record.
    std::function<SampleLoader::Job (const juce::File& stored)> load;
};
NativeReply importSampleUpload (SynthModel& model, const juce::DynamicObject& args, int slot,
                                const SampleImport& import);

/** Queues the load on the sample loader and answers a later reply: when the load has ended, the
    call is answered {ok: true} (with the job's description of the sample as data when `withData`)
    or with `failure` (followed by ": " and the load's reason, naming the file, when `withReason`:
    "load failed: kick.wav cannot be loaded: ..."). A load that a later change of its place
    overtook answers as one that went in: the page learns the place's state from the refresh. */
NativeReply replyWhenLoaded (SynthModel& model, SampleLoader::Job job, const juce::String& failure, bool withData,
                             bool withReason = false);

/** A load refused before it was queued: the page hears why through the loader's reports, and the
    call is answered at once with `failure` and the reason, as replyWhenLoaded's `withReason`. */
NativeReply refuseLoad (SynthModel& model, const juce::String& path, const juce::String& why,
                        const juce::String& failure);

/** The instrument's voices follow its sample as a queued load installs it: the hook such a load
    runs on the loader's thread. */
std::function<void()> instrumentVoicesFollow (SynthModel& model);

/** The velocity of an audition when the page sends none. */
constexpr int defaultPreviewVelocity = 110;

//==============================================================================
/** "peakBins" (512 when absent) limited to at most 4096 bins, and for racks and instruments to
    at least 16 (for drum kits fewer than 1 means 256). */
int readPeakBinsArg (const juce::DynamicObject& args, bool atLeastSixteen);

/** {peaks, durationMs} when `found`, else the error. */
NativeReply waveformReply (bool found, const std::vector<float>& peaks, double durationMs, const char* error);
} // namespace lumivarex

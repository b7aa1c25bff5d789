/*
 * Turns a page call's arguments into work on a sampler's bank slot and builds the reply. The
 * oscillator and node index are resolved to a slot, uploaded base64 text is decoded and stored,
 * and the load is queued on the model's sample loader with a reply that is resolved when the load
 * ends. A slot lookup answers -1 when the node isn't of the wanted type, and that has to become an
 * error before a bank is touched. The last helpers read a waveform's bin count and wrap its peaks.
 */
#include "web/functions/SampleFunctionSupport.h"

#include "engine/SynthProcessor.h"
#include "model/ChainEditing.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

#include <array>

namespace lumivarex
{
namespace
{
constexpr int defaultPeakBins = 512;
constexpr int fewestPeakBins = 16;
constexpr int mostPeakBins = 4096;

// The member pointer picks the slot field, so one lookup serves racks, instruments and drum kits.
// An oscillator out of range is clamped to the nearest chain, while a node index out of range
// gives -1. The index is tested before the type because the type test reads nodes[node].
int slotOfNode (SynthModel& model, int oscillator, int node, int32_t type, int32_t NodeRecord::*slotField)
{
    const auto& chain = getChainForEdit (model, std::clamp (oscillator, 0, numOscillators - 1));
    if (node < 0 || node >= chain.usedNodeCount() || chain.nodes[node].type != type)
        return -1;
    return chain.nodes[node].*slotField;
}

// The value of each base64 character; -1 for characters outside the alphabet.
const std::array<int8_t, 256>& base64Values()
{
    static const auto values = []
    {
        std::array<int8_t, 256> table;
        // "=" stays at -1 as well, so a pad in the first or second place of a group is caught by
        // the value check in the decoder.
        table.fill (-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            table[(uint8_t) alphabet[i]] = (int8_t) i;
        return table;
    }();
    return values;
}
} // namespace

int readOscillatorArg (const juce::DynamicObject& args)
{
    return readIntegerArg (args, "oscIdx", 0, 0, numOscillators - 1);
}

int sampleRackSlotOf (SynthModel& model, int oscillator, int node)
{
    return slotOfNode (model, oscillator, node, NodeType::SampleRack, &NodeRecord::sampleRackSlot);
}

int sampleInstrumentSlotOf (SynthModel& model, int oscillator, int node)
{
    return slotOfNode (model, oscillator, node, NodeType::SampleInstrument, &NodeRecord::sampleInstrumentSlot);
}

int findDrumsNode (SynthModel& model, const juce::DynamicObject& args)
{
    return slotOfNode (model, readOscillatorArg (args), readIntegerArg (args, "nodeIdx"), NodeType::Drums,
                       &NodeRecord::drumsSlot);
}

//==============================================================================
UploadDecode decodeSampleUpload (const juce::String& base64, juce::MemoryBlock& bytes, juce::int64 maxBytes)
{
    // Emptied first, so that each failing return below leaves the caller with an empty block; the
    // result is moved in only at the very end.
    bytes.reset();
    // The text's bytes: any character beyond ASCII is outside the alphabet anyway.
    const auto* text = reinterpret_cast<const uint8_t*> (base64.toRawUTF8());
    const auto length = (juce::int64) base64.getNumBytesAsUTF8();
    if (length % 4 != 0)
        return UploadDecode::malformed;
    // Up to two bytes of the last group may turn out to be padding, so the cap is loosened by 2
    // here and the exact count is tested after decoding. With a cap of 4, eight characters reckon
    // as 6 and pass; without padding the 6 bytes written then fail the later test.
    if (length / 4 * 3 > maxBytes + 2)
        return UploadDecode::tooLarge;

    const auto& values = base64Values();
    juce::MemoryBlock decoded ((size_t) (length / 4 * 3));
    auto* out = static_cast<uint8_t*> (decoded.getData());
    size_t written = 0;
    for (juce::int64 group = 0; group < length; group += 4)
    {
        const bool last = group + 4 == length;
        const auto* c = text + group;
        const int pad = (c[3] == '=' ? 1 : 0) + (c[2] == '=' ? 1 : 0);
        // Padding ends the last group only, and "=" in its third place needs one in its fourth.
        if ((pad > 0 && ! last) || (c[2] == '=' && c[3] != '='))
            return UploadDecode::malformed;

        uint32_t word = 0;
        for (int k = 0; k < 4 - pad; ++k)
        {
            const int v = values[c[k]];
            if (v < 0)
                return UploadDecode::malformed;
            // Four 6-bit values fill 24 bits from the top down. "TWFu" gives 19, 22, 5 and 46,
            // which the loop below takes out as the bytes 77, 97 and 110.
            word |= (uint32_t) v << (18 - 6 * k);
        }
        for (int k = 0; k < 3 - pad; ++k)
            out[written++] = (uint8_t) (word >> (16 - 8 * k));
    }
    if ((juce::int64) written > maxBytes)
        return UploadDecode::tooLarge;
    // Cuts off the room reserved for padded bytes: "TQ==" reserves 3 and writes 1.
    decoded.setSize (written);
    bytes = std::move (decoded);
    return UploadDecode::ok;
}

// Both hooks are called before this returns, which is what lets callers pass lambdas that capture
// their locals by reference.
NativeReply importSampleUpload (SynthModel& model, const juce::DynamicObject& args, int slot,
                                const SampleImport& import)
{
    const auto fileName = readTextArg (args, "filename");
    const auto base64 = readTextArg (args, "dataBase64");
    if (fileName.isEmpty())
        return makeErrorReply ("missing filename");
    if (base64.isEmpty())
        return makeErrorReply ("missing dataBase64");
    if (slot < 0)
        return makeErrorReply (import.notNodeError);

    // The inner scope frees the decoded bytes, which may be 256 MiB, before the load is queued.
    juce::File stored;
    {
        juce::MemoryBlock bytes;
        switch (decodeSampleUpload (base64, bytes))
        {
            case UploadDecode::malformed: return makeErrorReply ("base64 decode failed");
            case UploadDecode::tooLarge:  return makeErrorReply ("sample too large");
            case UploadDecode::ok:        break;
        }
        stored = import.store (fileName, bytes);
    }
    if (stored == juce::File())
        return makeErrorReply ("import failed");

    updateUsedSampleSlots (model);
    return replyWhenLoaded (model, import.load (stored), "import failed", true);
}

NativeReply replyWhenLoaded (SynthModel& model, SampleLoader::Job job, const juce::String& failure, bool withData,
                             bool withReason)
{
    LaterReply::Ptr later (new LaterReply());
    // The hook may run after this function has returned, so it captures by value and shares the
    // reply object with the caller's reply. It must be set before the job is moved into the queue,
    // and it replaces a `finished` hook the job already had.
    job.finished = [later, failure, withData, withReason] (const SampleLoadReport& report)
    {
        if (! report.ok && ! report.superseded)
            later->resolve (makeErrorReply (withReason && report.error.isNotEmpty() ? failure + ": " + report.error : failure));
        else if (withData && report.data.isObject())
            later->resolve (makeOkDataReply (report.data));
        else if (withData)
            later->resolve (makeOkDataReply (juce::var (new juce::DynamicObject())));
        else
            later->resolve (makeOkReply());
    };
    model.sampleLoader.enqueue (std::move (job));
    return makeLaterReply (later);
}

NativeReply refuseLoad (SynthModel& model, const juce::String& path, const juce::String& why, const juce::String& failure)
{
    model.sampleLoader.refuse (path, {}, why);
    return makeErrorReply (failure + ": " + SampleLoader::describeFailure (path, why));
}

// The model is captured by reference and has to outlive each load that carries this hook.
std::function<void()> instrumentVoicesFollow (SynthModel& model)
{
    return [&model] { model.sampleInstrumentEngine.syncVoices (model.sampleInstrumentBank); };
}

//==============================================================================
int readPeakBinsArg (const juce::DynamicObject& args, bool atLeastSixteen)
{
    // Without the lower limit, zero and negative counts reach the caller as they were sent.
    return readIntegerArg (args, "peakBins", defaultPeakBins,
                           atLeastSixteen ? fewestPeakBins : std::numeric_limits<int>::min(), mostPeakBins);
}

NativeReply waveformReply (bool found, const std::vector<float>& peaks, double durationMs, const char* error)
{
    if (! found)
        return makeErrorReply (error);
    juce::Array<juce::var> values;
    values.ensureStorageAllocated ((int) peaks.size());
    for (const float value : peaks)
        values.add (floatJson (value));
    return makeOkDataReply (makeJsonObject ({ { "peaks", values }, { "durationMs", durationMs } }));
}
} // namespace lumivarex

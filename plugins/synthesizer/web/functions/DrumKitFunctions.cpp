/*
 * Lets the page change, draw and play the samples of a drum kit. Every call first turns its
 * arguments into a kit slot through findDrumsNode and stops with an error when there is none.
 * Simple edits then share editKit, which hands the slot to one small function that calls the bank.
 * Options of a piece, waveforms and previews have handlers of their own, because they need current
 * values, return data or go to the voice engine instead.
 */
#include "web/functions/SampleFunctions.h"

#include "engine/SynthProcessor.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"
#include "web/functions/SampleFunctionSupport.h"

namespace lumivarex
{
namespace
{
// What a drum function does with the kit slot of the node; every function first finds it.
using KitEdit = void (*) (DrumKitBank& bank, int slot, const juce::DynamicObject& args);

// The edit is a template argument, so each use becomes a plain function of the form
// makeArgumentsHandler takes, with nothing to capture. Edits return nothing: once the node is
// found the reply is ok, whatever the bank did with the piece or sample slot.
template <KitEdit edit>
NativeReply editKit (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int slot = findDrumsNode (processor.model(), args);
    if (slot < 0)
        return makeErrorReply ("not a Drums node");
    edit (processor.model().drumKitBank, slot, args);
    return makeOkReply();
}

// The piece is not checked against the kit's size here; setPiece does that itself because it
// indexes the pieces directly.
int pieceOf (const juce::DynamicObject& args) { return readIntegerArg (args, "piece"); }
int sampleSlotOf (const juce::DynamicObject& args) { return readIntegerArg (args, "sampleSlot"); }

void setNote (DrumKitBank& bank, int slot, const juce::DynamicObject& args)
{
    bank.setNote (slot, pieceOf (args), sampleSlotOf (args), readIntegerArg (args, "note"));
}

void clearNote (DrumKitBank& bank, int slot, const juce::DynamicObject& args)
{
    bank.clearNote (slot, pieceOf (args), sampleSlotOf (args));
}

void armNoteLearn (DrumKitBank& bank, int slot, const juce::DynamicObject& args)
{
    bank.setNoteLearn (slot, pieceOf (args), sampleSlotOf (args));
}

void armCcLearn (DrumKitBank& bank, int slot, const juce::DynamicObject& args)
{
    bank.setCcLearnPiece (slot, pieceOf (args));
}

void clearSample (DrumKitBank& bank, int slot, const juce::DynamicObject& args)
{
    bank.clearSample (slot, pieceOf (args), sampleSlotOf (args));
}

void setMix (DrumKitBank& bank, int slot, const juce::DynamicObject& args)
{
    bank.setMixVolume (slot, limitSampleVolumeDb (readNumberArg (args, "volumeDb"), 0.0f));
}

void setSampleConfig (DrumKitBank& bank, int slot, const juce::DynamicObject& args)
{
    // All four times are written together and the current ones are not read, so a page that moves
    // just the start must send the end and both fades as well. The end has a limiter of its own,
    // which takes no second value as the others do.
    bank.setSampleConfig (slot, pieceOf (args), sampleSlotOf (args), limitSampleTimeMs (readNumberArg (args, "startMs"), 0.0f),
                          limitSampleEndMs (readNumberArg (args, "endMs")), limitSampleTimeMs (readNumberArg (args, "fadeInMs"), 0.0f),
                          limitSampleTimeMs (readNumberArg (args, "fadeOutMs"), 0.0f));
}

// Each option keeps the piece's value unless the page sends one.
NativeReply setPiece (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int slot = findDrumsNode (processor.model(), args);
    if (slot < 0)
        return makeErrorReply ("not a Drums node");
    auto& bank = processor.model().drumKitBank;
    const int piece = pieceOf (args);

    // Held from the kit lookup to the write below, so no other holder of this lock can change the
    // kit between reading the current options and storing the merged ones.
    const juce::ScopedLock hold (bank.getTable().getLock());
    auto* kit = bank.getKit (slot);
    if (kit == nullptr)
        return makeErrorReply ("bad slot");
    // Must come before the pieces are indexed. A piece outside 0..numPieces - 1 changes nothing
    // and still gets an ok reply.
    if (piece < 0 || piece >= DrumKit::numPieces)
        return makeOkReply();

    DrumPiece current;
    {
        // Taken inside the table's lock, and any other code that needs both must keep that order.
        // The inner scope frees it right after the copy: a SpinLock is not re-entrant, so it must
        // not be held across a bank call that could take it.
        const juce::SpinLock::ScopedLockType kitHold (kit->lock);
        current = kit->pieces[(size_t) piece];
    }
    // With a footCc of 4 stored and a call that sends just "muted" as true, this writes 4, true
    // and the copied soloed and sendToMix values.
    bank.setPieceOptions (slot, piece, readIntegerArg (args, "footCc", current.footCc, 0, 127),
                          readFlagArg (args, "muted", current.muted), readFlagArg (args, "soloed", current.soloed),
                          readFlagArg (args, "sendToMix", current.sendToMix));
    return makeOkReply();
}

NativeReply getWaveform (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int slot = findDrumsNode (processor.model(), args);
    if (slot < 0)
        return makeErrorReply ("not a Drums node");
    std::vector<float> peaks;
    double durationMs = 0.0;
    // The bank fills peaks and durationMs; when it returns false the reply is built with the "no
    // waveform" text.
    const bool found = processor.model().drumKitBank.getWaveformPeaks (slot, pieceOf (args), sampleSlotOf (args),
                                                               readPeakBinsArg (args, false), peaks, durationMs);
    return waveformReply (found, peaks, durationMs, "no waveform");
}

NativeReply previewPiece (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int slot = findDrumsNode (processor.model(), args);
    if (slot < 0)
        return makeErrorReply ("not a Drums node");
    // A piece or sample slot out of range is passed on and plays nothing.
    processor.model().drumVoiceEngine.queueTrigger (slot, pieceOf (args), sampleSlotOf (args),
                                            readIntegerArg (args, "velocity", defaultPreviewVelocity, 1, 127));
    // Ok means the trigger was queued, not that a sound was heard.
    return makeOkReply();
}
} // namespace

void addDrumKitFunctions (NativeFunctionRegistry& table)
{
    table.addRefreshAll ("drumsSetPiece", false, makeArgumentsHandler (setPiece));
    table.addRefreshAll ("drumsSetNote", false, makeArgumentsHandler (editKit<setNote>));
    table.addRefreshAll ("drumsClearNote", false, makeArgumentsHandler (editKit<clearNote>));
    table.addRefreshAll ("drumsArmNoteLearn", false, makeArgumentsHandler (editKit<armNoteLearn>));
    table.addRefreshAll ("drumsArmCcLearn", false, makeArgumentsHandler (editKit<armCcLearn>));
    table.addRefreshAll ("drumsClearSample", false, makeArgumentsHandler (editKit<clearSample>));
    table.addRefreshAll ("drumsSetMix", false, makeArgumentsHandler (editKit<setMix>));
    table.addRefreshAll ("drumsSetSampleConfig", false, makeArgumentsHandler (editKit<setSampleConfig>));
    // These two change no kit setting, so they are added as plain functions, without the refresh
    // the edits above ask for.
    table.add ("drumsGetWaveform", NativeWrapperKind::Plain, makeArgumentsHandler (getWaveform));
    table.add ("drumsPreviewPiece", NativeWrapperKind::Plain, makeArgumentsHandler (previewPiece));
}
} // namespace lumivarex

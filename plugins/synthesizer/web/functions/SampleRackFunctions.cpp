/*
 * Answers the page's calls on the cells of a SampleRack node: importing, settings, clearing, note
 * learning, waveform and audition. A call names an oscillator, a node and a cell; the first two
 * are resolved to a rack slot, and a call without one is answered with an error. Calls that need
 * no data back share one helper that does the lookup, runs the edit and answers ok. Edits go to
 * the rack bank, auditions to the rack player.
 */
#include "web/functions/SampleFunctions.h"

#include "engine/SynthProcessor.h"
#include "model/ChainEditing.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"
#include "web/functions/SampleFunctionSupport.h"

namespace lumivarex
{
namespace
{
constexpr const char* notRackNode = "not a SampleRack node";

int rackSlotOf (SynthModel& model, const juce::DynamicObject& args)
{
    return sampleRackSlotOf (model, readOscillatorArg (args), readIntegerArg (args, "nodeIdx"));
}

// The cell number isn't limited here, so the bank gets it as it was read. A negative slot is
// answered by importSampleUpload before either hook uses it.
NativeReply importSample (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int cell = readIntegerArg (args, "cellIdx");
    const int slot = rackSlotOf (processor.model(), args);
    auto& bank = processor.model().sampleRackBank;
    return importSampleUpload (processor.model(), args, slot,
                               { notRackNode,
                                 [&] (const juce::String& name, const juce::MemoryBlock& bytes)
                                 { return bank.storeUpload (slot, cell, name, bytes); },
                                 [&] (const juce::File& stored) { return bank.makeImportJob (slot, cell, stored); } });
}

// The edits that need only the rack slot and the cell; each answers {ok: true} once the node is found.
template <typename Edit>
NativeReply editRack (SynthModel& model, const juce::DynamicObject& args, Edit&& edit, int absentCell = 0)
{
    // `absentCell` is the cell an edit gets when the page names none: 0 by default, and -1 for
    // note learning, where it disarms.
    const int cell = readIntegerArg (args, "cellIdx", absentCell);
    const int slot = rackSlotOf (model, args);
    if (slot < 0)
        return makeErrorReply (notRackNode);
    // The edit runs before this returns, so callers may capture their locals by reference. It
    // reports nothing back: the answer is ok whatever the bank or player made of the cell number.
    edit (model.sampleRackBank, slot, cell);
    return makeOkReply();
}

// Builds a whole new cell record, so the page has to send each setting it wants kept. A call with
// only "volumeDb" also sends a note of -1, a start of 0 ms and fades of 0 ms, where the sample
// instrument's fades default to 1 and 10 ms.
NativeReply setCell (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // Kept in the ranges a saved state is read in; the player limits them to the sample when a
    // voice starts.
    SampleRackCell settings;
    // The lower limit is -1, one below the MIDI notes 0 to 127, and it is also what a call without
    // a note sends.
    settings.midiNote = readIntegerArg (args, "midiNote", -1, -1, 127);
    settings.startMs = limitSampleTimeMs (readNumberArg (args, "startMs", 0.0f), 0.0f);
    settings.endMs = limitSampleEndMs (readNumberArg (args, "endMs", -1.0f));
    settings.volumeDb = limitSampleVolumeDb (readNumberArg (args, "volumeDb", 0.0f), 0.0f);
    settings.fadeInMs = limitSampleTimeMs (readNumberArg (args, "fadeInMs", 0.0f), 0.0f);
    settings.fadeOutMs = limitSampleTimeMs (readNumberArg (args, "fadeOutMs", 0.0f), 0.0f);
    return editRack (processor.model(), args, [&] (SampleRackBank& bank, int slot, int cell) { bank.setCell (slot, cell, settings); });
}

NativeReply clearCell (SynthProcessor& processor, const juce::DynamicObject& args)
{
    return editRack (processor.model(), args, [&] (SampleRackBank& bank, int slot, int cell)
    {
        bank.clearCell (slot, cell);
        // Stands inside the edit so that it runs only when the rack was found, and after the cell
        // has been cleared.
        updateUsedSampleSlots (processor.model());
    });
}

NativeReply armCellLearn (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // Without "cellIdx" learning is disarmed.
    return editRack (processor.model(), args, [] (SampleRackBank& bank, int slot, int cell) { bank.armCellLearn (slot, cell); }, -1);
}

NativeReply clearCellMidi (SynthProcessor& processor, const juce::DynamicObject& args)
{
    return editRack (processor.model(), args, [] (SampleRackBank& bank, int slot, int cell) { bank.clearCellMidi (slot, cell); });
}

// Does its own lookup instead of using editRack, because its reply carries the peaks and not a
// bare ok. The node is checked before the bank is asked, so a wrong node answers notRackNode and a
// cell without peaks "no buffer".
NativeReply getWaveform (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int cell = readIntegerArg (args, "cellIdx");
    const int bins = readPeakBinsArg (args, true);
    const int slot = rackSlotOf (processor.model(), args);
    if (slot < 0)
        return makeErrorReply (notRackNode);
    std::vector<float> peaks;
    double durationMs = 0.0;
    const bool found = processor.model().sampleRackBank.getWaveformPeaks (slot, cell, bins, peaks, durationMs);
    return waveformReply (found, peaks, durationMs, "no buffer");
}

NativeReply previewCell (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // A cell outside 0..15 is passed on and plays nothing.
    const int velocity = readIntegerArg (args, "velocity", defaultPreviewVelocity, 1, 127);
    // Uses editRack for the lookup alone: the bank argument is ignored and the trigger is queued
    // on the player, so nothing in the bank changes.
    return editRack (processor.model(), args, [&] (SampleRackBank&, int slot, int cell)
                     { processor.model().sampleRackPlayer.queueTrigger (slot, cell, velocity); });
}
} // namespace

// Arming and clearing a cell's note refresh the page like the other edits; only the waveform and
// the audition leave it as it is.
void addSampleRackFunctions (NativeFunctionRegistry& table)
{
    table.addRefreshAll ("sampleRackImportSample", false, makeArgumentsHandler (importSample));
    table.addRefreshAll ("sampleRackSetCell", false, makeArgumentsHandler (setCell));
    table.addRefreshAll ("sampleRackClearCell", false, makeArgumentsHandler (clearCell));
    table.addRefreshAll ("sampleRackArmCellLearn", false, makeArgumentsHandler (armCellLearn));
    table.addRefreshAll ("sampleRackClearCellMidi", false, makeArgumentsHandler (clearCellMidi));
    table.add ("sampleRackGetWaveform", NativeWrapperKind::Plain, makeArgumentsHandler (getWaveform));
    table.add ("sampleRackPreviewCell", NativeWrapperKind::Plain, makeArgumentsHandler (previewCell));
}
} // namespace lumivarex

/*
 * Lets an automated test drive the synthesiser through page functions. The MIDI senders read their
 * arguments, build one message and pass it to learning and then to the mappings. The pump runs the
 * live processor piece by piece under the callback lock, ticks the modulation and replies with the
 * values on display. The reset empties the model inside one edit session, first the parameters and
 * chains, then the graph and what is rebuilt from it. All of them work on the processor's own
 * model and engine, so what one call leaves behind is seen by the next.
 */
#include "web/functions/TestHarnessFunctions.h"

#include "engine/ParamDefs.h"
#include "engine/SynthProcessor.h"
#include "model/ChainEditing.h"
#include "model/ModulationRouting.h"
#include "model/PluginRoutingRebuild.h"
#include "web/InitialState.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/OfflineRender.h"
#include "web/functions/PageArguments.h"

#include <chrono>
#include <memory>
#include <thread>

namespace lumivarex
{
namespace
{
// MIDI channels as the page writes them, 1..16.
constexpr int firstChannel = 1;
constexpr int lastChannel = 16;
constexpr int defaultVelocity = 100;

// With the largest block size this bounds a run to 512 * 8192 = 4194304 samples, about 87 seconds
// at 48 kHz, and keeps the product blocks * blockSize well inside an int.
constexpr int maxPumpBlocks = 512;
constexpr int defaultPumpBlockSize = 4096;
constexpr int minPumpBlockSize = 16;
constexpr int maxPumpBlockSize = 8192;
// Used only when the processor has no sample rate yet; one that is already prepared keeps its own.
constexpr double pumpSampleRate = 48000.0;
constexpr int maxModOrdinal = 31;
// Long enough for a host thread woken by the release to take the callback lock.
constexpr std::chrono::microseconds hostTurn { 50 };

// The test message goes where a block's MIDI goes on the audio thread: into learning, then into
// the mappings. It never reaches the voices.
NativeReply sendToMappings (SynthModel& model, const juce::MidiMessage& message)
{
    // Both calls get the same buffer, so a mapping learned from this message can also act on it
    // straight away.
    juce::MidiBuffer midi;
    midi.addEvent (message, 0);
    model.engine.midiMappings.learnFromMidi (midi, model.parameters);
    model.engine.midiMappings.applyMappings (midi, model.parameters);
    return makeOkDataReply ({});
}

// JUCE counts MIDI channels from 1 as well, so the number goes into the message unchanged. A
// missing channel means channel 1.
int readChannel (const juce::DynamicObject& args)
{
    return readIntegerArg (args, "channel", firstChannel, firstChannel, lastChannel);
}

// Every argument has a default: an empty object sends controller 0 with value 0 on channel 1.
NativeReply sendMidiCc (SynthProcessor& processor, const juce::DynamicObject& args)
{
    return sendToMappings (processor.model(), juce::MidiMessage::controllerEvent (readChannel (args),
                                                                                  readIntegerArg (args, "cc", 0, 0, 127),
                                                                                  readIntegerArg (args, "value", 0, 0, 127)));
}

// The velocity range starts at 1 because MIDI treats a note-on with velocity 0 as a note-off.
NativeReply sendMidiNoteOn (SynthProcessor& processor, const juce::DynamicObject& args)
{
    return sendToMappings (processor.model(), juce::MidiMessage::noteOn (readChannel (args),
                                                                         readIntegerArg (args, "note", 0, 0, 127),
                                                                         (juce::uint8) readIntegerArg (args, "velocity", defaultVelocity, 1, 127)));
}

NativeReply resetSynthStateHandler (SynthProcessor& processor, const NativeArgs&)
{
    resetSynthState (processor.model());
    return makeOkReply();
}


//==============================================================================
juce::var floatArray (const DisplayValue* values, int count)
{
    // The values are atomics that may be written during the read. Relaxed loads give each number
    // whole, but the array as a group is not a snapshot of one instant.
    juce::Array<juce::var> out;
    for (int i = 0; i < count; ++i)
        out.add (floatJson (values[i].load (std::memory_order_relaxed)));
    return out;
}

// Runs blocks * blockSize samples through the live processor on the calling thread, cut into
// pieces of the processor's own block size. With 3 blocks of 1000 and a processor size of 512, the
// 3000 samples go through as five pieces of 512 and one of 440.
NativeReply pumpLiveAudio (SynthProcessor& processor, const NativeArgs& args)
{
    // Stands in when the page passes no object, so the same reads below yield their defaults: one
    // block of 4096 samples and no note.
    static const juce::DynamicObject noArguments;
    const auto* object = firstArgObject (args);
    const auto& a = object != nullptr ? *object : noArguments;

    const int blocks = readIntegerArg (a, "blocks", 1, 1, maxPumpBlocks);
    const int blockSize = readIntegerArg (a, "blockSize", defaultPumpBlockSize, minPumpBlockSize, maxPumpBlockSize);
    const int osc = readIntegerArg (a, "oscIdx", 0, 0, numOscillators - 1);
    const int node = readIntegerArg (a, "nodeIdx", 0, 0, maxChainNodes - 1);
    // The presence of the key decides whether a note is played, since 0 is itself a valid note
    // number.
    const bool playNote = hasArgument (a, "note");
    const int note = readIntegerArg (a, "note", 0, 0, 127);
    const int velocity = readIntegerArg (a, "velocity", defaultVelocity, 1, 127);
    const int modOrdinal = readIntegerArg (a, "modOrdinal", 0, 0, maxModOrdinal);

    // Stays on after the run; nothing below restores the earlier value.
    processor.engine().performance.phaseOutputOn.store (true);

    // The host's processing calls hold the callback lock too, so a host block never overlaps one
    // of ours. It is taken for one piece at a time, and after each piece the run steps aside for a
    // moment: a mutex lets the thread that just released it take it straight back, so without the
    // pause a host block waiting for the lock would stall until the whole run ends.
    if (processor.preparedSampleRate() <= 0.0)
    {
        const juce::ScopedLock hostCallback (processor.getCallbackLock());
        processor.prepareToPlay (pumpSampleRate, blockSize);
    }

    // The requested block size sets the total length, not the piece size, so that the processor is
    // not handed more samples than its own block size. If it reports none, the requested size is
    // used, the same one the branch above prepares with.
    const int pieceSize = processor.getBlockSize() > 0 ? processor.getBlockSize() : blockSize;
    juce::AudioBuffer<float> buffer (std::max (2, processor.getTotalNumOutputChannels()), pieceSize);
    juce::MidiBuffer midi;

    for (int done = 0, total = blocks * blockSize; done < total;)
    {
        const int n = std::min (total - done, pieceSize);
        // The last argument keeps the memory already allocated, so a shorter final piece causes no
        // new allocation.
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        // The buffer still holds the output of the previous piece, which processBlock would
        // otherwise receive as input.
        buffer.clear();
        midi.clear();
        // The note starts on the first sample of the run and gets no note-off here, so it is still
        // held when the pump returns.
        if (done == 0 && playNote)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);

        {
            const juce::ScopedLock hostCallback (processor.getCallbackLock());
            processor.processBlock (buffer, midi);
        }
        done += n;
        if (done < total)
            std::this_thread::sleep_for (hostTurn);
    }

    // Runs once, after the last piece and before the display values are read, so that whatever the
    // tick publishes is in the reply.
    tickModulation (processor.model());

    // The indices were limited to their ranges when read. The lengths 6, 8, 8 and 4 must stay
    // within the arrays, since floatArray takes a bare pointer and checks nothing.
    const auto& display = processor.engine().display.modulation;
    return makeOkDataReply (makeJsonObject ({
        { "osc", floatArray (display.oscEffective[(size_t) osc].data(), 6) },
        { "chain", floatArray (display.chainEffective[(size_t) osc][(size_t) node].data(), 8) },
        { "chainPhase", floatArray (display.chainPhase[(size_t) osc][(size_t) node].data(), 8) },
        { "modNode", floatArray (display.modNodeEffective[(size_t) modOrdinal].data(), 4) },
    }));
}
} // namespace

//==============================================================================
void resetSynthState (SynthModel& model)
{
    // Lives until the function returns, so all the steps below belong to one edit session.
    const ChainEditSession edit (model);

    // Default values are in the normalised 0..1 form that setValueNotifyingHost expects, and the
    // host is told of each change. A definition without a parameter is skipped.
    for (const auto& def : getParamDefs())
        if (auto* parameter = model.parameters.getParameter (def.id))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

    for (int osc = 0; osc < numOscillators; ++osc)
        commitChainEdit (model, osc, getEmptyNodeChain());

    model.visibleOscCount = 1;
    for (int osc = 0; osc < numOscillators; ++osc)
        model.setOscEnabled (osc, true);

    const OscillatorGraphData::OscParamMods defaultMods {};
    const CustomShapeRecord emptyShape {};
    for (int osc = 0; osc < numOscillators; ++osc)
    {
        model.oscData.setOscParamMods (osc, defaultMods);
        model.oscData.setOscCustomShape (osc, emptyShape);
    }

    // The chains are already empty and the graph is replaced first, because the plan, the plug-in
    // routing, the sample slots and the instrument chains are then worked out from the model. Run
    // earlier, those steps would work from the old contents.
    model.graphModel = GraphModel();
    // The MIDI nodes went with the graph: their engine slots stop.
    model.midiNodePool.publishAllMidiNodes();
    model.compileGraphPlan();
    rebuildPluginRouting (model);
    updateUsedSampleSlots (model);
    rebuildSampleInstrumentChains (model);

    {
        // Wraps the array so that make_unique can put all the slots on the heap, rather than a
        // whole rack of records on the stack, and value-initialise them.
        struct DefaultSlots
        {
            NodeRecord slots[numMasterFxSlots];
        };
        // The temporary owner lives until the end of this statement, so the pointer is valid for
        // the call but not after it.
        setMasterFxSlots (model, 0, std::make_unique<DefaultSlots>()->slots);
    }

    model.groupLibrary.clearGroupLibrary();
    clearSuppressedNotes (model.engine.suppressedNotes);

    model.engine.midiMappings.clearAll();
    // Ends a learn that is still waiting, so that the next test's first message is not taken for a
    // new mapping.
    model.engine.midiMappings.disarmLearn();

    model.setCurrentPresetId (-1);
}

void addTestHarnessFunctions (NativeFunctionRegistry& table)
{
    // One handler serves both CC entries, which differ only in their wrapper: one echoes the MIDI
    // learn state to the page and the other is plain.
    const auto sendCc = makeArgumentsHandler (sendMidiCc);

    table.add ("testHarness/renderAudio", NativeWrapperKind::Plain, renderAudioFunction);
    table.add ("testHarness/getState", NativeWrapperKind::Plain, getInitialState);
    table.add ("testHarness/sendMidiCc", NativeWrapperKind::EchoMidiLearn, sendCc);
    table.add ("testHarness/sendMidiNoteOn", NativeWrapperKind::EchoMidiLearn, makeArgumentsHandler (sendMidiNoteOn));
    table.add ("testHarness/sendMidiCcNoEcho", NativeWrapperKind::Plain, sendCc);
    // The reset touches nearly everything the page shows, so it is added as a function that
    // refreshes all of it.
    table.addRefreshAll ("testHarness/resetSynthState", true, resetSynthStateHandler);
    table.add ("testHarness/pumpLiveAudio", NativeWrapperKind::Plain, pumpLiveAudio);
}
} // namespace lumivarex

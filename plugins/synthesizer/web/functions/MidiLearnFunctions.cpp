/*
 * Connects the page's MIDI learn controls and its keyboard to the engine. Learning goes through
 * the engine's midiMappings: a target's sink is registered, learning is armed for its id, and the
 * mapping can later be removed. Notes from the page are pushed into uiNoteFifo, while a switch and
 * a set of suppressed notes govern the notes that come from elsewhere. The handlers answer ok even
 * where a request had no effect.
 */
#include "web/functions/MidiLearnFunctions.h"

#include "engine/SynthProcessor.h"
#include "model/ChainParamLearnSink.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

#include <limits>

namespace lumivarex
{
namespace
{
// playNote and stopNote share this fallback, so a pair of calls without "note" starts and stops
// the same note.
constexpr int defaultNote = 60;
constexpr int defaultVelocity = 100;

float readLimitArg (const juce::DynamicObject& args, const char* key)
{
    // NaN: no limit given, so learning takes the target's own range.
    return readNumberArg (args, key, std::numeric_limits<float>::quiet_NaN());
}

//==============================================================================
NativeReply midiLearnArm (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto id = readTextArg (args, "parameterId");
    const float minimum = readLimitArg (args, "minValue");
    const float maximum = readLimitArg (args, "maxValue");

    // A "chain/" id outside the chains still arms learning, without a sink.
    if (auto sink = makeChainParamLearnSink (processor.model(), id, minimum, maximum))
    {
        // The sink is registered before learning is armed, so a mapping learned at once already
        // has a target for its values.
        processor.engine().midiMappings.registerParamSink (id, *sink);
        processor.model().chainLearnMailbox.startApplying();
    }
    // Runs for every id, with or without a sink; a limit the page left out is passed on as NaN.
    processor.engine().midiMappings.armLearn (id, minimum, maximum);
    return makeOkReply();
}

// The manager keeps the count at 1 or more and the index within the options.
void armSelectLearn (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    processor.engine().midiMappings.armLearnSelect (id, readIntegerArg (args, "optionCount"), readIntegerArg (args, "currentIndex"));
}

// The page reads a select target's option from "state/midiLearn"; the sink only marks it mapped.
void registerSelectTarget (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    processor.engine().midiMappings.registerSelectSink (id, [] (int) {});
    const int optionCount = readIntegerArg (args, "optionCount");
    // A missing, zero or negative count leaves the options known for this target as they are.
    if (optionCount > 0)
        processor.engine().midiMappings.updateSelectOptions (id, optionCount);
}

NativeReply midiLearnDisarm (SynthProcessor& processor, const NativeArgs&)
{
    // Ends the wait for a controller only; taking away a learned mapping is the work of
    // midiLearnClear.
    processor.engine().midiMappings.disarmLearn();
    return makeOkReply();
}

NativeReply midiLearnClear (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto id = readTextArg (args, "parameterId");
    processor.engine().midiMappings.removeMapping (id);
    // Only chain targets lose their sink here, because midiLearnArm makes a new one the next time.
    // Other sinks stay registered, so their controls can be learned again. The mapping goes first,
    // so that none is left pointing at a removed sink.
    if (id.startsWith ("chain/"))
        processor.engine().midiMappings.unregisterParamSink (id);
    return makeOkReply();
}

//==============================================================================
// A full ring drops the note; the page is answered "ok" all the same.
NativeReply playNote (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // The velocity starts at 1 because a MIDI note-on with velocity 0 means note-off.
    pushUiNoteOn (processor.engine().uiNoteFifo, readIntegerArg (args, "note", defaultNote, 0, 127),
                  readIntegerArg (args, "velocity", defaultVelocity, 1, 127));
    return makeOkReply();
}

NativeReply stopNote (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // The limits must match those of playNote: a note given as 130 starts as 127 and has to stop
    // as 127 too.
    pushUiNoteOff (processor.engine().uiNoteFifo, readIntegerArg (args, "note", defaultNote, 0, 127));
    return makeOkReply();
}

NativeReply setKeyboardNotesEnabled (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // A call without "enabled" switches the notes on.
    processor.engine().keyboardNotesEnabled.exchange (readFlagArg (args, "enabled", true));
    return makeOkReply();
}

NativeReply setSuppressedMidiNotes (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // The list replaces the earlier set instead of adding to it, so a missing or empty "notes"
    // lifts all suppression.
    clearSuppressedNotes (processor.engine().suppressedNotes);
    if (const auto* notes = args.getProperty ("notes").getArray())
    {
        for (const auto& element : *notes)
        {
            // Only numbers name notes; anything else (and numbers outside 0..127) is skipped.
            if (! (element.isInt() || element.isInt64() || element.isDouble()))
                continue;
            // Compared as a double before the cast, so huge numbers and NaN are skipped without an
            // invalid conversion. 60.7 counts as note 60, and -0.5 is skipped.
            const double note = element;
            if (note >= 0.0 && note < 128.0)
                setNoteSuppressed (processor.engine().suppressedNotes, (int) note, true);
        }
    }
    return makeOkReply();
}
} // namespace

void addMidiLearnFunctions (NativeFunctionRegistry& table)
{
    table.add ("midiLearnArm", NativeWrapperKind::EchoMidiLearn, makeArgumentsHandler (midiLearnArm));
    // The select functions go through the named handler, which takes out "parameterId" and carries
    // the error text for a missing one.
    table.add ("midiLearnArmSelect", NativeWrapperKind::EchoMidiLearn,
               makeNamedEditHandler ("parameterId", "missing parameterId", armSelectLearn));
    table.add ("midiLearnRegisterSelect", NativeWrapperKind::EchoMidiLearn,
               makeNamedEditHandler ("parameterId", "missing parameterId", registerSelectTarget));
    // Takes the raw arguments and ignores them, so it needs no wrapper to unpack them.
    table.add ("midiLearnDisarm", NativeWrapperKind::EchoMidiLearn, midiLearnDisarm);
    table.add ("midiLearnClear", NativeWrapperKind::EchoMidiLearn, makeArgumentsHandler (midiLearnClear));
}

void addKeyboardFunctions (NativeFunctionRegistry& table)
{
    table.add ("playNote", NativeWrapperKind::Plain, makeArgumentsHandler (playNote));
    table.add ("stopNote", NativeWrapperKind::Plain, makeArgumentsHandler (stopNote));
    table.add ("setKeyboardNotesEnabled", NativeWrapperKind::Plain, makeArgumentsHandler (setKeyboardNotesEnabled));
    table.add ("setSuppressedMidiNotes", NativeWrapperKind::Plain, makeArgumentsHandler (setSuppressedMidiNotes));
}
} // namespace lumivarex

// MIDI learn and the keyboard as the page calls them: the learn state the page is echoed, learned
// controllers moving the page's controls while the synthesiser plays, and the notes the page plays
// or holds back from the host.

#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/AllocationCounter.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/SignalAnalysis.h"
#include "web/LibraryJson.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using namespace test;

// Calls the page's learn and keyboard functions by name and checks them from three sides: the
// reply, the events sent to the page, and the state of the processor. The learn tests share a
// fixed order: a target is armed, the next controller or note event creates its mapping, and later
// events move the target. LearnPage supplies the controller step and direct reads of the model.
// The keyboard tests render at least one block after a call and then list the notes held by the
// voices. Each test builds its own page, so nothing carries over between tests, though rows of a
// table may share a page.
constexpr int learnChannel = 1;
constexpr int learnController = 20;

// The helpers reach the processor directly instead of going through the page's functions, so a
// test can compare what the page was told with what the model and engine hold.
struct LearnPage : FunctionPage
{
    /** Oscillator chain `osc` holds `count` gain nodes with every parameter at 0.5. */
    void fillChain (int osc, int count)
    {
        // The edit is made on a copy of the chain, and the model sees it only at commitChainEdit.
        auto chain = std::make_unique<NodeChain> (getChainForEdit (processor->model(), osc));
        chain->setNodeCount (count);
        for (int n = 0; n < count; ++n)
        {
            // All parameters start from the same 0.5, so any one that a controller moved by
            // mistake stands out.
            chain->nodes[n] = makeGainNode();
            for (auto& p : chain->nodes[n].p)
                p = 0.5f;
        }
        commitChainEdit (processor->model(), osc, *chain);
    }

    float chainParam (int osc, int node, int index) const { return getChainForEdit (processor->model(), osc).nodes[node].p[index]; }

    /** One block carrying the controller value; then the message thread's turn for learned chain values. */
    void moveController (int value)
    {
        // The block has to come first: it handles the controller event and leaves a learned chain
        // value in the mailbox. Until applyPending takes it from there, chainParam, which reads
        // the model, still returns the old value.
        render (juce::MidiMessage::controllerEvent (learnChannel, learnController, value));
        processor->model().chainLearnMailbox.applyPending();
    }

    // Tests index this list in the order the mappings were learned, so the first target learned is
    // at 0 and the second at 1.
    std::vector<MidiMapping> mappings() const { return processor->engine().midiMappings.listMappings(); }
    juce::var learnState() const { return serializeMidiLearnState (*processor); }
};

//==============================================================================
TEST (MidiLearnFunctions, EveryLearnCallIsFollowedByTheLearnStateThenItsReply)
{
    // One page serves all rows, so the armed id carries over from row to row. A refused call
    // leaves it alone: after "flt_1_cutoff" is armed, two failing midiLearnArmSelect calls still
    // echo "flt_1_cutoff", until "lfoShape" replaces it. Adding or moving a row therefore changes
    // what the rows after it must expect.
    LearnPage page;
    struct Case
    {
        const char* function;
        NativeArgs args;
        const char* error;   // nullptr: ok
        const char* armed;   // "armedParamId" the echo carries
    };
    const Case cases[] {
        { "midiLearnArm", {}, "missing args", "" },
        { "midiLearnArm", NativeArgs { juce::JSON::parse (R"({"parameterId": "flt_1_cutoff"})") }, nullptr, "flt_1_cutoff" },
        { "midiLearnArmSelect", NativeArgs { juce::JSON::parse ("{}") }, "missing parameterId", "flt_1_cutoff" },
        { "midiLearnArmSelect", NativeArgs { 5 }, "missing args", "flt_1_cutoff" },
        { "midiLearnArmSelect", NativeArgs { juce::JSON::parse (R"({"parameterId": "lfoShape"})") }, nullptr, "lfoShape" },
        { "midiLearnRegisterSelect", NativeArgs { juce::JSON::parse (R"({"optionCount": 3})") }, "missing parameterId", "lfoShape" },
        { "midiLearnRegisterSelect", {}, "missing args", "lfoShape" },
        { "midiLearnArm", NativeArgs { juce::JSON::parse (R"({"parameterId": "chain/8/0/0"})") }, nullptr, "chain/8/0/0" },
        { "midiLearnClear", {}, "missing args", "chain/8/0/0" },
        { "midiLearnDisarm", {}, nullptr, "" },
        { "midiLearnClear", NativeArgs { juce::JSON::parse (R"({"parameterId": "never-mapped"})") }, nullptr, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + oneLineJson (c.args));
        // Drops the events of earlier rows, so the sequence and the echo count below belong to
        // this call alone.
        page.page.clear();
        const auto reply = page.call (c.function, c.args);
        // Comparing the whole sequence catches a missing echo, a second one, any other event, and
        // an echo that arrives after the reply. Refused calls are held to the same order as
        // accepted ones.
        EXPECT_EQ (page.page.sequence().joinIntoString (","), "event state/midiLearn,reply " + juce::String (c.function));
        EXPECT_EQ (replyError (reply), c.error != nullptr ? c.error : "");
        EXPECT_EQ (isOkReply (reply), c.error == nullptr);
        const auto echoes = page.page.events ("state/midiLearn");
        ASSERT_EQ (echoes.size(), 1u);
        EXPECT_EQ (echoes[0].payload["armedParamId"].toString(), c.armed);
    }
}

// The chain node's knob the page armed: a controller then moves it both ways over its range, while
// the synthesiser plays, and the audio thread's part allocates nothing.
TEST (MidiLearnFunctions, AControllerLearnedForAChainNodeMovesItsParameter)
{
    // The knob's range and the mapping's range are kept apart because they can differ. In the
    // third row only the upper limit is given: the knob runs over 0..4 while the mapping stays at
    // 0..1, so controller value 127 must still give 4.
    struct Case
    {
        const char* args;
        float minimum;          // of the knob's range
        float maximum;
        float mappingMaximum;   // the learned mapping's: 1 unless both limits were given
    };
    const Case cases[] {
        { R"({"parameterId": "chain/2/5/3"})", 0.0f, 1.0f, 1.0f },
        { R"({"parameterId": "chain/2/5/3", "minValue": 100, "maxValue": 200})", 100.0f, 200.0f, 200.0f },
        { R"({"parameterId": "chain/2/5/3", "minValue": null, "maxValue": 4})", 0.0f, 4.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        LearnPage page;
        page.fillChain (2, 6);
        page.render (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100));   // playing, before learning
        ASSERT_TRUE (isOkReply (page.call ("midiLearnArm", c.args)));
        EXPECT_EQ (page.learnState()["armedParamId"].toString(), "chain/2/5/3");

        // The first event after arming creates the mapping and ends the armed state, which is why
        // the armed id is empty below.
        page.moveController (64);
        ASSERT_EQ (page.mappings().size(), 1u);
        const auto learned = page.mappings()[0];
        EXPECT_EQ (learned.cc, learnController);
        EXPECT_EQ (learned.ch, learnChannel);
        EXPECT_EQ (page.learnState()["armedParamId"].toString(), "");
        // A limit not given leaves the mapping 0..1: no tree parameter has this id.
        EXPECT_FLOAT_EQ (learned.max, c.mappingMaximum);

        // The values jump as well as step, down and up, and include both ends. With limits 100 and
        // 200, value 32 must give 100 + 100 * 32 / 127, about 125.2, while 0 gives exactly 100 and
        // 127 exactly 200.
        for (int value : { 64, 0, 31, 32, 96, 127, 100, 5 })
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (learnChannel, learnController, value), 0);
            // The counter starts after the MIDI buffer is filled, since adding an event may
            // allocate, and is read before applyPending, which belongs to the message thread. The
            // count thus covers the rendering alone.
            test::ScopedAllocationCounter audioThread;
            page.render (midi);
            EXPECT_EQ (audioThread.count(), 0u) << "controller value " << value;
            page->model().chainLearnMailbox.applyPending();
            EXPECT_FLOAT_EQ (page.chainParam (2, 5, 3), c.minimum + (c.maximum - c.minimum) * (float) value / 127.0f) << value;
        }
        EXPECT_FLOAT_EQ (page.chainParam (2, 5, 2), 0.5f);   // its neighbours keep theirs
        EXPECT_FLOAT_EQ (page.chainParam (2, 4, 3), 0.5f);
    }
}

TEST (MidiLearnFunctions, AControllerLearnedForAParameterOfThePageMovesItOnceItPicksItUp)
{
    LearnPage page;
    ASSERT_TRUE (isOkReply (page.call ("midiLearnArm", R"({"parameterId": "flt_1_cutoff"})")));
    auto* cutoff = page->parameters.getParameter ("flt_1_cutoff");
    // The knob is put at the middle before learning, so that the controller, starting from 0, lies
    // below it and has to cross it.
    cutoff->setValueNotifyingHost (0.5f);
    page.moveController (0);
    ASSERT_EQ (page.mappings().size(), 1u);
    // The arm call gave no limits, so the mapping takes them from the parameter with this id. A
    // chain node's id matches no such parameter and gets 0..1 instead.
    EXPECT_FLOAT_EQ (page.mappings()[0].min, cutoff->getNormalisableRange().start);
    EXPECT_FLOAT_EQ (page.mappings()[0].max, cutoff->getNormalisableRange().end);

    page.moveController (30);   // below the knob: not picked up yet
    EXPECT_FLOAT_EQ (cutoff->getValue(), 0.5f);
    // Going from 30 to 70 takes the controller from about 0.24 to 0.55, past the knob's 0.5, and
    // from there the knob follows. Once picked up it also follows jumps: 127 to 10 takes it
    // straight from 1 to about 0.08.
    for (int value : { 70, 100, 127, 10 })
    {
        page.moveController (value);
        EXPECT_NEAR (cutoff->getValue(), (float) value / 127.0f, 1e-6f) << value;
    }
}

TEST (MidiLearnFunctions, SelectTargetsKeepTheirOptionCountAndIndexInRange)
{
    LearnPage page;
    // An option count of 0 is raised to 1, and with a single option the only valid index is 0, so
    // the given 5 becomes 0.
    ASSERT_TRUE (isOkReply (page.call ("midiLearnArmSelect", R"({"parameterId": "one", "optionCount": 0, "currentIndex": 5})")));
    page.moveController (0);
    ASSERT_EQ (page.mappings().size(), 1u);
    EXPECT_EQ (page.mappings()[0].sinkKind, MidiMapping::sinkSelect);
    EXPECT_EQ (page.mappings()[0].optionCount, 1);
    EXPECT_EQ (page.mappings()[0].currentIndex, 0);

    ASSERT_TRUE (isOkReply (page.call ("midiLearnArmSelect", R"({"parameterId": "mode", "optionCount": 8, "currentIndex": 6})")));
    page.render (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100));   // a note learns it
    // Cleared so that the first learn event read below is the echo of midiLearnRegisterSelect and
    // not that of the arm call.
    page.page.clear();
    ASSERT_TRUE (isOkReply (page.call ("midiLearnRegisterSelect", R"({"parameterId": "mode", "optionCount": 4})")));
    // The target was armed at index 6 of 8. With only 4 options left the index is brought down to
    // the last one, 3.
    EXPECT_EQ ((int) at (page.page.events ("state/midiLearn").at (0).payload, "selectIndices.mode"), 3);

    // No count: the mapping keeps its options; the sink lets a note step them, shown to the page.
    ASSERT_TRUE (isOkReply (page.call ("midiLearnRegisterSelect", R"({"parameterId": "mode"})")));
    page.render (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100));
    // The note steps the index on from 3, and with 4 options the step after the last wraps to 0.
    EXPECT_EQ ((int) at (page.learnState(), "selectIndices.mode"), 0);
    EXPECT_EQ (page.mappings()[1].optionCount, 4);
}

TEST (MidiLearnFunctions, DisarmingAndClearingLeaveNothingToMove)
{
    LearnPage page;
    page.fillChain (1, 3);
    ASSERT_TRUE (isOkReply (page.call ("midiLearnArm", R"({"parameterId": "chain/1/2/0"})")));
    ASSERT_TRUE (isOkReply (page.call ("midiLearnDisarm", "{}")));
    // With nothing armed any more, the controller event must not create a mapping.
    page.moveController (127);
    EXPECT_TRUE (page.mappings().empty());

    ASSERT_TRUE (isOkReply (page.call ("midiLearnArm", R"({"parameterId": "chain/1/2/0"})")));
    page.moveController (127);
    // The event that creates a chain mapping also moves the parameter: 127 takes it from 0.5 to 1
    // with no pick-up. The 1.0 also serves as the value that must survive the controller events
    // further down.
    ASSERT_EQ (page.chainParam (1, 2, 0), 1.0f);
    ASSERT_TRUE (isOkReply (page.call ("midiLearnClear", R"({"parameterId": "chain/1/2/0"})")));
    EXPECT_TRUE (page.mappings().empty());

    // The sink went with the mapping: a mapping made again without the page registers none.
    page->engine().midiMappings.armLearn ("chain/1/2/0");
    page.moveController (0);
    // Confirms that a mapping does exist, so that the parameter staying at 1.0 after value 40 is
    // due to the missing sink and not to a failed learn.
    ASSERT_EQ (page.mappings().size(), 1u);
    page.moveController (40);
    EXPECT_EQ (page.chainParam (1, 2, 0), 1.0f);
    // Both targets are learned with the same controller, so the chain's mapping is removed before
    // the next target is tried.
    page->engine().midiMappings.removeMapping ("chain/1/2/0");

    // A tree parameter's mapping goes; the parameter keeps its value.
    ASSERT_TRUE (isOkReply (page.call ("midiLearnArm", R"({"parameterId": "master_volume"})")));
    page.moveController (127);
    ASSERT_TRUE (isOkReply (page.call ("midiLearnClear", R"({"parameterId": "master_volume"})")));
    page.moveController (0);
    EXPECT_FLOAT_EQ (page->parameters.getParameter ("master_volume")->getValue(), 1.0f);
}

//==============================================================================
struct VoiceNote
{
    int note = -1;
    int velocity = 0;
};

// Returns one entry for each sounding voice, in voice order and not in the order the notes were
// played. A note reaches a voice while a block is rendered, so callers render first.
std::vector<VoiceNote> soundingNotes (SynthProcessor& processor)
{
    std::vector<VoiceNote> notes;
    for (int i = 0; i < VoiceManager::numVoices; ++i)
    {
        auto* voice = processor.engine().voiceManager.getVoice (i);
        if (voice->isActive() && voice->isCurrentlyPlayingNote (voice->getCurrentlyPlayingNote()))
            notes.push_back ({ voice->getCurrentlyPlayingNote().initialNote, voice->getCurrentlyPlayingNote().noteOnVelocity.as7BitInt() });
    }
    return notes;
}

TEST (KeyboardFunctions, PlayNoteWithoutKeysIsHeardAsNote60AtVelocity100)
{
    LearnPage page;
    ASSERT_TRUE (isOkReply (page.call ("playNote", "{}")));
    std::vector<float> played;
    for (int b = 0; b < 8; ++b)
        page.render (&played);

    ProcessorRig host;   // the same note from the host
    std::vector<float> reference;
    host.render (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), &reference);
    // Starts at 1 because the block with the note-on was already the first, so both recordings are
    // eight blocks long and their levels can be compared.
    for (int b = 1; b < 8; ++b)
        host.render (&reference);

    EXPECT_NEAR (frequencyByZeroCrossings (played, page.rate), ProcessorRig::noteFrequency (60), 1.0);
    // Rules out silence on both sides, which the comparison with the host's note would otherwise
    // accept.
    EXPECT_GT (rms (played), 0.05);
    EXPECT_NEAR (rms (played), rms (reference), rms (reference) * 0.01);
    const auto notes = soundingNotes (*page);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].note, 60);
    EXPECT_EQ (notes[0].velocity, 100);
}

// Keys that are absent or null take the defaults, note 60 and velocity 100. Numbers outside the
// range go to its nearest end, so note 200 becomes 127 and -3 becomes 0, and fractions are cut
// off, so 64.9 becomes 64. Velocity stops at 1 and not 0, because in MIDI a note-on with velocity
// 0 means note-off.
TEST (KeyboardFunctions, NotesAndVelocitiesAreKeptInTheirRanges)
{
    struct Case
    {
        const char* args;
        int note;
        int velocity;
    };
    const Case cases[] {
        { R"({"velocity": 0})", 60, 1 },
        { R"({"note": 200})", 127, 100 },
        { R"({"note": -3, "velocity": 300})", 0, 127 },
        { R"({"note": 64.9, "velocity": 12})", 64, 12 },
        { R"({"note": null, "velocity": null})", 60, 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        // A new page for each row, since no row stops its note and a voice left over would spoil
        // the count of one.
        LearnPage page;
        ASSERT_TRUE (isOkReply (page.call ("playNote", c.args)));
        page.render();
        const auto notes = soundingNotes (*page);
        ASSERT_EQ (notes.size(), 1u);
        EXPECT_EQ (notes[0].note, c.note);
        EXPECT_EQ (notes[0].velocity, c.velocity);
    }
    LearnPage page;
    EXPECT_EQ (replyError (page.call ("playNote", NativeArgs {})), "missing args");
    EXPECT_EQ (replyError (page.call ("stopNote", NativeArgs {})), "missing args");
    page.render();
    EXPECT_TRUE (soundingNotes (*page).empty());
}

TEST (KeyboardFunctions, StopNoteWithoutKeysReleasesNote60Only)
{
    LearnPage page;
    ASSERT_TRUE (isOkReply (page.call ("playNote", "{}")));
    ASSERT_TRUE (isOkReply (page.call ("playNote", R"({"note": 64})")));
    // Both notes start in this block, so the stop call below meets notes that are already
    // sounding.
    page.render();
    ASSERT_TRUE (isOkReply (page.call ("stopNote", "{}")));
    // Gives the released note time to fade out, since its voice can stay active during the
    // release.
    page.renderSeconds (3.0);
    const auto notes = soundingNotes (*page);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].note, 64);
}

// Host notes pass the keyboard switch and the suppressed notes; the page's own notes pass always.
TEST (KeyboardFunctions, HostNotesAreHeldBackWhileSwitchedOffOrSuppressed)
{
    LearnPage page;
    // Plays one note as the host would and tells whether a voice took it up. It then cuts all
    // voices without a tail and renders another block, so that each check starts from silence and
    // the checks can follow each other on one page.
    const auto hostNoteSounds = [&page] (int note)
    {
        page.render (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));
        bool sounding = false;
        for (const auto& n : soundingNotes (*page))
            sounding = sounding || n.note == note;
        page->engine().voiceManager.turnOffAllVoices (false);
        page.render();
        return sounding;
    };
    const auto pageNoteSounds = [&page] (int note)
    {
        page.call ("playNote", "{\"note\": " + juce::String (note) + "}");
        page.render();
        // Any voice will do here, because each check before this one left none sounding.
        const bool sounding = ! soundingNotes (*page).empty();
        page->engine().voiceManager.turnOffAllVoices (false);
        page.render();
        return sounding;
    };

    ASSERT_TRUE (isOkReply (page.call ("setKeyboardNotesEnabled", R"({"enabled": false})")));
    EXPECT_FALSE (hostNoteSounds (60));
    NoteEvent shown;
    // Popped before the page plays its own note, so the event can only come from the host note
    // that was held back.
    EXPECT_TRUE (popNoteDisplayEvent (page->engine().noteDisplayFifo, shown) && shown.note == 60 && shown.isOn) << "still shown to the page";
    EXPECT_TRUE (pageNoteSounds (60));
    // A missing "enabled" counts as true, so this call switches the keyboard on again.
    ASSERT_TRUE (isOkReply (page.call ("setKeyboardNotesEnabled", "{}")));
    EXPECT_TRUE (hostNoteSounds (60));

    // Entries that name no MIDI note, here 300, -1 and "x", are passed over without refusing the
    // call, and 61.5 flags no note besides 61.
    ASSERT_TRUE (isOkReply (page.call ("setSuppressedMidiNotes", R"({"notes": [60, 61, 300, -1, "x", 61.5]})")));
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ (isNoteSuppressed (page->engine().suppressedNotes, n), n == 60 || n == 61) << n;
    EXPECT_FALSE (hostNoteSounds (60));
    EXPECT_FALSE (hostNoteSounds (61));
    EXPECT_TRUE (hostNoteSounds (62));
    EXPECT_TRUE (pageNoteSounds (61));

    // Each accepted call replaces the whole set. Text in place of a list counts as an empty one,
    // so 60 and 61 are freed and "60" is not read as a note.
    ASSERT_TRUE (isOkReply (page.call ("setSuppressedMidiNotes", R"({"notes": "60"})")));
    for (int n = 0; n < 128; ++n)
        EXPECT_FALSE (isNoteSuppressed (page->engine().suppressedNotes, n)) << n;
    EXPECT_TRUE (hostNoteSounds (60));

    // Without an argument object the flags stay as they were.
    ASSERT_TRUE (isOkReply (page.call ("setSuppressedMidiNotes", R"({"notes": [70]})")));
    EXPECT_EQ (replyError (page.call ("setSuppressedMidiNotes", NativeArgs {})), "missing args");
    EXPECT_TRUE (isNoteSuppressed (page->engine().suppressedNotes, 70));
}

// A note held when it becomes suppressed, or when the keyboard is switched off, still ends when
// the host releases it: its note-off passes, so it never hangs.
TEST (KeyboardFunctions, ANoteHeldBeforeItIsHeldBackStillEnds)
{
    for (const char* function : { "setSuppressedMidiNotes", "setKeyboardNotesEnabled" })
    {
        SCOPED_TRACE (function);
        LearnPage page;
        page.render (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
        // The note must already sound before the call below. If it were held back from the start,
        // the final check would pass with nothing to release.
        ASSERT_EQ (soundingNotes (*page).size(), 1u);
        ASSERT_TRUE (isOkReply (page.call (function, juce::String (function) == "setSuppressedMidiNotes" ? R"({"notes": [64]})"
                                                                                                         : R"({"enabled": false})")));
        page.render (juce::MidiMessage::noteOff (1, 64));
        page.renderSeconds (3.0);
        EXPECT_TRUE (soundingNotes (*page).empty());
    }
}
} // namespace
} // namespace lumivarex

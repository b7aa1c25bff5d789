/*
 * Exercises the learning and playback of MIDI mappings against a small parameter tree. A test arms
 * an id, passes a block to learnFromMidi to bind the first usable event, then passes further
 * blocks to applyMappings and reads the parameter or a registered sink to see the effect. Both
 * steps run on the same manager, whose remembered controller positions carry over from one block
 * to the next, so the order of the calls decides what a later value does. The remaining tests take
 * the table through a ValueTree and back, empty it, and count allocations during learning and
 * applying.
 */
#include "engine/MidiMappingManager.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <vector>

namespace lumivarex
{
namespace
{
// The smallest processor that can own a parameter tree: "a" 0..1, "cutoff" 20..20000.
class TreeHost final : public juce::AudioProcessor
{
public:
    TreeHost() : tree (*this, nullptr, "T", makeLayout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "a", 1 }, "A", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "cutoff", 1 }, "Cutoff", juce::NormalisableRange<float> (20.0f, 20000.0f), 1000.0f));
        return layout;
    }

    const juce::String getName() const override { return "T"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Built after the AudioProcessor base, to which it adds the parameters from makeLayout, and
    // destroyed before it. The null undo manager in the constructor means parameter changes are
    // not recorded for undo.
    juce::AudioProcessorValueTreeState tree;
};

// Each helper buffer holds a single event at sample 0, so one call stands for one block with one
// message. Channels are numbered 1 to 16, as JUCE counts them.
juce::MidiBuffer one (const juce::MidiMessage& m)
{
    juce::MidiBuffer b;
    b.addEvent (m, 0);
    return b;
}

juce::MidiBuffer cc (int channel, int number, int value) { return one (juce::MidiMessage::controllerEvent (channel, number, value)); }
juce::MidiBuffer noteOn (int channel, int note) { return one (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100)); }
juce::MidiBuffer noteOff (int channel, int note) { return one (juce::MidiMessage::noteOff (channel, note)); }

class MidiMappingTest : public ::testing::Test
{
protected:
    TreeHost host;
    MidiMappingManager manager;

    // Values here are normalised to 0..1 whatever the parameter's own range: 0.5 on "cutoff" means
    // 20 + 0.5 × 19980 = 10010. getParameter returns null for an id the tree does not hold, so
    // these two helpers may be used with "a" and "cutoff" only.
    float value (const char* id) { return host.tree.getParameter (id)->getValue(); }
    void set (const char* id, float v) { host.tree.getParameter (id)->setValueNotifyingHost (v); }
    // The block must hold a controller or a note-on; otherwise the id stays armed and the next
    // block given to learnFromMidi could bind it. The tests learn controllers with value 0 here,
    // which matches the fresh controller state that the takeover rules start from.
    void learn (const juce::String& id, const juce::MidiBuffer& midi)
    {
        manager.armLearn (id);
        manager.learnFromMidi (midi, host.tree);
    }
    void apply (const juce::MidiBuffer& midi) { manager.applyMappings (midi, host.tree); }
};
} // namespace

TEST_F (MidiMappingTest, LearningAControllerMakesAPickupMappingOnThatChannelWithTheParameterRange)
{
    // Armed without a range, so the expected 20..20000 has to come from the tree. The first
    // controller, 21, completes the learning and disarms, which is why 22 in the same block leaves
    // no second mapping.
    manager.armLearn ("cutoff");
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (3, 100), 0);   // skipped: not a controller or note-on
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 21, 90), 5);
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 22, 90), 6);
    manager.learnFromMidi (midi, host.tree);

    EXPECT_TRUE (manager.getArmedParamId().isEmpty());
    const auto list = manager.listMappings();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].param, "cutoff");
    EXPECT_EQ (list[0].cc, 21);
    EXPECT_EQ (list[0].note, -1);
    EXPECT_EQ (list[0].source, 0);
    EXPECT_EQ (list[0].ch, 3);
    EXPECT_EQ (list[0].takeover, MidiMapping::takeoverPickup);
    EXPECT_FLOAT_EQ (list[0].min, 20.0f);
    EXPECT_FLOAT_EQ (list[0].max, 20000.0f);

    // Only channel 3 moves it.
    set ("cutoff", 0.5f);
    // Controller 21 on channel 4 must neither move the parameter nor stand in for channel 3's last
    // position. The 127 on channel 3 then rises from 0 past 0.5, which pickup accepts.
    apply (cc (4, 21, 127));
    EXPECT_FLOAT_EQ (value ("cutoff"), 0.5f);
    apply (cc (3, 21, 127));
    EXPECT_FLOAT_EQ (value ("cutoff"), 1.0f);
}

TEST_F (MidiMappingTest, ArmedWithoutAControllerOrNoteStaysArmed)
{
    // The explicit range 0.2..0.7 must win over the parameter's own 0..1. A note-off does not
    // count as something to learn, so the id survives the first block and the note-on in the
    // second one binds it, with jump instead of pickup as its takeover.
    manager.armLearn ("a", 0.2f, 0.7f);
    manager.learnFromMidi (noteOff (1, 60), host.tree);
    EXPECT_EQ (manager.getArmedParamId(), "a");
    manager.learnFromMidi (noteOn (1, 62), host.tree);
    const auto list = manager.listMappings();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].source, 1);
    EXPECT_EQ (list[0].note, 62);
    EXPECT_EQ (list[0].cc, 0);
    EXPECT_EQ (list[0].ch, 1);
    EXPECT_EQ (list[0].takeover, MidiMapping::takeoverJump);
    EXPECT_FLOAT_EQ (list[0].min, 0.2f);
    EXPECT_FLOAT_EQ (list[0].max, 0.7f);
}

// Takeover rules for one controller value w arriving after `lastCc` set the shared controller
// state; the parameter is put at `f` before w arrives. expected < 0: the parameter stays at f.
struct TakeoverCase
{
    const char* name;
    // 0 is jump, 1 is pickup and 2 is scale, in the order the cases below are listed.
    int takeover;
    float f;
    int lastCc;   // -1: fresh state (last = 0)
    int wCc;
    double expected;
};

class MidiMappingTakeover : public MidiMappingTest, public ::testing::WithParamInterface<TakeoverCase> {};

TEST_P (MidiMappingTakeover, AppliesTheRule)
{
    const auto& c = GetParam();
    learn ("a", cc (1, 7, 0));
    // Learning a controller yields pickup, so the rule under test is put in by way of the saved
    // state: write the table, change one property, read it back.
    juce::ValueTree state;
    manager.writeState (state);
    state.getChild (0).setProperty ("takeover", c.takeover, nullptr);
    manager.readState (state);

    // The order matters. The earlier value may move the parameter itself, so f is set only
    // afterwards. That set also counts as a move from elsewhere: 127 picks "a" up from a fresh
    // state, yet after the set to 0.5 a value of 100 has to be ignored again.
    if (c.lastCc >= 0)
        apply (cc (1, 7, c.lastCc));
    set ("a", c.f);
    apply (cc (1, 7, c.wCc));

    if (c.expected < 0.0)
        EXPECT_FLOAT_EQ (value ("a"), c.f);
    else
        EXPECT_NEAR (value ("a"), c.expected, 1.0e-6);
}

// A controller position on the 0..1 scale, in double; the 1e-6 tolerance in the test takes up the
// rounding to float.
constexpr double w (int v) { return v / 127.0; }

// Worked numbers for f = 0.5: 38/127 is 0.299 and stays below, 63/127 is 0.496 and lies within
// 0.01, 76/127 is 0.598 and has crossed. Scaling up from 51 to 102 covers 0.402 of the 0.598 left
// above the controller, so the parameter covers the same share of its own 0.5 and lands near
// 0.836. With the controller last at either end of its travel, the two final scale cases expect no
// movement.
INSTANTIATE_TEST_SUITE_P (Rules, MidiMappingTakeover, ::testing::Values (
    TakeoverCase { "JumpSetsTheValue", 0, 0.5f, -1, 20, w (20) },
    // Pickup with the parameter at 0.5 and a fresh controller: below and not crossing is ignored,
    TakeoverCase { "PickupIgnoresBelow", 1, 0.5f, -1, 38, -1.0 },
    TakeoverCase { "PickupIgnoresStillBelow", 1, 0.5f, 38, 57, -1.0 },
    // within 0.01 or crossing upward is applied.
    TakeoverCase { "PickupTakesWithinTolerance", 1, 0.5f, -1, 63, w (63) },
    TakeoverCase { "PickupTakesCrossingUp", 1, 0.5f, -1, 76, w (76) },
    TakeoverCase { "PickupTakesCrossingDownFromAbove", 1, 0.5f, 127, 40, w (40) },
    TakeoverCase { "PickupIgnoresAboveWhenComingFromAbove", 1, 0.5f, 127, 100, -1.0 },
    // Scale: parameter 0.5, last 102/127 (about 0.8), w 51/127 (about 0.4) gives about 0.25.
    TakeoverCase { "ScaleMovesDownProportionally", 2, 0.5f, 102, 51, 0.5 - (w (102) - w (51)) / w (102) * 0.5 },
    TakeoverCase { "ScaleMovesUpProportionally", 2, 0.5f, 51, 102, (w (102) - w (51)) / (1.0 - w (51)) * 0.5 + 0.5 },
    TakeoverCase { "ScaleKeepsTheValueFromTheTop", 2, 0.5f, 127, 127, -1.0 },
    TakeoverCase { "ScaleKeepsTheValueFromTheBottom", 2, 0.5f, -1, 10, -1.0 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (MidiMappingTest, TwoParametersFollowOneControllerAndRelearningReplacesOnlyItsOwn)
{
    learn ("a", cc (1, 10, 0));
    learn ("cutoff", cc (1, 10, 0));
    ASSERT_EQ (manager.listMappings().size(), 2u);

    // Learning again replaces the mapping by parameter id, not by controller: "a" moves to
    // controller 11, while "cutoff" keeps controller 10 although both shared it.
    learn ("a", cc (1, 11, 0));
    const auto list = manager.listMappings();
    ASSERT_EQ (list.size(), 2u);
    for (const auto& m : list)
        EXPECT_EQ (m.cc, m.param == "a" ? 11 : 10);
}

TEST_F (MidiMappingTest, NoteMappingTogglesAndNoteOffsChangeNothing)
{
    // "a" starts at its default 0.5, and the first note sends it to 1 before it alternates with 0.
    // The value is compared again after each note-off, so a mapping that acted on release as well
    // would fail here.
    learn ("a", noteOn (1, 60));
    std::vector<float> seen;
    for (int i = 0; i < 3; ++i)
    {
        apply (noteOn (1, 60));
        seen.push_back (value ("a"));
        apply (noteOff (1, 60));
        EXPECT_FLOAT_EQ (value ("a"), seen.back());
    }
    EXPECT_EQ (seen, (std::vector<float> { 1.0f, 0.0f, 1.0f }));
    apply (noteOn (2, 60));   // learned on channel 1 only
    EXPECT_FLOAT_EQ (value ("a"), 1.0f);
}

TEST_F (MidiMappingTest, SelectMappingStepsWrapsAndCallsTheSinkOnlyOnChange)
{
    // The sink refers to this local vector while the manager belongs to the fixture and outlives
    // it, so nothing may trigger the sink after the test body ends.
    std::vector<int> calls;
    manager.registerSelectSink ("mode", [&calls] (int i) { calls.push_back (i); });

    // Four options with index 0 current. Learning the note does not step; the four notes that
    // follow give 1, 2, 3 and then wrap to 0.
    manager.armLearnSelect ("mode", 4, 0);
    manager.learnFromMidi (noteOn (1, 40), host.tree);
    for (int i = 0; i < 4; ++i)
        apply (noteOn (1, 40));
    EXPECT_EQ (calls, (std::vector<int> { 1, 2, 3, 0 }));

    calls.clear();
    manager.armLearnSelect ("mode", 4, 0);
    manager.learnFromMidi (cc (1, 30, 0), host.tree);
    apply (cc (1, 30, 64));    // 64/127 × 3 = 1.51 → 2
    apply (cc (1, 30, 65));    // still 2: no call
    apply (cc (1, 30, 127));   // 3
    EXPECT_EQ (calls, (std::vector<int> { 2, 3 }));
    EXPECT_EQ (manager.getSelectIndices().at ("mode"), 3);

    // Index 3 no longer exists once two options are left, so the stored index has to come back
    // into 0..1.
    manager.updateSelectOptions ("mode", 2);
    EXPECT_EQ (manager.getSelectIndices().at ("mode"), 1);
}

TEST_F (MidiMappingTest, FloatSinkReceivesTheValueInsteadOfTheTree)
{
    float got = -1.0f;
    manager.registerParamSink ("a", [&got] (float v) { got = v; });
    learn ("a", cc (1, 12, 0));
    set ("a", 0.5f);
    // Pickup still compares with the tree's 0.5 here: the controller rises from 0 to 1 and crosses
    // it, so the sink gets 1.0 while the tree keeps its value.
    apply (cc (1, 12, 127));
    EXPECT_FLOAT_EQ (got, 1.0f);
    EXPECT_FLOAT_EQ (value ("a"), 0.5f);

    manager.unregisterParamSink ("a");
    // 64/127 is 0.504. Coming down from 127 it has not crossed 0.5, so only the tolerance lets it
    // through.
    apply (cc (1, 12, 64));   // within 0.01 of the tree's 0.5: picked up
    EXPECT_NEAR (value ("a"), 64.0 / 127.0, 1.0e-6);
}

// Once a controller has picked its parameter up, the parameter follows it both ways, however far
// apart the controller's values arrive.
TEST_F (MidiMappingTest, APickedUpParameterFollowsEveryControllerValue)
{
    learn ("a", cc (1, 12, 0));
    set ("a", 0.5f);
    apply (cc (1, 12, 40));   // below, not crossing: ignored
    EXPECT_FLOAT_EQ (value ("a"), 0.5f);
    // 70/127 is 0.551 and crosses 0.5 coming from 40, which picks the parameter up. The later
    // leaps, such as 127 to 60, must then be followed without another crossing.
    for (int v : { 70, 90, 110, 127, 60, 20, 45, 100 })
    {
        apply (cc (1, 12, v));
        EXPECT_NEAR (value ("a"), v / 127.0, 1e-6) << v;
    }

    // Moved elsewhere (by the page, say), the parameter waits to be picked up again.
    set ("a", 0.2f);
    // The controller was last at 100, above 0.2, and 110 stays above it. 20/127 is 0.157, which
    // crosses 0.2 on the way down and picks the parameter up again.
    apply (cc (1, 12, 110));
    EXPECT_FLOAT_EQ (value ("a"), 0.2f);
    apply (cc (1, 12, 20));
    EXPECT_NEAR (value ("a"), 20 / 127.0, 1e-6);
}

// A sink outside the tree has no current value to pick up from: its controller moves it all the
// way, both ways, not only where it crosses the middle.
TEST_F (MidiMappingTest, ASinkOutsideTheTreeFollowsEveryControllerValue)
{
    std::vector<float> got;
    manager.registerParamSink ("chain/0/0/0", [&got] (float v) { got.push_back (v); });
    learn ("chain/0/0/0", cc (1, 12, 0));
    ASSERT_EQ (manager.listMappings().at (0).takeover, MidiMapping::takeoverPickup);

    std::vector<float> expected;
    // Rises through the middle and comes back, with values close to either side of it (63 and 64).
    // One call is expected for each controller value, including the first 0.
    for (int value : { 0, 10, 40, 63, 64, 90, 127, 100, 70, 30, 0 })
    {
        apply (cc (1, 12, value));
        expected.push_back ((float) value / 127.0f);
    }
    ASSERT_EQ (got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_FLOAT_EQ (got[i], expected[i]) << "step " << i;
}

TEST_F (MidiMappingTest, StateRoundTripsEveryPropertyAndRestoringReplacesTheTable)
{
    // Channel 5, controller 74 and a current index of 2 differ from the values that missing fields
    // fall back to, so a property lost on the way would show up in the comparison.
    learn ("cutoff", cc (5, 74, 0));
    manager.armLearnSelect ("mode", 3, 2);
    manager.learnFromMidi (noteOn (1, 36), host.tree);

    juce::ValueTree state;
    manager.writeState (state);
    ASSERT_TRUE (state.hasType ("MidiMappings"));
    ASSERT_EQ (state.getNumChildren(), 2);
    const auto first = state.getChild (0);
    // Both the names and their sequence are pinned: renaming, adding or reordering a property
    // fails the test.
    const char* order[] = { "cc", "note", "source", "ch", "param", "min", "max", "takeover", "sinkKind", "optionCount", "currentIndex" };
    ASSERT_EQ (first.getNumProperties(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ (first.getPropertyName (i).toString(), order[i]);
    EXPECT_TRUE (first.getProperty ("min").isDouble());

    MidiMappingManager restored;
    // Gives the second manager a mapping of its own first, to show that reading a state replaces
    // the table instead of adding to it.
    restored.armLearn ("old");
    restored.learnFromMidi (cc (1, 1, 0), host.tree);
    restored.readState (state);
    const auto a = manager.listMappings();
    const auto b = restored.listMappings();
    ASSERT_EQ (b.size(), 2u);   // "old" is gone
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].param, b[i].param);
        EXPECT_EQ (a[i].cc, b[i].cc);
        EXPECT_EQ (a[i].note, b[i].note);
        EXPECT_EQ (a[i].source, b[i].source);
        EXPECT_EQ (a[i].ch, b[i].ch);
        EXPECT_FLOAT_EQ (a[i].min, b[i].min);
        EXPECT_FLOAT_EQ (a[i].max, b[i].max);
        EXPECT_EQ (a[i].takeover, b[i].takeover);
        EXPECT_EQ (a[i].sinkKind, b[i].sinkKind);
        EXPECT_EQ (a[i].optionCount, b[i].optionCount);
        EXPECT_EQ (a[i].currentIndex, b[i].currentIndex);
    }
}

TEST_F (MidiMappingTest, ReadStateIgnoresOtherTreesDropsMappingsWithoutParamAndDefaultsMissingFields)
{
    learn ("a", cc (1, 3, 0));
    // A tree of another type leaves the table as it was, whereas one of the right type replaces it
    // even when some children are unusable.
    manager.readState (juce::ValueTree ("Other"));
    EXPECT_EQ (manager.listMappings().size(), 1u);

    juce::ValueTree state ("MidiMappings");
    state.appendChild (juce::ValueTree ("Mapping"), nullptr);   // no "param": dropped
    juce::ValueTree bare ("Mapping");
    bare.setProperty ("param", "cutoff", nullptr);
    state.appendChild (bare, nullptr);
    juce::ValueTree select ("Mapping");
    select.setProperty ("param", "mode", nullptr);
    select.setProperty ("sinkKind", 1, nullptr);
    select.setProperty ("optionCount", 3, nullptr);
    // Index 9 of 3 options is held at the last one, 2; wrapping round would have given 0.
    select.setProperty ("currentIndex", 9, nullptr);
    state.appendChild (select, nullptr);
    state.appendChild (juce::ValueTree ("Other"), nullptr);
    manager.readState (state);

    const auto list = manager.listMappings();
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0].param, "cutoff");
    EXPECT_EQ (list[0].cc, 0);
    EXPECT_EQ (list[0].note, -1);
    EXPECT_EQ (list[0].ch, 0);
    EXPECT_FLOAT_EQ (list[0].max, 1.0f);
    EXPECT_EQ (list[1].currentIndex, 2);   // kept within its options
}

TEST_F (MidiMappingTest, ClearAllForgetsMappingsAndTakeover)
{
    learn ("a", cc (1, 3, 0));
    manager.clearAll();
    set ("a", 0.25f);
    // 127 would cross 0.25 from a fresh controller, so the unchanged value shows that the mapping
    // itself is gone.
    apply (cc (1, 3, 127));
    EXPECT_FLOAT_EQ (value ("a"), 0.25f);
    EXPECT_TRUE (manager.listMappings().empty());
}

TEST_F (MidiMappingTest, LearningAndApplyingAllocateNothing)
{
    // Several mappings already, so learning appends to a table that had room made when armed.
    for (int i = 0; i < 40; ++i)
        learn ("p" + juce::String (i), cc (1, 50, 0));
    manager.registerParamSink ("p0", [] (float) {});
    const auto learnBlock = cc (2, 20, 64);
    const auto noteBlock = noteOn (1, 70);
    juce::MidiBuffer busy;
    for (int i = 0; i < 64; ++i)
        busy.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, i % 2 == 0 ? 20 : 50, i * 2), i);
    // Arming is where room in the table is made, so it has to come before the counter starts, as
    // do the buffers and the sink. The count is read before listMappings is called, and 41 is the
    // 40 earlier mappings plus "a".
    manager.armLearn ("a");

    test::ScopedAllocationCounter allocations;
    manager.learnFromMidi (learnBlock, host.tree);
    manager.applyMappings (busy, host.tree);
    manager.applyMappings (noteBlock, host.tree);
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_EQ (manager.listMappings().size(), 41u);
}
} // namespace lumivarex

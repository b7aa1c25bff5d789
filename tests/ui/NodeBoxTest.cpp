/*
 * Drives NodeBox, the card that shows and edits one chain node, one master rack slot or one
 * oscillator, against a real processor. Tests put records into the model, build a box on them,
 * move its controls and read the model back; others change the model first and check that the box
 * follows. Edits made with a control are visible in the model at once, changes from elsewhere
 * arrive while the message loop is pumped, and learned controller values wait until the box
 * applies them or closes. Two tests restore state from a second thread to check that a box never
 * shows half of one record and half of another.
 */
#include "ui/NodeBox.h"

#include "dsp/NodeParamInfo.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "ui/OscillatorChainEdit.h"

#include "support/ComponentTestSupport.h"
#include "support/NativeEditorSupport.h"
#include "support/PluginTestSupport.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace lumivarex
{
namespace
{
using test::appendChainNode;
using test::chainNode;

struct NodeBoxFixture : ::testing::Test
{
    // Must stay declared before `processor`, which is initialised from it. Each test gets a
    // fixture, and so a processor, of its own.
    test::ProcessorRig rig;
    SynthProcessor& processor = *rig.processor;

    // Builds a box on a chain node and gives it its preferred size, as no parent lays it out here.
    // The delete callback keeps the raw `removed` pointer, so that vector must outlive the box;
    // with null, delete requests are dropped.
    std::unique_ptr<NodeBox> chainBox (int oscillator, int node, std::vector<int>* removed = nullptr)
    {
        auto box = std::make_unique<NodeBox> (processor, oscillator, node, [removed] (int index)
        {
            if (removed != nullptr)
                removed->push_back (index);
        });
        box->setBounds (0, 0, NodeBox::boxWidth, box->preferredHeight());
        return box;
    }

    // An oscillator's box also takes the parameter tree, because its knobs are attached to host
    // parameters and not to fields of a node record.
    std::unique_ptr<NodeBox> oscillatorBox (int oscillator)
    {
        auto box = std::make_unique<NodeBox> (processor, processor.parameters, oscillator);
        box->setBounds (0, 0, NodeBox::boxWidth, box->preferredHeight());
        return box;
    }

    // Lists the knobs in the order of their indexes, so comparing the joined names checks order as
    // well as presence.
    juce::StringArray knobNames (NodeBox& box)
    {
        juce::StringArray names;
        for (int i = 0; i < box.getNumKnobs(); ++i)
            names.add (box.getKnob (i).getNameText());
        return names;
    }

    // Feeds one controller message straight to the mappings without rendering audio. Learning runs
    // first, so the message that binds an armed parameter also moves it; the other way round, that
    // first value would find no mapping. The chain does not change yet: the box still has to apply
    // the value.
    void sendController (int controller, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, controller, value), 0);
        processor.engine().midiMappings.learnFromMidi (midi, processor.parameters);
        processor.engine().midiMappings.applyMappings (midi, processor.parameters);
    }
};

struct TypeCase
{
    int type;
    const char* title;
    const char* knobs;   // names joined by spaces
    bool typeRow;
    // The expected sums are 38 for the header, 32 for a chooser row, 94 for one row of knobs and
    // 88 for each further row, 28 for the Mod button and 34 at the bottom. Four or five knobs take
    // two rows (182) and eight take three (270). Without knobs only 38 + 34 = 72 remains.
    int height;
};

TEST_F (NodeBoxFixture, AChainNodeBoxShowsTheControlsOfItsType)
{
    const TypeCase cases[] = {
        { NodeType::Gain, "Gain", "Gain", false, 38 + 94 + 28 + 34 },
        { NodeType::Filter, "Filter", "Cutoff Res", true, 38 + 32 + 94 + 28 + 34 },
        { NodeType::WaveShaper, "WaveShaper", "Amount", false, 194 },
        { NodeType::Panner, "Panner", "Pan", false, 194 },
        { NodeType::Compressor, "Compressor", "Thresh Ratio Attack Release", false, 38 + 182 + 28 + 34 },
        { NodeType::Reverb, "Reverb", "Mix Decay Size Pre-delay High Damp Low Damp Mod Depth Width", false, 38 + 270 + 28 + 34 },
        { NodeType::Oscilloscope, "Oscilloscope", "", false, 72 },   // no tap of this editor's: no scope
        { NodeType::HarmonicSynthesizerG, "Harmonic Synthesizer - G", "Trigger Sub Dry Octave Square Attack Res Start", false, 370 },
        { NodeType::HumanHarmony, "Human Harmony", "Voices Spread Gate Output Mix", false, 38 + 182 + 28 + 34 },
        { NodeType::Vst3Plugin, "VST3 Plugin", "", false, 72 },
        { 99, "Unknown", "", false, 72 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        // The same four numbers serve each type, although they lie outside some knobs' ranges. The
        // value check below therefore clamps: a filter's cutoff of 0.25 shows as 20, the bottom of
        // its knob.
        const int node = appendChainNode (processor, 0, c.type, { 0.25f, 0.75f, 0.0f, 0.5f });
        auto box = chainBox (0, node);

        EXPECT_EQ (box->getTitleLabel().getText(), c.title);
        EXPECT_EQ (knobNames (*box).joinIntoString (" "), c.knobs);
        EXPECT_EQ (box->getFilterTypeChooser() != nullptr, c.typeRow);
        EXPECT_EQ (box->getOscilloscope(), nullptr);
        EXPECT_EQ (box->getModButton().isVisible(), box->getNumKnobs() > 0);
        EXPECT_EQ (box->preferredHeight(), c.height);
        ASSERT_NE (box->getDeleteButton(), nullptr);
        EXPECT_EQ (box->getDeleteButton()->getTooltip(), "Delete node");
        EXPECT_TRUE (box->getEnableSwitch().isVisible());

        // Each knob starts from the record's value at its index, wherever the type keeps it.
        const auto& params = getNodeTypeParams (c.type);
        // `i` runs over the record's parameter indexes, while `k` advances only for those that get
        // a knob. The two part company as soon as a type skips an index or picks a value by name:
        // knob 0 of Human Harmony stands for index 2.
        for (int i = 0, k = 0; i < numNodeParams; ++i)
        {
            // Values picked by name have a chooser of their own, not a knob.
            if (! params.uses (i) || numNodeParamChoices (params.params[i]) > 0)
                continue;
            auto& slider = box->getKnob (k++).getSlider();
            EXPECT_FLOAT_EQ ((float) slider.getValue(), juce::jlimit ((float) slider.getMinimum(), (float) slider.getMaximum(),
                                                                      readNodeParam (chainNode (processor, 0, node), i)));
        }
    }
}

// Knobs of types that keep their values in a settings block, or leave indexes out, edit the value
// the engine plays; the values show in their units.
TEST_F (NodeBoxFixture, KnobsEditTheValueWhereTheTypeKeepsIt)
{
    const struct
    {
        int type;
        int knob;
        const char* name;
        double value;
        // A pointer to the record's member, used for types that keep the value in a named field.
        // When it is set, `index` is not used to find the value.
        float NodeRecord::*field;   // null: the generic parameter `index`
        int index;
        const char* text;
    } cases[] = {
        { NodeType::Delay, 0, "Time", 450.0, nullptr, 0, "450 ms" },
        { NodeType::ChorusK, 5, "Voices", 3.4, nullptr, 5, "3" },   // a whole number
        { NodeType::TapeEchoG, 1, "Feedback", 0.8, &NodeRecord::tpg_feedback, 1, "0.80" },
        { NodeType::VintageCompressorZ, 3, "Release", 900.0, &NodeRecord::vz_releaseMs, 3, "900 ms" },
        { NodeType::EqualizerZ, 2, "Output", -6.0, &NodeRecord::outputGainDb, 3, "-6.00 dB" },
        { NodeType::HumanHarmony, 0, "Voices", 1.25, nullptr, 2, "1.25" },
        { NodeType::CompressorK, 5, "Mix", 0.5, nullptr, 7, "0.50" },   // its detector is chosen by name
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Appends a placeholder node and then replaces it in a copy of the chain that is
        // committed, so the node starts from its type's own defaults. The chain grows with each
        // case, and the last used node is the one under test.
        appendChainNode (processor, 0, NodeType::Gain, { 1.0f });
        auto chain = std::make_unique<NodeChain> (getChainForEdit (processor.model(), 0));
        const int node = chain->usedNodeCount() - 1;
        chain->nodes[node] = makeNewChainNode (c.type);
        commitChainEdit (processor.model(), 0, *chain);

        auto box = chainBox (0, node);
        auto& knob = box->getKnob (c.knob);
        ASSERT_EQ (knob.getNameText(), c.name);
        knob.getSlider().setValue (c.value, juce::sendNotificationSync);

        const auto& record = chainNode (processor, 0, node);
        // The slider's value is compared, not the value in the table, because the slider may snap
        // it: 3.4 voices becomes 3 both in the record and in the text.
        const float expected = (float) knob.getSlider().getValue();
        EXPECT_FLOAT_EQ (c.field != nullptr ? record.*(c.field) : record.p[c.index], expected);
        EXPECT_EQ (knob.getValueText(), c.text);
    }
}

// A knob at index 2 of a type that leaves indexes 0 and 1 out learns, modulates and forgets under
// its own index.
TEST_F (NodeBoxFixture, AKnobOfATypeWithGapsLearnsAndModulatesItsOwnIndex)
{
    appendChainNode (processor, 1, NodeType::HumanHarmony, { 0.1f, 0.0f, 1.0f });
    auto box = chainBox (1, 0);
    auto& voices = box->getKnob (0);
    ASSERT_EQ (voices.getNameText(), "Voices");

    // Arms learning for this knob. The id holds the oscillator, the node and the parameter index,
    // so it must end in 2, the record's index, although this is the box's first knob.
    voices.handleMidiLearnMenuResult (RotaryKnob::learnItemId);
    EXPECT_EQ (processor.engine().midiMappings.getArmedParamId(), "chain/1/0/2");
    // 127 moves the parameter to the top of its range, 1.5. Index 0 must keep its 0.1; it would
    // change if the knob's position were used as the index.
    sendController (22, 127);
    box->applyLearnedValues();
    EXPECT_NEAR (chainNode (processor, 1, 0).p[2], 1.5f, 1.0e-5f);
    EXPECT_FLOAT_EQ (chainNode (processor, 1, 0).p[0], 0.1f);

    test::clickButton (box->getModButton());
    ASSERT_EQ (box->getNumPanels(), 5);
    // The first panel must follow the playhead of index 2, not 0, or it would show another
    // parameter's modulation.
    EXPECT_EQ (box->getPanel (0).playheadSource, &processor.engine().display.modulation.chainPhase[1][0][2]);
    test::clickButton (box->getPanel (0).getEnableSwitch());
    EXPECT_TRUE (chainNode (processor, 1, 0).paramMods[2].enabled);
    EXPECT_FALSE (chainNode (processor, 1, 0).paramMods[0].enabled);
    // The box itself takes 38 + 182 + 28 + 34 = 282, the one enabled panel another 282 and each of
    // the four disabled panels 30, which gives 684.
    EXPECT_EQ (box->preferredHeight(), 282 + 282 + 4 * 30);

    // Closing the box removes its link to the controller. If the link survived, value 0 would pull
    // the parameter away from 1.5.
    box.reset();
    sendController (22, 0);
    EXPECT_NEAR (chainNode (processor, 1, 0).p[2], 1.5f, 1.0e-5f);
}

// Another editor, an undo or a restore changes the chain: the open box shows it.
TEST_F (NodeBoxFixture, TheBoxFollowsChangesMadeElsewhere)
{
    appendChainNode (processor, 0, NodeType::Gain, { 1.0f });
    {
        auto chain = std::make_unique<NodeChain> (getChainForEdit (processor.model(), 0));
        // Replaces the node's record in a copy and commits it before the box is built, so the box
        // starts on the new type.
        chain->nodes[0] = makeNewChainNode (NodeType::PsycheDelayG);
        commitChainEdit (processor.model(), 0, *chain);
    }
    auto box = chainBox (0, 0);
    ASSERT_EQ (box->getKnob (0).getNameText(), "Time");

    editOscillatorChain (processor, 0, [] (NodeChain& chain)
    {
        chain.nodes[0].pdg_timeMs = 1200.0f;
        chain.nodes[0].pdg_mix = 9.0f;   // beyond the knob: shown at its end
        chain.nodes[0].enabled = false;
        return true;
    });
    // The box updates itself from the message loop, so the test pumps messages until the text
    // changes and gives up after 5 seconds. The checks that follow rely on that same update having
    // set the other controls.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return box->getKnob (0).getValueText() == "1200 ms"; }, 5000));
    // The knob shows 1.0, the end of its range, for a record value of 9. Showing it must not count
    // as an edit, or the clamped value would overwrite the record.
    EXPECT_DOUBLE_EQ (box->getKnob (4).getSlider().getValue(), 1.0);
    EXPECT_FALSE (box->getEnableSwitch().getToggleState());
    // Following writes nothing back.
    EXPECT_FLOAT_EQ (chainNode (processor, 0, 0).pdg_mix, 9.0f);
}

// A master rack slot's box: the same generated knobs, edits reaching the rack through its chain
// index, no delete button and no learning; beyond the rack an empty card.
TEST_F (NodeBoxFixture, AMasterSlotBoxEditsTheRack)
{
    editChain (processor, masterRackChainIndex, [] (NodeChain& chain)
    {
        chain.nodes[0] = makeNewChainNode (NodeType::ReverbK);
        chain.nodes[1] = makeNewChainNode (NodeType::TapeEchoG);
        chain.nodeCount = 2;
        return true;
    });
    // Guards the direct access to the slots below: the chain edit has to have reached the rack
    // before slot 1 means anything.
    ASSERT_EQ (processor.model().masterFxSlots.slotCount, 2);

    NodeBox box (processor, NodeBox::MasterRackSlot { 1 });
    box.setBounds (0, 0, NodeBox::boxWidth, box.preferredHeight());
    EXPECT_TRUE (box.isMasterSlotBox());
    EXPECT_EQ (box.getTitleLabel().getText(), "Tape Echo - G");
    EXPECT_EQ (knobNames (box).joinIntoString (" "), "Speed Feedback Echo Bass Echo Treb Echo Vol Verb Bass Verb Treb Verb Vol");
    EXPECT_EQ (box.getDeleteButton(), nullptr);
    EXPECT_TRUE (box.getKnob (0).buildMidiLearnMenu().getNumItems() == 0) << "no learn id for the rack";

    // Knob 1 is Feedback. The edit must land in slot 1 and leave the slot count alone, since a
    // rack edit goes through a whole chain, count included.
    box.getKnob (1).getSlider().setValue (0.7, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.model().masterFxSlots.slots[1].tpg_feedback, 0.7f);
    EXPECT_EQ (processor.model().masterFxSlots.slotCount, 2);
    test::clickButton (box.getEnableSwitch());
    EXPECT_FALSE (processor.model().masterFxSlots.slots[1].enabled);
    EXPECT_TRUE (processor.model().masterFxSlots.slots[0].enabled);

    test::clickButton (box.getModButton());
    ASSERT_EQ (box.getNumPanels(), 8);
    // Rack playheads are addressed by slot and parameter index, without the oscillator index that
    // a chain node's playhead has.
    EXPECT_EQ (box.getPanel (3).playheadSource, &processor.engine().display.modulation.masterFxPhase[1][3]);
    test::clickButton (box.getPanel (3).getEnableSwitch());
    EXPECT_TRUE (processor.model().masterFxSlots.slots[1].paramMods[3].enabled);

    // Changed elsewhere: the box follows.
    editChain (processor, masterRackChainIndex, [] (NodeChain& chain)
    {
        chain.nodes[1].tpg_speed = 1.5f;
        return true;
    });
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return box.getKnob (0).getValueText() == "1.50"; }, 5000));

    // The rack holds slots 0 and 1, so slot 2 is the first one past its end.
    NodeBox beyond (processor, NodeBox::MasterRackSlot { 2 });
    EXPECT_EQ (beyond.getNumKnobs(), 0);
    EXPECT_FALSE (beyond.getEnableSwitch().isVisible());
}

// A host restores on a thread of its own while the editor builds its boxes: each box shows one
// state's record whole. (ThreadSanitizer sees any read of the live records beside the restore.)
TEST_F (NodeBoxFixture, BoxesBuiltWhileAHostRestoresShowOneStatesRecordsWhole)
{
    // The title and the value belong together, which is how a torn record shows. A filter box
    // built on the gain's 0.4 would be clamped to 20 instead of 900, and a gain box built on 900
    // would stop at 2 instead of 0.4.
    struct StateCase
    {
        int type;
        const char* title;
        float value;
        int nodes, slots;
    };
    // The two states also differ in their counts (4 and 6 nodes, 2 and 3 slots), so restores keep
    // making some nodes and slots appear and vanish while boxes are built on them.
    const StateCase cases[] = { { NodeType::Filter, "Filter", 900.0f, 4, 2 }, { NodeType::Gain, "Gain", 0.4f, 6, 3 } };
    std::vector<juce::MemoryBlock> states;
    for (const auto& c : cases)
    {
        // A processor of its own produces each saved state, so the one under test changes only
        // through the restores.
        test::ProcessorRig other;
        const auto fill = [&c] (int count)
        {
            // `count` is copied because the returned function outlives the call to `fill`. `c` may
            // be held by reference, as it refers to an element of `cases`.
            return [&c, count] (NodeChain& chain)
            {
                for (int i = 0; i < count; ++i)
                {
                    chain.nodes[i] = makeNewChainNode (c.type);
                    chain.nodes[i].p[0] = c.value;
                    chain.nodes[i].paramMods[0].enabled = c.type == NodeType::Filter;
                }
                chain.nodeCount = count;
                return true;
            };
        };
        editChain (*other, 0, fill (c.nodes));
        editChain (*other, masterRackChainIndex, fill (c.slots));
        // The saved flag differs between the two states, so oscillator boxes built in the loop
        // find their modulation panels open at some times and closed at others.
        other->model().oscData.setOscModExpanded (0, c.type == NodeType::Filter);
        states.emplace_back();
        other->getStateInformation (states.back());
    }

    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };
    // From here to the join no check may leave the test early: destroying a std::thread that is
    // still joinable ends the program. Failures are therefore collected in `mixed` and reported
    // after the join.
    std::thread host ([&]
    {
        while (! stop.load())
        {
            // The count of finished restores picks the state, so the two alternate strictly. The
            // saved states are only read from here on, and need no lock.
            const auto& state = states[(size_t) (restores.load() % 2)];
            processor.setStateInformation (state.getData(), (int) state.getSize());
            ++restores;
        }
    });

    int built = 0;
    juce::StringArray mixed;
    // A box passes if it is empty or if its title and first value match one of the two states. The
    // tolerance is relative, 0.1 percent, because 900 and 0.4 are far apart in scale: it comes to
    // 0.9 and 0.0004.
    const auto check = [&] (NodeBox& box, const juce::String& where)
    {
        if (box.getNumKnobs() == 0)
            return;   // beyond the state's chain or rack
        for (const auto& c : cases)
            if (box.getTitleLabel().getText() == c.title)
            {
                if (std::abs (box.getKnob (0).getSlider().getValue() - c.value) > 1.0e-3 * c.value)
                    mixed.add (where + ": " + c.title + " at " + juce::String (box.getKnob (0).getSlider().getValue()));
                return;
            }
        mixed.add (where + ": " + box.getTitleLabel().getText());
    };
    // At least 1.5 s, 6 restores and 6 rounds of boxes: on a loaded machine the host's restores,
    // one straight after the other, can have the lock nearly all the time (30 s at the most).
    const auto start = juce::Time::getMillisecondCounter();
    // The counter is unsigned, so the difference stays right even if the counter wraps around in
    // between.
    const auto elapsed = [start] { return juce::Time::getMillisecondCounter() - start; };
    while ((elapsed() < 1500 || restores.load() < 6 || built < 6) && elapsed() < 30000)
    {
        // Six nodes and three slots are the larger state's counts. Under the smaller state the
        // last ones lie beyond the end and must come out as empty cards.
        for (int node = 0; node < 6; ++node)
            check (*chainBox (0, node), "node " + juce::String (node));
        for (int slot = 0; slot < 3; ++slot)
        {
            NodeBox box (processor, NodeBox::MasterRackSlot { slot });
            check (box, "slot " + juce::String (slot));
        }
        oscillatorBox (0);
        ++built;
    }
    // The thread has to finish before the fixture's processor goes away. The short pump afterwards
    // lets messages queued in the meantime run while the processor still exists.
    stop.store (true);
    host.join();
    test::pumpMessagesFor (20);

    // Fails if the 30 second limit ended the loop before six rounds were built, so too little work
    // cannot pass as success.
    EXPECT_GT (built, 5);
    EXPECT_TRUE (mixed.isEmpty()) << mixed.joinIntoString ("\n");
}

// The same, made certain: a restore that is half way through rewriting a record under the edit
// lock when the box is built. The box waits for it and shows the record it leaves.
TEST_F (NodeBoxFixture, ABoxBuiltWhileARestoreRewritesItsRecordShowsTheWholeNewRecord)
{
    for (const bool masterSlot : { false, true })
    {
        SCOPED_TRACE (masterSlot ? "master slot" : "chain node");
        editChain (processor, masterSlot ? masterRackChainIndex : 0, [] (NodeChain& chain)
        {
            chain.nodes[0] = makeNewChainNode (NodeType::Gain);
            chain.nodeCount = 1;
            return true;
        });
        // Refers to the record inside the model, not to a copy, because the thread below has to
        // change it in place, in two steps.
        auto& live = masterSlot ? processor.model().masterFxSlots.slots[0] : processor.model().chains[0].nodes[0];

        std::atomic<bool> halfWay { false };
        std::thread host ([&]
        {
            // Held until the lambda ends, across the pause. During that time the record is already
            // a filter but still has the cutoff of a new node; only the last step sets 900.
            const juce::ScopedLock lock (processor.model().getEditLock());
            live = makeNewChainNode (NodeType::Filter);
            halfWay = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            live.p[0] = 900.0f;
        });
        // Waits until the other thread holds the lock and has written its first half. The box is
        // then built during the 300 ms pause, and its constructor has to wait for the lock to see
        // the 900.
        while (! halfWay.load())
            std::this_thread::yield();
        const auto box = masterSlot ? std::make_unique<NodeBox> (processor, NodeBox::MasterRackSlot { 0 }) : chainBox (0, 0);
        // Joined before the first check, since a failing ASSERT returns from the test and must not
        // leave a running thread behind.
        host.join();

        EXPECT_EQ (box->getTitleLabel().getText(), "Filter");
        ASSERT_GT (box->getNumKnobs(), 0);
        EXPECT_NEAR (box->getKnob (0).getSlider().getValue(), 900.0, 0.5);
    }
}

TEST_F (NodeBoxFixture, ABoxBeyondTheChainIsAnEmptyCard)
{
    // The chain is empty, so index 3 lies past its end. The box must still be built, without a
    // delete button, and take only its bare height of 72.
    auto box = chainBox (0, 3);
    EXPECT_FALSE (box->getEnableSwitch().isVisible());
    EXPECT_EQ (box->getDeleteButton(), nullptr);
    EXPECT_EQ (box->getNumKnobs(), 0);
    EXPECT_EQ (box->preferredHeight(), 72);
}

TEST_F (NodeBoxFixture, AFilterBoxLaysOutItsTypeRowKnobsAndModButton)
{
    appendChainNode (processor, 0, NodeType::Filter, { 8000.0f, 0.5f, 0.0f });
    auto box = chainBox (0, 0);

    // The content is 220 px wide, from x 20 to 240. The switch ends at 72, the title spans 76 to
    // 212 and the delete button fills 214 to 240.
    EXPECT_EQ (box->getEnableSwitch().getBounds(), juce::Rectangle<int> (20, 20, 52, 26));
    EXPECT_EQ (box->getDeleteButton()->getBounds(), juce::Rectangle<int> (214, 20, 26, 26));
    EXPECT_EQ (box->getTitleLabel().getBounds(), juce::Rectangle<int> (76, 20, 136, 26));
    EXPECT_EQ (box->getFilterTypeChooser()->getBounds(), juce::Rectangle<int> (60, 52, 180, 26));
    EXPECT_EQ (box->getFilterTypeChooser()->getText(), "LP");
    // Two knobs share the width at 110 px each. They start at 84, which is the chooser row's top
    // of 52 plus its 32, and the Mod button follows at 84 + 94 = 178.
    EXPECT_EQ (box->getKnob (0).getBounds(), juce::Rectangle<int> (20, 84, 110, 88));
    EXPECT_EQ (box->getKnob (1).getBounds(), juce::Rectangle<int> (130, 84, 110, 88));
    EXPECT_EQ (box->getModButton().getBounds(), juce::Rectangle<int> (20, 178, 52, 22));
}

// Frequencies and times turn by ratios, as the ear hears them: the middle of a cutoff knob's travel
// is the geometric middle of 20 Hz .. 20 kHz, and a small drag near the bottom moves a few hertz,
// not hundreds. Values without a centre stay linear.
TEST_F (NodeBoxFixture, KnobsFollowTheirValuesSkew)
{
    appendChainNode (processor, 0, NodeType::Filter, { 8000.0f, 0.5f, 0.0f });
    appendChainNode (processor, 0, NodeType::Compressor, { -18.0f, 4.0f, 0.01f, 0.1f });
    auto filter = chainBox (0, 0);
    auto compressor = chainBox (0, 1);

    auto& cutoff = filter->getKnob (0).getSlider();
    // sqrt (20 * 20000) is about 632 Hz. With linear travel the middle would be near 10 kHz, and 5
    // percent of the travel would already lie 999 Hz above the bottom instead of less than 20.
    EXPECT_NEAR (cutoff.proportionOfLengthToValue (0.5), std::sqrt (20.0 * 20000.0), 1.0);
    EXPECT_LT (cutoff.proportionOfLengthToValue (0.05) - 20.0, 20.0);
    auto& attack = compressor->getKnob (2).getSlider();
    ASSERT_EQ (compressor->getKnob (2).getNameText(), "Attack");
    // The same rule for a time: sqrt (0.001 * 1.0) is about 0.032 s, where linear travel would
    // give about 0.5 s.
    EXPECT_NEAR (attack.proportionOfLengthToValue (0.5), std::sqrt (0.001 * 1.0), 1.0e-4);
    auto& threshold = compressor->getKnob (0).getSlider();
    EXPECT_NEAR (threshold.proportionOfLengthToValue (0.5), -30.0, 1.0e-6);

    // The kind of filter is picked by name.
    ASSERT_NE (filter->getFilterTypeChooser(), nullptr);
    EXPECT_EQ (filter->getFilterTypeChooser()->getNumItems(), 3);
    EXPECT_EQ (filter->getFilterTypeChooser()->getItemText (2), "BP");
}

TEST_F (NodeBoxFixture, ControlsEditTheLiveChainThroughACommit)
{
    appendChainNode (processor, 0, NodeType::Filter, { 8000.0f, 0.5f, 0.0f });
    auto box = chainBox (0, 0);

    // The revision is taken before the edit and must have grown afterwards. A plain write into the
    // record would set the value but leave the revision as it was.
    const auto revision = processor.model().oscData.getChainRevision (0);
    // Item ids start at 1 because 0 means no selection in a ComboBox, while the stored values
    // start at 0. So id 2, "HP", is stored as 1.
    box->getFilterTypeChooser()->setSelectedId (2, juce::sendNotificationSync);   // "HP"
    EXPECT_FLOAT_EQ (chainNode (processor, 0, 0).p[2], 1.0f);
    EXPECT_GT (processor.model().oscData.getChainRevision (0), revision);

    box->getKnob (0).getSlider().setValue (1200.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (chainNode (processor, 0, 0).p[0], 1200.0f);

    test::clickButton (box->getEnableSwitch());
    EXPECT_FALSE (chainNode (processor, 0, 0).enabled);

    // A chain that shrank under the box: its edits change nothing there.
    auto empty = std::make_unique<NodeChain>();
    commitChainEdit (processor.model(), 0, *empty);
    // The box still stands for node 0, which the chain no longer has. The edit must neither bring
    // the node back nor write 0.9 into the unused record, which can still be read through the
    // fixed array.
    box->getKnob (1).getSlider().setValue (0.9, juce::sendNotificationSync);
    EXPECT_EQ (getChainForEdit (processor.model(), 0).usedNodeCount(), 0);
    EXPECT_FLOAT_EQ (chainNode (processor, 0, 0).p[1], 0.0f);
}

TEST_F (NodeBoxFixture, TheDeleteButtonAsksForItsOwnNode)
{
    appendChainNode (processor, 0, NodeType::Gain, { 1.0f });
    appendChainNode (processor, 0, NodeType::Gain, { 1.0f });
    std::vector<int> removed;
    // Two equal nodes exist and the box is built on the second, so the callback must report index
    // 1. `removed` is declared before the box because the callback writes to it.
    auto box = chainBox (0, 1, &removed);
    test::clickMouse (*box->getDeleteButton(), { 13.0f, 13.0f });
    EXPECT_EQ (removed, std::vector<int> { 1 });
}

TEST_F (NodeBoxFixture, ALearnedControllerMovesTheNodeParameterOverItsRange)
{
    // Five nodes in front put the compressor at index 5, so a wrong node index would show in the
    // parameter id or change one of the gains instead.
    for (int i = 0; i < 5; ++i)
        appendChainNode (processor, 2, NodeType::Gain, { 1.0f });
    appendChainNode (processor, 2, NodeType::Compressor, { -18.0f, 4.0f, 0.01f, 0.1f });

    auto box = chainBox (2, 5);
    auto& attack = box->getKnob (2);
    ASSERT_EQ (attack.getNameText(), "Attack");

    attack.handleMidiLearnMenuResult (RotaryKnob::learnItemId);
    EXPECT_EQ (processor.engine().midiMappings.getArmedParamId(), "chain/2/5/2");

    // The controller moves linearly over the range of 0.001 to 1 even though the knob's own travel
    // is skewed: 64 gives 0.001 + 64 / 127 * 0.999, about 0.504. Both ends are reached exactly, at
    // 0 and 127.
    const struct { int value; float expected; } steps[] = { { 127, 1.0f }, { 0, 0.001f }, { 64, 0.001f + 64.0f / 127.0f * 0.999f } };
    for (const auto& step : steps)
    {
        sendController (20, step.value);
        // The sink only hands the value over; the chain changes on the message thread.
        box->applyLearnedValues();
        EXPECT_NEAR (chainNode (processor, 2, 5).p[2], step.expected, 1.0e-5f) << step.value;
        EXPECT_NEAR ((float) attack.getSlider().getValue(), step.expected, 1.0e-5f);
    }

    // Once the box is gone its sinks are too: the controller moves nothing.
    const float before = chainNode (processor, 2, 5).p[2];
    // Here the message comes after the box has closed and must be ignored. It would otherwise move
    // the attack from about 0.504 to 1.
    box.reset();
    sendController (20, 127);
    EXPECT_FLOAT_EQ (chainNode (processor, 2, 5).p[2], before);
}

TEST_F (NodeBoxFixture, ValuesLearnedJustBeforeTheBoxCloseStillArrive)
{
    appendChainNode (processor, 0, NodeType::Gain, { 1.0f });
    auto box = chainBox (0, 0);
    box->getKnob (0).handleMidiLearnMenuResult (RotaryKnob::learnItemId);
    // The value is waiting but `applyLearnedValues` is not called, so closing the box has to hand
    // it over. 127 stands for the top of the gain's range, 2.0.
    sendController (21, 127);
    box.reset();
    EXPECT_FLOAT_EQ (chainNode (processor, 0, 0).p[0], 2.0f);
}

TEST_F (NodeBoxFixture, TheOscillatorBoxBindsItsKnobsToTheOscillatorParameters)
{
    // The box takes the oscillator counted from 0, while its title and the parameter ids count
    // from 1. Index 1 is therefore "OSC 2" and "osc_2_pitch".
    auto box = oscillatorBox (1);
    EXPECT_EQ (box->getTitleLabel().getText(), "OSC 2");
    EXPECT_EQ (knobNames (*box).joinIntoString (" "), "Level Pitch Fine Shape Unison Warp");
    for (int i = 0; i < box->getNumKnobs(); ++i)
        EXPECT_TRUE (box->getKnob (i).isAttached()) << box->getKnob (i).getNameText();
    // 38 + 32 for the shape chooser + 182 for two rows of three knobs + 28 + 34 = 314. Knob 4 is
    // the middle one of the second row: x is 20 + 73 and y is 84 + 88.
    EXPECT_EQ (box->preferredHeight(), 314);
    EXPECT_EQ (box->getShapeChooser()->getBounds(), juce::Rectangle<int> (20, 52, 220, 26));
    EXPECT_EQ (box->getKnob (4).getBounds(), juce::Rectangle<int> (93, 172, 73, 88));
    EXPECT_EQ (box->getModButton().getBounds(), juce::Rectangle<int> (20, 266, 52, 22));

    box->getKnob (1).getSlider().setValue (7.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("osc_2_pitch")->load(), 7.0f);

    // Each value in its unit; a count as a whole number.
    box->getKnob (2).getSlider().setValue (-7.25, juce::sendNotificationSync);
    box->getKnob (4).getSlider().setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (box->getKnob (1).getValueText(), "7 st");
    EXPECT_EQ (box->getKnob (2).getValueText(), "-7.25 ct");
    EXPECT_EQ (box->getKnob (4).getValueText(), "3");

    // Compares the model with the switch after each of two clicks, so both directions are covered
    // whatever state the oscillator started in.
    test::clickButton (box->getEnableSwitch());
    EXPECT_EQ (processor.model().isOscEnabled (1), box->getEnableSwitch().getToggleState());
    test::clickButton (box->getEnableSwitch());
    EXPECT_EQ (processor.model().isOscEnabled (1), box->getEnableSwitch().getToggleState());
}

TEST_F (NodeBoxFixture, PanelsOpenPerKnobCommitTheirSettingsAndComeBackOpen)
{
    // Sets the flag before the box is built, because a box reads it while being built and would
    // otherwise open with its panels already showing.
    processor.model().oscData.setOscModExpanded (0, false);
    auto box = oscillatorBox (0);
    const auto revision = processor.model().oscData.getOscModRevision (0);

    test::clickButton (box->getModButton());
    ASSERT_EQ (box->getNumPanels(), 6);
    EXPECT_TRUE (processor.model().oscData.isOscModExpanded (0));
    // Level and Unison, knobs 0 and 4, are modulated in one direction; Pitch, Fine, Shape and Warp
    // go both ways.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (box->getPanel (i).bipolar, i == 1 || i == 2 || i == 3 || i == 5) << i;
    EXPECT_EQ (box->getPanel (2).playheadSource, &processor.engine().display.modulation.oscPhase[0][2]);
    EXPECT_EQ (box->preferredHeight(), 314 + 6 * 30);

    test::clickButton (box->getPanel (0).getEnableSwitch());
    EXPECT_TRUE (processor.model().oscData.getOscParamMods (0)[0].enabled);
    EXPECT_GT (processor.model().oscData.getOscModRevision (0), revision);
    // One panel grows from 30 to 282, so the height goes from 494 to 314 + 282 + 5 * 30 = 746. The
    // box must also have resized itself, as nothing here sets its bounds again.
    EXPECT_EQ (box->preferredHeight(), 746);
    EXPECT_EQ (box->getHeight(), 746);

    // A box built later reopens them from the processor's flag.
    auto again = oscillatorBox (0);
    EXPECT_EQ (again->getNumPanels(), 6);
    EXPECT_TRUE (again->getModulationSettings (0).enabled);

    // Closing the panels clears the flag in the model as well, so a box built after this would
    // start closed.
    test::clickButton (again->getModButton());
    EXPECT_EQ (again->getNumPanels(), 0);
    EXPECT_FALSE (processor.model().oscData.isOscModExpanded (0));
}

TEST_F (NodeBoxFixture, AChainNodePanelEditsTheNodesKnobModulation)
{
    appendChainNode (processor, 3, NodeType::Panner, { 0.0f });
    auto box = chainBox (3, 0);
    test::clickButton (box->getModButton());
    ASSERT_EQ (box->getNumPanels(), 1);
    EXPECT_TRUE (box->getPanel (0).bipolar);
    EXPECT_EQ (box->getPanel (0).playheadSource, &processor.engine().display.modulation.chainPhase[3][0][0]);
    EXPECT_TRUE (processor.model().oscData.isChainModExpanded (3, 0));

    test::clickButton (box->getPanel (0).getEnableSwitch());
    EXPECT_TRUE (chainNode (processor, 3, 0).paramMods[0].enabled);
    // 194 for a box with one row of knobs plus 282 for its single enabled panel.
    EXPECT_EQ (box->preferredHeight(), 194 + 282);
}

TEST (NodeBoxShape, ItemsStandForTheOscillatorsShapeTabs)
{
    // Items and tabs are in different orders, so the table is checked in both directions. Item 2,
    // for example, stands for tab 3, and tab 3 has to lead back to item 2.
    const struct { int item; int tab; } table[] = { { 1, 0 }, { 2, 3 }, { 3, 2 }, { 4, 1 }, { 5, 4 } };
    for (const auto& row : table)
    {
        EXPECT_EQ (NodeBox::shapeTabForItem (row.item), row.tab);
        EXPECT_EQ (NodeBox::shapeItemForTab (row.tab), row.item);
    }
    EXPECT_EQ (NodeBox::shapeItemForTab (5), 0);   // the drawn shape has no item
}

// The chooser's items must name what the oscillator then plays: measured by the harmonics of a
// held note against the ratios of the ideal waves.
TEST_F (NodeBoxFixture, TheShapeChooserSelectsTheWaveItNames)
{
    struct Wave
    {
        const char* name;
        double second, third;   // amplitude of harmonics 2 and 3 relative to the fundamental
    };
    // An ideal saw holds harmonic n at 1/n, a square only the odd ones at 1/n and a triangle only
    // the odd ones at 1/n², so 1/9 for the third. These two ratios are enough to tell the four
    // waves apart within the 0.05 allowed.
    const Wave waves[] = { { "Sine", 0.0, 0.0 }, { "Saw", 1.0 / 2.0, 1.0 / 3.0 }, { "Square", 0.0, 1.0 / 3.0 },
                           { "Triangle", 0.0, 1.0 / 9.0 } };

    auto box = oscillatorBox (0);
    auto& chooser = *box->getShapeChooser();
    for (int item = 1; item <= 4; ++item)
    {
        const auto& wave = waves[item - 1];
        SCOPED_TRACE (wave.name);
        EXPECT_EQ (chooser.getItemText (item - 1), wave.name);
        chooser.setSelectedId (item, juce::sendNotificationSync);

        rig.render (juce::MidiMessage::noteOn (1, 57, 1.0f));   // 220 Hz
        // The first 0.3 s are discarded so that the measured stretch holds the settled tone
        // without the note's start. The 0.5 s after the note-off let it fade before the next wave
        // is chosen.
        rig.renderSeconds (0.3);
        const auto held = rig.renderSeconds (0.4);
        rig.render (juce::MidiMessage::allNotesOff (1));
        rig.renderSeconds (0.5);

        const double f0 = test::ProcessorRig::noteFrequency (57);
        const double a1 = test::amplitudeAt (held, rig.rate, f0);
        // The ratios divide by the fundamental, so silence has to fail here and not further down
        // as a meaningless quotient.
        ASSERT_GT (a1, 0.01);
        EXPECT_NEAR (test::amplitudeAt (held, rig.rate, 2.0 * f0) / a1, wave.second, 0.05);
        EXPECT_NEAR (test::amplitudeAt (held, rig.rate, 3.0 * f0) / a1, wave.third, 0.05);
    }

    // The parameter tells the chooser what to show.
    auto* tab = processor.parameters.getParameter ("osc_1_shapeTab");
    // Hosts set parameters in normalised form, so the tab number is converted first. Tab 1 is item
    // 4, "Triangle". Tab 5 has no item, so the chooser shows no selection, which is id 0.
    tab->setValueNotifyingHost (tab->convertTo0to1 (1.0f));
    EXPECT_EQ (oscillatorBox (0)->getShapeChooser()->getText(), "Triangle");
    tab->setValueNotifyingHost (tab->convertTo0to1 (5.0f));
    EXPECT_EQ (oscillatorBox (0)->getShapeChooser()->getSelectedId(), 0);
}
} // namespace
} // namespace lumivarex

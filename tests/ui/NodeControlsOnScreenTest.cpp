// The native editor's node boxes in a real window: each node type's knobs, turned with the pointer
// as a person turns them, change the chain and what the synthesizer plays.

#include "dsp/NodeParamInfo.h"
#include "engine/ProcessorTestRig.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "ui/OscillatorChainEdit.h"
#include "ui/SynthEditorLegacy.h"

#include "support/ComponentTestSupport.h"
#include "support/NativeEditorSupport.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

namespace lumivarex
{
namespace
{
using test::chainNode;
using test::countNear;

const juce::Colour surface (0xffeceff3);
const juce::Colour accent (0xff4a82ff);

// A blank synthesizer whose oscillator 1 plays through a chain of nodes set up before the editor
// opens, with the native editor in a host's window. Blocks are rendered by the test itself.
struct NodeControlsOnScreen : ::testing::Test
{
    test::ProcessorRig rig;
    SynthProcessor& processor = *rig.processor;
    std::unique_ptr<SynthEditorLegacy> editor;
    juce::Component hostWindow;

    // Appends a node of the type as a new node of that type comes, then `setUp` changes it.
    int addNode (int type, const std::function<void (NodeRecord&)>& setUp = {})
    {
        int node = -1;
        editOscillatorChain (processor, 0, [&] (NodeChain& chain)
        {
            node = chain.usedNodeCount();
            chain.nodes[node] = makeNewChainNode (type);
            if (setUp)
                setUp (chain.nodes[node]);
            chain.nodeCount = node + 1;
            return true;
        });
        wireAppendedNode (processor, 0, node);
        return node;
    }

    void openEditor()
    {
        editor = std::make_unique<SynthEditorLegacy> (processor);
        hostWindow.setSize (editor->getWidth(), editor->getHeight());
        hostWindow.addAndMakeVisible (*editor);
    }

    void TearDown() override
    {
        editor.reset();
    }

    SynthGraphComponent& graph() { return editor->getGraph(); }
    NodeBox& box (int node) { return *graph().getRows()[0]->nodeBoxes[(size_t) node]; }

    // Scrolls the rows so the box is in view, as a person would before reaching for it.
    void bringIntoView (NodeBox& b)
    {
        graph().getViewport().setViewPosition (b.getX() - 10, b.getY());
        test::pumpMessagesFor (50);
    }

    // 300 ms of a held A3 (220 Hz) after 300 ms to settle; the note is then released and let fade.
    std::vector<float> holdNote()
    {
        rig.render (juce::MidiMessage::noteOn (1, 57, 1.0f));
        rig.renderSeconds (0.3);
        auto held = rig.renderSeconds (0.3);
        rig.render (juce::MidiMessage::allNotesOff (1));
        rig.renderSeconds (1.0);
        return held;
    }

    // Drags a knob's dial upward with the pointer.
    void turnUp (RotaryKnob& knob, int pixels = 60)
    {
        auto& dial = knob.getSlider();
        ASSERT_TRUE (test::dragOnScreen (dial, dial.getLocalBounds().getCentre(), { 0, -pixels }))
            << "the dial never came under the pointer: " << knob.getNameText();
    }
};

bool showsEditor (const juce::Image& shot, SynthGraphComponent& g)
{
    return test::colourNear (shot.getPixelAt (4, 4), surface, 3) && countNear (shot, g.getSaveButton().getBounds(), accent, 40) > 10;
}

// The types of each family, one knob each: the pointer turns it up, the chain's value (wherever the
// type keeps it) rises with it and the knob shows that value in its unit.
TEST_F (NodeControlsOnScreen, APointerTurningAKnobChangesTheChainsValueForEveryFamily)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    const struct
    {
        int type;
        const char* knob;
    } cases[] = {
        { NodeType::Delay, "Feedback" },          { NodeType::Distortion, "Mix" },
        { NodeType::Reverb, "Decay" },            { NodeType::DelayK, "Feedback" },
        { NodeType::DynamicsK, "Knee" },          { NodeType::FlangerK, "Rate" },
        { NodeType::MaximizerZ, "Character" },    { NodeType::VintageCompressorZ, "Ratio" },
        { NodeType::TwinDelayG, "Width" },        { NodeType::TapeEchoG, "Echo Treb" },
        { NodeType::ZadizadGrG, "Saturation" },   { NodeType::MulhollandDriveG, "Tone" },
        { NodeType::Harmonizer, "Vibrato" },      { NodeType::HumanHarmony, "Spread" },
        { NodeType::DuzoriraroveG, "Density" },   { NodeType::FxJoin, "Trim" },
        { NodeType::EqualizerZ, "Output" },
    };
    for (const auto& c : cases)
        addNode (c.type);
    openEditor();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    ASSERT_TRUE (showsEditor (window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, graph()); }), graph()));
    ASSERT_EQ (graph().getRows()[0]->nodeBoxes.size(), std::size (cases));

    for (int node = 0; node < (int) std::size (cases); ++node)
    {
        const auto& c = cases[node];
        SCOPED_TRACE (nodeTypeName (c.type));
        auto& b = box (node);
        EXPECT_EQ (b.getTitleLabel().getText(), nodeTypeName (c.type));

        // The knob and the value index it stands for, from the type's description.
        const auto& params = getNodeTypeParams (c.type);
        int knob = -1, index = -1;
        for (int i = 0, k = 0; i < numNodeParams && index < 0; ++i)
        {
            // Values picked by name have a chooser, not a knob.
            if (! params.uses (i) || numNodeParamChoices (params.params[i]) > 0)
                continue;
            if (juce::String (params.params[i].name) == c.knob)
                index = i, knob = k;
            ++k;
        }
        ASSERT_GE (knob, 0) << c.knob;
        auto& control = b.getKnob (knob);
        ASSERT_EQ (control.getNameText(), c.knob);

        bringIntoView (b);
        const float before = readNodeParam (chainNode (processor, 0, node), index);
        turnUp (control);
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return readNodeParam (chainNode (processor, 0, node), index) > before; }, 5000))
            << c.knob << " stayed at " << before;

        const auto& info = params.params[index];
        const float after = readNodeParam (chainNode (processor, 0, node), index);
        EXPECT_LE (after, info.maximum);
        EXPECT_FLOAT_EQ ((float) control.getSlider().getValue(), after);
        const auto text = RotaryKnob::formatValue (after);
        EXPECT_EQ (control.getValueText(), juce::String (info.unit).isEmpty() ? text : text + " " + info.unit);
    }

    // What a person sees of the boxes: the first ones in view, captions and values under the dials.
    graph().getViewport().setViewPosition (0, 0);
    const auto firstDial = [&]
    {
        auto& k = box (0).getKnob (0);
        return hostWindow.getLocalArea (&k, k.getLocalBounds());
    };
    const auto oscillatorTitle = [&]
    {
        auto& title = graph().getRows()[0]->oscillatorBox->getTitleLabel();
        return hostWindow.getLocalArea (&title, title.getLocalBounds());
    };
    // The title "OSC 1" in the accent colour tells the scrolled rows were drawn again.
    const auto shows = [&] (const juce::Image& s)
    {
        return showsEditor (s, graph()) && countNear (s, oscillatorTitle(), accent, 60) > 5 && countNear (s, firstDial(), accent, 40) > 20;
    };
    const auto shot = window.captureWhen (shows);
    test::saveScreenshot (shot, "native-node-controls");
    EXPECT_TRUE (shows (shot)) << "the Delay's Time dial never showed its accent arc";
}

// The Delay's Wet knob, turned by the pointer, brings in an echo 300 ms later: a 220 Hz note is
// 66 whole periods long in 300 ms, so the echo adds in phase and the held note grows by the echo's
// wet share of what played 300 ms before.
TEST_F (NodeControlsOnScreen, TurningTheDelaysWetKnobAddsItsEchoToTheSound)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    const int delay = addNode (NodeType::Delay, [] (NodeRecord& r) { r.p[0] = 300.0f, r.p[1] = 0.0f, r.p[2] = 0.0f; });
    openEditor();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    ASSERT_TRUE (showsEditor (window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, graph()); }), graph()));

    const double f0 = test::ProcessorRig::noteFrequency (57);   // 220 Hz
    const auto levels = [&]
    {
        rig.render (juce::MidiMessage::noteOn (1, 57, 1.0f));
        const auto played = rig.renderSeconds (0.8);
        rig.render (juce::MidiMessage::allNotesOff (1));
        rig.renderSeconds (1.0);
        const auto at = [&] (double seconds) { return played.data() + (size_t) (seconds * rig.rate); };
        const size_t n = (size_t) (0.15 * rig.rate);
        // Before the echo can arrive, and 300 ms after that stretch.
        return std::pair<double, double> { test::amplitudeAt (at (0.15), n, rig.rate, f0), test::amplitudeAt (at (0.45), n, rig.rate, f0) };
    };

    const auto dry = levels();
    ASSERT_GT (dry.first, 0.01);
    const double steady = dry.second / dry.first;

    auto& wet = box (delay).getKnob (2);
    ASSERT_EQ (wet.getNameText(), "Wet");
    turnUp (wet, 90);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return chainNode (processor, 0, delay).p[2] > 0.2f; }, 5000));
    const double w = chainNode (processor, 0, delay).p[2];

    const auto echoed = levels();
    EXPECT_NEAR (echoed.first, dry.first, 0.02 * dry.first) << "nothing is heard of the echo before 300 ms";
    EXPECT_NEAR (echoed.second / echoed.first, steady + w, 0.05) << "wet " << w;
}

// The Distortion's Drive knob, turned by the pointer, bends the held sine: its third harmonic grows.
TEST_F (NodeControlsOnScreen, TurningTheDistortionsDriveKnobAddsHarmonics)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    const int distortion = addNode (NodeType::Distortion, [] (NodeRecord& r) { r.p[0] = 1.0f, r.p[1] = 1.0f; });
    openEditor();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    ASSERT_TRUE (showsEditor (window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, graph()); }), graph()));

    const double f0 = test::ProcessorRig::noteFrequency (57);
    const auto thirdHarmonic = [&]
    {
        const auto held = holdNote();
        const double a1 = test::amplitudeAt (held, rig.rate, f0);
        return a1 > 0.0 ? test::amplitudeAt (held, rig.rate, 3.0 * f0) / a1 : 0.0;
    };

    const double gentle = thirdHarmonic();
    auto& drive = box (distortion).getKnob (0);
    ASSERT_EQ (drive.getNameText(), "Drive");
    turnUp (drive, 90);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return chainNode (processor, 0, distortion).p[0] > 10.0f; }, 5000));
    const double driven = thirdHarmonic();

    // tanh of a sine at drive D has a third harmonic of about a fifth of its fundamental once D
    // drives it well into saturation; at drive 1 and this level it is a few per cent.
    EXPECT_LT (gentle, 0.05);
    EXPECT_GT (driven, 0.15);
}
// The master rack's row: its slots' knobs, turned by the pointer, change the rack and its sound (a
// Gain slot scales the output by exactly its value).
TEST_F (NodeControlsOnScreen, TheMasterRacksKnobsChangeTheRackAndItsSound)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    editChain (processor, masterRackChainIndex, [] (NodeChain& chain)
    {
        chain.nodes[0] = makeNewChainNode (NodeType::Gain);
        chain.nodes[0].p[0] = 0.5f;
        chain.nodes[1] = makeNewChainNode (NodeType::TapeEchoG);
        chain.nodeCount = 2;
        return true;
    });
    openEditor();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    auto& g = graph();
    ASSERT_EQ (g.getMasterBoxes().size(), 2u);
    auto& gainBox = *g.getMasterBoxes()[0];
    auto& echoBox = *g.getMasterBoxes()[1];
    EXPECT_EQ (g.getMasterLabel().getText(), "Master");
    EXPECT_GT (gainBox.getY(), g.getAddOscillatorButton().getBottom());

    g.getViewport().setViewPosition (0, g.getMasterLabel().getY() - 10);
    const auto titleArea = [&]
    {
        auto& title = echoBox.getTitleLabel();
        return hostWindow.getLocalArea (&title, title.getLocalBounds());
    };
    // The slot titles in their dark text tell the scrolled area was drawn.
    const auto shows = [&] (const juce::Image& s)
    {
        return showsEditor (s, g) && countNear (s, titleArea(), juce::Colour (0xff3a4454), 60) > 10;
    };
    const auto shot = window.captureWhen (shows);
    test::saveScreenshot (shot, "native-master-rack");
    ASSERT_TRUE (shows (shot)) << "the master row never showed";

    const double f0 = test::ProcessorRig::noteFrequency (57);
    const auto level = [&] { return test::amplitudeAt (holdNote(), rig.rate, f0); };
    // The tape echo stays out of the way while the gain is measured.
    editChain (processor, masterRackChainIndex, [] (NodeChain& chain) { chain.nodes[1].enabled = false; return true; });
    const double before = level();
    ASSERT_GT (before, 0.005);

    auto& gain = gainBox.getKnob (0);
    ASSERT_EQ (gain.getNameText(), "Gain");
    turnUp (gain);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return processor.model().masterFxSlots.slots[0].p[0] > 0.6f; }, 5000));
    const float turned = processor.model().masterFxSlots.slots[0].p[0];
    EXPECT_NEAR (level() / before, turned / 0.5, 0.02 * turned / 0.5);

    auto& feedback = echoBox.getKnob (1);
    ASSERT_EQ (feedback.getNameText(), "Feedback");
    const float echoBefore = processor.model().masterFxSlots.slots[1].tpg_feedback;
    turnUp (feedback);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return processor.model().masterFxSlots.slots[1].tpg_feedback > echoBefore; }, 5000));
    EXPECT_FALSE (echoBox.getEnableSwitch().getToggleState()) << "the box follows the rack";
}
// A creative type from the row's box, added with the pointer, joins the chain as a new node of its
// type comes and is heard: Twin Delay - G repeats the note after it has been released, where the
// bare oscillator has long gone quiet.
TEST_F (NodeControlsOnScreen, ACreativeTypeAddedWithThePointerJoinsTheChainAndIsHeard)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    openEditor();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    ASSERT_TRUE (showsEditor (window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, graph()); }), graph()));

    // What sounds from 0.2 s to 0.7 s after the note is released.
    const auto tail = [&]
    {
        rig.render (juce::MidiMessage::noteOn (1, 57, 1.0f));
        rig.renderSeconds (0.3);
        rig.render (juce::MidiMessage::allNotesOff (1));
        rig.renderSeconds (0.2);
        const double level = test::rms (rig.renderSeconds (0.5));
        rig.renderSeconds (3.0);
        return level;
    };
    const double dry = tail();

    auto& row = *graph().getRows()[0];
    row.typeBox->setSelectedId (SynthGraphComponent::itemIdForType (NodeType::TwinDelayG), juce::dontSendNotification);
    EXPECT_EQ (row.typeBox->getText(), "Twin Delay - G");
    ASSERT_TRUE (test::clickOnScreen (*row.addButton));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return oscillatorChainLength (processor, 0) == 1; }, 5000));
    const auto& node = chainNode (processor, 0, 0);
    const auto fresh = makeNewChainNode (NodeType::TwinDelayG);
    EXPECT_EQ (node.type, NodeType::TwinDelayG);
    EXPECT_EQ (node.useMixPoint, fresh.useMixPoint);
    EXPECT_NE (node.id, fresh.id);
    ASSERT_EQ (graph().getRows()[0]->nodeBoxes.size(), 1u);
    EXPECT_EQ (graph().getRows()[0]->nodeBoxes[0]->getTitleLabel().getText(), "Twin Delay - G");

    const double echoed = tail();
    EXPECT_LT (dry, 1.0e-3);
    EXPECT_GT (echoed, 20.0 * dry);
}

// The master row with the pointer: slots added from its box, moved and removed with their buttons
// change the rack as the page's rack functions do, and the sound follows. A quiet Gain before a
// Distortion bends the note less than after it, so the order is heard in the third harmonic.
TEST_F (NodeControlsOnScreen, TheMasterRowAddsMovesAndRemovesSlotsAndTheSoundFollows)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    openEditor();
    test::ScreenWindow window (hostWindow, { 40, 40 });
    auto& g = graph();
    ASSERT_TRUE (showsEditor (window.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, g); }), g));

    const double f0 = test::ProcessorRig::noteFrequency (57);
    struct Sound
    {
        double level, third;
    };
    const auto sound = [&]
    {
        const auto held = holdNote();
        const double a1 = test::amplitudeAt (held, rig.rate, f0);
        return Sound { a1, a1 > 0.0 ? test::amplitudeAt (held, rig.rate, 3.0 * f0) / a1 : 0.0 };
    };
    const auto rack = [&] { return test::masterRackTypes (processor); };
    const auto scrollToMaster = [&]
    {
        g.getViewport().setViewPosition (0, g.getMasterLabel().getY() - 10);
        test::pumpMessagesFor (50);
    };
    const auto add = [&] (int type)
    {
        scrollToMaster();
        const auto before = processor.model().masterFxSlots.slotCount;
        g.getMasterTypeBox().setSelectedId (SynthGraphComponent::itemIdForType (type), juce::dontSendNotification);
        ASSERT_TRUE (test::clickOnScreen (g.getMasterAddButton())) << nodeTypeName (type);
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return processor.model().masterFxSlots.slotCount == before + 1; }, 5000));
    };
    const auto click = [&] (IconButton* button, int slotCountAfter)
    {
        ASSERT_NE (button, nullptr);
        scrollToMaster();
        const auto before = rack();
        ASSERT_TRUE (test::clickOnScreen (*button));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return rack() != before && processor.model().masterFxSlots.slotCount == slotCountAfter; }, 5000));
    };

    const auto bare = sound();
    ASSERT_GT (bare.level, 0.005);

    add (NodeType::Gain);
    editChain (processor, masterRackChainIndex, [] (NodeChain& chain) { chain.nodes[0].p[0] = 0.25f; return true; });
    add (NodeType::Distortion);
    ASSERT_EQ (rack(), (std::vector<int> { NodeType::Gain, NodeType::Distortion }));
    ASSERT_EQ (g.getMasterBoxes().size(), 2u);
    const auto gainFirst = sound();

    // The Gain slot one place right: now after the Distortion.
    click (g.getMasterBoxes()[0]->getMoveLaterButton(), 2);
    EXPECT_EQ (rack(), (std::vector<int> { NodeType::Distortion, NodeType::Gain }));
    EXPECT_EQ (g.getMasterBoxes()[1]->getTitleLabel().getText(), "Gain");
    const auto gainLast = sound();

    const auto shown = [&] (const juce::Image& s)
    {
        auto& title = g.getMasterBoxes()[1]->getTitleLabel();
        return showsEditor (s, g) && countNear (s, hostWindow.getLocalArea (&title, title.getLocalBounds()), juce::Colour (0xff3a4454), 60) > 10;
    };
    const auto shot = window.captureWhen (shown);
    test::saveScreenshot (shot, "native-master-row-edit");
    EXPECT_TRUE (shown (shot));

    // The Distortion slot's delete button: the quiet Gain alone is left.
    click (g.getMasterBoxes()[0]->getDeleteButton(), 1);
    EXPECT_EQ (rack(), (std::vector<int> { NodeType::Gain }));
    const auto gainOnly = sound();

    EXPECT_LT (bare.third, 0.01);
    EXPECT_GT (gainLast.third, 3.0 * gainFirst.third) << "a distortion driven harder bends the note more";
    EXPECT_NEAR (gainOnly.level / bare.level, 0.25, 0.01);
    EXPECT_LT (gainOnly.third, 0.01);
}

// An open editor draws again only what changed: the host's message thread is the DAW's own. With
// nothing moving, the window is not drawn at all; each kind of change (a value the host automates,
// a value another editor sets, new sound in a scope, a moving modulation) draws the part it moved.
TEST_F (NodeControlsOnScreen, TheEditorDrawsOnlyWhenWhatItShowsChanges)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    ScopeTapBuffer tap;
    addNode (NodeType::Oscilloscope, [&] (NodeRecord& r) { r.scopeRing = &tap; });
    const int filter = addNode (NodeType::Filter, [] (NodeRecord& r) { r.paramMods[0].enabled = true; });
    processor.model().oscData.setChainModExpanded (0, filter, true);
    openEditor();

    // Every drawing of the window, and the watched parts each one drew.
    struct DrawnWindow : juce::Component
    {
        int drawings = 0;
        std::map<juce::Component*, int> drawnParts;
        void paintOverChildren (juce::Graphics& g) override
        {
            ++drawings;
            for (auto& [part, count] : drawnParts)
                if (g.clipRegionIntersects (getLocalArea (part, part->getLocalBounds())))
                    ++count;
        }
    } window;
    window.setSize (editor->getWidth(), editor->getHeight());
    window.addAndMakeVisible (*editor);
    test::ScreenWindow shown (window, { 40, 40 });
    ASSERT_TRUE (showsEditor (shown.captureWhen ([&] (const juce::Image& s) { return showsEditor (s, graph()); }), graph()));
    ASSERT_NE (box (0).getOscilloscope(), nullptr);
    ASSERT_TRUE (box (filter).arePanelsOpen());

    // Makes the change and waits for the part to be drawn again.
    const auto drawnAfter = [&] (const std::function<void()>& change, juce::Component& part)
    {
        const int before = window.drawnParts[&part];
        change();
        return test::pumpMessagesUntil ([&] { return window.drawnParts[&part] > before; }, 5000);
    };
    const auto drawnWhileIdle = [&]
    {
        test::pumpMessagesFor (500);
        const int before = window.drawings;
        test::pumpMessagesFor (1000);
        return window.drawings - before;
    };

    // A window manager may ask for one more drawing; a view on a 33 ms timer draws thirty.
    EXPECT_LE (drawnWhileIdle(), 1) << "an editor with nothing changing is drawn again";

    auto* fine = processor.parameters.getParameter ("osc_1_fine");
    ASSERT_NE (fine, nullptr);
    const struct
    {
        const char* change;
        std::function<void()> make;
        juce::Component& drawn;
    } cases[] = {
        { "the host automates a value",
          [&]
          {
              // From the host's audio thread, for longer than the parameter tree waits to record it.
              for (const float value : { 0.6f, 0.65f, 0.7f, 0.75f, 0.8f })
              {
                  std::thread ([&] { fine->setValue (value); fine->sendValueChangedMessageToListeners (value); }).join();
                  test::pumpMessagesFor (150);
              }
          },
          graph().getRows()[0]->oscillatorBox->getKnob (2) },
        { "another editor sets a node's value",
          [&] { editOscillatorChain (processor, 0, [&] (NodeChain& c) { c.nodes[filter].p[1] = 0.7f; return true; }); },
          box (filter).getKnob (1) },
        { "a note sounds",
          [&] { rig.render (juce::MidiMessage::noteOn (1, 57, 1.0f)); rig.renderSeconds (0.2); },
          graph().getOutputScope() },
        { "the node's scope hears it",
          [&] { rig.renderSeconds (0.1); },
          *box (0).getOscilloscope() },
        { "the modulation moves",
          [&] { processor.engine().display.modulation.chainPhase[0][(size_t) filter][0].store (0.5f); },
          box (filter).getPanel (0) },
        { "the sound stops", [&] { rig.render (juce::MidiMessage::allNotesOff (1)); rig.renderSeconds (1.0); },
          graph().getOutputScope() },
    };
    // What none of the changes touches: the bar's buttons (an automated value is recorded in the
    // undo history, which leaves its buttons as they were).
    auto& undo = graph().getUndoButton();
    auto& redo = graph().getRedoButton();
    // Once there is something to undo: the button lights up then, and only then.
    std::thread ([&] { fine->setValue (0.55f); fine->sendValueChangedMessageToListeners (0.55f); }).join();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return undo.active; }, 5000));
    test::pumpMessagesFor (500);
    for (auto* part : { (juce::Component*) &undo, (juce::Component*) &redo })
        window.drawnParts[part] = 0;
    for (const auto& c : cases)
        window.drawnParts[&c.drawn] = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        EXPECT_TRUE (drawnAfter (c.make, c.drawn)) << "the change is not drawn";
    }
    EXPECT_TRUE (undo.active);
    EXPECT_EQ (window.drawnParts[&undo], 0) << "the undo button is drawn again for every automated value";
    EXPECT_EQ (window.drawnParts[&redo], 0);
    EXPECT_LE (drawnWhileIdle(), 1) << "an editor drawn again after everything came to rest";
}
} // namespace
} // namespace lumivarex

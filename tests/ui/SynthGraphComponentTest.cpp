/*
 * Drives the native graph editor the way a person does, clicking its buttons and choosing in its
 * boxes, and then checks the processor's model, the audio edges, the rendered sound and the preset
 * database. The fixture owns a processor rig and, once a test calls open(), a component built on
 * that rig's processor; the component refers to the processor, so it has to go first. Most tests
 * set up the library or model, open the editor, act through a control and read the result from the
 * model rather than from the screen alone. A parameter such as master_volume often serves as a
 * marker: a preset is saved at one value, the live value is moved, and the value seen later tells
 * which preset was loaded. Dialogs are answered with 1 to accept and 0 to cancel.
 */
#include "ui/SynthGraphComponent.h"

#include "engine/ProcessorTestRig.h"
#include "graph/NodeType.h"
#include "library/FactoryPresets.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "ui/SynthEditorLegacy.h"

#include "support/ComponentTestSupport.h"
#include "support/DatabaseQueries.h"
#include "support/FileSystemFaults.h"
#include "support/LibraryNameCases.h"
#include "support/NativeEditorSupport.h"
#include "support/PluginTestSupport.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace lumivarex
{
namespace
{
using test::appendChainNode;
using test::chainNode;
using test::hasAudioEdge;

// Shared set-up for the tests below. The component is not built by SetUp, so that a test can first
// fill the database, the model or the environment and have the editor read it while it is being
// built.
struct GraphFixture : ::testing::Test
{
    std::unique_ptr<test::ProcessorRig> rig;
    // Null until open() is called, and row() dereferences it unchecked, so a test has to open the
    // editor before it touches a row. Declared after the rig, so that plain member destruction
    // would also take it down before the processor it refers to.
    std::unique_ptr<SynthGraphComponent> graph;

    void SetUp() override
    {
        // The home is emptied before the rig is built, so that the new processor and its library
        // start without presets, banks or settings an earlier test stored.
        test::clearTestHome();
        rig = std::make_unique<test::ProcessorRig>();
    }

    void TearDown() override
    {
        // The component holds references to the processor and its parameters, so it has to be
        // destroyed while the rig still exists.
        graph.reset();
        rig.reset();
    }

    SynthProcessor& processor() { return *rig->processor; }
    PresetDatabase& db() { return *processor().getPresetLibrary().getPresetDatabase(); }

    // Builds a component from the present state of the processor and keeps it as the fixture's
    // graph. On a second call the new component is complete before the assignment destroys the old
    // one, so both exist for a moment; a test that needs the editor really closed in between calls
    // graph.reset() first. References taken from the earlier component are dead afterwards.
    SynthGraphComponent& open (int width = 1000, int height = 560)
    {
        graph = std::make_unique<SynthGraphComponent> (processor(), processor().parameters);
        graph->setSize (width, height);
        return *graph;
    }

    // Looks the row up at every call, so a test that goes through it after an edit sees the rows
    // as they are then. The index is not checked: tests assert the number of rows first where it
    // matters.
    OscillatorRow& row (int index) { return *graph->getRows()[(size_t) index]; }

    // Adds a node as a person would: choose a type, then press the row's button. The choice is
    // made without a notification, so whatever gets added comes from the click and not from the
    // box changing.
    void addThroughRow (int oscillator, int itemId)
    {
        row (oscillator).typeBox->setSelectedId (itemId, juce::dontSendNotification);
        test::clickButton (*row (oscillator).addButton);
    }

    // A held note's steady part, the note released and rung out afterwards.
    test::Signal heldNote (int note = 57)
    {
        // Of the held note the first 0.3 s are rendered and thrown away, so the attack is not
        // measured, and the next 0.4 s are returned. The further second after the release lets the
        // tail die, so that the next call does not record the remains of this one.
        rig->render (juce::MidiMessage::noteOn (1, note, 1.0f));
        rig->renderSeconds (0.3);
        auto held = rig->renderSeconds (0.4);
        rig->render (juce::MidiMessage::allNotesOff (1));
        rig->renderSeconds (1.0);
        return held;
    }

    void setParameter (const char* id, float value) { rig->setParameter (id, value); }
    // Reads the parameter's current raw value, in its own units, such as 0.8 for the default
    // master volume.
    float parameter (const char* id) { return processor().parameters.getRawParameterValue (id)->load(); }
};

// Power above a frequency relative to the power of the whole note, in dB.
double highBandDb (const test::Signal& x, double sampleRate, double fromHz)
{
    // The spectrum runs from 0 Hz to half the sample rate, so size - 1 is half the transform
    // length. With 1025 bins the length is 2048, and at 48000 Hz one bin is 48000 / 2048 = 23.4375
    // Hz wide.
    const auto spectrum = test::powerSpectrum (x);
    const double binHz = sampleRate / (double) ((spectrum.size() - 1) * 2);
    double high = 0.0, all = 0.0;
    // Starts at bin 1 so that a constant offset in the signal does not count as power of the note.
    for (size_t k = 1; k < spectrum.size(); ++k)
    {
        all += spectrum[k];
        if ((double) k * binHz >= fromHz)
            high += spectrum[k];
    }
    // These are powers, hence 10 and not 20 times the logarithm. The high part is contained in the
    // whole, so the result is at most 0 dB; a tenth of the power above the limit gives -10 dB. A
    // silent signal would divide zero by zero, so callers pass a sounding note.
    return 10.0 * std::log10 (high / all);
}

//==============================================================================
TEST_F (GraphFixture, AddFilterAppendsAFilterThatTheNoteGoesThrough)
{
    open();
    // A saw carries harmonics far above the note, which gives the filter something to take away.
    // With a plain sine the comparisons of the high band would have nothing to measure.
    row (0).oscillatorBox->getShapeChooser()->setSelectedId (2, juce::sendNotificationSync);   // "Saw"
    // The recording without a filter, the reference for everything below. The local name hides the
    // fixture's open() for the rest of this test.
    const auto open = heldNote();
    const double rate = rig->rate;

    addThroughRow (0, SynthGraphComponent::filterItemId);
    ASSERT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), 1);
    const auto& node = chainNode (processor(), 0, 0);
    EXPECT_EQ (node.type, NodeType::Filter);
    // The expected start values of a new filter. The first is the cutoff in Hz, which the knob
    // further down moves to 1000.
    EXPECT_FLOAT_EQ (node.p[0], 8000.0f);
    EXPECT_FLOAT_EQ (node.p[1], 0.5f);
    EXPECT_FLOAT_EQ (node.p[2], 0.0f);
    EXPECT_FALSE (node.id.isNull());
    ASSERT_EQ (row (0).nodeBoxes.size(), 1u);
    EXPECT_EQ (row (0).nodeBoxes[0]->getTitleLabel().getText(), "Filter");

    // In series between the oscillator and the output.
    EXPECT_TRUE (hasAudioEdge (processor(), "osc-0", "chain-0-0"));
    EXPECT_TRUE (hasAudioEdge (processor(), "chain-0-0", "master-out"));
    EXPECT_FALSE (hasAudioEdge (processor(), "osc-0", "master-out"));

    const auto filtered = heldNote();
    const double f0 = test::ProcessorRig::noteFrequency (57);
    // Both sides are relative to their own note's total power, so a mere change of volume cannot
    // pass for filtering. The band above 12 kHz has to fall by more than 6 dB with the cutoff at 8
    // kHz.
    EXPECT_LT (highBandDb (filtered, rate, 12000.0), highBandDb (open, rate, 12000.0) - 6.0);
    // Note 57 is 220 Hz in standard tuning, far below the cutoff of 8 kHz, so the fundamental has
    // to come through within 1 dB. This catches a filter that simply makes the whole note quieter.
    EXPECT_NEAR (test::toDb (test::amplitudeAt (filtered, rate, f0) / test::amplitudeAt (open, rate, f0)), 0.0, 1.0);

    // Its cutoff knob moves the filter: at 1 kHz harmonics above it drop, the higher the more.
    row (0).nodeBoxes[0]->getKnob (0).getSlider().setValue (1000.0, juce::sendNotificationSync);
    const auto darker = heldNote();
    // Tells how much a harmonic lost against the unfiltered note. Each recording is first divided
    // by its own fundamental, so a change of overall level cancels out: a harmonic at 0.5 of the
    // fundamental before and 0.05 after gives a ratio of 0.1, or -20 dB.
    const auto dropDb = [&] (double harmonic)
    {
        const double before = test::amplitudeAt (open, rate, harmonic * f0) / test::amplitudeAt (open, rate, f0);
        const double after = test::amplitudeAt (darker, rate, harmonic * f0) / test::amplitudeAt (darker, rate, f0);
        return test::toDb (after / before);
    };
    // With f0 at 220 Hz the 2nd harmonic lies at 440 Hz, under the cutoff of 1 kHz, and may hardly
    // change. The 10th at 2200 Hz has to drop by more than 5 dB, and the 30th at 6600 Hz by at
    // least a further 6 dB, which shows a slope and not an even cut.
    EXPECT_NEAR (dropDb (2.0), 0.0, 3.0);
    EXPECT_LT (dropDb (10.0), -5.0);
    EXPECT_LT (dropDb (30.0), dropDb (10.0) - 6.0);
}

// The items a type box shows, in order, with the section each sits under.
struct ShownItem
{
    juce::String section, text;
    int id;
};

// Flattens a box's menu into a list. A section header is not stored but remembered, and it labels
// the items after it until the next header; entries with id 0, such as separators, are left out.
// An item ahead of the first header gets an empty section, which lets a caller notice it. Submenus
// are not entered.
std::vector<ShownItem> shownItems (juce::ComboBox& box)
{
    std::vector<ShownItem> items;
    juce::String section;
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            section = item.text;
        else if (item.itemID != 0)
            items.push_back ({ section, item.text, item.itemID });
    }
    return items;
}

// A row's box offers every node type once, by its name, under its family (the classic six first,
// the rest of a family in name order) and starts on Gain; each item appends a node as a new node of
// its type comes (the classic six with their usual values), linked into the row's series.
TEST_F (GraphFixture, TheTypeBoxOffersEveryNodeTypeAndAddsItAsANewNodeComes)
{
    // One expected entry of the classic six. Values not written in a row's braces are zero, and
    // the last loop of the test checks all four, so { 1.0f } for the Gain also demands that p[1]
    // to p[3] are 0.
    struct Choice
    {
        int item;
        const char* text;
        int type;
        float p[4];
    };
    const Choice classic[] = {
        { 1, "Gain", NodeType::Gain, { 1.0f } },
        { 2, "Filter", NodeType::Filter, { 8000.0f, 0.5f, 0.0f } },
        { 3, "WaveShaper", NodeType::WaveShaper, { 0.5f } },
        { 4, "Panner", NodeType::Panner, { 0.0f } },
        { 5, "Compressor", NodeType::Compressor, { -18.0f, 4.0f, 0.01f, 0.1f } },
        { 6, "Oscilloscope", NodeType::Oscilloscope, {} },
    };

    open();
    auto& box = *row (0).typeBox;
    const auto items = shownItems (box);
    // An assertion that stops the test, because the loop after it reads the first six items by
    // index.
    ASSERT_EQ ((int) items.size(), numNodeTypes);
    EXPECT_EQ (box.getSelectedId(), 1);
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_EQ (items[(size_t) k].text, classic[k].text);
        EXPECT_EQ (items[(size_t) k].id, classic[k].item);
    }
    // Collects the type of each item, which is its id less one: item 2 is type 1. The set drops
    // repeats, so its size equals the number of items only if no type came twice.
    std::set<int> types;
    // The order check starts at k = 7, because it looks back at item k - 1 and the first item past
    // the classic six has index 6. It also asks for the same section on both sides, as the order
    // starts afresh with each family.
    for (size_t k = 0; k < items.size(); ++k)
    {
        const auto& item = items[k];
        const int type = item.id - 1;
        types.insert (type);
        EXPECT_EQ (item.text, nodeTypeName (type)) << "item " << item.id;
        EXPECT_FALSE (item.section.isEmpty()) << item.text;
        // Within a family after the classic six, names come in order.
        if (k > 6 && items[k - 1].section == item.section)
            EXPECT_LT (items[k - 1].text.compareNatural (item.text), 0) << item.text;
        // Types named with a family's mark sit under it.
        for (const char* mark : { " - K", " - Z", " - G" })
            if (item.text.endsWith (mark))
                EXPECT_TRUE (item.section.endsWith (mark)) << item.text << " under " << item.section;
    }
    EXPECT_EQ ((int) types.size(), numNodeTypes) << "a type offered twice";

    // Every item through the row's own button, in the box's order.
    int node = 0;
    // The variable node is the chain index at which the next added node is expected. It grows by
    // one for each item, and by two for the Drums, which bring a second node.
    for (const auto& item : items)
    {
        const int type = item.id - 1;
        addThroughRow (0, item.id);
        const auto& added = chainNode (processor(), 0, node);
        // The expected values come from the same function the model offers for making a new node,
        // so the test follows when a type's defaults change and still fails if the row's button
        // adds the node in another state.
        const auto fresh = makeNewChainNode (type);
        EXPECT_EQ (added.type, type) << item.text;
        EXPECT_EQ (added.useMixPoint, fresh.useMixPoint) << item.text;
        for (int i = 0; i < numNodeParams; ++i)
            EXPECT_FLOAT_EQ (added.p[i], fresh.p[i]) << item.text << " p" << i;
        // An oscilloscope needs a buffer to write into, and the component supplies it while adding
        // the node. Any other type has to come without one.
        EXPECT_EQ (added.scopeRing != nullptr, type == NodeType::Oscilloscope) << item.text;
        if (type == NodeType::Drums)
        {
            // The kit: its own mix after it, which the pieces feed and which feeds the output.
            EXPECT_GE (added.drumsSlot, 0);
            EXPECT_EQ (chainNode (processor(), 0, node + 1).type, NodeType::Gain);
            EXPECT_TRUE (hasAudioEdge (processor(), "chain-0-" + juce::String (node + 1), "master-out"));
            // Steps over the Gain that came along as the kit's mix, so that the next item is
            // looked up behind it.
            ++node;
        }
        if (type == NodeType::SampleRack)
            EXPECT_GE (added.sampleRackSlot, 0);
        if (type == NodeType::SampleInstrument)
            EXPECT_GE (added.sampleInstrumentSlot, 0);
        ++node;
    }
    // One node more than there are types, because of the Gain that comes with the Drums. The chain
    // must therefore have room for at least numNodeTypes + 1 nodes, or the last additions would be
    // turned down.
    ASSERT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), numNodeTypes + 1);
    EXPECT_EQ (row (0).nodeBoxes.size(), (size_t) numNodeTypes + 1);
    // The classic six each a link of the series.
    for (int k = 0; k < 6; ++k)
    {
        const auto& c = classic[k];
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (chainNode (processor(), 0, k).p[i], c.p[i]) << c.text << " p" << i;
        // The first link starts at the oscillator, each later one at the node before it: k = 3
        // expects an edge from chain-0-2 to chain-0-3. The indexes 0 to 5 still belong to the
        // classic six, since the later items were appended behind them.
        EXPECT_TRUE (hasAudioEdge (processor(), k == 0 ? "osc-0" : "chain-0-" + juce::String (k - 1), "chain-0-" + juce::String (k)));
    }
}

// The master row's box offers exactly the types a master slot takes; its button, a slot's delete
// button and its move buttons edit the rack as the page's functions do, and the row follows.
TEST_F (GraphFixture, TheMasterRowAddsRemovesAndMovesSlots)
{
    open();
    // Refers to the component made by the open() above, so this test must not open the editor a
    // second time.
    auto& g = *graph;
    EXPECT_EQ (g.getMasterLabel().getText(), "Master");
    EXPECT_TRUE (g.getMasterLabel().isVisible());
    EXPECT_TRUE (g.getMasterAddButton().isVisible()) << "an empty rack can be filled";
    std::set<int> offered;
    for (const auto& item : shownItems (g.getMasterTypeBox()))
    {
        EXPECT_EQ (item.text, nodeTypeName (item.id - 1));
        offered.insert (item.id - 1);
    }
    // Goes through all types and not just the offered ones, so it fails both for a type that is
    // missing from the box and for one that should not be there.
    for (int type = 0; type < numNodeTypes; ++type)
        EXPECT_EQ (offered.count (type) == 1, isRackableNodeType (type)) << nodeTypeName (type);
    EXPECT_EQ (g.getMasterTypeBox().getSelectedId(), SynthGraphComponent::gainItemId);

    const auto rackTypes = [&] { return test::masterRackTypes (processor()); };
    // The counterpart of addThroughRow for the master row: a silent choice, then a real click on
    // the button.
    const auto addThroughMasterRow = [&] (int type)
    {
        g.getMasterTypeBox().setSelectedId (SynthGraphComponent::itemIdForType (type), juce::dontSendNotification);
        test::clickButton (g.getMasterAddButton());
    };
    addThroughMasterRow (NodeType::Gain);
    addThroughMasterRow (NodeType::TwinDelayG);
    addThroughMasterRow (NodeType::Filter);
    EXPECT_EQ (rackTypes(), (std::vector<int> { NodeType::Gain, NodeType::TwinDelayG, NodeType::Filter }));
    ASSERT_EQ (g.getMasterBoxes().size(), 3u);
    EXPECT_FALSE (processor().model().masterFxSlots.slots[1].useMixPoint);
    EXPECT_EQ (g.getMasterBoxes()[1]->getTitleLabel().getText(), "Twin Delay - G");
    // The chooser stands behind the last box. A box is 260 wide with a gap of 10, so three boxes
    // from x = 10 put it at 10 + 3 * 270 = 820.
    EXPECT_EQ (g.getMasterTypeBox().getX(), 10 + 3 * 270);

    // The first slot cannot move left, the last not right.
    EXPECT_FALSE (g.getMasterBoxes()[0]->getMoveEarlierButton()->active);
    EXPECT_TRUE (g.getMasterBoxes()[0]->getMoveLaterButton()->active);
    EXPECT_FALSE (g.getMasterBoxes()[2]->getMoveLaterButton()->active);

    // Reads the id of whatever sits in a slot at the time of the call. Comparing ids shows that a
    // move carries the very same slot along and does not make a new one of the same type.
    const auto id = [&] (int slot) { return processor().model().masterFxSlots.slots[slot].id; };
    const auto delayId = id (1);
    test::clickMouse (*g.getMasterBoxes()[1]->getMoveLaterButton(), { 13.0f, 11.0f });
    EXPECT_EQ (rackTypes(), (std::vector<int> { NodeType::Gain, NodeType::Filter, NodeType::TwinDelayG }));
    EXPECT_EQ (id (2), delayId);
    EXPECT_EQ (g.getMasterBoxes()[2]->getTitleLabel().getText(), "Twin Delay - G");
    // After the first move the middle box is the Filter, so moving it earlier swaps it with the
    // Gain and leaves the delay last. The boxes are fetched again for each click, as the rack has
    // changed since.
    test::clickMouse (*g.getMasterBoxes()[1]->getMoveEarlierButton(), { 13.0f, 11.0f });
    EXPECT_EQ (rackTypes(), (std::vector<int> { NodeType::Filter, NodeType::Gain, NodeType::TwinDelayG }));
    test::clickMouse (*g.getMasterBoxes()[0]->getMoveEarlierButton(), { 13.0f, 11.0f });   // inactive
    EXPECT_EQ (rackTypes(), (std::vector<int> { NodeType::Filter, NodeType::Gain, NodeType::TwinDelayG }));

    test::clickMouse (*g.getMasterBoxes()[0]->getDeleteButton(), { 13.0f, 13.0f });
    EXPECT_EQ (rackTypes(), (std::vector<int> { NodeType::Gain, NodeType::TwinDelayG }));
    EXPECT_EQ (g.getMasterBoxes().size(), 2u);

    // A type the rack does not take and a full rack leave it as it was.
    g.addMasterSlot (SynthGraphComponent::itemIdForType (NodeType::SampleRack));
    // Item ids are types plus one, so 0 would be type -1 and stands for no type.
    g.addMasterSlot (0);
    EXPECT_EQ (rackTypes(), (std::vector<int> { NodeType::Gain, NodeType::TwinDelayG }));
    // Fills the rack through the button, so the loop depends on each click adding a slot. Once the
    // rack is full the button is hidden, and the attempt after it has to call the component
    // directly.
    while (processor().model().masterFxSlots.slotCount < MasterFxSlots::maxSlots)
        addThroughMasterRow (NodeType::Panner);
    EXPECT_FALSE (g.getMasterAddButton().isVisible());
    g.addMasterSlot (SynthGraphComponent::gainItemId);
    EXPECT_EQ (processor().model().masterFxSlots.slotCount, MasterFxSlots::maxSlots);
    EXPECT_EQ (g.getMasterBoxes().size(), (size_t) MasterFxSlots::maxSlots);
}

// The calls go straight to the component, past the controls that might not offer them. The chain
// revisions show whether anything was committed: a rejected edit must leave the number alone, even
// if the chain would look the same afterwards.
TEST_F (GraphFixture, EditsThatCannotBeMadeCommitNothing)
{
    open();
    // Fills the second oscillator's chain to its limit through the model. The revisions are read
    // only after this, so the filling itself is not counted as a change.
    for (int i = 0; i < NodeChain::maxNodes; ++i)
        appendChainNode (processor(), 1, NodeType::Gain, { 1.0f });
    const auto revision1 = processor().model().oscData.getChainRevision (1);
    const auto revision0 = processor().model().oscData.getChainRevision (0);

    graph->addChainNode (1, SynthGraphComponent::gainItemId);     // full chain
    // The types run from 0 to numNodeTypes - 1, so this is the first id past the last item.
    // Together with item 0 it tests both ends of the range.
    graph->addChainNode (0, SynthGraphComponent::itemIdForType (numNodeTypes));   // no such item
    graph->addChainNode (0, 0);
    graph->removeChainNode (0, 0);                                 // no such node
    graph->removeChainNode (0, -1);

    EXPECT_EQ (processor().model().oscData.getChainRevision (1), revision1);
    EXPECT_EQ (processor().model().oscData.getChainRevision (0), revision0);
    EXPECT_EQ (getChainForEdit (processor().model(), 1).usedNodeCount(), NodeChain::maxNodes);
    EXPECT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), 0);
}

TEST_F (GraphFixture, RemovingANodeKeepsTheSeriesAndTheSound)
{
    open();
    // The order gives Filter at 0, Gain at 1 and WaveShaper at 2, three different types, so that
    // it can be told which one was removed and whether the last one moved up.
    for (int item : { SynthGraphComponent::filterItemId, SynthGraphComponent::gainItemId, SynthGraphComponent::waveShaperItemId })
        addThroughRow (0, item);
    ASSERT_EQ (row (0).nodeBoxes.size(), 3u);

    // The person clicks the middle box's delete button.
    auto& gainBox = *row (0).nodeBoxes[1];
    test::clickMouse (*gainBox.getDeleteButton(), { 13.0f, 13.0f });

    ASSERT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), 2);
    EXPECT_EQ (chainNode (processor(), 0, 0).type, NodeType::Filter);
    EXPECT_EQ (chainNode (processor(), 0, 1).type, NodeType::WaveShaper);
    EXPECT_EQ (chainNode (processor(), 0, 2).type, NodeType::Gain);   // a default record past the count
    // The gap has to close: what fed the Gain now feeds the WaveShaper, which has moved to index 1
    // and still reaches the output.
    EXPECT_TRUE (hasAudioEdge (processor(), "osc-0", "chain-0-0"));
    EXPECT_TRUE (hasAudioEdge (processor(), "chain-0-0", "chain-0-1"));
    EXPECT_TRUE (hasAudioEdge (processor(), "chain-0-1", "master-out"));
    EXPECT_FALSE (hasAudioEdge (processor(), "chain-0-1", "chain-0-2"));
    EXPECT_EQ (row (0).nodeBoxes.size(), 2u);
    EXPECT_GT (test::rms (heldNote()), 0.05);

    // Down to an empty chain: the row keeps its oscillator box and its chooser moves to x = 280.
    graph->removeChainNode (0, 1);
    // The node at index 1 went first, so index 0 still names the Filter here. In the other order
    // the remaining node would have moved down to 0.
    graph->removeChainNode (0, 0);
    EXPECT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), 0);
    EXPECT_TRUE (hasAudioEdge (processor(), "osc-0", "master-out"));
    ASSERT_EQ (graph->getRows().size(), 1u);
    EXPECT_TRUE (row (0).nodeBoxes.empty());
    // The place a first node box would take: the margin of 10, the oscillator box of 260 and a gap
    // of 10.
    EXPECT_EQ (row (0).typeBox->getX(), 280);
    EXPECT_GT (test::rms (heldNote()), 0.05);
}

// Three ways of counting meet here: the second oscillator is osc_2_level among the parameters and
// "OSC 2" on its box, but index 1 in the model and "osc-1" in the audio graph.
TEST_F (GraphFixture, AddOscillatorShowsSwitchesOnAndSoundsTheNextOscillator)
{
    open();
    ASSERT_EQ (graph->getRows().size(), 1u);
    // The level has to start at nothing, or the rise to 0.7 below would not prove that adding the
    // oscillator sets it.
    ASSERT_LT (parameter ("osc_2_level"), 0.001f);

    test::clickButton (graph->getAddOscillatorButton());
    EXPECT_EQ (processor().model().visibleOscCount, 2);
    EXPECT_TRUE (processor().model().isOscEnabled (1));
    EXPECT_NEAR (parameter ("osc_2_level"), 0.7f, 1.0e-6f);
    ASSERT_EQ (graph->getRows().size(), 2u);
    EXPECT_EQ (row (1).oscillatorBox->getTitleLabel().getText(), "OSC 2");
    EXPECT_TRUE (hasAudioEdge (processor(), "osc-1", "master-out"));

    // The new oscillator alone plays the note.
    setParameter ("osc_1_level", 0.0f);
    EXPECT_GT (test::rms (heldNote()), 0.05);

    // Switched off with its box's switch, it is silent.
    test::clickButton (row (1).oscillatorBox->getEnableSwitch());
    EXPECT_FALSE (processor().model().isOscEnabled (1));
    // The first oscillator is still at level 0, so anything heard here would come from the one
    // just switched off. The limit of 0.0001 is -80 dB.
    EXPECT_LT (test::rms (heldNote()), 1.0e-4);
}

// Each case sets the number of visible oscillators in the model, opens the editor on it and adds
// one. With 7 shown the eighth appears and the button goes, while osc_2_level stays at 0, since
// the level to raise would be that of the new oscillator and not of the second.
TEST_F (GraphFixture, TheOscillatorCountDecidesTheRowsAndTheAddButton)
{
    struct Case
    {
        int visible;
        float level2;   // osc_2_level before the click
        int rowsAfter;
        bool buttonAfter;
        float level2After;
    };
    const Case cases[] = {
        { 0, 0.0f, 1, true, 0.0f },    // makes oscillator 1 visible; its level was already set
        { 1, 0.5f, 2, true, 0.5f },    // a level already set is kept
        { 7, 0.0f, 8, false, 0.0f },
        { 8, 0.0f, 8, false, 0.0f },   // nothing happens
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.visible);
        // Written before open(), because the rows are built from the model as the component comes
        // up.
        processor().model().visibleOscCount = c.visible;
        setParameter ("osc_2_level", c.level2);
        open();
        EXPECT_EQ ((int) graph->getRows().size(), c.visible);
        if (c.visible == 0)
        {
            // Without a row above it the button sits at the very top of the content.
            EXPECT_EQ (graph->getAddOscillatorButton().getBounds(), juce::Rectangle<int> (10, 0, 180, 30));
        }
        EXPECT_EQ (graph->getAddOscillatorButton().isVisible(), c.visible < 8);

        // Called directly and not through the button, since with 8 oscillators the button is
        // hidden and the call still has to be harmless.
        graph->addOscillator();
        EXPECT_EQ ((int) graph->getRows().size(), c.rowsAfter);
        EXPECT_EQ (graph->getAddOscillatorButton().isVisible(), c.buttonAfter);
        EXPECT_EQ (graph->getAddOscillatorButton().isEnabled(), c.buttonAfter);
        EXPECT_FLOAT_EQ (parameter ("osc_2_level"), c.level2After);
    }
}

TEST_F (GraphFixture, RowsLineUpTheirBoxesAndCentreTheChooser)
{
    // A Joiner is used because its box is lower than the others (72 against 194 and 314), so the
    // checks below can tell boxes lined up at the top from boxes centred in the row.
    appendChainNode (processor(), 0, NodeType::Joiner);   // a box without knobs
    appendChainNode (processor(), 0, NodeType::Gain, { 1.0f });
    processor().model().visibleOscCount = 2;
    open();

    auto& first = row (0);
    // Across the row each box starts 10 after the end of the last: 10 + 260 + 10 = 280, then 550,
    // then 820 for the chooser. The button follows at a gap of 4, so 820 + 204 + 4 = 1028.
    EXPECT_EQ (first.oscillatorBox->getBounds(), juce::Rectangle<int> (10, 0, 260, 314));
    EXPECT_EQ (first.nodeBoxes[0]->getBounds(), juce::Rectangle<int> (280, 0, 260, 72));
    EXPECT_EQ (first.nodeBoxes[1]->getBounds(), juce::Rectangle<int> (550, 0, 260, 194));
    // The row is as high as its tallest box, here the oscillator's 314, and the chooser of height
    // 26 is centred in it: (314 - 26) / 2 = 144.
    EXPECT_EQ (first.typeBox->getBounds(), juce::Rectangle<int> (820, 144, 204, 26));
    EXPECT_EQ (first.addButton->getBounds(), juce::Rectangle<int> (1028, 144, 52, 26));
    EXPECT_EQ (first.addButton->getButtonText(), "+ Add");
    // The second row starts 10 below the first, at 314 + 10 = 324. It is 314 high as well, so the
    // button for another oscillator comes at 324 + 314 + 10 = 648.
    EXPECT_EQ (row (1).oscillatorBox->getY(), 324);
    EXPECT_EQ (graph->getAddOscillatorButton().getBounds(), juce::Rectangle<int> (10, 648, 180, 30));
    EXPECT_EQ (graph->getContent().getWidth(), 1090 + 10 + 8);
    // The master row below, its chooser alone while the rack is empty.
    EXPECT_EQ (graph->getMasterLabel().getBounds(), juce::Rectangle<int> (10, 688, 200, 20));
    EXPECT_EQ (graph->getMasterTypeBox().getBounds(), juce::Rectangle<int> (10, 714, 204, 26));
    EXPECT_EQ (graph->getMasterAddButton().getBounds(), juce::Rectangle<int> (218, 714, 52, 26));
    EXPECT_EQ (graph->getContent().getHeight(), 712 + 30 + 18);

    // A box that grows moves everything below it.
    test::clickButton (first.oscillatorBox->getModButton());
    // Opening the modulation part makes the first box 180 higher, so the second row moves from 324
    // to 504.
    EXPECT_EQ (row (1).oscillatorBox->getY(), 314 + 180 + 10);
}

TEST_F (GraphFixture, TheBarSitsWhereItsPartsBelongAtAnySize)
{
    // The viewport takes the window height less 190: 560 gives 370. For 240 that would be 50, but
    // 60 is expected, so the small size checks that the viewport keeps a least height.
    struct Size { int w, h, viewportH; };
    for (const auto& s : { Size { 1000, 560, 370 }, Size { 700, 240, 60 } })
    {
        open (s.w, s.h);
        // The rectangles and the parts below are matched by position, so both lists have to stay
        // in the same order and of the same length. Within a group the icon buttons stand 34
        // apart; a step of 42, as from 508 to 550, separates the groups. Entries written with s
        // follow the window size.
        const juce::Rectangle<int> expected[] = {
            { 8, 40, 44, 16 }, { 54, 35, 130, 26 }, { 188, 40, 48, 16 }, { 238, 35, 160, 26 },
            { 406, 33, 30, 30 }, { 440, 33, 30, 30 }, { 474, 33, 30, 30 }, { 508, 33, 30, 30 },
            { 550, 33, 30, 30 }, { 592, 33, 30, 30 }, { 626, 33, 30, 30 },
            { s.w - 78, 4, 72, 88 }, { 0, 98, s.w, s.viewportH }, { 12, s.h - 88, s.w - 24, 82 },
        };
        const juce::Component* parts[] = {
            &graph->getBankLabel(), &graph->getBankBox(), &graph->getPresetLabel(), &graph->getPresetBox(),
            &graph->getSaveButton(), &graph->getNewButton(), &graph->getDuplicateButton(), &graph->getDeleteButton(),
            &graph->getNewBankButton(), &graph->getUndoButton(), &graph->getRedoButton(),
            &graph->getMasterVolumeKnob(), &graph->getViewport(), &graph->getOutputScope(),
        };
        for (size_t i = 0; i < std::size (parts); ++i)
            EXPECT_EQ (parts[i]->getBounds(), expected[i]) << s.w << "x" << s.h << " part " << i;
    }

    EXPECT_EQ (graph->getBankLabel().getText(), "Bank");
    EXPECT_EQ (graph->getPresetLabel().getText(), "Preset");
    EXPECT_TRUE (graph->getMasterVolumeKnob().isAttached());
    EXPECT_EQ (graph->getMasterVolumeKnob().getNameText(), "Master Vol");
    const juce::String names[] = { "Save", "New", "Duplicate", "Delete", "New Bank", "Undo", "Redo" };
    // In the same order as the names above, since the loop pairs them by index.
    IconButton* buttons[] = { &graph->getSaveButton(), &graph->getNewButton(), &graph->getDuplicateButton(),
                              &graph->getDeleteButton(), &graph->getNewBankButton(), &graph->getUndoButton(),
                              &graph->getRedoButton() };
    for (size_t i = 0; i < std::size (buttons); ++i)
    {
        EXPECT_EQ (buttons[i]->getTooltip(), names[i]);
        EXPECT_TRUE (buttons[i]->hasIcon()) << names[i];
    }
}

//==============================================================================
// Oscilloscope nodes write into buffers the editor owns, from the audio thread.

TEST_F (GraphFixture, EachOscilloscopeHasItsOwnTapWhichOutlivesItsNode)
{
    // A local variable, so it is destroyed when the test body ends, also after a failed assertion.
    // That is before TearDown destroys the component, whose buffers the audio thread writes into.
    auto audio = std::make_unique<test::HostAudioThread> (processor(), 256);
    open();
    graph->addChainNode (0, SynthGraphComponent::oscilloscopeItemId);
    graph->addChainNode (0, SynthGraphComponent::oscilloscopeItemId);
    EXPECT_EQ (graph->getNumScopeTapBuffers(), 2);
    // Two scopes sharing one buffer would mix their traces, so the two pointers must differ. The
    // first must also not be null, since its counter is read below.
    const auto* first = chainNode (processor(), 0, 0).scopeRing;
    const auto* second = chainNode (processor(), 0, 1).scopeRing;
    ASSERT_NE (first, nullptr);
    EXPECT_NE (first, second);
    EXPECT_EQ (row (0).nodeBoxes[0]->getOscilloscope() != nullptr, true);
    EXPECT_EQ (row (0).nodeBoxes[0]->preferredHeight(), 158);

    // The counters are raised by the audio thread, so some blocks have to go by before they can be
    // expected to have moved.
    ASSERT_TRUE (audio->waitForBlocks (40));
    EXPECT_GT (first->writeCount.load(), 0u);
    EXPECT_GT (second->writeCount.load(), 0u);

    graph->removeChainNode (0, 0);
    // The buffer of the removed scope is still there: the audio thread may be in the middle of a
    // block that writes into it, so removing a node must not free it.
    EXPECT_EQ (graph->getNumScopeTapBuffers(), 2);
    // The second scope is now at index 0 and has kept its own buffer. Had the pointer stayed with
    // the index, it would now be showing the removed scope's.
    EXPECT_EQ (chainNode (processor(), 0, 0).scopeRing, second);
    ASSERT_TRUE (audio->waitForBlocks (10));
    EXPECT_EQ (audio->badBlocks.load(), 0);
}

// Closing the editor frees its tap buffers: no chain may point at them afterwards, while the
// audio thread keeps rendering the chain that held them.
TEST_F (GraphFixture, ClosingTheEditorWhileAScopePlaysLeavesNoTapBehind)
{
    // Makes createEditor() return the native editor, which the cast below relies on. It has to
    // stay in scope for the whole loop, as an editor is created in each round.
    test::ScopedEnvironment legacy ("LUMIVAREX_LEGACY_UI", "1");
    auto audio = std::make_unique<test::HostAudioThread> (processor(), 256);

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor().createEditor());
        auto* native = dynamic_cast<SynthEditorLegacy*> (editor.get());
        ASSERT_NE (native, nullptr);

        native->getGraph().addChainNode (0, SynthGraphComponent::oscilloscopeItemId);
        native->getGraph().addChainNode (0, SynthGraphComponent::filterItemId);
        // The scope was added before the filter, so it is the last but one: index 0 in the first
        // round, index 2 in the second, when the chain holds four nodes. Nothing is removed
        // between rounds, so the chain has to take 20 * 2 = 40 nodes.
        const int scope = getChainForEdit (processor().model(), 0).usedNodeCount() - 2;
        const auto* tap = chainNode (processor(), 0, scope).scopeRing;
        ASSERT_NE (tap, nullptr);
        ASSERT_TRUE (audio->waitForBlocks (4));
        EXPECT_GT (tap->writeCount.load(), 0u);
        test::pumpMessagesFor (40);   // the editor's timers run

        // From here on tap points at freed memory and may no longer be read. The loop checks the
        // entire chain and so includes the scopes of earlier rounds.
        editor.reset();
        for (int n = 0; n < getChainForEdit (processor().model(), 0).usedNodeCount(); ++n)
            EXPECT_EQ (chainNode (processor(), 0, n).scopeRing, nullptr) << n;
        // Lets the audio thread render a few more blocks now that the buffers are gone, which is
        // when a pointer left behind would be used.
        ASSERT_TRUE (audio->waitForBlocks (4));
    }
    EXPECT_EQ (audio->badBlocks.load(), 0);
}

//==============================================================================
// The preset bar, without its dialogs.

TEST_F (GraphFixture, TheBoxesListBanksAndPresetsWithAPlaceholder)
{
    // Saved in reverse order of the names, so that finding Alpha first shows the box is sorted by
    // name and not by the order of saving. Bank 1 is the Factory bank.
    ASSERT_TRUE (db().savePreset (processor(), "Beta", {}, {}, {}, "synthesizer", 1));
    ASSERT_TRUE (db().savePreset (processor(), "Alpha", {}, {}, {}, "synthesizer", 1));
    ASSERT_GT (db().createBank ("Zeta"), 0);
    open();

    ASSERT_EQ (graph->getBankBox().getNumItems(), 2);
    EXPECT_EQ (graph->getBankBox().getText(), "Factory");
    EXPECT_EQ (graph->getBankBox().getItemText (1), "Zeta");
    EXPECT_EQ (graph->getCurrentBankId(), 1);
    // Two presets and the placeholder, which is item 0. The presets therefore start at item index
    // 1.
    ASSERT_EQ (graph->getPresetBox().getNumItems(), 3);
    EXPECT_EQ (graph->getPresetBox().getText(), "-- select preset --");
    EXPECT_EQ (graph->getPresetBox().getItemText (1), "Alpha");
    EXPECT_EQ (graph->getCurrentPresetId(), -1);

    // Item ids count from 1, so id 2 is the second entry, Zeta, which getBankEntries() holds at
    // index 1. The bank is empty, so the preset box then shows the placeholder alone.
    graph->getBankBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (graph->getBankEntries()[1].id, graph->getCurrentBankId());
    EXPECT_EQ (graph->getPresetBox().getNumItems(), 1);

    // The placeholder chooses nothing.
    graph->getPresetBox().setSelectedId (SynthGraphComponent::placeholderItemId, juce::sendNotificationSync);
    EXPECT_EQ (graph->getCurrentPresetId(), -1);
}

// A preset or bank without a name has no item; choosing the items after it must still reach
// the entries they show.
TEST_F (GraphFixture, NamelessEntriesDoNotShiftTheItemsAfterThem)
{
    // The volumes tell the presets apart after loading: Alpha holds 0.2, Beta 0.6, and the live
    // value is moved to 0.9 before the editor opens.
    setParameter ("master_volume", 0.2f);
    ASSERT_TRUE (db().savePreset (processor(), "Alpha", {}, {}, {}, "synthesizer", 1));
    setParameter ("master_volume", 0.6f);
    ASSERT_TRUE (db().savePreset (processor(), "Beta", {}, {}, {}, "synthesizer", 1));
    // The nameless preset is made by hand: a copy of Alpha's file and a database entry pointing at
    // it. It thus has a real file and differs from the others in its name alone.
    const juce::File alpha (db().findPresetByName ("synthesizer", "Alpha").filePath);
    const auto namelessFile = alpha.getSiblingFile ("Nameless.lpreset");
    ASSERT_TRUE (alpha.copyFileTo (namelessFile));
    PresetInfo nameless;
    nameless.name = "";
    nameless.plugin = "synthesizer";
    nameless.filePath = namelessFile.getFullPathName();
    ASSERT_TRUE (db().upsertPreset (nameless, "x", 1));
    // A bank without a name, as a library from before the name rule may hold.
    ASSERT_TRUE (test::executeSql ("INSERT INTO banks (name, created) VALUES ('', 0);"));
    const auto blank = test::queryInt ("SELECT id FROM banks WHERE name = ''");
    ASSERT_GT (blank, 0);
    ASSERT_GT (db().createBank ("Mine"), 0);
    setParameter ("master_volume", 0.9f);

    open();
    // Banks: "" (no item), "Factory", "Mine". The box opens on the first bank it shows.
    EXPECT_EQ (graph->getBankBox().getText(), "Factory");
    EXPECT_EQ (graph->getCurrentBankId(), 1);
    graph->getBankBox().setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (graph->getBankBox().getText(), "Mine");
    // Not the nameless bank and not the Factory bank, so the choice has reached the third entry
    // although it is the second item shown.
    EXPECT_NE (graph->getCurrentBankId(), blank);
    EXPECT_NE (graph->getCurrentBankId(), 1);
    graph->getBankBox().setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (graph->getCurrentBankId(), 1);

    // Presets: "" (no item), "Alpha", "Beta" behind the placeholder.
    ASSERT_EQ (graph->getPresetBox().getNumItems(), 3);
    // Counting positions would go wrong here: item 2 less the placeholder is 1, and entry 1 is
    // Alpha with a volume of 0.2. The 0.6 shows that the item leads to Beta.
    graph->getPresetBox().setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (graph->getPresetBox().getText(), "Beta");
    EXPECT_EQ (graph->getCurrentPresetId(), db().findPresetByName ("synthesizer", "Beta").id);
    EXPECT_NEAR (parameter ("master_volume"), 0.6f, 1.0e-6f);
}

// The expected names fit a count of the presets whose name begins with "New Preset", plus one,
// with no number when the count is 0. So "New Presets" counts and leads to "New Preset 2", while
// "new preset" does not, since the comparison heeds upper and lower case.
TEST_F (GraphFixture, NewNumbersItsNameAfterTheNewPresetsOfTheBank)
{
    struct Case
    {
        std::vector<const char*> existing;
        const char* expected;
    };
    const Case cases[] = {
        { {}, "New Preset" },
        { { "New Preset" }, "New Preset 2" },
        { { "New Preset", "New Preset 2" }, "New Preset 3" },
        { { "New Presets" }, "New Preset 2" },
        { { "new preset" }, "New Preset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        // Each case gets an empty library and a processor of its own, so that presets made in one
        // case do not raise the number in the next.
        test::clearTestHome();
        rig = std::make_unique<test::ProcessorRig>();
        for (const auto* name : c.existing)
            ASSERT_TRUE (db().savePreset (processor(), LibraryName::of (name), {}, {}, {}, "synthesizer", 1));
        open();

        // New asks for the name, offering the next free one.
        test::clickMouse (graph->getNewButton(), { 15.0f, 15.0f });
        ASSERT_NE (test::currentDialog(), nullptr);
        EXPECT_EQ (test::currentDialog()->getTextEditorContents ("name"), c.expected);
        // Accepts the name as offered, without typing one.
        ASSERT_TRUE (test::answerDialog (1));
        const auto made = db().findPresetByName ("synthesizer", c.expected);
        ASSERT_GT (made.id, 0);
        // Into the bank for a person's presets: the Factory bank keeps the factory presets.
        EXPECT_EQ (graph->getBankBox().getText(), "User");
        EXPECT_EQ (made.bankId, graph->getCurrentBankId());
        EXPECT_EQ (graph->getPresetBox().getText(), c.expected);
        EXPECT_EQ (graph->getCurrentPresetId(), made.id);
        // The choice is written to the settings as soon as the preset is made, so that a later
        // session can come back to it.
        EXPECT_EQ (graph->getPropertiesFile()->getValue ("lastPresetId"), juce::String (made.id));
        EXPECT_EQ (graph->getPropertiesFile()->getValue ("lastBankId"), juce::String (made.bankId));
        EXPECT_EQ (test::currentDialog(), nullptr);
        // The next round replaces the rig, and the component must not outlive the processor it
        // refers to.
        graph.reset();
    }
}

TEST_F (GraphFixture, SaveOverwritesTheChosenPresetWithoutAsking)
{
    setParameter ("master_volume", 0.3f);
    ASSERT_TRUE (db().savePreset (processor(), "Pad", {}, {}, {}, "synthesizer", 1));
    open();
    // Item id 1 is the placeholder, so 2 is the first preset, here the only one.
    graph->getPresetBox().setSelectedId (2, juce::sendNotificationSync);
    ASSERT_EQ (graph->getCurrentPresetId(), db().findPresetByName ("synthesizer", "Pad").id);

    setParameter ("master_volume", 0.45f);
    test::clickMouse (graph->getSaveButton(), { 15.0f, 15.0f });
    EXPECT_EQ (test::currentDialog(), nullptr);
    EXPECT_EQ (graph->getPresetBox().getText(), "Pad");

    setParameter ("master_volume", 0.9f);
    // Choosing an item that is already chosen reports no change, so the box is first put back
    // silently to the placeholder. Only then does choosing Pad load it again. The 0.45 can come
    // from nowhere but the file, since the live value is 0.9.
    graph->getPresetBox().setSelectedId (1, juce::dontSendNotification);
    graph->getPresetBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_NEAR (parameter ("master_volume"), 0.45f, 1.0e-6f);
}

// With the placeholder shown there is nothing to copy or delete, so neither button may bring up a
// question.
TEST_F (GraphFixture, DuplicateAndDeleteNeedAChosenPreset)
{
    open();
    test::clickMouse (graph->getDuplicateButton(), { 15.0f, 15.0f });
    EXPECT_EQ (test::currentDialog(), nullptr);
    test::clickMouse (graph->getDeleteButton(), { 15.0f, 15.0f });
    EXPECT_EQ (test::currentDialog(), nullptr);
}

// The editor remembers the last bank and preset and, 200 ms after it opens again, shows and loads
// them, also from a bank other than the first.
TEST_F (GraphFixture, ReopeningRestoresTheLastBankAndPresetAfterAMoment)
{
    const auto mine = db().createBank ("Mine");
    ASSERT_GT (mine, 0);
    open();
    graph->getBankBox().setSelectedId (2, juce::sendNotificationSync);
    ASSERT_EQ (graph->getCurrentBankId(), mine);
    setParameter ("master_volume", 0.35f);
    // No preset is chosen yet, so Save asks for a name. Accepting the offer stores "New Preset" in
    // the bank shown, which is the one checked after reopening.
    test::clickMouse (graph->getSaveButton(), { 15.0f, 15.0f });
    ASSERT_TRUE (test::answerDialog (1));
    const auto saved = graph->getCurrentPresetId();
    ASSERT_GT (saved, 0);
    // Closes the editor fully before the state is changed, so that the next open() is a new
    // session and not a second component beside the first.
    graph.reset();

    // A processor that plays no preset of the library (a host's project restored, say): the bar
    // falls back on the choice it remembers.
    processor().model().setCurrentPresetId (-1);
    // Volume and oscillator count are moved away from what the preset holds. When they return to
    // 0.35 and one row, the preset has really been loaded and not just shown in the box.
    setParameter ("master_volume", 0.95f);
    processor().model().visibleOscCount = 3;
    open();
    EXPECT_EQ (graph->getPresetBox().getText(), "-- select preset --");
    EXPECT_EQ (graph->getRows().size(), 3u);

    // The clock starts after open() has returned, when the delay of 200 ms may already be running,
    // so the wait measured can come out a little short. The limit of 190 allows for that.
    const double opened = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return graph->getCurrentPresetId() == saved; }, 3000));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - opened, 190.0);
    EXPECT_EQ (graph->getBankBox().getText(), "Mine");
    EXPECT_EQ (graph->getCurrentBankId(), mine);
    EXPECT_EQ (graph->getPresetBox().getText(), "New Preset");
    EXPECT_NEAR (parameter ("master_volume"), 0.35f, 1.0e-6f);
    EXPECT_EQ (graph->getRows().size(), 1u);   // rebuilt from the loaded preset
}

// The last selection's file is replaced whole or not at all: on a full disk the editor opens
// again on the selection written before.
TEST_F (GraphFixture, AFullDiskKeepsTheLastSelectionFile)
{
    ASSERT_TRUE (db().savePreset (processor(), "Lead", {}, {}, {}, "synthesizer", 1));
    ASSERT_TRUE (db().savePreset (processor(), "Pad", {}, {}, {}, "synthesizer", 1));
    const auto lead = db().findPresetByName ("synthesizer", "Lead").id;
    open();
    // Taken while the disk has room. The file then records Lead, item 2 behind the placeholder,
    // and its bytes are what both rounds have to preserve.
    const auto file = graph->getPropertiesFile()->getFile();
    graph->getPresetBox().setSelectedId (2, juce::sendNotificationSync);
    ASSERT_EQ (graph->getCurrentPresetId(), lead);
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));

    // With 0 bytes nothing can be written at all; with 20 a write gets started and breaks off,
    // which would leave a cut file if the old one were written over in place.
    for (const uint64_t room : { (uint64_t) 0, (uint64_t) 20 })
    {
        {
            // The limit lasts to the end of the inner braces only, so that reading the file and
            // choosing Lead again happen on a normal disk.
            test::ScopedFileSizeLimit fullDisk (room);
            graph->getPresetBox().setSelectedId (3, juce::sendNotificationSync);
        }
        // The choice itself still goes through although it could not be recorded, which shows that
        // a write was due in this round.
        ASSERT_NE (graph->getCurrentPresetId(), lead);
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_EQ (after, before) << room;
        // Back to Lead with room on the disk, so that the next round starts from the same
        // selection and the same file.
        graph->getPresetBox().setSelectedId (2, juce::sendNotificationSync);
    }
    // Looks for files whose name begins with a dot, to show that the failed writes left no
    // temporary file beside the real one.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST_F (GraphFixture, StoredIdsMissingOrNegativeRestoreNothing)
{
    ASSERT_TRUE (db().savePreset (processor(), "Pad", {}, {}, {}, "synthesizer", 1));
    const auto pad = db().findPresetByName ("synthesizer", "Pad").id;
    // A null pointer means that the key is absent, "-1" that it is there but names nothing.
    const struct { const char* bank; const char* preset; } cases[] = { { nullptr, nullptr }, { "-1", "-1" }, { "1", "-1" }, { "-1", nullptr } };

    for (const auto& c : cases)
    {
        open();
        auto* file = graph->getPropertiesFile();
        // The settings outlive the component, so the values of the previous round have to be taken
        // out before this round's are put in.
        file->removeValue ("lastBankId");
        file->removeValue ("lastPresetId");
        if (c.bank != nullptr)
            file->setValue ("lastBankId", c.bank);
        if (c.preset != nullptr)
            file->setValue ("lastPresetId", c.preset);
        // Called directly, so the test does not have to wait for the delay after opening.
        graph->restoreLastSelection();
        EXPECT_EQ (graph->getCurrentPresetId(), -1);
    }

    // The counterpart with valid ids. Without it the cases above would also pass if restoring did
    // nothing whatever was stored.
    graph->getPropertiesFile()->setValue ("lastBankId", "1");
    graph->getPropertiesFile()->setValue ("lastPresetId", juce::String (pad));
    graph->restoreLastSelection();
    EXPECT_EQ (graph->getCurrentPresetId(), pad);
}

// The ways a preset went astray in the bar, each as a person meets it. Every case starts on a
// fresh library holding the factory presets.
TEST_F (GraphFixture, PresetsStayReachableFiledWhereSavesGoAndCurrent)
{
    // Resets in an order that matters: the component first, as it refers to the processor, then
    // the home, then a new rig that finds it empty. A failed assertion in here leaves the lambda
    // and not the test.
    const auto fresh = [this]
    {
        graph.reset();
        test::clearTestHome();
        rig = std::make_unique<test::ProcessorRig>();
        ASSERT_EQ (restoreFactoryPresets (processor(), db()), 3);
    };
    // Chooses an item by its text, as a person reads it, and notifies the component. The return
    // value says whether the box ends up showing that text, so an item that does not exist gives
    // false.
    const auto chooseItem = [] (juce::ComboBox& box, const juce::String& text)
    {
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == text)
                box.setSelectedItemIndex (i, juce::sendNotificationSync);
        return box.getText() == text;
    };
    const auto chooseBank = [&] (const juce::String& name) { return chooseItem (graph->getBankBox(), name); };
    const auto choosePreset = [&] (const juce::String& name) { return chooseItem (graph->getPresetBox(), name); };
    const auto click = [] (juce::Component& button) { test::clickMouse (button, { 15.0f, 15.0f }); };
    const auto bankNamed = [this] (const juce::String& name)
    {
        for (const auto& bank : db().listBanks())
            if (bank.name == name)
                return bank.id;
        // The cast gives both return statements the same type, which a lambda without a declared
        // return type requires.
        return (int64_t) -1;
    };
    // Both bars name the same current preset.
    const auto currentIs = [this] (int64_t id)
    {
        // The bar and the processor each keep a current preset, and the two could drift apart. The
        // failure message shows both ids, so it can be seen which one is off.
        return graph->getCurrentPresetId() == id && processor().model().currentPresetId == id
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "the bar's " << graph->getCurrentPresetId() << ", the processor's "
                                                   << processor().model().currentPresetId << ", expected " << id;
    };

    // Each case is a name for the trace and a function. The functions are stored here and run
    // later, after fresh(), so they must reach the rig and the component through the fixture and
    // not keep references from before.
    const struct
    {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        { "a deleted bank's presets are listed under No bank",
          [&]
          {
              // Deleting the bank leaves the preset behind without one. The preset holds 0.3 and
              // the live value is 0.9, so the check at the end shows that it can still be loaded.
              const auto keys = db().createBank ("Keys");
              setParameter ("master_volume", 0.3f);
              ASSERT_TRUE (db().savePreset (processor(), "Piano", {}, {}, {}, "synthesizer", keys));
              ASSERT_TRUE (db().deleteBank (keys));
              setParameter ("master_volume", 0.9f);
              open();
              ASSERT_TRUE (chooseBank ("No bank")) << "no entry reaches the presets without bank";
              ASSERT_TRUE (choosePreset ("Piano"));
              EXPECT_NEAR (parameter ("master_volume"), 0.3f, 1.0e-6f);
              EXPECT_TRUE (currentIs (db().findPresetByName ("synthesizer", "Piano").id));
          } },
        { "a copy of a factory preset is named by the person and filed where saves go",
          [&]
          {
              open();
              ASSERT_TRUE (chooseBank ("Factory"));
              ASSERT_TRUE (choosePreset ("Simple Sine"));
              click (graph->getDuplicateButton());
              ASSERT_NE (test::currentDialog(), nullptr);
              EXPECT_EQ (test::currentDialog()->getTextEditorContents ("name"), "Simple Sine Copy");
              // Passed to the dialog in place of the offered name, to show that what the person
              // types is used.
              const juce::String name ("My Sine");
              ASSERT_TRUE (test::answerDialog (1, &name));
              const auto copy = db().findPresetByName ("synthesizer", "My Sine");
              ASSERT_GT (copy.id, 0);
              EXPECT_EQ (copy.bankId, bankNamed ("User")) << "filed in the Factory bank";
              EXPECT_FALSE (isFactoryPreset (copy));
              EXPECT_EQ (graph->getBankBox().getText(), "User");
              EXPECT_EQ (graph->getPresetBox().getText(), "My Sine");
              EXPECT_TRUE (currentIs (copy.id));
          } },
        { "a factory preset is not deleted",
          [&]
          {
              open();
              ASSERT_TRUE (choosePreset ("Simple Sine"));
              click (graph->getDeleteButton());
              EXPECT_EQ (test::currentDialog(), nullptr) << "Delete asks to delete a factory preset";
              // Refusing without a word would look like a broken button, so the status line has to
              // name the preset, its bank and the reason.
              EXPECT_EQ (graph->getStatusLabel().getText(), "\"Simple Sine\" of bank \"Factory\": factory presets cannot be deleted");
              EXPECT_GT (db().findPresetByName ("synthesizer", "Simple Sine").id, 0);
          } },
        { "a saved preset is the current one, so the next Save overwrites it",
          [&]
          {
              open();
              setParameter ("master_volume", 0.3f);
              click (graph->getSaveButton());
              const juce::String name ("Pad");
              ASSERT_TRUE (test::answerDialog (1, &name));
              const auto pad = db().findPresetByName ("synthesizer", "Pad").id;
              EXPECT_EQ (graph->getPresetBox().getText(), "Pad");
              EXPECT_TRUE (currentIs (pad));
              setParameter ("master_volume", 0.45f);
              click (graph->getSaveButton());
              EXPECT_EQ (test::currentDialog(), nullptr) << "the second Save asks a name again";
              setParameter ("master_volume", 0.9f);
              // A silent step back to the placeholder, so that choosing Pad counts as a change and
              // loads the file. It has to bring 0.45, the value of the second Save, and not 0.3.
              graph->getPresetBox().setSelectedId (SynthGraphComponent::placeholderItemId, juce::dontSendNotification);
              ASSERT_TRUE (choosePreset ("Pad"));
              EXPECT_NEAR (parameter ("master_volume"), 0.45f, 1.0e-6f);
          } },
        { "the bar opens on the preset that plays",
          [&]
          {
              {
                  // A start as a person meets it: "Simple Sine" restored and playing.
                  auto started = std::make_unique<SynthProcessor>();
                  // A processor made outside the rig, so that its own start-up chooses the preset.
                  // The bar is declared after it and is therefore destroyed before it.
                  ASSERT_GT (started->model().currentPresetId, 0);
                  SynthGraphComponent bar (*started, started->parameters);
                  EXPECT_EQ (bar.getBankBox().getText(), "Factory");
                  EXPECT_EQ (bar.getPresetBox().getText(), "Simple Sine");
              }
              ASSERT_GT (db().createBank ("Mine"), 0);
              setParameter ("master_volume", 0.3f);
              ASSERT_TRUE (db().savePreset (processor(), "Pad", {}, {}, {}, "synthesizer", bankNamed ("Mine")));
              const auto pad = db().findPresetByName ("synthesizer", "Pad").id;
              // As start-up leaves it: the last session's preset loaded and current.
              processor().model().setCurrentPresetId (pad);
              open();
              EXPECT_EQ (graph->getBankBox().getText(), "Mine");
              EXPECT_EQ (graph->getPresetBox().getText(), "Pad");
              EXPECT_TRUE (currentIs (pad));
              // The remembered choice of an earlier session loads nothing over it.
              graph->getPropertiesFile()->setValue ("lastBankId", "1");
              graph->getPropertiesFile()->setValue ("lastPresetId", juce::String (db().findPresetByName ("synthesizer", "Simple Sine").id));
              // An edit on top of Pad, which was saved at 0.3. If the remembered choice or Pad
              // itself were loaded now, this value would be lost.
              setParameter ("master_volume", 0.6f);
              // Waits twice the restore delay, so that a restore still pending would have taken
              // place.
              test::pumpMessagesFor (SynthGraphComponent::restoreDelayMs * 2);
              EXPECT_EQ (graph->getPresetBox().getText(), "Pad");
              EXPECT_NEAR (parameter ("master_volume"), 0.6f, 1.0e-6f);
          } },
        { "New is a fresh sound, as on the page",
          [&]
          {
              // A node and a volume that a new preset must not inherit. The volume has to return
              // to its default of 0.8 and the chain has to be empty.
              appendChainNode (processor(), 0, NodeType::Filter, { 300.0f, 0.5f, 0.0f });
              setParameter ("master_volume", 0.3f);
              open();
              click (graph->getNewButton());
              ASSERT_NE (test::currentDialog(), nullptr);
              const juce::String name ("Blank");
              ASSERT_TRUE (test::answerDialog (1, &name));
              EXPECT_NEAR (parameter ("master_volume"), 0.8f, 1.0e-6f) << "New kept the sound";
              EXPECT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), 0);
              EXPECT_TRUE (row (0).nodeBoxes.empty());
              const auto made = db().findPresetByName ("synthesizer", "Blank");
              ASSERT_GT (made.id, 0);
              EXPECT_EQ (made.bankId, bankNamed ("User"));
              EXPECT_EQ (graph->getPresetBox().getText(), "Blank");
              EXPECT_TRUE (currentIs (made.id));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fresh();
        c.run();
        // Cancels whatever a case left open, also one that stopped halfway at a failed assertion,
        // so that its dialog is not mistaken for one of the next case.
        while (test::currentDialog() != nullptr)
            test::answerDialog (0);
    }
}

// The bar acts only on the preset its box shows chosen, and its questions name that preset and
// its bank: with another bank shown than the playing preset's, the playing one is neither deleted,
// written over nor copied unseen.
TEST_F (GraphFixture, TheBarNeverActsOnAPresetItDoesNotShow)
{
    // The six cases are the three buttons, each with and without a preset chosen in the shown
    // bank. Save is the odd one: with nothing chosen it asks for a name, and with a choice it
    // overwrites without asking.
    enum class Button { remove, save, duplicate };
    const struct
    {
        Button button;
        bool chooseShown;   // a preset of the shown bank chosen in the box first
        bool asks;          // a question comes up
    } cases[] = {
        { Button::remove, false, false }, { Button::save, false, true }, { Button::duplicate, false, false },
        { Button::remove, true, true },   { Button::save, true, false }, { Button::duplicate, true, true },
    };

    for (const auto& c : cases)
    {
        // Gives each case a number of its own from 0 to 5: Save with a chosen preset is 1 * 2 + 1
        // = 3.
        SCOPED_TRACE ((int) c.button * 2 + (c.chooseShown ? 1 : 0));
        graph.reset();
        test::clearTestHome();
        rig = std::make_unique<test::ProcessorRig>();
        const auto mine = db().createBank ("Mine");
        const auto user = db().createBank ("User");
        setParameter ("master_volume", 0.3f);
        ASSERT_TRUE (db().savePreset (processor(), "New Preset", {}, {}, {}, "synthesizer", mine));
        ASSERT_TRUE (db().savePreset (processor(), "Other", {}, {}, {}, "synthesizer", user));
        const auto playing = db().findPresetByName ("synthesizer", "New Preset");
        const auto other = db().findPresetByName ("synthesizer", "Other");
        // The text of the file as saved at volume 0.3. The live volume goes to 0.9 before the
        // click, so writing over this file by mistake would show in the comparison at the end.
        const auto playingText = juce::File (playing.filePath).loadFileAsString();

        // "New Preset" of bank "Mine" plays; then bank "User" is shown.
        processor().model().setCurrentPresetId (playing.id);
        open();
        ASSERT_EQ (graph->getPresetBox().getText(), "New Preset");
        for (int i = 0; i < graph->getBankBox().getNumItems(); ++i)
            if (graph->getBankBox().getItemText (i) == "User")
                graph->getBankBox().setSelectedItemIndex (i, juce::sendNotificationSync);
        ASSERT_EQ (graph->getBankBox().getText(), "User");
        // Changing the bank drops the preset box back to the placeholder although "New Preset"
        // goes on playing, and this is the state in which a button could hit a preset nobody sees.
        EXPECT_EQ (graph->getPresetBox().getSelectedId(), SynthGraphComponent::placeholderItemId);
        if (c.chooseShown)
        {
            graph->getPresetBox().setSelectedId (2, juce::sendNotificationSync);
            ASSERT_EQ (graph->getPresetBox().getText(), "Other");
        }
        setParameter ("master_volume", 0.9f);

        auto& button = c.button == Button::remove ? graph->getDeleteButton()
                     : c.button == Button::save   ? graph->getSaveButton()
                                                  : graph->getDuplicateButton();
        test::clickMouse (button, { 15.0f, 15.0f });
        auto* dialog = test::currentDialog();
        EXPECT_EQ (dialog != nullptr, c.asks);
        // Save with nothing chosen also asks, but about a new name, so the text is checked just
        // for the cases with a chosen preset.
        if (dialog != nullptr && c.chooseShown)
            EXPECT_TRUE (dialog->getDescription().contains ("\"Other\" of bank \"User\""))
                << "the question does not name the preset and its bank: " << dialog->getDescription();
        const juce::String copyName ("Copy of Other");
        // Accepts the question if a preset was chosen and cancels it otherwise, so in the cases
        // without a choice nothing should be stored.
        while (test::currentDialog() != nullptr)
            test::answerDialog (c.chooseShown ? 1 : 0, &copyName);

        // The playing preset, not shown, is as it was.
        EXPECT_EQ (db().getPreset (playing.id).name, "New Preset");
        EXPECT_EQ (juce::File (playing.filePath).loadFileAsString(), playingText);
        // What the bar named is what changed.
        if (c.chooseShown && c.button == Button::remove)
            EXPECT_EQ (db().getPreset (other.id).id, 0);
        else
            EXPECT_EQ (db().getPreset (other.id).name, "Other");
        // A lookup that finds nothing gives id 0, so this demands a copy in exactly one of the six
        // cases.
        EXPECT_EQ (db().findPresetByName ("synthesizer", copyName).id > 0, c.chooseShown && c.button == Button::duplicate);
        // Leaves out a single case, Save with nothing chosen, whose dialog was cancelled and which
        // therefore has nothing to report.
        if (c.chooseShown || ! c.asks)
            EXPECT_TRUE (graph->getStatusLabel().getText().isNotEmpty()) << "no word on what was done";
    }
}

// The native New starts a new sound and history: Undo reaches nothing of the sound before it, and
// New's own resets are no step.
TEST_F (GraphFixture, NewClosesTheHistory)
{
    processor().undoManager.clearUndoHistory();
    open();
    // Adding and removing a node puts steps into the history, and the check that Undo is active
    // makes sure there is something for New to clear.
    addThroughRow (0, SynthGraphComponent::itemIdForType (NodeType::Reverb));
    ASSERT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), 1);
    test::clickMouse (*row (0).nodeBoxes[0]->getDeleteButton(), { 13.0f, 13.0f });
    ASSERT_TRUE (graph->getUndoButton().active);

    test::clickMouse (graph->getNewButton(), { 15.0f, 15.0f });
    const juce::String name ("Blank");
    ASSERT_TRUE (test::answerDialog (1, &name));
    // A change may become a step only after a pause, so the test waits twice that long. A step
    // made from New's own resets would have turned up by then.
    test::pumpMessagesFor (EditHistory::pauseMs * 2);
    graph->updateUndoRedoButtons();
    EXPECT_FALSE (graph->getUndoButton().active) << graph->getUndoButton().getTooltip();
    EXPECT_FALSE (processor().undoHistory.canUndo()) << processor().undoHistory.getUndoDescription();

    // Clicks the greyed button all the same, as the old node must not come back even then.
    test::clickMouse (graph->getUndoButton(), { 15.0f, 15.0f });
    EXPECT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), 0) << "Undo brought the old sound's node into the new preset";
}

TEST_F (GraphFixture, UndoAndRedoFollowTheUndoHistory)
{
    processor().undoManager.clearUndoHistory();
    open();
    EXPECT_FALSE (graph->getUndoButton().active);
    EXPECT_FALSE (graph->getRedoButton().active);

    // An inactive button does nothing.
    test::clickMouse (graph->getUndoButton(), { 15.0f, 15.0f });

    // Starts a new transaction, so the change of volume is a step of its own and Undo goes back
    // exactly to the default of 0.8.
    processor().undoManager.beginNewTransaction();
    setParameter ("master_volume", 0.25f);
    // The parameter has its new value at once, but the undo step is recorded later, from the
    // message loop, so the loop has to run until it is there.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return processor().undoManager.canUndo(); }, 3000));
    graph->updateUndoRedoButtons();
    EXPECT_TRUE (graph->getUndoButton().active);

    test::clickMouse (graph->getUndoButton(), { 15.0f, 15.0f });
    EXPECT_NEAR (parameter ("master_volume"), 0.8f, 1.0e-6f);
    EXPECT_FALSE (graph->getUndoButton().active);
    EXPECT_TRUE (graph->getRedoButton().active);

    test::clickMouse (graph->getRedoButton(), { 15.0f, 15.0f });
    EXPECT_NEAR (parameter ("master_volume"), 0.25f, 1.0e-6f);
}

// The box's knob, a node removed and a node added are steps of the one history: Undo takes back
// the last of them, the rows follow, and the buttons say what they would take back.
TEST_F (GraphFixture, UndoTakesBackTheLastEditOfTheRowsAndTheButtonsSayWhich)
{
    processor().undoManager.clearUndoHistory();
    open();
    // The Gain gets index 0 and the Filter index 1, and the history holds two steps, the Filter's
    // on top.
    for (int item : { SynthGraphComponent::gainItemId, SynthGraphComponent::filterItemId })
        addThroughRow (0, item);
    EXPECT_EQ (graph->getUndoButton().getTooltip(), "Undo Add Filter");

    auto& cutoff = row (0).nodeBoxes[1]->getKnob (0).getSlider();
    // Three values without a pause, like one drag of the knob. They have to become a single step,
    // so Undo goes back to 8000 and not to 2000.
    for (double hz : { 4000.0, 2000.0, 825.0 })
        cutoff.setValue (hz, juce::sendNotificationSync);
    graph->updateUndoRedoButtons();
    EXPECT_EQ (graph->getUndoButton().getTooltip(), "Undo Filter Cutoff");

    test::clickMouse (graph->getUndoButton(), { 15.0f, 15.0f });
    EXPECT_FLOAT_EQ (chainNode (processor(), 0, 1).p[0], 8000.0f) << "the drag is not one step";
    // The knob is looked up again instead of using the reference from above, since the rows follow
    // an undo and their boxes may have been made anew.
    EXPECT_FLOAT_EQ ((float) row (0).nodeBoxes[1]->getKnob (0).getSlider().getValue(), 8000.0f);
    EXPECT_EQ (graph->getUndoButton().getTooltip(), "Undo Add Filter");
    EXPECT_EQ (graph->getRedoButton().getTooltip(), "Redo Filter Cutoff");

    // The Gain removed: the path closes around it; Undo brings it back with its wires.
    test::clickMouse (*row (0).nodeBoxes[0]->getDeleteButton(), { 13.0f, 13.0f });
    ASSERT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), 1);
    EXPECT_TRUE (hasAudioEdge (processor(), "osc-0", "chain-0-0"));
    EXPECT_GT (test::rms (heldNote()), 0.05) << "the note went quiet once the Gain was removed";
    EXPECT_EQ (graph->getUndoButton().getTooltip(), "Undo Remove Gain");
    // A new edit after an undo ends the line of steps that could be redone, so the cutoff is no
    // longer on offer.
    EXPECT_EQ (graph->getRedoButton().getTooltip(), "Redo");

    test::clickMouse (graph->getUndoButton(), { 15.0f, 15.0f });
    ASSERT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), 2);
    EXPECT_EQ (chainNode (processor(), 0, 0).type, NodeType::Gain);
    EXPECT_EQ (row (0).nodeBoxes.size(), 2u);
    // The whole series has to be back, and the direct edge from the oscillator to the filter, made
    // when the Gain was removed, has to be gone. Otherwise the note would also pass around the
    // Gain.
    for (const auto& [from, to] : { std::pair { "osc-0", "chain-0-0" }, { "chain-0-0", "chain-0-1" }, { "chain-0-1", "master-out" } })
        EXPECT_TRUE (hasAudioEdge (processor(), from, to)) << from << " > " << to;
    EXPECT_FALSE (hasAudioEdge (processor(), "osc-0", "chain-0-1"));
    EXPECT_GT (test::rms (heldNote()), 0.05);

    // Two steps are left at this point, adding the Filter and adding the Gain, because the turn of
    // the knob and the removal were already taken back.
    test::clickMouse (graph->getUndoButton(), { 15.0f, 15.0f });
    test::clickMouse (graph->getUndoButton(), { 15.0f, 15.0f });
    EXPECT_EQ (getChainForEdit (processor().model(), 0).usedNodeCount(), 0);
    EXPECT_TRUE (hasAudioEdge (processor(), "osc-0", "master-out"));
    EXPECT_TRUE (row (0).nodeBoxes.empty());
    EXPECT_EQ (graph->getUndoButton().getTooltip(), "Undo");
    EXPECT_FALSE (graph->getUndoButton().active);
}

// An edit the history can undo lights Undo up by itself, without any of the bar's own actions:
// a knob turned, a value moved by the host.
TEST_F (GraphFixture, UndoLightsUpAfterAnEditItCanUndo)
{
    processor().undoManager.clearUndoHistory();
    open();
    ASSERT_FALSE (graph->getUndoButton().active);

    graph->getMasterVolumeKnob().getSlider().setValue (0.3, juce::sendNotificationSync);
    // The test does not call updateUndoRedoButtons() here, in contrast to those above. It just
    // lets the message loop run, so the bar has to notice the edit by itself.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return graph->getUndoButton().active; }, 5000))
        << "Undo stays greyed after an edit it can undo";

    test::clickMouse (graph->getUndoButton(), { 15.0f, 15.0f });
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return graph->getRedoButton().active; }, 5000));
}
//==============================================================================
// The native editor keeps the one name rule in every dialog that names a preset or a bank: Save,
// New, Duplicate and New Bank take the same names in the same form as the page's functions, and a
// name the rule refuses is asked for again with the reason (a blank one takes the dialog's own).
TEST_F (GraphFixture, EveryNameDialogKeepsTheOneNameRule)
{
    const auto user = db().createBank ("User");
    ASSERT_GT (user, 0);
    ASSERT_TRUE (db().savePreset (processor(), "Source", {}, {}, {}, "synthesizer", user));
    open();
    // Brings the bar to a known state before each dialog. The bank is chosen with a notification,
    // so its presets get listed; the preset is chosen silently, so the box shows it without
    // loading it. A preset text that no item has leaves the placeholder chosen.
    const auto show = [this] (const juce::String& bank, const juce::String& preset)
    {
        auto& banks = graph->getBankBox();
        for (int i = 0; i < banks.getNumItems(); ++i)
            if (banks.getItemText (i) == bank)
                banks.setSelectedItemIndex (i, juce::sendNotificationSync);
        auto& presets = graph->getPresetBox();
        presets.setSelectedId (1, juce::dontSendNotification);
        for (int i = 0; i < presets.getNumItems(); ++i)
            if (presets.getItemText (i) == preset)
                presets.setSelectedItemIndex (i, juce::dontSendNotification);
    };
    const auto bankId = [this] (const juce::String& name)
    {
        for (const auto& bank : db().listBanks())
            if (bank.name == name)
                return bank.id;
        return (int64_t) -1;
    };

    // Holds a reference to a button of the open component, so the editor must not be opened again
    // while the table is in use.
    struct Dialog
    {
        const char* name;
        IconButton& button;
        const char* shownPreset;   // chosen before the click ("" for none)
        const char* blankGives;    // what the dialog puts in for a blank name
        bool bank;
    };
    const Dialog dialogs[] {
        { "Save", graph->getSaveButton(), "", "New Preset", false },
        { "New", graph->getNewButton(), "", "New Preset", false },
        { "Duplicate", graph->getDuplicateButton(), "Source", "Source Copy", false },
        { "New Bank", graph->getNewBankButton(), "", "New Bank", true },
    };
    for (const auto& dialog : dialogs)
        for (const auto& c : test::libraryNameCases())
        {
            SCOPED_TRACE (juce::String (dialog.name) + ": " + c.label);
            show ("User", dialog.shownPreset);
            // Counted before the click, so that a refused name can be shown to have stored neither
            // a preset nor a bank.
            const auto presetsBefore = db().listPresetsForPlugin ("synthesizer").size();
            const auto banksBefore = db().listBanks().size();
            test::clickMouse (dialog.button, { 15.0f, 15.0f });
            ASSERT_NE (test::currentDialog(), nullptr);
            ASSERT_TRUE (test::answerDialog (1, &c.typed));
            // A blank name breaks the rule too but is not asked for again: the dialog puts in its
            // own name, so that case goes on to the checks further down.
            if (c.refusal.isNotEmpty() && ! c.blank)
            {
                auto* again = test::currentDialog();
                ASSERT_NE (again, nullptr) << "a refused name was not asked for again";
                EXPECT_TRUE (again->getDescription().contains (c.refusal)) << again->getDescription();
                // Cancels the repeated question. Nothing was stored, so there is nothing to delete
                // or refresh before the next case.
                ASSERT_TRUE (test::answerDialog (0));
                EXPECT_EQ (db().listPresetsForPlugin ("synthesizer").size(), presetsBefore);
                EXPECT_EQ (db().listBanks().size(), banksBefore);
                continue;
            }
            EXPECT_EQ (test::currentDialog(), nullptr);
            const juce::String stored = c.blank ? juce::String (dialog.blankGives) : c.stored;
            if (dialog.bank)
            {
                const auto made = bankId (stored);
                ASSERT_GT (made, 0);
                // What was made is deleted again, so that the next case finds the name free. A
                // "New Preset" left behind would make the dialog offer "New Preset 2" next time.
                EXPECT_TRUE (db().deleteBank (made));
            }
            else
            {
                const auto made = db().findPresetByName ("synthesizer", stored);
                ASSERT_GT (made.id, 0);
                EXPECT_EQ (made.name, stored);
                // The expected file name belongs to the typed name, so it does not apply where the
                // dialog chose the name.
                if (! c.blank)
                    EXPECT_EQ (juce::File (made.filePath).getFileName(), c.fileName);
                EXPECT_TRUE (db().deletePreset (made.id));
            }
            // The deletion went straight to the database, past the bar, so the bar has to be told
            // to read its lists again.
            graph->refreshBankList();
        }
}

// New Bank with a name a bank has, or "Factory", asks again and says why; the bank is made once a
// free name is given.
TEST_F (GraphFixture, NewBankWithATakenNameSaysSoAndAsksAgain)
{
    ASSERT_GT (db().createBank ("Keys"), 0);
    open();
    // The name with spaces around it has to count as the same as "Keys", since it would be stored
    // trimmed. "Factory" is refused for a reason of its own, hence the two expected messages.
    for (const juce::String taken : { "Keys", " Keys ", "Factory" })
    {
        SCOPED_TRACE (taken);
        const auto banks = db().listBanks().size();
        test::clickMouse (graph->getNewBankButton(), { 15.0f, 15.0f });
        ASSERT_TRUE (test::answerDialog (1, &taken));
        auto* again = test::currentDialog();
        ASSERT_NE (again, nullptr) << "a taken name was passed over in silence";
        EXPECT_TRUE (again->getDescription().contains (taken.trim() == "Factory" ? "\"Factory\" is the bank of the factory presets"
                                                                              : "a bank named \"Keys\" exists"))
            << again->getDescription();
        const juce::String free ("Keys 2");
        // Answers the repeated question and not a new click, so it also shows that the second
        // dialog still leads to a bank. Exactly one bank may have been added over both answers.
        ASSERT_TRUE (test::answerDialog (1, &free));
        EXPECT_EQ (test::currentDialog(), nullptr);
        EXPECT_EQ (db().listBanks().size(), banks + 1);
        EXPECT_EQ (graph->getBankBox().getText(), "Keys 2");
        // Removes the new bank, so that "Keys 2" is free again in the next round, and then has the
        // bar drop it from its list.
        for (const auto& bank : db().listBanks())
            if (bank.name == "Keys 2")
                db().deleteBank (bank.id);
        graph->refreshBankList();
    }
}

// A preset whose file was removed by hand is shown as such in the box, and choosing it says why it
// does not load.
TEST_F (GraphFixture, APresetWhoseFileIsGoneIsMarkedAndSaysWhyItDoesNotLoad)
{
    const auto user = db().createBank ("User");
    setParameter ("master_volume", 0.3f);
    ASSERT_TRUE (db().savePreset (processor(), "Gone", {}, {}, {}, "synthesizer", user));
    const auto gone = db().findPresetByName ("synthesizer", "Gone");
    // Removes the file but leaves the database entry, which is why the preset still has an item in
    // the box.
    ASSERT_TRUE (juce::File (gone.filePath).deleteFile());
    setParameter ("master_volume", 0.9f);
    open();
    auto& banks = graph->getBankBox();
    for (int i = 0; i < banks.getNumItems(); ++i)
        if (banks.getItemText (i) == "User")
            banks.setSelectedItemIndex (i, juce::sendNotificationSync);
    auto& presets = graph->getPresetBox();
    juce::StringArray items;
    // Gathers the texts first, so that a failure can print the whole list and the marked item can
    // be found by its text.
    for (int i = 0; i < presets.getNumItems(); ++i)
        items.add (presets.getItemText (i));
    EXPECT_TRUE (items.contains ("Gone (file missing)")) << items.joinIntoString (", ");
    presets.setSelectedItemIndex (items.indexOf ("Gone (file missing)"), juce::sendNotificationSync);
    // The live value of 0.9 has to stay. The preset was saved at 0.3, so a change here would mean
    // that something was loaded after all.
    EXPECT_NEAR (parameter ("master_volume"), 0.9f, 1.0e-6f);
    EXPECT_TRUE (graph->getStatusLabel().getText().contains ("is missing: " + gone.filePath)) << graph->getStatusLabel().getText();
}

} // namespace
} // namespace lumivarex

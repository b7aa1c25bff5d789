/*
 * Checks the graph data model on its own, without a processor: node lookup, layout, edges, names
 * and the MIDI node record. Node existence is decided from two inputs, the records held in the
 * model and a separate set of counts for chains and master slots. Much of the rest pins down how
 * bad input is treated: indices outside the arrays are ignored, counts are limited, and text is
 * shortened to fit.
 */
#include "graph/GraphModel.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{

// A new model and new counts for each test. The counts start with empty chains and an empty rack,
// which the lookup tests rely on.
class GraphModelTest : public ::testing::Test
{
protected:
    GraphModel model;
    GraphNodeCounts counts;
};

// Warp panels start collapsed, so the flag's default is true and not the zero a plain array would
// hold.
TEST_F (GraphModelTest, NewModelIsEmptyWithCollapsedWarpPanels)
{
    EXPECT_TRUE (model.nodePositions.empty());
    EXPECT_TRUE (model.edges.empty());
    EXPECT_TRUE (model.modulationNodes.empty());
    EXPECT_TRUE (model.midiNodes.empty());
    EXPECT_TRUE (model.activeGroups.empty());
    for (int o = 0; o < numOscillators; ++o)
    {
        EXPECT_TRUE (model.warpCollapsed[o]);
        EXPECT_TRUE (model.oscNames[o].isEmpty());
    }
}

TEST_F (GraphModelTest, NodeExistsFollowsCountsAndRecords)
{
    // Three nodes make numbers 0 to 2 valid in chain 2; chains not set here stay empty.
    counts.chainNodeCount[2] = 3;
    counts.chainNodeCount[5] = 500; // readers limit it to 64
    counts.masterSlotCount = 2;

    ModulationNodeRecord mod;
    // The record stores the complete id with its prefix, whereas a MIDI record stores only the
    // UUID and makeMidiNodeId builds the text.
    mod.id = "mod-" + NodeUuid::generate().toHexString();
    model.modulationNodes.push_back (mod);
    MidiNodeRecord midi;
    model.midiNodes.push_back (midi);

    struct Case
    {
        juce::String id;
        bool exists;
    };
    // Ids are matched exactly, so upper-case, dashed or shortened forms of a known id fail. A
    // missing node number reads as 0: "chain-2-" exists because chain 2 has a node 0, while
    // "chain-0-" does not because chain 0 is empty. A chain id without the second dash is no node
    // at all.
    const Case cases[] = {
        { "", false },
        { "master-out", true },
        { "osc-0", true },
        { "osc-7", true },
        { "osc-8", false },
        { "chain-2-0", true },
        { "chain-2-2", true },
        { "chain-2-3", false },
        { "chain-2-", true },
        { "chain-0-", false },
        { "chain-0-0", false },
        { "chain-5-63", true },
        { "chain-5-64", false },
        { "chain-9-0", false },
        { "chain-2", false },
        { "master-fx-0", true },
        { "master-fx-1", true },
        { "master-fx-2", false },
        { mod.id, true },
        { mod.id.toUpperCase(), false },
        { mod.id.dropLastCharacters (1), false },
        { "mod-" + NodeUuid::generate().toHexString(), false },
        { makeMidiNodeId (midi.id), true },
        { "midi-" + midi.id.toHexString().toUpperCase(), false },
        { "midi-" + midi.id.toDashedString(), false },
        { makeMidiNodeId (NodeUuid::generate()), false },
        { "something", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (model.nodeExists (c.id, counts), c.exists) << c.id;
}

// Slot 0 gets no special treatment. A negative count acts as an empty rack, and 99 is limited to
// eight slots, so slot 7 exists and slot 8 does not.
TEST_F (GraphModelTest, MasterSlotZeroDoesNotExistWhileRackIsEmpty)
{
    EXPECT_FALSE (model.nodeExists ("master-fx-0", counts));
    counts.masterSlotCount = -4;
    EXPECT_FALSE (model.nodeExists ("master-fx-0", counts));
    counts.masterSlotCount = 99;
    EXPECT_TRUE (model.nodeExists ("master-fx-7", counts));
    EXPECT_FALSE (model.nodeExists ("master-fx-8", counts));
}

TEST_F (GraphModelTest, PositionsAndSizes)
{
    EXPECT_FALSE (model.getNodePosition ("osc-0").has_value());
    model.setNodePosition ("osc-0", 10.0f, 20.0f);
    // An empty id is ignored, which the map size of 1 below confirms.
    model.setNodePosition ("", 1.0f, 1.0f);
    ASSERT_TRUE (model.getNodePosition ("osc-0").has_value());
    EXPECT_EQ (model.getNodePosition ("osc-0")->x, 10.0f);
    EXPECT_EQ (model.getNodePosition ("osc-0")->y, 20.0f);
    EXPECT_EQ (model.nodePositions.size(), 1u);

    // One zero dimension is still a stored size. Only when both are zero is the entry removed, so
    // 0 by 0 works as the way to clear it.
    model.setNodeSize ("chain-0-0", 0.0f, 120.0f);
    ASSERT_TRUE (model.getNodeSize ("chain-0-0").has_value());
    EXPECT_EQ (model.getNodeSize ("chain-0-0")->w, 0.0f);
    EXPECT_EQ (model.getNodeSize ("chain-0-0")->h, 120.0f);
    model.setNodeSize ("chain-0-0", 0.0f, 0.0f);
    EXPECT_FALSE (model.getNodeSize ("chain-0-0").has_value());
    model.setNodeSize ("", 5.0f, 5.0f);
    EXPECT_TRUE (model.nodeSizes.empty());

    // Replaces the whole map, so "osc-0" disappears and is not merged with the new entry.
    model.setAllNodePositions ({ { "osc-1", { 1.0f, 2.0f } } });
    EXPECT_FALSE (model.getNodePosition ("osc-0").has_value());
    EXPECT_EQ (model.getNodePosition ("osc-1")->y, 2.0f);
}

TEST_F (GraphModelTest, EdgesKeepInsertionOrderAndGetRandomIdsWhenNoneGiven)
{
    GraphEdge given;
    given.id = "e1";
    given.fromId = "osc-0";
    given.toId = "master-out";
    EXPECT_EQ (model.addEdge (given), "e1");

    GraphEdge unnamed;
    unnamed.fromId = "osc-1";
    unnamed.toId = "master-out";
    // The same edge is added twice: its own id stays empty, so each call draws a new random one
    // and returns it.
    const auto id1 = model.addEdge (unnamed);
    const auto id2 = model.addEdge (unnamed);

    ASSERT_EQ (model.edges.size(), 3u);
    EXPECT_EQ (model.edges[0].id, "e1");
    EXPECT_EQ (model.edges[1].id, id1);
    EXPECT_EQ (id1.length(), 32);
    EXPECT_TRUE (id1.containsOnly ("0123456789abcdef"));
    EXPECT_NE (id1, id2);
    EXPECT_FALSE (model.edges[1].isParameterEdge());
}

// There are 8 oscillators with 64 chain nodes each, so 7 and 63 are the last valid indices. Writes
// outside are dropped, and reads outside give the default: an empty name or a collapsed panel.
TEST_F (GraphModelTest, NamesIgnoreIndicesOutsideTheArrays)
{
    model.setOscName (3, "Lead");
    model.setOscName (8, "Nope");
    model.setChainNodeName (7, 63, "Last");
    model.setChainNodeName (7, 64, "Nope");
    model.setWarpCollapsed (1, false);
    model.setWarpCollapsed (-1, false);

    EXPECT_EQ (model.getOscName (3), "Lead");
    EXPECT_TRUE (model.getOscName (8).isEmpty());
    EXPECT_EQ (model.getChainNodeName (7, 63), "Last");
    EXPECT_TRUE (model.getChainNodeName (7, 64).isEmpty());
    EXPECT_FALSE (model.isWarpCollapsed (1));
    EXPECT_TRUE (model.isWarpCollapsed (-1));

    // Clearing restores defaults, so the panel opened above is collapsed again.
    model.clear();
    EXPECT_TRUE (model.getOscName (3).isEmpty());
    EXPECT_TRUE (model.isWarpCollapsed (1));
}

TEST (MidiNodeRecordTest, DefaultsAndFreshIds)
{
    const MidiNodeRecord a;
    const MidiNodeRecord b;
    EXPECT_NE (a.id, b.id);
    // The high half of byte 6 holds the UUID version, and 4 marks a random one.
    EXPECT_EQ (a.id.bytes[6] >> 4, 4);
    EXPECT_EQ (a.slotIndex, -1);
    EXPECT_EQ (a.bpmTimes10, 1200);
    EXPECT_EQ (a.loopEndTicks, 1536);
    EXPECT_EQ (a.gatePercent, 70);
    EXPECT_EQ (a.stepCount, 8);
    EXPECT_EQ (a.stepDurationTicks, 24);
    EXPECT_EQ (a.zoomTimes10, 40);
    EXPECT_EQ (a.gridDivision, 4);
    EXPECT_TRUE (a.snapEnabled);
    EXPECT_TRUE (a.upDownInclusive);
    EXPECT_TRUE (a.enabled);
    EXPECT_EQ (a.deviceFilter[0], 0);
    // The last array elements are checked here and below, so the defaults must reach the end of
    // each array.
    EXPECT_EQ (a.arpNotes[127].velocity, 100);
    EXPECT_EQ (a.chordSlots[31].learnedNote, -1);
    EXPECT_EQ (a.chordSlots[31].velocity, 100);
}

// Limits apply twice: the setters cap what they store, and the used-count readers cap again in
// case a field was written directly, as with 255 notes read back as 128.
TEST (MidiNodeRecordTest, CountsAndDeviceFilterFromOutsideAreLimited)
{
    MidiNodeRecord r;
    r.setArpNoteCount (500);
    EXPECT_EQ (r.arpNoteCount, 128);
    r.arpNoteCount = 255;
    EXPECT_EQ (r.usedArpNoteCount(), 128);
    r.setChordSlotCount (33);
    EXPECT_EQ (r.chordSlotCount, 32);
    r.chordSlotCount = 200;
    EXPECT_EQ (r.usedChordSlotCount(), 32);
    r.chordSlots[0].setNoteCount (9);
    EXPECT_EQ (r.chordSlots[0].noteCount, 8);
    r.chordSlots[0].noteCount = 50;
    EXPECT_EQ (r.chordSlots[0].usedNoteCount(), 8);

    r.setDeviceFilter ("Keystation");
    EXPECT_STREQ (r.deviceFilter, "Keystation");

    // Of 100 characters 63 are kept, followed by the terminator.
    const std::string longName (100, 'x');
    r.setDeviceFilter (longName.c_str());
    EXPECT_EQ (std::strlen (r.deviceFilter), 63u);

    // 62 ASCII bytes then a two-byte character: the character must not be cut in half.
    const std::string accented = std::string (62, 'a') + "\xc3\xa9" + "z";
    r.setDeviceFilter (accented.c_str());
    EXPECT_EQ (std::strlen (r.deviceFilter), 62u);

    // A null pointer is accepted and empties the filter.
    r.setDeviceFilter (nullptr);
    EXPECT_EQ (r.deviceFilter[0], 0);
}

} // namespace
} // namespace lumivarex

/*
 * Drives the groupSave, groupList, groupInsert, groupDelete and groupSetActive calls through a
 * page object and checks both the replies and the synth model behind them. The fixture builds a
 * small graph on oscillator 0, and its save helper turns that graph into a stored group whose id
 * the tests pass on to later calls. Refusal tests take a baseline first, then compare the library
 * file or the graph with it after the bad calls. The success tests look for the fixture's exact
 * values in the placed nodes, so changing a number in the setup means changing the matching
 * expectations.
 */
#include "graph/NodeType.h"
#include "model/ModulationNodes.h"
#include "support/FileIdentity.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
class GroupFunctions : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so graph edits made through this page
    // are not carried to the next test by this member.
    LibraryPage page;
    // Assigned in SetUp from the created modulation node. The id is not fixed, so the JSON
    // arguments have to be assembled around it.
    juce::String modId;

    SynthProcessor& synth() { return *page.processor; }

    // Oscillator 0's chain holds a Gain "Boost" and a Filter; a modulation node "Wobble" exists.
    void SetUp() override
    {
        // Two nodes give the valid ids chain-0-0 and chain-0-1, which makes chain-0-2 the first
        // index out of range in the save refusals.
        std::vector<NodeRecord> nodes (2);
        nodes[0].type = NodeType::Gain;
        nodes[0].p[0] = 0.5f;
        nodes[1].type = NodeType::Filter;
        nodes[1].p[0] = 1234.0f;
        nodes[1].p[1] = 0.7f;
        page.setChain (0, nodes);
        synth().model().graphModel.setChainNodeName (0, 0, "Boost");

        modId = createModNode (synth().model().graphModel);
        // The settings are copied, edited and then handed back through setModNodeSettings, so the
        // change goes through that function and not straight into the node.
        auto settings = synth().model().graphModel.findModulationNode (modId)->settings;
        settings.intervalMs = 250.0f;
        setModNodeSettings (synth().model(), modId, settings);
        // The interval of 250, the disabled state and the name are all looked for again on the
        // placed copy in the round-trip test.
        setModNodeEnabled (synth().model(), modId, false);
        setModNodeName (synth().model().graphModel, modId, "Wobble");
    }

    // Replaces the chain with count default-constructed records. The insert test relies on these
    // counting as used nodes, although no type is set on them.
    void fillChain (int osc, int count) { page.setChain (osc, std::vector<NodeRecord> (count)); }

    juce::String saveDuo()
    {
        // The raw string is closed and reopened around modId to splice it in. Five edge entries go
        // in, two well formed and three odd: an unknown local id, an empty one and a bare number.
        // The group list later reports 3 edges, so two entries are dropped without the save being
        // refused.
        const auto reply = page.call ("groupSave", R"({"name": "Duo", "boundsW": 300, "boundsH": 120, "members": [
            {"kind": "chain", "localId": "g", "nodeId": "chain-0-0", "dx": 10, "dy": 20},
            {"kind": "chain", "localId": "f", "nodeId": "chain-0-1", "dx": 200, "dy": 20},
            {"kind": "modulation", "localId": "m", "nodeId": ")" + modId + R"(", "dx": 100, "dy": 90}],
          "edges": [{"fromLocalId": "g", "fromPort": 0, "toLocalId": "f", "toPort": 0},
                    {"fromLocalId": "m", "toLocalId": "f", "toParamIdx": 0},
                    {"fromLocalId": "x", "toLocalId": "f"},
                    {"fromLocalId": "", "toLocalId": "f"},
                    7]})");
        EXPECT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        return at (reply, "data.groupId").toString();
    }

    // Reads the file from disk on every call, so a check on this text proves what was written out
    // and not merely what the library holds in memory.
    juce::String groupsFileText() { return synth().model().groupLibrary.getFile().loadFileAsString(); }
};

// Every refusal of a save, in member order, leaves the library and its file as they were.
TEST_F (GroupFunctions, SaveRefusals)
{
    // Saving one good group first gives the refusals something to damage: the list must still have
    // one entry and the file must keep the same text.
    saveDuo();
    const auto fileBefore = groupsFileText();
    const auto mod = "\"" + modId + "\"";

    struct Case
    {
        // An owning string is needed because the last case is joined together at run time from the
        // modulation id.
        juce::String args;
        juce::String error;
    };
    const Case cases[] {
        { "{}", "missing name" },
        { R"({"name": "", "members": [{"kind": "osc", "localId": "a", "nodeId": "osc-0"}]})", "missing name" },
        { R"({"name": "G"})", "members must be a non-empty array" },
        { R"({"name": "G", "members": []})", "members must be a non-empty array" },
        { R"({"name": "G", "members": {"kind": "osc"}})", "members must be a non-empty array" },
        { R"({"name": "G", "members": [5]})", "invalid member" },
        { R"({"name": "G", "members": [{"kind": "osc", "localId": "", "nodeId": "osc-0"}]})", "missing localId" },
        { R"({"name": "G", "members": [{"kind": "osc", "localId": "a", "nodeId": "master-out"}]})", "master-out cannot be in a group" },
        { R"({"name": "G", "members": [{"kind": "osc", "localId": "a", "nodeId": "osc-8"}]})", "osc out of range" },
        { R"({"name": "G", "members": [{"kind": "chain", "localId": "a", "nodeId": "chain-9-0"}]})", "chain oscIdx out of range" },
        { R"({"name": "G", "members": [{"kind": "chain", "localId": "a", "nodeId": "chain-0-2"}]})", "chain nodeIdx out of range" },
        { R"({"name": "G", "members": [{"kind": "modulation", "localId": "a", "nodeId": "mod-00"}]})", "unknown modulation id" },
        { R"({"name": "G", "members": [{"kind": "lfo", "localId": "a", "nodeId": "osc-0"}]})", "unknown member kind: lfo" },
        // The first refusal in member order is the one answered.
        { R"({"name": "G", "members": [{"kind": "osc", "localId": "a", "nodeId": "osc-9"}, 5]})", "osc out of range" },
        { R"({"name": "G", "members": [{"kind": "modulation", "localId": "m", "nodeId": )" + mod + R"(}, 5, {"kind": "x"}]})", "invalid member" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        EXPECT_EQ (replyError (page.call ("groupSave", c.args)), c.error);
    }
    // No argument at all is answered differently from an empty object, which gets "missing name"
    // in the first case.
    EXPECT_EQ (replyError (page.call ("groupSave", NativeArgs {})), "missing args");
    EXPECT_EQ (page.data ("groupList").getProperty ("groups", {}).size(), 1);
    EXPECT_EQ (groupsFileText(), fileBefore);
}

// Saved through the page's JSON and placed again: new nodes with the members' settings, names and
// offsets from the anchor, joined by the saved edges.
TEST_F (GroupFunctions, SaveThenInsertRoundTrip)
{
    const auto id = saveDuo();
    ASSERT_TRUE (id.startsWith ("groupdef-"));
    const auto groups = page.data ("groupList").getProperty ("groups", {});
    ASSERT_EQ (groups.size(), 1);
    // The whole line is compared, so key order and number format count too: the saved 300 comes
    // back as 300.0.
    EXPECT_EQ (oneLineJson (groups[0]), "{\"id\": \"" + id + R"(", "name": "Duo", "boundsW": 300.0, "boundsH": 120.0, "memberCount": 3, "edgeCount": 3})");
    EXPECT_TRUE (groupsFileText().contains (id)) << "the library file holds the group";

    // The nodes were saved from oscillator 0. Asking for oscIdx 2 must move them to chain 2, whose
    // ids then start at chain-2-0.
    const auto placed = page.data ("groupInsert", R"({"groupId": ")" + id + R"(", "oscIdx": 2, "anchorX": 1000, "anchorY": 500})");
    const auto ids = placed.getProperty ("insertedNodeIds", {});
    // The ids come back in the order the members were saved: gain, filter, modulation. The
    // indexing below depends on that.
    ASSERT_EQ (ids.size(), 3);
    EXPECT_EQ (ids[0].toString(), "chain-2-0");
    EXPECT_EQ (ids[1].toString(), "chain-2-1");
    const auto newMod = ids[2].toString();
    EXPECT_TRUE (newMod.startsWith ("mod-"));
    EXPECT_NE (newMod, modId);
    EXPECT_EQ ((int) placed.getProperty ("count", 0), 3);
    EXPECT_EQ ((double) placed.getProperty ("boundsW", 0), 300.0);
    EXPECT_EQ ((double) placed.getProperty ("boundsH", 0), 120.0);

    const auto& chain = synth().model().chains[2];
    ASSERT_EQ (chain.usedNodeCount(), 2);
    EXPECT_EQ (chain.nodes[0].type, NodeType::Gain);
    EXPECT_EQ (chain.nodes[0].p[0], 0.5f);
    EXPECT_EQ (chain.nodes[1].type, NodeType::Filter);
    EXPECT_EQ (chain.nodes[1].p[0], 1234.0f);
    EXPECT_EQ (chain.nodes[1].p[1], 0.7f);
    // The copy must get its own node id, because the original stays in chain 0.
    EXPECT_NE (chain.nodes[0].id, synth().model().chains[0].nodes[0].id);
    EXPECT_EQ (synth().model().graphModel.getChainNodeName (2, 0), "Boost");

    const auto* mod = synth().model().graphModel.findModulationNode (newMod);
    ASSERT_NE (mod, nullptr);
    EXPECT_EQ (mod->settings.intervalMs, 250.0f);
    EXPECT_FALSE (mod->enabled);
    EXPECT_EQ (mod->name, "Wobble");

    // Position is anchor plus saved offset: 1000 + 10 = 1010 for the gain's x, 500 + 20 = 520 for
    // the filter's y, and 1000 + 100 = 1100 for the modulation node's x.
    EXPECT_EQ (synth().model().graphModel.getNodePosition ("chain-2-0")->x, 1010.0f);
    EXPECT_EQ (synth().model().graphModel.getNodePosition ("chain-2-1")->y, 520.0f);
    EXPECT_EQ (synth().model().graphModel.getNodePosition (newMod)->x, 1100.0f);

    int audio = 0, modulation = 0;
    for (const auto& e : synth().model().graphModel.edges)
    {
        // An edge saved without toParamIdx is an audio edge and carries -1, while the modulation
        // edge keeps parameter 0. Counting matches instead of stopping at the first also catches
        // an edge that was added twice.
        audio += e.fromId == "chain-2-0" && e.toId == "chain-2-1" && e.toParamIdx == -1 ? 1 : 0;
        modulation += e.fromId == newMod && e.toId == "chain-2-1" && e.toParamIdx == 0 ? 1 : 0;
    }
    EXPECT_EQ (audio, 1);
    EXPECT_EQ (modulation, 1);
    EXPECT_TRUE (page.page.sequence().contains ("event state/graph"));
}

// Placing refuses before it changes anything: an unknown group, too few free oscillators, or a
// chain the group would overfill.
TEST_F (GroupFunctions, InsertRefusalsLeaveTheGraphUnchanged)
{
    const auto duo = saveDuo();
    const auto withOsc = at (page.call ("groupSave", R"({"name": "Osc", "members": [{"kind": "osc", "localId": "o", "nodeId": "osc-0"}]})"),
                             "data.groupId")
                             .toString();
    // The saved group brings two chain nodes, so 63 + 2 = 65 is refused, while 62 + 2 = 64 is
    // accepted at the end of the test.
    fillChain (3, 63);
    // With all eight oscillators enabled there is no free one left for the group that contains an
    // oscillator.
    for (int osc = 0; osc < 8; ++osc)
        synth().model().setOscEnabled (osc, true);

    // Sends the state after the setup changes, so that the last event is a current baseline.
    // Without it, the comparison could start from an event older than the filled chain.
    page.editor->getBridge().emitGraphState();
    const auto graphBefore = oneLineJson (page.lastEvent ("state/graph"));
    const auto edgesBefore = synth().model().graphModel.edges.size();
    const auto modsBefore = synth().model().graphModel.modulationNodes.size();

    struct Case
    {
        juce::String args;
        const char* error;
    };
    const Case cases[] {
        { R"({"groupId": "groupdef-0", "oscIdx": 3})", "unknown groupId" },
        { R"({"groupId": ")" + withOsc + R"("})", "not enough free oscillator slots" },
        { R"({"groupId": ")" + duo + R"(", "oscIdx": 3})", "chain full" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        EXPECT_EQ (replyError (page.call ("groupInsert", c.args)), c.error);
        EXPECT_EQ (oneLineJson (page.lastEvent ("state/graph")), graphBefore);
    }
    // These counts come from the model itself, so a partial insert that sent no event would still
    // be noticed.
    EXPECT_EQ (synth().model().chains[3].usedNodeCount(), 63);
    EXPECT_EQ (synth().model().graphModel.edges.size(), edgesBefore);
    EXPECT_EQ (synth().model().graphModel.modulationNodes.size(), modsBefore);

    // One node fewer and the group fits.
    fillChain (3, 62);
    EXPECT_TRUE (isOkReply (page.call ("groupInsert", R"({"groupId": ")" + duo + R"(", "oscIdx": 3})")));
    EXPECT_EQ (synth().model().chains[3].usedNodeCount(), 64);
}

// A group with an oscillator takes the first free oscillator, whatever "oscIdx" says, and its chain
// nodes go into that oscillator's chain.
TEST_F (GroupFunctions, OscillatorMembersTakeTheFirstFreeOscillator)
{
    // Parameter names count oscillators from 1 and node ids from 0, so osc_1_level belongs to
    // osc-0, and the copy in osc-2 is checked through osc_3_level.
    synth().parameters.getParameter ("osc_1_level")->setValueNotifyingHost (0.3f);
    synth().model().graphModel.setOscName (0, "Lead");
    const auto id = at (page.call ("groupSave", R"({"name": "Voice", "members": [
            {"kind": "osc", "localId": "o", "nodeId": "osc-0"},
            {"kind": "chain", "localId": "g", "nodeId": "chain-0-0"}],
          "edges": [{"fromLocalId": "o", "toLocalId": "g"}]})"),
                        "data.groupId")
                        .toString();
    // Enables oscillators 0 and 1 and disables the rest, making index 2 the first free one. This
    // comes after the save, so it affects the placing only.
    for (int osc = 0; osc < 8; ++osc)
        synth().model().setOscEnabled (osc, osc < 2);

    const auto placed = page.data ("groupInsert", R"({"groupId": ")" + id + R"(", "oscIdx": 5})");
    EXPECT_EQ (oneLineJson (placed.getProperty ("insertedNodeIds", {})), R"(["osc-2", "chain-2-0"])");
    EXPECT_TRUE (synth().model().isOscEnabled (2));
    EXPECT_NEAR (synth().parameters.getParameter ("osc_3_level")->getValue(), 0.3f, 1.0e-6f);
    EXPECT_EQ (synth().model().graphModel.getOscName (2), "Lead");
    // Index 2 can be seen only if at least three oscillators are visible.
    EXPECT_GE (synth().model().visibleOscCount, 3);
    EXPECT_EQ (synth().model().chains[5].usedNodeCount(), 0);
    EXPECT_EQ (synth().model().chains[2].usedNodeCount(), 1);
}

// Deleting is checked against the list and the file, then groupSetActive is checked on its own,
// since it replaces the model's active frames and needs no saved group.
TEST_F (GroupFunctions, DeleteAndActiveFrames)
{
    const auto id = saveDuo();
    EXPECT_EQ (replyError (page.call ("groupDelete", "{}")), "missing groupId");
    // Captured before the delete because the text alone cannot show a rewrite: the same content
    // written again changes the file's identity but not its text.
    const auto written = test::fileIdentity (synth().model().groupLibrary.getFile());
    EXPECT_TRUE (isOkReply (page.call ("groupDelete", R"({"groupId": "groupdef-none"})")));
    EXPECT_NE (test::fileIdentity (synth().model().groupLibrary.getFile()), written) << "an unknown id rewrites the library";
    EXPECT_TRUE (groupsFileText().contains (id)) << "an unknown id rewrites the library";
    EXPECT_TRUE (isOkReply (page.call ("groupDelete", R"({"groupId": ")" + id + R"("})")));
    EXPECT_EQ (page.data ("groupList").getProperty ("groups", {}).size(), 0);
    EXPECT_FALSE (groupsFileText().contains (id));

    // Four entries go in and one is kept. The bare number, the empty id and the absent id are
    // skipped, and the reply is still ok.
    EXPECT_TRUE (isOkReply (page.call ("groupSetActive", R"({"groups": [
        {"id": "frame-1", "name": "Drums", "bx": 1, "by": 2, "bw": 300, "bh": 4e39, "memberNodeIds": ["chain-0-0", "mod-x", 7]},
        5, {"id": "", "name": "no id"}, {"name": "no id either"}]})")));
    // Taken by value, so the loop below can put the frame back after a call has emptied the
    // model's list.
    const auto frames = synth().model().graphModel.activeGroups;
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0].id, "frame-1");
    EXPECT_EQ (frames[0].name, "Drums");
    EXPECT_EQ (frames[0].bx, 1.0f);
    EXPECT_EQ (frames[0].bw, 300.0f);
    // 4e39 is above the largest float, about 3.4e38, and the field ends up as 0 while the frame
    // itself is kept.
    EXPECT_EQ (frames[0].bh, 0.0f) << "a number beyond the float range is refused";
    // The numeric member 7 is kept as the text "7", and mod-x is accepted although no such node
    // was created here.
    EXPECT_EQ (frames[0].memberNodeIds, (std::vector<juce::String> { "chain-0-0", "mod-x", "7" }));

    // An empty array, a value that is not an array and a missing key all clear the frames.
    for (const auto* emptying : { R"({"groups": []})", R"({"groups": "frames"})", "{}" })
    {
        // Restored on each pass; otherwise the second and third inputs would start from an empty
        // list and prove nothing.
        synth().model().graphModel.activeGroups = frames;
        EXPECT_TRUE (isOkReply (page.call ("groupSetActive", emptying)));
        EXPECT_TRUE (synth().model().graphModel.activeGroups.empty()) << emptying;
    }
}
} // namespace
} // namespace lumivarex::test

/*
 * Checks that page calls which add modulation nodes, edges, canvas groups, MIDI nodes, saved
 * groups or presets stop at the limits in stateBounds and answer with a reason. The first tests
 * share a fixture: they send calls as the page does, then compare the reply with the graph model
 * behind it. The later tests build their own LibraryPage on an emptied test home, because they
 * depend on what the group library file or a preset holds. Several tests fill the model or the
 * file directly up to the limit, so that only the deciding step goes through a page call.
 */
#include "graph/StateBounds.h"
#include "library/GroupLibrary.h"
#include "library/NodeGroupTree.h"
#include "library/StateTree.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
class PageCreationBounds : public FunctionPageTest
{
protected:
    // Hands out the live model, not a copy, so a test can fill it directly and see at once what a
    // page call changed.
    GraphModel& graph() const { return synth().model().graphModel; }
};

// Each repeatable thing the page can add has a bound and a refusal the page can show: the call at
// the bound adds nothing and says why, as a full chain or rack does.
TEST_F (PageCreationBounds, ModulationNodesStopAtTheirBoundWithAReply)
{
    // This relies on a new page having no modulation nodes. With one already there, the last call
    // of the loop would be refused and the assertion would name that i.
    for (int i = 0; i < stateBounds::modulationNodes; ++i)
        ASSERT_TRUE (isOkReply (call ("modulationCreate"))) << i;
    const auto refused = call ("modulationCreate");
    EXPECT_EQ (replyError (refused), "modulation full");
    EXPECT_EQ ((int) graph().modulationNodes.size(), stateBounds::modulationNodes);

    // One deleted, one more fits.
    const auto id = graph().modulationNodes.front().id;
    ASSERT_TRUE (isOkReply (call ("modulationDelete", R"({"id": ")" + id + R"("})")));
    EXPECT_TRUE (isOkReply (call ("modulationCreate")));
}

TEST_F (PageCreationBounds, EdgesStopAtTheirBoundWithAReply)
{
    // Edges the graph starts with count towards the bound, so the loop goes by size and leaves
    // room for one. It ends only because addEdge accepts the same osc-1 to master-out edge again
    // and again.
    while ((int) graph().edges.size() < stateBounds::edges - 1)
    {
        GraphEdge e;
        e.fromId = "osc-1";
        e.toId = "master-out";
        graph().addEdge (e);
    }
    const auto edge = R"({"fromId": "osc-2", "fromPort": 0, "toId": "master-out", "toPort": 0})";
    const auto last = call ("graphAddEdge", edge);
    ASSERT_TRUE (isOkReply (last));
    EXPECT_NE (last.getProperty ("data", {}).getProperty ("edgeId", {}).toString(), "");
    // The refused call repeats an edge that exists by now, and the answer must still be about the
    // full graph.
    EXPECT_EQ (replyError (call ("graphAddEdge", edge)), "graph full");
    EXPECT_EQ ((int) graph().edges.size(), stateBounds::edges);
}

// Places and sizes of nodes that are gone make room for new ones; the table never grows past the
// nodes a graph can have.
TEST_F (PageCreationBounds, PlacesOfGoneNodesMakeRoomAndTheTableStaysWithinItsBound)
{
    // None of these ids belongs to a node in the graph, so both tables are full of entries that
    // may be dropped.
    for (int i = 0; i < stateBounds::graphNodes; ++i)
    {
        graph().setNodePosition ("mod-gone-" + juce::String (i), 1.0f, 2.0f);
        graph().setNodeSize ("mod-gone-" + juce::String (i), 10.0f, 20.0f);
    }
    ASSERT_EQ ((int) graph().nodePositions.size(), stateBounds::graphNodes);
    // The model by itself turns down a new id when the table is full. The page calls below place
    // the same node and succeed, because they clear out entries of gone nodes first.
    EXPECT_FALSE (graph().setNodePosition ("chain-0-0", 5.0f, 6.0f));

    EXPECT_TRUE (isOkReply (call ("graphSetNodePosition", R"({"nodeId": "chain-0-0", "x": 5, "y": 6})")));
    EXPECT_TRUE (isOkReply (call ("graphSetNodeSize", R"({"nodeId": "chain-0-0", "w": 50, "h": 60})")));
    EXPECT_EQ (graph().nodePositions.count ("chain-0-0"), 1u);
    EXPECT_EQ (graph().nodeSizes.count ("chain-0-0"), 1u);
    // Dropping a single old entry would leave the table at its bound. A size of at most 2 shows
    // that the gone nodes went together.
    EXPECT_LE ((int) graph().nodePositions.size(), 2);
    EXPECT_LE ((int) graph().nodeSizes.size(), 2);
    EXPECT_EQ (replyError (call ("graphSetNodePosition", R"({"x": 5})")), "missing nodeId");
}

TEST_F (PageCreationBounds, CanvasGroupsAndTheirMembersStopAtTheirBoundsWithAReply)
{
    const auto groups = [] (int count, int members)
    {
        juce::Array<juce::var> list;
        for (int g = 0; g < count; ++g)
        {
            juce::Array<juce::var> ids;
            for (int m = 0; m < members; ++m)
                ids.add ("chain-0-" + juce::String (m));
            // The juce::var made below counts references to this object and frees it, so it needs
            // no delete.
            auto* group = new juce::DynamicObject();
            group->setProperty ("id", "g" + juce::String (g));
            group->setProperty ("name", "Group");
            group->setProperty ("memberNodeIds", ids);
            list.add (juce::var (group));
        }
        return "{\"groups\": " + juce::JSON::toString (list, true) + "}";
    };
    EXPECT_TRUE (isOkReply (call ("groupSetActive", groups (stateBounds::activeGroups, 2))));
    EXPECT_EQ ((int) graph().activeGroups.size(), stateBounds::activeGroups);
    // The expected texts hold 256 and 1024 as literals, while the calls take their counts from
    // stateBounds, so the two must agree.
    EXPECT_EQ (replyError (call ("groupSetActive", groups (stateBounds::activeGroups + 1, 2))),
               "at most 256 groups on the canvas");
    EXPECT_EQ (replyError (call ("groupSetActive", groups (1, stateBounds::groupMembers + 1))),
               "a group holds at most 1024 members");
    // Neither refused list may be applied even in part: the one-group list, for example, would
    // have left a count of 1.
    EXPECT_EQ ((int) graph().activeGroups.size(), stateBounds::activeGroups);
}

TEST_F (PageCreationBounds, MidiNodesStopAtTheEngineSlotsWithAReply)
{
    for (int i = 0; i < stateBounds::midiNodes; ++i)
        ASSERT_TRUE (isOkReply (call ("midiNodeCreate"))) << i;
    EXPECT_EQ (replyError (call ("midiNodeCreate")), "midi-node pool exhausted");
}

// A group library that cannot take one more group without growing past what it reads back refuses
// the save, and keeps every group it had.
TEST (PageCreationBoundsLibrary, AGroupSaveIntoAFullLibraryIsRefusedWithAReply)
{
    clearTestHome();
    LibraryPage page;
    auto& library = page.processor->model().groupLibrary;
    GroupDefinition big;
    // The most members with the longest names make a group far larger than the few bytes left free
    // below.
    for (int m = 0; m < stateBounds::groupMembers; ++m)
    {
        GroupMemberDef member;
        member.localId = "m" + juce::String (m);
        member.name = juce::String::repeatedString ("n", stateBounds::nameChars);
        member.type = "Gain";
        big.members.push_back (member);
    }

    // A library a few bytes short of its bound, as many saves before would leave it.
    juce::ValueTree root ("Groups");
    big.id = "groupdef-0";
    big.name = "Kept";
    root.appendChild (writeGroupDef (big), nullptr);
    auto text = root.createXml()->toString();
    // Leaves 16 bytes free. If the text were 1000 bytes under the bound, room would be 984 and the
    // padded file would end 16 bytes short of it. A space is one byte in UTF-8, so characters and
    // bytes agree.
    const auto room = (int) (stateBounds::libraryBytes - (juce::int64) text.getNumBytesAsUTF8()) - 16;
    // The spaces go before the closing tag, which keeps the XML well formed.
    text = text.replace ("</Groups>", juce::String::repeatedString (" ", room) + "</Groups>");
    ASSERT_TRUE (library.getFile().replaceWithText (text));
    library.loadGroupLibrary();
    ASSERT_EQ (library.size(), 1u);

    juce::Result result = juce::Result::ok();
    // A refusal shows as an empty id, with the reason in the result passed by pointer.
    EXPECT_TRUE (library.createGroupDefinition ("Big", 10.0f, 10.0f, big.members, {}, &result).isEmpty());
    EXPECT_EQ (result.getErrorMessage(), "group library full");
    const auto reply = page.call ("groupSave", R"({"name": "Pair", "members": [{"kind": "osc", "localId": "o", "nodeId": "osc-0", "dx": 0, "dy": 0}], "edges": []})");
    EXPECT_EQ (replyError (reply), "group library full");
    EXPECT_EQ (library.size(), 1u);
    // The size still includes the padding, so a file rewritten without it would be noticed here.
    EXPECT_EQ (library.getFile().getSize(), (juce::int64) text.getNumBytesAsUTF8());

    // A library with room takes the group.
    library.clearGroupLibrary();
    // The same arguments were refused above, so only the lack of room can have been the cause.
    EXPECT_TRUE (isOkReply (page.call ("groupSave", R"({"name": "Pair", "members": [{"kind": "osc", "localId": "o", "nodeId": "osc-0", "dx": 0, "dy": 0}], "edges": []})")));
}

// A preset holding more than a state can is refused at its install with what it holds too much of,
// instead of being installed and cut at every load.
TEST (PageCreationBoundsLibrary, AWidePresetIsRefusedAtItsInstallSayingWhatItHoldsTooMuchOf)
{
    clearTestHome();
    LibraryPage page;
    juce::MemoryBlock block;
    page.processor->getStateInformation (block);
    auto state = parseStateBlock (block.getData(), (int) block.getSize());
    auto layout = state.getChildWithName (stateIds::graphLayout);
    ASSERT_TRUE (layout.isValid());

    // Wraps a state as a preset file does: state block, then Base64, then the payload of a JSON
    // object passed as text.
    const auto install = [&page] (const juce::ValueTree& s)
    {
        const auto wide = makeStateBlock (s);
        auto* lpreset = new juce::DynamicObject();
        lpreset->setProperty ("payload", juce::Base64::toBase64 (wide.getData(), wide.getSize()));
        auto* args = new juce::DynamicObject();
        args->setProperty ("name", "Wide");
        args->setProperty ("lpreset", juce::JSON::toString (juce::var (lpreset)));
        return page.call ("presetInstallFromLpreset", NativeArgs { juce::var (args) });
    };
    // The unchanged state installs, so the refusals below come from what is added to it.
    EXPECT_TRUE (isOkReply (install (state)));

    // A ValueTree variable only refers to shared data. Without the deep copy, the added elements
    // would also end up in the state that the last case starts from.
    auto wide = state.createCopy();
    auto wideLayout = wide.getChildWithName (stateIds::graphLayout);
    for (int i = 0; i < 100000; ++i)
    {
        juce::ValueTree pos ("Pos");
        pos.setProperty ("id", "mod-" + juce::String (i), nullptr);
        wideLayout.appendChild (pos, nullptr);
    }
    EXPECT_EQ (replyError (install (wide)), "install failed: the preset holds more than a synthesizer state can: more than "
                                            + juce::String (stateBounds::graphNodes) + " \"Pos\" elements in \"GraphLayout\"");

    auto named = state.createCopy();
    // 5 << 20 is 5 × 1,048,576 = 5,242,880, the length the reply must name.
    named.getChildWithName (stateIds::graphLayout).setProperty ("sampleBrowserPanelsJson", juce::String::repeatedString ("x", 5 << 20), nullptr);
    EXPECT_TRUE (replyError (install (named)).contains ("\"sampleBrowserPanelsJson\" text of 5242880 characters"));
}
} // namespace
} // namespace lumivarex::test

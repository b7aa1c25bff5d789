// The work of keeping groups grows with what a person saves, never with what a page call or a
// state brings: line ends are converted in one pass, a group holds no more than a graph does, and a
// restore adds a bounded number of groups to the person's library.

#include "engine/ProcessorTestRig.h"
#include "library/GroupLibrary.h"
#include "library/PresetFiles.h"
#include "library/StateTree.h"
#include "model/GroupPlacement.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
// The heap blocks the conversion of a text of that many lines takes: a copy of the rest of the text
// at every line end would take one per line.
TEST (GroupLibraryBounds, LineEndsAreConvertedInOnePass)
{
    test::clearTestHome();
    const auto file = test::getTestHome().getChildFile ("lines.txt");
    for (int lines : { 100, 20000 })
    {
        SCOPED_TRACE (lines);
        juce::String text;
        for (int i = 0; i < lines; ++i)
            text << "line" << i << (i % 3 == 0 ? "\r\n" : "\n");
        text << "lone\rend";

        const auto before = test::allocationsOnThisThread();
        ASSERT_TRUE (replaceFileWithText (file, text).wasOk());
        const auto taken = test::allocationsOnThisThread() - before;
        EXPECT_LT (taken, 400u);

        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));
        const juce::String back ((const char*) written.getData(), written.getSize());
        EXPECT_EQ (back, text.replace ("\r\n", "\n").replace ("\n", "\r\n"));
    }
    test::clearTestHome();
}

TEST (GroupLibraryBounds, AGroupHoldsNoMoreMembersOrEdgesThanAGraph)
{
    test::clearTestHome();
    test::ProcessorRig rig;
    const auto membersOf = [] (int count)
    {
        std::vector<GroupMemberSelection> members;
        for (int i = 0; i < count; ++i)
            members.push_back ({ "osc", "m" + juce::String (i), "osc-0" });
        return members;
    };
    const auto edgesOf = [] (int count) { return std::vector<GroupEdgeDef> ((size_t) count, { "m0", 0, "m1", 0, -1 }); };

    const struct { int members, edges; bool saved; } cases[] {
        { maxGroupMembers, 10, true },
        { maxGroupMembers + 1, 10, false },
        { 20000, 10, false },
        { 2, maxGroupEdges, true },
        { 2, maxGroupEdges + 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.members) + " members, " + juce::String (c.edges) + " edges");
        const auto before = rig->model().groupLibrary.size();
        const auto result = saveNodeGroup (rig->model(), "Wide", membersOf (c.members), edgesOf (c.edges), 100.0f, 100.0f);
        EXPECT_EQ (result.error.isEmpty(), c.saved) << result.error;
        EXPECT_EQ (rig->model().groupLibrary.size(), before + (c.saved ? 1u : 0u));
    }

    // A library file holding a wider group reads it cut to the bound.
    juce::String wide ("<Groups><GroupDef id=\"groupdef-wide\" name=\"W\">");
    for (int i = 0; i < maxGroupMembers + 50; ++i)
        wide << "<Member kind=\"1\" localId=\"m" << i << "\"/>";
    for (int i = 0; i < maxGroupEdges + 50; ++i)
        wide << "<GroupEdge from=\"m0\" to=\"m1\"/>";
    wide << "</GroupDef></Groups>";
    const auto path = test::getTestHome().getChildFile ("wide.json");
    ASSERT_TRUE (path.replaceWithText (wide));
    GroupLibrary library (path);
    library.loadGroupLibrary();
    const auto read = library.findGroupDefinition ("groupdef-wide");
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->members.size(), (size_t) maxGroupMembers);
    EXPECT_EQ (read->edges.size(), (size_t) maxGroupEdges);
    test::clearTestHome();
}

TEST (GroupLibraryBounds, ARestoreAddsABoundedNumberOfGroups)
{
    test::clearTestHome();
    test::ProcessorRig rig;
    juce::MemoryBlock block;
    rig->getStateInformation (block);
    auto state = parseStateBlock (block.getData(), (int) block.getSize());
    auto layout = state.getChildWithName (stateIds::graphLayout);
    for (int i = 0; i < 1000; ++i)
    {
        juce::ValueTree group ("GroupDef");
        group.setProperty ("id", "groupdef-carried-" + juce::String (i), nullptr);
        group.setProperty ("name", "Carried", nullptr);
        juce::ValueTree member ("Member");
        member.setProperty ("kind", 1, nullptr);
        member.setProperty ("localId", "a", nullptr);
        group.appendChild (member, nullptr);
        layout.appendChild (group, nullptr);
    }
    const auto carried = makeStateBlock (state);
    for (int restore = 0; restore < 2; ++restore)
        rig->setStateInformation (carried.getData(), (int) carried.getSize());
    EXPECT_EQ (rig->model().groupLibrary.size(), (size_t) maxGroupsAddedByRestore);
    test::clearTestHome();
}
} // namespace
} // namespace lumivarex

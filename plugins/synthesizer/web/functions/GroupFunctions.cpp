/*
 * Saves selections of nodes as reusable groups, places saved groups in the graph and keeps the
 * list of group frames on the canvas. Requests arrive as loosely typed JSON, which the handlers
 * first turn into plain records and only then pass to the model. Saving and frame updates build
 * their whole list locally, so a refusal midway leaves the model's list as it was. Errors from the
 * model operations are passed on to the page as text.
 */
#include "web/functions/GroupFunctions.h"

#include "engine/SynthProcessor.h"
#include "model/GroupPlacement.h"
#include "web/JsonValues.h"
#include "web/LibraryJson.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

namespace lumivarex
{
namespace
{
// Anything but an array gives an empty list, so a group without "edges" is saved with none.
// Elements that are not objects are skipped without an error, and the local ids are not compared
// with the group's members here.
std::vector<GroupEdgeDef> readEdges (const juce::var& value)
{
    std::vector<GroupEdgeDef> edges;
    if (const auto* list = value.getArray())
    {
        for (const auto& element : *list)
        {
            const auto* e = element.getDynamicObject();
            if (e == nullptr)
                continue;
            GroupEdgeDef edge;
            edge.from = readTextArg (*e, "fromLocalId");
            edge.to = readTextArg (*e, "toLocalId");
            edge.fromPort = readIntegerArg (*e, "fromPort");
            edge.toPort = readIntegerArg (*e, "toPort");
            // Present (a null reading as 0): a modulation edge; absent: an audio edge.
            edge.toParamIdx = e->hasProperty ("toParamIdx") ? readIntegerArg (*e, "toParamIdx") : -1;
            edges.push_back (edge);
        }
    }
    return edges;
}

//==============================================================================
NativeReply groupList (SynthProcessor& processor, const NativeArgs&)
{
    juce::Array<juce::var> groups;
    for (const auto& group : processor.model().groupLibrary.getDefinitions())
        groups.add (serializeGroupDefinition (group));
    return makeOkDataReply (makeJsonObject ({ { "groups", std::move (groups) } }));
}

// Works in two passes: each member is first tried on its own, then the whole selection is saved in
// one call.
NativeReply groupSave (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto name = readTextArg (a, "name");
    if (name.isEmpty())
        return makeErrorReply ("missing name");

    // The pointer refers to the array inside the arguments and is null for any other kind of
    // value, so it is tested before isEmpty().
    const auto* members = a.getProperty ("members").getArray();
    if (members == nullptr || members->isEmpty())
        return makeErrorReply ("members must be a non-empty array");

    // Members are checked in order; the first refusal ends the save with nothing stored.
    std::vector<GroupMemberSelection> selection;
    for (const auto& element : *members)
    {
        const auto* m = element.getDynamicObject();
        if (m == nullptr)
            return makeErrorReply ("invalid member");

        GroupMemberSelection member { readTextArg (*m, "kind"), readTextArg (*m, "localId"), readTextArg (*m, "nodeId"),
                                      readNumberArg (*m, "dx"), readNumberArg (*m, "dy") };
        // Only the error of this trial capture is used. What it captured is dropped, and
        // saveNodeGroup receives the selection instead.
        if (const auto refused = captureGroupMember (processor.model(), member).error; refused.isNotEmpty())
            return makeErrorReply (refused);
        selection.push_back (std::move (member));
    }

    const auto saved = saveNodeGroup (processor.model(), name, selection, readEdges (a.getProperty ("edges")),
                                      readNumberArg (a, "boundsW"), readNumberArg (a, "boundsH"));
    if (saved.error.isNotEmpty())
        return makeErrorReply (saved.error);
    return makeOkDataReply (makeJsonObject ({ { "groupId", saved.groupId } }));
}

NativeReply groupDelete (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto id = readTextArg (a, "groupId");
    if (id.isEmpty())
        return makeErrorReply ("missing groupId");

    // A failure reply does not mean the group is still there: as its text says, the group is gone
    // for now but comes back once the synthesizer is opened again.
    if (const auto deleted = processor.model().groupLibrary.deleteGroupDefinition (id); deleted.failed())
        return makeErrorReply ("the group is deleted only until the synthesizer closes: " + deleted.getErrorMessage());
    return makeOkReply();
}

// Has no check of its own for a missing groupId; whatever insertNodeGroup objects to comes back in
// placed.error. The anchor is passed on as read, and the oscillator index is read with the range 0
// to numOscillators - 1.
NativeReply groupInsert (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const auto placed = insertNodeGroup (processor.model(), readTextArg (a, "groupId"),
                                         readIntegerArg (a, "oscIdx", 0, 0, numOscillators - 1),
                                         readNumberArg (a, "anchorX"), readNumberArg (a, "anchorY"));
    if (placed.error.isNotEmpty())
        return makeErrorReply (placed.error);

    juce::Array<juce::var> ids;
    for (const auto& id : placed.insertedNodeIds)
        ids.add (id);
    // Taken before the reply is built, because the list below is evaluated from left to right and
    // moves ids away first. With three inserted nodes this holds 3, whereas ids.size() at "count"
    // would read the emptied array.
    const int count = ids.size();
    return makeOkDataReply (makeJsonObject ({ { "insertedNodeIds", std::move (ids) },
                                              { "count", count },
                                              { "boundsW", floatJson (placed.boundsW) },
                                              { "boundsH", floatJson (placed.boundsH) } }));
}

NativeReply groupSetActive (SynthProcessor& processor, const juce::DynamicObject& a)
{
    // The page's frames replace the list whole; member ids need not name existing nodes.
    std::vector<ActiveGroupRecord> groups;
    // If "groups" is missing or not an array, the list stays empty and the assignment at the end
    // clears all frames.
    if (const auto* list = a.getProperty ("groups").getArray())
    {
        for (const auto& element : *list)
        {
            const auto* g = element.getDynamicObject();
            if (g == nullptr)
                continue;
            ActiveGroupRecord group;
            group.id = readTextArg (*g, "id");
            // A frame without an id is dropped silently and does not count towards the limit
            // below.
            if (group.id.isEmpty())
                continue;
            group.name = readTextArg (*g, "name");
            group.bx = readNumberArg (*g, "bx");
            group.by = readNumberArg (*g, "by");
            group.bw = readNumberArg (*g, "bw");
            group.bh = readNumberArg (*g, "bh");
            if (const auto* memberIds = g->getProperty ("memberNodeIds").getArray())
            {
                // Exactly groupMembers members pass, since this compares a finished count. The
                // test on groups further down uses >= because it asks for room for one more.
                if (memberIds->size() > stateBounds::groupMembers)
                    return makeErrorReply ("a group holds at most " + juce::String (stateBounds::groupMembers) + " members");
                for (const auto& memberId : *memberIds)
                    group.memberNodeIds.push_back (memberId.toString());
            }
            if (groups.size() >= (size_t) stateBounds::activeGroups)
                return makeErrorReply ("at most " + juce::String (stateBounds::activeGroups) + " groups on the canvas");
            groups.push_back (std::move (group));
        }
    }

    // Locked only now, so parsing and refusals happen without holding up others who need the edit
    // lock. It covers the replacement of the list and is released on return.
    const juce::ScopedLock lock (processor.model().getEditLock());
    processor.model().graphModel.activeGroups = std::move (groups);
    return makeOkReply();
}
} // namespace

// Listing is Plain because it changes nothing; the other four refresh the whole page. For an
// insert, the table can ask beforehand which node types the group named by the same "groupId"
// would bring in.
void addGroupFunctions (NativeFunctionRegistry& table)
{
    table.add ("groupList", NativeWrapperKind::Plain, groupList);
    table.addRefreshAll ("groupSave", true, makeArgumentsHandler (groupSave));
    table.addRefreshAll ("groupDelete", true, makeArgumentsHandler (groupDelete));
    table.addRefreshAll ("groupInsert", true, makeArgumentsHandler (groupInsert));
    table.setTypesItMayAdd ("groupInsert", [] (SynthProcessor& processor, const juce::DynamicObject& a)
                            { return nodeTypesOfGroup (processor.model(), readTextArg (a, "groupId")); });
    table.addRefreshAll ("groupSetActive", true, makeArgumentsHandler (groupSetActive));
}
} // namespace lumivarex

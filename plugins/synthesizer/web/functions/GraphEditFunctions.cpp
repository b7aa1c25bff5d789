/*
 * Carries the page's graph edits into the model: undo steps, node places and sizes, edges, the
 * canvas view and the modulation nodes. A handler reads its arguments from the call's object,
 * hands them to a model operation and turns the outcome into a reply. Handlers that return nothing
 * get their id, and the message for a missing one, from the wrapper they are registered with. The
 * functions at the end enter the handlers under the names the page calls and choose there how much
 * of the page is refreshed.
 */
#include "web/functions/GraphEditFunctions.h"

#include "engine/SynthProcessor.h"
#include "model/GraphEditOps.h"
#include "model/ModulationNodes.h"
#include "web/ModulationJson.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

namespace lumivarex
{
namespace
{
// Width and height share these bounds.
constexpr int minWindowSide = 200;
constexpr int maxWindowSide = 4000;

//==============================================================================
// Undo and redo answer "ok" whether or not there was anything to take back or do again; the full
// refresh that follows shows the page the values they restored. The page's edits of several calls
// (a node added, placed and wired in) are one step between a gesture's begin and end.
template <auto historyAction>
NativeReply onHistory (SynthProcessor& processor, const NativeArgs&)
{
    (processor.undoHistory.*historyAction)();
    return makeOkReply();
}

// Registered for undo and redo alike, so the answer cannot depend on which of the two is about to
// run.
std::vector<int> typesUndoMayRestore (SynthProcessor& processor, const juce::DynamicObject&)
{
    return processor.undoHistory.nodeTypesItMayRestore();
}

//==============================================================================
// Node ids need not name an existing node; a full table first lets go of the places and sizes of
// nodes that are gone.
template <typename Store>
NativeReply storeOrPrune (SynthProcessor& processor, Store&& store)
{
    // The comma runs the pruning and drops its result; the second store() then decides. A first
    // success ends the test before anything is pruned. Since store() may run twice, a callable
    // passed here must be repeatable.
    if (store() || (forgetPlacesOfGoneNodes (processor.model()), store()))
        return makeOkReply();
    // Reached only when the try after the pruning fails too.
    return makeErrorReply ("graph full");
}

NativeReply setNodePosition (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto nodeId = readTextArg (args, "nodeId");
    if (nodeId.isEmpty())
        return makeErrorReply ("missing nodeId");
    const float x = readNumberArg (args, "x"), y = readNumberArg (args, "y");
    // Capturing by reference holds because storeOrPrune calls the lambda before it returns and
    // keeps no copy.
    return storeOrPrune (processor, [&] { return processor.model().graphModel.setNodePosition (nodeId, x, y); });
}

// Both sides 0 or less remove the entry: the node goes back to the page's default size.
NativeReply setNodeSize (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto nodeId = readTextArg (args, "nodeId");
    if (nodeId.isEmpty())
        return makeErrorReply ("missing nodeId");
    const float w = readNumberArg (args, "w"), h = readNumberArg (args, "h");
    return storeOrPrune (processor, [&] { return processor.model().graphModel.setNodeSize (nodeId, w, h); });
}

NativeReply graphSetViewport (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const float zoom = readNumberArg (args, "zoom");
    // A zoom of 0, a negative one or a NaN fails the comparison and is stored as 1, while 0.25
    // passes unchanged. The pan values go on as they were read.
    return makeResultReply (processor.model().setCanvasView (zoom > 0.0f ? zoom : 1.0f, readNumberArg (args, "panX"),
                                                         readNumberArg (args, "panY")));
}

NativeReply graphSetWindowSize (SynthProcessor& processor, const juce::DynamicObject& args)
{
    return makeResultReply (processor.model().setCanvasWindowSize (readIntegerArg (args, "w", 0, minWindowSide, maxWindowSide),
                                                               readIntegerArg (args, "h", 0, minWindowSide, maxWindowSide)));
}

NativeReply graphAddEdge (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto fromId = readTextArg (args, "fromId");
    const auto toId = readTextArg (args, "toId");
    if (fromId.isEmpty() || toId.isEmpty())
        return makeErrorReply ("missing fromId or toId");
    // Checked before the edge is made, so a graph already holding stateBounds::edges edges takes
    // no more. This case is an error reply, unlike a refusal by addGraphEdge below, which still
    // answers ok.
    if (processor.model().graphModel.edges.size() >= (size_t) stateBounds::edges)
        return makeErrorReply ("graph full");

    // A refused edge answers an empty id: the only sign of the refusal.
    const auto edgeId = addGraphEdge (processor.model(), readTextArg (args, "id"), fromId, readIntegerArg (args, "fromPort"), toId,
                                      readIntegerArg (args, "toPort"), readIntegerArg (args, "toParamIdx", -1),
                                      readTextArg (args, "toHandle"));
    // The var built from this pointer holds a counted reference, so the object is freed with the
    // reply and must not be deleted here.
    auto* data = new juce::DynamicObject();
    data->setProperty ("edgeId", edgeId);
    return makeOkDataReply (juce::var (data));
}

// Returns nothing, so an id that matches no edge cannot be reported to the page from here.
void removeEdges (SynthProcessor& processor, const juce::String& edgeId, const juce::DynamicObject&)
{
    removeEdgeById (processor.model(), edgeId);
}

//==============================================================================
NativeReply modulationCreate (SynthProcessor& processor, const NativeArgs&)
{
    // An empty id is the sign that no node was made, so it has to be tested before the reply is
    // built.
    const auto id = createModNode (processor.model().graphModel);
    if (id.isEmpty())
        return makeErrorReply ("modulation full");
    auto* data = new juce::DynamicObject();
    data->setProperty ("id", id);
    return makeOkDataReply (juce::var (data));
}

// Ids that name no modulation node change nothing and are no error.
void deleteModulationNode (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject&)
{
    // The deletion recompiles the modulation routing itself, so what the node drove loses it at once.
    deleteModNode (processor.model(), id);
    // Has to follow the deletion: while the node still exists its edges have both ends, and
    // pruning would leave them in place.
    pruneDanglingEdges (processor.model());
}

void setModulationCurve (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    // The settings are parsed from "curve" as one value, not field by field. If the property is
    // absent, the parser receives a void var.
    setModNodeSettings (processor.model(), id, parseModulationNode (args.getProperty ("curve")));
}

void setModulationName (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    // An empty name is not refused here; it goes to the setter like any other.
    setModNodeName (processor.model().graphModel, id, readTextArg (args, "name"));
}

void setModulationEnabled (SynthProcessor& processor, const juce::String& id, const juce::DynamicObject& args)
{
    setModNodeEnabled (processor.model(), id, readFlagArg (args, "enabled"));
}
} // namespace

// The four calls work on the history itself, so they are given the role Outside. Undo and redo can
// bring nodes back, hence the extra function that tells the table which node types to expect.
void addUndoFunctions (NativeFunctionRegistry& table)
{
    table.addRefreshAll ("undo", true, onHistory<&EditHistory::undo>);
    table.addRefreshAll ("redo", true, onHistory<&EditHistory::redo>);
    table.add ("editGestureBegin", NativeWrapperKind::Plain, onHistory<&EditHistory::beginGesture>);
    table.add ("editGestureEnd", NativeWrapperKind::Plain, onHistory<&EditHistory::endGesture>);
    for (const auto* name : { "undo", "redo", "editGestureBegin", "editGestureEnd" })
        table.setEditHistoryRole (name, EditHistoryRole::Outside);
    table.setTypesItMayAdd ("undo", typesUndoMayRestore);
    table.setTypesItMayAdd ("redo", typesUndoMayRestore);
}

// Adding or removing an edge is registered with a graph refresh. Places, sizes and the view are
// registered as Plain.
void addGraphCanvasFunctions (NativeFunctionRegistry& table)
{
    table.add ("graphSetNodePosition", NativeWrapperKind::Plain, makeArgumentsHandler (setNodePosition));
    table.add ("graphAddEdge", NativeWrapperKind::RefreshGraph, makeArgumentsHandler (graphAddEdge));
    table.add ("graphRemoveEdge", NativeWrapperKind::RefreshGraph, makeNamedEditHandler ("edgeId", "missing edgeId", removeEdges));
    table.add ("graphSetViewport", NativeWrapperKind::Plain, makeArgumentsHandler (graphSetViewport));
    table.add ("graphSetWindowSize", NativeWrapperKind::Plain, makeArgumentsHandler (graphSetWindowSize));
    table.add ("graphSetNodeSize", NativeWrapperKind::Plain, makeArgumentsHandler (setNodeSize));
}

// Creating a node refreshes everything and deleting one refreshes the graph, while changes to an
// existing node are Plain. The "id" given to the wrapper is the argument it reads before the
// handlers above receive it as their second parameter.
void addModulationNodeFunctions (NativeFunctionRegistry& table)
{
    table.addRefreshAll ("modulationCreate", true, modulationCreate);
    table.add ("modulationDelete", NativeWrapperKind::RefreshGraph, makeNamedEditHandler ("id", "missing id", deleteModulationNode));
    table.add ("modulationSet", NativeWrapperKind::Plain, makeNamedEditHandler ("id", "missing id", setModulationCurve));
    table.add ("modulationSetName", NativeWrapperKind::Plain, makeNamedEditHandler ("id", "missing id", setModulationName));
    table.add ("modulationSetEnabled", NativeWrapperKind::Plain, makeNamedEditHandler ("id", "missing id", setModulationEnabled));
}
} // namespace lumivarex

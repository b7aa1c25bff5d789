#include "web/functions/GraphEditFunctions.h"

#include "engine/SynthProcessor.h"
#include "graph/GraphEditOps.h"
#include "graph/ModulationNodes.h"
#include "web/ModulationJson.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

namespace lumivarex
{
namespace
{
constexpr int minWindowSide = 200;
constexpr int maxWindowSide = 4000;

//==============================================================================
// Undo and redo answer "ok" whether or not there was anything to take back or do again; the full
// refresh that follows shows the page the values they restored.
NativeReply undo (SynthProcessor& processor, const NativeArgs&)
{
    processor.undoHistory.undo();
    return makeOkReply();
}

NativeReply redo (SynthProcessor& processor, const NativeArgs&)
{
    processor.undoHistory.redo();
    return makeOkReply();
}

//==============================================================================
NativeReply graphSetNodePosition (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto id = readTextArg (args, "nodeId");
    if (id.isEmpty())
        return makeErrorReply ("missing nodeId");
    processor.graphModel.setNodePosition (id, readNumberArg (args, "x"), readNumberArg (args, "y"));
    return makeOkReply();
}

NativeReply graphSetNodeSize (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto id = readTextArg (args, "nodeId");
    if (id.isEmpty())
        return makeErrorReply ("missing nodeId");
    // Both sides 0 or less remove the entry: the node goes back to the page's default size.
    processor.graphModel.setNodeSize (id, readNumberArg (args, "w"), readNumberArg (args, "h"));
    return makeOkReply();
}

NativeReply graphSetViewport (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const float zoom = readNumberArg (args, "zoom");
    processor.setCanvasView (zoom > 0.0f ? zoom : 1.0f, readNumberArg (args, "panX"), readNumberArg (args, "panY"));
    return makeOkReply();
}

NativeReply graphSetWindowSize (SynthProcessor& processor, const juce::DynamicObject& args)
{
    processor.setCanvasWindowSize (readIntegerArg (args, "w", 0, minWindowSide, maxWindowSide),
                                   readIntegerArg (args, "h", 0, minWindowSide, maxWindowSide));
    return makeOkReply();
}

NativeReply graphAddEdge (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto fromId = readTextArg (args, "fromId");
    const auto toId = readTextArg (args, "toId");
    if (fromId.isEmpty() || toId.isEmpty())
        return makeErrorReply ("missing fromId or toId");

    // A refused edge answers an empty id: the only sign of the refusal.
    const auto edgeId = addGraphEdge (processor, readTextArg (args, "id"), fromId, readIntegerArg (args, "fromPort"), toId,
                                      readIntegerArg (args, "toPort"), readIntegerArg (args, "toParamIdx", -1),
                                      readTextArg (args, "toHandle"));
    auto* data = new juce::DynamicObject();
    data->setProperty ("edgeId", edgeId);
    return makeOkDataReply (juce::var (data));
}

NativeReply graphRemoveEdge (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto id = readTextArg (args, "edgeId");
    if (id.isEmpty())
        return makeErrorReply ("missing edgeId");
    removeEdgeById (processor, id);
    return makeOkReply();
}

//==============================================================================
// Ids that name no modulation node change nothing and are no error.
NativeReply modulationCreate (SynthProcessor& processor, const NativeArgs&)
{
    auto* data = new juce::DynamicObject();
    {
        const juce::ScopedLock lock (processor.getEditLock());
        data->setProperty ("id", createModNode (processor.graphModel));
    }
    return makeOkDataReply (juce::var (data));
}

NativeReply modulationDelete (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto id = readTextArg (args, "id");
    if (id.isEmpty())
        return makeErrorReply ("missing id");
    // The deletion recompiles the modulation routing itself, so what the node drove loses it at once.
    deleteModNode (processor, id);
    pruneDanglingEdges (processor);
    return makeOkReply();
}

NativeReply modulationSet (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto id = readTextArg (args, "id");
    if (id.isEmpty())
        return makeErrorReply ("missing id");
    setModNodeSettings (processor, id, parseModulationNode (args.getProperty ("curve")));
    return makeOkReply();
}

NativeReply modulationSetName (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto id = readTextArg (args, "id");
    if (id.isEmpty())
        return makeErrorReply ("missing id");
    setModNodeName (processor.graphModel, id, readTextArg (args, "name"));
    return makeOkReply();
}

NativeReply modulationSetEnabled (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto id = readTextArg (args, "id");
    if (id.isEmpty())
        return makeErrorReply ("missing id");
    setModNodeEnabled (processor, id, readFlagArg (args, "enabled"));
    return makeOkReply();
}
} // namespace

void addUndoFunctions (NativeFunctionRegistry& table)
{
    table.addRefreshAll ("undo", true, undo);
    table.addRefreshAll ("redo", true, redo);
}

void addGraphCanvasFunctions (NativeFunctionRegistry& table)
{
    table.add ("graphSetNodePosition", NativeWrapperKind::Plain, makeEditArgumentsHandler (graphSetNodePosition));
    table.add ("graphAddEdge", NativeWrapperKind::RefreshGraph, makeEditArgumentsHandler (graphAddEdge));
    table.add ("graphRemoveEdge", NativeWrapperKind::RefreshGraph, makeEditArgumentsHandler (graphRemoveEdge));
    table.add ("graphSetViewport", NativeWrapperKind::Plain, makeEditArgumentsHandler (graphSetViewport));
    table.add ("graphSetWindowSize", NativeWrapperKind::Plain, makeEditArgumentsHandler (graphSetWindowSize));
    table.add ("graphSetNodeSize", NativeWrapperKind::Plain, makeEditArgumentsHandler (graphSetNodeSize));
}

void addModulationNodeFunctions (NativeFunctionRegistry& table)
{
    table.addRefreshAll ("modulationCreate", true, modulationCreate);
    table.add ("modulationDelete", NativeWrapperKind::RefreshGraph, makeEditArgumentsHandler (modulationDelete));
    table.add ("modulationSet", NativeWrapperKind::Plain, makeEditArgumentsHandler (modulationSet));
    table.add ("modulationSetName", NativeWrapperKind::Plain, makeEditArgumentsHandler (modulationSetName));
    table.add ("modulationSetEnabled", NativeWrapperKind::Plain, makeEditArgumentsHandler (modulationSetEnabled));
}
} // namespace lumivarex

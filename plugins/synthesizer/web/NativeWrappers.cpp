#include "web/NativeWrappers.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "web/ArgumentChecks.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/WebBridge.h"

#include <optional>

namespace lumivarex
{
namespace
{
using RefreshEvents = void (*) (WebBridge&, bool includeGraph);

// The reply waits for the events: the page sees the refreshed state before its call returns.
// A job that finds the bridge gone sends nothing and never completes; its web view is gone too.
// A later reply holds the job back until it is resolved.
void postRefreshJob (WebBridge& bridge, RefreshEvents events, bool includeGraph, NativeReply reply, NativeCompletion completion)
{
    auto job = [safeBridge = juce::Component::SafePointer<WebBridge> (&bridge), events, includeGraph,
                completion = std::move (completion)] (const NativeReply& answer)
    {
        if (auto* live = safeBridge.getComponent())
        {
            events (*live, includeGraph);
            completion (answer);
        }
    };
    if (auto* later = laterReplyOf (reply))
        later->whenResolved (std::move (job));
    else
        juce::MessageManager::callAsync ([job = std::move (job), reply = std::move (reply)] { job (reply); });
}

// A plain reply completes the call now; a later one when it is resolved, while the bridge lives.
void complete (WebBridge& bridge, NativeReply reply, NativeCompletion completion)
{
    if (auto* later = laterReplyOf (reply))
        later->whenResolved ([safeBridge = juce::Component::SafePointer<WebBridge> (&bridge),
                              completion = std::move (completion)] (const NativeReply& answer)
                             {
                                 if (safeBridge != nullptr)
                                     completion (answer);
                             });
    else
        completion (reply);
}

void sendEachChain (WebBridge& bridge)
{
    for (int osc = 0; osc < numOscillators; ++osc)
        bridge.emitChainState (osc);
}

RefreshEvents refreshEventsOf (NativeWrapperKind kind)
{
    switch (kind)
    {
        case NativeWrapperKind::RefreshAll:               return pushFullRefresh;
        case NativeWrapperKind::RefreshGraph:             return [] (WebBridge& b, bool) { pushGraphRefresh (b); };
        case NativeWrapperKind::RefreshMasterFx:          return [] (WebBridge& b, bool) { pushMasterFxRefresh (b); };
        case NativeWrapperKind::RefreshMasterFxAndChains: return [] (WebBridge& b, bool) { pushMasterFxChainsRefresh (b); };
        case NativeWrapperKind::Plain:
        case NativeWrapperKind::EchoOscEnabled:
        case NativeWrapperKind::EchoMidiLearn:
        case NativeWrapperKind::Custom:                   break;
    }
    return [] (WebBridge&, bool) {};
}

// The node types a call may add, for its session to measure before it takes the edit lock: the
// one it names ("typeId": an added node, slot or branch node) and those of what it reads.
std::vector<int> typesNamedBy (const NativeBinding& binding, const NativeArgs& args)
{
    auto* object = firstArgObject (args);
    std::vector<int> types;
    if (binding.typesItMayAdd)
        types = binding.typesItMayAdd (*binding.processor, object != nullptr ? *object : juce::DynamicObject {});
    if (object != nullptr && object->hasProperty ("typeId"))
        if (const auto& value = object->getProperty ("typeId"); value.isInt() || value.isInt64() || value.isDouble())
            if (const int type = readLimitedInt (value, -1, 1 << 16); isValidNodeType (type))
                types.push_back (type);
    return types;
}

// Handlers take a chain, change it and commit it in several steps; a host may restore a state
// on its own thread meanwhile. Holding the edit lock for the whole handler keeps the two apart;
// the engines the edit needs are made once the handler is done, without it.
// A call is a person's edit: what it changes becomes one step of the undo history.
NativeReply runHandler (const NativeBinding& binding, const NativeArgs& args)
{
    auto& processor = *binding.processor;
    std::optional<EditHistory::Edit> recorded;
    if (binding.history != EditHistoryRole::Outside)
        recorded.emplace (processor.undoHistory);

    NativeReply reply;
    {
        const ChainEditSession edit (processor.model(), typesNamedBy (binding, args));
        processor.model().takeRefusal();
        reply = binding.handler (processor, args);
    }
    // A state or an edit the memory budget refused changed nothing; the page learns why.
    if (const auto refusal = processor.model().takeRefusal(); refusal.isNotEmpty())
        return makeErrorReply (refusal);
    if (binding.history == EditHistoryRole::Closes && (bool) reply.getProperty ("ok", true))
        recorded->closesHistory();
    return reply;
}

void echoOscEnabled (WebBridge& bridge, const NativeArgs& args)
{
    // The flag's current value goes out whatever the reply said.
    if (auto* object = firstArgObject (args))
        bridge.emitOscEnabledParam (readLimitedInt (object->getProperty ("oscIdx"), -1, 1 << 16));
}
} // namespace

void pushFullRefresh (WebBridge& bridge, bool includeGraph)
{
    for (int osc = 0; osc < numOscillators; ++osc)
        bridge.emitOscEnabledParam (osc);
    bridge.flushParamPatch();
    sendEachChain (bridge);
    if (includeGraph)
        bridge.emitGraphState();
    bridge.emitVisibleOscCount();
    bridge.emitPresetsState();
    bridge.emitMidiLearnState();
    bridge.emitSampleRacksState();
    bridge.emitSampleInstrumentsState();
    bridge.emitDrumsState();
    bridge.emitMasterFxState();
}

void pushGraphRefresh (WebBridge& bridge)
{
    bridge.emitGraphState();
    sendEachChain (bridge);
    bridge.emitMasterFxState();
}

void pushMasterFxRefresh (WebBridge& bridge)
{
    bridge.emitMasterFxState();
}

void pushMasterFxChainsRefresh (WebBridge& bridge)
{
    bridge.emitMasterFxState();
    sendEachChain (bridge);
}

void invokeNativeBinding (const NativeBinding& binding, const NativeArgs& args, NativeCompletion completion)
{
    // A row id or text argument of the wrong kind or size is refused before any work, and nothing
    // follows.
    if (auto refused = checkRowIdArguments (binding.rowIds, args))
    {
        completion (makeErrorReply (*refused));
        return;
    }
    if (auto refused = checkTextArguments (args, binding.rowIds))
    {
        completion (makeErrorReply (*refused));
        return;
    }

    auto& processor = *binding.processor;
    switch (binding.kind)
    {
        case NativeWrapperKind::Plain:
            complete (*binding.bridge, runHandler (binding, args), std::move (completion));
            return;

        case NativeWrapperKind::RefreshAll:
            // Opened before the handler runs, so its parameter changes join the one patch.
            binding.bridge->openParamBatch();
            [[fallthrough]];
        case NativeWrapperKind::RefreshGraph:
        case NativeWrapperKind::RefreshMasterFx:
        case NativeWrapperKind::RefreshMasterFxAndChains:
            postRefreshJob (*binding.bridge, refreshEventsOf (binding.kind), binding.includeGraph,
                            runHandler (binding, args), std::move (completion));
            return;

        case NativeWrapperKind::EchoOscEnabled:
        {
            auto reply = runHandler (binding, args);
            echoOscEnabled (*binding.bridge, args);
            completion (reply);
            return;
        }

        case NativeWrapperKind::EchoMidiLearn:
        {
            auto reply = runHandler (binding, args);
            binding.bridge->emitMidiLearnState();
            completion (reply);
            return;
        }

        case NativeWrapperKind::Custom:
        {
            const ChainEditSession edit (processor.model(), typesNamedBy (binding, args));
            binding.custom (processor, *binding.bridge, args, std::move (completion));
            return;
        }
    }
}

platform::WebViewOptions::NativeFunction makeNativeFunction (const NativeFunctionEntry& entry,
                                                             SynthProcessor& processor, WebBridge& bridge)
{
    NativeBinding binding { entry.kind, &processor, &bridge, entry.handler, entry.custom, entry.includeGraph, entry.typesItMayAdd,
                            entry.history, entry.rowIds };
    return [binding = std::move (binding)] (const NativeArgs& args, NativeCompletion completion)
    {
        binding.bridge->wake();
        invokeNativeBinding (binding, args, std::move (completion));
    };
}
} // namespace lumivarex

#pragma once

#include "platform/WebViewHost.h"
#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
/** What a registered name holds: the capture of its wrapper. The pointers are plain: the
    processor outlives the bridge, and the bridge owns the web view that holds the bindings. */
struct NativeBinding
{
    NativeWrapperKind kind = NativeWrapperKind::Plain;
    SynthProcessor* processor = nullptr;
    WebBridge* bridge = nullptr;
    NativeHandler handler;
    CustomNativeFunction custom;
    bool includeGraph = false;
    NativeTypesItMayAdd typesItMayAdd;
    EditHistoryRole history = EditHistoryRole::Records;
    std::vector<RowIdArgument> rowIds;
};

/** Runs one call of the page through its wrapper. Message thread. */
void invokeNativeBinding (const NativeBinding& binding, const NativeArgs& args, NativeCompletion completion);

/** The web view's function for one table entry. */
platform::WebViewOptions::NativeFunction makeNativeFunction (const NativeFunctionEntry& entry,
                                                             SynthProcessor& processor, WebBridge& bridge);

// The refreshes the wrapper jobs send, in their order.
void pushFullRefresh (WebBridge& bridge, bool includeGraph);
void pushGraphRefresh (WebBridge& bridge);
void pushMasterFxRefresh (WebBridge& bridge);
void pushMasterFxChainsRefresh (WebBridge& bridge);
} // namespace lumivarex

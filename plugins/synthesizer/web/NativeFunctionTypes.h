#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace lumivarex
{
class SynthModel;
class SynthProcessor;
class WebBridge;

/** The page's argument list of one call; element 0 holds the named arguments as an object. */
using NativeArgs = juce::Array<juce::var>;

/** {"ok": true}, {"ok": true, "data": ...} or {"ok": false, "error": ...}. */
using NativeReply = juce::var;

/** Answers one call on the message thread, having done its work before it returns. */
using NativeHandler = std::function<NativeReply (SynthProcessor& processor, const NativeArgs& args)>;

/** Resolves the page's pending call; valid only while the web view that made the call exists. */
using NativeCompletion = std::function<void (const juce::var& reply)>;

/** A function that answers through the completion itself, when it decides to. */
using CustomNativeFunction =
    std::function<void (SynthProcessor& processor, WebBridge& bridge, const NativeArgs& args, NativeCompletion completion)>;

/** The node types a call may bring into the chains from what it reads (a saved group, a preset),
    for its edit to measure their engine sizes before it takes the edit lock. */
using NativeTypesItMayAdd = std::function<std::vector<int> (SynthProcessor& processor, const juce::DynamicObject& args)>;

/** An argument that names a database row (a preset, a bank, a progression): a whole number, or,
    for a list, an array of them. A function declares each it reads (NativeFunctionRegistry::
    setRowIds), and the call is refused before it runs when one holds anything else; the function
    reads it with readRowIdArg or readRowIdListArg (web/functions/PageArguments.h). */
struct RowIdArgument
{
    RowIdArgument (const char* k, bool isList = false) : key (k), list (isList) {}
    static RowIdArgument listOf (const char* k) { return { k, true }; }

    const char* key;
    bool list;
};

/** What a call is to the undo history. */
enum class EditHistoryRole
{
    Records,   // a person's edit: what it changes of the patch becomes a step (nothing, when nothing)
    Closes,    // changes what the history does not hold (samples, hosted plug-ins): it closes behind it
    Outside,   // the history's own functions and the test harness
};

/** Decides which state events follow a handler and when the page receives the reply. */
enum class NativeWrapperKind
{
    Plain,
    RefreshAll,
    RefreshGraph,
    RefreshMasterFx,
    RefreshMasterFxAndChains,
    EchoOscEnabled,
    EchoMidiLearn,
    Custom,
};
} // namespace lumivarex

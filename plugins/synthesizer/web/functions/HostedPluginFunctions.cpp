/*
 * Connects the page with the plug-in host: it starts scans, lists what they found, and loads,
 * removes, opens and adjusts plug-ins inside nodes. Scanning and opening an editor only start work
 * that finishes after the reply, so an ok there says nothing about the result. Nodes are addressed
 * in two ways: by oscillator and node index for loading, removing and opening, and by "nodeUuid"
 * for parameters. Search folders are checked as a complete list before the host receives them.
 */
#include "web/functions/HostedPluginFunctions.h"

#include "engine/SynthProcessor.h"
#include "graph/PluginHostManager.h"
#include "model/HostedPluginNodes.h"
#include "web/HostedPluginJson.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

#include <cmath>

namespace lumivarex
{
namespace
{
// Keeps the index between 0 and numOscillators - 1, and is shared by load, openEditor and remove
// so that the three pick the same chain for the same argument.
int readOscillator (const juce::DynamicObject& args)
{
    return readLimitedInt (args.getProperty ("oscIdx"), 0, numOscillators - 1);
}

NativeReply scan (SynthProcessor& processor, const NativeArgs&)
{
    // Returns without waiting for the scan, and the empty argument asks for no notice at its end.
    // The page follows progress through "scanning" in the reply of knownPlugins.
    processor.model().pluginHost.scanAsync ({});
    return makeOkReply();
}

NativeReply knownPlugins (SynthProcessor& processor, const NativeArgs&)
{
    juce::Array<juce::var> plugins;
    for (const auto& d : processor.model().pluginHost.getKnownPlugins())
        plugins.add (JsonObjectWriter()
                         .add ("identifier", d.createIdentifierString())
                         .add ("name", d.name)
                         .add ("manufacturer", d.manufacturerName)
                         .add ("isInstrument", d.isInstrument)
                         .add ("category", d.category)
                         .add ("pluginFormatName", d.pluginFormatName)
                         .add ("version", d.version)
                         .toVar());
    // The last scan's files it could not list, and why: a failed scan says so on the page too.
    const auto report = processor.model().pluginHost.getLastScanReport();
    // Filled with each file of the report whose outcome is not listed, so an empty array means
    // that the report names no problem file. An error of the scan as a whole travels separately as
    // "scanError".
    juce::Array<juce::var> unlisted;
    for (const auto& f : report.files)
        if (f.outcome != PluginHostManager::ScanOutcome::listed)
            unlisted.add (JsonObjectWriter()
                              .add ("file", f.file)
                              .add ("outcome", PluginHostManager::describe (f.outcome))
                              .add ("problem", f.problem)
                              .toVar());
    return makeOkDataReply (makeJsonObject ({ { "plugins", juce::var (std::move (plugins)) },
                                              { "scanning", processor.model().pluginHost.isScanning() },
                                              { "unlisted", juce::var (std::move (unlisted)) },
                                              { "scanError", report.error } }));
}

NativeReply load (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // Just an empty identifier is refused here; an unknown one still gets an ok.
    const auto identifier = readTextArg (args, "identifier");
    if (identifier.isEmpty())
        return makeErrorReply ("missing identifier");
    // Only an identifier of the known list loads anything; the outcome reaches the page through
    // the plug-in node list, not this reply.
    loadHostedPluginIntoNode (processor.model(), readOscillator (args), readIntegerArg (args, "nodeIdx"), identifier, {});
    return makeOkReply();
}

NativeReply openEditor (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const int oscillator = readOscillator (args);
    const int node = readIntegerArg (args, "nodeIdx");
    // The lambda outlives this call, so it takes a pointer and copies of both indexes, not
    // references to locals or arguments. The pointer may dangle by the time it runs, and is
    // therefore used only after the lifetime token was tested.
    auto* target = &processor;
    // The window opens after the reply; a processor gone by then opens nothing.
    juce::MessageManager::callAsync ([target, alive = processor.model().pluginRouting.getLifetimeToken(), oscillator, node]
                                     {
                                         if (! alive.expired())
                                             openEditorWindow (target->model(), oscillator, node);
                                     });
    return makeOkReply();
}

NativeReply remove (SynthProcessor& processor, const juce::DynamicObject& args)
{
    removeHostedPluginFromNode (processor.model(), readOscillator (args), readIntegerArg (args, "nodeIdx"));
    return makeOkReply();
}

NativeReply searchPaths (SynthProcessor& processor, const NativeArgs&)
{
    juce::Array<juce::var> paths;
    for (const auto& path : processor.model().pluginHost.getSearchPaths())
        paths.add (path);
    return makeOkDataReply (makeJsonObject ({ { "paths", juce::var (std::move (paths)) } }));
}

NativeReply setSearchPaths (SynthProcessor& processor, const juce::DynamicObject& args)
{
    // An empty array is accepted and passes through the loop untouched, so it sets an empty list
    // of search paths. A value that is no array is refused.
    const auto* list = args.getProperty ("paths").getArray();
    if (list == nullptr)
        return makeErrorReply ("paths must be array");

    // The scan loads every plug-in it finds in these folders into a process of its own, so only
    // folders the user named in full, and that are there, are taken; one bad entry refuses all.
    juce::StringArray folders;
    // Accepted folders are only collected here. The host's list is replaced after the loop, so an
    // entry refused late, say the third of three, leaves the previous paths in force.
    for (const auto& element : *list)
    {
        const auto text = element.toString();
        // Comes before the juce::File is built, as that class expects an absolute path.
        if (! juce::File::isAbsolutePath (text))
            return makeErrorReply ("search path is not absolute: " + text);
        const juce::File folder (text);
        // Also refuses a path that does not exist, since isDirectory() is false for it.
        if (! folder.isDirectory())
            return makeErrorReply ("search path is not a folder: " + text);
        // The page may not point the scan at a folder of its choosing.
        if (! platform::liesInStandardVst3Folders (folder) && ! processor.model().chosenFolders.covers (folder)
            && ! processor.model().pluginHost.getSearchPaths().contains (folder.getFullPathName()))
            return makeErrorReply ("search path is neither a standard VST3 folder nor one chosen in the folder dialog: " + text);
        // Kept as the full path name, the same form that the test above compares with the current
        // search paths.
        folders.add (folder.getFullPathName());
    }
    processor.model().pluginHost.setSearchPaths (folders);
    return makeOkReply();
}

void setParam (SynthProcessor& processor, const juce::String& nodeId, const juce::DynamicObject& args)
{
    // Values outside the range are clamped, so 1.7 is set as 1.0 and -0.2 as 0.0. NaN and
    // infinities are dropped before the clamp and leave the parameter alone; as nothing is
    // returned, the page is not told.
    const auto value = numberOf (args.getProperty ("value"));
    if (std::isfinite (value))
        setHostedPluginParam (processor.model(), nodeId, readIntegerArg (args, "paramIdx"), (float) juce::jlimit (0.0, 1.0, value));
}

void setParamExposed (SynthProcessor& processor, const juce::String& nodeId, const juce::DynamicObject& args)
{
    // The index goes on as read, with no comparison against the plug-in's parameter count here.
    setHostedParamExposed (processor.model(), nodeId, readIntegerArg (args, "paramIdx"), readFlagArg (args, "exposed"));
}

NativeReply params (SynthProcessor& processor, const juce::DynamicObject& args)
{
    const auto nodeId = readTextArg (args, "nodeUuid");
    if (nodeId.isEmpty())
        return makeErrorReply ("missing nodeUuid");
    // Null when the node has no hosted plug-in, which gets its own error so that the page can tell
    // it from a plug-in with an empty parameter list.
    const auto* entry = findHostedPlugin (processor.model(), nodeId);
    if (entry == nullptr)
        return makeErrorReply ("no plugin loaded for that node");

    return makeOkDataReply (makeJsonObject ({ { "paramInfos", serializeHostedParams (entry->params) } }));
}
} // namespace

// All are Plain, including the calls that load or remove a plug-in. The two parameter setters
// leave the check for a missing "nodeUuid" to their wrapper, while getPluginParams tests it itself
// because it has data to return.
void addHostedPluginFunctions (NativeFunctionRegistry& table)
{
    table.add ("scanVst3", NativeWrapperKind::Plain, scan);
    table.add ("getKnownPlugins", NativeWrapperKind::Plain, knownPlugins);
    table.add ("loadPluginIntoNode", NativeWrapperKind::Plain, makeArgumentsHandler (load));
    table.add ("openPluginEditor", NativeWrapperKind::Plain, makeArgumentsHandler (openEditor));
    table.add ("removePluginFromNode", NativeWrapperKind::Plain, makeArgumentsHandler (remove));
    table.add ("getVst3SearchPaths", NativeWrapperKind::Plain, searchPaths);
    table.add ("setVst3SearchPaths", NativeWrapperKind::Plain, makeArgumentsHandler (setSearchPaths));
    table.add ("setPluginParam", NativeWrapperKind::Plain, makeNamedEditHandler ("nodeUuid", "missing nodeUuid", setParam));
    table.add ("setPluginParamExposed", NativeWrapperKind::Plain, makeNamedEditHandler ("nodeUuid", "missing nodeUuid", setParamExposed));
    table.add ("getPluginParams", NativeWrapperKind::Plain, makeArgumentsHandler (params));
}
} // namespace lumivarex

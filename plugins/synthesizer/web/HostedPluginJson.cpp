/*
 * Converts snapshots of the hosted plug-ins into JSON on three nested levels: the list of
 * plug-ins, one plug-in, and the parameters of one plug-in. The outermost function takes the
 * snapshots from the processor's model; the inner two work only on the records passed to them, so
 * they also serve for a single plug-in or parameter list.
 */
#include "web/HostedPluginJson.h"

#include "engine/SynthProcessor.h"
#include "web/JsonValues.h"

namespace lumivarex
{
// "index" is taken from the record, not from the place in the array, so a partial or reordered
// list still identifies its parameters.
juce::var serializeHostedParams (const std::vector<HostedParamInfo>& infos)
{
    juce::Array<juce::var> params;
    for (const auto& info : infos)
        params.add (JsonObjectWriter()
                        .add ("index", info.index)
                        .add ("name", info.name)
                        .add ("label", info.label)
                        .add ("isBoolean", info.isBoolean)
                        .add ("isDiscrete", info.isDiscrete)
                        .add ("numSteps", info.numSteps)
                        .add ("defaultNorm", info.defaultNorm)
                        .add ("currentNorm", info.currentNorm)
                        .add ("currentText", info.currentText)
                        .add ("exposed", info.exposed)
                        .toVar());
    return juce::var (std::move (params));
}

juce::var serializeHostedPlugin (const HostedPluginSnapshot& plugin)
{
    return JsonObjectWriter()
        .add ("nodeUuid", plugin.nodeId)
        .add ("identifier", plugin.identifier)
        .add ("displayName", plugin.displayName)
        .add ("isInstrument", plugin.isInstrument)
        .add ("ready", plugin.ready)
        .add ("paramInfos", serializeHostedParams (plugin.params))
        .toVar();
}

// With no hosted plug-ins the result is an empty array, not null.
juce::var serializeHostedPlugins (const SynthProcessor& processor)
{
    juce::Array<juce::var> plugins;
    for (const auto& plugin : snapshotHostedPlugins (processor.model()))
        plugins.add (serializeHostedPlugin (plugin));
    return juce::var (std::move (plugins));
}
} // namespace lumivarex

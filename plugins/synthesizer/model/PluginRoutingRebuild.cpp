/*
 * Turns the model's graph, oscillator chains and hosted plug-in entries into what the audio side
 * reads to route plug-ins. A full rebuild makes the routing table, binds followers to it and
 * publishes it with the modulation lists; a lighter path publishes the lists alone. Both gather
 * the lists afresh from the chains.
 */
#include "model/PluginRoutingRebuild.h"

#include "graph/NodeType.h"
#include "model/HostedPluginNodes.h"
#include "model/SynthModel.h"

namespace lumivarex
{
PluginParamModLists collectPluginParamMods (const SynthModel& model)
{
    PluginParamModLists lists;
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = model.chains[(size_t) o];
        for (int n = 0; n < chain.usedNodeCount(); ++n)
        {
            const auto& record = chain.nodes[n];
            // The slot indexes the lists below, so a node without one, or with one outside 0 to
            // numPluginSlots - 1, is skipped.
            if (record.type != NodeType::Vst3Plugin || record.pluginSlot < 0 || record.pluginSlot >= numPluginSlots)
                continue;
            const auto found = model.hostedPlugins.find (hostedPluginKey (record).toStdString());
            if (found == model.hostedPlugins.end())
                continue;
            for (const auto& [index, mod] : found->second.paramMods)
                if (mod.settings.enabled)
                    lists[(size_t) record.pluginSlot].push_back ({ index, mod });
        }
    }
    return lists;
}

namespace
{
double routingSampleRate (const SynthModel& model)
{
    if (model.sampleRate() > 0.0)
        return model.sampleRate();
    // Before the host sets a rate, the pool's rate serves, then 44100, so followers never get
    // zero.
    return model.pluginPool.getSampleRate() > 0.0 ? model.pluginPool.getSampleRate() : 44100.0;
}
} // namespace

void rebuildPluginRouting (SynthModel& model)
{
    releaseDepartedHostedPlugins (model);
    auto table = buildPluginRoutingTable (model.graphModel, model.chains);
    const auto mods = collectPluginParamMods (model);
    // Followers are bound before the table is published.
    model.pluginRouting.bindFollowers (table, model.chains, routingSampleRate (model), model.engine.blockSize);
    model.pluginRouting.publish (table, mods);
    model.pluginRouting.collectRetiredFollowers();
    model.pluginPool.collectRetired();
}

void publishPluginParamMods (SynthModel& model)
{
    // Collected whole, so a modulation just disabled drops out.
    model.pluginRouting.publishParamMods (collectPluginParamMods (model));
}
} // namespace lumivarex

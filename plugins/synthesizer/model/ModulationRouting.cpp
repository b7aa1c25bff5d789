/*
 * Turns the graph's edges into what the engine reads: bit masks of MIDI sources, and copies of
 * modulation settings placed in the driven parameters. A compile rebuilds these copies from the
 * edges; a timer tick then advances the modulation of one node by another and refreshes weight,
 * interval and BPM in copies already there. The copies are marked with fromModulationNode, which
 * tells later passes which settings they may clear or update. Both passes only report what they
 * changed; the model-level functions at the end hold the edit lock, call them and publish the
 * result.
 */
#include "model/ModulationRouting.h"

#include "dsp/ModShapes.h"
#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "graph/PluginPool.h"
#include "model/ChainEditing.h"
#include "model/HostedPluginNodes.h"
#include "model/PluginRoutingRebuild.h"
#include "model/SynthModel.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
// Slots 0..14 take bits 1..15 of a source mask; bit 0 belongs to the host.
constexpr int maxMidiPoolSlots = 15;
constexpr int numDrivableOscMods = 6;
constexpr int maxDisplayedModNodes = 32;
constexpr double maxTickStepMs = 200.0;

// The position gives the field code, index plus 1, so reordering the names would change the codes
// stored in the band entries.
const char* const eqzFieldNames[] = { "satAmount", "satAsym", "dynThresh", "dynRatio", "dynAttack",
                                      "dynRelease", "bandGain", "bandFreq", "bandQ" };

bool isMidiNodeId (const juce::String& id) { return id.startsWith ("midi-"); }

// A disabled node counts as not found, so the compile after switching it off clears its copies and
// applies none.
const ModulationNodeRecord* findEnabledModNode (const GraphModel& model, const juce::String& id)
{
    for (const auto& node : model.modulationNodes)
        if (node.id == id && node.enabled)
            return &node;
    return nullptr;
}

// The enabled flag is forced on because the node's own flag has already been checked by
// findEnabledModNode. The mark lets the next compile find the copy and lets pushTempo update it.
KnobModSettings copyFromNode (const KnobModSettings& settings)
{
    KnobModSettings copy = settings;
    copy.enabled = true;
    copy.fromModulationNode = true;
    return copy;
}

// The chain-node target of an edge: oscillator 0..7, node 0..63, not limited to the chain's count.
bool chainNodeTarget (const juce::String& id, int& osc, int& node)
{
    const auto parsed = parseNodeId (id);
    if (parsed.kind != NodeIdKind::chainNode)
        return false;
    osc = parsed.oscillator;
    node = parsed.index;
    return osc >= 0 && osc < numOscillators && node >= 0 && node < maxChainNodes;
}

int masterSlotCount (const MasterFxSlots& slots) noexcept
{
    return std::clamp (slots.slotCount, 0, MasterFxSlots::maxSlots);
}

// Writes the node's tempo into a copy; true when anything moved.
bool pushTempo (KnobModSettings& slot, float weight, float intervalMs) noexcept
{
    if (! slot.fromModulationNode)
        return false;
    // BPM follows from the interval: 500 ms gives 120. Without a positive interval the slot's BPM
    // stays.
    const float bpm = intervalMs > 0.0f ? 60000.0f / intervalMs : slot.bpm;
    // Compared exactly, so the same values pushed twice in a row report no change the second time.
    const bool moved = slot.weight != weight || slot.intervalMs != intervalMs || slot.bpm != bpm;
    slot.weight = weight;
    slot.intervalMs = intervalMs;
    slot.bpm = bpm;
    return moved;
}

// One meta modulation step; returns the curve value 0..1 at the new phase, or -1 when inactive.
float advanceMeta (const KnobModSettings& meta, double& phase, double dtMs)
{
    // Written as not greater than zero so that a NaN interval is refused too; the division below
    // needs a positive one. A curve of one point or none counts as inactive.
    if (! meta.enabled || meta.pointCount <= 1 || ! (meta.intervalMs > 0.0f))
        return -1.0f;
    // Phase counts cycles: 50 ms at an interval of 500 ms adds 0.1. An LFO at 0.95 with a step of
    // 0.1 wraps from 1.05 to 0.05, while other types stop at 1 and hold the end of the curve.
    phase += dtMs / meta.intervalMs;
    if (meta.type == KnobModSettings::typeLfo)
        phase -= std::floor (phase);
    else
        phase = std::min (phase, 1.0);
    return evaluateModShape (meta, (float) (phase * 100.0)) / 100.0f;
}
} // namespace

bool ModulationChanges::any() const noexcept
{
    for (int o = 0; o < numOscillators; ++o)
        if (chainChanged[(size_t) o] || oscChanged[(size_t) o])
            return true;
    return masterChanged || pluginsChanged;
}

int eqzBandFieldCode (const juce::String& field) noexcept
{
    for (int i = 0; i < (int) (sizeof (eqzFieldNames) / sizeof (eqzFieldNames[0])); ++i)
        if (field == eqzFieldNames[i])
            return i + 1;
    return 0;
}

bool parseEqzBandHandle (const juce::String& handle, int& band, int& fieldCode)
{
    if (! handle.startsWith ("eqz-band"))
        return false;
    // For "eqz-band3-satAsym-in" the rest is "3-satAsym-in": band 3, and the field without its
    // "-in" is satAsym, code 2. Whether the band exists is for the caller to check.
    const auto rest = handle.substring (8);
    const int dash = rest.indexOfChar ('-');
    if (dash < 0)
        return false;
    band = parseIdNumber (rest);
    auto field = rest.substring (dash + 1);
    const int in = field.indexOf ("-in");
    if (in >= 0)
        field = field.substring (0, in);
    fieldCode = eqzBandFieldCode (field);
    return fieldCode != 0;
}

//==============================================================================

MidiRouting buildMidiRouting (const GraphModel& model, const std::array<NodeChain, numOscillators>& chains)
{
    MidiRouting routing;
    std::array<uint32_t, MidiSourceMasks::numOscMasks> oscAcc {};
    std::array<uint32_t, MidiSourceMasks::numInstrumentMasks> instrumentAcc {};
    std::array<uint32_t, MidiSourceMasks::numRackMasks> rackAcc {};

    for (const auto& edge : model.edges)
    {
        if (! isMidiNodeId (edge.fromId))
            continue;
        const auto* midiNode = model.findMidiNode (edge.fromId.substring (5));
        if (midiNode == nullptr || midiNode->slotIndex < 0 || midiNode->slotIndex >= maxMidiPoolSlots)
            continue;
        // Slot 0 sets bit 1 and slot 2 sets bit 3, so a target fed by both ends up with 2 | 8 =
        // 10.
        const uint32_t bit = 1u << (midiNode->slotIndex + 1);

        if (edge.toId.startsWith ("osc-"))
        {
            const auto digits = edge.toId.substring (4);
            const int n = parseIdNumber (digits);
            if (digits.isNotEmpty() && n >= 0 && n < MidiSourceMasks::numOscMasks)
                oscAcc[(size_t) n] |= bit;
            continue;
        }
        int osc = 0, node = 0;
        if (! chainNodeTarget (edge.toId, osc, node))
            continue;
        const NodeRecord& record = chains[(size_t) osc].nodes[node];
        switch (record.type)
        {
            case NodeType::Harmonizer:
            case NodeType::HumanHarmony:
                routing.chainNodeMasks[(size_t) osc][(size_t) node] |= (int32_t) bit;
                break;
            case NodeType::SampleInstrument:
                // The mask belongs to the instrument slot named in the record, not to the chain
                // position, so nodes sharing a slot share their sources.
                if (record.sampleInstrumentSlot >= 0 && record.sampleInstrumentSlot < MidiSourceMasks::numInstrumentMasks)
                    instrumentAcc[(size_t) record.sampleInstrumentSlot] |= bit;
                break;
            case NodeType::SampleRack:
                if (record.sampleRackSlot >= 0 && record.sampleRackSlot < MidiSourceMasks::numRackMasks)
                    rackAcc[(size_t) record.sampleRackSlot] |= bit;
                break;
            default:
                break;
        }
    }

    // A target with MIDI-node edges hears only those nodes, not the host.
    for (size_t i = 0; i < oscAcc.size(); ++i)
        routing.masks.oscMask[i] = oscAcc[i] != 0 ? oscAcc[i] : 1u;
    for (size_t i = 0; i < instrumentAcc.size(); ++i)
        routing.masks.instrumentMask[i] = instrumentAcc[i] != 0 ? instrumentAcc[i] : 1u;
    for (size_t i = 0; i < rackAcc.size(); ++i)
        routing.masks.rackMask[i] = rackAcc[i] != 0 ? rackAcc[i] : 1u;
    // Chain-node masks stay 0 without an edge instead of falling back to 1, so the union holds
    // only bits of MIDI nodes.
    for (const auto& osc : routing.chainNodeMasks)
        for (int32_t m : osc)
            routing.masks.harmonyMaskUnion |= (uint32_t) m;
    return routing;
}

//==============================================================================

namespace
{
// A modulation node's edge onto a hosted plug-in parameter; the base is the parameter's value
// now, so connecting a modulation does not make the parameter jump.
bool routeHostedParameter (ModulationTargets& t, const NodeRecord& record, int paramIdx, const KnobModSettings& source)
{
    if (t.hostedPlugins == nullptr)
        return false;
    const auto found = t.hostedPlugins->find (hostedPluginKey (record).toStdString());
    if (found == t.hostedPlugins->end())
        return false;

    // Indexing creates the entry if there is none. Only a base of 0.5 is replaced by the
    // parameter's current value; any other base is kept.
    auto& mod = found->second.paramMods[paramIdx];
    mod.settings = copyFromNode (source);
    mod.fromModulationNode = true;
    if (mod.baseNorm == 0.5f && t.pluginPool != nullptr)
        if (auto* instance = t.pluginPool->getInstance (record.pluginSlot))
        {
            const auto& params = instance->getParameters();
            if (paramIdx < params.size())
                mod.baseNorm = params[paramIdx]->getValue();
        }
    return true;
}
} // namespace

// Clears, then applies, then resets the effective values. Clearing first means that a deleted edge
// leaves default settings behind, and of two edges onto the same node parameter the later one in
// the list stays. A chain counts as changed even if it gets back the settings it had.
ModulationChanges compileModulationTargets (ModulationTargets t)
{
    ModulationChanges changes;
    const KnobModSettings defaults;

    // Clear what earlier compiles copied.
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& chain = t.chains[(size_t) o];
        // Runs up to maxChainNodes, not just the chain's count, because edges can reach records
        // beyond it and their copies must be cleared too.
        for (int n = 0; n < maxChainNodes; ++n)
        {
            NodeRecord& record = chain.nodes[n];
            for (auto& m : record.paramMods)
                if (m.fromModulationNode)
                {
                    m = defaults;
                    changes.chainChanged[(size_t) o] = true;
                }
            // Band entries are dropped as a whole without looking at the mark, as the list is
            // rebuilt from the edges below.
            if (record.type == NodeType::EqualizerZ && record.bandKnobModCount > 0)
            {
                record.bandKnobModCount = 0;
                for (auto& b : record.bandKnobMods)
                    b = EqzBandKnobMod {};
                changes.chainChanged[(size_t) o] = true;
            }
        }
        if (auto* mods = t.oscData.getOscParamModsForWrite (o))
            for (auto& m : *mods)
                if (m.fromModulationNode)
                {
                    m = defaults;
                    changes.oscChanged[(size_t) o] = true;
                }
    }
    const int slotCount = masterSlotCount (t.masterSlots);
    for (int s = 0; s < slotCount; ++s)
        for (auto& m : t.masterSlots.slots[s].paramMods)
            if (m.fromModulationNode)
            {
                m = defaults;
                changes.masterChanged = true;
            }
    if (t.hostedPlugins != nullptr)
        for (auto& [key, entry] : *t.hostedPlugins)
            for (auto it = entry.paramMods.begin(); it != entry.paramMods.end();)
            {
                if (it->second.fromModulationNode)
                {
                    it = entry.paramMods.erase (it);
                    changes.pluginsChanged = true;
                }
                else
                {
                    ++it;
                }
            }
    for (auto& node : t.model.modulationNodes)
    {
        // No change is flagged for these, because the tick reads them directly from the model.
        if (node.weightMod.fromModulationNode)
            node.weightMod = defaults;
        if (node.tempoMod.fromModulationNode)
            node.tempoMod = defaults;
    }

    // Apply the edges in order.
    for (const auto& edge : t.model.edges)
    {
        const auto* from = findEnabledModNode (t.model, edge.fromId);
        if (from == nullptr)
            continue;
        const KnobModSettings source = from->settings;   // the meta targets below may be `from` itself

        int osc = 0, node = 0;
        // Band handles are taken before the parameter index is looked at, since the handle alone
        // names band and field and a negative index must not drop the edge.
        if (edge.toHandle.startsWith ("eqz-band"))
        {
            if (! chainNodeTarget (edge.toId, osc, node))
                continue;
            NodeRecord& record = t.chains[(size_t) osc].nodes[node];
            if (record.type != NodeType::EqualizerZ)
                continue;
            int band = 0, field = 0;
            if (! parseEqzBandHandle (edge.toHandle, band, field))
                continue;
            auto& eqz = static_cast<EqualizerZBlock&> (record);
            // Entries are appended in edge order, so two edges onto one band field give two
            // entries; once the list is full, further edges are left out.
            if (band >= 0 && band < EqualizerZBlock::maxBands && eqz.bandKnobModCount < EqualizerZBlock::maxBandKnobMods)
            {
                auto& entry = eqz.bandKnobMods[eqz.bandKnobModCount++];
                entry.bandIdx = (uint8_t) band;
                entry.field = (uint8_t) field;
                entry.settings = copyFromNode (source);
                changes.chainChanged[(size_t) osc] = true;
            }
            continue;
        }
        if (edge.toParamIdx < 0)
            continue;
        const int p = edge.toParamIdx;

        if (chainNodeTarget (edge.toId, osc, node))
        {
            NodeRecord& record = t.chains[(size_t) osc].nodes[node];
            if (record.type == NodeType::Vst3Plugin)
            {
                if (routeHostedParameter (t, record, p, source))
                    changes.pluginsChanged = true;
            }
            else if (p < numNodeParams)
            {
                record.paramMods[p] = copyFromNode (source);
                changes.chainChanged[(size_t) osc] = true;
            }
            continue;
        }
        const auto parsed = parseNodeId (edge.toId);
        if (parsed.kind == NodeIdKind::oscillator)
        {
            if (parsed.oscillator >= 0 && parsed.oscillator < numOscillators && p < numDrivableOscMods)
                if (auto* mods = t.oscData.getOscParamModsForWrite (parsed.oscillator))
                {
                    (*mods)[(size_t) p] = copyFromNode (source);
                    changes.oscChanged[(size_t) parsed.oscillator] = true;
                }
        }
        else if (parsed.kind == NodeIdKind::masterFx)
        {
            if (parsed.index >= 0 && parsed.index < slotCount && p < numNodeParams)
            {
                auto copy = copyFromNode (source);
                copy.globalMode = true;   // the master rack runs once for all voices
                t.masterSlots.slots[parsed.index].paramMods[p] = copy;
                changes.masterChanged = true;
            }
        }
        else if (edge.toId.startsWith ("mod-") && edge.toId != edge.fromId && (p == 0 || p == 1))
        {
            // Index 0 drives the other node's weight and 1 its tempo. A node cannot drive itself,
            // as the condition above compares the two ids.
            if (auto* target = t.model.findModulationNode (edge.toId))
                (p == 0 ? target->weightMod : target->tempoMod) = copyFromNode (source);
        }
    }

    for (auto& node : t.model.modulationNodes)
    {
        // Until the next tick the plain settings apply. The phases are left alone, so a running
        // meta modulation goes on from where it was.
        node.effectiveWeight = node.settings.weight;
        node.effectiveBpm = node.settings.bpm;
        node.effectiveIntervalMs = node.settings.intervalMs;
    }
    return changes;
}

// Works in two passes: first the effective values of each node, then the push along the edges, so
// a push uses values of this tick. Settings that drive another node's weight or tempo are not
// pushed to; they keep the plain values of the compile, so such drives do not compound.
ModulationChanges tickModulationTargets (ModulationTargets t, double dtMs, ModulationDisplayBlock* display)
{
    ModulationChanges changes;
    if (t.model.modulationNodes.empty())
        return changes;
    // NaN must become 0 before the clamp, whose comparisons would let it through. After a pause of
    // 3000 ms the phases move on by 200 ms only.
    const double dt = std::clamp (std::isfinite (dtMs) ? dtMs : 0.0, 0.0, maxTickStepMs);

    int index = 0;
    for (auto& node : t.model.modulationNodes)
    {
        float weight = node.settings.weight;
        float tempo = node.settings.bpm;
        if (node.enabled)
        {
            const float wv = advanceMeta (node.weightMod, node.weightPhase, dt);
            // The curve's middle changes nothing. At 0.75 with a meta weight of 1 and an own
            // weight of 1 the result is 2 * 0.25 * 1 + 1 = 1.5.
            if (wv >= 0.0f)
                weight = std::clamp (2.0f * (wv - 0.5f) * node.weightMod.weight + node.settings.weight, 0.0f, 2.0f);
            const float tv = advanceMeta (node.tempoMod, node.tempoPhase, dt);
            // At a curve value of 1 with a meta weight of 0.5, a node at 120 BPM goes to 2 * 0.5 *
            // 0.5 * 140 + 120 = 190; at 0 it goes to 50.
            if (tv >= 0.0f)
                tempo = std::clamp (2.0f * (tv - 0.5f) * node.tempoMod.weight * 140.0f + node.settings.bpm, 20.0f, 300.0f);
        }
        node.effectiveWeight = weight;
        node.effectiveBpm = tempo;
        // 120 BPM gives 500 ms. The settings' own interval is the fallback for a tempo of 0 or
        // less, which keeps the division valid.
        node.effectiveIntervalMs = tempo > 0.0f ? 60000.0f / tempo : node.settings.intervalMs;

        if (display != nullptr && index < maxDisplayedModNodes)
        {
            auto& phase = display->modNodePhase[(size_t) index];
            auto& effective = display->modNodeEffective[(size_t) index];
            phase[0].store ((float) node.weightPhase, std::memory_order_relaxed);
            phase[1].store ((float) node.tempoPhase, std::memory_order_relaxed);
            effective[0].store (node.effectiveWeight, std::memory_order_relaxed);
            effective[1].store (node.effectiveBpm, std::memory_order_relaxed);
        }
        // Disabled nodes are counted too, so a display index is the node's position in the list.
        ++index;
    }

    const int slotCount = masterSlotCount (t.masterSlots);
    for (const auto& edge : t.model.edges)
    {
        const auto* from = findEnabledModNode (t.model, edge.fromId);
        if (from == nullptr)
            continue;
        const float w = from->effectiveWeight;
        const float iv = from->effectiveIntervalMs;

        int osc = 0, node = 0;
        if (edge.toHandle.startsWith ("eqz-band"))
        {
            int band = 0, field = 0;
            if (! chainNodeTarget (edge.toId, osc, node) || ! parseEqzBandHandle (edge.toHandle, band, field))
                continue;
            NodeRecord& record = t.chains[(size_t) osc].nodes[node];
            if (record.type != NodeType::EqualizerZ)
                continue;
            const int count = std::min ((int) record.bandKnobModCount, EqualizerZBlock::maxBandKnobMods);
            for (int b = 0; b < count; ++b)
                if (pushTempo (record.bandKnobMods[b].settings, w, iv))
                    changes.chainChanged[(size_t) osc] = true;
            continue;
        }
        if (edge.toParamIdx < 0)
            continue;
        const int p = edge.toParamIdx;
        // Only a copy whose values moved makes its chain republish: republishing copies the chain
        // into every voice on the audio side.
        if (chainNodeTarget (edge.toId, osc, node))
        {
            NodeRecord& record = t.chains[(size_t) osc].nodes[node];
            if (record.type != NodeType::Vst3Plugin && p < numNodeParams && pushTempo (record.paramMods[p], w, iv))
                changes.chainChanged[(size_t) osc] = true;
            continue;
        }
        const auto parsed = parseNodeId (edge.toId);
        if (parsed.kind == NodeIdKind::oscillator && p < numDrivableOscMods)
        {
            if (auto* mods = t.oscData.getOscParamModsForWrite (parsed.oscillator))
                if (pushTempo ((*mods)[(size_t) p], w, iv))
                    changes.oscChanged[(size_t) parsed.oscillator] = true;
        }
        else if (parsed.kind == NodeIdKind::masterFx && parsed.index >= 0 && parsed.index < slotCount && p < numNodeParams)
        {
            if (pushTempo (t.masterSlots.slots[parsed.index].paramMods[p], w, iv))
                changes.masterChanged = true;
        }
    }
    return changes;
}

//==============================================================================

namespace
{
ModulationTargets targetsOf (SynthModel& model)
{
    // Holds references and pointers into the model, so the passes write straight to it although
    // they take the struct by value. The values follow the member order of ModulationTargets.
    return { model.graphModel, model.chains, model.oscData, model.masterFxSlots,
             &model.hostedPlugins, &model.pluginPool };
}

void publishChanges (SynthModel& model, const ModulationChanges& changes)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        if (changes.chainChanged[(size_t) o])
            publishChain (model, o);
        if (changes.oscChanged[(size_t) o])
            model.oscData.bumpOscModRevision (o);
    }
    if (changes.masterChanged)
        model.publication.publishMasterRack (model.masterFxSlots);
    if (changes.pluginsChanged)
    {
        publishPluginParamMods (model);
        model.pluginMetadataVersion.fetch_add (1);
    }
}
} // namespace

void compileMidiRouting (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    const auto routing = buildMidiRouting (model.graphModel, model.chains);
    model.engine.midiNodeEngine.setRoutingMasks (routing.masks);
    // Unchanged masks (most commits) are not handed over again.
    if (routing.chainNodeMasks != model.publishedChainNodeMidiMasks)
    {
        // The kept copy must change together with the publication, as the next comparison is made
        // against it.
        model.publishedChainNodeMidiMasks = routing.chainNodeMasks;
        model.chainNodeMidiMasks.publish (routing.chainNodeMasks);
    }
}

void compileModulation (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    publishChanges (model, compileModulationTargets (targetsOf (model)));
    // Runs even when no change was flagged, since edges onto other modulation nodes raise no flag.
    model.publishModConnections();
}

void tickModulationAt (SynthModel& model, double nowMs)
{
    const juce::ScopedLock lock (model.getEditLock());
    // Leaves the last reading as it was, so the first tick after a node appears can see a long
    // step, which the 200 ms limit cuts.
    if (model.graphModel.modulationNodes.empty())
        return;
    // A last reading of 0 stands for no tick yet and gives a step of 0; otherwise 1000 followed by
    // 1033 gives 33 ms.
    const double dt = model.engine.lastModulationTickMs > 0.0 ? nowMs - model.engine.lastModulationTickMs : 0.0;
    model.engine.lastModulationTickMs = nowMs;
    publishChanges (model, tickModulationTargets (targetsOf (model), dt, &model.engine.display.modulation));
}

void tickModulation (SynthModel& model)
{
    tickModulationAt (model, juce::Time::getMillisecondCounterHiRes());
}

} // namespace lumivarex

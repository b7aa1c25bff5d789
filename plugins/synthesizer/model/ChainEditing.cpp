#include "model/ChainEditing.h"

#include "dsp/EngineStock.h"
#include "dsp/SplitJoinNodes.h"
#include "dsp/SplitRackEngine.h"
#include "graph/GraphPlanCompiler.h"
#include "graph/NodeChainCopy.h"
#include "graph/NodeType.h"
#include "model/GraphEditOps.h"
#include "model/PluginRoutingRebuild.h"
#include "model/SynthModel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>


namespace lumivarex
{

//==============================================================================
void ChainRebuildHooks::prepareVoiceChainProcessors (int, const NodeChain&) {}
void ChainRebuildHooks::syncSplitRack (int, int, Published<SplitRack>&) {}
void ChainRebuildHooks::rebuildPluginRouting() {}
void ChainRebuildHooks::setSampleInstrumentChain (int, const std::vector<NodeRecord>&) {}
void ChainRebuildHooks::compileMidiRouting() {}

//==============================================================================
namespace
{
constexpr int masterScratch = 0;
constexpr int splitScratch = 1;

bool isOscillatorIndex (int index) noexcept { return index >= 0 && index < numOscillators; }

NodeChain& resetScratch (SynthModel& model, int which)
{
    auto& scratch = model.editScratchChains[(size_t) which];
    scratch = getEmptyNodeChain();
    return scratch;
}

int masterSlotsInUse (const MasterFxSlots& rack) noexcept
{
    return limitCount (rack.slotCount, MasterFxSlots::maxSlots);
}

// Maximizer, Vintage Compressor and Vintage Limiter - Z cannot run at the mix point while a
// knob modulation moves them per voice.
bool losesMixPointWhenModulated (int type) noexcept
{
    return type == NodeType::MaximizerZ || type == NodeType::VintageCompressorZ || type == NodeType::VintageLimiterZ;
}

bool hasEnabledKnobModulation (const NodeRecord& record) noexcept
{
    for (const auto& mod : record.paramMods)
        if (mod.enabled)
            return true;
    return false;
}

// The chains, master rack and split racks an edit of chainIndex would leave: the committed ones
// with the edited one in place (copies only of what the edit changes).
using ChainSet = std::array<const NodeChain*, numOscillators>;

struct ProposedEngines
{
    ChainSet chains {};
    const MasterFxSlots* master = nullptr;
    const std::map<NodeUuid, SplitRack>* racks = nullptr;
    std::unique_ptr<MasterFxSlots> editedMaster;
    std::unique_ptr<std::map<NodeUuid, SplitRack>> editedRacks;
};

ChainSet committedChainSet (const SynthModel& model)
{
    ChainSet set;
    for (int o = 0; o < numOscillators; ++o)
        set[(size_t) o] = &model.committedChains[(size_t) o];
    return set;
}

// The chains as an edit leaves them: the live ones for the oscillators `edited` names.
ChainSet editedChainSet (const SynthModel& model, const std::array<bool, numOscillators>& edited)
{
    ChainSet set = committedChainSet (model);
    for (int o = 0; o < numOscillators; ++o)
        if (edited[(size_t) o])
            set[(size_t) o] = &model.chains[(size_t) o];
    return set;
}

size_t estimateBytes (const ChainSet& chains, const MasterFxSlots& masterRack, const std::map<NodeUuid, SplitRack>& racks,
                      double sampleRate, bool editLockHeld);

// Sessions this thread is inside (of any model): a nested one finds the lock taken already.
thread_local int sessionsOnThisThread = 0;

// The engine sizes asked for so far, by type and rate: the first ask of a pair makes an engine
// to measure it (see NodeProcessor::engineBytes).
struct EngineSizesAsked
{
    std::mutex guard;
    std::set<std::pair<int, double>> asked;
    std::atomic<int> measuredUnderEditLock { 0 };
};

EngineSizesAsked& engineSizesAsked()
{
    static EngineSizesAsked sizes;
    return sizes;
}

size_t engineBytesOf (int type, double sampleRate, bool editLockHeld)
{
    const auto& hooks = getNodeTypeHooks (type);
    const bool measures = hooks.prepare != nullptr && hooks.transfer != nullptr && sampleRate > 0.0;
    auto& sizes = engineSizesAsked();
    {
        const std::lock_guard<std::mutex> lock (sizes.guard);
        if (sizes.asked.insert ({ type, sampleRate }).second && measures && editLockHeld)
            ++sizes.measuredUnderEditLock;
    }
    return NodeProcessor::engineBytes (type, sampleRate);
}

ProposedEngines proposeEdit (const SynthModel& model, int chainIndex, const NodeChain& chain)
{
    ProposedEngines proposed;
    // With the edits a session holds back so far.
    proposed.chains = editedChainSet (model, model.pendingEdits.chains);
    proposed.master = &model.masterFxSlots;
    proposed.racks = &model.splitRacks;
    if (isOscillatorIndex (chainIndex))
    {
        proposed.chains[(size_t) chainIndex] = &chain;
    }
    else if (chainIndex == masterRackChainIndex)
    {
        proposed.editedMaster = std::make_unique<MasterFxSlots> (model.masterFxSlots);
        const int n = limitCount (chain.nodeCount, MasterFxSlots::maxSlots);
        for (int i = 0; i < n; ++i)
            proposed.editedMaster->slots[i] = chain.nodes[i];
        proposed.editedMaster->slotCount = n;
        proposed.master = proposed.editedMaster.get();
    }
    else if (const auto splitId = splitNodeIdForChainIndex (model, chainIndex))
    {
        proposed.editedRacks = std::make_unique<std::map<NodeUuid, SplitRack>> (model.splitRacks);
        const auto ref = *decodeSplitBranchIndex (chainIndex);
        const int n = limitCount (chain.nodeCount, SplitRack::maxBranchNodes);
        auto& rack = (*proposed.editedRacks)[*splitId];
        for (int i = 0; i < n; ++i)
            rack.branches[ref.branch][i] = chain.nodes[i];
        rack.nodeCount[ref.branch] = n;
        proposed.racks = proposed.editedRacks.get();
    }
    return proposed;
}

// Whether the engines an edit asks for fit the budget; an edit that makes them no larger goes
// through even on an instance already over it (removing nodes must always work).
bool editFitsMemoryBudget (SynthModel& model, const ProposedEngines& proposed)
{
    const double rate = engineSampleRate (model);
    const auto needed = estimateBytes (proposed.chains, *proposed.master, *proposed.racks, rate, true);
    if (needed <= model.getMemoryBudget())
        return true;
    const auto current = estimateBytes (committedChainSet (model), model.masterFxSlots, model.splitRacks, rate, true);
    return needed <= current || fitsMemoryBudget (model, needed, "edit");
}

// The nodes of an oscillator's committed chain that the edited one puts at other positions,
// found by id, and the processors (of every voice and the master-rate block) whose engine goes
// with its node instead of being made anew: the moving node's processor has it prepared and the
// one at the new position has none of that type. A node whose old position is taken by another
// of its type keeps nothing to move (that one runs on the engine), so moves never depend on
// each other.
struct PlannedMoves
{
    SynthEngine::EngineMoves list;
    std::set<std::pair<const NodeProcessor*, int>> targets;   // processor and type
};

bool movesAnEngine (int type) noexcept
{
    // An FX Split's engines belong to its rack's publication.
    return getNodeTypeHooks (type).transfer != nullptr && type != NodeType::FxSplit && type != NodeType::FxSplitV2;
}

PlannedMoves planEngineMoves (SynthModel& model, int oscillator, const NodeChain& edited)
{
    PlannedMoves planned;
    // Moves still undone from an earlier commit leave this one to make its engines.
    if (! isOscillatorIndex (oscillator) || model.engine.engineMovesState[(size_t) oscillator].load() != 0)
        return planned;
    const auto& before = model.committedChains[(size_t) oscillator];
    const int oldCount = before.usedNodeCount();
    const int newCount = edited.usedNodeCount();
    const auto sameNode = [] (const NodeRecord& a, const NodeRecord& b) { return a.id == b.id && a.type == b.type; };
    std::array<bool, maxChainNodes> taken {};
    auto& list = planned.list;
    for (int q = 0; q < newCount; ++q)
    {
        const auto& record = edited.nodes[q];
        if (record.id.isNull() || ! movesAnEngine (record.type) || (q < oldCount && sameNode (before.nodes[q], record)))
            continue;
        for (int p = 0; p < oldCount; ++p)
            if (! taken[(size_t) p] && sameNode (before.nodes[p], record))
            {
                taken[(size_t) p] = true;
                if (p >= newCount || edited.nodes[p].type != record.type)
                    list.moves[(size_t) list.count++] = { (int16_t) p, (int16_t) q, (int16_t) record.type };
                break;
            }
    }

    const auto collect = [&planned] (NodeProcessor* from, NodeProcessor* to, int type, double rate)
    {
        if (from != nullptr && to != nullptr && rate > 0.0 && from->isPreparedFor (type, rate) && from->canHandEngineTo (*to, type))
            planned.targets.insert ({ to, type });
    };
    auto& masterRate = model.engine.masterRateContext;
    for (int i = 0; i < list.count; ++i)
    {
        const auto& m = list.moves[(size_t) i];
        for (int v = 0; v < VoiceManager::numVoices; ++v)
            if (auto* voice = model.engine.voiceManager.getVoice (v))
                collect (voice->getProcessor (oscillator, m.from), voice->getProcessor (oscillator, m.to), m.type,
                         engineSampleRate (model));
        collect (masterRate.processorFor (oscillator, m.from), masterRate.processorFor (oscillator, m.to), m.type,
                 model.sampleRate());
    }
    if (planned.targets.empty())
        list.count = 0;
    return planned;
}

// The processor each master slot runs once the rack is published: a node that keeps its id and
// type at another slot takes its processor along (engines, state and tail); the other slots take
// the processors left over, their own where they can, and start from silence.
struct MasterMoves
{
    std::array<int8_t, MasterFxSlots::maxSlots> from {};
    uint32_t fresh = 0;
    bool any = false;
};

MasterMoves planMasterMoves (const MasterFxSlots& before, const MasterFxSlots& after)
{
    const int oldCount = masterSlotsInUse (before);
    const int newCount = masterSlotsInUse (after);
    constexpr int slots = MasterFxSlots::maxSlots;
    MasterMoves plan;
    std::array<bool, slots> taken {}, placed {};
    for (int q = 0; q < newCount; ++q)
        for (int p = 0; p < oldCount && ! after.slots[q].id.isNull(); ++p)
            if (! taken[(size_t) p] && before.slots[p].id == after.slots[q].id && before.slots[p].type == after.slots[q].type)
            {
                plan.from[(size_t) q] = (int8_t) p;
                taken[(size_t) p] = placed[(size_t) q] = true;
                break;
            }
    for (int q = 0; q < slots; ++q)
        if (! placed[(size_t) q] && ! taken[(size_t) q])
        {
            plan.from[(size_t) q] = (int8_t) q;
            taken[(size_t) q] = placed[(size_t) q] = true;
            plan.fresh |= q < newCount ? 1u << q : 0u;
        }
    for (int q = 0, p = 0; q < slots; ++q)
        if (! placed[(size_t) q])
        {
            while (taken[(size_t) p])
                ++p;
            plan.from[(size_t) q] = (int8_t) p;
            taken[(size_t) p] = true;
            plan.fresh |= 1u << q;
        }
    for (int q = 0; q < slots; ++q)
        plan.any = plan.any || plan.from[(size_t) q] != q;
    return plan;
}

// How many engines of each type and rate the commit of `proposed` would make: one for every voice,
// master-rate and master-slot processor (and branch processor of their FX Split racks) that is
// not prepared for the node it will run, unless the node's engines are left out.
using EngineNeeds = std::map<std::pair<int, double>, int>;

// The rates the processors of each place run at.
struct EngineRates
{
    double voices = 0.0, masterRate = 0.0, masterSlots = 0.0;
    double branches = 0.0;   // 0: the rate of the rack engine that holds them
};

EngineRates currentEngineRates (const SynthModel& model)
{
    return { engineSampleRate (model), model.sampleRate(), model.engine.masterFx.sampleRate, 0.0 };
}

struct EngineCount
{
    EngineRates rates;
    const std::set<NodeUuid>& leftOut;
    EngineNeeds needs;

    void missing (const NodeProcessor* p, const NodeRecord& record, double rate)
    {
        if (rate > 0.0 && (p == nullptr || ! p->isPreparedFor (record.type, rate)) && leftOut.count (record.id) == 0)
            ++needs[{ record.type, rate }];
    }

    void branches (const NodeProcessor* host, const SplitRack& rack, double hostRate)
    {
        const auto* engine = host != nullptr ? host->splitJoin.getSplitRack() : nullptr;
        const double rate = rates.branches > 0.0 ? rates.branches : engine != nullptr ? engine->sampleRate : hostRate;
        for (int b = 0; b < SplitRack::numBranches; ++b)
            for (int i = 0; i < limitCount (rack.nodeCount[b], SplitRack::maxBranchNodes); ++i)
                missing (engine != nullptr ? engine->getProcessor (b, i) : nullptr, rack.branches[b][i], rate);
    }

    void node (const NodeProcessor* p, const NodeRecord& record, const std::map<NodeUuid, SplitRack>& racks, double rate)
    {
        missing (p, record, rate);
        if (record.type != NodeType::FxSplit)
            return;
        const auto rack = racks.find (record.id);
        if (rack != racks.end())
            branches (p, rack->second, rate);
    }
};

// The engines missing for `proposed` at `rates` in the places `edited` names, but for the nodes
// left out. `moved` are the processors that get their engine from a node that shifted, and
// `masterFrom` the processor each master slot will run on.
EngineNeeds enginesMissingFor (SynthModel& model, const SynthModel::PendingEdits& edited, const ProposedEngines& proposed,
                               const EngineRates& rates, const decltype (PlannedMoves::targets)& moved,
                               const std::array<int8_t, MasterFxSlots::maxSlots>& masterFrom, const std::set<NodeUuid>& leftOut)
{
    EngineCount count { rates, leftOut, {} };
    auto& masterRate = model.engine.masterRateContext;
    const auto& racks = *proposed.racks;
    const auto& master = *proposed.master;

    // Every place that runs chain node (o, j): the voices and the master-rate block.
    const auto countChainNode = [&] (int o, int j, const NodeRecord& record)
    {
        const auto countAt = [&] (const NodeProcessor* p, double rate)
        {
            if (moved.count ({ p, record.type }) == 0)
                count.node (p, record, racks, rate);
        };
        for (int v = 0; v < VoiceManager::numVoices; ++v)
            if (auto* voice = model.engine.voiceManager.getVoice (v))
                countAt (voice->getProcessor (o, j), rates.voices);
        if (masterRate.processors != nullptr)
            countAt (masterRate.processorFor (o, j), rates.masterRate);
    };
    const auto countMasterSlot = [&] (int i, const NodeRecord& record)
    {
        if (model.engine.masterFx.processors != nullptr)
            count.node (&model.engine.masterFx.processors[(size_t) masterFrom[(size_t) i]], record, racks, rates.masterSlots);
    };
    // An edited rack counts wherever its FX Split node runs.
    const auto splitEdited = [&edited] (const NodeRecord& record)
    {
        return record.type == NodeType::FxSplit && edited.splitRacks.count (record.id) > 0;
    };

    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = *proposed.chains[(size_t) o];
        for (int j = 0; j < chain.usedNodeCount(); ++j)
            if (edited.chains[(size_t) o] || splitEdited (chain.nodes[j]))
                countChainNode (o, j, chain.nodes[j]);
    }
    for (int i = 0; i < masterSlotsInUse (master); ++i)
        if (edited.masterRack || splitEdited (master.slots[i]))
            countMasterSlot (i, master.slots[i]);
    return count.needs;
}

std::array<int8_t, MasterFxSlots::maxSlots> unmovedMasterSlots() noexcept
{
    std::array<int8_t, MasterFxSlots::maxSlots> from {};
    for (int i = 0; i < MasterFxSlots::maxSlots; ++i)
        from[(size_t) i] = (int8_t) i;
    return from;
}

// An edit's engines: those that shifted nodes (and master slots) take along need none made.
EngineNeeds enginesMissingFor (SynthModel& model, const SynthModel::PendingEdits& edited, const ProposedEngines& proposed)
{
    decltype (PlannedMoves::targets) moved;
    for (int o = 0; o < numOscillators; ++o)
        if (edited.chains[(size_t) o])
            moved.merge (planEngineMoves (model, o, *proposed.chains[(size_t) o]).targets);
    const auto masterFrom = edited.masterRack ? planMasterMoves (model.committedMasterRack, *proposed.master).from
                                              : unmovedMasterSlots();
    return enginesMissingFor (model, edited, proposed, currentEngineRates (model), moved, masterFrom, model.enginesLeftOut);
}

// Everything replaced at once (a restore, a preparation at another rate).
SynthModel::PendingEdits everythingEdited (const std::map<NodeUuid, SplitRack>& racks)
{
    SynthModel::PendingEdits all;
    all.chains.fill (true);
    all.masterRack = true;
    for (const auto& [id, rack] : racks)
        all.splitRacks.insert (id);
    return all;
}

std::unique_ptr<EngineStock> makeStock (const EngineNeeds& needs, int blockSize)
{
    auto stock = std::make_unique<EngineStock>();
    for (const auto& [key, count] : needs)
        stock->make (key.first, key.second, blockSize, count);
    return stock;
}

bool commitOscillatorChain (SynthModel& model, int oscillator, const NodeChain& chain)
{
    auto& live = model.chains[(size_t) oscillator];
    copyNodeChain (live, chain);

    const int count = live.usedNodeCount();
    for (int i = 0; i < count; ++i)
    {
        auto& record = live.nodes[i];
        if (losesMixPointWhenModulated (record.type) && hasEnabledKnobModulation (record))
            record.useMixPoint = false;
    }

    publishChain (model, oscillator);
    model.getChainRebuildHooks().rebuildPluginRouting();
    updateUsedSampleSlots (model);
    rebuildSampleInstrumentChains (model);
    model.compileGraphPlan();
    releaseGoneSplitRacks (model);
    releaseUnusedEngines (model);
    return true;
}

// Commits an oscillator chain whose shifted nodes take their engines along: the moves go to the
// audio thread with the chain's next revision (publishChain's), and nothing is made for them.
void commitShiftingNodes (SynthModel& model, int oscillator, const NodeChain& chain, EngineStock& stock)
{
    const auto planned = planEngineMoves (model, oscillator, chain);
    for (const auto& [target, type] : planned.targets)
        stock.expectMove (*target, type);
    if (planned.list.count > 0)
    {
        model.engine.engineMoves[(size_t) oscillator] = planned.list;
        model.engine.engineMovesState[(size_t) oscillator].store (model.oscData.getChainRevision (oscillator) + 1);
    }
    commitOscillatorChain (model, oscillator, chain);
}

void publishMasterRack (SynthModel& model)
{
    // Slots that shift take their processors along, moved by the audio thread when it first runs
    // the new rack; nothing is made for them.
    model.settleMasterSlotMoves();
    if (const auto moves = planMasterMoves (model.committedMasterRack, model.masterFxSlots); moves.any)
        model.engine.masterFx.moveProcessors (moves.from, moves.fresh, model.publication.nextMasterRevision());
    // Slot processors and split racks are ready before the audio thread sees the new records.
    prepareMasterRackProcessors (model);
    syncSplitRacks (model);
    model.publication.publishMasterRack (model.masterFxSlots);
    model.committedMasterRack = model.masterFxSlots;
    model.lastPublishSerial = model.engine.audioBlockSerial.load();
    if (model.onMasterRackPublished)
        model.onMasterRackPublished();
}

// Writes an edit into the live chain, the master slots or the split rack it names, for the
// session to publish at its end; false when the memory budget refuses it or the index names
// nothing.
bool writeChainEdit (SynthModel& model, int chainIndex, const NodeChain& chain)
{
    const juce::ScopedLock lock (model.getEditLock());
    auto& pending = model.pendingEdits;
    if (! editFitsMemoryBudget (model, proposeEdit (model, chainIndex, chain)))
    {
        // The caller may have edited the live chain itself.
        if (isOscillatorIndex (chainIndex)
            && (! pending.chains[(size_t) chainIndex] || &chain == &model.chains[(size_t) chainIndex]))
            model.chains[(size_t) chainIndex] = model.committedChains[(size_t) chainIndex];
        return false;
    }

    if (isOscillatorIndex (chainIndex))
    {
        auto& live = model.chains[(size_t) chainIndex];
        copyNodeChain (live, chain);
        pending.chains[(size_t) chainIndex] = true;
        return true;
    }
    if (chainIndex == masterRackChainIndex)
    {
        // Slots from n on keep their records; only the count says they are unused.
        auto& rack = model.masterFxSlots;
        const int n = limitCount (chain.nodeCount, MasterFxSlots::maxSlots);
        for (int i = 0; i < n; ++i)
            rack.slots[i] = chain.nodes[i];
        rack.slotCount = n;
        pending.masterRack = true;
        return true;
    }
    const auto splitId = splitNodeIdForChainIndex (model, chainIndex);
    if (! splitId.has_value())
        return false;
    const auto ref = *decodeSplitBranchIndex (chainIndex);
    const int n = limitCount (chain.nodeCount, SplitRack::maxBranchNodes);
    auto& rack = getOrCreateSplitRack (model, *splitId);
    for (int i = 0; i < n; ++i)
        rack.branches[ref.branch][i] = chain.nodes[i];
    rack.nodeCount[ref.branch] = n;
    pending.splitRacks.insert (*splitId);
    return true;
}

// Publishes what a session held back. The engines its edits need are made first, aside and
// without the edit lock (unless a caller holds it), and handed over by pointer under it; what
// is left over goes after it.
void publishPendingEdits (SynthModel& model)
{
    // Moves an earlier commit handed the audio thread are done before anything is prepared.
    model.settleEngineMoves();
    SynthModel::PendingEdits edited;
    EngineNeeds needs;
    int blockSize = 0;
    {
        const juce::ScopedLock lock (model.getEditLock());
        auto& pending = model.pendingEdits;
        edited.chains = std::exchange (pending.chains, {});
        edited.masterRack = std::exchange (pending.masterRack, false);
        edited.splitRacks = std::exchange (pending.splitRacks, {});
        edited.graphRebuild = std::exchange (pending.graphRebuild, false);
        edited.releases = std::exchange (pending.releases, false);
        ProposedEngines proposed;
        proposed.chains = editedChainSet (model, edited.chains);
        proposed.master = &model.masterFxSlots;
        proposed.racks = &model.splitRacks;
        needs = enginesMissingFor (model, edited, proposed);
        blockSize = model.engine.blockSize;
    }
    const auto stock = makeStock (needs, blockSize);

    {
        const juce::ScopedLock lock (model.getEditLock());
        const EngineStock::ScopedUse use (*stock);
        for (int o = 0; o < numOscillators; ++o)
            if (edited.chains[(size_t) o])
                commitShiftingNodes (model, o, model.chains[(size_t) o], *stock);
        if (edited.masterRack)
            publishMasterRack (model);
        if (! edited.splitRacks.empty())
        {
            // Branch processors are made and prepared before the audio thread can see the new records.
            syncSplitRacks (model);
            for (const auto& id : edited.splitRacks)
                publishSplitRack (model, id);
        }
        if (edited.graphRebuild)
            runFullGraphRebuild (model);
        releaseGoneSplitRacks (model);
        releaseUnusedEngines (model);
    }
    // What the moves leave over goes once they are done, the lock free meanwhile.
    if (model.engineMovesPending())
    {
        model.settleEngineMoves();
        releaseUnusedEngines (model);
    }
}

Published<SplitRack>& emptySplitRackFeed()
{
    // Nothing is ever published to it, so every reader keeps seeing the empty rack.
    static Published<SplitRack> feed { getEmptySplitRack() };
    return feed;
}
} // namespace

//==============================================================================
std::optional<SplitBranchRef> decodeSplitBranchIndex (int chainIndex) noexcept
{
    if (chainIndex < firstSplitBranchChainIndex || chainIndex > lastSplitBranchChainIndex)
        return std::nullopt;

    const int i = chainIndex - firstSplitBranchChainIndex;
    return SplitBranchRef { i / splitBranchesPerParent, (i / SplitRack::numBranches) % maxChainNodes, i % SplitRack::numBranches };
}

int makeSplitBranchIndex (int parent, int node, int branch) noexcept
{
    if (parent < 0 || parent >= numSplitParents || node < 0 || node >= maxChainNodes || branch < 0
        || branch >= SplitRack::numBranches)
        return -1;

    return firstSplitBranchChainIndex + parent * splitBranchesPerParent + node * SplitRack::numBranches + branch;
}

//==============================================================================
NodeChain& getChainForEdit (SynthModel& model, int chainIndex)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (isOscillatorIndex (chainIndex))
        return model.chains[(size_t) chainIndex];

    if (chainIndex == masterRackChainIndex)
    {
        auto& scratch = resetScratch (model, masterScratch);
        const auto& rack = model.masterFxSlots;
        const int n = masterSlotsInUse (rack);
        for (int i = 0; i < n; ++i)
            scratch.nodes[i] = rack.slots[i];
        scratch.nodeCount = n;
        return scratch;
    }

    auto& scratch = resetScratch (model, splitScratch);
    if (const auto ref = decodeSplitBranchIndex (chainIndex))
    {
        if (const auto splitId = splitNodeIdForChainIndex (model, chainIndex))
        {
            const auto& rack = findSplitRack (model, *splitId);
            const int n = limitCount (rack.nodeCount[ref->branch], SplitRack::maxBranchNodes);
            for (int i = 0; i < n; ++i)
                scratch.nodes[i] = rack.branches[ref->branch][i];
            scratch.nodeCount = n;
        }
    }
    return scratch;
}

bool chainEditFitsMemoryBudget (SynthModel& model, int chainIndex, const NodeChain& chain)
{
    const juce::ScopedLock lock (model.getEditLock());
    return editFitsMemoryBudget (model, proposeEdit (model, chainIndex, chain));
}

bool commitChainEdit (SynthModel& model, int chainIndex, const NodeChain& chain)
{
    std::vector<int> types;
    for (int i = 0; i < chain.usedNodeCount(); ++i)
        types.push_back (chain.nodes[i].type);
    const ChainEditSession session (model, types);
    return writeChainEdit (model, chainIndex, chain);
}

namespace
{
// The budget checks of an edit estimate every chain, master slot and branch node at the voices'
// rate, and a type's first estimate at a rate makes one of its engines to measure it: done here,
// before the session takes the edit lock, for the types in use (all of them are new after a rate
// change) and those the edit may add. A type this misses is measured under the lock.
void measureEngineSizesAhead (SynthModel& model, const std::vector<int>& typesItMayAdd, double atRate = 0.0)
{
    std::set<int> types (typesItMayAdd.begin(), typesItMayAdd.end());
    double rate = atRate;
    {
        const juce::ScopedLock lock (model.getEditLock());
        if (rate <= 0.0)
            rate = engineSampleRate (model);
        const auto inUse = nodeTypesIn (model.chains, model.masterFxSlots, model.splitRacks);
        types.insert (inUse.begin(), inUse.end());
    }
    for (const int type : types)
        if (isValidNodeType (type))
            engineBytesOf (type, rate, false);
}
} // namespace

ChainEditSession::ChainEditSession (SynthModel& m, const std::vector<int>& typesItMayAdd) : model (m)
{
    if (sessionsOnThisThread++ == 0)
        measureEngineSizesAhead (model, typesItMayAdd);
    model.getEditLock().enter();
    auto& pending = model.pendingEdits;
    if (pending.depth++ == 0)
        pending.owner = juce::Thread::getCurrentThreadId();
}

ChainEditSession::~ChainEditSession()
{
    --sessionsOnThisThread;
    auto& pending = model.pendingEdits;
    const bool outermost = --pending.depth == 0;
    if (outermost)
        pending.owner = nullptr;
    const bool publish = outermost && pending.any();
    model.getEditLock().exit();
    if (publish)
        publishPendingEdits (model);
}

bool isInChainEditSession (const SynthModel& model) noexcept
{
    const auto& pending = model.pendingEdits;
    return pending.depth > 0 && pending.owner == juce::Thread::getCurrentThreadId();
}

PublishingAtOnce::PublishingAtOnce (SynthModel& m)
    : model (m), depth (isInChainEditSession (m) ? std::exchange (m.pendingEdits.depth, 0) : 0)
{
}

PublishingAtOnce::~PublishingAtOnce()
{
    if (depth > 0)
        model.pendingEdits.depth = depth;
}

std::optional<NodeUuid> splitNodeIdForChainIndex (const SynthModel& model, int chainIndex)
{
    const auto ref = decodeSplitBranchIndex (chainIndex);
    if (! ref.has_value())
        return std::nullopt;

    const NodeRecord* record = nullptr;
    if (ref->parent == masterRackChainIndex)
    {
        if (ref->node < masterSlotsInUse (model.masterFxSlots))
            record = &model.masterFxSlots.slots[ref->node];
    }
    else
    {
        const auto& chain = model.chains[(size_t) ref->parent];
        if (ref->node < chain.usedNodeCount())
            record = &chain.nodes[ref->node];
    }

    if (record == nullptr || record->type != NodeType::FxSplit || record->id.isNull())
        return std::nullopt;
    return record->id;
}

//==============================================================================
namespace
{
// Whether a call about an oscillator's chain ends here: the index names none, or a session of this
// thread publishes the chain at its end. With the edit lock held.
bool chainLeftToSession (SynthModel& model, int oscillator)
{
    if (! isOscillatorIndex (oscillator))
        return true;
    if (! isInChainEditSession (model))
        return false;
    model.pendingEdits.chains[(size_t) oscillator] = true;
    return true;
}
} // namespace

void publishChain (SynthModel& model, int oscillator)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (chainLeftToSession (model, oscillator))
        return;

    prepareChainProcessors (model, oscillator);
    syncSplitRacks (model);

    // The snapshot carries the revision it is published under, so the audio thread never
    // pairs a new revision with an old chain; the counter moves after the chain is out.
    auto& revisions = model.oscData;
    model.publication.publishChain (oscillator, model.chains[(size_t) oscillator],
                                        revisions.getChainRevision (oscillator) + 1);
    model.lastPublishSerial = model.engine.audioBlockSerial.load();
    revisions.bumpChainRevision (oscillator);
    copyNodeChain (model.committedChains[(size_t) oscillator], model.chains[(size_t) oscillator]);
}

void prepareMasterRackProcessors (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (isInChainEditSession (model))
    {
        model.pendingEdits.masterRack = true;
        return;
    }
    const auto& running = model.publication.publishedMasterTypes();
    const NodeProcessor::LeftOutEngines leftOut (model.enginesLeftOut);
    model.engine.masterFx.prepareForRecords (model.masterFxSlots, model.engine.blockSize, running.types.data(), running.count);
}

void prepareChainProcessors (SynthModel& model, int oscillator)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (chainLeftToSession (model, oscillator))
        return;

    const auto& chain = model.chains[(size_t) oscillator];
    const NodeProcessor::LeftOutEngines leftOut (model.enginesLeftOut);
    model.getChainRebuildHooks().prepareVoiceChainProcessors (oscillator, chain);

    const double rate = model.sampleRate();
    auto* masterRate = model.engine.masterRateContext.processors.get();
    if (masterRate == nullptr || rate <= 0.0)
        return;

    for (int j = 0; j < chain.usedNodeCount(); ++j)
        masterRate[oscillator * maxChainNodes + j].prepareForRecord (chain.nodes[j], rate, model.engine.blockSize);
}

void syncSplitRacks (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    // A session syncs them with what it publishes at its end.
    if (isInChainEditSession (model))
        return;
    auto& hooks = model.getChainRebuildHooks();
    const auto& rack = model.masterFxSlots;
    // Branch nodes are prepared as their racks are handed over.
    const NodeProcessor::LeftOutEngines leftOut (model.enginesLeftOut);

    for (int i = 0; i < masterSlotsInUse (rack); ++i)
        if (rack.slots[i].type == NodeType::FxSplit)
        {
            auto& feed = findPublishedSplitRack (model, rack.slots[i].id);
            model.engine.masterFx.syncSplitRack (i, feed, findSplitRack (model, rack.slots[i].id));
            hooks.syncSplitRack (masterRackChainIndex, i, feed);
        }

    // Voices run at their construction rate before the first prepareToPlay.
    const double rate = model.sampleRate() > 0.0 ? model.sampleRate() : 44100.0;
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = model.chains[(size_t) o];
        for (int j = 0; j < chain.usedNodeCount(); ++j)
            if (chain.nodes[j].type == NodeType::FxSplit)
            {
                auto& feed = findPublishedSplitRack (model, chain.nodes[j].id);
                const auto& latest = findSplitRack (model, chain.nodes[j].id);
                for (int v = 0; v < VoiceManager::numVoices; ++v)
                    if (auto* voice = model.engine.voiceManager.getVoice (v))
                        if (auto* p = voice->getProcessor (o, j))
                            SplitJoinNodes::syncSplitRack (*p, feed, latest, rate);
                if (auto* p = model.engine.masterRateContext.processorFor (o, j))
                    SplitJoinNodes::syncSplitRack (*p, feed, latest, rate);
                hooks.syncSplitRack (o, j, feed);
            }
    }
}

SplitRack& getOrCreateSplitRack (SynthModel& model, const NodeUuid& splitNodeId)
{
    const juce::ScopedLock lock (model.getEditLock());
    // Its publication is made when the rack is first published with a branch node in it.
    return model.splitRacks.try_emplace (splitNodeId).first->second;
}

const SplitRack& findSplitRack (const SynthModel& model, const NodeUuid& splitNodeId)
{
    const auto found = model.splitRacks.find (splitNodeId);
    return found != model.splitRacks.end() ? found->second : getEmptySplitRack();
}

void publishSplitRack (SynthModel& model, const NodeUuid& splitNodeId)
{
    const juce::ScopedLock lock (model.getEditLock());
    const auto found = model.splitRacks.find (splitNodeId);
    if (found == model.splitRacks.end())
        return;
    if (isInChainEditSession (model))
    {
        model.pendingEdits.splitRacks.insert (splitNodeId);
        return;
    }

    // A rack without branch nodes reads like the shared empty one and needs no publication.
    const auto existing = model.splitRackFeeds.find (splitNodeId);
    if (existing != model.splitRackFeeds.end())
        existing->second->publish (found->second);
    else if (! isEmptySplitRack (found->second))
        model.splitRackFeeds.emplace (splitNodeId, std::make_unique<Published<SplitRack>> (found->second));
    model.lastPublishSerial = model.engine.audioBlockSerial.load();
}

Published<SplitRack>& findPublishedSplitRack (SynthModel& model, const NodeUuid& splitNodeId)
{
    const juce::ScopedLock lock (model.getEditLock());
    const auto found = model.splitRackFeeds.find (splitNodeId);
    if (found != model.splitRackFeeds.end())
        return *found->second;

    // A rack stored without going through the protocol (state restore) is published on first use.
    publishSplitRack (model, splitNodeId);
    const auto made = model.splitRackFeeds.find (splitNodeId);
    return made != model.splitRackFeeds.end() ? *made->second : emptySplitRackFeed();
}

void releaseGoneSplitRacks (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    // The audio thread runs what was published before a session until its end.
    if (isInChainEditSession (model))
    {
        model.pendingEdits.releases = true;
        return;
    }
    std::set<NodeUuid> live;
    for (const auto& chain : model.chains)
        for (int j = 0; j < chain.usedNodeCount(); ++j)
            if (chain.nodes[j].type == NodeType::FxSplit)
                live.insert (chain.nodes[j].id);
    const auto& master = model.masterFxSlots;
    for (int i = 0; i < masterSlotsInUse (master); ++i)
        if (master.slots[i].type == NodeType::FxSplit)
            live.insert (master.slots[i].id);

    for (auto it = model.splitRacks.begin(); it != model.splitRacks.end();)
        it = live.count (it->first) > 0 && ! isEmptySplitRack (it->second) ? std::next (it) : model.splitRacks.erase (it);

    // The chains and the rack that no longer name a gone node are published already; the audio
    // thread may still be inside a block that started before, so a publication waits for it.
    auto& retired = model.retiredSplitRackFeeds;
    const auto serial = model.engine.audioBlockSerial.load();
    for (auto it = model.splitRackFeeds.begin(); it != model.splitRackFeeds.end();)
    {
        if (live.count (it->first) > 0)
        {
            ++it;
            continue;
        }
        retired.emplace_back (serial, std::move (it->second));
        it = model.splitRackFeeds.erase (it);
    }
    // Passed: no block ran when it went, or that block has ended since. An engine whose node
    // left still follows the publication; a rate change would prepare it through the freed rack
    // before another FX Split in its place gives it a new one.
    const auto passed = std::stable_partition (retired.begin(), retired.end(),
                                               [serial] (const auto& r) { return r.first % 2 != 0 && r.first == serial; });
    if (passed == retired.end())
        return;
    forEachSplitRackEngine (model, [passed, &retired] (SplitRackEngine& engine)
    {
        for (auto it = passed; it != retired.end(); ++it)
            engine.stopFollowing (*it->second);
    });
    retired.erase (passed, retired.end());
}

void forEachSplitRackEngine (SynthModel& model, const std::function<void (SplitRackEngine&)>& visit)
{
    const auto visitProcessor = [&visit] (NodeProcessor* p)
    {
        if (p != nullptr)
            if (auto* engine = p->splitJoin.getSplitRack())
                visit (*engine);
    };
    for (int o = 0; o < numOscillators; ++o)
        for (int j = 0; j < maxChainNodes; ++j)
        {
            for (int v = 0; v < VoiceManager::numVoices; ++v)
                if (auto* voice = model.engine.voiceManager.getVoice (v))
                    visitProcessor (voice->getProcessor (o, j));
            visitProcessor (model.engine.masterRateContext.processorFor (o, j));
        }
    if (auto* slots = model.engine.masterFx.processors.get())
        for (int i = 0; i < MasterFxChain::numSlots; ++i)
            visitProcessor (&slots[i]);
}

void setMasterFxSlots (SynthModel& model, int slotCount, const NodeRecord (&slots)[numMasterFxSlots])
{
    const juce::ScopedLock lock (model.getEditLock());
    auto& rack = model.masterFxSlots;
    for (int i = 0; i < numMasterFxSlots; ++i)
        rack.slots[i] = slots[i];
    rack.slotCount = limitCount (slotCount, MasterFxSlots::maxSlots);
    if (isInChainEditSession (model))
    {
        model.pendingEdits.masterRack = true;
        return;
    }
    publishMasterRack (model);
    releaseUnusedEngines (model);
}

void releaseUnusedEngines (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    if (isInChainEditSession (model))
    {
        model.pendingEdits.releases = true;
        return;
    }
    // The audio thread may still run what came before the latest publication until its block ends,
    // and moves engines between positions when it takes a chain.
    const auto published = model.lastPublishSerial;
    if (model.engineMovesPending() || (published % 2 != 0 && model.engine.audioBlockSerial.load() == published))
    {
        model.engineReleaser.triggerAsyncUpdate();
        return;
    }

    // An FX Split's branch processors keep their slots' engines once the rack in use is the latest.
    const auto releaseBranches = [&model] (NodeProcessor* host, const NodeRecord& record)
    {
        auto* engine = host != nullptr && record.type == NodeType::FxSplit ? host->splitJoin.getSplitRack() : nullptr;
        if (engine == nullptr || engine->followedRack() == nullptr || ! engine->followedRack()->isTaken())
            return;
        engine->releaseUnusedEngines (findSplitRack (model, record.id));
    };

    const auto& publication = model.publication;
    auto& masterRate = model.engine.masterRateContext;
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& types = publication.publishedChainTypes (o);
        const auto& chain = model.committedChains[(size_t) o];
        for (int v = 0; v < VoiceManager::numVoices; ++v)
            if (auto* voice = model.engine.voiceManager.getVoice (v))
            {
                voice->releaseUnusedEngines (o, types.types.data(), types.count);
                for (int j = 0; j < chain.usedNodeCount(); ++j)
                    releaseBranches (voice->getProcessor (o, j), chain.nodes[j]);
            }
        if (masterRate.processors != nullptr)
            for (int j = 0; j < maxChainNodes; ++j)
            {
                masterRate.processors[(size_t) (o * maxChainNodes + j)].releaseEnginesExcept (j < types.count ? types.types[(size_t) j] : -1);
                if (j < chain.usedNodeCount())
                    releaseBranches (masterRate.processorFor (o, j), chain.nodes[j]);
            }
    }
    const auto& masterTypes = publication.publishedMasterTypes();
    model.engine.masterFx.releaseUnusedEngines (masterTypes.types.data(), masterTypes.count);
    if (model.engine.masterFx.processors != nullptr)
        for (int i = 0; i < masterSlotsInUse (model.masterFxSlots); ++i)
            releaseBranches (&model.engine.masterFx.processors[(size_t) i], model.masterFxSlots.slots[i]);
}

namespace
{
// The heap of one copy of a node's processor and engine, and for an FX Split node its rack engine
// with the processors and engines of its branch nodes.
size_t nodeBytes (const NodeRecord& record, const std::map<NodeUuid, SplitRack>& racks, double sampleRate, bool editLockHeld)
{
    const auto processorBytes = [sampleRate, editLockHeld] (int type)
    {
        return sizeof (NodeProcessor) + engineBytesOf (type, sampleRate, editLockHeld);
    };
    size_t bytes = processorBytes (record.type);
    if (record.type != NodeType::FxSplit)
        return bytes;
    const auto rack = racks.find (record.id);
    if (rack == racks.end())
        return bytes;
    for (int b = 0; b < SplitRack::numBranches; ++b)
        for (int i = 0; i < limitCount (rack->second.nodeCount[b], SplitRack::maxBranchNodes); ++i)
            bytes += processorBytes (rack->second.branches[b][i].type);
    return bytes;
}

// The copies of a chain node: every voice and the master-rate block; the voices hold none for a
// node that runs once for all of them and keeps no engine.
size_t chainNodeCopies (const NodeRecord& record) noexcept
{
    return runsAtMasterRate (record) && ! NodeProcessor::keepsAnEngine (record.type) ? 1 : VoiceManager::numVoices + 1;
}

size_t estimateBytes (const ChainSet& chains, const MasterFxSlots& masterRack, const std::map<NodeUuid, SplitRack>& racks,
                      double sampleRate, bool editLockHeld)
{
    size_t total = 0;
    for (const auto* chain : chains)
        for (int j = 0; j < chain->usedNodeCount(); ++j)
            total += chainNodeCopies (chain->nodes[j]) * nodeBytes (chain->nodes[j], racks, sampleRate, editLockHeld);
    for (int i = 0; i < masterSlotsInUse (masterRack); ++i)
        total += nodeBytes (masterRack.slots[i], racks, sampleRate, editLockHeld);
    return total;
}

// Which engines fit the budget at a rate: the nodes are taken in order (the oscillator chains,
// then the master slots), and one whose engines would pass the budget on top of those taken before
// it is left out (with an FX Split, its branch nodes), so a lighter one after it may still fit.
struct EngineFit
{
    std::set<NodeUuid> leftOut;
    size_t needed = 0;      // all of them
    int nodesLeftOut = 0;
};

EngineFit fitEnginesInBudget (size_t budget, const ChainSet& chains, const MasterFxSlots& masterRack,
                              const std::map<NodeUuid, SplitRack>& racks, double sampleRate, bool editLockHeld)
{
    EngineFit fit;
    size_t taken = 0;
    const auto take = [&] (const NodeRecord& record, size_t copies)
    {
        const auto bytes = copies * nodeBytes (record, racks, sampleRate, editLockHeld);
        fit.needed += bytes;
        if (taken + bytes <= budget || bytes <= copies * sizeof (NodeProcessor))
        {
            taken += bytes;
            return;
        }
        ++fit.nodesLeftOut;
        fit.leftOut.insert (record.id);
        const auto rack = record.type == NodeType::FxSplit ? racks.find (record.id) : racks.end();
        if (rack == racks.end())
            return;
        for (int b = 0; b < SplitRack::numBranches; ++b)
            for (int i = 0; i < limitCount (rack->second.nodeCount[b], SplitRack::maxBranchNodes); ++i)
                fit.leftOut.insert (rack->second.branches[b][i].id);
    };
    for (const auto* chain : chains)
        for (int j = 0; j < chain->usedNodeCount(); ++j)
            take (chain->nodes[j], chainNodeCopies (chain->nodes[j]));
    for (int i = 0; i < masterSlotsInUse (masterRack); ++i)
        take (masterRack.slots[i], 1);
    return fit;
}

EngineFit fitEnginesInBudget (const SynthModel& model, double sampleRate)
{
    ChainSet chains;
    for (int o = 0; o < numOscillators; ++o)
        chains[(size_t) o] = &model.chains[(size_t) o];
    return fitEnginesInBudget (model.getMemoryBudget(), chains, model.masterFxSlots, model.splitRacks, sampleRate, true);
}
} // namespace

size_t estimateEngineBytes (const std::array<NodeChain, numOscillators>& chains, const MasterFxSlots& masterRack,
                            const std::map<NodeUuid, SplitRack>& racks, double sampleRate)
{
    ChainSet set;
    for (int o = 0; o < numOscillators; ++o)
        set[(size_t) o] = &chains[(size_t) o];
    // A restore a page function starts runs inside its session, under the lock.
    return estimateBytes (set, masterRack, racks, sampleRate, sessionsOnThisThread > 0);
}

std::vector<int> nodeTypesIn (const std::array<NodeChain, numOscillators>& chains, const MasterFxSlots& masterRack,
                              const std::map<NodeUuid, SplitRack>& racks)
{
    std::set<int> types;
    for (const auto& chain : chains)
        for (int j = 0; j < chain.usedNodeCount(); ++j)
            types.insert (chain.nodes[j].type);
    for (int i = 0; i < masterSlotsInUse (masterRack); ++i)
        types.insert (masterRack.slots[i].type);
    for (const auto& [id, rack] : racks)
        for (int b = 0; b < SplitRack::numBranches; ++b)
            for (int i = 0; i < limitCount (rack.nodeCount[b], SplitRack::maxBranchNodes); ++i)
                types.insert (rack.branches[b][i].type);
    return { types.begin(), types.end() };
}

int engineSizesMeasuredUnderTheEditLock() noexcept
{
    return engineSizesAsked().measuredUnderEditLock.load();
}

namespace
{
juce::String overBudgetText (const SynthModel& model, size_t needed)
{
    constexpr double megabyte = 1024.0 * 1024.0;
    return "its effects need " + juce::String (juce::roundToInt ((double) needed / megabyte)) + " MB, over the memory budget of "
           + juce::String (juce::roundToInt ((double) model.getMemoryBudget() / megabyte)) + " MB (LUMIVAREX_MEMORY_BUDGET_MB)";
}
} // namespace

bool fitsMemoryBudget (SynthModel& model, size_t needed, const juce::String& what)
{
    if (needed <= model.getMemoryBudget())
        return true;
    const auto refusal = what + " refused: " + overBudgetText (model, needed);
    // The page hears of it in its reply; a host or a script driving the instance only here.
    juce::Logger::writeToLog ("Lumivarex: " + refusal);
    model.setRefusal (refusal);
    return false;
}

std::unique_ptr<EngineStock> makeEnginesForState (SynthModel& model, const std::array<NodeChain, numOscillators>& chains,
                                                  const MasterFxSlots& masterRack, const std::map<NodeUuid, SplitRack>& racks,
                                                  const std::set<NodeUuid>& leftOut)
{
    EngineNeeds needs;
    int blockSize = 0;
    {
        const juce::ScopedLock lock (model.getEditLock());
        ProposedEngines proposed;
        for (int o = 0; o < numOscillators; ++o)
            proposed.chains[(size_t) o] = &chains[(size_t) o];
        proposed.master = &masterRack;
        proposed.racks = &racks;
        // A restore moves no chain node's engine and leaves out only what passes the memory budget;
        // master slots that keep their node at another place take their processors along.
        needs = enginesMissingFor (model, everythingEdited (racks), proposed, currentEngineRates (model), {},
                                   planMasterMoves (model.committedMasterRack, masterRack).from, leftOut);
        blockSize = model.engine.blockSize;
    }
    return makeStock (needs, blockSize);
}

namespace
{
// Takes the engines out of the processor that are not prepared at `rate` (all of them when `all`),
// into a processor of their own on `taken`, so that they are freed wherever the caller lets it go.
void takeEnginesOut (NodeProcessor* p, double rate, bool all, std::vector<std::unique_ptr<NodeProcessor>>& taken)
{
    static const NodeProcessor none;
    if (p == nullptr)
        return;
    std::unique_ptr<NodeProcessor> holder;
    for (int type = 0; type < numNodeTypes; ++type)
    {
        // An FX Split's rack engine stays with its feed; its branch processors are taken one by one.
        if (type == NodeType::FxSplit || ! p->canHandEngineTo (none, type) || (! all && p->isPreparedFor (type, rate)))
            continue;
        if (holder == nullptr)
            holder = std::make_unique<NodeProcessor>();
        holder->adoptEngine (type, *p);
    }
    if (holder != nullptr)
        taken.push_back (std::move (holder));
}

// Every engine of the model's processors that the preparation at `rate` replaces, and those of the
// nodes left out. With the edit lock held and no block running.
void takeReplacedEnginesOut (SynthModel& model, double rate, const std::set<NodeUuid>& leftOut,
                             std::vector<std::unique_ptr<NodeProcessor>>& taken)
{
    model.engine.engineUse.expectReplacing();
    const auto isLeftOut = [&leftOut] (const NodeRecord* record) { return record == nullptr || leftOut.count (record->id) > 0; };
    const auto takeFrom = [&] (NodeProcessor* p, const NodeRecord* record)
    {
        takeEnginesOut (p, rate, isLeftOut (record), taken);
        auto* rack = p != nullptr && record != nullptr && record->type == NodeType::FxSplit ? p->splitJoin.getSplitRack() : nullptr;
        if (rack == nullptr)
            return;
        const auto& branches = findSplitRack (model, record->id);
        for (int b = 0; b < SplitRack::numBranches; ++b)
            for (int i = 0; i < SplitRack::maxBranchNodes; ++i)
                takeEnginesOut (rack->getProcessor (b, i), rate,
                                i >= limitCount (branches.nodeCount[b], SplitRack::maxBranchNodes) || isLeftOut (record)
                                    || isLeftOut (&branches.branches[b][i]),
                                taken);
    };
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = model.chains[(size_t) o];
        for (int j = 0; j < maxChainNodes; ++j)
        {
            const auto* record = j < chain.usedNodeCount() ? &chain.nodes[j] : nullptr;
            for (int v = 0; v < VoiceManager::numVoices; ++v)
                if (auto* voice = model.engine.voiceManager.getVoice (v))
                    takeFrom (voice->getProcessor (o, j), record);
            takeFrom (model.engine.masterRateContext.processorFor (o, j), record);
        }
    }
    if (model.engine.masterFx.processors != nullptr)
        for (int i = 0; i < MasterFxChain::numSlots; ++i)
            takeFrom (&model.engine.masterFx.slotProcessor (i), i < masterSlotsInUse (model.masterFxSlots) ? &model.masterFxSlots.slots[i] : nullptr);
}
} // namespace

std::unique_ptr<EngineStock> makeEnginesForRate (SynthModel& model, double sampleRate, int hostBlockSize)
{
    if (sampleRate <= 0.0)
        return std::make_unique<EngineStock>();
    // The budget check below measures every type in use at the new rate.
    measureEngineSizesAhead (model, {}, sampleRate);
    EngineNeeds needs;
    int blockSize = 0;
    std::vector<std::unique_ptr<NodeProcessor>> replaced;
    {
        const juce::ScopedLock lock (model.getEditLock());
        // Processors keep the largest block they were prepared for.
        blockSize = std::max (std::min (hostBlockSize, SynthEngine::maxRenderPiece), model.engine.blockSize);
        const auto leftOut = fitEnginesInBudget (model, sampleRate).leftOut;
        // The engines of the rate before go first, so that the instance never holds both rates'.
        takeReplacedEnginesOut (model, sampleRate, leftOut, replaced);
        ProposedEngines proposed;
        for (int o = 0; o < numOscillators; ++o)
            proposed.chains[(size_t) o] = &model.chains[(size_t) o];
        proposed.master = &model.masterFxSlots;
        proposed.racks = &model.splitRacks;
        const EngineRates rates { sampleRate, sampleRate, sampleRate, sampleRate };
        needs = enginesMissingFor (model, everythingEdited (model.splitRacks), proposed, rates, {}, unmovedMasterSlots(), leftOut);
    }
    replaced.clear();
    return makeStock (needs, blockSize);
}

namespace
{
juce::String leftOutText (const SynthModel& model, const juce::String& occasion, double rate, const EngineFit& fit)
{
    if (fit.nodesLeftOut == 0)
        return {};
    return occasion + " at " + juce::String (juce::roundToInt (rate)) + " Hz: " + overBudgetText (model, fit.needed) + "; "
           + juce::String (fit.nodesLeftOut)
           + (fit.nodesLeftOut == 1 ? " effect left out passes its input" : " effects left out pass their input") + " unprocessed";
}
} // namespace

void fitEnginesToMemoryBudget (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    const double rate = engineSampleRate (model);
    auto fit = fitEnginesInBudget (model, rate);
    const auto notice = leftOutText (model, "prepared", rate, fit);
    model.enginesLeftOut = std::move (fit.leftOut);
    if (notice.isNotEmpty())
        model.postNotice (notice);
}

EnginesOverBudget findEnginesOverBudget (const SynthModel& model, const std::array<NodeChain, numOscillators>& chains,
                                         const MasterFxSlots& masterRack, const std::map<NodeUuid, SplitRack>& racks,
                                         const juce::String& occasion)
{
    ChainSet set;
    for (int o = 0; o < numOscillators; ++o)
        set[(size_t) o] = &chains[(size_t) o];
    const double rate = engineSampleRate (model);
    // A restore a page function starts runs inside its session, under the lock.
    auto fit = fitEnginesInBudget (model.getMemoryBudget(), set, masterRack, racks, rate, sessionsOnThisThread > 0);
    const auto notice = leftOutText (model, occasion, rate, fit);
    return { std::move (fit.leftOut), notice };
}

double engineSampleRate (const SynthModel& model) noexcept
{
    // Before the first prepareToPlay the voices run at their construction rate.
    return model.sampleRate() > 0.0 ? model.sampleRate() : 44100.0;
}

//==============================================================================
void updateUsedSampleSlots (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    uint64_t rackMask = 0;
    uint64_t instrumentMask = 0;

    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = model.chains[(size_t) o];
        for (int j = 0; j < chain.usedNodeCount(); ++j)
        {
            const auto& record = chain.nodes[j];
            const bool isRack = record.type == NodeType::SampleRack && record.sampleRackSlot >= 0 && record.sampleRackSlot < 64;
            const bool isInstrument = record.type == NodeType::SampleInstrument && record.sampleInstrumentSlot >= 0
                                      && record.sampleInstrumentSlot < 64;

            // Only these two kinds set a bit, so only they need the path search.
            if (! record.enabled || ! (isRack || isInstrument) || ! chainNodeReachesMasterOut (model.graphModel, o, j))
                continue;

            if (isRack)
                rackMask |= uint64_t { 1 } << record.sampleRackSlot;
            else
                instrumentMask |= uint64_t { 1 } << record.sampleInstrumentSlot;
        }
    }

    model.sampleRackPlayer.setRoutedRackMask (rackMask);
    model.usedSampleInstrumentSlots.store (instrumentMask, std::memory_order_release);
    model.sampleInstrumentEngine.setRoutedInstrumentMask (instrumentMask);
    // Every load, clear, claim and release of an instrument passes here: voices follow the samples.
    model.sampleInstrumentEngine.syncVoices (model.sampleInstrumentBank);
}

void rebuildSampleInstrumentChains (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    constexpr int maxWalkSteps = 512;
    const auto& graph = model.graphModel;
    auto& hooks = model.getChainRebuildHooks();

    std::unordered_map<juce::String, std::pair<int, int>> chainNodes;
    for (int o = 0; o < numOscillators; ++o)
        for (int j = 0; j < model.chains[(size_t) o].usedNodeCount(); ++j)
            chainNodes.emplace (makeChainNodeId (o, j), std::make_pair (o, j));

    const juce::String masterOut (masterOutNodeId);

    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = model.chains[(size_t) o];
        for (int j = 0; j < chain.usedNodeCount(); ++j)
        {
            const auto& instrument = chain.nodes[j];
            if (instrument.type != NodeType::SampleInstrument || instrument.sampleInstrumentSlot < 0)
                continue;

            std::vector<NodeRecord> records;
            if (chainNodeReachesMasterOut (graph, o, j))
            {
                auto current = makeChainNodeId (o, j);
                std::unordered_set<juce::String> visited { current };

                for (int step = 0; step < maxWalkSteps; ++step)
                {
                    const GraphEdge* next = nullptr;
                    for (const auto& edge : graph.edges)
                    {
                        if (edge.fromId == current && visited.count (edge.toId) == 0
                            && (edge.toId == masterOut || chainNodes.count (edge.toId) > 0))
                        {
                            next = &edge;
                            break;
                        }
                    }

                    if (next == nullptr || next->toId == masterOut)
                        break;

                    current = next->toId;
                    visited.insert (current);
                    const auto [no, nj] = chainNodes.at (current);
                    const auto& record = model.chains[(size_t) no].nodes[nj];
                    if (record.enabled)
                        records.push_back (record);
                }
            }

            hooks.setSampleInstrumentChain (instrument.sampleInstrumentSlot, records);
        }
    }
}

} // namespace lumivarex

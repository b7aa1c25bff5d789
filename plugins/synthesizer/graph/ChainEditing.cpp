#include "graph/ChainEditing.h"

#include "dsp/EngineStock.h"
#include "dsp/SplitJoinNodes.h"
#include "dsp/SplitRackEngine.h"
#include "engine/SynthProcessor.h"
#include "graph/GraphEditOps.h"
#include "graph/GraphPlanCompiler.h"
#include "graph/NodeChainCopy.h"
#include "graph/NodeType.h"

#include <algorithm>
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

NodeChain& resetScratch (SynthProcessor& processor, int which)
{
    auto& scratch = processor.editScratchChains[(size_t) which];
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

ChainSet committedChainSet (const SynthProcessor& processor)
{
    ChainSet set;
    for (int o = 0; o < numOscillators; ++o)
        set[(size_t) o] = &processor.committedChains[(size_t) o];
    return set;
}

// The chains as an edit leaves them: the live ones for the oscillators `edited` names.
ChainSet editedChainSet (const SynthProcessor& processor, const std::array<bool, numOscillators>& edited)
{
    ChainSet set = committedChainSet (processor);
    for (int o = 0; o < numOscillators; ++o)
        if (edited[(size_t) o])
            set[(size_t) o] = &processor.chains[(size_t) o];
    return set;
}

size_t estimateBytes (const ChainSet& chains, const MasterFxSlots& masterRack, const std::map<NodeUuid, SplitRack>& racks,
                      double sampleRate);

ProposedEngines proposeEdit (const SynthProcessor& processor, int chainIndex, const NodeChain& chain)
{
    ProposedEngines proposed;
    // With the edits a session holds back so far.
    proposed.chains = editedChainSet (processor, processor.pendingEdits.chains);
    proposed.master = &processor.masterFxSlots;
    proposed.racks = &processor.splitRacks;
    if (isOscillatorIndex (chainIndex))
    {
        proposed.chains[(size_t) chainIndex] = &chain;
    }
    else if (chainIndex == masterRackChainIndex)
    {
        proposed.editedMaster = std::make_unique<MasterFxSlots> (processor.masterFxSlots);
        const int n = limitCount (chain.nodeCount, MasterFxSlots::maxSlots);
        for (int i = 0; i < n; ++i)
            proposed.editedMaster->slots[i] = chain.nodes[i];
        proposed.editedMaster->slotCount = n;
        proposed.master = proposed.editedMaster.get();
    }
    else if (const auto splitId = splitNodeIdForChainIndex (processor, chainIndex))
    {
        proposed.editedRacks = std::make_unique<std::map<NodeUuid, SplitRack>> (processor.splitRacks);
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
bool editFitsMemoryBudget (SynthProcessor& processor, const ProposedEngines& proposed)
{
    const double rate = engineSampleRate (processor);
    const auto needed = estimateBytes (proposed.chains, *proposed.master, *proposed.racks, rate);
    if (needed <= processor.getMemoryBudget())
        return true;
    const auto current = estimateBytes (committedChainSet (processor), processor.masterFxSlots, processor.splitRacks, rate);
    return needed <= current || fitsMemoryBudget (processor, needed, "edit");
}

// The nodes of an oscillator's committed chain that the edited one puts at other positions,
// found by id, and the processors (of every voice and the master-rate block) whose engine goes
// with its node instead of being made anew: the moving node's processor has it prepared and the
// one at the new position has none of that type. A node whose old position is taken by another
// of its type keeps nothing to move (that one runs on the engine), so moves never depend on
// each other.
struct PlannedMoves
{
    SynthProcessor::EngineMoves list;
    std::set<std::pair<const NodeProcessor*, int>> targets;   // processor and type
};

bool movesAnEngine (int type) noexcept
{
    // An FX Split's engines belong to its rack's publication.
    return getNodeTypeHooks (type).transfer != nullptr && type != NodeType::FxSplit && type != NodeType::FxSplitV2;
}

PlannedMoves planEngineMoves (SynthProcessor& processor, int oscillator, const NodeChain& edited)
{
    PlannedMoves planned;
    // Moves still undone from an earlier commit leave this one to make its engines.
    if (! isOscillatorIndex (oscillator) || processor.engineMovesState[(size_t) oscillator].load() != 0)
        return planned;
    const auto& before = processor.committedChains[(size_t) oscillator];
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
    auto& masterRate = processor.masterRateContext;
    for (int i = 0; i < list.count; ++i)
    {
        const auto& m = list.moves[(size_t) i];
        for (int v = 0; v < VoiceManager::numVoices; ++v)
            if (auto* voice = processor.voiceManager.getVoice (v))
                collect (voice->getProcessor (oscillator, m.from), voice->getProcessor (oscillator, m.to), m.type,
                         engineSampleRate (processor));
        collect (masterRate.processorFor (oscillator, m.from), masterRate.processorFor (oscillator, m.to), m.type,
                 processor.getSampleRate());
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

MasterMoves planMasterMoves (const SynthProcessor& processor)
{
    const auto& before = processor.committedMasterRack;
    const auto& after = processor.masterFxSlots;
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
// not prepared for the node it will run.
using EngineNeeds = std::map<std::pair<int, double>, int>;

void countMissing (EngineNeeds& needs, const NodeProcessor* p, int type, double rate)
{
    if (rate > 0.0 && (p == nullptr || ! p->isPreparedFor (type, rate)))
        ++needs[{ type, rate }];
}

void countMissingBranches (EngineNeeds& needs, const NodeProcessor* host, const SplitRack& rack, double rate)
{
    const auto* engine = host != nullptr ? host->splitJoin.getSplitRack() : nullptr;
    const double engineRate = engine != nullptr ? engine->sampleRate : rate;
    for (int b = 0; b < SplitRack::numBranches; ++b)
        for (int i = 0; i < limitCount (rack.nodeCount[b], SplitRack::maxBranchNodes); ++i)
            countMissing (needs, engine != nullptr ? engine->getProcessor (b, i) : nullptr, rack.branches[b][i].type, engineRate);
}

void countMissingNode (EngineNeeds& needs, const NodeProcessor* p, const NodeRecord& record,
                       const std::map<NodeUuid, SplitRack>& racks, double rate)
{
    countMissing (needs, p, record.type, rate);
    if (record.type != NodeType::FxSplit)
        return;
    const auto rack = racks.find (record.id);
    if (rack != racks.end())
        countMissingBranches (needs, p, rack->second, rate);
}

EngineNeeds enginesMissingFor (SynthProcessor& processor, const SynthProcessor::PendingEdits& edited,
                               const ProposedEngines& proposed)
{
    EngineNeeds needs;
    const double voiceRate = engineSampleRate (processor);
    const double hostRate = processor.getSampleRate();
    auto& masterRate = processor.masterRateContext;
    const auto& racks = *proposed.racks;
    const auto& master = *proposed.master;

    // Every place that runs chain node (o, j): the voices and the master-rate block.
    // Those that get their engine from a moving node need none made.
    decltype (PlannedMoves::targets) moved;
    for (int o = 0; o < numOscillators; ++o)
        if (edited.chains[(size_t) o])
            moved.merge (planEngineMoves (processor, o, *proposed.chains[(size_t) o]).targets);
    const auto countChainNode = [&] (int o, int j, const NodeRecord& record)
    {
        const auto count = [&] (const NodeProcessor* p, double rate)
        {
            if (moved.count ({ p, record.type }) == 0)
                countMissingNode (needs, p, record, racks, rate);
        };
        for (int v = 0; v < VoiceManager::numVoices; ++v)
            if (auto* voice = processor.voiceManager.getVoice (v))
                count (voice->getProcessor (o, j), voiceRate);
        if (masterRate.processors != nullptr)
            count (masterRate.processorFor (o, j), hostRate);
    };
    // A slot that moves takes its processor along.
    const auto masterFrom = edited.masterRack ? planMasterMoves (processor).from : MasterMoves {}.from;
    const auto countMasterSlot = [&] (int i, const NodeRecord& record)
    {
        const int from = edited.masterRack ? masterFrom[(size_t) i] : i;
        if (processor.masterFx.processors != nullptr)
            countMissingNode (needs, &processor.masterFx.processors[(size_t) from], record, racks, processor.masterFx.sampleRate);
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
    return needs;
}

bool commitOscillatorChain (SynthProcessor& processor, int oscillator, const NodeChain& chain)
{
    auto& live = processor.chains[(size_t) oscillator];
    copyNodeChain (live, chain);

    const int count = live.usedNodeCount();
    for (int i = 0; i < count; ++i)
    {
        auto& record = live.nodes[i];
        if (losesMixPointWhenModulated (record.type) && hasEnabledKnobModulation (record))
            record.useMixPoint = false;
    }

    publishChain (processor, oscillator);
    processor.getChainRebuildHooks().rebuildPluginRouting();
    updateUsedSampleSlots (processor);
    rebuildSampleInstrumentChains (processor);
    processor.compileGraphPlan();
    releaseGoneSplitRacks (processor);
    releaseUnusedEngines (processor);
    return true;
}

// Commits an oscillator chain whose shifted nodes take their engines along: the moves go to the
// audio thread with the chain's next revision (publishChain's), and nothing is made for them.
void commitShiftingNodes (SynthProcessor& processor, int oscillator, const NodeChain& chain, EngineStock& stock)
{
    const auto planned = planEngineMoves (processor, oscillator, chain);
    for (const auto& [target, type] : planned.targets)
        stock.expectMove (*target, type);
    if (planned.list.count > 0)
    {
        processor.engineMoves[(size_t) oscillator] = planned.list;
        processor.engineMovesState[(size_t) oscillator].store (processor.oscData.getChainRevision (oscillator) + 1);
    }
    commitOscillatorChain (processor, oscillator, chain);
}

void publishMasterRack (SynthProcessor& processor)
{
    // Slots that shift take their processors along, moved by the audio thread when it first runs
    // the new rack; nothing is made for them.
    processor.settleMasterSlotMoves();
    if (const auto moves = planMasterMoves (processor); moves.any)
        processor.masterFx.moveProcessors (moves.from, moves.fresh, processor.publication.nextMasterRevision());
    // Slot processors and split racks are ready before the audio thread sees the new records.
    prepareMasterRackProcessors (processor);
    syncSplitRacks (processor);
    processor.publication.publishMasterRack (processor.masterFxSlots);
    processor.committedMasterRack = processor.masterFxSlots;
    processor.lastPublishSerial = processor.audioBlockSerial.load();
}

// Writes an edit into the live chain, the master slots or the split rack it names, for the
// session to publish at its end; false when the memory budget refuses it or the index names
// nothing.
bool writeChainEdit (SynthProcessor& processor, int chainIndex, const NodeChain& chain)
{
    const juce::ScopedLock lock (processor.getEditLock());
    auto& pending = processor.pendingEdits;
    if (! editFitsMemoryBudget (processor, proposeEdit (processor, chainIndex, chain)))
    {
        // The caller may have edited the live chain itself.
        if (isOscillatorIndex (chainIndex)
            && (! pending.chains[(size_t) chainIndex] || &chain == &processor.chains[(size_t) chainIndex]))
            processor.chains[(size_t) chainIndex] = processor.committedChains[(size_t) chainIndex];
        return false;
    }

    if (isOscillatorIndex (chainIndex))
    {
        auto& live = processor.chains[(size_t) chainIndex];
        copyNodeChain (live, chain);
        pending.chains[(size_t) chainIndex] = true;
        return true;
    }
    if (chainIndex == masterRackChainIndex)
    {
        // Slots from n on keep their records; only the count says they are unused.
        auto& rack = processor.masterFxSlots;
        const int n = limitCount (chain.nodeCount, MasterFxSlots::maxSlots);
        for (int i = 0; i < n; ++i)
            rack.slots[i] = chain.nodes[i];
        rack.slotCount = n;
        pending.masterRack = true;
        return true;
    }
    const auto splitId = splitNodeIdForChainIndex (processor, chainIndex);
    if (! splitId.has_value())
        return false;
    const auto ref = *decodeSplitBranchIndex (chainIndex);
    const int n = limitCount (chain.nodeCount, SplitRack::maxBranchNodes);
    auto& rack = getOrCreateSplitRack (processor, *splitId);
    for (int i = 0; i < n; ++i)
        rack.branches[ref.branch][i] = chain.nodes[i];
    rack.nodeCount[ref.branch] = n;
    pending.splitRacks.insert (*splitId);
    return true;
}

// Publishes what a session held back. The engines its edits need are made first, aside and
// without the edit lock (unless a caller holds it), and handed over by pointer under it; what
// is left over goes after it.
void publishPendingEdits (SynthProcessor& processor)
{
    // Moves an earlier commit handed the audio thread are done before anything is prepared.
    processor.settleEngineMoves();
    SynthProcessor::PendingEdits edited;
    EngineNeeds needs;
    int blockSize = 0;
    {
        const juce::ScopedLock lock (processor.getEditLock());
        auto& pending = processor.pendingEdits;
        edited.chains = std::exchange (pending.chains, {});
        edited.masterRack = std::exchange (pending.masterRack, false);
        edited.splitRacks = std::exchange (pending.splitRacks, {});
        edited.graphRebuild = std::exchange (pending.graphRebuild, false);
        edited.releases = std::exchange (pending.releases, false);
        ProposedEngines model;
        model.chains = editedChainSet (processor, edited.chains);
        model.master = &processor.masterFxSlots;
        model.racks = &processor.splitRacks;
        needs = enginesMissingFor (processor, edited, model);
        blockSize = processor.blockSize;
    }
    EngineStock stock;
    for (const auto& [key, count] : needs)
        stock.make (key.first, key.second, blockSize, count);

    {
        const juce::ScopedLock lock (processor.getEditLock());
        const EngineStock::ScopedUse use (stock);
        for (int o = 0; o < numOscillators; ++o)
            if (edited.chains[(size_t) o])
                commitShiftingNodes (processor, o, processor.chains[(size_t) o], stock);
        if (edited.masterRack)
            publishMasterRack (processor);
        if (! edited.splitRacks.empty())
        {
            // Branch processors are made and prepared before the audio thread can see the new records.
            syncSplitRacks (processor);
            for (const auto& id : edited.splitRacks)
                publishSplitRack (processor, id);
        }
        if (edited.graphRebuild)
            runFullGraphRebuild (processor);
        releaseGoneSplitRacks (processor);
        releaseUnusedEngines (processor);
    }
    // What the moves leave over goes once they are done, the lock free meanwhile.
    if (processor.engineMovesPending())
    {
        processor.settleEngineMoves();
        releaseUnusedEngines (processor);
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
NodeChain& getChainForEdit (SynthProcessor& processor, int chainIndex)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (isOscillatorIndex (chainIndex))
        return processor.chains[(size_t) chainIndex];

    if (chainIndex == masterRackChainIndex)
    {
        auto& scratch = resetScratch (processor, masterScratch);
        const auto& rack = processor.masterFxSlots;
        const int n = masterSlotsInUse (rack);
        for (int i = 0; i < n; ++i)
            scratch.nodes[i] = rack.slots[i];
        scratch.nodeCount = n;
        return scratch;
    }

    auto& scratch = resetScratch (processor, splitScratch);
    if (const auto ref = decodeSplitBranchIndex (chainIndex))
    {
        if (const auto splitId = splitNodeIdForChainIndex (processor, chainIndex))
        {
            const auto& rack = findSplitRack (processor, *splitId);
            const int n = limitCount (rack.nodeCount[ref->branch], SplitRack::maxBranchNodes);
            for (int i = 0; i < n; ++i)
                scratch.nodes[i] = rack.branches[ref->branch][i];
            scratch.nodeCount = n;
        }
    }
    return scratch;
}

bool chainEditFitsMemoryBudget (SynthProcessor& processor, int chainIndex, const NodeChain& chain)
{
    const juce::ScopedLock lock (processor.getEditLock());
    return editFitsMemoryBudget (processor, proposeEdit (processor, chainIndex, chain));
}

bool commitChainEdit (SynthProcessor& processor, int chainIndex, const NodeChain& chain)
{
    std::vector<int> types;
    for (int i = 0; i < chain.usedNodeCount(); ++i)
        types.push_back (chain.nodes[i].type);
    const ChainEditSession session (processor, types);
    return writeChainEdit (processor, chainIndex, chain);
}

namespace
{
// Sessions this thread is inside (of any processor): a nested one finds the lock taken already.
thread_local int sessionsOnThisThread = 0;

// The budget checks of an edit estimate every chain, master slot and branch node at the voices'
// rate, and a type's first estimate at a rate makes one of its engines to measure it: done here,
// before the session takes the edit lock, for the types in use (all of them are new after a rate
// change) and those the edit may add. A type this misses is measured under the lock.
void measureEngineSizesAhead (SynthProcessor& processor, const std::vector<int>& typesItMayAdd)
{
    std::set<int> types (typesItMayAdd.begin(), typesItMayAdd.end());
    double rate = 0.0;
    {
        const juce::ScopedLock lock (processor.getEditLock());
        rate = engineSampleRate (processor);
        for (const auto& chain : processor.chains)
            for (int j = 0; j < chain.usedNodeCount(); ++j)
                types.insert (chain.nodes[j].type);
        const auto& master = processor.masterFxSlots;
        for (int i = 0; i < masterSlotsInUse (master); ++i)
            types.insert (master.slots[i].type);
        for (const auto& [id, rack] : processor.splitRacks)
            for (int b = 0; b < SplitRack::numBranches; ++b)
                for (int i = 0; i < limitCount (rack.nodeCount[b], SplitRack::maxBranchNodes); ++i)
                    types.insert (rack.branches[b][i].type);
    }
    for (const int type : types)
        if (isValidNodeType (type))
            NodeProcessor::engineBytes (type, rate);
}
} // namespace

ChainEditSession::ChainEditSession (SynthProcessor& p, const std::vector<int>& typesItMayAdd) : processor (p)
{
    if (sessionsOnThisThread++ == 0)
        measureEngineSizesAhead (processor, typesItMayAdd);
    processor.getEditLock().enter();
    auto& pending = processor.pendingEdits;
    if (pending.depth++ == 0)
        pending.owner = juce::Thread::getCurrentThreadId();
}

ChainEditSession::~ChainEditSession()
{
    --sessionsOnThisThread;
    auto& pending = processor.pendingEdits;
    const bool outermost = --pending.depth == 0;
    if (outermost)
        pending.owner = nullptr;
    const bool publish = outermost && pending.any();
    processor.getEditLock().exit();
    if (publish)
        publishPendingEdits (processor);
}

bool isInChainEditSession (const SynthProcessor& processor) noexcept
{
    const auto& pending = processor.pendingEdits;
    return pending.depth > 0 && pending.owner == juce::Thread::getCurrentThreadId();
}

PublishingAtOnce::PublishingAtOnce (SynthProcessor& p)
    : processor (p), depth (isInChainEditSession (p) ? std::exchange (p.pendingEdits.depth, 0) : 0)
{
}

PublishingAtOnce::~PublishingAtOnce()
{
    if (depth > 0)
        processor.pendingEdits.depth = depth;
}

std::optional<NodeUuid> splitNodeIdForChainIndex (const SynthProcessor& processor, int chainIndex)
{
    const auto ref = decodeSplitBranchIndex (chainIndex);
    if (! ref.has_value())
        return std::nullopt;

    const NodeRecord* record = nullptr;
    if (ref->parent == masterRackChainIndex)
    {
        if (ref->node < masterSlotsInUse (processor.masterFxSlots))
            record = &processor.masterFxSlots.slots[ref->node];
    }
    else
    {
        const auto& chain = processor.chains[(size_t) ref->parent];
        if (ref->node < chain.usedNodeCount())
            record = &chain.nodes[ref->node];
    }

    if (record == nullptr || record->type != NodeType::FxSplit || record->id.isNull())
        return std::nullopt;
    return record->id;
}

//==============================================================================
void publishChain (SynthProcessor& processor, int oscillator)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (! isOscillatorIndex (oscillator))
        return;
    if (isInChainEditSession (processor))
    {
        processor.pendingEdits.chains[(size_t) oscillator] = true;
        return;
    }

    prepareChainProcessors (processor, oscillator);
    syncSplitRacks (processor);

    // The snapshot carries the revision it is published under, so the audio thread never
    // pairs a new revision with an old chain; the counter moves after the chain is out.
    auto& revisions = processor.oscData;
    processor.publication.publishChain (oscillator, processor.chains[(size_t) oscillator],
                                        revisions.getChainRevision (oscillator) + 1);
    processor.lastPublishSerial = processor.audioBlockSerial.load();
    revisions.bumpChainRevision (oscillator);
    copyNodeChain (processor.committedChains[(size_t) oscillator], processor.chains[(size_t) oscillator]);
}

void prepareMasterRackProcessors (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (isInChainEditSession (processor))
    {
        processor.pendingEdits.masterRack = true;
        return;
    }
    const auto& running = processor.publication.publishedMasterTypes();
    processor.masterFx.prepareForRecords (processor.masterFxSlots, processor.blockSize, running.types.data(), running.count);
}

void prepareChainProcessors (SynthProcessor& processor, int oscillator)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (! isOscillatorIndex (oscillator))
        return;
    if (isInChainEditSession (processor))
    {
        processor.pendingEdits.chains[(size_t) oscillator] = true;
        return;
    }

    const auto& chain = processor.chains[(size_t) oscillator];
    processor.getChainRebuildHooks().prepareVoiceChainProcessors (oscillator, chain);

    const double rate = processor.getSampleRate();
    auto* masterRate = processor.masterRateContext.processors.get();
    if (masterRate == nullptr || rate <= 0.0)
        return;

    for (int j = 0; j < chain.usedNodeCount(); ++j)
        masterRate[oscillator * maxChainNodes + j].prepareForRecord (chain.nodes[j], rate, processor.blockSize);
}

void syncSplitRacks (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    // A session syncs them with what it publishes at its end.
    if (isInChainEditSession (processor))
        return;
    auto& hooks = processor.getChainRebuildHooks();
    const auto& rack = processor.masterFxSlots;

    for (int i = 0; i < masterSlotsInUse (rack); ++i)
        if (rack.slots[i].type == NodeType::FxSplit)
        {
            auto& feed = findPublishedSplitRack (processor, rack.slots[i].id);
            processor.masterFx.syncSplitRack (i, feed, findSplitRack (processor, rack.slots[i].id));
            hooks.syncSplitRack (masterRackChainIndex, i, feed);
        }

    // Voices run at their construction rate before the first prepareToPlay.
    const double rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 44100.0;
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = processor.chains[(size_t) o];
        for (int j = 0; j < chain.usedNodeCount(); ++j)
            if (chain.nodes[j].type == NodeType::FxSplit)
            {
                auto& feed = findPublishedSplitRack (processor, chain.nodes[j].id);
                const auto& latest = findSplitRack (processor, chain.nodes[j].id);
                for (int v = 0; v < VoiceManager::numVoices; ++v)
                    if (auto* voice = processor.voiceManager.getVoice (v))
                        if (auto* p = voice->getProcessor (o, j))
                            SplitJoinNodes::syncSplitRack (*p, feed, latest, rate);
                if (auto* p = processor.masterRateContext.processorFor (o, j))
                    SplitJoinNodes::syncSplitRack (*p, feed, latest, rate);
                hooks.syncSplitRack (o, j, feed);
            }
    }
}

SplitRack& getOrCreateSplitRack (SynthProcessor& processor, const NodeUuid& splitNodeId)
{
    const juce::ScopedLock lock (processor.getEditLock());
    // Its publication is made when the rack is first published with a branch node in it.
    return processor.splitRacks.try_emplace (splitNodeId).first->second;
}

const SplitRack& findSplitRack (const SynthProcessor& processor, const NodeUuid& splitNodeId)
{
    const auto found = processor.splitRacks.find (splitNodeId);
    return found != processor.splitRacks.end() ? found->second : getEmptySplitRack();
}

void publishSplitRack (SynthProcessor& processor, const NodeUuid& splitNodeId)
{
    const juce::ScopedLock lock (processor.getEditLock());
    const auto found = processor.splitRacks.find (splitNodeId);
    if (found == processor.splitRacks.end())
        return;
    if (isInChainEditSession (processor))
    {
        processor.pendingEdits.splitRacks.insert (splitNodeId);
        return;
    }

    // A rack without branch nodes reads like the shared empty one and needs no publication.
    const auto existing = processor.splitRackFeeds.find (splitNodeId);
    if (existing != processor.splitRackFeeds.end())
        existing->second->publish (found->second);
    else if (! isEmptySplitRack (found->second))
        processor.splitRackFeeds.emplace (splitNodeId, std::make_unique<Published<SplitRack>> (found->second));
    processor.lastPublishSerial = processor.audioBlockSerial.load();
}

Published<SplitRack>& findPublishedSplitRack (SynthProcessor& processor, const NodeUuid& splitNodeId)
{
    const juce::ScopedLock lock (processor.getEditLock());
    const auto found = processor.splitRackFeeds.find (splitNodeId);
    if (found != processor.splitRackFeeds.end())
        return *found->second;

    // A rack stored without going through the protocol (state restore) is published on first use.
    publishSplitRack (processor, splitNodeId);
    const auto made = processor.splitRackFeeds.find (splitNodeId);
    return made != processor.splitRackFeeds.end() ? *made->second : emptySplitRackFeed();
}

void releaseGoneSplitRacks (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    // The audio thread runs what was published before a session until its end.
    if (isInChainEditSession (processor))
    {
        processor.pendingEdits.releases = true;
        return;
    }
    std::set<NodeUuid> live;
    for (const auto& chain : processor.chains)
        for (int j = 0; j < chain.usedNodeCount(); ++j)
            if (chain.nodes[j].type == NodeType::FxSplit)
                live.insert (chain.nodes[j].id);
    const auto& master = processor.masterFxSlots;
    for (int i = 0; i < masterSlotsInUse (master); ++i)
        if (master.slots[i].type == NodeType::FxSplit)
            live.insert (master.slots[i].id);

    for (auto it = processor.splitRacks.begin(); it != processor.splitRacks.end();)
        it = live.count (it->first) > 0 && ! isEmptySplitRack (it->second) ? std::next (it) : processor.splitRacks.erase (it);

    // The chains and the rack that no longer name a gone node are published already; the audio
    // thread may still be inside a block that started before, so a publication waits for it.
    auto& retired = processor.retiredSplitRackFeeds;
    const auto serial = processor.audioBlockSerial.load();
    for (auto it = processor.splitRackFeeds.begin(); it != processor.splitRackFeeds.end();)
    {
        if (live.count (it->first) > 0)
        {
            ++it;
            continue;
        }
        retired.emplace_back (serial, std::move (it->second));
        it = processor.splitRackFeeds.erase (it);
    }
    // Passed: no block ran when it went, or that block has ended since. An engine whose node
    // left still follows the publication; a rate change would prepare it through the freed rack
    // before another FX Split in its place gives it a new one.
    const auto passed = std::stable_partition (retired.begin(), retired.end(),
                                               [serial] (const auto& r) { return r.first % 2 != 0 && r.first == serial; });
    if (passed == retired.end())
        return;
    forEachSplitRackEngine (processor, [passed, &retired] (SplitRackEngine& engine)
    {
        for (auto it = passed; it != retired.end(); ++it)
            engine.stopFollowing (*it->second);
    });
    retired.erase (passed, retired.end());
}

void forEachSplitRackEngine (SynthProcessor& processor, const std::function<void (SplitRackEngine&)>& visit)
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
                if (auto* voice = processor.voiceManager.getVoice (v))
                    visitProcessor (voice->getProcessor (o, j));
            visitProcessor (processor.masterRateContext.processorFor (o, j));
        }
    if (auto* slots = processor.masterFx.processors.get())
        for (int i = 0; i < MasterFxChain::numSlots; ++i)
            visitProcessor (&slots[i]);
}

void setMasterFxSlots (SynthProcessor& processor, int slotCount, const NodeRecord (&slots)[numMasterFxSlots])
{
    const juce::ScopedLock lock (processor.getEditLock());
    auto& rack = processor.masterFxSlots;
    for (int i = 0; i < numMasterFxSlots; ++i)
        rack.slots[i] = slots[i];
    rack.slotCount = limitCount (slotCount, MasterFxSlots::maxSlots);
    if (isInChainEditSession (processor))
    {
        processor.pendingEdits.masterRack = true;
        return;
    }
    publishMasterRack (processor);
    releaseUnusedEngines (processor);
}

void releaseUnusedEngines (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (isInChainEditSession (processor))
    {
        processor.pendingEdits.releases = true;
        return;
    }
    // The audio thread may still run what came before the latest publication until its block ends,
    // and moves engines between positions when it takes a chain.
    const auto published = processor.lastPublishSerial;
    if (processor.engineMovesPending() || (published % 2 != 0 && processor.audioBlockSerial.load() == published))
    {
        processor.engineReleaser.triggerAsyncUpdate();
        return;
    }

    // An FX Split's branch processors keep their slots' engines once the rack in use is the latest.
    const auto releaseBranches = [&processor] (NodeProcessor* host, const NodeRecord& record)
    {
        auto* engine = host != nullptr && record.type == NodeType::FxSplit ? host->splitJoin.getSplitRack() : nullptr;
        if (engine == nullptr || engine->followedRack() == nullptr || ! engine->followedRack()->isTaken())
            return;
        engine->releaseUnusedEngines (findSplitRack (processor, record.id));
    };

    const auto& publication = processor.publication;
    auto& masterRate = processor.masterRateContext;
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& types = publication.publishedChainTypes (o);
        const auto& chain = processor.committedChains[(size_t) o];
        for (int v = 0; v < VoiceManager::numVoices; ++v)
            if (auto* voice = processor.voiceManager.getVoice (v))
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
    processor.masterFx.releaseUnusedEngines (masterTypes.types.data(), masterTypes.count);
    if (processor.masterFx.processors != nullptr)
        for (int i = 0; i < masterSlotsInUse (processor.masterFxSlots); ++i)
            releaseBranches (&processor.masterFx.processors[(size_t) i], processor.masterFxSlots.slots[i]);
}

namespace
{
size_t estimateBytes (const ChainSet& chains, const MasterFxSlots& masterRack, const std::map<NodeUuid, SplitRack>& racks,
                      double sampleRate)
{
    // Each node's processor and engine, and for an FX Split node its rack engine with the
    // processors and engines of its branch nodes.
    const auto processorBytes = [sampleRate] (int type) { return sizeof (NodeProcessor) + NodeProcessor::engineBytes (type, sampleRate); };
    const auto nodeBytes = [&] (const NodeRecord& record)
    {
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
    };

    size_t total = 0;
    // Every voice and the master-rate block; the voices hold none for a node that runs once for
    // all of them and keeps no engine.
    const auto copiesOf = [] (const NodeRecord& record) -> size_t
    {
        return runsAtMasterRate (record) && ! NodeProcessor::keepsAnEngine (record.type) ? 1 : VoiceManager::numVoices + 1;
    };
    for (const auto* chain : chains)
        for (int j = 0; j < chain->usedNodeCount(); ++j)
            total += copiesOf (chain->nodes[j]) * nodeBytes (chain->nodes[j]);
    for (int i = 0; i < masterSlotsInUse (masterRack); ++i)
        total += nodeBytes (masterRack.slots[i]);
    return total;
}
} // namespace

size_t estimateEngineBytes (const std::array<NodeChain, numOscillators>& chains, const MasterFxSlots& masterRack,
                            const std::map<NodeUuid, SplitRack>& racks, double sampleRate)
{
    ChainSet set;
    for (int o = 0; o < numOscillators; ++o)
        set[(size_t) o] = &chains[(size_t) o];
    return estimateBytes (set, masterRack, racks, sampleRate);
}

bool fitsMemoryBudget (SynthProcessor& processor, size_t needed, const juce::String& what)
{
    const auto budget = processor.getMemoryBudget();
    if (needed <= budget)
        return true;
    constexpr double megabyte = 1024.0 * 1024.0;
    processor.setRefusal (what + " refused: its effects need " + juce::String (juce::roundToInt ((double) needed / megabyte))
                          + " MB, over the memory budget of " + juce::String (juce::roundToInt ((double) budget / megabyte))
                          + " MB (LUMIVAREX_MEMORY_BUDGET_MB)");
    return false;
}

double engineSampleRate (const SynthProcessor& processor) noexcept
{
    // Before the first prepareToPlay the voices run at their construction rate.
    return processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 44100.0;
}

//==============================================================================
bool chainNodeReachesMasterOut (const GraphModel& model, int oscillator, int node)
{
    const auto target = makeChainNodeId (oscillator, node);
    const juce::String masterOut (masterOutNodeId);

    std::vector<juce::String> stack { masterOut };
    std::unordered_set<juce::String> visited { masterOut };

    while (! stack.empty())
    {
        const auto id = std::move (stack.back());
        stack.pop_back();
        if (id == target)
            return true;

        for (const auto& edge : model.edges)
            if (edge.toId == id && visited.insert (edge.fromId).second)
                stack.push_back (edge.fromId);
    }
    return false;
}

void updateUsedSampleSlots (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    uint64_t rackMask = 0;
    uint64_t instrumentMask = 0;

    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = processor.chains[(size_t) o];
        for (int j = 0; j < chain.usedNodeCount(); ++j)
        {
            const auto& record = chain.nodes[j];
            const bool isRack = record.type == NodeType::SampleRack && record.sampleRackSlot >= 0 && record.sampleRackSlot < 64;
            const bool isInstrument = record.type == NodeType::SampleInstrument && record.sampleInstrumentSlot >= 0
                                      && record.sampleInstrumentSlot < 64;

            // Only these two kinds set a bit, so only they need the path search.
            if (! record.enabled || ! (isRack || isInstrument) || ! chainNodeReachesMasterOut (processor.graphModel, o, j))
                continue;

            if (isRack)
                rackMask |= uint64_t { 1 } << record.sampleRackSlot;
            else
                instrumentMask |= uint64_t { 1 } << record.sampleInstrumentSlot;
        }
    }

    processor.sampleRackPlayer.setRoutedRackMask (rackMask);
    processor.usedSampleInstrumentSlots.store (instrumentMask, std::memory_order_release);
    processor.sampleInstrumentEngine.setRoutedInstrumentMask (instrumentMask);
    // Every load, clear, claim and release of an instrument passes here: voices follow the samples.
    processor.sampleInstrumentEngine.syncVoices (processor.sampleInstrumentBank);
}

void rebuildSampleInstrumentChains (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    constexpr int maxWalkSteps = 512;
    const auto& model = processor.graphModel;
    auto& hooks = processor.getChainRebuildHooks();

    std::unordered_map<juce::String, std::pair<int, int>> chainNodes;
    for (int o = 0; o < numOscillators; ++o)
        for (int j = 0; j < processor.chains[(size_t) o].usedNodeCount(); ++j)
            chainNodes.emplace (makeChainNodeId (o, j), std::make_pair (o, j));

    const juce::String masterOut (masterOutNodeId);

    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = processor.chains[(size_t) o];
        for (int j = 0; j < chain.usedNodeCount(); ++j)
        {
            const auto& instrument = chain.nodes[j];
            if (instrument.type != NodeType::SampleInstrument || instrument.sampleInstrumentSlot < 0)
                continue;

            std::vector<NodeRecord> records;
            if (chainNodeReachesMasterOut (model, o, j))
            {
                auto current = makeChainNodeId (o, j);
                std::unordered_set<juce::String> visited { current };

                for (int step = 0; step < maxWalkSteps; ++step)
                {
                    const GraphEdge* next = nullptr;
                    for (const auto& edge : model.edges)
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
                    const auto& record = processor.chains[(size_t) no].nodes[nj];
                    if (record.enabled)
                        records.push_back (record);
                }
            }

            hooks.setSampleInstrumentChain (instrument.sampleInstrumentSlot, records);
        }
    }
}

} // namespace lumivarex

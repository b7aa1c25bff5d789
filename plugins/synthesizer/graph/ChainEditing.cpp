#include "graph/ChainEditing.h"

#include "dsp/NodeType.h"
#include "dsp/SplitJoinNodes.h"
#include "dsp/SplitRackEngine.h"
#include "engine/SynthProcessor.h"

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

// Whether the engines an edit asks for fit the budget; an edit that makes them no larger goes
// through even on an instance already over it (removing nodes must always work).
bool editFitsMemoryBudget (SynthProcessor& processor, const std::array<NodeChain, numOscillators>& chains,
                           const MasterFxSlots& master, const std::map<NodeUuid, SplitRack>& racks)
{
    const double rate = engineSampleRate (processor);
    const auto needed = estimateEngineBytes (chains, master, racks, rate);
    if (needed <= processor.getMemoryBudget())
        return true;
    const auto current = estimateEngineBytes (processor.committedChains, processor.masterFxSlots, processor.splitRacks, rate);
    return needed <= current || fitsMemoryBudget (processor, needed, "edit");
}

bool commitOscillatorChain (SynthProcessor& processor, int oscillator, const NodeChain& chain)
{
    auto& live = processor.chains[(size_t) oscillator];
    {
        // The chains as they would be, the edited one taken from the caller.
        auto proposed = std::make_unique<std::array<NodeChain, numOscillators>> (processor.committedChains);
        (*proposed)[(size_t) oscillator] = chain;
        if (! editFitsMemoryBudget (processor, *proposed, processor.masterFxSlots, processor.splitRacks))
        {
            live = processor.committedChains[(size_t) oscillator];
            return false;
        }
    }
    if (&live != &chain)
        live = chain;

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

bool commitMasterRack (SynthProcessor& processor, const NodeChain& chain)
{
    auto& rack = processor.masterFxSlots;
    const int n = limitCount (chain.nodeCount, MasterFxSlots::maxSlots);

    // Slots from n on keep their records; only the count says they are unused.
    auto proposed = std::make_unique<MasterFxSlots> (rack);
    for (int i = 0; i < n; ++i)
        proposed->slots[i] = chain.nodes[i];
    proposed->slotCount = n;
    if (! editFitsMemoryBudget (processor, processor.committedChains, *proposed, processor.splitRacks))
        return false;
    rack = *proposed;

    // Slot processors and split racks are ready before the audio thread sees the new records.
    prepareMasterRackProcessors (processor);
    syncSplitRacks (processor);
    processor.publication.publishMasterRack (rack);
    processor.lastPublishSerial = processor.audioBlockSerial.load();
    releaseGoneSplitRacks (processor);
    releaseUnusedEngines (processor);
    return true;
}

bool commitSplitBranch (SynthProcessor& processor, int chainIndex, const NodeChain& chain)
{
    const auto splitId = splitNodeIdForChainIndex (processor, chainIndex);
    if (! splitId.has_value())
        return false;

    const auto ref = *decodeSplitBranchIndex (chainIndex);
    const int n = limitCount (chain.nodeCount, SplitRack::maxBranchNodes);
    {
        auto proposed = std::make_unique<std::map<NodeUuid, SplitRack>> (processor.splitRacks);
        auto& branches = (*proposed)[*splitId];
        for (int i = 0; i < n; ++i)
            branches.branches[ref.branch][i] = chain.nodes[i];
        branches.nodeCount[ref.branch] = n;
        if (! editFitsMemoryBudget (processor, processor.committedChains, processor.masterFxSlots, *proposed))
            return false;
    }

    auto& rack = getOrCreateSplitRack (processor, *splitId);
    for (int i = 0; i < n; ++i)
        rack.branches[ref.branch][i] = chain.nodes[i];
    rack.nodeCount[ref.branch] = n;

    // Branch processors are made and prepared before the audio thread can see the new records.
    syncSplitRacks (processor);
    publishSplitRack (processor, *splitId);
    return true;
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

bool commitChainEdit (SynthProcessor& processor, int chainIndex, const NodeChain& chain)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (isOscillatorIndex (chainIndex))
        return commitOscillatorChain (processor, chainIndex, chain);
    if (chainIndex == masterRackChainIndex)
        return commitMasterRack (processor, chain);
    if (decodeSplitBranchIndex (chainIndex).has_value())
        return commitSplitBranch (processor, chainIndex, chain);
    return false;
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

    prepareChainProcessors (processor, oscillator);
    syncSplitRacks (processor);

    // The snapshot carries the revision it is published under, so the audio thread never
    // pairs a new revision with an old chain; the counter moves after the chain is out.
    auto& revisions = processor.oscData;
    processor.publication.publishChain (oscillator, processor.chains[(size_t) oscillator],
                                        revisions.getChainRevision (oscillator) + 1);
    processor.lastPublishSerial = processor.audioBlockSerial.load();
    revisions.bumpChainRevision (oscillator);
    processor.committedChains[(size_t) oscillator] = processor.chains[(size_t) oscillator];
}

void prepareMasterRackProcessors (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    const auto& running = processor.publication.publishedMasterTypes();
    processor.masterFx.prepareForRecords (processor.masterFxSlots, processor.blockSize, running.types.data(), running.count);
}

void prepareChainProcessors (SynthProcessor& processor, int oscillator)
{
    const juce::ScopedLock lock (processor.getEditLock());
    if (! isOscillatorIndex (oscillator))
        return;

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

    // A rack without branch nodes reads like the shared empty one and needs no publication.
    const auto existing = processor.splitRackFeeds.find (splitNodeId);
    if (existing != processor.splitRackFeeds.end())
        existing->second->publish (found->second);
    else if (! isEmptySplitRack (found->second))
        processor.splitRackFeeds.emplace (splitNodeId, std::make_unique<Published<SplitRack>> (found->second));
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

    prepareMasterRackProcessors (processor);
    syncSplitRacks (processor);
    processor.publication.publishMasterRack (rack);
    processor.lastPublishSerial = processor.audioBlockSerial.load();
    releaseUnusedEngines (processor);
}

void releaseUnusedEngines (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    // The audio thread may still run what came before the latest publication until its block ends.
    const auto published = processor.lastPublishSerial;
    if (published % 2 != 0 && processor.audioBlockSerial.load() == published)
    {
        processor.engineReleaser.triggerAsyncUpdate();
        return;
    }

    const auto& publication = processor.publication;
    auto* masterRate = processor.masterRateContext.processors.get();
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& types = publication.publishedChainTypes (o);
        for (int v = 0; v < VoiceManager::numVoices; ++v)
            if (auto* voice = processor.voiceManager.getVoice (v))
                voice->releaseUnusedEngines (o, types.types.data(), types.count);
        if (masterRate != nullptr)
            for (int j = 0; j < maxChainNodes; ++j)
                masterRate[o * maxChainNodes + j].releaseEnginesExcept (j < types.count ? types.types[(size_t) j] : -1);
    }
    processor.masterFx.releaseUnusedEngines (publication.publishedMasterTypes().types.data(),
                                             publication.publishedMasterTypes().count);
}

size_t estimateEngineBytes (const std::array<NodeChain, numOscillators>& chains, const MasterFxSlots& masterRack,
                            const std::map<NodeUuid, SplitRack>& racks, double sampleRate)
{
    // Each node's engine, and for an FX Split node the engines of its branch nodes.
    const auto nodeBytes = [&] (const NodeRecord& record)
    {
        size_t bytes = NodeProcessor::engineBytes (record.type, sampleRate);
        if (record.type != NodeType::FxSplit)
            return bytes;
        const auto rack = racks.find (record.id);
        if (rack == racks.end())
            return bytes;
        for (int b = 0; b < SplitRack::numBranches; ++b)
            for (int i = 0; i < limitCount (rack->second.nodeCount[b], SplitRack::maxBranchNodes); ++i)
                bytes += NodeProcessor::engineBytes (rack->second.branches[b][i].type, sampleRate);
        return bytes;
    };

    size_t total = 0;
    constexpr size_t copiesPerChainNode = VoiceManager::numVoices + 1;   // every voice and the master-rate block
    for (const auto& chain : chains)
        for (int j = 0; j < chain.usedNodeCount(); ++j)
            total += copiesPerChainNode * nodeBytes (chain.nodes[j]);
    for (int i = 0; i < masterSlotsInUse (masterRack); ++i)
        total += nodeBytes (masterRack.slots[i]);
    return total;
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

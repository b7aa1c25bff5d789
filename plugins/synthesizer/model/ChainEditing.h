#pragma once

#include "engine/MasterFxChain.h"
#include "graph/GraphModel.h"
#include "graph/NodeChain.h"
#include "graph/Published.h"
#include "graph/SplitRack.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace lumivarex
{
class EngineStock;
class SplitRackEngine;
class SynthModel;

/** Chain indices: 0..7 an oscillator chain, 8 the master rack, 9 + parent * 192 + node * 3
    + branch a branch of the FX Split node at (parent, node); parent 8 is the master rack. */
constexpr int masterRackChainIndex = 8;
constexpr int firstSplitBranchChainIndex = 9;
constexpr int splitBranchesPerParent = maxChainNodes * SplitRack::numBranches; // 192
constexpr int numSplitParents = numOscillators + 1;
constexpr int lastSplitBranchChainIndex = firstSplitBranchChainIndex + numSplitParents * splitBranchesPerParent - 1; // 1736

/** Where a branch index points. */
struct SplitBranchRef
{
    int parent = 0; // 0..7 an oscillator chain, 8 the master rack
    int node = 0;   // 0..63
    int branch = 0; // 0..2
};

/** The branch a chain index names; none outside 9..1736. */
std::optional<SplitBranchRef> decodeSplitBranchIndex (int chainIndex) noexcept;

/** The chain index of a branch; -1 when any part is out of range. */
int makeSplitBranchIndex (int parent, int node, int branch) noexcept;

/** The rebuild steps of a commit that belong to other parts of the engine (voices, split
    rack engines, hosted plug-ins, sample instruments, MIDI routing). Every hook does
    nothing here; those parts override them. Called on the message thread, in the order
    the commit sequence fixes. */
class ChainRebuildHooks
{
public:
    virtual ~ChainRebuildHooks() = default;

    /** Creates and prepares every voice's node processors for the oscillator's chain,
        before the audio thread can see the chain. */
    virtual void prepareVoiceChainProcessors (int oscillator, const NodeChain& chain);

    /** Hands an FX Split node's published branches to the processors that run it: the
        master slot `node` when parent is 8, else the node's processor in every voice and in
        the master-rate block. The audio thread takes the rack's latest value from `rack`. */
    virtual void syncSplitRack (int parent, int node, Published<SplitRack>& rack);

    /** Rebuilds the table by which the audio thread runs the hosted plug-ins. */
    virtual void rebuildPluginRouting();

    /** The records a sample instrument runs after its voices, in walk order. */
    virtual void setSampleInstrumentChain (int slot, const std::vector<NodeRecord>& records);

    /** Recompiles which MIDI sources play which oscillators, instruments and racks. */
    virtual void compileMidiRouting();
};

//==============================================================================
// The editing protocol; message thread (a state restore may run it on a host thread). Every
// function that writes takes the model's edit lock, so two writers never interleave; a caller
// that edits a chain between getChainForEdit and commitChainEdit holds it across both.

/** The chain to edit: the live oscillator chain for 0..7 (the audio thread does not see
    edits until they are committed); for 8 and branch indices a scratch chain filled with
    copies of the rack's records; an empty scratch chain for anything else. Valid until the
    next call. */
NodeChain& getChainForEdit (SynthModel& model, int chainIndex);

/** Makes an edit live. Oscillator chains: live chain, node processors, publication with the
    revision raised by one, plug-in routing, used sample slots, sample-instrument chains, routing
    plan. Master rack and branches: at most 8 records written back (later ones keep their
    contents), published, split racks synchronised. Other indices change nothing. An edit whose
    engines would take more than the memory budget is refused: the chain, rack or branch stays
    as last committed and the model's refusal says why; the result tells whether it went live
    (inside a ChainEditSession: whether it goes live at the session's end). The engines the edit
    needs are made without the edit lock (inside it when the caller holds it outside a session)
    and handed to the processors by pointer under it. */
bool commitChainEdit (SynthModel& model, int chainIndex, const NodeChain& chain);

/** Holds the edit lock around an edit made in several steps (a page function, an action of the
    native editor), so that a restore on a host thread never lands in between, without making
    engines under it. Inside a session, on its thread, commits, chain and master rack
    preparations, split rack publications and graph rebuilds write what they change (the live
    chains, master slots, split racks and graph) and leave the rest to the session's end: once
    the lock is free, the engines all of them need are made aside, and the lock is taken again
    only to hand them over and publish. Sessions nest; the outermost one publishes.
    Before it takes the lock, a session measures the engine sizes its budget checks will ask for
    (measuring a type makes one of its engines): the types in use and those the edit may add. */
class ChainEditSession
{
public:
    explicit ChainEditSession (SynthModel& model, const std::vector<int>& typesItMayAdd = {});
    ~ChainEditSession();
    ChainEditSession (const ChainEditSession&) = delete;
    ChainEditSession& operator= (const ChainEditSession&) = delete;

private:
    SynthModel& model;
};

/** Whether this thread is inside a ChainEditSession of the model, so that publications wait
    for its end. With the edit lock held. */
bool isInChainEditSession (const SynthModel& model) noexcept;

/** Lets what runs in its lifetime publish as it goes, even inside a session of this thread: a
    state restore waits for the audio thread to pass what it publishes. With the edit lock held
    for its whole lifetime. */
class PublishingAtOnce
{
public:
    explicit PublishingAtOnce (SynthModel& model);
    ~PublishingAtOnce();
    PublishingAtOnce (const PublishingAtOnce&) = delete;
    PublishingAtOnce& operator= (const PublishingAtOnce&) = delete;

private:
    SynthModel& model;
    int depth;
};

/** Whether commitChainEdit of this chain would go through the memory budget; when not, the
    model's refusal says why, as for a refused commit, and nothing changes. For edits that
    change more than the chain (the canvas, other oscillators) before they commit. */
bool chainEditFitsMemoryBudget (SynthModel& model, int chainIndex, const NodeChain& chain);

/** The UUID of the FX Split node a branch index's parent position holds, or none. */
std::optional<NodeUuid> splitNodeIdForChainIndex (const SynthModel& model, int chainIndex);

/** Prepares the chain's processors, synchronises split racks, publishes the live chain and
    raises its revision by one; ignored outside 0..7. */
void publishChain (SynthModel& model, int oscillator);

/** Node processors for every node of the chain, in the voices and in the master-rate block. */
void prepareChainProcessors (SynthModel& model, int oscillator);

/** The master slots' processors prepared for their records at the master chain's rate. */
void prepareMasterRackProcessors (SynthModel& model);

/** Hands every FX Split node of the master rack and the oscillator chains its rack. */
void syncSplitRacks (SynthModel& model);

/** The stored rack, inserting an empty one (and its publication) when missing. */
SplitRack& getOrCreateSplitRack (SynthModel& model, const NodeUuid& splitNodeId);

/** The stored rack, or the empty rack. */
const SplitRack& findSplitRack (const SynthModel& model, const NodeUuid& splitNodeId);

/** Publishes the stored rack of a split node to the audio thread (creating its publication
    when missing); ignored when there is no rack. */
void publishSplitRack (SynthModel& model, const NodeUuid& splitNodeId);

/** The rack's publication, or a shared one that always reads as the empty rack. */
Published<SplitRack>& findPublishedSplitRack (SynthModel& model, const NodeUuid& splitNodeId);

/** Forgets the racks of FX Split nodes that no chain or master slot holds any more (and racks
    without branch nodes); their publications are freed once the audio thread has passed them,
    and no rack engine follows one from then on. Commits and restores call it after publishing
    what replaces them. */
void releaseGoneSplitRacks (SynthModel& model);

/** Calls `visit` with every FX Split rack engine the processor has: in the voices' processors,
    the master-rate block's and the master slots'. Message thread. */
void forEachSplitRackEngine (SynthModel& model, const std::function<void (SplitRackEngine&)>& visit);

/** Replaces the whole master rack (state restore): count limited to 0..8, published, split
    racks synchronised. */
void setMasterFxSlots (SynthModel& model, int slotCount, const NodeRecord (&slots)[numMasterFxSlots]);

/** Frees the engines no node of their type uses any more: in every voice and the master-rate
    block, each chain position keeps only its node's engine, positions past a chain's end keep
    none, each master slot keeps its record's, and the branch processors of FX Split racks keep
    their slots' (once the audio thread uses the rack's latest publication). Runs once the audio
    thread has passed the latest publication; before that it asks the message thread to run it
    again later (which does the engine moves left undone itself once the host has stopped
    processing, see SynthModel::EngineReleaser). */
void releaseUnusedEngines (SynthModel& model);

/** The heap the node processors and engines of these chains, master slots and FX Split racks
    (their branch nodes included) take at a rate: every oscillator chain node once per voice and
    once in the master-rate block, each master slot once. */
size_t estimateEngineBytes (const std::array<NodeChain, numOscillators>& chains, const MasterFxSlots& masterRack,
                            const std::map<NodeUuid, SplitRack>& racks, double sampleRate);

/** The node types of these chains, master slots and FX Split racks' branches, each once: what a
    session measures beforehand for an edit that brings them in (a restore, a preset load). */
std::vector<int> nodeTypesIn (const std::array<NodeChain, numOscillators>& chains, const MasterFxSlots& masterRack,
                              const std::map<NodeUuid, SplitRack>& racks);

/** How many engine sizes budget checks have measured (making an engine of the type) while an edit
    lock was held, in this process: the sessions' measuring beforehand keeps it at 0. For tests. */
int engineSizesMeasuredUnderTheEditLock() noexcept;

/** Whether engines of `needed` bytes fit the model's memory budget; when not, the refusal
    says why ("what" names what was refused). */
bool fitsMemoryBudget (SynthModel& model, size_t needed, const juce::String& what);

/** The engines a restore of these chains, master slots and FX Split racks needs that the
    processors do not hold (but for the nodes left out), made now without the edit lock, for the
    restore to hand over under it (EngineStock::ScopedUse). */
std::unique_ptr<EngineStock> makeEnginesForState (SynthModel& model, const std::array<NodeChain, numOscillators>& chains,
                                                  const MasterFxSlots& masterRack, const std::map<NodeUuid, SplitRack>& racks,
                                                  const std::set<NodeUuid>& leftOut = {});

/** The same for the host's preparation at sampleRate with blocks of hostBlockSize: every node's
    engines at that rate, but for those the memory budget leaves out there. The engines they
    replace go first (no block runs while the host prepares), so the instance never holds the
    engines of both rates. */
std::unique_ptr<EngineStock> makeEnginesForRate (SynthModel& model, double sampleRate, int hostBlockSize);

/** The memory budget checked again at the rate the host prepared: the nodes are taken in order
    (the oscillator chains, then the master slots) and those whose engines would pass the budget
    on top of the ones before keep their place but get no engine (they pass their input); the
    notice and the error output say so. Until the next preparation or restore, the chains' and
    master slots' preparations leave them out. */
void fitEnginesToMemoryBudget (SynthModel& model);

/** What of these chains, master slots and FX Split racks the memory budget leaves out at the rate
    the engines run at, taken in order as fitEnginesToMemoryBudget does, and the notice that says so
    ("<occasion> at <rate> Hz: ..."; empty when everything fits). */
struct EnginesOverBudget
{
    std::set<NodeUuid> leftOut;
    juce::String notice;
};
EnginesOverBudget findEnginesOverBudget (const SynthModel& model, const std::array<NodeChain, numOscillators>& chains,
                                         const MasterFxSlots& masterRack, const std::map<NodeUuid, SplitRack>& racks,
                                         const juce::String& occasion);

/** The rate the voices' engines are prepared at (their construction rate before playback). */
double engineSampleRate (const SynthModel& model) noexcept;

/** Recomputes the masks of sample-rack and sample-instrument slots used by enabled chain
    nodes that reach "master-out". */
void updateUsedSampleSlots (SynthModel& model);

/** Gives every sample instrument of the chains the enabled records it feeds on its way to
    "master-out". */
void rebuildSampleInstrumentChains (SynthModel& model);

} // namespace lumivarex

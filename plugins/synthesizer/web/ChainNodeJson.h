#pragma once

// The node object: one effect node of an oscillator chain, the master rack or an FX Split branch as
// the page sees it (common keys, then the settings block of its type), and the chain, master rack
// and split-branch forms built from it. The node-settings functions name fields by these keys.

#include "graph/NodeChain.h"
#include "graph/SplitRack.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{
class SynthProcessor;

/** {"type", "typeId", "id", "enabled", "useMixPoint", "params", "mods", "pluginSlotIndex",
    "sampleRackSlotIndex", "sampleInstrumentSlotIndex", "drumsSlotIndex"} and, for the types that
    have one, the settings block ("eqZ", "maxZ", "vcz", "vlimZ", "tdlyG", "rshimG", "reflektG",
    "traktrvG", "duzoriraroveG", "hsynthG", "harmonizer", "humanHarmony", "pdlyG", "tapeG", "rgrG",
    "mullG", "fxSplit", "fxJoin"). Never "branches": see addSplitBranchesToChain. */
juce::var serializeChainNode (const NodeRecord& record);

/** {"nodeCount", "nodes"}: the first nodeCount records. */
juce::var serializeChain (const NodeChain& chain);

/** Three arrays, one per branch, of the branch's first min(count, 8) node objects (none for a
    count of 0 or less). */
juce::var serializeSplitBranches (const SplitRack& rack);

/** Adds "branches" to every FX Split node object of a chain object built from `chain`, from the
    rack kept under the node's id (three empty branches when there is none). Only the first
    min(count, length of "nodes") nodes are looked at; a chain object without "nodes" is left. */
void addSplitBranchesToChain (const SynthProcessor& processor, const NodeChain& chain, juce::var& chainObject);

/** The chain object of an oscillator's live chain with its FX Split branches: the "chain" of
    "state/chain" and of the initial state. Message thread. */
juce::var serializeOscillatorChain (const SynthProcessor& processor, int oscillator);

/** {"slotCount", "slots"}: the master rack's slots (count limited to 0..8), FX Split nodes with
    their branches; the payload of "state/masterFx" and the "masterFx" of the initial state. */
juce::var serializeMasterFx (const SynthProcessor& processor);
} // namespace lumivarex

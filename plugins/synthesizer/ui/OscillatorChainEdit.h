#pragma once

#include "graph/NodeChain.h"

#include <functional>
#include <vector>

namespace lumivarex
{
class SynthProcessor;

// The editor's one way of changing an oscillator chain: copy the live chain, let `edit` change
// the copy and commit it when `edit` answers true. The audio thread sees nothing until the
// commit. Message thread; an oscillator outside 0..7 is ignored. An edit that may put nodes of
// other types in the chain names them, so that their engine sizes are measured before the edit lock
// is taken (see ChainEditSession).
void editOscillatorChain (SynthProcessor& processor, int oscillator, const std::function<bool (NodeChain&)>& edit,
                          const std::vector<int>& typesItMayAdd = {});

// The same for any chain index the editor shows: an oscillator chain 0..7 or the master rack (8).
// Other indices are ignored.
void editChain (SynthProcessor& processor, int chainIndex, const std::function<bool (NodeChain&)>& edit,
                const std::vector<int>& typesItMayAdd = {});

// The node count of an oscillator's live chain (0 outside 0..7).
int oscillatorChainLength (SynthProcessor& processor, int oscillator);
} // namespace lumivarex

namespace lumivarex
{
// The rows show each oscillator's chain as a series, the oscillator first; the voices play what
// the graph's edges connect. These keep that series wired as the rows change, touching only the
// plain audio edges (port 0, no special input) at the place of the change. Message thread.

// The chain's new last node takes over what the node before it (or the oscillator) fed, and is
// fed by it.
void wireAppendedNode (SynthProcessor& processor, int oscillator, int node);

// A shown oscillator that feeds nothing is sent to "master-out".
void wireShownOscillator (SynthProcessor& processor, int oscillator);
} // namespace lumivarex

#pragma once

#include "graph/Published.h"
#include "graph/SplitRack.h"

#include <atomic>

namespace lumivarex
{
class NodeProcessor;
class SplitRackEngine;
class FxSplitCrossover;
struct NodeTypeHooks;
struct StereoSample;

/** The split-kind state of one NodeProcessor: the FX Split rack and the FX Split v2 crossover.
    Both are created on the message thread (rack synchronisation, preparation) and read by the
    audio thread through atomic pointers, so a creation is never seen half done. Moving hands
    them over. */
struct SplitJoinEngines
{
    SplitJoinEngines() noexcept = default;
    ~SplitJoinEngines();
    SplitJoinEngines (SplitJoinEngines&& other) noexcept { take (other); }
    SplitJoinEngines& operator= (SplitJoinEngines&& other) noexcept;
    SplitJoinEngines (const SplitJoinEngines&) = delete;
    SplitJoinEngines& operator= (const SplitJoinEngines&) = delete;

    SplitRackEngine* getSplitRack() const noexcept { return splitRack.load (std::memory_order_acquire); }
    FxSplitCrossover* getCrossover() const noexcept { return crossover.load (std::memory_order_acquire); }

    std::atomic<SplitRackEngine*> splitRack { nullptr };   // owned; type 37
    std::atomic<FxSplitCrossover*> crossover { nullptr };  // owned; type 38

private:
    void take (SplitJoinEngines& other) noexcept;
    void destroy() noexcept;
};

/** The split and join kinds: rows of the node-type table for FX Split (37) and FX Split v2 (38),
    rack synchronisation, and the several-port sample functions the plan walks call directly for
    FX Split v2, FX Join and Stereo Splitter. */
struct SplitJoinNodes
{
    static void fillRows (NodeTypeHooks* table) noexcept;

    /** Message thread. Creates the processor's rack engine on first call (at sampleRate; later
        calls keep the engine's rate, which follows the node's preparation), creates and prepares
        branch processors for the slots `latest` uses and makes the engine follow the published
        rack. `latest` is the value published (or about to be) to `feed`. A new engine is complete
        before the audio thread can see it. */
    static void syncSplitRack (NodeProcessor&, Published<SplitRack>& feed, const SplitRack& latest, double sampleRate);

    /** FX Split v2: three stereo outputs (the bands times slots 3..5). Without a crossover
        outputs 0 and 1 carry the input; output 2 is left as it was. */
    static void processFxSplitV2 (NodeProcessor&, StereoSample input, const NodeRecord&, double sampleRate,
                                  const float* externalPhases, bool noteHeld, StereoSample (&outputs)[3]) noexcept;   // audio thread

    /** FX Join: three stereo inputs mixed (or as mid and side) into one. */
    static StereoSample processFxJoin (NodeProcessor&, const StereoSample (&inputs)[3], const NodeRecord&, double sampleRate,
                                       const float* externalPhases, bool noteHeld) noexcept;   // audio thread

    /** Stereo Splitter: the mono sum panned to outputs 0 and 1 by slots 0 and 1; output 2 silent. */
    static void processStereoSplitter (NodeProcessor&, StereoSample input, const NodeRecord&, double sampleRate,
                                       const float* externalPhases, bool noteHeld, StereoSample (&outputs)[3]) noexcept;   // audio thread
};
} // namespace lumivarex

#pragma once

#include "dsp/FxSplitCrossover.h"
#include "graph/Published.h"
#include "graph/SplitRack.h"

#include <atomic>
#include <cstdint>

namespace lumivarex
{
class NodeProcessor;
struct StereoSample;

/** The values of one FX Split evaluation: the record's split fields with the frequencies,
    width, mix and trim taken from the processor's parameter slots. */
struct SplitParams
{
    uint8_t mode = 0;
    float fc1 = 250.0f;
    float fc2 = 2500.0f;
    float msWidth = 1.0f;
    float dryWet = 1.0f;
    float trimDb = 0.0f;
    float branchGain[3] { 1.0f, 1.0f, 1.0f };
    bool mute[3] {};
    bool solo[3] {};
};

/** fc1/fc2 from slots 0/1 when positive (else the record's), limited to 20..20000 Hz; width,
    mix and trim from slots 2..4, limited; mode, gains, mutes and solos from the record. */
SplitParams readSplitParams (const NodeRecord& record, const float* params) noexcept;

/** The rack of one FX Split node inside one node processor: a crossover feeding up to three
    branches of up to eight node processors, mixed back together.

    The branch records come from a published rack: the audio thread takes the latest complete
    rack at each block start. Branch processors are created and prepared on the message thread
    and never removed while the engine lives. */
class SplitRackEngine
{
public:
    static constexpr int numBranches = SplitRack::numBranches;
    static constexpr int maxBranchNodes = SplitRack::maxBranchNodes;

    SplitRackEngine();
    ~SplitRackEngine();
    SplitRackEngine (const SplitRackEngine&) = delete;
    SplitRackEngine& operator= (const SplitRackEngine&) = delete;

    //==================================================================================
    // Message thread

    /** Follows a published rack from now on. */
    void followRack (Published<SplitRack>& feed) noexcept;

    /** Follows no rack any more when it follows `gone`, a publication about to be deleted. */
    void stopFollowing (const Published<SplitRack>& gone) noexcept;

    /** Creates (and prepares at the engine's rate) processors for the slots below each
        branch's count in `rack`; processors that exist are prepared for their slot's record. */
    void ensureProcessors (const SplitRack& rack);

    /** Moves the engine to another rate: the crossover and the processors of the rack in use
        are prepared for it. The audio thread must not run the engine meanwhile (the host's
        preparation for playback). */
    void prepare (double newSampleRate, int maxBlockSize);

    //==================================================================================
    // Audio thread

    /** Takes the latest published rack, glides the crossover, resets processors whose slot
        changed type and begins their blocks, handing each the notes held (at which harmony
        nodes sing, and which a split inside hands on in turn). */
    void beginBlock (int numSamples, const SplitParams& p, const int32_t* heldNotes, int heldCount) noexcept;   // audio thread

    /** Host tempo handed to the branch processors at the next beginBlock. */
    void setTempo (double bpm) noexcept { tempo = bpm; }   // audio thread

    /** One sample through crossover, branches and mix. */
    StereoSample process (StereoSample input, const SplitParams& p) noexcept;   // audio thread

    /** Crossover state cleared, every branch processor reset, cached slot types forgotten. Each
        branch processor's engine is reset only for the node its slot holds in the rack in use: the
        engines of other types are the message thread's to make and free. */
    void reset() noexcept;

    /** Every branch processor restarted (NodeProcessor::restartFor its slot's node type). */
    void restartBranches() noexcept;

    /** Frees the engines each branch processor holds for types other than its slot's node in
        `latest` (all of them past a branch's count). Message thread, once the audio thread runs
        `latest` (the followed publication is taken and the block that took it has ended). */
    void releaseUnusedEngines (const SplitRack& latest);

    /** Any processor of the sounding branches still rings. */
    bool isRinging (int mode) const noexcept;

    /** The rack in use (the followed publication's latest taken value, or null before any). */
    const SplitRack* currentRack() const noexcept;

    /** The publication followed, or null. */
    Published<SplitRack>* followedRack() const noexcept { return feed.load (std::memory_order_acquire); }

    NodeProcessor* getProcessor (int branch, int slot) const noexcept;

    double sampleRate = 48000.0;
    double tempo = 120.0;
    FxSplitCrossover crossover;
    int32_t cachedType[numBranches][maxBranchNodes];

private:
    template <typename Fn>
    void forEachBranchProcessor (const SplitRack* rack, Fn&& fn) const;

    std::atomic<Published<SplitRack>*> feed { nullptr };
    std::atomic<NodeProcessor*> processors[numBranches][maxBranchNodes] {};
};
} // namespace lumivarex

#pragma once

#include "dsp/StepGrid.h"
#include "graph/ChainPublication.h"
#include "graph/HostedPluginEntry.h"
#include "graph/NodeChain.h"
#include "graph/PluginInputs.h"
#include "graph/PluginRoutingTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace lumivarex
{
class NodeProcessor;
class PluginPool;

/** One modulated parameter of a slot's plug-in, as the audio thread runs it. */
struct PluginParamModEntry
{
    int32_t paramIdx = -1;
    PluginParamModRecord mod;
};

using PluginParamModList = std::vector<PluginParamModEntry>;
using PluginParamModLists = std::array<PluginParamModList, numPluginSlots>;

/** Hands the hosted-plug-in routing table and the parameter-modulation lists from the message
    thread to the audio thread, and owns the processors of the nodes that follow plug-ins.

    The message thread publishes under a spin lock; the audio thread tries that lock once at
    each of its two touch points per block and keeps its last copy when the try fails.

    A follower processor is never reset or deleted in place: a node that needs a fresh one
    gets a new processor, and the old one waits until the audio thread has taken a table
    published after it was dropped. Blocks run one after another and the table is taken
    before any follower runs, so by then no block can still be running the old one. */
class PluginRouting
{
public:
    PluginRouting();
    ~PluginRouting();

    PluginRouting (const PluginRouting&) = delete;
    PluginRouting& operator= (const PluginRouting&) = delete;

    //==============================================================================
    // Message thread

    /** Gives every follower of the table its processor: the one it already had when the same
        node still sits at the same place (same type, same rate), else a new one prepared for
        the record. Processors no longer wanted are retired. */
    void bindFollowers (PluginRoutingTable& table, const std::array<NodeChain, numOscillators>& chains,
                        double sampleRate, int blockSize);

    /** Publishes the table and the modulation lists together. */
    void publish (const PluginRoutingTable& table, const PluginParamModLists& mods);

    /** Publishes only the modulation lists; the table stays. */
    void publishParamMods (const PluginParamModLists& mods);

    /** Deletes the retired follower processors the audio thread has provably left. */
    void collectRetiredFollowers();

    /** Drops every follower processor (retired, deleted once the audio thread has left them). */
    void releaseAllFollowers();

    int getRetiredFollowerCount() const noexcept { return (int) retired.size(); }
    int32_t getVersion() const noexcept { return version.load (std::memory_order_acquire); }

    /** The table and lists last published (copies taken under the lock). */
    PluginRoutingTable getPublishedTable() const;
    PluginParamModLists getPublishedParamMods() const;

    /** The lock publications hold; holding it keeps the audio thread on its last copies. */
    juce::SpinLock& getPublicationLock() const noexcept { return lock; }

    /** Expires when the routing (and the processor owning it) is destroyed; asynchronous
        completions hold a weak reference to it. */
    std::weak_ptr<int> getLifetimeToken() const noexcept { return lifetimeToken; }

    //==============================================================================
    // Audio thread

    /** Start of the block: with one try of the lock, zeroes the input buffers of the slots in
        the table's order that are not marked clear, and tells the voices which slots hold an
        instance and where their buffers are. */
    void clearSlotInputs (PluginPool& pool, int numSamples) noexcept;   // audio thread

    /** Before the plug-ins run: with one try of the lock, copies the published table, and the
        modulation lists when the version moved. A failed try keeps the last copies. */
    void takeTable() noexcept;   // audio thread

    const PluginRoutingTable& getAudioTable() const noexcept { return audioTable; }   // audio thread
    PluginParamModLists& getAudioParamMods() noexcept { return *audioMods; }           // audio thread

    /** Which follower processor began which step of the voices' grid: one that has not begun the
        current step takes the rest of it. */
    struct FollowerStep
    {
        const NodeProcessor* processor = nullptr;
        uint64_t step = 0;
    };
    using FollowerSteps = std::array<std::array<FollowerStep, maxPluginFollowers>, numPluginSlots>;
    FollowerSteps& getFollowerSteps() noexcept { return followerSteps; }   // audio thread

    /** The slot buffers as the voices see them. */
    PluginInputs& getInputs() noexcept { return inputs; }

private:
    struct FollowerBinding
    {
        std::unique_ptr<NodeProcessor> processor;
        NodeUuid nodeId;
        int oscillator = -1;
        int node = -1;
        int32_t type = -1;
        double sampleRate = 0.0;
    };

    struct RetiredFollower
    {
        std::unique_ptr<NodeProcessor> processor;
        int32_t mark = 0;   // deletable once the audio thread took a table of this version
    };

    mutable juce::SpinLock lock;
    FollowerSteps followerSteps {};   // audio thread
    PluginRoutingTable published;
    PluginParamModLists publishedMods;
    // Whole sets of lists change hands by pointer, so the audio thread neither allocates nor
    // frees: it takes `pendingMods` and leaves its old set in `retiredMods` for the message
    // thread to delete at the next publication. Both guarded by the lock.
    std::unique_ptr<PluginParamModLists> pendingMods;
    std::unique_ptr<PluginParamModLists> retiredMods;
    std::atomic<int32_t> version { 0 };
    // The version of the table the audio thread works from; written by the audio thread.
    std::atomic<int32_t> audioVersion { 0 };

    // audio thread only
    PluginRoutingTable audioTable;
    std::unique_ptr<PluginParamModLists> audioMods = std::make_unique<PluginParamModLists>();
    PluginInputs inputs;

    // message thread only
    std::array<std::array<FollowerBinding, maxPluginFollowers>, numPluginSlots> bindings;
    std::vector<RetiredFollower> retired;
    std::vector<std::unique_ptr<NodeProcessor>> droppedSincePublish;
    std::shared_ptr<int> lifetimeToken = std::make_shared<int> (0);

    void retire (FollowerBinding& binding);
    int32_t publishLocked (const PluginRoutingTable* table, const PluginParamModLists& mods);
};

//==============================================================================
// Running the plug-ins (audio thread)

/** The piecewise-linear value (0..100) of a modulation curve at x (0..100). */
float evaluatePluginModCurve (const KnobModSettings& settings, float x) noexcept;

/** Advances every modulated parameter's phase by numSamples (a step of the voices' grid) and sets
    the parameter. */
void applyPluginParamModulation (const PluginRoutingTable& table, PluginPool& pool, PluginParamModLists& mods,
                                 int numSamples, double sampleRate) noexcept;   // audio thread

/** Runs the plug-ins in the table's order on their slot buffers, their followers on the
    output, and adds the result to `output` or into the input of the slot it routes to. The
    followers' records are read from `frame`, the chains the audio thread took for the block.
    The followers begin the steps of `grid` (the voices' grid, standing where the block begins,
    which the whole block lies within) where they begin, or the rest of one where a follower
    first runs within it; `steps` keeps which began which. */
void processPluginSlots (const PluginRoutingTable& table, const AudioGraphFrame& frame, juce::AudioBuffer<float>& output,
                         const juce::MidiBuffer& midi, PluginPool& pool, double sampleRate, const StepGrid& grid,
                         PluginRouting::FollowerSteps& steps) noexcept;   // audio thread

/** The block's plug-in step: take the table, modulate where a step of `grid` begins, run. */
void runHostedPlugins (PluginRouting& routing, PluginPool& pool, const AudioGraphFrame& frame,
                       juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, double sampleRate,
                       const StepGrid& grid) noexcept;   // audio thread
} // namespace lumivarex

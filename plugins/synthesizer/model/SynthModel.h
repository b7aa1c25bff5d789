#pragma once

#include "engine/MidiNodePool.h"
#include "engine/ModulationMatrix.h"
#include "engine/PluginRouting.h"
#include "engine/SynthEngine.h"
#include "graph/ChainPublication.h"
#include "graph/GraphModel.h"
#include "graph/GraphPlan.h"
#include "graph/NodeChain.h"
#include "graph/OscillatorGraphData.h"
#include "graph/PluginHosting.h"
#include "graph/SplitRack.h"
#include "library/GroupLibrary.h"
#include "library/SessionFiles.h"
#include "model/ChainEditing.h"
#include "model/ChainParamLearnSink.h"
#include "model/HostedPluginNodes.h"
#include "platform/ChosenFolders.h"
#include "samples/SampleEngines.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

namespace lumivarex
{
// The synthesiser's editable state: the graph, the chains, the master and split racks, the
// groups, the MIDI nodes, the hosted plug-ins, the sample banks, and the publications through
// which the audio side takes what was edited. Every edit takes the edit lock; the audio side
// never does. The model reaches the engine's processors (downward) to prepare, hand over and
// release their engines; it holds megabytes of fixed-size records, so it lives on the heap.
class EngineStock;

class SynthModel
{
public:
    /** parameters are the host's; hostSampleRate reads the rate the host last set (0 before it did). */
    SynthModel (SynthEngine& engine, juce::AudioProcessorValueTreeState& parameters,
                std::function<double()> hostSampleRate);
    ~SynthModel();

    // The audio side this model's edits prepare and hand engines to.
    SynthEngine& engine;
    // The host's parameters: oscillator levels and the master controls a patch sets.
    juce::AudioProcessorValueTreeState& parameters;

    /** The rate the host set, 0 before it did. */
    double sampleRate() const { return hostSampleRate(); }

    //==============================================================================
    /** The heap the engines of one instance may take, in bytes: "LUMIVAREX_MEMORY_BUDGET_MB"
        megabytes when set to a whole number from 1 to 2^24, else 2048 MB. A state or an edit whose engines
        would take more is refused. */
    size_t getMemoryBudget() const noexcept { return memoryBudget; }
    void setMemoryBudget (size_t bytes) noexcept { memoryBudget = bytes; }

    /** Why the last restore or edit was refused, cleared by the call; empty when none was.
        Message thread (or the restoring thread). */
    juce::String takeRefusal();
    void setRefusal (const juce::String& reason);

    /** A problem no caller hears of (the host's preparation left effects out): written to the
        error output and kept, numbered, for the editor's status line. Any thread. */
    void postNotice (const juce::String& text);
    struct Notice
    {
        int number = 0;   // 0: none yet
        juce::String text;
    };
    Notice latestNotice() const;

    //==============================================================================
    bool isOscEnabled (int osc) const;
    void setOscEnabled (int osc, bool on);

    /** Store the canvas view or the editor window size and rewrite "canvas_session.json"; the
        values are kept for the session also when the file cannot be written. */
    juce::Result setCanvasView (float zoom, float panX, float panY);
    juce::Result setCanvasWindowSize (int width, int height);

    /** Saved sample paths inside the sample browser's root may be opened besides the user's folders. */
    void setSampleLibraryFolder (const juce::String& folder);

    /** Makes the folder the sample browser's root (the root of its scans and previews, and the
        folder whose saved samples may be opened) and writes "sample_browser.json". Message thread. */
    juce::Result setSampleBrowserRoot (const juce::String& folder);

    /** Stores the current preset (-1: none) and rewrites "last_session.json". */
    juce::Result setCurrentPresetId (int64_t presetId);

    //==============================================================================
    /** Rebuilds the oscillator routing, the warp sources and the routing plan from the graph
        and the live chains, publishes them to the audio thread as one set, then recompiles
        the MIDI routing. Message thread. */
    void compileGraphPlan();

    /** The model's part of preparing for playback, between the engine's prepare and its start:
        the memory budget checked again at the host's rate, the chains', racks', hosted plug-ins'
        and sample players' processors at that rate and the engine's block size, taking the
        engines made ahead (makeEnginesForRate) from `engines`. The edit lock is held. */
    void prepareToPlay (double sampleRate, EngineStock& engines);

    /** The rebuild steps that other parts of the engine provide; null restores the defaults. */
    ChainRebuildHooks& getChainRebuildHooks() noexcept { return *rebuildHooks; }
    void setChainRebuildHooks (std::unique_ptr<ChainRebuildHooks> hooks);

    /** Publishes modConnections to the audio thread (after the list was replaced). */
    void publishModConnections();

    /** Waits until no engine moves are left undone, doing them itself if no blocks are running
        (at once when the host has stopped processing). False only when a block runs for far too
        long. Message thread; waits without the edit lock. */
    bool settleEngineMoves();
    /** The same for the master slots' moves only (see MasterFxChain::moveProcessors). */
    void settleMasterSlotMoves();
    /** How long a running host takes to do engine moves: two of its blocks. */
    double engineMovesWaitMs() const noexcept;
    bool engineMovesPending() const noexcept;
    /** No block has run for twice that, and at least 100 ms: the host stopped processing. */
    bool audioHasStopped() const noexcept;

    //==============================================================================
    /** Held by every writer of what the audio thread takes through a publication (chains, plan
        set, master rack, split racks, modulations, MIDI routing and nodes) and of the graph's
        containers: edits on the message thread and a restore on a host thread take turns. The
        audio thread never takes it. Recursive. */
    juce::CriticalSection& getEditLock() const noexcept { return editLock; }

private:
    std::function<double()> hostSampleRate;
    mutable juce::CriticalSection editLock;
    std::unique_ptr<ChainRebuildHooks> rebuildHooks;
    size_t memoryBudget = 0;
    juce::String refusal;
    mutable juce::CriticalSection noticeLock;
    Notice notice;

public:
    int64_t currentPresetId = -1;
    std::vector<ModConnection> modConnections;
    // What the audio thread reads of modConnections, handed over whole by publishModConnections.
    Published<ModMatrixList> modMatrixFeed;
    // The harmony nodes' MIDI source masks of the last MIDI routing compile, handed over whole.
    Published<std::array<std::array<int32_t, maxChainNodes>, numOscillators>> chainNodeMidiMasks;
    std::array<std::array<int32_t, maxChainNodes>, numOscillators> publishedChainNodeMidiMasks {};   // message thread's copy
    MasterFxSlots masterFxSlots;
    // Told each time the master rack is published (under the edit lock), so the host hears of its delay.
    std::function<void()> onMasterRackPublished;
    // The branches of the FX Split nodes that chains and master slots hold; a rack with no
    // branch node is not kept (it reads as the empty rack).
    std::map<NodeUuid, SplitRack> splitRacks;
    // What the audio thread reads of each rack. A publication whose node has gone waits in
    // retiredSplitRackFeeds, with the block count it went at, until the audio thread has passed it.
    std::map<NodeUuid, std::unique_ptr<Published<SplitRack>>> splitRackFeeds;
    std::vector<std::pair<uint64_t, std::unique_ptr<Published<SplitRack>>>> retiredSplitRackFeeds;
    // The engine's audioBlockSerial just after the latest chain or master rack publication: once
    // the count has moved on from it (or it was even), the audio thread runs only what was
    // published last.
    uint64_t lastPublishSerial = 0;
    // An edit made in several steps under the edit lock (a page function, a native editor action)
    // writes what it changes at once but publishes it only at its end (ChainEditSession): the
    // engines its commits need are made then, without the lock, and handed over under it.
    struct PendingEdits
    {
        juce::Thread::ThreadID owner = nullptr;
        int depth = 0;
        std::array<bool, numOscillators> chains {};
        bool masterRack = false;
        std::set<NodeUuid> splitRacks;
        bool graphRebuild = false;
        bool releases = false;
        bool any() const noexcept
        {
            return masterRack || graphRebuild || releases || ! splitRacks.empty()
                   || std::any_of (chains.begin(), chains.end(), [] (bool c) { return c; });
        }
    } pendingEdits;
    // Frees unused engines on the message thread when a commit came while the audio thread was
    // still to pass what came before: it looks again every 20 ms, and once the host has stopped
    // processing it does the engine moves left undone itself, so nothing waits for blocks that
    // do not come.
    struct EngineReleaser final : juce::AsyncUpdater, juce::Timer
    {
        explicit EngineReleaser (SynthModel& m) : model (m) {}
        void handleAsyncUpdate() override;
        void timerCallback() override;
        SynthModel& model;
    } engineReleaser { *this };
    // The chains as last committed, for an edit that is refused after the caller changed the live chain.
    std::array<NodeChain, numOscillators> committedChains;
    // The master rack as last published: a slot an edit shifts takes its processor along.
    MasterFxSlots committedMasterRack;
    // The nodes whose engines did not fit the memory budget at the rate the host last prepared
    // (fitEnginesToMemoryBudget); a restore takes all of its engines again.
    std::set<NodeUuid> enginesLeftOut;

    // Learned controllers' values for chain nodes, from the audio thread to the chain editing protocol.
    ChainLearnMailbox chainLearnMailbox { *this };
    std::array<NodeChain, numOscillators> chains;
    std::array<NodeChain, 2> editScratchChains;
    // Oscillator modulations, custom shapes, editor flags and the revision counters the audio
    // thread compares with its seen revisions.
    OscillatorGraphData oscData;
    WarpSourceTable warpSources = makeEmptyWarpSources();
    int visibleOscCount = 1;
    std::array<std::atomic<bool>, numOscillators> oscEnabled {};
    GraphModel graphModel;
    GroupLibrary groupLibrary;
    juce::StringArray midiInputDeviceNames;
    // Creates, deletes and edits the MIDI nodes and publishes them to the engine's MIDI node engine.
    MidiNodePool midiNodePool { graphModel, engine.midiNodeEngine, midiInputDeviceNames,
                                [this] { rebuildHooks->compileMidiRouting(); }, &editLock };
    CanvasView canvas;
    OscRoutingTable oscRouting;
    GraphPlan graphPlan;
    // Bit s: sample-instrument slot s is used by a node that reaches "master-out" (the rack
    // player keeps its own mask).
    std::atomic<uint64_t> usedSampleInstrumentSlots { 0 };
    // The chains, plan set and master rack as the audio thread takes them.
    ChainPublication publication;
    SampleRackBank sampleRackBank;
    SampleRackPlayer sampleRackPlayer;
    SampleInstrumentBank sampleInstrumentBank;
    SampleInstrumentEngine sampleInstrumentEngine;
    DrumKitBank drumKitBank;
    DrumVoiceEngine drumVoiceEngine;
    SamplePreviewPlayer samplePreviewPlayer;
    juce::String sampleBrowserRoot;
    // Folders the person picked in the system's folder dialog: what the page names on its own
    // may not widen what the plug-in opens.
    platform::ChosenFolders chosenFolders;
    SampleScanCache scanCache;
    // One budget for the decoded audio of every sample slot and the preview, and the thread that
    // decodes loads (made after the banks and players it installs into, so it stops before they go).
    SampleMemoryBudget sampleMemoryBudget;
    SampleLoader sampleLoader;
    // Lets go of the sample audio the audio thread has stopped playing after its place let go of
    // it (the notes of a cleared, replaced or removed sample), so its budget charge comes back
    // without waiting for the next load. Runs on the message loop as long as the model lives.
    struct SampleBufferReleaser final : juce::Timer
    {
        static constexpr int intervalMs = 200;
        explicit SampleBufferReleaser (SynthModel& m) : model (m) {}
        void timerCallback() override;
        SynthModel& model;
    } sampleBufferReleaser { *this };
    PluginHostManager pluginHost;
    PluginPool pluginPool;
    PluginRouting pluginRouting;
    // Reads a hosted plug-in's state into its entry as it changes: at the next message after a
    // change on the message thread, and every few ticks for changes on other threads. A host's
    // save on its own thread takes those copies and never waits for the message thread.
    struct HostedStateReader final : juce::AsyncUpdater, juce::Timer
    {
        explicit HostedStateReader (SynthModel& m) : model (m) {}
        void handleAsyncUpdate() override;
        void timerCallback() override;
        SynthModel& model;
    } hostedStateReader { *this };
    std::unordered_map<std::string, HostedPluginEntry> hostedPlugins;
    // Raised whenever something the editor shows about the hosted plug-ins changes.
    std::atomic<int32_t> pluginMetadataVersion { 0 };
    // Numbers every plug-in load request; kept apart from the entries, which a removal erases.
    uint64_t pluginLoadCounter = 0;   // message thread

private:
    // The sample layer as the audio block plays it.
    struct SampleLayer final : SampleBlockRenderer
    {
        explicit SampleLayer (SynthModel& m) : model (m) {}
        void stopPreview() noexcept override;
        void render (const juce::MidiBuffer& midi, juce::AudioBuffer<float>& buffer, const StepGrid& grid) noexcept override;
        SynthModel& model;
    } sampleLayer { *this };

public:
    // What the audio side reads of this model; it refers to the members above, so it comes last.
    const ModelPublications audioPublications { publication,    oscData,      oscEnabled,     modMatrixFeed,
                                                chainNodeMidiMasks, pluginRouting, pluginPool, drumKitBank,
                                                drumVoiceEngine, sampleLayer };

    JUCE_DECLARE_NON_COPYABLE (SynthModel)
};
} // namespace lumivarex

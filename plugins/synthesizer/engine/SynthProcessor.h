#pragma once

#include "engine/ChainParamLearnSink.h"
#include "engine/MasterFxChain.h"
#include "engine/MasterPhaseRequests.h"
#include "engine/MasterRateContext.h"
#include "engine/MidiMappingManager.h"
#include "engine/MidiNodeEngine.h"
#include "engine/MidiNodePool.h"
#include "engine/ModulationMatrix.h"
#include "engine/NoteQueues.h"
#include "engine/ParameterSnapshot.h"
#include "engine/ParameterUndoHistory.h"
#include "engine/PerformanceSettings.h"
#include "engine/Recorders.h"
#include "engine/StateRestoredCallback.h"
#include "engine/VoiceManager.h"
#include "graph/ChainEditing.h"
#include "graph/ChainPublication.h"
#include "graph/DisplayBlock.h"
#include "graph/GraphModel.h"
#include "graph/GraphPlan.h"
#include "graph/NodeChain.h"
#include "graph/OscillatorGraphData.h"
#include "graph/PluginHosting.h"
#include "graph/SplitRack.h"
#include "library/GroupLibrary.h"
#include "library/PresetLibraryService.h"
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
// The plug-in's audio processor and the owner of all synthesiser state. It holds megabytes of
// fixed-size records, so it always lives on the heap.
class SynthProcessor : public juce::AudioProcessor
{
public:
    static constexpr const char* pluginKind = "synthesizer";
    static constexpr const char* factoryInitPresetName = "Simple Sine";

    // The preset library is injectable so start-up can run against a stand-in.
    explicit SynthProcessor (std::unique_ptr<PresetLibraryService> presetLibrary = {});
    ~SynthProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Brings the parameters, changed chains, oscillator modulations, custom shapes and the plan
        set to the voices; once per block before they render. */
    void readParameterSnapshot() noexcept;   // audio thread

    /** The block's parameter values as the voices received them. */
    const VoiceParameterSnapshot& getParameterSnapshot() const noexcept { return paramSnapshot; }

    /** Ends every sounding note at the start of the next block (state restore), restarts the
        global-mode phases and the mix-point nodes, and lets the master volume start at its value;
        any thread. */
    void requestEndAllNotes() noexcept { endAllNotesRequested.store (true, std::memory_order_release); }

    /** With the next end of all notes, each voice restarts its chains' processors at its next
        note: for a restore that could not hold the voices' processors itself. */
    void requestChainRestart() noexcept { chainRestartRequested.store (true, std::memory_order_release); }

    /** While held, an audio block renders silence and touches no node processor, so a restore
        can restart and free the voices' engines on its own thread. holdVoiceProcessors returns
        once no block that started before the hold still runs: at once when no block runs (the
        host is not processing) or when called from inside the running block's own thread, which
        is refused (false), as is a block that does not end within timeoutMs. */
    bool holdVoiceProcessors (double timeoutMs);
    void releaseVoiceProcessors() noexcept { voiceProcessorsHeld.store (false); }

    //==============================================================================
    /** The heap the engines of one instance may take, in bytes: "LUMIVAREX_MEMORY_BUDGET_MB"
        megabytes when set to a positive number, else 2048 MB. A state or an edit whose engines
        would take more is refused. */
    size_t getMemoryBudget() const noexcept { return memoryBudget; }
    void setMemoryBudget (size_t bytes) noexcept { memoryBudget = bytes; }

    /** Why the last restore or edit was refused, cleared by the call; empty when none was.
        Message thread (or the restoring thread). */
    juce::String takeRefusal();
    void setRefusal (const juce::String& reason);

    //==============================================================================
    bool isOscEnabled (int osc) const;
    void setOscEnabled (int osc, bool on);

    PresetLibraryService& getPresetLibrary() { return *presetLibrary; }

    /** Store the canvas view or the editor window size and rewrite "canvas_session.json". */
    void setCanvasView (float zoom, float panX, float panY);
    void setCanvasWindowSize (int width, int height);

    /** Saved sample paths inside the sample browser's root may be opened besides the user's folders. */
    void setSampleLibraryFolder (const juce::String& folder);

    /** Makes the folder the sample browser's root (the root of its scans and previews, and the
        folder whose saved samples may be opened) and writes "sample_browser.json". Message thread. */
    void setSampleBrowserRoot (const juce::String& folder);

    /** Stores the current preset (-1: none) and rewrites "last_session.json". */
    void setCurrentPresetId (int64_t presetId);

    //==============================================================================
    /** Rebuilds the oscillator routing, the warp sources and the routing plan from the graph
        and the live chains, publishes them to the audio thread as one set, then recompiles
        the MIDI routing. Message thread. */
    void compileGraphPlan();

    /** Takes the latest published chains, plan set and master rack for this block; called
        once at the start of every block. Never waits, never allocates. */
    const AudioGraphFrame& acquireGraphForBlock() noexcept; // audio thread

    /** What the audio thread took at its last acquireGraphForBlock(). */
    const AudioGraphFrame& getAudioGraphFrame() const noexcept { return audioGraph; } // audio thread

    /** The rebuild steps that other parts of the engine provide; null restores the defaults. */
    ChainRebuildHooks& getChainRebuildHooks() noexcept { return *rebuildHooks; }
    void setChainRebuildHooks (std::unique_ptr<ChainRebuildHooks> hooks);

    //==============================================================================
    /** Held by every writer of what the audio thread takes through a publication (chains, plan
        set, master rack, split racks, modulations, MIDI routing and nodes) and of the graph's
        containers: edits on the message thread and a restore on a host thread take turns. The
        audio thread never takes it. Recursive. */
    juce::CriticalSection& getEditLock() const noexcept { return editLock; }

    // Members in construction order; later work fills their types in.
    StateRestoredCallback onStateRestored;
    OutputScopeRing outputScope;
    DisplayBlock display;
    double lastModulationTickMs = 0.0;
    BlockTimingRing blockTiming;
    PerformanceSettings performance;
    MasterRateContext masterRateContext;
    juce::AudioBuffer<float> sidechainBuffer;
    std::array<bool, 128> heldNotes {};
    std::array<std::array<bool, 128>, 16> heldNotesByChannel {};
    std::array<SynthVoice*, VoiceManager::numVoices> voiceCache {};
    int64_t currentPresetId = -1;
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    // Undo and redo of parameter values, cut into transactions.
    ParameterUndoHistory undoHistory { undoManager, parameters, editLock };
    VoiceManager voiceManager;
    std::vector<ModConnection> modConnections;
    // What the audio thread reads of modConnections, handed over whole by publishModConnections.
    Published<ModMatrixList> modMatrixFeed;
    /** Publishes modConnections to the audio thread (after the list was replaced). */
    void publishModConnections();
    // The harmony nodes' MIDI source masks of the last MIDI routing compile, handed over whole.
    Published<std::array<std::array<int32_t, maxChainNodes>, numOscillators>> chainNodeMidiMasks;
    std::array<std::array<int32_t, maxChainNodes>, numOscillators> publishedChainNodeMidiMasks {};   // message thread's copy
    MasterFxChain masterFx;
    MasterFxSlots masterFxSlots;
    // The branches of the FX Split nodes that chains and master slots hold; a rack with no
    // branch node is not kept (it reads as the empty rack).
    std::map<NodeUuid, SplitRack> splitRacks;
    // What the audio thread reads of each rack. A publication whose node has gone waits in
    // retiredSplitRackFeeds, with the block count it went at, until the audio thread has passed it.
    std::map<NodeUuid, std::unique_ptr<Published<SplitRack>>> splitRackFeeds;
    std::vector<std::pair<uint64_t, std::unique_ptr<Published<SplitRack>>>> retiredSplitRackFeeds;
    // Blocks the audio thread started and finished: odd while one runs.
    std::atomic<uint64_t> audioBlockSerial { 0 };
    // audioBlockSerial just after the latest chain or master rack publication: once the count has
    // moved on from it (or it was even), the audio thread runs only what was published last.
    uint64_t lastPublishSerial = 0;
    // A chain commit that shifts nodes to other positions hands each one's engine on to its new
    // position instead of making another: the audio thread moves them when it first takes that
    // chain revision, so the node never runs without its engine and its sound carries on. One
    // list per oscillator, in the order the moves must happen; the state holds the revision it
    // belongs to until the moves are done (0), -1 while they are being done.
    struct EngineMove
    {
        int16_t from = 0, to = 0, type = 0;
    };
    struct EngineMoves
    {
        int count = 0;
        std::array<EngineMove, maxChainNodes> moves {};
    };
    std::array<EngineMoves, numOscillators> engineMoves {};
    std::array<std::atomic<int32_t>, numOscillators> engineMovesState {};
    /** Does the oscillator's moves on its voice and master-rate processors; only by whoever
        claimed them (the audio thread, or the message thread while no block runs). */
    void applyEngineMoves (int osc) noexcept;
    /** Waits until no moves are left undone, doing them itself if no blocks are running. False
        only when a block runs for far too long. Message thread; waits without the edit lock. */
    bool settleEngineMoves();
    /** The same for the master slots' moves only (see MasterFxChain::moveProcessors). */
    void settleMasterSlotMoves();
    double engineMovesWaitMs() const noexcept;
    bool engineMovesPending() const noexcept;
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
    // Frees unused engines on the message thread when a commit came while a block was running.
    struct EngineReleaser final : juce::AsyncUpdater
    {
        explicit EngineReleaser (SynthProcessor& p) : processor (p) {}
        void handleAsyncUpdate() override;
        SynthProcessor& processor;
    } engineReleaser { *this };
    // The chains as last committed, for an edit that is refused after the caller changed the live chain.
    std::array<NodeChain, numOscillators> committedChains;
    // The master rack as last published: a slot an edit shifts takes its processor along.
    MasterFxSlots committedMasterRack;
    std::array<std::array<float, 8>, 8> masterFxGlobalPhase {};   // audio thread
    // Slot moves and removals change masterFxGlobalPhase through here, at the next block.
    MasterPhaseRequests masterPhaseRequests;

private:
    mutable juce::CriticalSection editLock;
    std::unique_ptr<PresetLibraryService> presetLibrary;

public:
    CaptureBuffer capture;
    MidiMappingManager midiMappings;
    // Learned controllers' values for chain nodes, from the audio thread to the chain editing protocol.
    ChainLearnMailbox chainLearnMailbox { *this };
    /** The longest piece of a host block rendered at once: every buffer the render uses (voices,
        master-rate ports, node processors) is sized for at most this many samples, whatever the
        host's block size. */
    static constexpr int maxRenderPiece = 512;
    int blockSize = 512;       // what the render's buffers are sized for: the host's block, at most maxRenderPiece
    int hostBlockSize = 512;   // the host's block size: the time budget, the priming blocks, the sidechain
    float lastMasterGain = 0.8f;
    std::array<NodeChain, numOscillators> chains;
    std::array<NodeChain, 2> editScratchChains;
    // Oscillator modulations, custom shapes, editor flags and the revision counters the audio
    // thread compares with its seen revisions.
    OscillatorGraphData oscData;
    std::array<int, numOscillators> chainSeenRevision {};
    WarpSourceTable warpSources = makeEmptyWarpSources();
    std::array<int, numOscillators> shapeSeenRevision {};
    std::array<std::array<float, 12>, numOscillators> oscGlobalPhase {};
    std::array<std::array<std::array<float, 8>, maxChainNodes>, numOscillators> chainGlobalPhase {};
    std::array<int, numOscillators> oscModSeenRevision {};
    int visibleOscCount = 1;
    std::array<std::atomic<bool>, numOscillators> oscEnabled {};
    std::atomic<bool> keyboardNotesEnabled { true };
    bool primingBlocks = false;
    UiNoteFifo uiNoteFifo;
    NoteDisplayFifo noteDisplayFifo;
    SuppressedNoteTable suppressedNotes {};
    GraphModel graphModel;
    GroupLibrary groupLibrary;
    MidiNodeEngine midiNodeEngine;
    juce::StringArray midiInputDeviceNames;
    // Creates, deletes and edits the MIDI nodes and publishes them to midiNodeEngine.
    MidiNodePool midiNodePool { graphModel, midiNodeEngine, midiInputDeviceNames,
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
    // One budget for the decoded audio of every sample slot, and the thread that decodes loads
    // (made after the banks and players it installs into, so it stops before they go).
    SampleMemoryBudget sampleMemoryBudget;
    SampleLoader sampleLoader;
    PluginHostManager pluginHost;
    PluginPool pluginPool;
    PluginRouting pluginRouting;
    std::unordered_map<std::string, HostedPluginEntry> hostedPlugins;
    // Raised whenever something the editor shows about the hosted plug-ins changes.
    std::atomic<int32_t> pluginMetadataVersion { 0 };
    // Numbers every plug-in load request; kept apart from the entries, which a removal erases.
    uint64_t pluginLoadCounter = 0;   // message thread

    // Kept events of the host's MIDI while the block's list is rebuilt; reserved by prepareToPlay.
    juce::MidiBuffer hostMidiScratch;

private:
    std::unique_ptr<ChainRebuildHooks> rebuildHooks;
    AudioGraphFrame audioGraph; // audio thread only

    // Audio thread's state between blocks.
    ParameterSnapshotSource parameterSource;
    VoiceParameterSnapshot paramSnapshot;
    juce::MidiBuffer blockMidi;   // the block's events after the host filter and the editor's notes
    juce::MidiBuffer pieceMidi;   // events of one piece of a host block longer than blockSize
    // The oscillator modulations as the voices read them; replaced only when a complete copy was taken.
    std::array<OscillatorGraphData::OscParamMods, numOscillators> audioOscMods {};
    // Bit t set: target t of the oscillator's modulations runs (isActive), worked out once per copy.
    std::array<uint16_t, numOscillators> audioOscModsActive {};
    std::atomic<bool> endAllNotesRequested { false };
    std::atomic<bool> chainRestartRequested { false };
    std::atomic<bool> voiceProcessorsHeld { false };
    // The thread inside the block while audioBlockSerial is odd.
    std::atomic<juce::Thread::ThreadID> audioThreadId { nullptr };
    size_t memoryBudget = 0;
    juce::String refusal;
    bool masterRateRestartPending = false;   // audio thread
    int audioInDebug = -1;   // -1 unread, 0 off, 1 on
    int64_t audioInDebugBlocks = 0;

    /** One piece of a host block; false when a restore held the voices and nothing was rendered. */
    bool renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;   // audio thread
    void copySidechain (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;   // audio thread
    void printAudioInDebugLine (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;   // audio thread
    void advanceGlobalPhases (int numSamples) noexcept;   // audio thread
    void updateHeldNotes (const juce::MidiBuffer& midi) noexcept;   // audio thread
    void renderMasterRateSteps (juce::AudioBuffer<float>& buffer, int numSamples, bool phaseOutputOn) noexcept;   // audio thread
    double readHostTempo() const noexcept;   // audio thread

    void runStartUp();
    bool loadPresetById (int64_t presetId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthProcessor)
};
} // namespace lumivarex

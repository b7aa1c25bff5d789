#pragma once

#include "engine/EngineUseGate.h"
#include "engine/FiniteOutput.h"
#include "engine/RunawayGuard.h"
#include "engine/MasterFxChain.h"
#include "engine/MasterPhaseRequests.h"
#include "engine/MasterRateContext.h"
#include "engine/MidiMappingManager.h"
#include "engine/MidiNodeEngine.h"
#include "engine/ModelPublications.h"
#include "engine/NoteQueues.h"
#include "engine/ParameterSnapshot.h"
#include "engine/PerformanceSettings.h"
#include "engine/Recorders.h"
#include "engine/VoiceManager.h"
#include "graph/DisplayBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace lumivarex
{
// The audio side of one instance: the voices, the master rack's and the mix points' processors,
// the MIDI node engine, the scopes, recorders and meters, the block render, and the handshake
// through which the editing side holds the voices or hands engines over. It reads the editable
// model only through what the model publishes and knows nothing of the plug-in wrapper, which
// hands it the host's buffers and playhead once per block; it holds megabytes of fixed-size
// records, so it lives on the heap.
class SynthEngine
{
public:
    SynthEngine();

    /** The longest piece of a host block rendered at once: every buffer the render uses (voices,
        master-rate ports, node processors) is sized for at most this many samples, whatever the
        host's block size. */
    static constexpr int maxRenderPiece = 512;
    /** Samples of silence every engine runs when playback starts, at any host block size. */
    static constexpr int primingSamples = 2 * maxRenderPiece;

    /** What the host says about a block, read by the plug-in wrapper once per host block. */
    struct HostBlock
    {
        double sampleRate = 0.0;    // the host's rate, 0 before it set one
        double tempo = 120.0;       // the playhead's, 120 without one
        int inputBus = -1;          // the side-chain input bus: -1 none, 0 switched off, 1 on
        int inputBusChannels = 0;
    };

    /** The model's publications and the host's parameters the blocks read; message thread, once,
        before the first block. Both must outlive the engine's blocks. */
    void connect (const ModelPublications& model, juce::AudioProcessorValueTreeState& parameters);

    /** The audio side's part of preparing for playback (samplesPerBlock 0 keeps the last block
        size, a rate of 0 the voices' rate): every sounding note ends. The model prepares its
        processors after this, then startPlayback runs. The edit lock is held. */
    void prepare (double sampleRate, int samplesPerBlock);
    /** The mix-point nodes start from silence and the master volume at its value, then
        primingSamples of silence run every engine at the new rate, in the host's blocks, without
        consuming any notes. */
    void startPlayback (int numChannels, const HostBlock& host);

    /** Renders one host block, in runs that each lie within one step of the voices' grid (and
        within the render's buffers): the voices, the mix points, the hosted plug-ins' nodes and the
        sample instruments' chains take their parameters, modulation and per-step work where a
        step begins, wherever the host's blocks begin, and a step the block ends inside of carries
        on in the next block. A host's parameter change arriving within a step is taken where the
        next step begins; notes start and end at their own samples. */
    void process (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, const HostBlock& host) noexcept;   // audio thread

    /** Reads the parameters, and brings changed chains, oscillator modulations, custom shapes and
        the plan set to the voices; once per run before they render. */
    void readParameterSnapshot() noexcept;   // audio thread

    /** A block in which nothing changed and nothing sounds skips the work that would give what
        the last one gave; tests turn that off (false) to hear what every block doing all its
        work gives, which must be the same. */
    void setSkipsIdleWork (bool skip) noexcept
    {
        skipsIdleWork = skip;
        voiceManager.setSkipsIdleWork (skip);
    }

    /** The parameter values as the voices received them where the step began. */
    const VoiceParameterSnapshot& getParameterSnapshot() const noexcept { return stepParameters; }

    /** Takes the latest published chains, plan set and master rack for this block; called
        once at the start of every block. Never waits, never allocates. */
    const AudioGraphFrame& acquireGraphForBlock() noexcept; // audio thread

    /** What the audio thread took at its last acquireGraphForBlock(). */
    const AudioGraphFrame& getAudioGraphFrame() const noexcept { return audioGraph; } // audio thread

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
    bool voiceProcessorsAreHeld() const noexcept { return voiceProcessorsHeld.load(); }
    /** True on the thread that runs the current block, while it runs. */
    bool isInsideBlock() const noexcept;
    /** Whether no block runs and none has started for quietMs: the host stopped processing (a
        suspended track, a deactivated plug-in), so what waits for the audio thread is done by
        whoever waits. */
    bool audioHasStopped (double quietMs) const noexcept;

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
        claimed them (the audio thread, or the editing thread while no block runs). */
    void applyEngineMoves (int osc) noexcept;

    // Keeps every block apart from a preparation's or a restore's replacement of the engines it
    // runs, on whatever thread the host makes those: a block meanwhile is silent.
    EngineUseGate engineUse;

    OutputScopeRing outputScope;
    FiniteOutput finiteOutput;
    RunawayReports runawayReports;
    DisplayBlock display;
    double lastModulationTickMs = 0.0;
    BlockTimingRing blockTiming;
    PerformanceSettings performance;
    MasterRateContext masterRateContext;
    juce::AudioBuffer<float> sidechainBuffer;
    std::array<bool, 128> heldNotes {};
    std::array<std::array<bool, 128>, 16> heldNotesByChannel {};
    // Moves with every change of the two tables above: the master-rate steps copy them only then.
    uint32_t heldNotesRevision = 1, masterRateHeldRevision = 0;
    std::array<SynthVoice*, VoiceManager::numVoices> voiceCache {};
    VoiceManager voiceManager;
    MasterFxChain masterFx;
    std::array<std::array<float, 8>, 8> masterFxGlobalPhase {};   // audio thread
    // Slot moves and removals change masterFxGlobalPhase through here, at the next block.
    MasterPhaseRequests masterPhaseRequests;
    // Where the steps of the voices, their chains, the mix points, the hosted plug-ins' nodes and
    // the sample instruments' chains fall: counted from preparation and every restore.
    StepGrid voiceGrid { StepGrid::Spacing::voices };
    CaptureBuffer capture;
    MidiMappingManager midiMappings;
    int blockSize = 512;       // what the render's buffers are sized for: the host's block, at most maxRenderPiece
    int hostBlockSize = 512;   // the host's block size: the time budget, the priming blocks, the sidechain
    float lastMasterGain = 0.8f;
    std::array<int, numOscillators> chainSeenRevision {};
    std::array<int, numOscillators> shapeSeenRevision {};
    std::array<std::array<float, 12>, numOscillators> oscGlobalPhase {};
    std::array<std::array<std::array<float, 8>, maxChainNodes>, numOscillators> chainGlobalPhase {};
    std::array<int, numOscillators> oscModSeenRevision {};
    std::atomic<bool> keyboardNotesEnabled { true };
    bool primingBlocks = false;
    bool skipsIdleWork = true;
    UiNoteFifo uiNoteFifo;
    NoteDisplayFifo noteDisplayFifo;
    SuppressedNoteTable suppressedNotes {};
    MidiNodeEngine midiNodeEngine;
    // Kept events of the host's MIDI while the block's list is rebuilt; reserved by prepare.
    juce::MidiBuffer hostMidiScratch;

    // Blocks the audio thread started and finished: odd while one runs.
    std::atomic<uint64_t> audioBlockSerial { 0 };
    // The thread inside the block while audioBlockSerial is odd.
    std::atomic<juce::Thread::ThreadID> audioThreadId { nullptr };
    // The high-resolution tick count at the start of the latest host block; 0 before the first.
    std::atomic<int64_t> lastBlockStartTicks { 0 };
    std::atomic<bool> endAllNotesRequested { false };
    std::atomic<bool> chainRestartRequested { false };

private:
    std::atomic<bool> voiceProcessorsHeld { false };

    const ModelPublications* published = nullptr;
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    AudioGraphFrame audioGraph; // audio thread only

    // Audio thread's state between blocks.
    ParameterSnapshotSource parameterSource;
    VoiceParameterSnapshot paramSnapshot;    // as last read
    VoiceParameterSnapshot stepParameters;   // as the current step took them
    float stepGainFrom = 0.8f, stepGainTo = 0.8f;   // the master volume across the current step
    uint32_t seenParameterChanges = 0, seenOscSwitches = 0;
    juce::MidiBuffer blockMidi;   // the block's events after the host filter and the editor's notes
    juce::MidiBuffer pieceMidi;   // events of one piece of a host block longer than blockSize
    // The oscillator modulations as the voices read them; replaced only when a complete copy was taken.
    std::array<OscillatorGraphData::OscParamMods, numOscillators> audioOscMods {};
    // Bit t set: target t of the oscillator's modulations runs (isActive), worked out once per copy.
    std::array<uint16_t, numOscillators> audioOscModsActive {};
    bool masterRateRestartPending = false;   // audio thread
    // The voices together, the plan's master-rate steps, and the instance's output: whichever runs
    // away is faded out and started afresh (the voices and the master rack slots guard their own).
    RunawayGuard voicesGuard, masterRateGuard, outputGuard;
    /** The guard over the first n samples of the buffer; true once its source has faded out. */
    /** Guards a stage of the block; a runaway is said as `source`, or, with `name`, as what
        name finds went beyond (only then looked for: it costs nothing while all is well). */
    bool guardStage (RunawayGuard& guard, juce::AudioBuffer<float>& buffer, int n, RunawaySource source,
                     RunawaySource (SynthEngine::*name) (int) noexcept = nullptr) noexcept;   // audio thread
    /** The node that fed the voices' sum alone, when one did. */
    RunawaySource nameVoicesRunaway (int n) noexcept;   // audio thread
    /** The first master-rate step in plan order whose output went beyond the ceiling. */
    RunawaySource nameMasterRateRunaway (int n) noexcept;   // audio thread
    void stopVoicesAfterRunaway() noexcept;   // audio thread
    int audioInDebug = -1;   // -1 unread, 0 off, 1 on
    int64_t audioInDebugBlocks = 0;

    /** One piece of a host block; false when a restore held the voices and nothing was rendered. */
    bool renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, const HostBlock& host) noexcept;   // audio thread
    void copySidechain (juce::AudioBuffer<float>& buffer, int numSamples, const HostBlock& host) noexcept;   // audio thread
    void printAudioInDebugLine (const juce::AudioBuffer<float>& buffer, int numSamples, const HostBlock& host) noexcept;   // audio thread
    void advanceGlobalPhases (const GridStep& step, double sampleRate) noexcept;   // audio thread
    void updateHeldNotes (const juce::MidiBuffer& midi) noexcept;   // audio thread
    /** The notes the mix points hear through the step: those held where it begins, with the
        run's events at its first sample. */
    void takeStepNotes (const juce::MidiBuffer& midi) noexcept;   // audio thread
    void renderMasterRateSteps (juce::AudioBuffer<float>& buffer, int numSamples, bool phaseOutputOn) noexcept;   // audio thread
    /** The master volume over the run, ramping across the step from where it stood to where the
        step's beginning found it. */
    void applyMasterVolume (juce::AudioBuffer<float>& buffer, int numSamples, bool stepBegins) noexcept;   // audio thread

    JUCE_DECLARE_NON_COPYABLE (SynthEngine)
};
} // namespace lumivarex

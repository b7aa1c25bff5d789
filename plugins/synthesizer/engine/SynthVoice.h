#pragma once

#include "dsp/NodeProcessor.h"
#include "dsp/StepGrid.h"
#include "graph/CustomShapeRecord.h"
#include "engine/LinearSmoother.h"
#include "graph/MasterRatePorts.h"
#include "engine/ModulationMatrix.h"
#include "engine/Oscillator.h"
#include "engine/VoiceEnvelope.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceOutputStage.h"
#include "engine/RunawayGuard.h"
#include "engine/VoiceRenderScratch.h"
#include "engine/VoiceLfo.h"
#include "graph/GraphPlan.h"
#include "graph/KnobModSettings.h"
#include "graph/NodeChain.h"
#include "graph/PluginInputs.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace lumivarex
{
struct DisplayBlock;
class RunawayReports;

/** Parameter values of one oscillator for one block; the same for every voice. */
struct VoiceOscParams
{
    float level = 0.0f;          // already 0 while the oscillator is switched off
    float pitch = 0.0f;          // semitones
    float fine = 0.0f;           // cents
    int32_t unison = 1;
    bool phaseRandom = true;
    int32_t shapeTab = 0;
    float shapePos = 0.0f;
    int32_t warpMode[2] {};
    float warpAmount[2] {};
    float warpVar[2] {};
    float warpSpread[2] {};
    int32_t warpFmScaling[2] {};
    bool crossRange = false;
};

/** The block's parameter snapshot, read once by the processor and applied to every voice. */
struct VoiceParameterSnapshot
{
    float ampLevel = 0.8f;
    float pan = 0.0f;
    float attack = 0.01f;
    float decay = 0.3f;
    float sustain = 0.7f;
    float release = 0.2f;
    float cutoff = 8000.0f;
    float resonance = 0.0f;
    VoiceOscParams osc[numOscillators];
    /** Moves whenever a value above changes; 0 says nothing about it. */
    uint32_t revision = 0;

    VoiceParameterSnapshot() noexcept { osc[0].level = 0.7f; }
};

/** What every voice reads during a block. The processor owns one, points its fields at the
    audio thread's current published data before the voices render, and the voices read it
    in place: nothing here is copied per voice. Each pointer stays valid until the next block. */
struct VoiceBlockContext
{
    const GraphPlanSet* planSet = nullptr;                       // plan, routing, warp sources
    std::array<const NodeChain*, numOscillators> chains {};      // null = empty chain
    std::array<const std::array<KnobModSettings, 12>*, numOscillators> oscParamMods {};
    std::array<uint16_t, numOscillators> oscModsActive {};   // bit t: oscParamMods target t is active
    const float* oscGlobalPhases = nullptr;      // [8][12]
    const float* chainGlobalPhases = nullptr;    // [8][64][8]
    const uint32_t* oscMidiSourceMasks = nullptr;   // [8], bit s = plays MIDI source s
    const uint8_t* channelSources = nullptr;     // [16] source of each MIDI channel; null: channel - 1 for 2..16
    MasterRatePorts* masterRatePorts = nullptr;   // the plan's master-rate input buffers, summed over all voices
    // The block's parameters and modulation matrix, for voices that start a note after sitting out
    // the block's per-voice work while silent.
    const VoiceParameterSnapshot* parameters = nullptr;
    const ModConnection* modMatrix = nullptr;
    int modConnectionCount = 0;
    const uint32_t* chainGenerations = nullptr;   // [8], moved by every change of a chain
    PluginInputs* pluginInputs = nullptr;
    DisplayBlock* display = nullptr;
    RunawayReports* runawayReports = nullptr;   // where a voice that ran away says which step did it
    bool publishDisplay = true;
    double tempo = 120.0;                        // host tempo for the tempo-synced nodes
    // The voices' step grid as it stood when the render run began, and how much of the run has
    // been rendered: what starts or changes within a step takes the rest of it.
    const StepGrid* grid = nullptr;
    int runRendered = 0;
    /** Where sample `runSample` of the run lies in the voices' step. */
    int stepPosition (int runSample) const noexcept { return (grid != nullptr ? grid->position() : 0) + runSample; }
};

/** One voice: 8 oscillators feeding the routing plan through the voice's own node processors,
    6 envelopes (0 = amp), 6 LFOs and the 4-stage voice filter. Fixed size; rendering never
    allocates. Node processors are created and prepared on the message thread by prepareChain. */
class SynthVoice : public juce::MPESynthesiserVoice
{
public:
    static constexpr int numEnvelopes = 6;
    static constexpr int numLfos = 6;
    static constexpr int numFilterStages = 4;
    static constexpr int numPorts = GraphPlan::numPorts;

    SynthVoice();
    ~SynthVoice() override;

    //==============================================================================
    // Message thread (audio stopped, or for prepareChain before the chain is published)

    /** Rate of oscillators, envelopes, LFOs, filters and smoothers; resets existing processors. */
    void prepare (double newSampleRate, int maxBlockSize);

    /** Creates the missing processors of the chain's nodes and prepares each for its record. */
    void prepareChain (int osc, const NodeChain& chain, double newSampleRate, int maxBlockSize);
    /** The node processors of oscillator `osc` restart as after preparation, each keeping only
        the engine of its node in `nodeTypes` (none past `count`): a state restore, while the audio
        thread runs none of them. */
    void restartProcessors (int osc, const int16_t* nodeTypes, int count);

    /** Frees the engines each position's processor holds for types other than its node's, and
        all engines of positions past the chain's end. Message thread, once the audio thread runs
        a chain of these node types (or no chain of this oscillator). */
    void releaseUnusedEngines (int osc, const int16_t* nodeTypes, int count);

    /** Where new node processors send their scope samples; set once on the message thread, so
        preparing a chain never reads the audio thread's per-block context. */
    void setMeterDisplay (DisplayBlock* display) noexcept { meterDisplay = display; }

    /** The shared block context; set once by the owner. */
    void setBlockContext (const VoiceBlockContext* context) noexcept { blockContext = context; }

    //==============================================================================
    // Audio thread, where a step of the voices' grid begins (or within one, for what changes there)

    /** Writes the snapshot's values into the voice (the voice-wide values, oscillator settings,
        frequencies, and amp level, cutoff and resonance before any matrix modulation). */
    void applyParameters (const VoiceParameterSnapshot& snapshot) noexcept;   // audio thread

    /** The shared chain of `osc` lost its nodes from newCount up to oldCount: their processors'
        running state is reset (their engines are freed by the message thread once unused). (Every change also moves the chain's generation in the block context, after
        which the processors re-apply their parameters before they next run.) */
    void resetRemovedNodes (int osc, int newCount, int oldCount) noexcept;   // audio thread

    /** The next note starts the node processors of the voice's chains as after preparation:
        nothing of a state restored meanwhile's predecessor sounds or glides into it. Only when
        the restore could not restart them itself. */
    void restartChainsAtNextNote() noexcept { chainsRestartPending = true; }   // audio thread

    void setCustomShape (int osc, const CustomShapeRecord& shape) noexcept;   // audio thread

    /** Frequency of oscillator `osc` from its pitch, fine, the note and the note's bend. */
    void updateOscFrequency (int osc) noexcept;   // audio thread

    /** Per-block modulation before rendering: samples the envelopes and LFOs into `sources`
        (whose MPE entries the caller filled), evaluates the matrix and sets the amp level,
        cutoff and resonance from their base values. */
    void applyVoiceModulation (const ModConnection* matrix, int numConnections,
                               ModSources& sources, int numSamples) noexcept;   // audio thread

    /** Where a step of the voices' grid begins: a voice that holds a note renders the step, its
        oscillator modulations move on by the step and its nodes begin it. The voice's parameters
        and per-step modulation come first (VoiceManager::beginStep). */
    void beginStep (const GridStep& step) noexcept;   // audio thread

    /** Where the step ends: a voice whose note is over ends here, once its sound has died away
        or faded out. */
    void endStep() noexcept;   // audio thread

    /** The voice renders the current step: it held a note where the step began, or started one
        within it. */
    bool rendersThisStep() const noexcept
    {
        return holdsNote() && blockContext != nullptr && blockContext->grid != nullptr && stepRendered == blockContext->grid->stepNumber();
    }

    /** A silent voice skips the step's per-voice work: it catches up with the step's
        parameters when it starts a note, and takes its per-step modulation from the fresh state
        of that note. */
    void skipParametersWhileSilent() noexcept { parametersPending = true; }   // audio thread
    void skipModulationWhileSilent() noexcept { modulationPending = true; }   // audio thread

    /** The oscillator's 12 parameter modulations for a step: their own phases moved on by
        numSamples (the step's, or 0 for a note that starts within a step it already rendered). */
    void applyOscModulation (int osc, int numSamples) noexcept;   // audio thread

    /** Modulation phases and effective values into the display block. */
    void publishVoiceDisplay() noexcept;   // audio thread

    /** Ends the note at once, without a tail. */
    void stopNow() noexcept;   // audio thread
    /** Ends the note at once, and the next note starts from silence: every note ends together
        (a restore, a preparation, all notes off), so none is stolen and no last samples of this
        one may fade out under it. */
    void stopIntoSilence() noexcept;   // audio thread

    //==============================================================================
    // MPE voice hooks (audio thread)
    bool isActive() const override;
    /** A voice holds a note from its start until it is cleared; without one it is never active,
        which the block's loops over all voices answer here without a call. */
    bool holdsNote() const noexcept
    {
        return currentlyPlayingNote.midiChannel >= 1 && currentlyPlayingNote.midiChannel <= 16
               && currentlyPlayingNote.initialNote < 128;
    }
    void noteStarted() override;
    void noteStopped (bool allowTailOff) override;
    void notePressureChanged() override {}
    void notePitchbendChanged() override;
    void noteTimbreChanged() override {}
    void noteKeyStateChanged() override {}
    void renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    void renderNextBlock (juce::AudioBuffer<double>&, int, int) override {}

    /** One sample of the plan walk, before the voice filter; sampleIndex addresses the shared
        per-block buffers. */
    StereoSample walkPlan (int sampleIndex) noexcept;   // audio thread

    //==============================================================================
    // The block render, driven by VoiceManager (audio thread): beginRender once per render call,
    // renderChunk for each piece of at most VoiceRenderScratch::chunk samples, the voice filter
    // and de-click of several voices at once (VoiceOutputStage::processVoices), then endRender.
    // It gives the samples of renderNextBlock, which walks the plan one sample at a time. A render
    // call lies within one step of the grid; the step's work is beginStep's, not the call's.

    /** The work before the samples: the released samples counted, and the nodes of a chain that
        changed within the step begun for the rest of it; false when the voice renders nothing. */
    bool beginRender (int numSamples) noexcept;   // audio thread

    /** One piece of the plan's output before the voice filter: left and right point into
        scratch (the same pointer for a mono piece). False when the plan has no master output:
        the voice then only runs its envelope and gives no samples. */
    bool renderChunk (int startSample, int numSamples, VoiceRenderScratch& scratch,
                      const float*& left, const float*& right) noexcept;   // audio thread

    /** renderChunk of several voices at once, each into its own scratch: the plan runs a step
        at a time across the voices, so that a node they share runs for all of them in lanes
        where its type can (NodeTypeHooks::processVoices). The same samples as renderChunk on
        each voice. rendered[v] is what renderChunk returned for voice v. */
    static void renderChunks (SynthVoice* const* voices, int count, int startSample, int numSamples,
                              VoiceRenderScratch* const* scratches, const float** left, const float** right,
                              bool* rendered) noexcept;   // audio thread

    /** The work after the samples: unless a voice rendered later overwrites them anyway,
        publishes the display rows. */
    void endRender (bool publishDisplayRows = true) noexcept;   // audio thread

    /** The largest sample a voice may give (+24 dBFS). No sane patch comes near it; a voice that
        goes beyond it ran away: from that sample on it is held within it and faded out over a
        few milliseconds, then ended. */
    static constexpr float outputCeiling = RunawayGuard::ceiling;

    /** The voice's finished samples `first` .. `first` + n - 1 of the render call, in place (right
        may be left, one row for both): a tail that the cap is about to end fades out over tailFadeSeconds,
        and a voice beyond outputCeiling fades out. `peak` bounds the samples' magnitudes (NaN
        or more than the ceiling when one is not a number): all within the ceiling, and with no
        fade due, nothing is touched. Both renders call it on every sample. */
    void finishOutput (float* left, float* right, int first, int n, float peak) noexcept   // audio thread
    {
        // Inline for the common case, a held note within the ceiling: every voice, every chunk.
        if (releasedBeforeCall >= 0 || ! (peak <= outputCeiling) || guard.acting())
            fadeAndGuard (left, right, first, n, peak);
    }
    void finishOutput (float* left, float* right, int first, int n) noexcept   // audio thread
    {
        finishOutput (left, right, first, n, RunawayGuard::peakOf (left, right, n));
    }
    /** A voice that ran away names the first step of its plan beyond the ceiling, from the next
        chunk it renders (in `scratch`, n samples), on the error output. */
    bool wantsRunawaySource() const noexcept { return runawaySearch; }
    void findRunawaySource (VoiceRenderScratch& scratch, int n) noexcept;   // audio thread
    static constexpr double tailFadeSeconds = 0.005;

    //==============================================================================
    // Read access
    VoiceEnvelope& getEnvelope (int index) noexcept { return envelopes[(size_t) index]; }
    const VoiceEnvelope& getAmpEnvelope() const noexcept { return envelopes[0]; }
    VoiceEnvelope& getAmpEnvelope() noexcept { return envelopes[0]; }
    VoiceLfo& getLfo (int index) noexcept { return lfos[(size_t) index]; }
    VoiceFilter& getFilter (int index) noexcept { return output.filters[(size_t) index]; }
    VoiceOutputStage& getOutputStage() noexcept { return output; }
    Oscillator& getOscillator (int index) noexcept { return oscillators[(size_t) index]; }
    const Oscillator& getOscillator (int index) const noexcept { return oscillators[(size_t) index]; }
    NodeProcessor* getProcessor (int osc, int node) const noexcept;
    bool anyChainNodeRinging() const noexcept;
    /** A chain node has a tail measure: its end is faded rather than cut. */
    bool anyChainNodeKeepsATail() const noexcept;
    /** The tail fade is under way. */
    bool fadingOut() const noexcept;

    uint8_t getMidiSource() const noexcept { return midiSource; }
    int getReleasedSamples() const noexcept { return releasedSamples; }
    int getMaxTailSamples() const noexcept { return maxTailSamples; }
    double getVoiceSampleRate() const noexcept { return sampleRate; }
    const StereoSample* getPortValues (int step) const noexcept { return portValues[(size_t) step].data(); }

    //==============================================================================
    // Per-block values written by the parameter snapshot and the voice modulation
    std::array<float, numOscillators> oscLevel {};
    std::array<LinearSmoother, numOscillators> oscLevelSmoother {};
    std::array<float, numOscillators> oscPitch {};
    std::array<float, numOscillators> oscFine {};
    std::array<int32_t, numOscillators> oscUnison {};
    std::array<bool, numOscillators> oscPhaseRandom {};
    std::array<int32_t, numOscillators> oscShapeTab {};
    std::array<float, numOscillators> oscShapePos {};
    std::array<std::array<int32_t, 2>, numOscillators> warpMode {};
    std::array<std::array<float, 2>, numOscillators> warpAmount {};
    std::array<std::array<float, 2>, numOscillators> warpVar {};
    std::array<std::array<float, 2>, numOscillators> warpSpread {};
    std::array<std::array<int32_t, 2>, numOscillators> warpSource {};
    std::array<bool, numOscillators> warpCrossRange {};
    float ampLevelBase = 0.8f;
    float pan = 0.0f;
    float cutoffBase = 8000.0f;
    float resonanceBase = 0.0f;
    float ampLevel = 0.8f;
    float cutoff = 8000.0f;
    float resonance = 0.0f;
    std::array<std::array<float, 12>, numOscillators> oscModPhase {};
    std::array<std::array<float, 12>, numOscillators> oscModEffective {};

private:
    /** The step's work over `span` (a whole step, or the rest of one for a voice that starts
        within it): oscillator modulations moved on by modulationSamples, the oscillators needed,
        and every chain's nodes begun. */
    void stepWork (const GridStep& span, int modulationSamples) noexcept;
    /** The nodes of the chains in the mask (bit per oscillator) begin `span`. */
    void beginChains (const GridStep& span, unsigned chains) noexcept;
    void resetChainForNote (int osc) noexcept;
    bool planHasMasterOut() const noexcept;
    void runWithoutOutput (int numSamples) noexcept;
    void renderOscillators (int numSamples, VoiceRenderScratch& scratch) noexcept;
    void renderSteps (int startSample, int numSamples, VoiceRenderScratch& scratch) noexcept;
    /** renderChunk's work before the plan's steps, and its output after them. */
    bool beginChunk (int numSamples, VoiceRenderScratch& scratch) noexcept;
    void chunkOutput (VoiceRenderScratch& scratch, const float*& left, const float*& right) const noexcept;
    /** Step s: its input ports summed into scratch.inputs, then its work. */
    void gatherStepInputs (int s, int numSamples, VoiceRenderScratch& scratch) noexcept;
    void runStep (int s, int startSample, int numSamples, VoiceRenderScratch& scratch) noexcept;

    /** What a chain-node step runs: its processor (null while the node is not in its chain, when the
        step passes its input on), its record and its global phases. Both renders read it. */
    struct ChainNodeStep
    {
        NodeProcessor* processor = nullptr;
        const NodeRecord* record = nullptr;
        const float* phases = nullptr;
    };
    ChainNodeStep chainNodeStep (const PlanStep& step) const noexcept;   // audio thread
    /** The chains that changed since the voice last looked re-apply their parameters; returns
        them, a bit per oscillator. */
    unsigned invalidateStaleParameterCaches() noexcept;
    void updateOscNeeded() noexcept;
    bool oscSilencedBySource (int osc) const noexcept;
    void addToBuffer (juce::AudioBuffer<float>& buffer, int port, int step, int sampleIndex, StereoSample v) noexcept;
    int chainCountOf (int osc) const noexcept;

    const VoiceBlockContext* blockContext = nullptr;
    DisplayBlock* meterDisplay = nullptr;

    std::array<Oscillator, numOscillators> oscillators;
    // Owned; written once (null -> processor) on the message thread before a chain that uses
    // the slot is published, read by the audio thread.
    std::array<std::array<std::atomic<NodeProcessor*>, maxChainNodes>, numOscillators> processors {};
    bool chainsRestartPending = false;
    std::array<uint32_t, numOscillators> seenChainGeneration {};   // of each chain, as the processors last saw it
    // What each oscillator's frequency was last worked out from, and the frequency it got.
    struct FrequencyInputs
    {
        float note = -1.0f, pitch = 0.0f, fine = 0.0f, bend = 0.0f;
        double rate = 0.0;
        bool operator== (const FrequencyInputs& o) const noexcept
        {
            return note == o.note && pitch == o.pitch && fine == o.fine && bend == o.bend && rate == o.rate;
        }
    };
    std::array<FrequencyInputs, numOscillators> frequencyInputs {};
    std::array<float, numOscillators> lastFrequency {};
    // What applyParameters last gave each oscillator (with its warp sources) while no modulation of
    // it ran: only applyParameters and the modulations set what it sets, so equal settings then
    // need no setting again.
    std::array<VoiceOscParams, numOscillators> appliedOscParams {};
    WarpSourceTable appliedWarpSources = makeEmptyWarpSources();
    std::array<bool, numOscillators> oscParamsStand {};
    uint32_t appliedSnapshotRevision = 0;   // of the snapshot applyParameters last went through
    // The oscillator's level smoother and warp controls already hold its settings and no knob
    // modulation runs: a render call has nothing to give it. Cleared by whatever moves either.
    std::array<bool, numOscillators> oscModulationSettled {};
    bool parametersPending = false;   // the step's parameters were not applied while the voice was silent
    bool modulationPending = false;   // nor was its per-step modulation
    uint64_t stepRendered = 0;        // the step of the grid the voice renders (rendersThisStep)
    std::array<VoiceEnvelope, numEnvelopes> envelopes;
    std::array<VoiceLfo, numLfos> lfos;
    VoiceOutputStage output;   // the voice filter and the de-click

    std::array<float, numOscillators> oscOut {};
    std::array<float, numOscillators> oscWarpOut {};
    std::array<bool, numOscillators> oscNeeded {};
    bool hasPhaseWarp = false;
    LinearSmoother gainSmoother;
    int maxTailSamples = 132300;
    int releasedSamples = 0;
    // What every block reads lies together here, in as few cache lines as it fits.
    int releasedBeforeCall = -1;   // releasedSamples when the render call began; -1 while the key is held
    double sampleRate = 44100.0;
    uint8_t midiSource = 0;
    bool outputFaded = false;      // the voice ran away and has faded out: it gives nothing more and ends
    bool runawaySearch = false;    // it ran away, and which step did is still to be found
    RunawayGuard guard;
    // The released sample from which the tail fades out, once the amp envelope has finished: the
    // fade ends on the tail cap, or starts at once when the envelope finishes after it; -1 none.
    int tailFadeStart = -1;
    int tailFadeSamples = 220;
    void postRunaway (const RunawaySource& source) noexcept;
    /** finishOutput's work once a fade may be due or the guard has something to do. */
    void fadeAndGuard (float* left, float* right, int first, int n, float peak) noexcept;   // audio thread
    /** Names the step in `source` when it is an oscillator or a chain node. */
    static bool stepNamesRunaway (const PlanStep& step, RunawaySource& source) noexcept;
    // What the voice gave since its key went up, followed with a 1 ms release (tailDecay per
    // sample): what the end of a step finds of a decay no node measures (a saturator's, a filter's).
    float tailLevel = 0.0f;
    float tailDecay = 0.0f;

    std::array<std::array<StereoSample, numPorts>, GraphPlan::maxSteps> portValues {};

    JUCE_DECLARE_NON_COPYABLE (SynthVoice)
};
} // namespace lumivarex

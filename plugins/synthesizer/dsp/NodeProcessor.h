#pragma once

#include "dsp/CreativeNodes.h"
#include "dsp/KFamilyNodes.h"
#include "dsp/ParameterSlots.h"
#include "dsp/SplitJoinNodes.h"
#include "dsp/ZFamilyEngines.h"
#include "dsp/blocks/DelayLine.h"
#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/RestHash.h"
#include "graph/NodeRecord.h"
#include "graph/NodeType.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <set>

namespace lumivarex
{
struct NodeMeterRing;
class NodeProcessor;

/** One stereo sample. */
struct StereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};

/** A rest hook of a type's row: the row sets it, and only NodeProcessor calls it, so that every
    owner of a node (the master rack, the master-rate steps) rests and wakes it by one rule. */
template <typename Signature>
class RestHook;

template <typename Result, typename... Args>
class RestHook<Result (Args...)>
{
public:
    using Function = Result (*) (Args...);
    RestHook& operator= (Function f) noexcept
    {
        function = f;
        return *this;
    }
    bool operator== (std::nullptr_t) const noexcept { return function == nullptr; }
    bool operator!= (std::nullptr_t) const noexcept { return function != nullptr; }

private:
    friend class NodeProcessor;
    Result operator() (Args... args) const noexcept { return function (args...); }
    Function function = nullptr;
};

/** What the processor does for one node type. Every entry point looks the type up in one table
    of these; engines that arrive later fill in their type's row. Null hooks do nothing (a null
    processSample passes the input through). */
struct NodeTypeHooks
{
    /** Size the engine for a rate; may allocate only when mayAllocate is set (message thread).
        Returns whether the engine is ready at that rate. */
    bool (*prepare) (NodeProcessor&, double sampleRate, int maxBlockSize, bool mayAllocate) = nullptr;
    /** Per-block work after the slots are loaded (audio thread). */
    void (*beginBlock) (NodeProcessor&, int numSamples, const NodeRecord&, double sampleRate) = nullptr;
    /** One stereo sample (audio thread). */
    StereoSample (*processSample) (NodeProcessor&, StereoSample, const NodeRecord&, double sampleRate) = nullptr;
    /** n samples of processSample while the slots hold still (no knob modulation runs), from
        the inputs into the outputs (never the inputs; the two inputs may be one); the same
        samples as processSample one at a time. Null: processSample runs for each sample. */
    void (*processBlock) (NodeProcessor&, const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                          int n, const NodeRecord&, double sampleRate) = nullptr;
    /** processBlock of the same node in `count` voices at once, a voice per lane; each
        processor with its own inputs and outputs, the samples of processBlock on each. Null:
        each voice runs its own. */
    void (*processVoices) (NodeProcessor* const* processors, int count, const float* const* inLeft,
                           const float* const* inRight, float* const* outLeft, float* const* outRight, int n,
                           const NodeRecord&, double sampleRate) = nullptr;
    /** Whether the node's tail is still audible. */
    bool (*isRinging) (const NodeProcessor&, const NodeRecord&) = nullptr;
    /** Clears the engine's running state, settings and preparation kept. */
    void (*reset) (NodeProcessor&) = nullptr;
    /** Marks the engine's cached parameter copy unset. */
    void (*invalidateCache) (NodeProcessor&) = nullptr;
    /** Moves the type's engine (its storage) from the second processor into the first, whose own
        engine of the type goes (message thread). Null: the type keeps no engine of its own here. */
    void (*transfer) (NodeProcessor& to, NodeProcessor& from) = nullptr;
    /** Silence skipping (null for types that always compute): the decaying peak of the engine's
        own tail, the longest a sound can stay inside the engine before it reaches the output (in
        samples), and the advance over n samples of silent input of what moves without input
        (modulation, smoothers, positions; the lines either take the silence or are left as they
        are). A type with a longest hold also rings for that long after its last input above
        silenceLevel. */
    RestHook<double (const NodeProcessor&)> tailLevel;
    RestHook<int (const NodeProcessor&)> longestHold;
    RestHook<void (NodeProcessor&, int n)> skipSilence;
    /** Rest on silence for types without a tail measure (null: the type always computes): a
        hash of the engine's running state and of the record's settings it reads, leaving out its
        lines and what moves on its own (positions, phases, counters); whether every line holds
        exact zeros (null: it has none); and the advance over n silent samples of what moves on
        its own (null: nothing does). Once the lines are silent, what the hash leaves out must
        change neither what it covers nor the output nor what the lines take. */
    RestHook<uint64_t (const NodeProcessor&, const NodeRecord&)> restSignature;
    RestHook<bool (const NodeProcessor&)> linesSilent;
    RestHook<void (NodeProcessor&, const NodeRecord&, int n)> skipRest;
    /** processSample advances the smoothed slot copies before running the type. */
    bool smoothsSlots = false;
};

/** Row of a node type; ids outside 0..46 get the pass-through row. */
const NodeTypeHooks& getNodeTypeHooks (int type) noexcept;

/** The engine object of one node. It does not own the node's settings: every call receives the
    node's record and switches on its type, so one processor can run whatever node sits in its
    place. Engines are prepared on the message thread (prepareForType / prepareForRecord); the
    audio-thread paths never allocate. Copying is not allowed; moving transfers everything. */
class NodeProcessor
{
public:
    // Line lengths: the Delay reads at most 32764 samples back and the Chorus 2044, at any rate.
    static constexpr int delayLineSize = 32768;
    static constexpr int chorusLineSize = 2048;
    static constexpr int maxHeldNotes = 16;

    NodeProcessor() noexcept;
    ~NodeProcessor();
    NodeProcessor (NodeProcessor&&) noexcept;
    NodeProcessor& operator= (NodeProcessor&&) noexcept;
    NodeProcessor (const NodeProcessor&) = delete;
    NodeProcessor& operator= (const NodeProcessor&) = delete;

    //==================================================================================
    // Preparation (message thread)

    /** Prepares the engine of one node type for sampleRate unless it already is prepared for
        exactly that rate; a different rate prepares it again. Nothing for rates <= 0. */
    void prepareForType (int nodeType, double sampleRate, int maxBlockSize = 0);

    /** Everything the record's node needs before the audio thread runs it: its engine and the
        rate-dependent coefficients of the slot smoothing and the classic types. A node whose
        engines are left out (LeftOutEngines) gets no engine: it passes its input. */
    void prepareForRecord (const NodeRecord& record, double sampleRate, int maxBlockSize);

    /** The nodes, by id, whose engines the memory budget leaves out, for the object's lifetime on
        this thread: prepareForRecord there makes none for them. */
    class LeftOutEngines
    {
    public:
        explicit LeftOutEngines (const std::set<NodeUuid>& ids) noexcept;
        ~LeftOutEngines();
        LeftOutEngines (const LeftOutEngines&) = delete;
        LeftOutEngines& operator= (const LeftOutEngines&) = delete;

        /** Whether the node's engines are left out on this thread. */
        static bool contains (const NodeRecord& record) noexcept;

    private:
        const std::set<NodeUuid>* previous;
    };

    /** The engine of nodeType is ready at sampleRate (types without an engine always are). */
    bool isPreparedFor (int nodeType, double sampleRate) const noexcept;

    /** Takes over the engine of nodeType that `from` was prepared with (an engine made aside, off
        the audio thread's path), with its rate; `from` is left without it. Message thread, while
        the audio thread runs no nodeType node on this processor. */
    void adoptEngine (int nodeType, NodeProcessor& from);

    /** Whether this processor has an engine of nodeType to hand to `to`, which has none of it.
        A node that moves to another position takes its engine (and the sound inside it) this way. */
    bool canHandEngineTo (const NodeProcessor& to, int nodeType) const noexcept
    {
        return holdsEngineOf (nodeType) && ! to.holdsEngineOf (nodeType);
    }

    /** Frees the engines of every node type but keepType (-1: all of them); they are prepared
        afresh when a node of their type comes back. Message thread, once the audio thread runs
        nothing but keepType on this processor. */
    void releaseEnginesExcept (int keepType);

    /** Whether nodeType has an engine to prepare (lines, filters, racks): a processor of any other
        type holds only the running state that lives in the processor itself. */
    static bool keepsAnEngine (int nodeType) noexcept { return getNodeTypeHooks (nodeType).prepare != nullptr; }

    /** Whether an engine of a type other than keepType holds memory. */
    bool holdsEnginesBesides (int keepType) const noexcept;

    /** Heap bytes that one engine of nodeType takes once prepared at sampleRate, measured once
        per type and rate on a processor of its own. Message thread. */
    static size_t engineBytes (int nodeType, double sampleRate);

    //==================================================================================
    // Running (audio thread)

    /** Per-block update, once per block before its samples. */
    void beginBlock (int numSamples, const NodeRecord& record, double sampleRate) noexcept;   // audio thread

    /** One stereo sample. externalPhases is null or the node's 8 global phases; noteHeld tells
        whether modulations that start on a note may move. */
    StereoSample processSample (StereoSample input, const NodeRecord& record, double sampleRate,
                                const float* externalPhases, bool noteHeld) noexcept;   // audio thread

    /** One sample of a Human Harmony node with its per-voice outputs: voiceOutputs receives
        voiceCount (0..16) mono voices as pairs, silent when the node is disabled, bypassed or
        not prepared (the mix is then the input). Call beginBlock first, as for processSample. */
    StereoSample processHumanHarmonyVoices (StereoSample input, const NodeRecord& record, double sampleRate,
                                            StereoSample* voiceOutputs, int voiceCount) noexcept;   // audio thread

    /** processSample for each of n samples, from the inputs into the outputs (which must not
        be the inputs; the two inputs may be one). Gives the same output as those calls. */
    void processSamples (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                         const NodeRecord& record, double sampleRate, const float* externalPhases,
                         bool noteHeld) noexcept;   // audio thread

    /** beginBlock followed by processSample for each sample, in place. Gives the same output
        as those calls. */
    void processBlock (float* left, float* right, int numSamples, const NodeRecord& record, double sampleRate,
                       const float* externalPhases, bool noteHeld) noexcept;   // audio thread

    /** processSample for each sample, in place, within a block begun before (an owner that
        begins its steps where they begin and runs their samples as they come). */
    void processSamplesInPlace (float* left, float* right, int numSamples, const NodeRecord& record, double sampleRate,
                                const float* externalPhases, bool noteHeld) noexcept;   // audio thread

    /** beginBlock's block in place, as processSample for each sample, except that a node whose
        input has been exactly silent and whose tail has stayed below -120 dBFS for as long as its
        engine can hold a sound stops computing: it outputs exact zeros and only advances what
        moves without input, until input returns and it carries on from that state. A type
        without a tail measure but with a rest signature stops once a silent sample leaves its
        state as it found it, its output and lines hold exact zeros, and carries on from exactly
        that state, so that its output stays the same to the bit. Other types, and nodes whose
        knob modulations move, always compute. Call beginBlock first.

        restStamp is the owner's count of everything besides the input that can wake a resting
        node (its records' publication, the held notes, the tempo): a node rests under the stamp
        it stopped at, and a block under another one wakes it. An owner without such a count
        passes noRestStamp, and its resting nodes then compare their state's signature every
        block. Returns whether the node rested through the block (the buffers hold the input's
        zeros). */
    static constexpr uint64_t noRestStamp = ~uint64_t (0);
    bool processInPlace (float* left, float* right, int numSamples, const NodeRecord& record, double sampleRate,
                         const float* externalPhases, bool noteHeld, uint64_t restStamp = noRestStamp) noexcept;   // audio thread

    /** Whether the node rests under this stamp at this rate: what an owner that knows its input
        to be +0 tests in place of beginBlock and processInPlace, advancing the rest with
        advanceAtRest. */
    bool restsUnder (uint64_t restStamp, double sampleRate) const noexcept
    {
        return skippingSilence && restStamp == stampAtRest && restStamp != noRestStamp && sampleRate == rateAtRest;
    }

    /** n samples of rest on +0 input: what moves on its own moves on, the output is the input. */
    void advanceAtRest (const NodeRecord& record, int n) noexcept;   // audio thread

    /** processSamples would take the type's processBlock (no knob modulation runs, nothing is
        smoothed per sample, the engine runs at this rate): what a batch over voices needs. */
    bool runsWholeBlocks (const NodeRecord& record, double sampleRate) const noexcept;

    /** The node outputs zeros without computing them (processInPlace). */
    bool isSkippingSilence() const noexcept { return skippingSilence; }

    /** Loads the slots by the type's slot map and applies every active knob modulation. Each own
        phase advances by samplesToAdvance samples (the block length for once-per-block callers). */
    void applyNodeParameters (const NodeRecord& record, float sampleRate, const float* externalPhases,
                              bool noteHeld, int samplesToAdvance = 1) noexcept;   // audio thread

    /** Advances the 8 smoothed slot copies one sample (5 ms one-pole). */
    void smoothParameters (double sampleRate) noexcept;   // audio thread

    /** Clears the running state; preparation, computed coefficients, input followers, held notes,
        the meter ring and modulationActive are kept. */
    void reset() noexcept;

    /** reset() and the input followers too: the next block runs as the first after preparation
        (restore, master slot reset). */
    void restart() noexcept;

    /** reset() and restart() touching only the engine of nodeType, the type the processor runs:
        the audio thread never reaches the engines of other types, which the message thread makes
        and frees meanwhile. */
    void resetFor (int nodeType) noexcept;     // audio thread
    void restartFor (int nodeType) noexcept;   // audio thread

    /** The running state that lives in the processor itself (slots, classic states), no engine. */
    void resetRunningState() noexcept;   // audio thread

    /** The engine's lines were emptied: nothing given before can come out, so the input heard
        so far no longer keeps the node ringing. Parameters and modulation run on untouched. */
    void forgetPastInput() noexcept { quietInputSamples = quietTailSamples = longAgo; }   // audio thread

    /** Marks every cached parameter copy unset so the next sample re-applies all parameters. */
    void invalidateParameterCache() noexcept;

    /** The same for the one node type the processor is about to run: a processor applies only
        its current type's cache, and a type that comes later arrives with a chain change that
        invalidates it then. */
    void invalidateParameterCacheOf (int nodeType) noexcept;

    /** Whether the node's effect tail is still audible, or what it was given may still come out
        of its lines. */
    bool isRinging (const NodeRecord& record) const noexcept;

    /** Host tempo (beats per minute) for the tempo-synced creative delays; 120 when the host
        gives none. Owners call it before each block. */
    void setHostTempo (double bpm) noexcept;   // audio thread
    double getHostTempo() const noexcept { return creative.hostTempo; }

    /** Held notes for the harmony engines; at most 16 kept, a negative count clears them. */
    void setHeldNotes (const int32_t* notes, int count) noexcept;   // audio thread

    /** The node's meter ring (not owned), written by the Oscilloscope. */
    void setMeterRing (NodeMeterRing* ring) noexcept { meterRing = ring; }
    NodeMeterRing* getMeterRing() const noexcept { return meterRing; }

    /** Slot values as applied, and their smoothed copies. */
    const float* getParams() const noexcept { return slots.params; }
    const float* getSmoothedParams() const noexcept { return slots.smoothed; }

    //==================================================================================
    // Classic types (audio thread)

    /** Per-channel and mono work of types 0, 1, 2, 4, 5, 7, 8, 9; other types return x. */
    float processClassicSample (float x, const NodeRecord& record, double sampleRate) noexcept;
    /** The Filter's coefficient G = g / (1 + g) for the slot's cutoff, kept while cutoff and
        rate stay. */
    float classicFilterGain (double sampleRate) noexcept;
    /** The Delay's output for one mono value. */
    float processClassicDelay (float x, float timeMs, float feedback, float wet, double sampleRate) noexcept;
    /** One interpolated tap of the Chorus line; modulation -1..1 swings around baseDelay. */
    float readChorusTap (float modulation, float swing, float baseDelay) const noexcept;
    /** Equal-power pan of a mono value with the hard-pan gate on the far side. */
    static StereoSample equalPowerPan (float mono, float pan, float gateGain, float rawPan) noexcept;
    /** Returns and stores the hard-pan gate gain of output 0 or 1 for the split value v. */
    float panGateGain (int outputIndex, float v, double sampleRate) noexcept;

    //==================================================================================
    // State. Public so that owners (voices, master chain) can clear what the reset keeps
    // (the input followers at note start) and engines' hooks can reach their members.

    ParameterSlots slots;
    bool modulationActive = true;   // any knob modulation runs; recomputed by every block

    float filterState = 0.0f;
    float filterCutoffFor = -1.0f;   // cutoff and rate filterGain was computed for
    double filterRateFor = 0.0;
    float filterGain = 0.0f;         // G = g / (1 + g), g = tan(pi fc / sr)
    float compEnvelope = 0.0f;
    float compGain = 1.0f;
    float compTimeFor[2] { -1.0f, -1.0f };   // attack and release times the steps were computed for
    float compStep[2] {};
    double compRateFor = 0.0;
    float shaperKFor = 0.0f;                 // WaveShaper / Distortion: tanh(k) of the last k
    float shaperTanhK = 0.0f;
    float gateEnvelope[2] {};        // input followers of the gated classic types
    float panGate[2] { 1.0f, 1.0f };
    bool panGateStarted = false;
    float panGateCoeff = 0.0f;       // 2 ms step, 0 = not computed
    double panGateRate = 0.0;

    DelayLine delayLine;             // allocated when prepared for a Delay
    float delayTimeMs = -1.0f;       // smoothed time, -1 = unset
    DelayLine chorusLine;            // allocated when prepared for a Chorus
    float chorusDepth = -1.0f;       // smoothed depth, -1 = unset
    float chorusPhase = 0.0f;
    TailLevel classicDelayTail;      // lets a voice keep a Delay's repeats alive
    TailLevel classicDelayLineTail;  // the Delay's repeats before its gate: what its line still holds

    /** Rate-dependent coefficients of the classic types, recomputed when the rate changes. */
    struct ClassicCoefficients
    {
        double rate = 0.0;
        float gateAttack = 0.0f;    // 1 ms
        float gateRelease = 0.0f;   // 250 ms
        float glide = 0.0f;         // 10 ms (delay time, chorus depth)
        void update (double sampleRate) noexcept;
        void addRestState (RestHash& h) const noexcept { h.addAll (rate, gateAttack, gateRelease, glide); }
    } classicCoeffs;

    float reverbEnvelope[4] {};      // the Reverb node's followers: input left, right; wet left, right
    void clearReverbFollowers() noexcept { std::fill (std::begin (reverbEnvelope), std::end (reverbEnvelope), 0.0f); }

    ZFamilyEngines zEngines;         // Equalizer, Maximizer, Vintage Compressor and Limiter - Z
    KFamilyEngines kEngines;         // Reverb and the "- K" types
    SplitJoinEngines splitJoin;      // FX Split rack and FX Split v2 crossover
    CreativeEngines creative;        // "- G" and harmony engines

    /** Rate each engine was prepared for, by node type; 0 = not prepared. Moving hands the rates
        over with the engines' storage and leaves the source unprepared, so it cannot run an
        engine whose memory has gone. */
    struct PreparedRates
    {
        PreparedRates() noexcept = default;
        PreparedRates (PreparedRates&& other) noexcept { take (other); }
        PreparedRates& operator= (PreparedRates&& other) noexcept
        {
            if (this != &other)
                take (other);
            return *this;
        }
        double& operator[] (int type) noexcept { return rates[type]; }
        double operator[] (int type) const noexcept { return rates[type]; }

    private:
        void take (PreparedRates& other) noexcept
        {
            for (int i = 0; i < numNodeTypes; ++i)
            {
                rates[i] = other.rates[i];
                other.rates[i] = 0.0;
            }
        }
        double rates[numNodeTypes] {};
    } enginePreparedRate;
    int preparedBlockSize = 0;

    int32_t firstHeldNote = -1;
    bool hasHeldNotes = false;
    int32_t heldNotes[maxHeldNotes] {};
    int32_t heldNoteCount = 0;

    NodeMeterRing* meterRing = nullptr;

    /** Below this level (-120 dBFS) a tail counts as gone. */
    static constexpr float silenceLevel = 1.0e-6f;

private:
    void ensureClassicCoefficients (double sampleRate) noexcept
    {
        if (sampleRate != classicCoeffs.rate)
            classicCoeffs.update (sampleRate);
    }

    bool holdsEngineOf (int nodeType) const noexcept;
    StereoSample runSample (const NodeTypeHooks& hooks, StereoSample input, const NodeRecord& record,
                            double sampleRate, const float* externalPhases, bool noteHeld) noexcept;

    friend struct ClassicNodeHooks;

    bool processRestingInPlace (const NodeTypeHooks& hooks, float* left, float* right, int numSamples,
                                const NodeRecord& record, double sampleRate, const float* externalPhases,
                                bool noteHeld, uint64_t restStamp) noexcept;
    uint64_t restSignatureOf (const NodeTypeHooks& hooks, const NodeRecord& record) const noexcept;
    bool modulationsMove (const NodeRecord& record) const noexcept
    {
        return modulationActive && ! slots.modulationsHoldStill (record);
    }
    void startRest (uint64_t restStamp, double sampleRate) noexcept
    {
        stampAtRest = restStamp;
        rateAtRest = sampleRate;
    }

    int64_t silentSamples = 0;      // samples of silent input with the tail below silenceLevel
    uint64_t restingSignature = 0;  // the state a resting node stopped in
    uint64_t stampAtRest = noRestStamp;
    double rateAtRest = 0.0;
    bool skippingSilence = false;
    static constexpr int64_t longAgo = int64_t (1) << 60;
    int64_t quietInputSamples = longAgo;   // samples since the input was last above silenceLevel
    // Samples since a block began with the tail above the ringing level: repeats further apart
    // than the tail measure takes to fall keep the node ringing while they come.
    int64_t quietTailSamples = longAgo;
};
} // namespace lumivarex

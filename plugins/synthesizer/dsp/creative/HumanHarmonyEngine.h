#pragma once

#include "dsp/blocks/RestHash.h"
#include "graph/NodeRecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumivarex
{
/** "Human Harmony": sings a voice or monophonic instrument back at up to 16 pitches at once, one
    voice per held note, by pitch-synchronous overlap-add. The input's pitch is estimated every
    256 samples (cumulative-mean-normalised difference, octave jumps of weakly periodic input
    rejected, glided and median-filtered), pitch marks are laid one period apart on the peaks of
    the low-passed input, and each voice copies raised-cosine grains centred on those marks to
    positions spaced by its own period. Voices fade in over 20 ms and out over 150 ms, are panned
    by pitch and can also come out one per output. Unvoiced input passes delayed instead. The
    output is about 26 ms late (the analysis length).

    Every limit is a time, so that each rate sings the same notes: the estimate runs on the
    input averaged down to 48 kHz or less, over 38..1100 Hz; voices sing 24..6000 Hz; a grain
    spans at most the analysis length, so that it is laid whole before it is heard.

    Rings, voice buffers and window live on the heap, made by prepare() on the message thread;
    preparing again allocates only for a rate that needs longer rings than any before. */
class HumanHarmonyEngine
{
public:
    struct Settings
    {
        float hh_params[numNodeParams] { 0.1f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f };
        bool hh_bypassed = false;
    };

    static constexpr int numVoices = 16;
    static constexpr int ringSize = 8192;      // samples of rings and voice buffers up to 48 kHz
    static constexpr int maxMarks = 128;
    static constexpr int pitchInterval = 256;  // samples between estimates, counted at 48 kHz or less

    HumanHarmonyEngine() noexcept;
    ~HumanHarmonyEngine();
    HumanHarmonyEngine (HumanHarmonyEngine&&) noexcept;
    HumanHarmonyEngine& operator= (HumanHarmonyEngine&&) noexcept;

    /** Whether prepare (rate) would have to allocate. */
    bool needsAllocation (double rate) const noexcept;
    /** Coefficients and analysis length for the rate (48000 when not positive), then reset(). */
    void prepare (double newSampleRate);

    /** Silences rings and voice buffers, frees every voice and forgets the pitch and marks. */
    void reset() noexcept;   // audio thread

    /** Voices whose note left the set release; notes not yet sung take free voices in slot
        order (a note with no free voice waits until one is free). count is held to 0..16. */
    void setTargetNotes (const int32_t* notes, int count) noexcept;   // audio thread
    /** Notes of the last setTargetNotes still waiting for a free voice. */
    bool hasWaitingNotes() const noexcept { return waitingNotes; }
    /** The notes of the last setTargetNotes again (a waiting note may find a voice now). */
    void retryTargetNotes() noexcept;   // audio thread

    /** One sample. voiceLeft/voiceRight, when both given, receive numOutputs per-voice outputs
        (each voice mono, at its place in the sorted order, places beyond the last output held
        to the last). A non-finite input sample counts as silence. */
    void processSample (float left, float right, float& outLeft, float& outRight, float* voiceLeft = nullptr,
                        float* voiceRight = nullptr, int numOutputs = 0) noexcept;   // audio thread

    static float softClip (float v) noexcept;

    /** Rest on silence: everything but the clocks and the marks that silence lays one period
        apart; whether the rings hold only zeros, no voice sounds and the estimates ahead find
        silence (so that they change nothing); the clocks and marks moved over n silent samples. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

    //==================================================================================
    // Analysis (audio thread; public for inspection)

    /** One estimate from the latest input: a frequency in 38..1100 Hz (65..1100 Hz for weakly
        periodic input), or 0. */
    float estimatePitch() noexcept;
    /** The estimate folded into the current pitch (octave-jump rejection, glide, median). */
    void updatePitch() noexcept;
    /** Lays the marks that one more period of input allows. */
    void placeMarks() noexcept;
    /** Ring index of the stored mark nearest to a time (in input samples), -1 with none. */
    int findNearestMark (int64_t time) const noexcept;

    float getCurrentPitch() const noexcept { return currentPitch; }
    float getAperiodicity() const noexcept { return aperiodicity; }
    bool isVoiced() const noexcept { return voiced; }
    int64_t getSampleCount() const noexcept { return sampleCount; }
    int getAnalysisLength() const noexcept { return analysisLength; }
    int getMarkCount() const noexcept { return markCount; }
    /** Position of the i-th newest mark (0 = newest), -1 when there is none. */
    int64_t getMarkPosition (int newestFirst) const noexcept;
    size_t memoryBytes() const noexcept;

    struct Voice
    {
        int32_t note = -1;   // -1 = free
        bool releasing = false;
        float level = 0.0f;
        float target = 0.0f;
        double synthesisTime = 0.0;
        bool started = false;
        int32_t markIndex = -1;
        int64_t markPosition = 0;
        float panCos = 1.0f, panSin = 0.0f, panSpread = -1.0f;
        int32_t outputPosition = -1, previousPosition = -1;
        float crossfade = 1.0f;
        double period = 8.0;   // of the note, in samples (24..6000 Hz)

        void addRestState (RestHash& h) const noexcept
        {
            h.addAll (note, releasing, level, target, synthesisTime, started, markIndex, markPosition, panCos, panSin);
            h.addAll (panSpread, outputPosition, previousPosition, crossfade, period);
        }
    };

    Settings settings;
    double sampleRate = 48000.0;
    Voice voices[numVoices];
    int32_t soundingCount = 0;   // samples left of a second after the last audible input

private:
    struct Mark
    {
        int64_t position = 0;
        int32_t leftPeriod = 0, rightPeriod = 0;
        bool voiced = false;
        float period = 0.0f;
        // The unison grain train's power here, for a period of unisonPeriod (0: not yet measured):
        // the same for every voice that lays a grain at this mark.
        int32_t unisonPeriod = 0;
        double unisonPower = 0.0;
    };
    struct Buffers;

    void updateActiveVoices() noexcept;
    void renderVoice (Voice& v, float* buffer, int64_t readTime) noexcept;
    void addGrain (float* buffer, int64_t centre, int64_t markPosition, int left, int right, float gain = 1.0f) noexcept;
    float grainGain (Mark& mark, int period, double step, double half) const noexcept;
    void freeVoice (Voice& v) noexcept;

    std::unique_ptr<Buffers> buffers;

    // Coefficients.
    int analysisLength = 1248;
    float attack = 0.0f, release = 0.0f, voicedFade = 0.0f, gateRise = 0.0f, gateFall = 0.0f, gateFollow = 0.0f;
    float crossfadeStep = 0.0f;

    // Analysis.
    int64_t sampleCount = 0;
    float lowPassed = 0.0f, lowPassCoefficient = 0.08f;
    int pitchCounter = 0;
    bool voiced = false;
    int voicedChanges = 0;
    float lastAccepted = 0.0f;
    int rejections = 0, glideSteps = 0;
    float history[5] {};
    float currentPitch = 0.0f;
    float aperiodicity = 1.0f;
    int newestMark = -1, markCount = 0;
    int64_t lastMark = -1, markBefore = -1;
    int64_t lastSound = -1;   // sample count of the newest non-zero input

    // Voices and output.
    int32_t activeList[numVoices] {};
    int activeCount = 0;
    int32_t wantedNotes[numVoices] {};
    int wantedCount = 0;
    bool waitingNotes = false;
    float unvoicedMix = 1.0f;
    float gateEnvelope = 0.0f, gateGain = 1.0f;
    bool gateOpen = false;
    float gateThresholdFor = -1.0f, gateLevel = 0.0f;   // threshold setting and its level
};
} // namespace lumivarex

#pragma once

#include "engine/LinearSmoother.h"
#include "graph/CustomShapeRecord.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace lumivarex
{
struct ShapeMorphTables;

/** The raw waveform of one voice oscillator: a blend of four band-limited basic waves, a blend of
    three noise colours or a drawn waveform, with up to 8 detuned unison copies and two warp slots.
    It renders a sample at a time or a block at a time; both give the same samples, the block
    four samples at once where the wave allows. Fixed size, no allocation after construction. */
class Oscillator
{
public:
    static constexpr int maxUnison = 8;
    static constexpr int numWarpSlots = 2;
    /** renderBlock works through longer blocks in pieces of this many samples. */
    static constexpr int maxPiece = 256;

    /** Shape tabs. */
    static constexpr int tabNoise = 4;
    static constexpr int tabCustom = 5;

    /** Warp modes. */
    enum WarpMode : int32_t
    {
        warpNone = 0,
        warpSync = 1,
        warpBendMinus = 2,
        warpBendPlus = 3,
        warpBendBipolar = 4,
        warpKneeA = 5,
        warpKneeB = 6,
        warpKneeUp = 7,
        warpKneeBipolar = 8,
        warpFlip = 9,
        warpMirror = 10,
        warpFold1 = 11,
        warpFold2 = 12,
        warpFold1b = 13,
        warpFold4 = 14,
        warpCrush = 15,
        warpRectify = 16,
        warpLowPass = 17,
        warpHighPass = 18,
        warpShaperFirst = 19,
        warpShaperLast = 32,
        warpFm = 33,
        warpPm = 34,
        warpAm = 35,
        warpRing = 36,
        numWarpModes = 37
    };

    /** Modes 33..36 read another oscillator's sample. */
    static bool warpModeTakesModulator (int mode) noexcept { return mode >= warpFm && mode <= warpRing; }

    Oscillator();

    // message thread (prepareToPlay)
    void prepare (double newSampleRate);

    // audio thread
    void restart();
    void setFrequency (float hz) noexcept;
    void setUnison (int count, float detuneCents) noexcept;
    void setShapeTab (int tab) noexcept;
    void setShapePos (float position) noexcept;
    void setStartPhase (float phase) noexcept { startPhase = phase; }
    void setWarpMode (int slot, int mode) noexcept;
    void setWarpAmount (int slot, float amount) noexcept;
    void setWarpVar (int slot, float variation) noexcept;
    void setWarpSpread (int slot, float spread) noexcept;
    void setWarpFmScaling (int slot, bool scalesWithInput) noexcept;
    void setWarpInput (int slot, float modulatorSample) noexcept;
    /** Whether the slot's source is this oscillator itself. A Ring slot that is then rings each
        copy with its own wave as it reaches the slot (at amount 1 the wave squared) rather than
        with the last output, a product that would start from silence and stay there. */
    void setWarpReadsItself (int slot, bool itself) noexcept;
    /** Whether setting these warp amounts, variations and spreads (every slot's, in slot order)
        would change nothing: the values stand as set and no jump to them is pending. May answer
        false where setting them would change nothing after all. */
    bool warpControlsAre (const float* amounts, const float* variations, const float* spreads) const noexcept
    {
        // The very values the setters took last (bit for bit) stand as set: the setters clamp
        // them to the same targets, which nothing else has moved since.
        const float* given[] { amounts, variations, spreads };
        bool same = givenWarpUnknown == 0 && prepared && ! warpJumpPending;
        for (int field = 0; field < 3; ++field)
        {
            uint64_t bits;
            std::memcpy (&bits, given[field], sizeof (bits));
            same = same && bits == givenWarp[field];
        }
        return same;
    }
    void setCustomShape (const CustomShapeRecord& shape) noexcept { customShape = shape; }

    /** The blend weights stand at their targets now, and the next warp amounts and variations
        are taken without a glide: a note of a voice that sat out its parameter changes while
        silent starts where a voice that followed them would. */
    void settleControls() noexcept;

    /** One sample. */
    float nextSample() noexcept;

    /** The next n samples into out, the same as n calls of nextSample. modulators, when given,
        holds per slot null or the slot's modulator input for each of the n samples (what
        setWarpInput would set before each call); a null slot keeps its stored input. */
    void renderBlock (float* out, int n, const float* const* modulators = nullptr) noexcept;   // audio thread

    // read access
    double getSampleRate() const noexcept { return sampleRate; }
    float getFrequency() const noexcept { return frequency; }
    int getUnisonCount() const noexcept { return unisonCount; }
    float getUnisonDetune() const noexcept { return unisonDetune; }
    int getShapeTab() const noexcept { return shapeTab; }
    float getShapePos() const noexcept { return shapePos; }
    int getWarpMode (int slot) const noexcept { return isSlot (slot) ? warpMode[slot] : 0; }
    float getUnisonPhase (int copy) const noexcept;
    const float* getWaveWeights() const noexcept { return waveWeights; }
    const float* getNoiseWeights() const noexcept { return noiseWeights; }
    float getLastOutput() const noexcept { return lastOutput; }
    const CustomShapeRecord& getCustomShape() const noexcept { return customShape; }

    /** Frequency of a note with pitch offset (semitones), fine offset (cents) and pitch bend
        (semitones): 440 · 2^((fine/100 + pitch + note + bend − 69) / 12), limited to
        0.001 Hz .. sampleRate / 2. */
    static float noteFrequency (float note, float pitchSemitones, float fineCents, float bendSemitones,
                                double sampleRate) noexcept;

    /** One sample of the blend of the four basic waves at phase x with a phase step dt, with the
        polynomial corrections of its discontinuities; weights need not be normalised. */
    static float basicWave (float x, float dt, float w0, float w1, float w2, float w3) noexcept;

    /** The drawn waveform at phase x (0..1). */
    static float customWave (const CustomShapeRecord& shape, float x) noexcept;

    /** Curve shaper of modes 19..32 applied to the clamped sample a with drive b. */
    static float curveShape (int mode, float a, float b) noexcept;

private:
    /** The smoothed controls of one sample, or of a piece when they hold still. */
    struct Controls
    {
        float wave[4];     // sine, triangle, square, saw weights (0..1)
        float noise[3];    // brown, white, pink
        float amount[numWarpSlots];
        float var[numWarpSlots];
    };
    struct PieceControls;

    static bool isSlot (int slot) noexcept { return slot == 0 || slot == 1; }
    static bool isPhaseMode (int mode) noexcept;
    static bool isOutputMode (int mode) noexcept { return mode == warpLowPass || mode == warpHighPass; }

    void updateShape (bool rampWeights) noexcept;
    void noteGivenWarp (int field, int slot, float value) noexcept;
    Controls nextControls() noexcept;
    template <typename Value> Controls controlsOf (Value&& value) noexcept;
    float nextNoise (float kb, float kw, float kp) noexcept;
    bool warpsOn() const noexcept { return warpMode[0] != warpNone || warpMode[1] != warpNone; }
    int copiesInUse() const noexcept;

    // Phases: copy i is at frac(anchor[i] + t * step[i]) t samples after its anchor, evaluated in
    // groups of 8 from an exact start (see phaseAt). The anchor moves whenever a step changes.
    void syncPhaseSteps() noexcept;
    void reanchor (const float* newSteps, int newCopies) noexcept;
    float phaseAt (int copy, int64_t t) const noexcept;
    /** The sine of copy's unwarped phase at t, as the four-lane render works it out. */
    float sineAt (int copy, int64_t t) const noexcept;
    template <typename V> V copySample (V x, V dt, V invDt, const V* wave, unsigned waves, const V* amounts,
                                        const V* vars, const V* modulators, int copy, int count, bool warps,
                                        const V* sine) noexcept;
    bool controlsMove() const noexcept;
    void renderPiece (float* out, int n, const float* const* modulators) noexcept;
    void renderStillPiece (float* out, int n) noexcept;
    void renderAnyPiece (float* out, int n, const float* const* modulators) noexcept;
    template <bool warps, bool moving, unsigned fixedWaves>
    void renderGroups (int copy, int count, int from, int64_t t, int groups, const PieceControls& controls,
                       const float* const* modulatorRows, unsigned givenWaves, float* sum) noexcept;
    template <unsigned... fixedWaves>
    void renderStillGroups (std::integer_sequence<unsigned, fixedWaves...>, int copy, int count, int from, int64_t t,
                            int groups, const PieceControls& controls, unsigned waves, float* sum) noexcept;
    float finishSample (float sum, int count, const float* amounts) noexcept;

    double sampleRate = 44100.0;
    int32_t shapeTab = 0;
    float shapePos = 0.0f;
    float frequency = 440.0f;
    int32_t unisonCount = 1;
    float unisonDetune = 0.0f;
    float unisonRatio[maxUnison] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };   // frequency factor per copy
    float unisonGain = 1.0f;                 // 1 / sqrt (copies)
    float waveWeights[4] { 100.0f, 0.0f, 0.0f, 0.0f };
    float noiseWeights[3] { 0.0f, 100.0f, 0.0f };
    LinearSmoother weightSmoothers[7];
    bool weightsReady = false;
    double phaseAnchor[maxUnison] {};
    float phaseStep[maxUnison] {};
    float stepSin[maxUnison][8] {};   // sine and cosine of 0..7 phase steps, per copy
    float stepCos[maxUnison][8] {};
    int anchoredCopies = 0;
    int64_t sinceAnchor = 0;
    float startPhase = 0.0f;
    int32_t warpMode[numWarpSlots] {};
    int32_t warpFmScaling[numWarpSlots] {};
    float warpSpread[numWarpSlots] {};
    float warpInput[numWarpSlots] {};
    LinearSmoother warpAmount[numWarpSlots];
    LinearSmoother warpVar[numWarpSlots];
    float postFilterState[numWarpSlots] {};
    bool prepared = false;
    bool warpJumpPending = false;   // the next warp amount and variation are taken at once
    // Bits by slot, in the room before givenWarp's alignment: the oscillator stays a whole number
    // of cache lines, so that a voice's oscillators each touch no more of them than they need.
    uint8_t warpReadsItself = 0;
    uint8_t ringsItself = 0;   // a Ring slot reading this oscillator: its modulator is the wave
    bool ringsItselfIn (int slot) const noexcept { return ((ringsItself >> slot) & 1u) != 0; }
    static_assert (numWarpSlots * sizeof (float) == sizeof (uint64_t));
    // The amounts, variations and spreads (in that order) the warp setters last took, both slots'
    // bits in one word each; a bit of givenWarpUnknown per value not known to stand as given
    // (none given since prepare, or a NaN, which never stands).
    uint64_t givenWarp[3] {};
    static constexpr uint32_t noWarpGiven = (1u << (3 * numWarpSlots)) - 1u;
    uint32_t givenWarpUnknown = noWarpGiven;
    float lastOutput = 0.0f;
    uint32_t unisonRng = 2654435769u;
    uint32_t noiseRng = 2463534242u;
    float brownState = 0.0f;
    float pinkRows[5] {};
    uint32_t pinkCounter = 0;   // this oscillator's own, so two pink sources never share one row pattern
    CustomShapeRecord customShape;

    const ShapeMorphTables* tables = nullptr;
};
} // namespace lumivarex

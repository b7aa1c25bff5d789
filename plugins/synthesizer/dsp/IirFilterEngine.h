#pragma once

#include <cstdint>

#include "dsp/blocks/BiquadDesign.h"
#include "dsp/blocks/DesignCrossfade.h"

#include <limits>

namespace lumivarex
{
/** Filter - K: one biquad design (low-pass, band-pass, high-pass, notch, low shelf, peak, high
    shelf) run as a cascade of one to six identical sections in double precision, with a 5 ms
    crossfade whenever the design changes. Needs no memory of its own.
    The crossfade runs the cascade before the change on beside the new one and blends their
    outputs, so no sound between the two designs is louder than they are (blended coefficients of
    unlike designs can resonate far above both). The new cascade takes over the signal's recent
    past rather than the old state, which belongs to the old coefficients, the two samples before
    the crossfade recording it: with the same mode and section count each section goes on as if
    its last two outputs had been the old section's; otherwise every section starts from its
    input's past and a silent output, as a note would start it (the old outputs would ring a
    design of another kind). A change during a crossfade waits for its end.
    Q and gain describe the whole cascade: a section's gain is the set gain shared out, and its Q
    is lowered so that the cascade's resonance peaks no higher than one section at the set Q and
    gain would. One section is exactly the set design. */
class IirFilterEngine
{
public:
    static constexpr int maxSections = 6;
    enum Mode { lowPass = 0, bandPass, highPass, notch, lowShelf, peak, highShelf };

    int mode = 0;
    float frequency = 1000.0f, q = 0.70710677f, gainDb = 0.0f;
    int sections = 1;

    /** The design of each of `sections` sections for the given settings at sampleRate, limited as
        the engine limits them. */
    static BiquadDesign design (int mode, float frequency, float q, float gainDb, int sections, double sampleRate) noexcept;

    /** The largest gain of one section over all frequencies (from its analog prototype, whose
        peak the bilinear transform keeps); 1 for modes that never rise above unity. */
    static double peakGain (int mode, double q, double gainFactor) noexcept;

    /** The most a shelf rises above the larger of its set gain and unity: its Q is lowered where
        it would resonate further. */
    static constexpr double shelfOvershootDb = 3.0;

    void prepare (double sampleRate) noexcept;
    void updateBlock() noexcept;   // audio thread
    void processSample (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    /** Clears the sections; the next design is heard at once, without a crossfade. */
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const BiquadDesign& getCurrentDesign() const noexcept { return current; }
    bool isCrossfading() const noexcept { return crossfade.isRunning(); }

    /** Rest on silence: a hash of the state and settings that silent input could move or that
        shape the sound, leaving out lines and what moves on its own; whether the lines hold only
        zeros; and what moves on its own advanced over n silent samples, as processing would. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    void makeDesign() noexcept;

    double sampleRate = 0.0;
    void runCascade (const BiquadDesign& c, int count, double (*st)[maxSections][2], double* x) noexcept;
    void recordCascade (const double* in) noexcept;   // runs the old cascade, keeping its signals
    void takeOverRecordedPast() noexcept;

    BiquadDesign current, previous;   // every section holds the same design
    DesignCrossfade crossfade;
    int currentSections = 1, previousSections = 1;
    double state[2][maxSections][2] {};
    double previousState[2][maxSections][2] {};
    int recording = 0;   // samples left before the crossfade; negative: the design's kind changes
    double pastIn[2][maxSections][2] {}, pastOut[2][maxSections][2] {};   // [0] newest
    int lastMode = 7;
    float lastFrequency = std::numeric_limits<float>::quiet_NaN();
    float lastQ = std::numeric_limits<float>::quiet_NaN();
    float lastGain = std::numeric_limits<float>::quiet_NaN();
    int lastSections = -1;
};
} // namespace lumivarex

#pragma once

#include <cstdint>

#include "dsp/blocks/BiquadDesign.h"
#include "dsp/blocks/DesignCrossfade.h"

#include <limits>

namespace lumivarex
{
/** Filter - K: one biquad design (low-pass, band-pass, high-pass, notch, low shelf, peak, high
    shelf) run as a cascade of one to six identical sections in double precision. Needs no memory
    of its own.
    Each section runs its design as a trapezoidal state-variable filter with the same response
    (the design's poles give its frequency and damping, its zeros the mix of the filter's high,
    band and low outputs). Its two states are what its integrators hold, which mean the same
    under any frequency, Q and gain of the same mode: such a change glides the frequency, damping
    and mix from where they stand to the new design over 5 ms, sample by sample, and the states
    carry on. Every step of the glide is a stable filter, so however fast those settings move (a
    knob LFO at audio rate) nothing rings up beyond what the designs passed through would give.
    Another mode or section count is a new kind of design: the cascade as it stands runs on
    beside a new one started from silence, which settles unheard and then takes the sound over in
    a 5 ms crossfade; a new kind asked for meanwhile waits for the crossfade's end.
    Q and gain describe the whole cascade: a section's gain is the set gain shared out, and its Q
    is lowered so that the cascade's resonance peaks no higher than one section at the set Q and
    gain would. A low- or high-pass resonance is held to maxResonanceDb over the pass band: at a
    higher Q the whole cascade is turned down by the difference, so a partial on the resonance
    comes out no louder than a peak filter at its top gain would make it. One section below
    that Q is exactly the set design. */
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

    /** The most a low- or high-pass cascade's resonance rises above its pass band's level: the
        top of the gain range. */
    static constexpr double maxResonanceDb = 12.0;

    /** A section's design as a trapezoidal state-variable filter: g = tan (pi f / rate), damping
        k = 1 / Q, and the output m0 x + m1 band + m2 low; a1..a3 follow from g and k. */
    struct Svf
    {
        double g = 1.0, k = 2.0, m0 = 1.0, m1 = 0.0, m2 = 0.0;
        double a1 = 0.25, a2 = 0.25, a3 = 0.25;
        void derive() noexcept;
        void addRestState (RestHash& h) const noexcept { h.addAll (g, k, m0, m1, m2, a1, a2, a3); }
        /** The same response as a stable biquad design. */
        static Svf of (const BiquadDesign& d) noexcept;
    };

    void prepare (double sampleRate) noexcept;
    void updateBlock() noexcept;   // audio thread
    void processSample (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    /** Clears the sections; the next design is heard at once, without a glide. */
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const BiquadDesign& getCurrentDesign() const noexcept { return current; }
    bool isCrossfading() const noexcept { return glideLeft > 0 || crossfade.isRunning(); }

    /** Rest on silence: a hash of the state and settings that silent input could move or that
        shape the sound, leaving out lines and what moves on its own; whether the lines hold only
        zeros; and what moves on its own advanced over n silent samples, as processing would. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    void makeDesign() noexcept;
    void glideStep() noexcept;

    double sampleRate = 0.0;
    BiquadDesign current;   // every section holds the same design
    Svf running, from, target;   // as heard this sample; the glide's ends
    Svf previous;                // the cascade of the kind before, while the crossfade runs
    int glideLength = 240, glideLeft = 0;
    DesignCrossfade crossfade;   // from the cascade of the kind before to the new one
    int currentSections = 1, previousSections = 1;
    double state[2][maxSections][2] {};
    double previousState[2][maxSections][2] {};
    int lastMode = 7;
    float lastFrequency = std::numeric_limits<float>::quiet_NaN();
    float lastQ = std::numeric_limits<float>::quiet_NaN();
    float lastGain = std::numeric_limits<float>::quiet_NaN();
    int lastSections = -1;
};
} // namespace lumivarex

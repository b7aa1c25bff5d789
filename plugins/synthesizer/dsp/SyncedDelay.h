#pragma once

#include "dsp/blocks/BlockRamp.h"
#include "dsp/blocks/StereoRing.h"

namespace lumivarex
{
/** Delay - K: a stereo delay of up to 5 s, free or synchronised to a tempo in ten note
    divisions, with feedback, equal-power input panning, ping-pong, input-driven ducking of the
    wet signal and a dry/wet crossfade. Parameters ramp linearly across each block; while the
    time moves the line is read with a 14-tap windowed sinc, otherwise with a plain index. */
class SyncedDelay
{
public:
    static constexpr double defaultTempo = 120.0;
    static constexpr int numDivisions = 10;

    float timeSeconds = 0.3f;
    bool sync = false;
    int division = 6;
    float feedback = 0.2f;
    float pan = 0.0f;
    bool pingPong = false;
    float duck = 0.0f;
    float mix = 0.5f;

    /** Length of a division (0..9, clamped) in beats. */
    static double divisionBeats (int division) noexcept;
    /** Delay in seconds for the current settings and tempo, 0..5. */
    double delaySeconds() const noexcept;

    /** Tempo in beats per minute; values not above 0 give 120. */
    void setTempo (double bpm) noexcept { tempoBpm = bpm > 0.0 ? bpm : defaultTempo; }   // audio thread
    double getTempo() const noexcept { return tempoBpm; }

    bool needsAllocation (double sampleRate) const noexcept;
    /** Sizes the lines; allocates only when needsAllocation (message thread). */
    void prepare (double sampleRate);
    void updateBlock (int numSamples) noexcept;   // audio thread
    void process (float inL, float inR, float& outL, float& outR) noexcept;   // audio thread
    void reset() noexcept;

    /** The longest a sound stays in the lines before it reaches the output, in samples. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: the ramps and the ducking level move on,
        and the lines take the silence. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    double getSampleRate() const noexcept { return sampleRate; }
    int getCapacity() const noexcept { return ring.capacity; }
    double getTailLevel() const noexcept { return tailLevel; }
    bool isTimeRamping() const noexcept { return delaySamples.ramping; }

private:
    static int capacityFor (double sampleRate) noexcept;
    void clearRamps() noexcept;

    double tempoBpm = defaultTempo;
    double sampleRate = 0.0;
    StereoRing ring;
    BlockRamp delaySamples, feedbackRamp, inputGainL, inputGainR, duckDepth, mixRamp;
    float level = 1.0e-6f;
    double tailLevel = 0.0;
    float restingLevel = -1.0f;   // the level silence leaves it at, once found
    int64_t silenceWritten = 0;   // silent samples the skips wrote in a row: a whole ring's holds only zeros
};
} // namespace lumivarex

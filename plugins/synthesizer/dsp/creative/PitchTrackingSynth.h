#pragma once

#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
/** "Harmonic Synthesizer - G": follows the pitch of its input by timing the rising zero crossings
    of the left channel and plays a sub-octave sine (two octaves down in low mode), a sine an
    octave up and a square at the tracked pitch, gated and shaped by the input's level, through
    a resonant low-pass that opens from a start to a stop frequency as the input gets louder. The
    input can be mixed back in; listen gives the output minus the input. It holds no lines, so it
    may be prepared on any thread. */
class PitchTrackingSynth
{
public:
    struct Settings
    {
        float hsg_trig = 0.5f;
        float hsg_subMix = 0.5f;
        float hsg_dryMix = 0.5f;
        float hsg_octMix = 0.5f;
        float hsg_sqrMix = 0.3f;
        float hsg_attMs = 5.0f;
        float hsg_res = 0.4f;
        float hsg_startHz = 200.0f;
        float hsg_stopHz = 10000.0f;
        float hsg_rateMs = 50.0f;
        bool hsg_mode = false;   // the record's mode 1: low mode
        bool hsg_bypassed = false;
        bool hsg_listen = false;
    };

    /** Stores the rate and restarts the tracker. */
    void prepare (double newSampleRate) noexcept;

    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** The tracker as at prepare: 110 Hz, no crossing seen, silent oscillators and filter. */
    void reset() noexcept;   // audio thread

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the output (dry part included)
    static constexpr float startPitchHz = 110.0f;
    float trackedHz = startPitchHz;
    // One-pole coefficients with the rate and times they were computed for (none yet).
    float attackCoeff = 0.0f, rateCoeff = 0.0f, oneMsCoeff = 0.0f;
    double coeffSampleRate = 0.0;
    float coeffAttMs = -1.0f, coeffRateMs = -1.0f;
    /** Samples since prepare or reset. 64 bits: at 48 kHz a 32-bit count wraps after 12 hours and
        would turn the next period into nonsense. */
    int64_t sampleCount = 0;

    /** Rest on silence: a hash of the state and settings that silent input could move or that
        shape the sound, leaving out lines and what moves on its own; whether the lines hold only
        zeros; and what moves on its own advanced over n silent samples, as processing would. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    double phases[3] {};   // sub, fundamental (square), octave; radians
    float follower = 0.0f, sweep = 0.0f, level = 0.0f;
    int64_t lastCrossing = -1;   // sample of the last rising zero crossing, -1 before the first
    float previousLeft = 0.0f;
    float filter[2] {};   // state-variable low-pass; both channels get the same source, so one serves both
};
} // namespace lumivarex

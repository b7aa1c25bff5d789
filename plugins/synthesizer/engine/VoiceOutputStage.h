#pragma once

#include "dsp/NodeProcessor.h"
#include "engine/VoiceFilter.h"

#include <array>

namespace lumivarex
{
/** What follows a voice's plan walk: the voice filter (stages 0 then 1 on the left, 2 then 3 on
    the right) and the de-click residual that lets a retriggered voice's old waveform fade
    instead of jumping. */
struct VoiceOutputStage
{
    static constexpr int numStages = 4;
    static constexpr int maxVoicesAtOnce = 64;
    static constexpr int maxSamplesAtOnce = 256;
    /** The filter's states are sanitized after the samples that end each settleInterval of the
        voices' step (the position counts the samples from the step's start), not after every
        sample: on the same samples whichever way a voice renders and wherever the host's blocks
        begin, so that its output depends on neither. Non-finite or tiny values live at most this
        long. A divisor of the step's length and a multiple of every lane width. */
    static constexpr int settleInterval = 16;
    static constexpr bool settlesAfter (int position) noexcept { return (position + 1) % settleInterval == 0; }

    std::array<VoiceFilter, numStages> filters;
    float declickResidual[2] {};
    float declickSlope[2] {};
    float lastOut[2] {};
    float prevOut[2] {};
    float declickDecay = 0.0f;
    /** The right stages hold what the left ones hold: true after a reset, false once the two
        channels went apart. While true and the input is mono, the left stages' work serves both. */
    bool stagesInStep = true;

    /** What the voice hands to the steps that run once for all voices (a mix point and what
        follows it) passes the voice filter too, as the voice's own output does: through the
        same coefficients and stages of its own, one set for each step input it feeds. Without
        it a mix point downstream would take the voice filter out of the sound. */
    struct Feed
    {
        int16_t step = -1;
        int8_t port = -1;
        float states[numStages][2] {};
    };
    static constexpr int maxFeeds = 16;
    std::array<Feed, maxFeeds> feeds {};
    int feedCount = 0;

    /** The stages of the feed into a step's input port: found, or made when `make` and there is
        room (beyond maxFeeds a feed passes unfiltered); null otherwise. */
    Feed* feedFor (int step, int port, bool make) noexcept;   // audio thread
    /** One sample through the voice filter's coefficients and the feed's own stages. */
    StereoSample filterFeed (Feed& feed, StereoSample in) const noexcept;   // audio thread
    void clearFeeds() noexcept { feedCount = 0; }   // audio thread

    void resetFilters() noexcept;   // audio thread
    void clearDeclick() noexcept;   // audio thread
    /** At a note start: the residual continues the old waveform from where it stood. */
    void startDeclick() noexcept;   // audio thread

    /** One sample through the four stages, at `position` in the voices' step; a non-finite output is 0. */
    StereoSample filter (StereoSample in, int position) noexcept;   // audio thread
    /** The de-click of one filtered sample. */
    StereoSample declick (StereoSample in) noexcept;   // audio thread

    /** n samples of up to 64 voices side by side, one voice per lane of four, eight or sixteen
        (by the processor's instruction set): filter, then de-click, the samples of filter and
        declick one sample at a time, bit for bit on every path. A mono input passes the same
        pointer for both channels. Outputs may be the inputs; n is at most maxSamplesAtOnce. With
        peaks, peaks[v] gets a bound on the magnitudes of voice v's output (at least its largest). The
        first sample lies at `position` in the voices' step. */
    static void processVoices (VoiceOutputStage* const* stages, int count, const float* const* inLeft,
                               const float* const* inRight, float* const* outLeft, float* const* outRight,
                               int n, float* peaks = nullptr, int position = 0) noexcept;   // audio thread
};
} // namespace lumivarex

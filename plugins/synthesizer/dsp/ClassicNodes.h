#pragma once

#include "dsp/NodeProcessor.h"

namespace lumivarex
{
/** Rows of the node-type table for the classic types 0-5 and 7-9, whose state lives directly in
    NodeProcessor. Only the Delay and Chorus are prepared: their lines are allocated then. */
struct ClassicNodeHooks
{
    /** Gain, WaveShaper, Distortion: left and right independently, same settings. */
    static StereoSample perChannel (NodeProcessor&, StereoSample, const NodeRecord&, double sampleRate) noexcept;
    /** Filter, Compressor, Oscilloscope, Chorus: the mono sum, each channel behind its input gate. */
    static StereoSample monoGated (NodeProcessor&, StereoSample, const NodeRecord&, double sampleRate) noexcept;
    /** Gain and Filter a block at a time while no knob modulation runs. */
    static void gainBlock (NodeProcessor&, const float* inL, const float* inR, float* outL, float* outR, int n,
                           const NodeRecord&, double sampleRate) noexcept;
    static void filterBlock (NodeProcessor&, const float* inL, const float* inR, float* outL, float* outR, int n,
                             const NodeRecord&, double sampleRate) noexcept;
    /** filterBlock of the same Filter in several voices at once, a voice per lane. */
    static void filterVoices (NodeProcessor* const* processors, int count, const float* const* inL, const float* const* inR,
                              float* const* outL, float* const* outR, int n, const NodeRecord&, double sampleRate) noexcept;
    /** Delay: as monoGated, and follows its output level for the tail. */
    static StereoSample delay (NodeProcessor&, StereoSample, const NodeRecord&, double sampleRate) noexcept;
    static bool delayRinging (const NodeProcessor&, const NodeRecord&) noexcept;
    /** The Delay's silence skipping (NodeTypeHooks). */
    static double delayTailLevel (const NodeProcessor&) noexcept;
    static int delayLongestHold (const NodeProcessor&) noexcept;
    static void delaySkipSilence (NodeProcessor&, int n) noexcept;
    /** Allocate the Delay's / Chorus's line when mayAllocate is set; ready once the line exists
        (its length does not depend on the rate). */
    static bool prepareDelay (NodeProcessor&, double sampleRate, int maxBlockSize, bool mayAllocate);
    static bool prepareChorus (NodeProcessor&, double sampleRate, int maxBlockSize, bool mayAllocate);
    /** Panner: equal-power pan of the mono sum with the hard-pan gate. */
    static StereoSample panner (NodeProcessor&, StereoSample, const NodeRecord&, double sampleRate) noexcept;

    /** The filter state and the level followers of the classic types as silence leaves them: a
        voice that went quiet stopped its nodes part way through their decay. */
    static void bringToRest (NodeProcessor&) noexcept;   // audio thread

    /** Fills the rows of the classic types in a table indexed by node type. */
    static void fillRows (NodeTypeHooks* table) noexcept;
};
} // namespace lumivarex

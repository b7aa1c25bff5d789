#pragma once

// Levels, clipping, invalid samples, stereo balance, dominant frequency and level over time of a
// rendered buffer, as the offline renderer reports them.

#include <juce_audio_basics/juce_audio_basics.h>

namespace lumivarex
{
/** The bin centre of the strongest component among bins 1..M/2-1 of a Hann-windowed FFT of the
    first M samples, M the largest of 4096, 2048, ..., 64 not above the count (the lowest bin on
    ties, bin 1 for silence); 0 for fewer than 64 samples. */
float findDominantFrequency (const float* samples, int count, double sampleRate);

/** {"durationS", "peakDbFs", "rmsDbFs", "leftRmsDb", "rightRmsDb", "stereoImbalanceDb", "peakHz",
    "dcOffset", "nanCount", "infCount", "clipSamples", "rmsTimeSeries", "windows"} of the buffer's
    mono mix (and of its first two channels); an empty object for a buffer without frames or
    channels. Non-finite samples are counted and left out of the mono sums. */
juce::var computeSignalMetrics (const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace lumivarex

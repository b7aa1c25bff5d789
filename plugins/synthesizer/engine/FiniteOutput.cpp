/*
 * The audio thread zeroes bad samples in place and raises a flag; a timer polls that flag and does
 * the logging, away from the audio thread.
 */
#include "engine/FiniteOutput.h"

#include <cmath>
#include <limits>

namespace lumivarex
{
FiniteOutput::FiniteOutput()
{
    startTimer (reportCheckIntervalMs);
}

FiniteOutput::~FiniteOutput()
{
    stopTimer();
}

// audio thread
void FiniteOutput::clean (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    // Already all zeros; taking a write pointer would also drop the buffer's clear mark.
    if (buffer.hasBeenCleared())
        return;

    n = juce::jmin (n, buffer.getNumSamples());
    bool any = false;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        // Without branches, so the loop runs as wide as the machine allows.
        for (int i = 0; i < n; ++i)
        {
            const float v = samples[i];
            // A NaN fails every comparison and infinity exceeds the maximum, so one test catches
            // both.
            const bool finite = std::abs (v) <= std::numeric_limits<float>::max();
            samples[i] = finite ? v : 0.0f;
            any |= ! finite;
        }
    }
    if (any)
        replaced.store (true, std::memory_order_relaxed);
}

void FiniteOutput::timerCallback()
{
    if (! hasReplacedAny())
        return;
    // The flag stays set, so a running timer would log again at each interval.
    stopTimer();
    juce::Logger::writeToLog ("Lumivarex: the output held samples that were not numbers (NaN or infinite); "
                              "they were replaced by silence");
}
} // namespace lumivarex

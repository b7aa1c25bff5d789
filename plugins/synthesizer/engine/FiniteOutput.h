#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>

namespace lumivarex
{
/** The last stage of every block: a sample that is not a finite number (a NaN or an infinity from
    whatever reached the instance) becomes silence, so the host never receives one. The first time
    that happens the message thread says so, once, on the error output. */
class FiniteOutput final : private juce::Timer
{
public:
    static constexpr int reportCheckIntervalMs = 500;

    /** Starts looking for something to report. Message thread. */
    FiniteOutput();
    ~FiniteOutput() override;

    /** Replaces the samples of the first n frames that are not finite with 0. */
    void clean (juce::AudioBuffer<float>& buffer, int n) noexcept;   // audio thread

    /** Whether any sample has been replaced since construction. */
    bool hasReplacedAny() const noexcept { return replaced.load (std::memory_order_relaxed); }

private:
    std::atomic<bool> replaced { false };

    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (FiniteOutput)
};
} // namespace lumivarex

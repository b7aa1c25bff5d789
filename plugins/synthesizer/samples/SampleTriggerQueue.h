#pragma once

// Auditions sent from the editor to the audio thread. The queue has a fixed room: when it is full
// the oldest trigger gives way, so triggers that no render takes never pile up. The message thread
// waits for the spin lock, which the audio thread holds only to copy a few triggers out; the audio
// thread only tries it and leaves the triggers for its next block when the try fails.

#include <juce_core/juce_core.h>

#include <array>

namespace lumivarex
{
template <typename Trigger, int capacity>
class SampleTriggerQueue
{
public:
    static constexpr int maxTriggers = capacity;
    using Batch = std::array<Trigger, (size_t) capacity>;

    void push (const Trigger& trigger) noexcept   // message thread
    {
        const juce::SpinLock::ScopedLockType hold (lock);
        if (count == capacity)
        {
            first = (first + 1) % capacity;
            --count;
        }
        triggers[(size_t) ((first + count) % capacity)] = trigger;
        ++count;
    }

    // Moves every queued trigger into `batch` in arrival order and answers their number; 0 when
    // the queue is empty or the other thread holds it right now.
    int takeAll (Batch& batch) noexcept   // audio thread
    {
        const juce::SpinLock::ScopedTryLockType hold (lock);
        if (! hold.isLocked())
            return 0;
        const int taken = count;
        for (int i = 0; i < taken; ++i)
            batch[(size_t) i] = triggers[(size_t) ((first + i) % capacity)];
        first = 0;
        count = 0;
        return taken;
    }

    int size() const noexcept
    {
        const juce::SpinLock::ScopedLockType hold (lock);
        return count;
    }

private:
    mutable juce::SpinLock lock;
    std::array<Trigger, (size_t) capacity> triggers {};
    int first = 0;
    int count = 0;
};
} // namespace lumivarex

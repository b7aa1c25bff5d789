#pragma once

#include "dsp/blocks/RestHash.h"

#include <cstdint>

namespace lumivarex
{
/** A stereo delay line with a running maximum: each push stores the new pair, returns the pair
    that entered window - 1 samples earlier and the largest absolute value of either channel over
    the last `window` pushes. A limiter scaling the delayed pair by a gain from that maximum sees
    every peak window - 1 samples before it reaches the output. Fixed storage: the maximum is
    kept in a monotonic queue on a ring, so nothing is allocated. */
class SlidingPeakWindow
{
public:
    static constexpr int capacity = 2048;

    struct Output
    {
        float left = 0.0f, right = 0.0f;   // delayed pair
        float peak = 0.0f;                 // window maximum
    };

    /** Clears the lines and the queue. */
    void prepare (double sampleRate) noexcept;

    /** Look-ahead in samples, limited to 2..capacity. */
    void setWindow (int samples) noexcept;
    int getWindow() const noexcept { return window; }
    /** Samples between a push and the push that returns it: window - 1. */
    int getDelay() const noexcept { return window - 1; }

    Output push (float left, float right) noexcept;   // audio thread

    /** Clears lines, index, counter and queue; the window stays. */
    void reset() noexcept;

    /** Rest on silence: the queue as seen from the newest push (places and counts move on), and
        whether the lines hold only zeros. */
    void addRestState (RestHash& h) const noexcept
    {
        h.add (sampleRate);
        h.add (window);
        h.add (queueSize);
        for (int k = 0; k < queueSize; ++k)
        {
            const int at = (queueFront + k) & mask;
            h.add (queueValue[at]);
            h.add (counter - queueNumber[at]);
        }
    }
    bool linesSilent() const noexcept { return holdsOnlyZeros (&lines[0][0], 2 * static_cast<size_t> (capacity)); }
    /** n pushes of silence into silent lines: the queue keeps one silent entry, the newest. */
    void skipSilentSamples (int n) noexcept   // audio thread
    {
        writeIndex = (writeIndex + n) & mask;
        counter += n;
        if (queueSize > 0)
            queueNumber[(queueFront + queueSize - 1) & mask] = counter - 1;
    }

private:
    static constexpr int mask = capacity - 1;
    static_assert ((capacity & mask) == 0, "capacity is a power of two");

    double sampleRate = 48000.0;
    int window = 2;
    float lines[2][capacity] {};
    int writeIndex = 0;
    int64_t counter = 0;

    // Queue entries, values strictly decreasing from front to back. It never holds more than
    // `window` entries because the front is trimmed before each append.
    int64_t queueNumber[capacity] {};
    float queueValue[capacity] {};
    int queueFront = 0;
    int queueSize = 0;
};
} // namespace lumivarex

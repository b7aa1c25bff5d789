/*
 * Delays a stereo pair while tracking the largest absolute value in the window. push stores the
 * pair, drops expired queue entries from the front and outdone ones from the back, appends the new
 * value and reads the maximum at the front. The push counter tells the age of an entry, so it must
 * step together with the write index.
 */
#include "dsp/SlidingPeakWindow.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lumivarex
{
void SlidingPeakWindow::prepare (double sr) noexcept
{
    sampleRate = sr;
    setWindow (window);
    reset();
}

void SlidingPeakWindow::setWindow (int samples) noexcept
{
    window = std::clamp (samples, 2, capacity);
}

void SlidingPeakWindow::reset() noexcept
{
    for (auto& line : lines)
        std::fill (std::begin (line), std::end (line), 0.0f);
    writeIndex = 0;
    counter = 0;
    queueFront = 0;
    queueSize = 0;
}

SlidingPeakWindow::Output SlidingPeakWindow::push (float left, float right) noexcept
{
    lines[0][writeIndex] = left;
    lines[1][writeIndex] = right;
    const float v = std::max (std::fabs (left), std::fabs (right));

    // Drop entries that left the window first (the new entry is always inside it), so the ring
    // never needs more than `window` places.
    const int64_t oldest = counter - window + 1;
    while (queueSize > 0 && queueNumber[queueFront] < oldest)
    {
        queueFront = (queueFront + 1) & mask;
        --queueSize;
    }
    // A smaller or equal older value can no longer be the maximum: with 0.9, 0.5, 0.3 queued, a
    // new 0.5 leaves 0.9, 0.5.
    while (queueSize > 0 && v >= queueValue[(queueFront + queueSize - 1) & mask])
        --queueSize;
    const int back = (queueFront + queueSize) & mask;
    queueNumber[back] = counter;
    queueValue[back] = v;
    ++queueSize;

    Output out;
    out.peak = queueValue[queueFront];
    const int readIndex = (writeIndex - window + 1) & mask;
    out.left = lines[0][readIndex];
    out.right = lines[1][readIndex];

    writeIndex = (writeIndex + 1) & mask;
    ++counter;
    return out;
}
} // namespace lumivarex

/*
 * Condenses per-sample levels into dB entries in a ring that another thread can read without
 * locks. push() gathers samples until a span is full, stores three values and then raises the
 * write count. prepare() has to run first; until then push() does nothing and getEntry() returns a
 * silent entry.
 */
#include "dsp/LevelHistory.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

namespace lumivarex
{
void LevelHistory::prepare (int newSamplesPerEntry)
{
    if (values == nullptr)
    {
        // Zeros left unwritten: every voice's engine has a history, and its pages cost nothing
        // until a voice that plays writes them.
        static_assert (std::is_trivially_default_constructible_v<std::atomic<float>>
                       && std::is_trivially_destructible_v<std::atomic<float>>);
        // Trivial construction leaves the allocator's zeros untouched, and trivial destruction
        // lets FreeBlock release the block without destroying elements.
        values.reset (new (LargeBlockAllocator<std::atomic<float>>().allocate (storageSize)) std::atomic<float>[storageSize]);
    }
    samplesPerEntry = std::max (1, newSamplesPerEntry);
    resetRunning();
}

void LevelHistory::resetRunning() noexcept
{
    writeCount.store (0, std::memory_order_release);
    count = 0;
    maxPeak = 0.0f;
    minGain = 0.0f;
    sumSquares = 0.0;
}

void LevelHistory::push (float peak, float gain, float level) noexcept   // audio thread
{
    if (values == nullptr)
        return;
    maxPeak = std::max (maxPeak, peak);
    // Starting from 1 means a gain above 1 is recorded as 0 dB.
    minGain = std::min (minGain == 0.0f ? 1.0f : minGain, gain);
    sumSquares += static_cast<double> (level) * level;
    if (++count < samplesPerEntry)
        return;

    const double rmsLevel = std::sqrt (sumSquares / count);
    const float g = std::clamp (minGain, 0.0f, 1.0f);
    const uint32_t n = writeCount.load (std::memory_order_relaxed);
    // Entry 8193 lands at slot 1, value index 3. As 8192 divides 2^32, the slots also stay in
    // sequence when the counter wraps.
    const size_t at = 3 * static_cast<size_t> (n % static_cast<uint32_t> (numEntries));
    values[at].store (maxPeak > 1.0e-7f ? 20.0f * std::log10 (maxPeak) : -120.0f, std::memory_order_relaxed);
    values[at + 1].store (g > 1.0e-7f ? 20.0f * std::log10 (g) : 0.0f, std::memory_order_relaxed);
    values[at + 2].store (rmsLevel > 1.0e-7 ? static_cast<float> (20.0 * std::log10 (rmsLevel)) : -120.0f,
                          std::memory_order_relaxed);
    // Released after the three values, so a reader that acquires this count sees them.
    writeCount.store (n + 1, std::memory_order_release);
    count = 0;
    maxPeak = 0.0f;
    minGain = 0.0f;
    sumSquares = 0.0;
}

LevelHistory::Entry LevelHistory::getEntry (int index) const noexcept
{
    if (values == nullptr)
        return { -120.0f, 0.0f, -120.0f };
    // Negative indices wrap as well: -1 gives entry 8191, value index 24573.
    const size_t at = 3 * static_cast<size_t> (((index % numEntries) + numEntries) % numEntries);
    return { values[at].load (std::memory_order_relaxed), values[at + 1].load (std::memory_order_relaxed),
             values[at + 2].load (std::memory_order_relaxed) };
}
} // namespace lumivarex

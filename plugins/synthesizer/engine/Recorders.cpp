#include "engine/Recorders.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void BlockTimingRing::reset() noexcept
{
    for (auto& d : durationsMs)
        d.store (0.0f, std::memory_order_relaxed);

    writeIndex.store (0);
    overBudgetCount.store (0);
    blockCount.store (0);
}

void BlockTimingRing::setBudget (double sampleRate, int blockSize) noexcept
{
    if (sampleRate > 0.0 && blockSize > 0)
        budgetMs = (double) blockSize * 1000.0 / sampleRate;
}

BlockTimingStats BlockTimingRing::computeStats() const
{
    BlockTimingStats s;
    s.budgetMs = budgetMs;
    s.overBudgetCount = overBudgetCount.load();
    s.blockCount = blockCount.load();

    // A count that wrapped past the int range still means every slot holds a recent block.
    const int n = s.blockCount < 0 ? size : std::min (s.blockCount, size);

    if (n <= 0)
        return s;

    std::array<float, size> sorted;
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        sorted[(size_t) i] = durationsMs[(size_t) i].load (std::memory_order_relaxed);
        sum += (double) sorted[(size_t) i];
    }

    std::sort (sorted.begin(), sorted.begin() + n);

    const int last = n - 1;
    const auto at = [&] (double fraction)
    {
        const int index = juce::jlimit (0, last, (int) std::floor ((double) last * fraction));
        return (double) sorted[(size_t) index];
    };

    s.meanMs = sum / (double) n;
    s.sampleCount = n;
    s.p50Ms = at (0.5);
    s.p95Ms = at (0.95);
    s.p99Ms = at (0.99);
    s.worstMs = (double) sorted[(size_t) last];
    return s;
}

// audio thread
void recordBlockDuration (BlockTimingRing& ring, double ms) noexcept
{
    const int before = ring.writeIndex.fetch_add (1);
    const int slot = (int) ((uint32_t) before % (uint32_t) BlockTimingRing::size);

    ring.durationsMs[(size_t) slot].store ((float) ms, std::memory_order_relaxed);
    ring.blockCount.fetch_add (1);

    if (ring.budgetMs > 0.0 && ms > ring.budgetMs)
        ring.overBudgetCount.fetch_add (1);
}

// audio thread
void recordBlockTime (BlockTimingRing& ring, int64_t startTicks) noexcept
{
    const auto elapsed = juce::Time::getHighResolutionTicks() - startTicks;
    recordBlockDuration (ring, (double) elapsed / (double) juce::Time::getHighResolutionTicksPerSecond() * 1000.0);
}

//==============================================================================
void CaptureBuffer::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : defaultSampleRate;
    const int frames = std::max (1, (int) std::ceil (sampleRate * maxSeconds));

    if (audio.getNumChannels() != 2 || audio.getNumSamples() != frames)
        audio.setSize (2, frames);

    audio.clear();
    armed.store (false);
    writePosition.store (0);
}

// audio thread
void CaptureBuffer::capture (const juce::AudioBuffer<float>& block) noexcept
{
    if (! armed.load (std::memory_order_acquire))
        return;

    int pos = writePosition.load (std::memory_order_acquire);
    const int k = std::min (audio.getNumSamples() - pos, block.getNumSamples());

    if (k <= 0)
    {
        armed.store (false);
        return;
    }

    const int channels = block.getNumChannels();

    if (channels > 0)
    {
        audio.copyFrom (0, pos, block, 0, 0, k);
        audio.copyFrom (1, pos, block, std::min (1, channels - 1), 0, k);
    }
    else
    {
        // Frames of silence rather than whatever an earlier take left there.
        audio.clear (pos, k);
    }

    // A re-arm from the message thread while this block was copied restarts the take at 0; that
    // reset wins over this block's advance.
    if (writePosition.compare_exchange_strong (pos, pos + k, std::memory_order_acq_rel) && pos + k >= audio.getNumSamples())
        armed.store (false);
}

void CaptureBuffer::arm() noexcept
{
    writePosition.store (0);
    armed.store (true);
}

void CaptureBuffer::clear() noexcept
{
    armed.store (false);
    writePosition.store (0);
}

int CaptureBuffer::stop() noexcept
{
    armed.store (false);
    return writePosition.load();
}

//==============================================================================
// audio thread
void OutputScopeRing::measurePeaks (const juce::AudioBuffer<float>& block) noexcept
{
    const int channels = block.getNumChannels();
    const int n = block.getNumSamples();
    const float left = channels > 0 ? block.getMagnitude (0, 0, n) : 0.0f;
    const float right = channels > 1 ? block.getMagnitude (1, 0, n) : left;

    peakL.store (left, std::memory_order_relaxed);
    peakR.store (right, std::memory_order_relaxed);
}

// audio thread
void OutputScopeRing::write (const juce::AudioBuffer<float>& block) noexcept
{
    if (block.getNumChannels() < 1)
        return;

    const float* left = block.getReadPointer (0);
    const bool silent = block.hasBeenCleared();

    // Only this thread writes the counter: one store after the block's samples advances it as
    // atomic increments would, without a locked read-modify-write or a store per sample.
    // The count wraps as an unsigned number would.
    auto count = static_cast<uint32_t> (writeCounter.load (std::memory_order_relaxed));
    const int n = std::max (block.getNumSamples(), 0);
    // An idle instance's ring already holds nothing but zeros: only the counter moves.
    if (silent && zeroesWritten >= size)
    {
        writeCounter.store (static_cast<int> (count + (uint32_t) n), std::memory_order_release);
        return;
    }
    // In at most two runs, up to the end of the ring and on from its start, with no wrap to work
    // out per sample.
    for (int done = 0; done < n;)
    {
        const int at = positionOf (static_cast<int> (count + (uint32_t) done));
        const int run = std::min (n - done, size - at);
        for (int i = 0; i < run; ++i)
            samples[(size_t) (at + i)].store (silent ? 0.0f : left[done + i], std::memory_order_relaxed);
        done += run;
    }
    int trailingZeroes = n;
    if (! silent)
        for (trailingZeroes = 0; trailingZeroes < n; ++trailingZeroes)
            if (const float v = left[n - 1 - trailingZeroes]; ! (v == 0.0f && ! std::signbit (v)))
                break;
    zeroesWritten = trailingZeroes == n ? std::min (size, zeroesWritten + n) : trailingZeroes;
    writeCounter.store (static_cast<int> (count + (uint32_t) n), std::memory_order_release);
}
} // namespace lumivarex

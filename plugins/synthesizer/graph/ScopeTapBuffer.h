#pragma once

#include <atomic>
#include <cstdint>

namespace lumivarex
{

/** Output samples of one Oscilloscope node, written by the audio thread and read by the
    editor that owns the buffer. A record only points at it; copies share the buffer. */
struct ScopeTapBuffer
{
    static constexpr int numSamples = 4096;

    // Relaxed atomics: the editor reads while the audio thread writes; a plain store on x86.
    std::atomic<float> samples[numSamples] {};
    std::atomic<uint32_t> writeCount { 0 };

    // audio thread
    void push (float x) noexcept
    {
        const auto index = writeCount.load (std::memory_order_relaxed) % static_cast<uint32_t> (numSamples);
        samples[index].store (x, std::memory_order_relaxed);
        writeCount.fetch_add (1, std::memory_order_release);
    }

    /** n pushes of +0 at once. */
    void pushSilence (int n) noexcept   // audio thread
    {
        if (n <= 0)
            return;
        const auto index = writeCount.load (std::memory_order_relaxed) % static_cast<uint32_t> (numSamples);
        for (int i = 0; i < n && i < numSamples; ++i)
            samples[(index + static_cast<uint32_t> (i)) % static_cast<uint32_t> (numSamples)].store (0.0f, std::memory_order_relaxed);
        writeCount.fetch_add (static_cast<uint32_t> (n), std::memory_order_release);
    }
};

} // namespace lumivarex

#pragma once

// The audio thread's recorders read by the editors: block timing, output capture and the output
// scope. Each has one writer (the audio thread) and unlocked readers on the message thread; every
// shared value is a single atomic, so a reader may see a value one block older or newer but never
// a torn one.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace lumivarex
{
struct BlockTimingStats
{
    double meanMs = 0.0;
    double p50Ms = 0.0;
    double p95Ms = 0.0;
    double p99Ms = 0.0;
    double worstMs = 0.0;
    int overBudgetCount = 0;
    int sampleCount = 0; // durations used, at most BlockTimingRing::size
    int blockCount = 0;
    double budgetMs = 0.0;
};

// Durations of the last 1024 audio blocks.
struct BlockTimingRing
{
    static constexpr int size = 1024;
    static constexpr double defaultBudgetMs = 5.333;

    std::array<std::atomic<float>, size> durationsMs {};
    std::atomic<int> writeIndex { 0 }; // durations written; the next slot is writeIndex mod size
    std::atomic<int> overBudgetCount { 0 };
    std::atomic<int> blockCount { 0 };
    double budgetMs = defaultBudgetMs; // set only while no block runs (prepare)

    // Zeroes the durations and the three counters; the budget stays.
    void reset() noexcept;
    // The time one block may take; kept as it was unless both figures are above 0.
    void setBudget (double sampleRate, int blockSize) noexcept;
    // Message thread; works on a local copy of the durations.
    BlockTimingStats computeStats() const;
};

// audio thread: the block that started at startTicks (juce::Time::getHighResolutionTicks) ends now.
void recordBlockTime (BlockTimingRing& ring, int64_t startTicks) noexcept;
// audio thread: records one measured block duration.
void recordBlockDuration (BlockTimingRing& ring, double ms) noexcept;

//==============================================================================
// Up to ten seconds of the stereo output, recorded while armed.
struct CaptureBuffer
{
    static constexpr double defaultSampleRate = 48000.0;
    static constexpr double maxSeconds = 10.0;

    double sampleRate = defaultSampleRate;
    juce::AudioBuffer<float> audio;      // 2 channels, sized only by prepare
    std::atomic<int> writePosition { 0 }; // frames recorded since the last arm
    std::atomic<bool> armed { false };

    // Message thread, while no block runs: sizes the storage for ten seconds at the rate (48000
    // when the rate is not above 0), clears it and disarms.
    void prepare (double newSampleRate);

    // audio thread: appends the block while armed and disarms once the storage is full. A mono
    // block fills both channels. Never allocates.
    void capture (const juce::AudioBuffer<float>& block) noexcept;

    // Message thread. None of these clears the recorded audio.
    void arm() noexcept;
    void clear() noexcept;
    // Disarms and returns the number of frames at the start of audio that form the take, at
    // sampleRate; read after disarming so no frame beyond it is still being written.
    int stop() noexcept;
};

//==============================================================================
// The last 4096 samples of the left output and the last block's peaks.
struct OutputScopeRing
{
    static constexpr int size = 4096;

    std::array<std::atomic<float>, size> samples {};
    std::atomic<int> writeCounter { 0 }; // wraps; readers use its low 12 bits
    std::atomic<float> peakL { 0.0f };
    std::atomic<float> peakR { 0.0f };
    // audio thread only: how many of the samples written last are +0 (at most size; the ring
    // starts as zeros). Once it is the whole ring, a silent block changes no sample.
    int zeroesWritten = size;

    static int positionOf (int counter) noexcept { return (int) ((uint32_t) counter & (uint32_t) (size - 1)); }
    int nextWritePosition() const noexcept { return positionOf (writeCounter.load (std::memory_order_acquire)); }

    // audio thread: largest absolute sample of channel 0 and 1 (channel 0 again for a mono block,
    // 0 for a block without channels).
    void measurePeaks (const juce::AudioBuffer<float>& block) noexcept;
    // audio thread: appends channel 0 of the block, then moves the counter past it.
    void write (const juce::AudioBuffer<float>& block) noexcept;
};
} // namespace lumivarex

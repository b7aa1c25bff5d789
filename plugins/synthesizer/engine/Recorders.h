#pragma once

// The audio thread's recorders read by the editors: block timing, output capture and the output
// scope. Recording and statistics are added with the block timing work; these are the shapes the
// processor owns from construction.

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>

namespace lumivarex
{
struct BlockTimingRing
{
    static constexpr int size = 1024;
    std::array<float, size> durationsMs {};
    std::atomic<int> writeIndex { 0 };
    std::atomic<int> overBudgetCount { 0 };
    std::atomic<int> blockCount { 0 };
    double budgetMs = 5.333;
};

struct CaptureBuffer
{
    double sampleRate = 48000.0;
    juce::AudioBuffer<float> audio;
    std::atomic<int> writePosition { 0 };
    std::atomic<bool> armed { false };
};

struct OutputScopeRing
{
    static constexpr int size = 4096;
    std::array<std::atomic<float>, size> samples {};
    std::atomic<int> writeCounter { 0 };
    std::atomic<float> peakL { 0.0f };
    std::atomic<float> peakR { 0.0f };
};
} // namespace lumivarex

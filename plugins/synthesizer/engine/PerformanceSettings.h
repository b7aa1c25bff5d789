#pragma once

#include <atomic>

namespace lumivarex
{
// Run-time performance options; field names are the JSON keys of the settings functions.
// Written by the message thread, read by the audio thread once per block.
struct PerformanceSettings
{
    static constexpr int minVoices = 1;
    static constexpr int maxVoiceLimit = 64;

    std::atomic<int> maxVoices { 64 };
    std::atomic<bool> oversampleEnabled { true };
    std::atomic<bool> blockRateKEngines { true };
    std::atomic<bool> modShapeCacheOn { true };
    std::atomic<bool> masterScopeOn { true };
    std::atomic<bool> phaseOutputOn { true };
};
} // namespace lumivarex

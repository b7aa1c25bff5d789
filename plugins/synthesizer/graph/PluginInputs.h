#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace lumivarex
{
/** Input buffers of the 32 hosted plug-in slots for this block. */
struct PluginInputs
{
    static constexpr int numSlots = 32;
    std::array<juce::AudioBuffer<float>*, numSlots> buffers {};
    std::array<bool, numSlots> hasInstance {};
};
} // namespace lumivarex

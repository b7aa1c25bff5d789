#pragma once

#include "engine/SynthVoice.h"

#include <array>
#include <atomic>
#include <memory>

namespace lumivarex
{
// Allocates notes to the 64 voices. Allocation, stealing and MPE arrive with the voice work.
class VoiceManager
{
public:
    static constexpr int numVoices = 64;

    VoiceManager()
    {
        for (auto& v : voices)
            v = std::make_unique<SynthVoice>();
    }

    SynthVoice* getVoice (int index) const { return index >= 0 && index < numVoices ? voices[(size_t) index].get() : nullptr; }

    void setVoiceLimit (int limit) { voiceLimit.store (juce::jlimit (1, numVoices, limit)); }
    int getVoiceLimit() const { return voiceLimit.load(); }

private:
    std::array<std::unique_ptr<SynthVoice>, numVoices> voices;
    std::atomic<int> voiceLimit { numVoices };
};
} // namespace lumivarex

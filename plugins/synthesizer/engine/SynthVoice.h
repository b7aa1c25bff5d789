#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex
{
// One voice: oscillators, envelopes, LFOs and its own node processors. Filled by the voice work.
class SynthVoice
{
public:
    SynthVoice() = default;
};
} // namespace lumivarex

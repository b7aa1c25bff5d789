#include "engine/SynthProcessor.h"

namespace lumivarex
{
SynthProcessor::SynthProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

SynthProcessor::~SynthProcessor() = default;
} // namespace lumivarex

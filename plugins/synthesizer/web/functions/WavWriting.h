#pragma once

// The one WAV form the page's audio leaves in: linear PCM, 24 bits, no metadata.

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace lumivarex
{
/** Writes every frame of the buffer to the stream as a 24-bit PCM WAV file at the rate and
    completes its header. False when no writer can be made for the stream or the write fails. */
bool writePcm24Wav (std::unique_ptr<juce::OutputStream> stream, const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace lumivarex

#include "web/functions/WavWriting.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace lumivarex
{
bool writePcm24Wav (std::unique_ptr<juce::OutputStream> stream, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    constexpr int bitsPerSample = 24;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;   // the stream is still ours and goes with the pointer
    stream.release();   // the writer owns it now, and completes the header when it goes

    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace lumivarex

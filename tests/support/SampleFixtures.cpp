#include "support/SampleFixtures.h"

#include <cmath>
#include <memory>

namespace lumivarex::test
{
float fixtureSample (int channel, int index, double rate)
{
    const double hz = 440.0 * (channel + 1);
    return (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * index / rate));
}

juce::MemoryBlock encodeAudioBytes (const juce::String& extension, const juce::AudioBuffer<float>& signal, double rate, int bits)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (extension == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".aif")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (extension == ".ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        return {};

    juce::MemoryBlock bytes;
    {
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        const int quality = extension == ".ogg" ? 5 : 0;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream, rate, (unsigned int) signal.getNumChannels(), bits, {}, quality));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }
    return bytes;
}

namespace
{
juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty() || ! file.getParentDirectory().createDirectory().wasOk()
        || ! file.replaceWithData (bytes.getData(), bytes.getSize()))
        return {};
    return file;
}

juce::AudioBuffer<float> fixtureSignal (const AudioFixture& fixture)
{
    juce::AudioBuffer<float> signal (fixture.channels, fixture.samples);
    for (int c = 0; c < fixture.channels; ++c)
        for (int i = 0; i < fixture.samples; ++i)
            signal.setSample (c, i, fixtureSample (c, i, fixture.rate));
    return signal;
}
} // namespace

juce::MemoryBlock makeAudioFileBytes (const AudioFixture& fixture)
{
    return encodeAudioBytes (fixture.extension, fixtureSignal (fixture), fixture.rate, fixture.bits);
}

juce::File writeAudioFile (const juce::File& file, const AudioFixture& fixture)
{
    return writeBytes (file, makeAudioFileBytes (fixture));
}

juce::AudioBuffer<float> constantSignal (float value, int length)
{
    juce::AudioBuffer<float> signal (1, length);
    juce::FloatVectorOperations::fill (signal.getWritePointer (0), value, length);
    return signal;
}

float rampValue (int index) { return 1.0e-4f * (float) (index + 1); }

juce::AudioBuffer<float> rampSignal (int length, int channels, float second)
{
    juce::AudioBuffer<float> signal (channels, length);
    for (int i = 0; i < length; ++i)
    {
        signal.setSample (0, i, rampValue (i));
        if (channels > 1)
            signal.setSample (1, i, second);
    }
    return signal;
}

juce::AudioBuffer<float> sineSignal (double hz, int length, double rate)
{
    juce::AudioBuffer<float> signal (1, length);
    for (int i = 0; i < length; ++i)
        signal.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));
    return signal;
}

juce::File writeSignalFile (const juce::File& file, const juce::AudioBuffer<float>& signal, double rate)
{
    return writeBytes (file, encodeAudioBytes (".wav", signal, rate, 32));
}

juce::File writeMp3File (const juce::File& file, const juce::AudioBuffer<float>& signal, double rate)
{
    const auto wav = writeBytes (file.withFileExtension (".source.wav"), encodeAudioBytes (".wav", signal, rate, 16));
    if (wav == juce::File())
        return {};

    juce::ChildProcess lame;
    const juce::StringArray command { "lame", "--quiet", "-b", "128", wav.getFullPathName(), file.getFullPathName() };
    const bool ran = lame.start (command) && lame.waitForProcessToFinish (30000) && lame.getExitCode() == 0;
    wav.deleteFile();
    return ran && file.existsAsFile() ? file : juce::File();
}

juce::File writeMp3File (const juce::File& file, const AudioFixture& fixture)
{
    return writeMp3File (file, fixtureSignal (fixture), fixture.rate);
}
} // namespace lumivarex::test

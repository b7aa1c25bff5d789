#include "samples/SampleDecoding.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace lumivarex
{
namespace
{
bool isPlainFile (const juce::File& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::path (file.getFullPathName().toStdString()), error);
}
} // namespace

bool isReadableSampleFile (const juce::File& file)
{
    return file != juce::File() && isPlainFile (file) && file.getSize() <= maxSampleFileBytes;
}

bool readSampleFileBytes (const juce::File& file, juce::MemoryBlock& bytes)
{
    bytes.reset();
    if (! isReadableSampleFile (file))
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    // The size is taken again from the open file; one byte more than the cap is asked for so a
    // file that grew past it is caught.
    const auto expected = in.getTotalLength();
    if (expected < 0 || expected > maxSampleFileBytes)
        return false;

    const auto got = in.readIntoMemoryBlock (bytes, (ssize_t) maxSampleFileBytes + 1);
    if ((juce::int64) got != expected)
    {
        bytes.reset();
        return false;
    }
    return true;
}

DecodedSample decodeSampleStream (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream,
                                  double targetRate)
{
    DecodedSample result;
    if (stream == nullptr)
        return result;

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > maxSampleFrames)
        return result;

    const double fileRate = reader->sampleRate;
    if (! std::isfinite (fileRate) || fileRate <= 0.0)
        return result;

    const int channels = (int) std::clamp<juce::int64> ((juce::int64) reader->numChannels, 1, 2);
    const int n = (int) reader->lengthInSamples;

    juce::AudioBuffer<float> read (channels, n);
    read.clear();
    if (! reader->read (&read, 0, n, 0, true, channels > 1))
        return result;

    result.fileRate = fileRate;
    const double ratio = fileRate / targetRate;
    if (targetRate <= 0.0 || std::abs (ratio - 1.0) < 1e-6)
    {
        result.buffer = makeSharedSampleBuffer (std::move (read));
        return result;
    }

    const double outLength = std::ceil ((double) n / ratio);
    if (! (outLength >= 1.0) || outLength > (double) maxSampleFrames)
        return {};

    const int out = (int) outLength;
    juce::AudioBuffer<float> converted (channels, out);
    for (int ch = 0; ch < channels; ++ch)
    {
        juce::LagrangeInterpolator interpolator;
        interpolator.reset();
        // Past the last input sample the interpolator reads silence rather than beyond the buffer.
        interpolator.process (ratio, read.getReadPointer (ch), converted.getWritePointer (ch), out, n, 0);
    }
    result.buffer = makeSharedSampleBuffer (std::move (converted));
    return result;
}

DecodedSample decodeSampleFile (juce::AudioFormatManager& formats, const juce::File& file, double targetRate)
{
    if (! isReadableSampleFile (file))
        return {};

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return {};
    return decodeSampleStream (formats, std::move (stream), targetRate);
}

DecodedSample decodeSampleMemory (juce::AudioFormatManager& formats, const void* data, size_t size, double targetRate)
{
    if (data == nullptr || size == 0)
        return {};
    return decodeSampleStream (formats, std::make_unique<juce::MemoryInputStream> (data, size, false), targetRate);
}

bool computeWaveformPeaks (const juce::AudioBuffer<float>* buffer, int bins, std::vector<float>& peaks)
{
    if (bins < 1)
        bins = 256;
    if (buffer == nullptr || buffer->getNumSamples() <= 0)
        return false;

    const int length = buffer->getNumSamples();
    const double perBin = (double) length / (double) bins;
    peaks.assign ((size_t) bins * 2, 0.0f);
    for (int i = 0; i < bins; ++i)
    {
        const int from = (int) std::floor (perBin * i);
        const int to = std::min ((int) std::ceil (perBin * (i + 1)), length);
        float lo = 0.0f, hi = 0.0f;
        for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
        {
            const float* x = buffer->getReadPointer (ch);
            for (int k = from; k < to; ++k)
            {
                lo = std::min (lo, x[k]);
                hi = std::max (hi, x[k]);
            }
        }
        peaks[(size_t) i * 2] = lo;
        peaks[(size_t) i * 2 + 1] = hi;
    }
    return true;
}
} // namespace lumivarex

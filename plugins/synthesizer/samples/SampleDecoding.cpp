#include "samples/SampleDecoding.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace lumivarex
{
namespace
{
// Frames decoded per read: progress, a stop and the end of compressed data are seen between them.
constexpr int chunkFrames = 1 << 16;
// Silence that a compressed file's claimed length runs on into once its bytes are used up is
// dropped when it is longer than this (a header may claim far more than the data holds).
constexpr juce::int64 longestTrailingSilence = 2 * chunkFrames;

bool isPlainFile (const juce::File& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::path (file.getFullPathName().toStdString()), error);
}

juce::String megabytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MiB";
}

DecodedSample failure (const juce::String& error)
{
    DecodedSample result;
    result.error = error;
    return result;
}

juce::String budgetError (const SampleDecodeOptions& options, juce::int64 neededBytes)
{
    return "the sample memory budget is used up ("
         + (options.budget != nullptr ? options.budget->describeShortfall (neededBytes) : megabytes (neededBytes)) + ")";
}

juce::int64 bufferBytes (int channels, juce::int64 frames)
{
    return (juce::int64) channels * frames * (juce::int64) sizeof (float);
}

SampleMemoryBudget::Charge openCharge (const SampleDecodeOptions& options)
{
    return options.budget != nullptr ? options.budget->open() : SampleMemoryBudget::Charge();
}

bool isUncompressed (const juce::AudioFormat& format)
{
    return dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr
        || dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr;
}

struct OpenedReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool uncompressed = false;
};

// The formats with a header of their own are asked first; MP3, whose decoder takes any bytes
// that happen to look like a frame, only for a file that says it is one.
OpenedReader openReader (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream,
                         const juce::String& extension)
{
    const bool mayBeMp3 = extension.isEmpty() || extension.equalsIgnoreCase (".mp3");
    std::vector<juce::AudioFormat*> order;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (auto* format = formats.getKnownFormat (i); dynamic_cast<juce::MP3AudioFormat*> (format) == nullptr)
            order.push_back (format);
    if (mayBeMp3)
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
            if (auto* format = formats.getKnownFormat (i); dynamic_cast<juce::MP3AudioFormat*> (format) != nullptr)
                order.push_back (format);

    const auto start = stream->getPosition();
    for (auto* format : order)
    {
        stream->setPosition (start);
        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release();   // the reader owns it now
            return { std::unique_ptr<juce::AudioFormatReader> (reader), isUncompressed (*format) };
        }
    }
    return {};
}

// What the header claims, checked before a byte of audio is read.
juce::String headerProblem (const juce::AudioFormatReader& reader, bool uncompressed)
{
    if (reader.numChannels > (unsigned int) maxSampleFileChannels)
        return "it claims " + juce::String (reader.numChannels) + " channels; at most "
             + juce::String (maxSampleFileChannels) + " are read";
    const double rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate < lowestSampleFileRate || rate > highestSampleFileRate)
        return "its sample rate (" + juce::String (rate) + " Hz) is outside " + juce::String ((int) lowestSampleFileRate)
             + " to " + juce::String ((int) highestSampleFileRate) + " Hz";
    if (uncompressed)
    {
        const auto bits = reader.bitsPerSample;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return "its samples have " + juce::String (bits) + " bits; 8, 16, 24 or 32 are read";
    }
    if (reader.lengthInSamples <= 0)
        return "it holds no audio";
    return {};
}

juce::String tooLong (juce::int64 frames)
{
    return "it is too long (" + juce::String (frames) + " frames; at most " + juce::String (maxSampleFrames) + ")";
}

// The decoded audio, growing as compressed data arrives; silence is kept aside until sound
// follows it, so a claimed length that runs past the data costs no memory.
class GrowingBuffer
{
public:
    GrowingBuffer (int numChannels, juce::int64 claimed, SampleMemoryBudget::Charge&& c)
        : charge (std::move (c)), channels (numChannels), claimedFrames (claimed)
    {
    }

    // Appends `count` frames of `chunk`; false when the budget has no room.
    bool append (const juce::AudioBuffer<float>& chunk, int count)
    {
        int last = count - 1;
        for (; last >= 0; --last)
        {
            bool silent = true;
            for (int ch = 0; ch < channels && silent; ++ch)
                silent = chunk.getSample (ch, last) == 0.0f;
            if (! silent)
                break;
        }
        if (last < 0)
        {
            pendingSilence += count;
            return true;
        }
        if (! materialiseSilence() || ! reserve (kept + last + 1))
            return false;
        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, (int) kept, chunk, ch, 0, last + 1);
        kept += last + 1;
        pendingSilence = count - (last + 1);
        return true;
    }

    // Silence at the end is kept unless it ran on past the data for long.
    bool finish (bool dropTrailingSilence)
    {
        if (dropTrailingSilence)
            pendingSilence = 0;
        if (! materialiseSilence())
            return false;
        if (kept < audio.getNumSamples())
        {
            juce::AudioBuffer<float> exact (channels, (int) kept);
            for (int ch = 0; ch < channels; ++ch)
                exact.copyFrom (ch, 0, audio, ch, 0, (int) kept);
            audio = std::move (exact);
            charge.shrinkTo (bufferBytes (channels, kept));
        }
        return true;
    }

    juce::int64 frames() const noexcept { return kept; }
    juce::int64 silenceAtEnd() const noexcept { return pendingSilence; }
    juce::int64 neededBytes() const noexcept { return bufferBytes (channels, kept + pendingSilence); }

    juce::AudioBuffer<float> audio;
    SampleMemoryBudget::Charge charge;

private:
    bool materialiseSilence()
    {
        if (pendingSilence <= 0)
            return true;
        if (! reserve (kept + pendingSilence))
            return false;
        audio.clear ((int) kept, (int) pendingSilence);
        kept += pendingSilence;
        pendingSilence = 0;
        return true;
    }

    bool reserve (juce::int64 frames)
    {
        if (frames <= audio.getNumSamples())
            return true;
        const auto grown = std::min (claimedFrames, std::max (frames, (juce::int64) audio.getNumSamples() * 2));
        if (! charge.grow (bufferBytes (channels, grown - audio.getNumSamples())))
            return false;
        audio.setSize (channels, (int) grown, true, false, false);
        return true;
    }

    int channels;
    juce::int64 claimedFrames;
    juce::int64 kept = 0;
    juce::int64 pendingSilence = 0;
};

bool stopped (const SampleDecodeOptions& options)
{
    return options.shouldStop && options.shouldStop();
}

void report (const SampleDecodeOptions& options, juce::int64 done, juce::int64 total)
{
    if (options.progress && total > 0)
        options.progress (std::clamp ((double) done / (double) total, 0.0, 1.0));
}
} // namespace

bool isReadableSampleFile (const juce::File& file)
{
    return sampleFileProblem (file).isEmpty();
}

juce::String sampleFileProblem (const juce::File& file)
{
    if (file == juce::File() || ! file.exists())
        return "the file does not exist";
    if (! isPlainFile (file))
        return "it is not a plain file";
    if (file.getSize() > maxSampleFileBytes)
        return "it is larger than " + megabytes (maxSampleFileBytes);
    return {};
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
                                  double targetRate, const SampleDecodeOptions& options)
{
    if (stream == nullptr)
        return failure ("it cannot be read");

    const auto streamBytes = stream->getTotalLength();
    auto opened = openReader (formats, std::move (stream), options.extension);
    auto& reader = opened.reader;
    if (reader == nullptr)
        return failure ("it is not an audio file in a format that can be read");
    if (const auto problem = headerProblem (*reader, opened.uncompressed); problem.isNotEmpty())
        return failure (problem);

    const double fileRate = reader->sampleRate;
    const int channels = (int) std::clamp<juce::int64> ((juce::int64) reader->numChannels, 1, 2);
    juce::int64 claimed = reader->lengthInSamples;
    if (opened.uncompressed)
    {
        // The data chunk may claim more than the file holds: what is not there is not read.
        const auto bytesPerFrame = (juce::int64) reader->numChannels * reader->bitsPerSample / 8;
        if (bytesPerFrame <= 0)
            return failure ("its frames have no size");
        claimed = std::min (claimed, std::max<juce::int64> (streamBytes, 0) / bytesPerFrame);
        if (claimed <= 0)
            return failure ("it holds no audio");
    }
    if (claimed > maxSampleFrames)
        return failure (tooLong (claimed));

    const double ratio = fileRate / targetRate;
    const bool converts = targetRate > 0.0 && std::abs (ratio - 1.0) >= 1e-6;
    if (converts && std::ceil ((double) claimed / ratio) > (double) maxSampleFrames)
        return failure (tooLong ((juce::int64) std::ceil ((double) claimed / ratio)));

    juce::AudioBuffer<float> read;
    auto readCharge = openCharge (options);
    if (opened.uncompressed)
    {
        if (! readCharge.grow (bufferBytes (channels, claimed)))
            return failure (budgetError (options, bufferBytes (channels, claimed)));
        read.setSize (channels, (int) claimed);
        for (juce::int64 done = 0; done < claimed;)
        {
            if (stopped (options))
                return failure ("cancelled");
            const int count = (int) std::min<juce::int64> (chunkFrames, claimed - done);
            read.clear ((int) done, count);
            if (! reader->read (&read, (int) done, count, done, true, channels > 1))
                return failure ("its audio data cannot be read");
            done += count;
            report (options, done, claimed);
        }
    }
    else
    {
        GrowingBuffer grown (channels, claimed, std::move (readCharge));
        juce::AudioBuffer<float> chunk (channels, chunkFrames);
        bool ended = false;
        for (juce::int64 done = 0; done < claimed && ! ended;)
        {
            if (stopped (options))
                return failure ("cancelled");
            const int count = (int) std::min<juce::int64> (chunkFrames, claimed - done);
            chunk.clear();
            // A reader that runs out of data before its claimed end says so (MP3) or reads silence.
            ended = ! reader->read (&chunk, 0, count, done, true, channels > 1);
            if (! grown.append (chunk, count))
                return failure (budgetError (options, grown.neededBytes()));
            done += count;
            report (options, done, claimed);
        }
        const bool inputUsedUp = reader->input == nullptr || reader->input->isExhausted();
        if (! grown.finish (ended || (inputUsedUp && grown.silenceAtEnd() > longestTrailingSilence)))
            return failure (budgetError (options, grown.neededBytes()));
        if (grown.frames() <= 0)
            return failure ("it holds no audio");
        read = std::move (grown.audio);
        readCharge = std::move (grown.charge);
    }
    reader.reset();

    DecodedSample result;
    result.fileRate = fileRate;
    if (! converts)
    {
        result.buffer = makeSharedSampleBuffer (std::move (read), std::move (readCharge));
        return result;
    }

    const int n = read.getNumSamples();
    const auto out = (juce::int64) std::ceil ((double) n / ratio);
    if (out < 1 || out > maxSampleFrames)
        return failure (tooLong (out));
    auto convertedCharge = openCharge (options);
    if (! convertedCharge.grow (bufferBytes (channels, out)))
        return failure (budgetError (options, bufferBytes (channels, out)));

    juce::AudioBuffer<float> converted (channels, (int) out);
    for (int ch = 0; ch < channels; ++ch)
    {
        juce::LagrangeInterpolator interpolator;
        interpolator.reset();
        // Past the last input sample the interpolator reads silence rather than beyond the buffer.
        interpolator.process (ratio, read.getReadPointer (ch), converted.getWritePointer (ch), (int) out, n, 0);
    }
    result.buffer = makeSharedSampleBuffer (std::move (converted), std::move (convertedCharge));
    return result;
}

DecodedSample decodeSampleFile (juce::AudioFormatManager& formats, const juce::File& file, double targetRate,
                                SampleDecodeOptions options)
{
    if (const auto problem = sampleFileProblem (file); problem.isNotEmpty())
        return failure (problem);

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return failure ("it cannot be opened");
    if (options.extension.isEmpty())
        options.extension = file.getFileExtension();
    return decodeSampleStream (formats, std::move (stream), targetRate, options);
}

DecodedSample decodeSampleMemory (juce::AudioFormatManager& formats, const void* data, size_t size, double targetRate,
                                  const SampleDecodeOptions& options)
{
    if (data == nullptr || size == 0)
        return failure ("it is empty");
    return decodeSampleStream (formats, std::make_unique<juce::MemoryInputStream> (data, size, false), targetRate, options);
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

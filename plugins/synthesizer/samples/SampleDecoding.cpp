#include "samples/SampleDecoding.h"

#include "dsp/blocks/BandLimitedResampler.h"
#include "samples/CompressedStreamDecoding.h"
#include "samples/SampleFileChunks.h"
#include "samples/SamplePaths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace lumivarex
{
namespace
{
// Frames decoded per read of an uncompressed file: progress and a stop are seen between them.
constexpr int chunkFrames = 1 << 16;
// Frames per read of an MP3: its decoder pads the read that meets the end of the data with
// silence, so the end is known to within one read.
constexpr int mp3ReadFrames = 1152;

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

enum class FormatKind { uncompressed, flac, oggVorbis, mp3 };

// JUCE's WAV reader takes samples of up to 32 bits. Those of 64-bit floating point are read here
// and narrowed to float as the other depths are: a finite value beyond float's range keeps its
// sign at float's largest, so the level check refuses it; infinities and NaN stay what they are
// and play as silence.
class Float64WavReader final : public juce::AudioFormatReader
{
public:
    Float64WavReader (std::unique_ptr<juce::InputStream> source, int channels, double rate, juce::int64 start, juce::int64 bytes)
        : juce::AudioFormatReader (source.release(), "WAV file"), audioStart (start)
    {
        numChannels = (unsigned int) channels;
        sampleRate = rate;
        bitsPerSample = 64;
        usesFloatingPointData = true;
        lengthInSamples = bytes / frameBytes();
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        for (int done = 0; done < numSamples;)
        {
            const int count = std::min (numSamples - done, framesPerRead);
            const auto first = startSampleInFile + done;
            const auto present = std::clamp<juce::int64> (lengthInSamples - first, 0, count);
            raw.resize ((size_t) (count * frameBytes()));
            int got = 0;
            if (present > 0 && input->setPosition (audioStart + first * frameBytes()))
                got = std::max (0, input->read (raw.data(), (int) present * frameBytes())) / frameBytes();
            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                if (destSamples[ch] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*> (destSamples[ch]) + startOffsetInDestBuffer + done;
                const int from = ch < (int) numChannels ? got : 0;
                for (int i = 0; i < from; ++i)
                    out[i] = narrowed (raw.data() + (size_t) (i * frameBytes() + ch * 8));
                std::fill (out + from, out + count, 0.0f);
            }
            done += count;
        }
        return true;
    }

    // Whether a WAV format chunk describes 64-bit floating-point samples, plain or extensible.
    static bool describes (const juce::MemoryBlock& format)
    {
        const auto* f = static_cast<const uint8_t*> (format.getData());
        if (format.getSize() < 16 || juce::ByteOrder::littleEndianShort (f + 14) != 64)
            return false;
        const auto tag = juce::ByteOrder::littleEndianShort (f);
        // The extensible form names IEEE float by its subformat GUID, 00000003-0000-0010-8000-00aa00389b71.
        static const uint8_t ieeeFloat[16] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        return tag == 3 || (tag == 0xfffe && format.getSize() >= 40 && std::memcmp (f + 24, ieeeFloat, 16) == 0);
    }

private:
    static constexpr int framesPerRead = 4096;
    const juce::int64 audioStart;
    std::vector<char> raw;

    int frameBytes() const noexcept { return 8 * (int) numChannels; }

    static float narrowed (const char* littleEndian)
    {
        const auto bits = juce::ByteOrder::littleEndianInt64 (littleEndian);
        double x;
        std::memcpy (&x, &bits, sizeof x);
        if (std::isfinite (x) && std::abs (x) > (double) std::numeric_limits<float>::max())
            return x > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
        return (float) x;
    }
};

// A reader of 64-bit floating-point WAV audio, when the walked file holds such; none otherwise
// (also for a frame size that does not match its channels: JUCE's reader then refuses it).
std::unique_ptr<juce::AudioFormatReader> float64WavReader (ContainerAudio& walked)
{
    if (walked.container != SampleContainer::wav || ! Float64WavReader::describes (walked.format))
        return {};
    const auto* f = static_cast<const uint8_t*> (walked.format.getData());
    const int channels = juce::ByteOrder::littleEndianShort (f + 2);
    const auto rate = (double) juce::ByteOrder::littleEndianInt (f + 4);
    if (channels < 1 || juce::ByteOrder::littleEndianShort (f + 12) != channels * 8)
        return {};
    return std::make_unique<Float64WavReader> (std::move (walked.stream), channels, rate, walked.audioStart, walked.audioBytes);
}

// WAV and AIFF readers only ever see the stream the chunk walk rebuilt.
bool readsContainers (const juce::AudioFormat& format)
{
    return dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr
        || dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr;
}

FormatKind kindOf (const juce::AudioFormat& format)
{
    if (dynamic_cast<const juce::FlacAudioFormat*> (&format) != nullptr)
        return FormatKind::flac;
    if (dynamic_cast<const juce::OggVorbisAudioFormat*> (&format) != nullptr)
        return FormatKind::oggVorbis;
    if (dynamic_cast<const juce::MP3AudioFormat*> (&format) != nullptr)
        return FormatKind::mp3;
    return FormatKind::uncompressed;
}

struct OpenedReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    FormatKind kind = FormatKind::uncompressed;
    juce::String error;   // why there is no reader, when more is known than that no format took it
};

// MPEG audio has no file header, and the MP3 decoder takes any bytes that happen to hold a frame
// sync for audio. A stream counts as MPEG audio only when, after an ID3v2 tag, it begins with
// this many frames in a row whose headers agree (or as many as it holds up to its end).
constexpr int mpegFramesInARow = 4;

// The length in bytes of the MPEG audio frame whose header is `h`, or 0 when `h` is none.
int mpegFrameBytes (uint32_t h)
{
    if ((h >> 21) != 0x7ff)
        return 0;
    const int version = (int) ((h >> 19) & 3);   // 0: 2.5, 2: 2, 3: 1
    const int layer = (int) ((h >> 17) & 3);     // 1: III, 2: II, 3: I
    const int bitrateIndex = (int) ((h >> 12) & 15);
    const int rateIndex = (int) ((h >> 10) & 3);
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kbps[2][3][15] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } } };
    static const int rates[3] = { 44100, 48000, 32000 };
    const bool mpeg1 = version == 3;
    const int rate = rates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const int bitrate = kbps[mpeg1 ? 0 : 1][3 - layer] [bitrateIndex] * 1000;
    const int padding = (int) ((h >> 9) & 1);
    if (layer == 3)
        return (12 * bitrate / rate + padding) * 4;
    return (layer == 1 && ! mpeg1 ? 72 : 144) * bitrate / rate + padding;
}

// Whether `mpegFramesInARow` frames that agree begin at `at` (fewer when the stream ends after one).
bool mpegFramesFollow (juce::InputStream& stream, juce::int64 at)
{
    const auto end = stream.getTotalLength();
    uint32_t first = 0;
    for (int frames = 0; frames < mpegFramesInARow; ++frames)
    {
        if (frames > 0 && at == end)
            return true;
        uint8_t b[4] {};
        if (! stream.setPosition (at) || stream.read (b, 4) != 4)
            return false;
        const uint32_t h = (uint32_t) b[0] << 24 | (uint32_t) b[1] << 16 | (uint32_t) b[2] << 8 | b[3];
        const int bytes = mpegFrameBytes (h);
        // Version, layer and rate stay the same from frame to frame.
        if (bytes <= 4 || (frames > 0 && (h & 0xfffe0c00) != (first & 0xfffe0c00)))
            return false;
        if (frames == 0)
            first = h;
        at += bytes;
    }
    return true;
}

bool looksLikeMpegAudio (juce::InputStream& stream, juce::int64 start)
{
    uint8_t id3[10] {};
    juce::int64 at = start;
    if (stream.setPosition (start) && stream.read (id3, 10) == 10 && id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3')
        at += 10 + ((id3[6] & 0x7f) << 21 | (id3[7] & 0x7f) << 14 | (id3[8] & 0x7f) << 7 | (id3[9] & 0x7f));
    // A little padding or junk may come before the first frame.
    for (const auto last = at + 4096; at <= last; ++at)
        if (mpegFramesFollow (stream, at))
            return true;
    return false;
}

// A WAV or AIFF file goes to its reader as the chunk walk rebuilt it. Of the other formats, those
// with a header of their own are asked first; MP3, whose decoder takes any bytes that happen to
// look like a frame, only for a file that says it is one. The reader reads through a view of the
// stream, which stays the caller's.
OpenedReader openReader (juce::AudioFormatManager& formats, juce::InputStream& stream, const juce::String& extension)
{
    const auto start = stream.getPosition();
    if (auto walked = isolateContainerAudio (stream); walked.container != SampleContainer::none)
    {
        if (walked.stream == nullptr)
            return { {}, FormatKind::uncompressed, walked.error };
        if (auto reader = float64WavReader (walked))
            return { std::move (reader), FormatKind::uncompressed, {} };
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            auto* format = formats.getKnownFormat (i);
            const bool wav = dynamic_cast<const juce::WavAudioFormat*> (format) != nullptr;
            const bool aiff = dynamic_cast<const juce::AiffAudioFormat*> (format) != nullptr;
            if (wav != (walked.container == SampleContainer::wav) || aiff != (walked.container == SampleContainer::aiff))
                continue;
            if (auto* reader = format->createReaderFor (walked.stream.get(), false))
            {
                walked.stream.release();   // the reader owns it now
                return { std::unique_ptr<juce::AudioFormatReader> (reader), FormatKind::uncompressed, {} };
            }
        }
        return {};
    }

    const bool mayBeMp3 = extension.isEmpty() || extension.equalsIgnoreCase (".mp3");
    std::vector<juce::AudioFormat*> order;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (auto* format = formats.getKnownFormat (i); kindOf (*format) != FormatKind::mp3)
            order.push_back (format);
    if (mayBeMp3)
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
            if (auto* format = formats.getKnownFormat (i); kindOf (*format) == FormatKind::mp3)
                order.push_back (format);

    for (auto* format : order)
    {
        if (readsContainers (*format))
            continue;
        if (kindOf (*format) == FormatKind::mp3 && ! looksLikeMpegAudio (stream, start))
            continue;
        auto view = std::make_unique<juce::SubregionStream> (&stream, start, -1, false);
        if (auto* reader = format->createReaderFor (view.get(), false))
        {
            view.release();   // the reader owns the view now
            return { std::unique_ptr<juce::AudioFormatReader> (reader), kindOf (*format), {} };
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
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && ! (bits == 64 && reader.usesFloatingPointData))
            return "its samples have " + juce::String (bits) + " bits; 8, 16, 24 or 32 are read, and 64 as floating point";
    }
    // A compressed file's count is not trusted either way: it is decoded to its real end.
    if (uncompressed && reader.lengthInSamples <= 0)
        return "it holds no audio";
    return {};
}

juce::String tooLong (juce::int64 frames)
{
    return "it is too long (" + juce::String (frames) + " frames; at most " + juce::String (maxSampleFrames) + ")";
}

// Compressed audio as it is decoded, kept in blocks charged to the budget as they fill, then
// copied into one buffer of the exact length (each block is freed once it is copied, so the
// copy costs hardly more memory than the audio itself).
class DecodedBlocks
{
public:
    DecodedBlocks (int numChannels, juce::int64 frameCap, SampleMemoryBudget::Charge&& c)
        : charge (std::move (c)), channels (numChannels), mostFrames (frameCap)
    {
    }

    // Appends the frames; false when they would pass the frame cap or the budget has no room.
    bool append (const float* const* source, int sourceChannels, int count)
    {
        if (count <= 0 || sourceChannels <= 0)
            return true;
        if (kept + count > mostFrames)
        {
            overCap = true;
            return false;
        }
        for (int done = 0; done < count;)
        {
            const int at = (int) (kept % blockFrames);
            if (at == 0)
            {
                if (! charge.grow (bufferBytes (channels, blockFrames)))
                    return false;
                blocks.push_back (std::make_unique<juce::AudioBuffer<float>> (channels, blockFrames));
            }
            const int n = std::min (count - done, blockFrames - at);
            for (int ch = 0; ch < channels; ++ch)
                blocks.back()->copyFrom (ch, at, source[std::min (ch, sourceChannels - 1)] + done, n);
            kept += n;
            done += n;
        }
        return true;
    }

    juce::int64 frames() const noexcept { return kept; }
    bool passedCap() const noexcept { return overCap; }
    juce::int64 bytesWithNextBlock() const noexcept { return bufferBytes (channels, (juce::int64) (blocks.size() + 1) * blockFrames); }

    // The whole audio in one buffer, and the charge for it.
    juce::AudioBuffer<float> takeAudio()
    {
        juce::AudioBuffer<float> audio (channels, (int) kept);
        juce::int64 at = 0;
        for (auto& block : blocks)
        {
            const int n = (int) std::min<juce::int64> (blockFrames, kept - at);
            for (int ch = 0; ch < channels; ++ch)
                audio.copyFrom (ch, (int) at, *block, ch, 0, n);
            at += n;
            block.reset();
        }
        blocks.clear();
        charge.shrinkTo (bufferBytes (channels, kept));
        return audio;
    }

    SampleMemoryBudget::Charge charge;

private:
    static constexpr int blockFrames = 1 << 16;
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> blocks;
    int channels;
    juce::int64 mostFrames;
    juce::int64 kept = 0;
    bool overCap = false;
};

bool isSilentFrame (const juce::AudioBuffer<float>& audio, int frame)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        if (audio.getSample (ch, frame) != 0.0f)
            return false;
    return true;
}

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
    if (file == juce::File())
        return "the file does not exist";
    std::error_code error;
    const auto status = std::filesystem::status (std::filesystem::path (file.getFullPathName().toStdString()), error);
    if (error == std::errc::too_many_symbolic_link_levels)
        return "its links lead round in a loop";
    if (error || ! std::filesystem::exists (status))
        return "the file does not exist";
    if (std::filesystem::is_directory (status))
        return "it is a folder";
    if (! std::filesystem::is_regular_file (status))
        return "it is not a plain file";
    if (file.getSize() > maxSampleFileBytes)
        return "it is larger than " + megabytes (maxSampleFileBytes);
    return {};
}

namespace
{
// Every sample file is opened here: a plain file only, checked before it is opened (a pipe would
// block the open), and its size taken again from the open file, which may have changed since.
std::unique_ptr<juce::FileInputStream> openSampleFile (const juce::File& file, juce::String& problem)
{
    problem = sampleFileProblem (file);
    if (problem.isNotEmpty())
        return {};
    auto in = std::make_unique<juce::FileInputStream> (file);
    if (! in->openedOk())
        problem = "it cannot be opened";
    else if (in->getTotalLength() < 0 || in->getTotalLength() > maxSampleFileBytes)
        problem = "it is larger than " + megabytes (maxSampleFileBytes);
    return problem.isEmpty() ? std::move (in) : nullptr;
}
} // namespace

bool readSampleFileBytes (const juce::File& file, juce::MemoryBlock& bytes)
{
    bytes.reset();
    juce::String problem;
    const auto in = openSampleFile (file, problem);
    if (in == nullptr)
        return false;

    // One byte more than the cap is asked for so a file that grew past it is caught.
    const auto expected = in->getTotalLength();
    const auto got = in->readIntoMemoryBlock (bytes, (ssize_t) maxSampleFileBytes + 1);
    if ((juce::int64) got != expected)
    {
        bytes.reset();
        return false;
    }
    return true;
}

namespace
{
// Decoded audio is made clean once, here, so no engine has to guard against it: a sample that is
// not a number (damaged float data) becomes silence, and a file whose samples go far beyond full
// scale (damaged compressed data, a float tag on integer data) is refused, never played.
juce::String cleanDecodedAudio (juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto* x = audio.getWritePointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
            peak = std::max (peak, std::abs (x[i]));
        }
    }
    if (peak <= maxDecodedSamplePeak)
        return {};
    return "its samples reach +" + juce::String (juce::Decibels::gainToDecibels (peak), 0) + " dBFS, beyond the +"
           + juce::String (juce::Decibels::gainToDecibels (maxDecodedSamplePeak), 0) + " dBFS a sample may hold (damaged data?)";
}

DecodedSample decodeOnThisThread (juce::AudioFormatManager& formats, juce::InputStream& stream, double targetRate,
                                  const SampleDecodeOptions& options)
{
    const auto start = stream.getPosition();
    const auto streamBytes = stream.getTotalLength() - start;
    auto opened = openReader (formats, stream, options.extension);
    auto& reader = opened.reader;
    if (reader == nullptr)
        return failure (opened.error.isNotEmpty() ? opened.error : "it is not an audio file in a format that can be read");
    const bool uncompressed = opened.kind == FormatKind::uncompressed;
    if (const auto problem = headerProblem (*reader, uncompressed); problem.isNotEmpty())
        return failure (problem);

    const double fileRate = reader->sampleRate;
    const int channels = (int) std::clamp<juce::int64> ((juce::int64) reader->numChannels, 1, 2);
    juce::int64 claimed = reader->lengthInSamples;
    if (uncompressed)
    {
        // The data chunk may claim more than the file holds: what is not there is not read.
        const auto bytesPerFrame = (juce::int64) reader->numChannels * reader->bitsPerSample / 8;
        if (bytesPerFrame <= 0)
            return failure ("its frames have no size");
        claimed = std::min (claimed, std::max<juce::int64> (streamBytes, 0) / bytesPerFrame);
        if (claimed <= 0)
            return failure ("it holds no audio");
    }
    // The frames that may be read: at most the cap, also once converted to the target rate.
    const double ratio = fileRate / targetRate;
    const bool converts = targetRate > 0.0 && std::abs (ratio - 1.0) >= 1e-6;
    const auto mostFrames = converts ? std::min (maxSampleFrames, (juce::int64) std::floor ((double) maxSampleFrames * ratio))
                                     : maxSampleFrames;
    // An uncompressed file's length is known before it is read; a compressed one is decoded to its
    // real end, whatever its header claims.
    if (uncompressed && claimed > mostFrames)
        return failure (tooLong (converts ? (juce::int64) std::ceil ((double) claimed / ratio) : claimed));

    juce::AudioBuffer<float> read;
    auto readCharge = openCharge (options);
    if (uncompressed)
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
        DecodedBlocks blocks (channels, mostFrames, std::move (readCharge));
        bool cancelled = false;
        // Progress is told against the header's claim, which the data may fall short of.
        const auto take = [&] (const float* const* source, int sourceChannels, int count)
        {
            if (stopped (options))
            {
                cancelled = true;
                return false;
            }
            if (! blocks.append (source, sourceChannels, count))
                return false;
            report (options, blocks.frames(), std::max (claimed, blocks.frames()));
            return true;
        };

        CompressedDecodeEnd end = CompressedDecodeEnd::dataEnded;
        if (opened.kind == FormatKind::mp3)
        {
            juce::AudioBuffer<float> step (channels, mp3ReadFrames);
            for (bool more = true; more;)
            {
                step.clear();
                // A read that meets the end of the data says so, after the frames it still had.
                more = reader->read (&step, 0, mp3ReadFrames, blocks.frames(), true, channels > 1);
                int count = mp3ReadFrames;
                if (! more)
                    while (count > 0 && isSilentFrame (step, count - 1))
                        --count;
                if (! take (step.getArrayOfReadPointers(), channels, count))
                {
                    end = CompressedDecodeEnd::sinkStopped;
                    break;
                }
            }
        }
        else
        {
            // The framework's reader only checked the header; the library decodes the data.
            reader.reset();
            stream.setPosition (start);
            end = opened.kind == FormatKind::flac ? decodeFlacStream (stream, take) : decodeVorbisStream (stream, take);
        }

        if (cancelled)
            return failure ("cancelled");
        if (blocks.passedCap())
            return failure ("it is too long (more than " + juce::String (mostFrames) + " frames)");
        if (end == CompressedDecodeEnd::sinkStopped)
            return failure (budgetError (options, blocks.bytesWithNextBlock()));
        if (blocks.frames() <= 0)
            return failure (end == CompressedDecodeEnd::unreadable ? "its audio data cannot be read" : "it holds no audio");
        read = blocks.takeAudio();
        readCharge = std::move (blocks.charge);
    }
    reader.reset();
    if (const auto problem = cleanDecodedAudio (read); problem.isNotEmpty())
        return failure (problem);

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

    // Band-limited, so that what lies above the lower rate's Nyquist frequency does not fold back.
    const BandLimitedResampler resampler (fileRate, targetRate);
    juce::AudioBuffer<float> converted (channels, (int) out);
    for (int ch = 0; ch < channels; ++ch)
        for (juce::int64 done = 0; done < out;)
        {
            if (stopped (options))
                return failure ("cancelled");
            const int count = (int) std::min<juce::int64> (chunkFrames, out - done);
            resampler.process (read.getReadPointer (ch), n, converted.getWritePointer (ch, (int) done), done, count);
            done += count;
        }
    result.buffer = makeSharedSampleBuffer (std::move (converted), std::move (convertedCharge));
    return result;
}

// What a decode on its own thread shares with the caller that waits for it. The thread owns
// everything else it reads (the stream, a format manager, a handle on the budget's counters), so
// a caller that gives the decode up leaves nothing behind that the thread could still touch.
struct DecodeRun
{
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;               // guarded by mutex
    DecodedSample result;                // guarded by mutex
    std::atomic<bool> stop { false };
    std::atomic<uint64_t> beats { 0 };   // one for each chunk decoded
    std::atomic<double> progress { -1.0 };
};

// How often the waiting caller passes progress on and asks whether to stop.
constexpr int decodePollMs = 20;

juce::String seconds (int ms)
{
    return (ms % 1000 == 0 ? juce::String (ms / 1000) : juce::String ((double) ms / 1000.0, 1)) + " s";
}
} // namespace

DecodedSample decodeSampleStream (std::unique_ptr<juce::InputStream> stream, double targetRate, const SampleDecodeOptions& options)
{
    if (stream == nullptr)
        return failure ("it cannot be read");
    // The same cap as for a file, for bytes from anywhere.
    if (stream->getTotalLength() - stream->getPosition() > maxSampleFileBytes)
        return failure ("it is larger than " + megabytes (maxSampleFileBytes));

    auto run = std::make_shared<DecodeRun>();
    std::optional<SampleMemoryBudget> budget;
    if (options.budget != nullptr)
        budget.emplace (*options.budget);   // shares the counters, not the caller's object
    std::thread thread;
    try
    {
        thread = std::thread ([run, source = std::move (stream), targetRate, extension = options.extension, budget]
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            SampleDecodeOptions own;
            own.extension = extension;
            own.budget = budget ? &*budget : nullptr;
            own.shouldStop = [&run]
            {
                ++run->beats;
                return run->stop.load();
            };
            own.progress = [&run] (double done) { run->progress.store (done); };
            auto result = decodeOnThisThread (formats, *source, targetRate, own);
            const std::lock_guard<std::mutex> hold (run->mutex);
            run->result = std::move (result);
            run->finished = true;
            run->ended.notify_all();
        });
    }
    catch (const std::system_error&)
    {
        return failure ("no thread could be started to decode it");
    }

    using Clock = std::chrono::steady_clock;
    const auto stallLimit = std::chrono::milliseconds (std::max (options.stallLimitMs, 1));
    auto lastBeats = run->beats.load();
    auto lastBeat = Clock::now();
    std::optional<Clock::time_point> stopAsked;
    double told = -1.0;
    std::unique_lock<std::mutex> hold (run->mutex);
    while (! run->ended.wait_for (hold, std::chrono::milliseconds (decodePollMs), [&run] { return run->finished; }))
    {
        // The caller's callbacks may take its own locks: never under the run's.
        hold.unlock();
        if (const auto done = run->progress.load(); done >= 0.0 && done != told && options.progress)
            options.progress (told = done);
        const auto now = Clock::now();
        if (const auto beats = run->beats.load(); beats != lastBeats)
        {
            lastBeats = beats;
            lastBeat = now;
        }
        if (! stopAsked && options.shouldStop && options.shouldStop())
        {
            run->stop.store (true);
            stopAsked = now;
        }
        // A decode stops between two chunks; one stuck inside the framework's reader is left to
        // run on its own thread, which touches nothing of the caller's.
        const bool stalled = now - lastBeat > stallLimit;
        if (stalled || (stopAsked && now - *stopAsked > std::chrono::milliseconds (decodeStopWaitMs)))
        {
            run->stop.store (true);
            thread.detach();
            return failure (stopAsked ? juce::String ("cancelled")
                                      : "reading it came to a halt (nothing was decoded for " + seconds (options.stallLimitMs) + ")");
        }
        hold.lock();
    }
    auto result = std::move (run->result);
    hold.unlock();
    thread.join();
    return result;
}

DecodedSample decodeSampleFile (const juce::File& file, double targetRate, SampleDecodeOptions options)
{
    juce::String problem;
    auto stream = openSampleFile (file, problem);
    if (stream == nullptr)
        return failure (problem);
    if (options.extension.isEmpty())
    {
        // An upload's staging file is read as the name it stands for: its own ends in ".upload".
        const auto staged = stagedSampleName (file);
        options.extension = staged.isEmpty() ? file.getFileExtension()
                                             : staged.containsChar ('.') ? staged.fromLastOccurrenceOf (".", true, false) : juce::String();
    }
    return decodeSampleStream (std::move (stream), targetRate, options);
}

DecodedSample decodeSampleMemory (const void* data, size_t size, double targetRate, const SampleDecodeOptions& options)
{
    if (data == nullptr || size == 0)
        return failure ("it is empty");
    // A copy: a decode given up may outlive the caller's bytes.
    return decodeSampleStream (std::make_unique<juce::MemoryInputStream> (data, size, true), targetRate, options);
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

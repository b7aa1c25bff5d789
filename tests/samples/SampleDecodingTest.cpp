#include "samples/SampleDecoding.h"
#include "samples/SamplePreviewPlayer.h"
#include "samples/SamplePaths.h"
#include "samples/SampleRackBank.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

namespace lumivarex::test
{
namespace
{
juce::File fixtureFolder() { return getTestHome().getChildFile ("fixtures"); }

double rms (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

class SampleDecoding : public ::testing::Test
{
protected:
    void SetUp() override { clearTestHome(); }
    void TearDown() override { clearTestHome(); }
};

TEST_F (SampleDecoding, EveryFormatDecodesToItsChannelsAndSignal)
{
    struct Row
    {
        const char* name;
        AudioFixture fixture;
        bool lossless;
    };
    const Row rows[] = {
        { "wav16", { ".wav", 1, 44100.0, 4410, 16 }, true },
        { "wav24", { ".wav", 2, 44100.0, 4410, 24 }, true },
        { "wav32f", { ".wav", 2, 44100.0, 4410, 32 }, true },
        { "aiff", { ".aif", 2, 44100.0, 4410, 16 }, true },
        { "flac", { ".flac", 2, 44100.0, 4410, 16 }, true },
        { "ogg", { ".ogg", 2, 44100.0, 44100, 16 }, false },
        { "mp3", { ".mp3", 1, 44100.0, 44100, 16 }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto target = fixtureFolder().getChildFile (juce::String (row.name) + row.fixture.extension);
        const auto file = row.fixture.extension == ".mp3" ? writeMp3File (target, row.fixture) : writeAudioFile (target, row.fixture);
        ASSERT_NE (file, juce::File()) << "fixture not written (is lame installed? scripts/setup.sh installs it)";

        const auto decoded = decodeSampleFile (file, 44100.0);
        ASSERT_NE (decoded.buffer, nullptr);
        EXPECT_EQ (decoded.fileRate, 44100.0);
        const auto& b = *decoded.buffer;
        ASSERT_EQ (b.getNumChannels(), row.fixture.channels);

        if (row.lossless)
        {
            ASSERT_EQ (b.getNumSamples(), row.fixture.samples);
            const float tolerance = row.fixture.bits == 16 ? 1.0f / 16384 : 1.0e-5f;
            for (int c = 0; c < b.getNumChannels(); ++c)
                for (int i = 0; i < b.getNumSamples(); i += 7)
                    ASSERT_NEAR (b.getSample (c, i), fixtureSample (c, i, row.fixture.rate), tolerance) << c << " " << i;
        }
        else
        {
            // Lossy coders add their own delay and padding; the level of each channel's tone remains.
            ASSERT_GE (b.getNumSamples(), row.fixture.samples);
            for (int c = 0; c < b.getNumChannels(); ++c)
                EXPECT_NEAR (rms (b.getReadPointer (c) + 4096, 32768), 0.5 / std::sqrt (2.0), 0.05) << c;
        }
    }
}

TEST_F (SampleDecoding, ConvertsToTheTargetRateAndKeepsTheFirstTwoChannels)
{
    // 4800 samples at 48 kHz for a 44.1 kHz bank: ceil (4800 × 44100 / 48000) = 4410, same tone.
    const auto file = writeAudioFile (fixtureFolder().getChildFile ("48k.wav"), { ".wav", 1, 48000.0, 4800, 32 });
    const auto converted = decodeSampleFile (file, 44100.0);
    ASSERT_NE (converted.buffer, nullptr);
    EXPECT_EQ (converted.fileRate, 48000.0);
    ASSERT_EQ (converted.buffer->getNumSamples(), 4410);
    // Output j is the source at j × 48000 / 44100 samples, with no delay (the ends, where the
    // file's abrupt edges ring, aside).
    for (int j = 200; j < 4200; ++j)
    {
        const double sourceIndex = j * 48000.0 / 44100.0;
        EXPECT_NEAR (converted.buffer->getSample (0, j), 0.5 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * sourceIndex / 48000.0), 0.002) << j;
    }

    // Rates within 1e-6 of each other and a target of 0 keep the samples as they are.
    EXPECT_EQ (decodeSampleFile (file, 48000.0000001).buffer->getNumSamples(), 4800);
    EXPECT_EQ (decodeSampleFile (file, 0.0).buffer->getNumSamples(), 4800);

    const auto six = writeAudioFile (fixtureFolder().getChildFile ("six.wav"), { ".wav", 6, 48000.0, 64, 32 });
    const auto two = decodeSampleFile (six, 48000.0);
    ASSERT_NE (two.buffer, nullptr);
    ASSERT_EQ (two.buffer->getNumChannels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_FLOAT_EQ (two.buffer->getSample (c, i), fixtureSample (c, i, 48000.0)) << c << " " << i;
}

// A second of two tones at one rate decoded for each host rate: the tones the target rate can
// carry keep their level, and nothing else (an alias of a tone above the target's Nyquist
// frequency, an image of the source's spectrum) comes within 80 dB of them anywhere in the band.
TEST_F (SampleDecoding, RateConversionNeitherAliasesNorImages)
{
    struct Source
    {
        double rate;
        double tones[2];
    };
    // 44.056 kHz has no small fraction to the host rates: its phases are interpolated.
    const Source sources[] = { { 96000.0, { 1000.0, 30000.0 } }, { 44100.0, { 1000.0, 19000.0 } }, { 44056.0, { 1000.0, 19000.0 } } };
    for (const auto& source : sources)
    {
        juce::AudioBuffer<float> signal (1, (int) source.rate);
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            double v = 0.0;
            for (const double hz : source.tones)
                v += 0.4 * std::sin (juce::MathConstants<double>::twoPi * hz * i / source.rate);
            signal.setSample (0, i, (float) v);
        }
        const auto file = writeSignalFile (fixtureFolder().getChildFile ("tones" + juce::String ((int) source.rate) + ".wav"), signal, source.rate);
        ASSERT_NE (file, juce::File());

        for (const double target : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (juce::String (source.rate) + " Hz file at " + juce::String (target) + " Hz");
            const auto decoded = decodeSampleFile (file, target);
            ASSERT_NE (decoded.buffer, nullptr) << decoded.error;
            const auto& b = *decoded.buffer;
            ASSERT_EQ (b.getNumSamples(), (int) std::ceil (source.rate * target / source.rate));
            // The flat band ends at 91 % of the lower Nyquist frequency.
            std::vector<double> wanted;
            for (const double hz : source.tones)
                if (hz < 0.91 * 0.5 * std::min (source.rate, target))
                    wanted.push_back (hz);
            // The middle of the sample, away from the rings of its abrupt ends.
            const float* x = b.getReadPointer (0) + 2000;
            const size_t n = (size_t) b.getNumSamples() - 4000;
            for (const double hz : wanted)
                EXPECT_NEAR (amplitudeAt (x, n, target, hz), 0.4, 0.004) << hz;
            EXPECT_LT (strayLevelDb (x, n, target, wanted), -80.0);
            EXPECT_TRUE (checkSamples (b.getReadPointer (0), (size_t) b.getNumSamples()).clean());
        }
    }
}

// A compressed file is decoded to the end its data really has: a long quiet passage neither ends
// the sample nor is dropped, nor is the silence it ends in. Half a second of tone, 3 s of digital
// silence, another half second of tone, 3 s of silence.
TEST_F (SampleDecoding, CompressedFilesKeepTheirQuietPassagesAndSilentEnd)
{
    constexpr double rate = 48000.0;
    const int tone = (int) (0.5 * rate), quiet = (int) (3.0 * rate), total = 2 * (tone + quiet);
    juce::AudioBuffer<float> signal (1, total);
    signal.clear();
    for (const int from : { 0, tone + quiet })
        for (int i = 0; i < tone; ++i)
            signal.setSample (0, from + i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate)));
    ASSERT_TRUE (fixtureFolder().createDirectory());

    for (const char* extension : { ".flac", ".ogg", ".mp3" })
    {
        SCOPED_TRACE (extension);
        const auto target = fixtureFolder().getChildFile (juce::String ("quiet") + extension);
        const bool mp3 = juce::String (extension) == ".mp3";
        if (mp3)
            ASSERT_NE (writeMp3File (target, signal, rate), juce::File()) << "lame is not installed";
        else
        {
            const auto bytes = encodeAudioBytes (extension, signal, rate);
            ASSERT_TRUE (target.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        const auto decoded = decodeSampleFile (target, rate);
        ASSERT_NE (decoded.buffer, nullptr) << decoded.error;
        const auto& b = *decoded.buffer;
        if (mp3)
        {
            // The encoder's delay and padding come on top, and the decoder gives whole frames of
            // 1152 samples: an end cut at the last sound would fall inside one.
            EXPECT_GE (b.getNumSamples(), total);
            EXPECT_LE (b.getNumSamples(), total + 4 * 1152);
            EXPECT_EQ (b.getNumSamples() % 1152, 0) << b.getNumSamples();
        }
        else
        {
            EXPECT_EQ (b.getNumSamples(), total);
        }
        const float* x = b.getReadPointer (0);
        const int lag = mp3 ? 1200 : 0;   // past the MP3 coder's delay
        EXPECT_NEAR (rms (x + lag + 4800, tone - 9600), 0.5 / std::sqrt (2.0), 0.05) << "the first tone";
        EXPECT_NEAR (rms (x + tone + quiet + lag + 4800, tone - 9600), 0.5 / std::sqrt (2.0), 0.05) << "the second tone";
        EXPECT_LT (rms (x + tone + lag + 4800, quiet - 9600), 1.0e-3);
    }
}

TEST_F (SampleDecoding, RefusesWhatIsNoSampleFileAndChangesNothing)
{
    SampleRackBank bank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    const auto good = writeAudioFile (fixtureFolder().getChildFile ("good.wav"), { ".wav", 1, 44100.0, 441, 16 });
    ASSERT_TRUE (bank.loadCellSample (slot, 0, good));
    const auto before = bank.getRack (slot)->copyCellForVoice (0).buffer;

    const auto junk = fixtureFolder().getChildFile ("junk.wav");
    junk.replaceWithText ("RIFF\x10\x00\x00\x00WAVEjunk that is no audio");
    const auto empty = writeAudioFile (fixtureFolder().getChildFile ("empty.wav"), { ".wav", 1, 44100.0, 0, 16 });
    const auto fifo = fixtureFolder().getChildFile ("pipe.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // A WAV header announcing exactly one byte more than the cap, over a sparse file: read whole,
    // it would take a quarter of a gigabyte.
    const auto huge = fixtureFolder().getChildFile ("huge.wav");
    {
        juce::MemoryOutputStream header;
        const auto dataBytes = (juce::uint32) (maxSampleFileBytes - 44 + 1);
        header.write ("RIFF", 4);
        header.writeInt ((int) (dataBytes + 36));
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);
        header.writeShort (1);
        header.writeInt (44100);
        header.writeInt (88200);
        header.writeShort (2);
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt ((int) dataBytes);
        huge.replaceWithData (header.getData(), header.getDataSize());
        std::filesystem::resize_file (huge.getFullPathName().toStdString(), (std::uintmax_t) maxSampleFileBytes + 1);
    }

    const auto started = std::chrono::steady_clock::now();
    for (const auto& f : { junk, empty, fifo, huge, fixtureFolder(), fixtureFolder().getChildFile ("missing.wav"), juce::File() })
    {
        SCOPED_TRACE (f.getFullPathName());
        EXPECT_EQ (decodeSampleFile (f, 44100.0).buffer, nullptr);
        EXPECT_FALSE (bank.loadCellSample (slot, 0, f));
        EXPECT_EQ (bank.getRack (slot)->copyCellForVoice (0).buffer, before);
        EXPECT_EQ (bank.getRack (slot)->cells[0].filePath, good.getFullPathName());
    }
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2));

    juce::MemoryBlock bytes;
    EXPECT_FALSE (readSampleFileBytes (huge, bytes));
    EXPECT_TRUE (bytes.isEmpty());
}

namespace
{
juce::MemoryBlock words64 (std::initializer_list<uint64_t> values, uint32_t last)
{
    juce::MemoryOutputStream out;
    for (const auto v : values)
        out.writeInt64 ((juce::int64) v);
    out.writeInt ((int) last);
    return out.getMemoryBlock();
}

// The same 16-bit samples in big-endian order, behind an AIFF sound chunk's offset and block size.
juce::MemoryBlock aiffSound (const juce::MemoryBlock& littleEndian)
{
    juce::MemoryOutputStream out;
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    const auto* b = static_cast<const uint8_t*> (littleEndian.getData());
    for (size_t i = 0; i + 1 < littleEndian.getSize(); i += 2)
    {
        out.writeByte ((char) b[i + 1]);
        out.writeByte ((char) b[i]);
    }
    return out.getMemoryBlock();
}

FileChunk cutOff (const char* id, uint32_t declared) { return { id, declared, juce::MemoryBlock (16, true) }; }
} // namespace

// WAV and AIFF files are walked chunk by chunk before the framework's reader sees them: the forms
// real files take read their audio, every sample in its place; a chunk before the audio that runs
// past the end of the file, and lists no real file has, are refused naming what is wrong.
TEST_F (SampleDecoding, ChunkListsAreWalkedBeforeTheReaderSeesThem)
{
    const auto audio = pcm16Ramp (2000);   // 1000 frames of mono
    const auto format = wavFormatChunk (1, 48000, 16);
    const auto data = chunkOf ("data", audio);
    auto zeroSize = chunkedWav ({ format, data });
    std::memset (static_cast<char*> (zeroSize.getData()) + 4, 0, 4);   // as streaming writers leave it
    std::vector<FileChunk> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back (chunkOf ("JUNK", juce::MemoryBlock (2, true)));
    many.push_back (format);
    many.push_back (data);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* error;   // nullptr: its 1000 frames are read
    } cases[] = {
        { "a plain WAV", chunkedWav ({ format, data }), nullptr },
        { "an RF64 WAV", chunkedWav ({ chunkOf ("ds64", words64 ({ 0, 2000, 1000 }, 0)), format, { "data", 0xffffffffu, audio } }, "RF64"), nullptr },
        { "audio before the format", chunkedWav ({ data, format }), nullptr },
        { "an odd chunk before the format", chunkedWav ({ chunkOf ("JUNK", juce::MemoryBlock (3, true)), format, data }), nullptr },
        { "a RIFF size of 0", zeroSize, nullptr },
        { "audio cut off, then the end", chunkedWav ({ format, { "data", 4000, audio } }), nullptr },
        { "a list cut off after the audio", chunkedWav ({ format, data, cutOff ("LIST", 1000) }), nullptr },
        { "an AIFF with a marker first", chunkedAiff ({ chunkOf ("MARK", juce::MemoryBlock (2, true)), aiffCommonChunk (1, 1000),
                                                         chunkOf ("SSND", aiffSound (audio)) }), nullptr },
        { "a list running past the end before the audio", chunkedWav ({ format, cutOff ("LIST", 100000), data }), "its \"LIST\" chunk runs past the end of the file" },
        { "a cue chunk of 2 GiB before the audio", chunkedWav ({ cutOff ("cue ", 0x7ffffff0u), format, data }), "its \"cue \" chunk runs past the end of the file" },
        { "an AIFF comment cut off before the audio", chunkedAiff ({ aiffCommonChunk (1, 1000), cutOff ("COMT", 500) }),
          "its \"COMT\" chunk runs past the end of the file" },
        { "5000 chunks before the audio", chunkedWav (many), "it holds more than 4096 chunks before its audio" },
        { "a format chunk of 8 KB", chunkedWav ({ chunkOf ("fmt ", juce::MemoryBlock (8192, true)), data }), "its format chunk is too long (8192 bytes)" },
        { "no format chunk", chunkedWav ({ data }), "it has no format chunk" },
        { "an RF64 without its sizes", chunkedWav ({ format, data }, "RF64"), "its RF64 sizes are missing" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto decoded = decodeSampleMemory (c.bytes.getData(), c.bytes.getSize(), 0.0);
        if (c.error != nullptr)
        {
            EXPECT_EQ (decoded.buffer, nullptr);
            EXPECT_EQ (decoded.error, c.error);
            continue;
        }
        ASSERT_NE (decoded.buffer, nullptr) << decoded.error;
        ASSERT_EQ (decoded.buffer->getNumSamples(), 1000);
        for (int i = 0; i < 1000; i += 37)
            EXPECT_NEAR (decoded.buffer->getSample (0, i), ((i % 2000) * 16 - 16000) / 32768.0f, 1.0e-6f) << i;
    }
}

namespace
{
// 1000 frames of 32-bit floats: a sine at 0.5 with `odd` written over every 97th frame.
juce::MemoryBlock floatData (std::initializer_list<float> odd)
{
    juce::MemoryOutputStream out;
    const std::vector<float> values (odd);
    for (int i = 0; i < 1000; ++i)
        out.writeFloat (i % 97 == 5 ? values[(size_t) (i / 97) % values.size()] : 0.5f * (float) std::sin (0.1 * i));
    return out.getMemoryBlock();
}
} // namespace

// Decoded audio is clean whatever the file holds: values that are no numbers play as silence, and
// a file whose samples go far past full scale (float tags on integer data, damaged compressed
// frames) is refused with the reason, in the banks and in the browser's preview alike.
TEST_F (SampleDecoding, DecodedAudioIsFiniteAndWithinItsBound)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Row
    {
        juce::String name;
        juce::MemoryBlock bytes;
        juce::String extension;
    };
    std::vector<Row> rows = {
        { "float data with NaN and infinities", chunkedWav ({ floatFormatChunk (32), chunkOf ("data", floatData ({ nan, inf, -inf })) }), ".wav" },
        { "float data with 1e30", chunkedWav ({ floatFormatChunk (32), chunkOf ("data", floatData ({ 1.0e30f, -0.25f })) }), ".wav" },
        { "a float tag on 16-bit data", chunkedWav ({ floatFormatChunk (16), chunkOf ("data", pcm16Ramp (2000)) }), ".wav" },
    };
    // An MP3 with three bytes changed, at places spread over its frames.
    const auto mp3 = writeMp3File (fixtureFolder().getChildFile ("tone.mp3"), sineSignal (440.0, 48000, 48000.0), 48000.0);
    juce::MemoryBlock mp3Bytes;
    if (mp3 != juce::File() && mp3.loadFileAsData (mp3Bytes))
    {
        std::mt19937 random (7);
        for (int variant = 0; variant < 60; ++variant)
        {
            auto damaged = mp3Bytes;
            auto* b = static_cast<uint8_t*> (damaged.getData());
            for (int k = 0; k < 3; ++k)
                b[200 + random() % (damaged.getSize() - 200)] = (uint8_t) random();
            rows.push_back ({ "an MP3 with changed bytes, " + juce::String (variant), damaged, ".mp3" });
        }
    }

    SamplePreviewPlayer preview;
    preview.prepare (48000.0, 512);
    int refused = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = fixtureFolder().getChildFile ("case" + row.extension);
        ASSERT_TRUE (file.replaceWithData (row.bytes.getData(), row.bytes.getSize()));
        for (const auto& decoded : { decodeSampleFile (file, 48000.0), DecodedSample { preview.decodeFile (file), 0.0, {} } })
        {
            if (decoded.buffer == nullptr)
            {
                ++refused;
                continue;
            }
            for (int ch = 0; ch < decoded.buffer->getNumChannels(); ++ch)
            {
                const auto* x = decoded.buffer->getReadPointer (ch);
                for (int i = 0; i < decoded.buffer->getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (x[i]) && std::abs (x[i]) <= maxDecodedSamplePeak) << i << ": " << x[i];
            }
        }
        const auto decoded = decodeSampleFile (file, 48000.0);
        if (row.name.startsWith ("float data with NaN"))
            EXPECT_NE (decoded.buffer, nullptr) << "the numbers around them play";
        if (row.name.startsWith ("float data with 1e30"))
            EXPECT_TRUE (decoded.error.startsWith ("its samples reach +")) << decoded.error;
    }
    EXPECT_GT (refused, 0);
}

namespace
{
// Interleaved stereo: 0.5 and -0.25 times a sine, with `odd` written over every 101st left sample.
std::vector<double> stereoFloat64 (int frames, std::initializer_list<double> odd)
{
    const std::vector<double> values (odd);
    std::vector<double> out;
    for (int i = 0; i < frames; ++i)
    {
        const double s = std::sin (0.05 * i);
        out.push_back (i % 101 == 7 && ! values.empty() ? values[(size_t) (i / 101) % values.size()] : 0.5 * s);
        out.push_back (-0.25 * s);
    }
    return out;
}
} // namespace

// 64-bit floating-point WAVs, plain or extensible, are read as the other depths are, at float
// precision and under the same level check: values that are no numbers play as silence, and
// values past +24 dBFS (also past float's range) refuse the file.
TEST_F (SampleDecoding, SixtyFourBitFloatWavsAreReadUnderTheSameLevelCheck)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* error;   // nullptr: its 3000 frames are read
    } cases[] = {
        { "float tag", chunkedWav ({ floatFormatChunk (64, 2, 44100), chunkOf ("data", float64Data (stereoFloat64 (3000, {}))) }), nullptr },
        { "extensible", chunkedWav ({ extensibleFormatChunk (2, 44100, 64, true), chunkOf ("data", float64Data (stereoFloat64 (3000, {}))) }), nullptr },
        { "NaN and infinities", chunkedWav ({ floatFormatChunk (64, 2, 44100), chunkOf ("data", float64Data (stereoFloat64 (3000, { nan, inf, -inf }))) }), nullptr },
        { "values of 1e30", chunkedWav ({ floatFormatChunk (64, 2, 44100), chunkOf ("data", float64Data (stereoFloat64 (3000, { 1.0e30 }))) }),
          "its samples reach +" },
        { "values past float's range", chunkedWav ({ extensibleFormatChunk (2, 44100, 64, true), chunkOf ("data", float64Data (stereoFloat64 (3000, { -1.0e300 }))) }),
          "its samples reach +" },
        { "64-bit integers", chunkedWav ({ extensibleFormatChunk (2, 44100, 64, false), chunkOf ("data", float64Data (stereoFloat64 (3000, {}))) }),
          "it is not an audio file in a format that can be read" },
    };
    ASSERT_TRUE (fixtureFolder().createDirectory());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = fixtureFolder().getChildFile ("float64.wav");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto decoded = decodeSampleFile (file, 44100.0);
        if (c.error != nullptr)
        {
            EXPECT_EQ (decoded.buffer, nullptr);
            EXPECT_TRUE (decoded.error.startsWith (c.error)) << decoded.error;
            continue;
        }
        ASSERT_NE (decoded.buffer, nullptr) << decoded.error;
        EXPECT_EQ (decoded.fileRate, 44100.0);
        const auto& b = *decoded.buffer;
        ASSERT_EQ (b.getNumChannels(), 2);
        ASSERT_EQ (b.getNumSamples(), 3000);
        const bool odd = juce::String (c.name).startsWith ("NaN");
        for (int i = 0; i < 3000; ++i)
        {
            const double s = std::sin (0.05 * i);
            ASSERT_NEAR (b.getSample (0, i), odd && i % 101 == 7 ? 0.0 : 0.5 * s, 1.0e-7) << i;
            ASSERT_NEAR (b.getSample (1, i), -0.25 * s, 1.0e-7) << i;
        }
        // Its level is the sine's, read through the rate conversion too.
        const auto converted = decodeSampleFile (file, 48000.0);
        ASSERT_NE (converted.buffer, nullptr);
        EXPECT_NEAR (rms (converted.buffer->getReadPointer (1) + 200, 2800), 0.25 / std::sqrt (2.0), 0.01);
    }
}

TEST (SampleFileNames, AreCleanedToOneNameOfAtMost128Characters)
{
    const juce::String longStem = juce::String::repeatedString ("x", 200);
    const struct
    {
        juce::String upload;
        juce::String stored;
    } cases[] = {
        { "a/b:c.wav", "abc.wav" },
        { "", "sample.wav" },
        { ".", "sample.wav" },
        { "..", "sample.wav" },
        { "/", "sample.wav" },
        { "../../x.wav", "....x.wav" },
        { "\"#@,;:<>*^|?\\/kick.wav", "kick.wav" },
        { longStem + ".wav", juce::String::repeatedString ("x", 124) + ".wav" },
        { longStem + ".wavelength", juce::String::repeatedString ("x", 117) + ".wavelength" },
        { longStem + ".wavelengths", juce::String::repeatedString ("x", 128) },
        { longStem + ".averylongextension", (longStem + ".averylongextension").substring (0, 128) },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (sanitiseSampleFileName (c.upload), c.stored) << c.upload;
        EXPECT_LE (sanitiseSampleFileName (c.upload).length(), 128);
    }
}

TEST (WaveformPeaks, CoverEveryBinWithOverlapWhereEdgesFallBetweenSamples)
{
    juce::AudioBuffer<float> buffer (2, 100);
    for (int i = 0; i < 100; ++i)
    {
        buffer.setSample (0, i, (float) i / 100.0f);
        buffer.setSample (1, i, -(float) i / 200.0f);
    }
    std::vector<float> peaks { 7.0f };
    ASSERT_TRUE (computeWaveformPeaks (&buffer, 0, peaks));
    ASSERT_EQ (peaks.size(), 512u);
    for (int bin = 0; bin < 256; ++bin)
    {
        // Bin i covers floor (100 / 256 × i) up to ceil (100 / 256 × (i + 1)).
        const int from = (int) std::floor (100.0 / 256.0 * bin);
        const int to = std::min ((int) std::ceil (100.0 / 256.0 * (bin + 1)), 100);
        EXPECT_FLOAT_EQ (peaks[(size_t) bin * 2], -(float) (to - 1) / 200.0f) << bin;
        EXPECT_FLOAT_EQ (peaks[(size_t) bin * 2 + 1], (float) (to - 1) / 100.0f) << bin;
        EXPECT_LT (from, to);
    }

    juce::AudioBuffer<float> none (1, 0);
    std::vector<float> untouched { 1.0f, 2.0f };
    EXPECT_FALSE (computeWaveformPeaks (&none, 4, untouched));
    EXPECT_FALSE (computeWaveformPeaks (nullptr, 4, untouched));
    EXPECT_EQ (untouched, (std::vector<float> { 1.0f, 2.0f }));
}
} // namespace
} // namespace lumivarex::test

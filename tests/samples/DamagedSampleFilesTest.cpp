#include "platform/Environment.h"
#include "samples/SampleDecoding.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

// Damaged sample files of every format the plug-in decodes, through its one decode path. Whatever
// the bytes, a decode ends with clean audio (one or two channels, finite, within +24 dBFS) or with
// a reason. In the sanitizer build (scripts/sanitize.sh address 'DamagedSampleFiles.*') the same
// cases show that no decoder reads or writes outside its own memory.
//
// The seeded sweep takes LUMIVAREX_DECODE_SWEEP_CASES variants of each file (120 by default, about
// half a minute here) from seed LUMIVAREX_DECODE_SWEEP_SEED (1); a failure names the file, seed
// and variant, which alone reproduce it.

namespace lumivarex::test
{
namespace
{
juce::File committedFixture (const char* name)
{
    return juce::File (LUMIVAREX_SOURCE_DIR).getChildFile ("tests/fixtures/samples").getChildFile (name);
}

// Two channels of tones with clicks in them, so lossy coders switch to short blocks as well.
juce::AudioBuffer<float> tonesWithClicks (double rate, int frames)
{
    juce::AudioBuffer<float> signal (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const float click = (i % (int) (rate / 7.0)) < 40 ? 0.6f : 0.0f;
        signal.setSample (0, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * t)) + click);
        signal.setSample (1, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 660.0 * t + 0.3)) - click);
    }
    return signal;
}

std::vector<double> interleaved (const juce::AudioBuffer<float>& signal)
{
    std::vector<double> values;
    for (int i = 0; i < signal.getNumSamples(); ++i)
        for (int ch = 0; ch < signal.getNumChannels(); ++ch)
            values.push_back (signal.getSample (ch, i));
    return values;
}

juce::MemoryBlock pcm24 (const juce::AudioBuffer<float>& signal)
{
    juce::MemoryOutputStream out;
    for (const auto value : interleaved (signal))
    {
        const auto v = (int32_t) std::lround (std::clamp (value, -1.0, 1.0) * 8388607.0);
        const uint8_t bytes[3] = { (uint8_t) v, (uint8_t) (v >> 8), (uint8_t) (v >> 16) };
        out.write (bytes, 3);
    }
    return out.getMemoryBlock();
}

struct BaseFile
{
    juce::String name;
    juce::String extension;
    juce::MemoryBlock bytes;
    bool mpeg = false;   // frames with headers and side info, damaged in those where headers are edited
};

// One file of each format, depth and MPEG version the plug-in reads.
std::vector<BaseFile> baseFiles()
{
    std::vector<BaseFile> files;
    const auto add = [&files] (const juce::String& name, const juce::String& extension, juce::MemoryBlock bytes, bool mpeg = false)
    {
        if (! bytes.isEmpty())
            files.push_back ({ name, extension, std::move (bytes), mpeg });
    };
    const auto signal = tonesWithClicks (44100.0, 4410);
    add ("16-bit WAV", ".wav", encodeAudioBytes (".wav", signal, 44100.0, 16));
    add ("24-bit WAV", ".wav", encodeAudioBytes (".wav", signal, 44100.0, 24));
    add ("32-bit float WAV", ".wav", encodeAudioBytes (".wav", signal, 44100.0, 32));
    add ("64-bit float WAV", ".wav", chunkedWav ({ floatFormatChunk (64, 2, 44100), chunkOf ("data", float64Data (interleaved (signal))) }));
    add ("extensible 24-bit WAV", ".wav", chunkedWav ({ extensibleFormatChunk (2, 44100, 24, false), chunkOf ("data", pcm24 (signal)) }));
    add ("16-bit AIFF", ".aif", encodeAudioBytes (".aif", signal, 44100.0, 16));
    add ("FLAC", ".flac", encodeAudioBytes (".flac", signal, 44100.0, 16));
    add ("Ogg Vorbis", ".ogg", encodeAudioBytes (".ogg", tonesWithClicks (44100.0, 22050), 44100.0, 16));

    const auto folder = getTestHome().getChildFile ("mp3");
    for (const auto rate : { 44100.0, 22050.0, 8000.0 })
    {
        // lame makes MPEG-1 at 44.1 kHz, MPEG-2 at 22.05 kHz and MPEG-2.5 at 8 kHz, joint stereo.
        const auto mp3 = writeMp3File (folder.getChildFile (juce::String ((int) rate) + ".mp3"), tonesWithClicks (rate, (int) rate / 2), rate);
        juce::MemoryBlock bytes;
        if (mp3 != juce::File() && mp3.loadFileAsData (bytes))
            add ("MP3 at " + juce::String ((int) rate) + " Hz", ".mp3", bytes, true);
    }
    juce::MemoryBlock layer2;
    if (committedFixture ("mpeg-layer2-stereo.mp3").loadFileAsData (layer2))
        add ("MPEG layer II", ".mp3", layer2, true);
    return files;
}

// The positions of MPEG frame headers (an 11-bit sync and a layer).
std::vector<size_t> frameStarts (const juce::MemoryBlock& bytes)
{
    std::vector<size_t> starts;
    const auto* b = static_cast<const uint8_t*> (bytes.getData());
    for (size_t i = 0; i + 4 < bytes.getSize(); ++i)
        if (b[i] == 0xff && (b[i + 1] & 0xe0) == 0xe0 && (b[i + 1] & 0x06) != 0)
            starts.push_back (i);
    return starts;
}

enum class Damage
{
    bytes,    // up to eight bytes changed anywhere
    cut,      // the file cut off
    header    // fields of the header (or of MPEG frame headers and side info) set to hostile values
};

const char* nameOf (Damage damage)
{
    return damage == Damage::bytes ? "bytes changed" : damage == Damage::cut ? "cut off" : "header edited";
}

juce::MemoryBlock damaged (const BaseFile& base, std::mt19937& random, Damage damage)
{
    auto bytes = base.bytes;
    auto* b = static_cast<uint8_t*> (bytes.getData());
    const auto size = bytes.getSize();
    const auto any = [&random] (size_t n) { return (size_t) (random() % std::max<size_t> (n, 1)); };

    switch (damage)
    {
        case Damage::bytes:
            for (int k = 1 + (int) any (8); --k >= 0;)
            {
                auto& at = b[any (size)];
                switch (any (4))
                {
                    case 0:  at = (uint8_t) random(); break;
                    case 1:  at ^= (uint8_t) (1u << any (8)); break;
                    case 2:  at = 0; break;
                    default: at = 0xff; break;
                }
            }
            break;

        case Damage::cut:
            bytes.setSize (any (size));
            break;

        case Damage::header:
            if (const auto frames = frameStarts (bytes); base.mpeg && ! frames.empty())
            {
                for (int k = 1 + (int) any (6); --k >= 0;)
                {
                    const auto at = frames[any (frames.size())];
                    switch (any (3))
                    {
                        // Joint stereo with a random extension: intensity and mid/side stereo.
                        case 0:  b[at + 3] = (uint8_t) ((b[at + 3] & 0x0f) | 0x40 | (any (4) << 4)); break;
                        // Bits of the side info: block types, band counts, table choices, gains.
                        case 1:
                            for (int bit = 1 + (int) any (6); --bit >= 0;)
                                if (const auto i = at + 4 + any (32); i < size)
                                    b[i] ^= (uint8_t) (1u << any (8));
                            break;
                        // Bit rate, sample rate and padding.
                        default: b[at + 2] = (uint8_t) random(); break;
                    }
                }
            }
            else
            {
                // Counts, rates, sizes and lengths in the first 64 bytes.
                static const uint32_t hostile[] = { 0, 1, 2, 3, 8, 64, 0xff, 0x7fff, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff };
                for (int k = 1 + (int) any (3); --k >= 0;)
                {
                    const auto at = any (std::min<size_t> (size, 64));
                    const auto value = any (3) == 0 ? (uint32_t) random() : hostile[any (std::size (hostile))];
                    const bool wide = any (2) == 0, bigEndian = any (2) == 0;
                    const int width = wide ? 4 : 2;
                    for (int i = 0; i < width && at + (size_t) i < size; ++i)
                        b[at + (size_t) i] = (uint8_t) (value >> (8 * (bigEndian ? width - 1 - i : i)));
                }
            }
            break;
    }
    return bytes;
}

// Clean audio or a reason; true when it decoded.
bool expectCleanOrRefused (const DecodedSample& decoded)
{
    if (decoded.buffer == nullptr)
    {
        EXPECT_TRUE (decoded.error.isNotEmpty());
        return false;
    }
    const auto& audio = *decoded.buffer;
    EXPECT_GE (audio.getNumChannels(), 1);
    EXPECT_LE (audio.getNumChannels(), 2);
    EXPECT_GT (audio.getNumSamples(), 0);
    EXPECT_LE ((juce::int64) audio.getNumSamples(), maxSampleFrames);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* x = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (x[i]) || std::abs (x[i]) > maxDecodedSamplePeak)
            {
                ADD_FAILURE() << "sample " << i << " of channel " << ch << " is " << x[i];
                return true;
            }
    }
    return true;
}

DecodedSample decodeBytes (const juce::MemoryBlock& bytes, const juce::String& extension)
{
    SampleDecodeOptions options;
    options.extension = extension;
    return decodeSampleMemory (bytes.getData(), bytes.getSize(), 48000.0, options);
}

class DamagedSampleFiles : public ::testing::Test
{
protected:
    void SetUp() override { clearTestHome(); }
    void TearDown() override { clearTestHome(); }
};

// Named cases: files whose damage reached outside a decoder's memory.
TEST_F (DamagedSampleFiles, NamedCasesDecodeCleanOrAreRefused)
{
    const struct
    {
        const char* file;
        const char* damage;
    } cases[] = {
        { "mp3-intensity-stereo-past-the-last-band.mp3",
          "a stereo MP3 whose intensity-stereo granule has a value in its last long band (it wrote 158 values past the granule)" },
        { "mpeg-layer2-stereo.mp3", "an undamaged MPEG layer II file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.damage);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (committedFixture (c.file).loadFileAsData (bytes));
        expectCleanOrRefused (decodeBytes (bytes, ".mp3"));
        expectCleanOrRefused (decodeSampleFile (committedFixture (c.file), 44100.0));
    }
    // The undamaged one plays its tones.
    const auto layer2 = decodeSampleFile (committedFixture ("mpeg-layer2-stereo.mp3"), 0.0);
    ASSERT_NE (layer2.buffer, nullptr) << layer2.error;
    EXPECT_EQ (layer2.buffer->getNumChannels(), 2);
    EXPECT_GT (layer2.buffer->getMagnitude (0, 0, layer2.buffer->getNumSamples()), 0.3f);
}

// The seeded sweep over every format.
TEST_F (DamagedSampleFiles, SeededSweepOfEveryFormatDecodesCleanOrIsRefused)
{
    const int variants = (int) platform::readEnvironmentNumber ("LUMIVAREX_DECODE_SWEEP_CASES", 120, 0, 1 << 20);
    const int seed = (int) platform::readEnvironmentNumber ("LUMIVAREX_DECODE_SWEEP_SEED", 1, 0, 1 << 30);
    const auto files = baseFiles();
    ASSERT_EQ (files.size(), 12u) << "an MP3 base file is missing (is lame installed? scripts/setup.sh installs it)";

    int decodedCount = 0, refusedCount = 0;
    for (size_t f = 0; f < files.size(); ++f)
    {
        const auto& base = files[f];
        // Each undamaged file decodes.
        {
            SCOPED_TRACE (base.name + ", undamaged");
            const auto decoded = decodeBytes (base.bytes, base.extension);
            ASSERT_NE (decoded.buffer, nullptr) << decoded.error;
            expectCleanOrRefused (decoded);
        }
        for (int variant = 0; variant < variants; ++variant)
        {
            std::mt19937 random ((uint32_t) seed * 1000003u + (uint32_t) f * 10007u + (uint32_t) variant);
            const auto damage = (Damage) (random() % 3);
            SCOPED_TRACE (base.name + ", seed " + juce::String (seed) + ", variant " + juce::String (variant) + ", " + nameOf (damage));
            const auto bytes = damaged (base, random, damage);
            if (expectCleanOrRefused (decodeBytes (bytes, base.extension)))
                ++decodedCount;
            else
                ++refusedCount;
            if (::testing::Test::HasFailure())
                return;
        }
    }
    // The damage reaches the decoders: some files still decode, others are refused.
    EXPECT_GT (decodedCount, 0);
    EXPECT_GT (refusedCount, 0);
}
} // namespace
} // namespace lumivarex::test

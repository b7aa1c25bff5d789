/*
 * These tests drive a sample preview player the way its two sides use it: play and stop are called
 * between blocks, and render produces the audio one block at a time. The fixture writes small
 * signal files into a test home, plays them and gathers the output so that single samples can be
 * checked by index. The cases cover plain playback, the stop fade, a new file during a fade,
 * refused files, rate conversion and the absence of heap calls while rendering. What is asked for
 * between blocks is heard from the start of the next rendered block, and the expected sample
 * indices rely on this.
 */
#include "samples/SamplePreviewPlayer.h"
#include "support/AllocationCounter.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumivarex::test
{
namespace
{
constexpr double rate = 48000.0;

float leftAt (int i) { return rampValue (i); }
float rightAt (int i) { return -0.5f + 1.0e-5f * (float) i; }

juce::AudioBuffer<float> signalOf (int channels, int length)
{
    // A new AudioBuffer holds undefined samples, and the loop fills only channels 0 and 1, so this
    // is good for one or two channels.
    juce::AudioBuffer<float> signal (channels, length);
    for (int i = 0; i < length; ++i)
    {
        signal.setSample (0, i, leftAt (i));
        if (channels > 1)
            signal.setSample (1, i, rightAt (i));
    }
    return signal;
}

// The stop fade's gain at fade sample k (0 first): a raised cosine from 1 down to its 256th value.
double fadeGain (int k) { return (1.0 - std::cos ((256.0 - k) * juce::MathConstants<double>::pi / 256.0)) / 2.0; }

// GoogleTest builds a new fixture for each test, so player state and gathered samples never carry
// over; only files on disk could, hence the clearing on both sides.
class PreviewPlayer : public ::testing::Test
{
protected:
    SamplePreviewPlayer player;
    std::vector<float> left, right;

    void SetUp() override
    {
        clearTestHome();
        player.prepare (rate, 512);
    }

    void TearDown() override { clearTestHome(); }

    juce::String file (const juce::String& name, const juce::AudioBuffer<float>& signal, double fileRate = rate)
    {
        return writeSignalFile (getTestHome().getChildFile ("Browse/" + name), signal, fileRate).getFullPathName();
    }

    // Appends to left and right, so an index counts samples since the vectors were last cleared,
    // not since the last play. With one channel right doesn't grow.
    void render (int samples, int channels = 2)
    {
        juce::AudioBuffer<float> out (channels, samples);
        // Needed because the new buffer's content is undefined, and blocks after the end of a
        // preview are expected to read as exact zeros.
        out.clear();
        player.render (out);
        left.insert (left.end(), out.getReadPointer (0), out.getReadPointer (0) + samples);
        if (channels > 1)
            right.insert (right.end(), out.getReadPointer (1), out.getReadPointer (1) + samples);
    }
};

TEST_F (PreviewPlayer, PlaysTheFileOnceIntoTheFirstTwoChannels)
{
    constexpr int length = 700;
    const struct
    {
        const char* name;
        int fileChannels, outputChannels;
    } cases[] = { { "stereo into stereo", 2, 2 }, { "mono into stereo", 1, 2 }, { "stereo into mono", 2, 1 }, { "stereo into four", 2, 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        left.clear();
        right.clear();
        ASSERT_TRUE (player.play (file (c.name + juce::String (".wav"), signalOf (c.fileChannels, length))));
        EXPECT_TRUE (player.isActive());
        EXPECT_NEAR (player.getDurationSeconds(), length / rate, 1.0e-12);
        // Four blocks make 1024 samples: the 700-sample file ends 188 samples into the third, and
        // the fourth is silent throughout.
        for (int b = 0; b < 4; ++b)
            render (256, c.outputChannels);
        for (int i = 0; i < 4 * 256; ++i)
        {
            // Compared without tolerance: at a matching rate the preview must pass samples through
            // at unity gain.
            ASSERT_EQ (left[(size_t) i], i < length ? leftAt (i) : 0.0f) << i;
            if (c.outputChannels > 1)
            {
                // A mono file is expected on both sides, so its right output repeats the left
                // ramp.
                ASSERT_EQ (right[(size_t) i], i >= length ? 0.0f : c.fileChannels > 1 ? rightAt (i) : leftAt (i)) << i;
            }
        }
        EXPECT_FALSE (player.isActive());
    }
}

// A stop fades the sound over exactly 256 samples, across blocks, the last at gain
// (1 - cos(pi / 256)) / 2; a second stop during the fade changes nothing.
TEST_F (PreviewPlayer, AStopFadesOverExactly256SamplesAlongARaisedCosine)
{
    ASSERT_TRUE (player.play (file ("long.wav", constantSignal (0.5f, 48000))));
    render (100);
    player.stop();
    render (100);
    player.stop();
    for (int b = 0; b < 4; ++b)
        render (100);

    // The stop came after 100 samples, so the fade covers indices 100 to 355 and spans three
    // blocks; index 356 is the first silent one.
    for (int k = 0; k < 256; ++k)
        ASSERT_NEAR (left[(size_t) (100 + k)], 0.5 * fadeGain (k), 1.0e-6) << k;
    EXPECT_NEAR (left[100 + 255] / 0.5, 3.76e-5, 1.0e-7);
    EXPECT_GT (left[100 + 255], 0.0f);
    EXPECT_EQ (peak (std::vector<float> (left.begin() + 356, left.end())), 0.0);
    EXPECT_FALSE (player.isActive());

    // A stop while nothing plays only clears the flag; a sample that ends during a fade stops there.
    player.stop();
    render (100);
    EXPECT_FALSE (player.isActive());
    left.clear();
    ASSERT_TRUE (player.play (file ("short.wav", constantSignal (0.5f, 150))));
    render (100);
    player.stop();
    render (200);
    // The file's last sample, 149, is fade sample 49, with a gain of about 0.912, so roughly 0.456
    // is heard just before the cut to silence.
    EXPECT_NEAR (left[149], 0.5 * fadeGain (49), 1.0e-6);
    EXPECT_EQ (peak (std::vector<float> (left.begin() + 150, left.end())), 0.0);
}

TEST_F (PreviewPlayer, APlayDuringAFadeStartsTheNewFileAtFullLevel)
{
    ASSERT_TRUE (player.play (file ("a.wav", constantSignal (0.5f, 48000))));
    render (64);
    player.stop();
    render (64);
    ASSERT_TRUE (player.play (file ("b.wav", signalOf (2, 4000))));
    render (512);
    // Index 128 follows two blocks of 64, with only 64 of the 256 fade samples played. Exact
    // equality shows that neither the old sound nor its fade gain reaches the new file.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (left[(size_t) (128 + i)], leftAt (i)) << i;
    EXPECT_TRUE (player.isActive());
    EXPECT_TRUE (player.getCurrentPath().endsWith ("b.wav"));
}

TEST_F (PreviewPlayer, AFileThatDoesNotDecodeLeavesTheCurrentPreviewPlaying)
{
    ASSERT_TRUE (player.play (file ("a.wav", constantSignal (0.5f, 48000))));
    render (64);
    const auto text = getTestHome().getChildFile ("Browse/notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    const juce::String refused[] = { file ("empty.wav", juce::AudioBuffer<float> (1, 0)), text.getFullPathName(),
                                     getTestHome().getChildFile ("Browse/missing.wav").getFullPathName(),
                                     getTestHome().getChildFile ("Browse").getFullPathName(), "", "relative.wav" };
    for (const auto& path : refused)
        EXPECT_FALSE (player.play (path)) << path;
    // Renders on after the refusals; index 127 is the last sample of this block and must still be
    // at the first file's level.
    render (64);
    EXPECT_TRUE (player.isActive());
    EXPECT_EQ (left[127], 0.5f);
    EXPECT_NEAR (player.getDurationSeconds(), 1.0, 1.0e-12);
    EXPECT_TRUE (player.getCurrentPath().endsWith ("a.wav"));
}

// A 48 kHz file previewed at 44.1 kHz is converted once and keeps its pitch.
TEST_F (PreviewPlayer, AFileAtAnotherRateIsConvertedOnceAndKeepsItsPitch)
{
    // Replaces the 48 kHz rate set by SetUp, and has to come before play, which is where the
    // duration for the new rate is read.
    player.prepare (44100.0, 512);
    constexpr int length = 48000;
    ASSERT_TRUE (player.play (file ("tone.wav", sineSignal (1000.0, length, rate))));
    EXPECT_NEAR (player.getDurationSeconds(), std::ceil (length * 44100.0 / rate) / 44100.0, 1.0e-9);
    // 90 blocks give 46080 samples, more than the 44100 the converted file lasts, so the preview
    // has ended by the final check.
    for (int b = 0; b < 90; ++b)
        render (512);
    // The window ends at sample 41000, inside the tone. Without conversion the pitch would come
    // out at 918.75 Hz.
    EXPECT_NEAR (frequencyByZeroCrossings (left.data() + 1000, 40000, 44100.0), 1000.0, 0.5);
    EXPECT_FALSE (player.isActive());
}

// The audio thread takes new files, replaces and ends previews without a heap call: every buffer
// it lets go of is released afterwards on the message thread.
TEST_F (PreviewPlayer, TheAudioThreadNeitherAllocatesNorFrees)
{
    const auto first = file ("a.wav", constantSignal (0.5f, 2000));
    const auto second = file ("b.wav", constantSignal (0.25f, 3000));
    juce::AudioBuffer<float> out (2, 512);

    ASSERT_TRUE (player.play (first));
    size_t calls = 0;
    const auto renderCounted = [&]
    {
        out.clear();
        // Counting starts after the clear and covers just the render call; play, which reads
        // files, stays outside it.
        const ScopedAllocationCounter counter;
        player.render (out);
        calls += counter.count();
    };
    renderCounted();   // takes the first
    ASSERT_TRUE (player.play (second));
    ASSERT_TRUE (player.play (first));   // replaces a file not yet taken
    renderCounted();   // drops the second file's buffer, takes the first again
    renderCounted();
    // The first file restarted two blocks ago and is at sample 1024 of 2000, so the 256-sample
    // fade runs out within the next block, before the file's own end.
    player.stop();
    renderCounted();   // fades out and drops its buffer
    renderCounted();
    EXPECT_EQ (calls, 0u);
    EXPECT_FALSE (player.isActive());

    // Held buffers prove that the audio side handed them over rather than freeing them; the count
    // must be read before the release empties it.
    EXPECT_GT (player.getNumHeldBuffers(), 0u);
    player.releaseFinishedBuffers();
    EXPECT_EQ (player.getNumHeldBuffers(), 0u);
}
} // namespace
} // namespace lumivarex::test

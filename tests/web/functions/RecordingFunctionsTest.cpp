// Recording what the synthesiser plays through the page: arming, stopping and clearing the
// capture, and the WAV file that comes back in base64.

#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/WavParsing.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using namespace test;

// Keeps all the output it renders, recorded or not, so a test can find the matching stretch of a
// take by its frame offset since the page was made.
struct RecordingPage : FunctionPage
{
    std::vector<float> left, right;

    /** Plays a held A4 for `frames` frames in host blocks of the prepared size. */
    void play (int frames)
    {
        juce::MidiBuffer midi;
        // The note starts with the first frames and is never released, so later calls carry on the
        // same note.
        if (left.empty())
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        for (int done = 0; done < frames; done += block)
        {
            // The last block is cut to what remains: with a block of 512, 1000 frames go out as
            // 512 and 488.
            render (midi, &left, &right, std::min (block, frames - done));
            midi.clear();
        }
    }

    // Returns just the data part of the reply; without one, framesOf gives -1 and wavOf gives "?".
    juce::var stop() { return call ("recordingStop").getProperty ("data", {}); }
};

// The defaults here and in wavOf differ from the 0 and the empty text of an empty take, so a
// missing field cannot pass for one.
int framesOf (const juce::var& data) { return (int) data.getProperty ("frames", -1); }
juce::String wavOf (const juce::var& data) { return data.getProperty ("wavBase64", "?").toString(); }

// One step of a signed 24-bit sample on a scale of -1 to 1, as 2 to the power 23 is 8388608.
// Comparisons allow slightly more than one step for the conversion from float.
constexpr double quantum24 = 1.0 / 8388608.0;

/** JSON text as oneLineJson writes it. */
juce::String json (const char* text)
{
    return oneLineJson (juce::JSON::parse (text));
}

// Compared as text after a parse and reprint, so the order of the fields counts as well as their
// values.
const char* const emptyTake = R"({"wavBase64":"","durationMs":0,"frames":0})";

TEST (RecordingFunctions, StopWithoutARecordingAnswersAnEmptyTake)
{
    RecordingPage page;
    EXPECT_EQ (oneLineJson (page.call ("recordingStop")),
               json (R"({"ok":true,"data":{"wavBase64":"","durationMs":0,"frames":0}})"));
    EXPECT_EQ (oneLineJson (page.call ("recordingArm")), json (R"({"ok":true})"));
    EXPECT_EQ (oneLineJson (page.call ("recordingClear")), json (R"({"ok":true})"));
    // Armed, then stopped before any block: still nothing.
    page.call ("recordingArm");
    EXPECT_EQ (oneLineJson (page.stop()), json (emptyTake));
}

TEST (RecordingFunctions, TheTakeIsA24BitStereoWavOfTheOutput)
{
    RecordingPage page;
    // These frames shift the comparison below: frame i of the take is frame 1000 + i of the page's
    // output.
    page.play (1000);   // before arming: not recorded
    page.call ("recordingArm");
    page.play (3000);
    const auto data = page.stop();
    page.play (1000);   // after stopping: not recorded

    ASSERT_EQ (framesOf (data), 3000);
    EXPECT_EQ ((int) data.getProperty ("durationMs", -1), 63);   // 62.5 ms, half away from zero
    EXPECT_EQ (keysOf (data).joinIntoString (","), "wavBase64,durationMs,frames");

    const auto wav = parseWavBase64 (wavOf (data));
    ASSERT_TRUE (wav.has_value());
    // Format tag 1 is integer PCM.
    EXPECT_EQ (wav->formatTag, 1);
    EXPECT_EQ (wav->channels, 2);
    EXPECT_EQ (wav->bitsPerSample, 24);
    EXPECT_EQ (wav->sampleRate, 48000);
    // No metadata: at most the writer's padding.
    EXPECT_TRUE (wav->otherChunks.isEmpty() || wav->otherChunks == juce::StringArray { "JUNK" }) << wav->otherChunks.joinIntoString (",");
    // The loop below indexes 3000 samples, so a shorter file has to end the test here.
    ASSERT_EQ (wav->frames(), 3000);

    // worst is the largest difference over both channels. level guards against silence, which
    // would match itself and prove nothing.
    double worst = 0.0, level = 0.0;
    for (int i = 0; i < 3000; ++i)
    {
        worst = std::max ({ worst, (double) std::abs (wav->samples[0][(size_t) i] - page.left[(size_t) (1000 + i)]),
                            (double) std::abs (wav->samples[1][(size_t) i] - page.right[(size_t) (1000 + i)]) });
        level = std::max (level, (double) std::abs (page.left[(size_t) (1000 + i)]));
    }
    EXPECT_GT (level, 0.1);   // the note sounds in the take
    EXPECT_LE (worst, 1.01 * quantum24);
}

TEST (RecordingFunctions, DurationIsRoundedFromTheFrameCountAtTheCaptureRate)
{
    struct Case
    {
        double rate;
        int frames;
        int durationMs;
    };
    // At 48000 Hz, 24 frames are exactly 0.5 ms and round up to 1, while 23 frames are 0.479 ms
    // and round down to 0; 100 frames are 2.083 ms and give 2.
    for (const auto c : { Case { 48000.0, 100, 2 }, Case { 44100.0, 44100, 1000 }, Case { 48000.0, 24, 1 }, Case { 48000.0, 23, 0 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.frames) + " frames");
        RecordingPage page;
        // The rate is set before arming, because a prepare during a recording would end and empty
        // it.
        page.processor->prepareToPlay (c.rate, page.block);
        page.call ("recordingArm");
        page.play (c.frames);
        const auto data = page.stop();
        EXPECT_EQ (framesOf (data), c.frames);
        EXPECT_EQ ((int) data.getProperty ("durationMs", -1), c.durationMs);
        const auto wav = parseWavBase64 (wavOf (data));
        ASSERT_TRUE (wav.has_value());
        EXPECT_EQ (wav->sampleRate, (int) c.rate);
        EXPECT_EQ (wav->frames(), c.frames);
    }
}

TEST (RecordingFunctions, ARecordingStopsByItselfAfterTenSeconds)
{
    RecordingPage page;
    page.call ("recordingArm");
    // Plays 576000 frames, of which the take may hold just the first 480000.
    page.play (12 * 48000);
    const auto data = page.stop();
    EXPECT_EQ (framesOf (data), 480000);
    EXPECT_EQ ((int) data.getProperty ("durationMs", -1), 10000);
    EXPECT_FALSE (page.processor->engine().capture.armed.load());

    const auto wav = parseWavBase64 (wavOf (data));
    ASSERT_TRUE (wav.has_value());
    ASSERT_EQ (wav->frames(), 480000);
    // The first ten seconds, not the last.
    for (const int i : { 0, 1000, 240000, 479999 })
        EXPECT_NEAR (wav->samples[0][(size_t) i], page.left[(size_t) i], 1.01 * quantum24) << i;
}

TEST (RecordingFunctions, AMonoOutputFillsBothChannels)
{
    RecordingPage page;
    page.call ("recordingArm");
    // A buffer with a single channel stands for a mono host, so this test calls processBlock
    // itself instead of using play.
    juce::AudioBuffer<float> mono (1, page.block);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    std::vector<float> played;
    for (int b = 0; b < 4; ++b)
    {
        mono.clear();
        page.processor->processBlock (mono, midi);
        midi.clear();
        // The buffer is reused for the next block, so the output is copied out here.
        played.insert (played.end(), mono.getReadPointer (0), mono.getReadPointer (0) + page.block);
    }
    const auto wav = parseWavBase64 (wavOf (page.stop()));
    ASSERT_TRUE (wav.has_value());
    ASSERT_EQ (wav->frames(), 4 * page.block);
    // Exact equality is right here, since both channels are converted from the same samples.
    EXPECT_EQ (wav->samples[0], wav->samples[1]);
    EXPECT_NEAR (wav->samples[0][1500], played[1500], 1.01 * quantum24);
    EXPECT_GT (*std::max_element (played.begin(), played.end()), 0.1f);
}

TEST (RecordingFunctions, StopKeepsTheTakeUntilArmClearOrAReprepare)
{
    RecordingPage page;
    page.call ("recordingArm");
    page.play (2048);
    const auto first = page.stop();
    page.play (2048);
    // The whole reply is compared, audio included, so the 2048 frames played after the first stop
    // must have left no trace.
    EXPECT_EQ (oneLineJson (page.stop()), oneLineJson (first)) << "a second stop answers the same take";
    ASSERT_EQ (framesOf (first), 2048);

    // A new arm starts again from frame 0.
    page.call ("recordingArm");
    page.play (512);
    const auto second = page.stop();
    // 512 and not 2560: arming drops the earlier take instead of adding to it.
    EXPECT_EQ (framesOf (second), 512);

    page.call ("recordingClear");
    EXPECT_EQ (oneLineJson (page.stop()), json (emptyTake));

    // Clearing while recording discards the take and stops.
    page.call ("recordingArm");
    page.play (1024);
    page.call ("recordingClear");
    // These frames would show up in the count below if clearing had left the recording running.
    page.play (1024);
    EXPECT_EQ (framesOf (page.stop()), 0);

    // A host re-prepare while recording ends and empties the recording.
    page.call ("recordingArm");
    page.play (1024);
    // The rate and block size are passed as plain standard values, so it is the prepare itself
    // that empties the take. The frames played after it are not captured either.
    page.processor->prepareToPlay (48000.0, page.block);
    page.play (1024);
    EXPECT_EQ (oneLineJson (page.stop()), json (emptyTake));
}
} // namespace
} // namespace lumivarex

#include "samples/SampleRackPlayer.h"
#include "support/AllocationCounter.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace lumivarex::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// Cells play a ramp on the left and 0.25 on the right.
juce::AudioBuffer<float> cellSignal (int length, int channels = 2) { return rampSignal (length, channels, 0.25f); }

juce::MidiMessage note (int n, int velocity = 127, int channel = 1)
{
    return juce::MidiMessage::noteOn (channel, n, (juce::uint8) velocity);
}

class RackPlayer : public ::testing::Test
{
protected:
    SampleRackBank bank;
    SampleRackPlayer player;
    std::array<uint32_t, 32> masks {};
    int rack = -1;
    juce::AudioBuffer<float> output { 2, block };
    std::vector<float> left, right;

    void SetUp() override
    {
        clearTestHome();
        masks.fill (1u);
        bank.setSampleRate (rate);
        player.setSourceMasks (masks.data());
        player.prepare (rate, block);
        rack = bank.claimSlot (NodeUuid::generate());
        player.setRoutedRackMask (uint64_t { 1 } << rack);
    }

    void TearDown() override { clearTestHome(); }

    void load (int slot, int cell, int midiNote, const juce::AudioBuffer<float>& signal, float volumeDb = 0.0f)
    {
        const auto name = "Rack/r" + juce::String (slot) + "c" + juce::String (cell) + ".wav";
        const auto file = writeSignalFile (getTestHome().getChildFile (name), signal, rate);
        ASSERT_TRUE (bank.loadCellSample (slot, cell, file));
        SampleRackCell settings;
        settings.midiNote = midiNote;
        settings.endMs = -1.0f;
        settings.volumeDb = volumeDb;
        bank.setCell (slot, cell, settings);
    }

    void setRegion (int cell, float startMs, float endMs, float fadeInMs = 0.0f, float fadeOutMs = 0.0f)
    {
        SampleRackCell settings;
        settings.midiNote = bank.getRack (rack)->cellNote (cell);
        settings.startMs = startMs;
        settings.endMs = endMs;
        settings.fadeInMs = fadeInMs;
        settings.fadeOutMs = fadeOutMs;
        bank.setCell (rack, cell, settings);
    }

    // One block with each message at its given sample position; the output is appended.
    void render (const std::vector<std::pair<juce::MidiMessage, int>>& messages = {})
    {
        juce::MidiBuffer midi;
        for (const auto& [m, position] : messages)
            midi.addEvent (m, position);
        output.clear();
        player.process (bank, midi, output);
        left.insert (left.end(), output.getReadPointer (0), output.getReadPointer (0) + block);
        right.insert (right.end(), output.getReadPointer (1), output.getReadPointer (1) + block);
    }

    int activeVoices() const
    {
        int n = 0;
        for (int v = 0; v < SampleRackPlayer::numVoices; ++v)
            n += player.getVoice (v).active ? 1 : 0;
        return n;
    }

    void restart()
    {
        player.prepare (rate, block);
        left.clear();
        right.clear();
    }
};

// Beside the note-off, which stops nothing: All Notes Off and All Sound Off on a channel the rack
// takes end every cell within 5 ms (a cell without a fade-out), a fade from the cell's level.
TEST_F (RackPlayer, ChannelModeMessagesEndEveryCell)
{
    const struct
    {
        const char* name;
        juce::MidiMessage message;
        bool ends;
    } cases[] = {
        { "note-off", juce::MidiMessage::noteOff (1, 60), false },
        { "all notes off", juce::MidiMessage::allNotesOff (1), true },
        { "all sound off", juce::MidiMessage::allSoundOff (1), true },
        { "all sound off on a channel the rack does not take", juce::MidiMessage::allSoundOff (9), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        player.prepare (rate, block);
        left.clear();
        load (rack, 2, 60, constantSignal (0.5f, 48000));
        load (rack, 3, 62, constantSignal (0.5f, 48000));
        render ({ { note (60), 0 }, { note (62), 0 } });
        render ({ { c.message, 0 } });
        render();
        EXPECT_NEAR (left[(size_t) block], 1.0f, 0.01f) << "both at full level when it came";
        if (! c.ends)
        {
            EXPECT_EQ (activeVoices(), 2);
            continue;
        }
        EXPECT_LT (std::abs (left[(size_t) block + 120]), 0.6f) << "half way down";
        EXPECT_EQ (left[(size_t) block + 242], 0.0f);
        EXPECT_EQ (activeVoices(), 0);
    }
}

// A note-on late in the block starts at the block's start; the cell plays once to the end of its
// buffer (whose last sample adds nothing) at velocity and level gain, and a note-off stops nothing.
TEST_F (RackPlayer, ANoteOnPlaysItsCellOnceFromTheBlockStart)
{
    constexpr int length = 1000;
    load (rack, 2, 60, cellSignal (length), -6.0f);
    render ({ { note (60, 90), 300 } });
    render ({ { juce::MidiMessage::noteOff (1, 60), 0 } });
    render();

    const float gain = 90.0f / 127.0f * std::pow (10.0f, -6.0f / 20.0f);
    for (int i = 0; i < 3 * block; ++i)
    {
        const bool sounding = i < length - 1;
        ASSERT_NEAR (left[(size_t) i], sounding ? rampValue (i) * gain : 0.0f, 1.0e-6f) << i;
        ASSERT_NEAR (right[(size_t) i], sounding ? 0.25f * gain : 0.0f, 1.0e-6f) << i;
    }
    EXPECT_EQ (activeVoices(), 0);
}

// What the editor is told is playing follows the voices through idle blocks: silence reports
// nothing, a note shows its cell and playhead, an ended one goes, and the next note shows again.
TEST_F (RackPlayer, ThePlayheadsShownFollowTheVoicesThroughSilence)
{
    load (rack, 1, 60, cellSignal (3 * block));
    load (rack, 4, 62, cellSignal (2 * block));
    for (int b = 0; b < 3; ++b)
        render();
    EXPECT_TRUE (player.getPlayheads().empty());

    for (const auto& [midiNote, cell, blocks] : { std::tuple { 60, 1, 4 }, std::tuple { 62, 4, 3 }, std::tuple { 60, 1, 4 } })
    {
        render ({ { note (midiNote), 0 } });
        auto heads = player.getPlayheads();
        ASSERT_EQ (heads.size(), 1u) << "note " << midiNote;
        EXPECT_EQ (heads[0].rack, rack);
        EXPECT_EQ (heads[0].cell, cell);
        EXPECT_GT (heads[0].positionMs, 0.0f);
        for (int b = 1; b < blocks; ++b)
            render();
        EXPECT_EQ (activeVoices(), 0);
        EXPECT_TRUE (player.getPlayheads().empty()) << "note " << midiNote << " ended";
        for (int b = 0; b < 3; ++b)
            render();
        EXPECT_TRUE (player.getPlayheads().empty());
    }
}

TEST_F (RackPlayer, CellsAndRacksSharingANoteAllStart)
{
    const int second = bank.claimSlot (NodeUuid::generate());
    player.setRoutedRackMask ((uint64_t { 1 } << rack) | (uint64_t { 1 } << second));
    load (rack, 0, 64, cellSignal (4800));
    load (rack, 5, 64, cellSignal (4800));
    load (second, 9, 64, cellSignal (4800));
    load (second, 10, 65, cellSignal (4800));
    render ({ { note (64), 0 } });
    EXPECT_EQ (activeVoices(), 3);
    EXPECT_NEAR (left[100], 3.0f * rampValue (100), 1.0e-6f);

    const auto heads = player.getPlayheads();
    ASSERT_EQ (heads.size(), 3u);
    EXPECT_EQ (heads[0].rack, rack);
    EXPECT_EQ (heads[0].cell, 0);
    EXPECT_EQ (heads[2].rack, second);
    EXPECT_EQ (heads[2].cell, 9);
    EXPECT_NEAR (heads[1].positionMs, block / rate * 1000.0, 1.0e-3);
}

// Which notes a rack takes: only while it is routed, and only from the MIDI sources of its mask
// (bit c - 1 for channel c).
TEST_F (RackPlayer, ARackTakesNotesOnlyWhileRoutedAndFromItsSources)
{
    const int slot3 = [&] { bank.claimSlot (NodeUuid::generate()); bank.claimSlot (NodeUuid::generate()); return bank.claimSlot (NodeUuid::generate()); }();
    ASSERT_EQ (slot3, 3);
    load (slot3, 0, 60, cellSignal (4800));

    const struct
    {
        const char* name;
        bool routed;
        uint32_t mask;
        int channel;
        bool sounds;
    } cases[] = {
        { "routed, host mask, channel 1", true, 1u, 1, true },
        { "routed, host mask, channel 2", true, 1u, 2, false },
        { "routed, mask 0", true, 0u, 1, false },
        { "routed, node 0's channel", true, 0b10u, 2, true },
        { "routed, node 14's channel", true, 1u << 15, 16, true },
        { "not routed", false, 1u, 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restart();
        masks.fill (1u);
        masks[3] = c.mask;
        player.setRoutedRackMask (c.routed ? uint64_t { 1 } << 3 : uint64_t { 1 } << rack);
        render ({ { note (60, 127, c.channel), 0 } });
        EXPECT_EQ (activeVoices(), c.sounds ? 1 : 0);
        EXPECT_EQ (peak (left) > 0.0, c.sounds);
    }
}

// A rack that stops being routed holds its voices where they are; they resume when it returns.
TEST_F (RackPlayer, AVoiceOfAnUnroutedRackWaitsWhereItIs)
{
    load (rack, 0, 60, cellSignal (4800));
    render ({ { note (60), 0 } });
    player.setRoutedRackMask (0);
    render ({ { note (60), 0 } });
    EXPECT_EQ (activeVoices(), 1);
    EXPECT_EQ (peak (std::vector<float> (left.begin() + block, left.end())), 0.0);
    player.setRoutedRackMask (uint64_t { 1 } << rack);
    render();
    EXPECT_NEAR (left[2 * block], rampValue (block), 1.0e-7f);
}

// An armed rack learns the next note-on whatever its channel, routed or not, and plays nothing.
TEST_F (RackPlayer, AnArmedCellLearnsTheNextNoteFromAnyChannel)
{
    load (rack, 4, -1, cellSignal (4800));
    player.setRoutedRackMask (0);
    bank.armCellLearn (rack, 4);
    render ({ { note (62, 100, 9), 200 } });
    EXPECT_EQ (bank.getRack (rack)->cellNote (4), 62);
    EXPECT_EQ (bank.getRack (rack)->learningCell.load(), -1);
    EXPECT_EQ (activeVoices(), 0);

    player.setRoutedRackMask (uint64_t { 1 } << rack);
    render ({ { note (62), 0 } });
    EXPECT_EQ (activeVoices(), 1);
}

// Auditions sound even in a rack that is not routed; they wait for a stereo output.
TEST_F (RackPlayer, AuditionsPlayUnroutedRacksOnTheNextStereoBlock)
{
    load (rack, 1, 61, cellSignal (4800));
    player.setRoutedRackMask (0);
    render ({ { note (61), 0 } });
    EXPECT_EQ (activeVoices(), 0);

    player.queueTrigger (rack, 1, 0);
    player.queueTrigger (rack, 16, 127);
    player.queueTrigger (9, 0, 127);
    juce::AudioBuffer<float> mono (1, block);
    mono.clear();
    player.process (bank, {}, mono);
    EXPECT_EQ (mono.getMagnitude (0, block), 0.0f);
    EXPECT_EQ (player.getNumQueuedTriggers(), 3);

    render();
    EXPECT_EQ (activeVoices(), 1);
    EXPECT_TRUE (player.getVoice (0).preview);
    EXPECT_NEAR (left[block + 10], rampValue (10) / 127.0f, 1.0e-7f) << "velocity 0 plays at 1";
}

TEST_F (RackPlayer, ASeventeenthCellTakesTheVoiceThatPlayedLongest)
{
    for (int c = 0; c < 16; ++c)
        load (rack, c, 40 + c, cellSignal (48000));
    for (int c = 0; c < 16; ++c)
        render ({ { note (40 + c), 0 } });
    ASSERT_EQ (activeVoices(), 16);

    render ({ { note (40), 0 } });
    EXPECT_EQ (player.getVoice (0).elapsed, (double) block) << "the oldest voice restarted";
    for (int v = 1; v < 16; ++v)
        EXPECT_EQ (player.getVoice (v).elapsed, (double) (17 - v) * block) << v;

    // Voices in their fade-out give way only when every voice is fading.
    restart();
    for (int c = 0; c < 16; ++c)
        setRegion (c, 0.0f, -1.0f, 0.0f, c == 0 ? 999.0f : 0.0f);
    for (int c = 0; c < 16; ++c)
        render ({ { note (40 + c), 0 } });
    ASSERT_TRUE (player.getVoice (0).releasing);
    render ({ { note (45), 0 } });
    EXPECT_EQ (player.getVoice (0).elapsed, 17.0 * block) << "the oldest voice is fading and stays";
    EXPECT_EQ (player.getVoice (1).elapsed, (double) block) << "the oldest voice not fading restarted";
}

// Level and region edges: -120 dB is silent, -6 dB about half; an end at or before the start, or
// a start past the sample, plays one sample of its region (silent past the sample) and frees the voice.
TEST_F (RackPlayer, LevelsAndRegionEdges)
{
    load (rack, 0, 60, cellSignal (4800));
    const struct
    {
        const char* name;
        float volumeDb, startMs, endMs, fadeInMs;
        int soundingSamples;
        float firstSample;
    } cases[] = {
        { "-120 dB", -120.0f, 0.0f, -1.0f, 0.0f, 0, 0.0f },
        { "-6 dB", -6.0f, 0.0f, -1.0f, 0.0f, 4799, rampValue (0) * std::pow (10.0f, -0.3f) },
        { "end before start", 0.0f, 10.0f, 5.0f, 0.0f, 1, rampValue (480) },
        { "end at start", 0.0f, 10.0f, 10.0f, 0.0f, 1, rampValue (480) },
        { "start past the sample", 0.0f, 200.0f, -1.0f, 0.0f, 0, 0.0f },
        { "one sample with a fade-in", 0.0f, 10.0f, 5.0f, 2.0f, 0, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restart();
        SampleRackCell settings;
        settings.midiNote = 60;
        settings.volumeDb = c.volumeDb;
        settings.startMs = c.startMs;
        settings.endMs = c.endMs;
        settings.fadeInMs = c.fadeInMs;
        bank.setCell (rack, 0, settings);
        render ({ { note (60), 0 } });
        for (int b = 0; b < 10; ++b)
            render();
        int sounding = 0;
        for (float x : left)
            sounding += x != 0.0f ? 1 : 0;
        EXPECT_EQ (sounding, c.soundingSamples);
        EXPECT_NEAR (left[0], c.firstSample, 1.0e-7f);
        EXPECT_EQ (activeVoices(), 0);
    }
}

TEST_F (RackPlayer, FadesAreLinearFromAndToSilence)
{
    load (rack, 0, 60, cellSignal (4800));
    setRegion (0, 0.0f, -1.0f, 1.0f, 2.0f);
    render ({ { note (60), 0 } });
    for (int b = 0; b < 10; ++b)
        render();
    for (int i = 0; i < 4800; ++i)
    {
        float g = std::min (1.0f, (float) i / 48.0f);
        g *= std::clamp ((4800.0f - (float) i) / 96.0f, 0.0f, 1.0f);
        ASSERT_NEAR (left[(size_t) i], i < 4799 ? rampValue (i) * g : 0.0f, 1.0e-6f) << i;
    }
}

// A rack read before the host's rate was known holds cells converted to another rate; they play at
// the ratio of the rates, so a 100 ms tone at 1 kHz still lasts 100 ms at 1 kHz.
TEST_F (RackPlayer, ACellDecodedAtAnotherRateKeepsItsPitchAndLength)
{
    bank.setSampleRate (44100.0);
    load (rack, 0, 60, sineSignal (1000.0, 4800, rate));
    render ({ { note (60), 0 } });
    EXPECT_NEAR (player.getPlayheads().at (0).positionMs, block / rate * 1000.0, 0.01);
    for (int b = 0; b < 10; ++b)
        render();

    int last = 0;
    for (int i = 0; i < (int) left.size(); ++i)
        if (left[(size_t) i] != 0.0f)
            last = i;
    EXPECT_NEAR (last, 4800, 12);
    EXPECT_NEAR (frequencyByZeroCrossings (left.data() + 100, 4500, rate), 1000.0, 1.0);
    EXPECT_NEAR (rms (left.data() + 100, 4500), 0.5 / std::sqrt (2.0), 0.01);
}

TEST_F (RackPlayer, ProcessingMakesNoHeapCallsAndNoBadSamples)
{
    const int second = bank.claimSlot (NodeUuid::generate());
    player.setRoutedRackMask ((uint64_t { 1 } << rack) | (uint64_t { 1 } << second));
    for (int c = 0; c < 16; ++c)
    {
        load (rack, c, 48 + c, cellSignal (2000 + 300 * c));
        load (second, c, 48 + (c * 5) % 16, cellSignal (1500 + 200 * c, 1));
    }
    render ({ { note (50), 0 } });

    size_t calls = 0;
    for (int b = 0; b < 80; ++b)
    {
        player.queueTrigger (b % 2 == 0 ? rack : second, b % 16, 100);
        if (b % 7 == 0)
            bank.armCellLearn (second, b % 16);
        juce::MidiBuffer midi;
        for (int k = 0; k < 3; ++k)
            midi.addEvent (note (48 + (b * 3 + k) % 16, 60 + k), 100 * k);
        output.clear();
        const ScopedAllocationCounter counter;
        player.process (bank, midi, output);
        calls += counter.count();
        ASSERT_TRUE (checkSamples (output.getReadPointer (0), block).clean());
    }
    EXPECT_EQ (calls, 0u);
    EXPECT_EQ (activeVoices(), 16);
}
} // namespace
} // namespace lumivarex::test

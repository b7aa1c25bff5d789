/*
 * Checks a drum sampler's voices, hi-hat logic, gains, regions, learning and auditions by
 * rendering short blocks and comparing the output with exact expected samples. The fixture claims
 * one kit in a sample bank, writes generated signals to WAV files and loads them into that kit,
 * then drives the engine with MIDI. Its render() helper appends the pieces' ports to growing
 * recordings, so a test can index samples from the start of its run across block borders. Samples
 * have to be loaded before the notes that play them. Table-driven tests prepare the engine again
 * between cases, which has to drop the voices and pedal position of the case before.
 */
#include "samples/DrumVoiceEngine.h"
#include "support/AllocationCounter.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double rate = 48000.0;
// At 48 kHz a block lasts about 10.7 ms, so a 5 ms or 8 ms fade that starts with a block also ends
// inside it.
constexpr int block = 512;
constexpr int hat = DrumKit::hiHatPiece;

// The cast selects JUCE's integer velocity, 0 to 127; a float argument would mean 0 to 1. Velocity
// 0 is passed through on purpose, since by MIDI convention such a note-on is a note-off.
juce::MidiMessage note (int n, int velocity = 127, int channel = 1)
{
    return juce::MidiMessage::noteOn (channel, n, (juce::uint8) velocity);
}

juce::MidiMessage pedal (int value, int controller = 4) { return juce::MidiMessage::controllerEvent (1, controller, value); }

class DrumEngine : public ::testing::Test
{
protected:
    DrumKitBank bank;
    DrumVoiceEngine engine;
    int kit = -1;
    std::array<juce::AudioBuffer<float>, 9> ports;   // the Drums step's output ports
    // One recording per piece, longer by a block after each render() call. Sample i of block b is
    // at b * 512 + i, counted from the last clearing.
    std::array<std::vector<float>, DrumKit::numPieces> left, right;

    void SetUp() override
    {
        // Cleared here as well as in TearDown(), because a run that is aborted does not reach its
        // TearDown().
        clearTestHome();
        // The rate has to be known before load(), as samples are converted to the bank's rate. The
        // 44.1 kHz test relies on the same order to get a buffer whose rate differs from the
        // engine's.
        bank.setSampleRate (rate);
        engine.prepare (rate, block);
        kit = bank.claimSlot (NodeUuid::generate());
        for (auto& port : ports)
            port.setSize (2, block);
    }

    void TearDown() override { clearTestHome(); }

    // Goes through a real WAV file, so decoding is part of what is tested. The file name holds
    // kit, piece and slot, which keeps loads for different places from overwriting one another.
    // The default -1 means the fixture's kit. A failed ASSERT leaves just this helper; the calling
    // test runs on.
    void load (int piece, int slot, const juce::AudioBuffer<float>& signal, int kitSlot = -1)
    {
        const auto name = "Kit/k" + juce::String (kitSlot) + "p" + juce::String (piece) + "s" + juce::String (slot) + ".wav";
        const auto file = writeSignalFile (getTestHome().getChildFile (name), signal, rate);
        ASSERT_NE (file, juce::File());
        ASSERT_TRUE (bank.loadSample (kitSlot < 0 ? kit : kitSlot, piece, slot, file));
    }

    // One block whose messages sit at scattered positions (they all act at the block's start);
    // each piece's output is appended.
    void render (const std::vector<juce::MidiMessage>& messages = {}, const float* levels = nullptr, int kitSlot = -1)
    {
        juce::MidiBuffer midi;
        int position = 0;
        // Rising positions keep the messages in list order, which matters where a pedal move
        // precedes a note. They may pass the block's end: 48 notes reach position 48 * 97 = 4656
        // in a block of 512, and the voice-stealing test still expects each of them to start.
        for (const auto& m : messages)
            midi.addEvent (m, position += 97);
        engine.render (bank, kitSlot < 0 ? kit : kitSlot, midi, ports.data(), levels, block);
        for (int p = 0; p < DrumKit::numPieces; ++p)
        {
            const auto& port = ports[(size_t) p];
            left[(size_t) p].insert (left[(size_t) p].end(), port.getReadPointer (0), port.getReadPointer (0) + block);
            right[(size_t) p].insert (right[(size_t) p].end(), port.getReadPointer (1), port.getReadPointer (1) + block);
        }
    }

    // Samples [from, from + count) of a piece's left output.
    std::vector<float> piece (int p, int from = 0, int count = block) const
    {
        // No bounds check: from + count must not exceed what has been rendered since the last
        // clearing.
        const auto& out = left[(size_t) p];
        return { out.begin() + from, out.begin() + from + count };
    }

    int activeVoices() const
    {
        int n = 0;
        for (int v = 0; v < DrumVoiceEngine::numVoices; ++v)
            n += engine.getVoice (v).active ? 1 : 0;
        return n;
    }

    // Forgets the recordings but leaves the engine alone; call prepare() too when voices must not
    // carry over.
    void clearOutputs()
    {
        for (auto& out : left)
            out.clear();
        for (auto& out : right)
            out.clear();
    }
};

// The kick's sample, read from the block's start whatever the note's position, at the velocity's
// gain, once to its end (the last buffer sample only enters through the interpolation); a note-off
// does not stop it and no other piece sounds.
TEST_F (DrumEngine, ANotePlaysItsPiecesSampleOnceFromTheBlockStart)
{
    // Ends inside the second block: samples 0 to 998 sound, 999 is silent, and the third block has
    // to be silent throughout. The note sits at position 97, so a ramp that starts at output
    // sample 0 shows that the position is ignored.
    constexpr int length = 1000;
    load (0, 0, rampSignal (length, 2, -0.5f));
    render ({ note (36, 100) });
    render ({ juce::MidiMessage::noteOff (1, 36) });
    render();

    // Velocity is a linear gain: 100 gives 100 / 127, about 0.787.
    const float gain = 100.0f / 127.0f;
    for (int i = 0; i < 3 * block; ++i)
    {
        const bool sounding = i < length - 1;
        ASSERT_NEAR (left[0][(size_t) i], sounding ? rampValue (i) * gain : 0.0f, 1.0e-6f) << i;
        ASSERT_NEAR (right[0][(size_t) i], sounding ? -0.5f * gain : 0.0f, 1.0e-6f) << i;
    }
    for (int p = 1; p < DrumKit::numPieces; ++p)
        EXPECT_EQ (peak (left[(size_t) p]), 0.0) << p;
    EXPECT_EQ (activeVoices(), 0);
}

// The kick's sample lasts a second, far longer than a block, so a started voice is still active
// when the voices are counted.
TEST_F (DrumEngine, NoteOnsOfAnyChannelTriggerAndNothingElseDoes)
{
    load (0, 0, constantSignal (0.5f, 48000));
    const struct
    {
        const char* name;
        juce::MidiMessage message;
        bool starts;
    } cases[] = {
        { "note-on, channel 1", note (36), true },
        { "note-on, channel 10", note (36, 127, 10), true },
        { "note-on, channel 16", note (36, 127, 16), true },
        { "velocity 0", note (36, 0), false },
        { "note-off", juce::MidiMessage::noteOff (1, 36, (juce::uint8) 90), false },
        { "unmapped note", note (37), false },
        { "aftertouch on the note", juce::MidiMessage::aftertouchChange (1, 36, 100), false },
    };
    for (const auto& c : cases)
    {
        // Needed between cases: the second-long hit of an earlier case would otherwise still be
        // counted.
        engine.prepare (rate, block);
        render ({ c.message });
        EXPECT_EQ (activeVoices(), c.starts ? 1 : 0) << c.name;
    }
}

// Beside the note-off, which stops nothing: All Notes Off and All Sound Off end every hit of the
// kit within 5 ms, from its level down.
TEST_F (DrumEngine, ChannelModeMessagesEndEveryHit)
{
    load (0, 0, constantSignal (0.5f, 48000));
    const struct
    {
        const char* name;
        juce::MidiMessage message;
        bool ends;
    } cases[] = {
        { "note-off", juce::MidiMessage::noteOff (1, 36), false },
        { "all notes off", juce::MidiMessage::allNotesOff (1), true },
        { "all sound off", juce::MidiMessage::allSoundOff (10), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine.prepare (rate, block);
        for (auto& channel : left)
            channel.clear();
        render ({ note (36) });
        render ({ c.message });
        render();
        // Starts at the second block, so index 0 is the first sample rendered with the message. A
        // level above 0.4 there, out of 0.5, shows that the hit fades from its level and does not
        // stop with a jump.
        const auto kick = piece (0, block, 2 * block);
        EXPECT_GT (kick[0], 0.4f) << "sounding when it came";
        if (! c.ends)
        {
            EXPECT_EQ (activeVoices(), 1);
            continue;
        }
        // 5 ms are 240 samples at 48 kHz; two more leave room for rounding at the fade's end.
        EXPECT_EQ (kick[242], 0.0f);
        EXPECT_EQ (activeVoices(), 0);
    }
}

// The hi-hat's open, closed and pedal table: both hat notes follow the pedal (open below 64),
// the pedal note, closed hits and a pressed pedal cut ringing open hits over 8 ms (384 samples at
// 48 kHz), nothing else cuts anything.
TEST_F (DrumEngine, TheHiHatFollowsItsPedalAndChokesOpenHits)
{
    // Constant signals make the output the plain sum of the sounding hits: a closed and a pedal
    // hit together give 0.1 + 0.3 = 0.4.
    constexpr float closed = 0.1f, open = 0.2f, pedalSample = 0.3f;
    load (hat, 0, constantSignal (closed, 48000));
    load (hat, 1, constantSignal (open, 48000));
    load (hat, 2, constantSignal (pedalSample, 48000));

    // The setup fills one block and the action the next, so whatever rings from the setup has a
    // full block behind it when the action comes.
    struct HatCase
    {
        const char* name;
        std::vector<juce::MidiMessage> setup;
        bool auditionOpen;                      // the open sample rings whatever the pedal says
        std::vector<juce::MidiMessage> action;
        float ringing;                          // what sounds from the setup
        bool choked;                            // the ringing open hit is cut
        float added;                            // what the action starts
    };
    const HatCase cases[] = {
        { "42 without a pedal is closed", {}, false, { note (42) }, 0.0f, false, closed },
        { "46 without a pedal is closed", {}, false, { note (46) }, 0.0f, false, closed },
        { "42 with the pedal open is open", { pedal (0) }, false, { note (42) }, 0.0f, false, open },
        { "46 with the pedal open is open", { pedal (0) }, false, { note (46) }, 0.0f, false, open },
        { "pedal 63 is open", { pedal (63) }, false, { note (46) }, 0.0f, false, open },
        { "pedal 64 is closed", { pedal (64) }, false, { note (42) }, 0.0f, false, closed },
        { "44 plays the pedal sample and cuts an open hit", { pedal (0), note (46) }, false, { note (44) }, open, true, pedalSample },
        { "a closed hit cuts an open hit", {}, true, { note (42) }, open, true, closed },
        { "46 with the pedal closed cuts an open hit", {}, true, { note (46) }, open, true, closed },
        { "pressing the pedal from 10 to 100 cuts", { pedal (10) }, true, { pedal (100) }, open, true, 0.0f },
        { "pressing the pedal from 63 to 64 cuts", { pedal (63) }, true, { pedal (64) }, open, true, 0.0f },
        { "moving a pressed pedal from 100 to 120 does not", { pedal (100) }, true, { pedal (120) }, open, false, 0.0f },
        { "moving an open pedal from 30 to 50 does not", { pedal (30) }, true, { pedal (50) }, open, false, 0.0f },
        { "another controller is no pedal", { pedal (10) }, true, { pedal (100, 7) }, open, false, 0.0f },
        { "an open hit does not cut an open hit", { pedal (0), note (46) }, false, { note (46) }, open, false, open },
        { "a closed hit does not cut closed or pedal sounds", { note (42), note (44) }, false, { note (42) }, closed + pedalSample, false, closed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // This has to close the pedal as well as free the voices. The case that plays note 44
        // leaves the pedal at 0, and the one after it sends 42 without a pedal message and expects
        // the closed sample.
        engine.prepare (rate, block);
        clearOutputs();
        // With the pedal closed both hat notes pick the closed sample, so an audition of slot 1 is
        // the way to get an open hit ringing. It is queued before the setup block, which then
        // starts it.
        if (c.auditionOpen)
            engine.queueTrigger (kit, hat, 1, 127);
        render (c.setup);
        render (c.action);
        ASSERT_NEAR (left[hat][block - 1], c.ringing, 1.0e-6f);
        const auto out = piece (hat, block);
        for (int i = 0; i < block; ++i)
        {
            // A choke lets the open hit fall linearly from full level to silence over 384 samples.
            const float ring = ! c.choked ? c.ringing : (i < 384 ? c.ringing * (384.0f - (float) i) / 384.0f : 0.0f);
            // Old and new hits overlap: the added one is at full level from sample 0 while the cut
            // one falls. At sample 192 a cut open hit is at 0.2 * 192 / 384 = 0.1, and with a
            // closed hit added 0.2 is expected.
            ASSERT_NEAR (out[(size_t) i], ring + c.added, 1.0e-6f) << "sample " << i;
        }
    }
}

TEST_F (DrumEngine, TheFortyNinthVoiceStealsTheLongestPlayingOne)
{
    // Four seconds are 192000 samples, and the first part renders 49 blocks, 25088 samples, so no
    // kick ends by itself and a voice can be freed only by the short snare or by stealing.
    load (0, 0, constantSignal (0.01f, 48000 * 4));
    load (1, 0, constantSignal (0.01f, 100));
    // Voice 0 plays a short snare and is free again when the next block starts; voice 1 plays the
    // first kick, so it is the oldest once the other 47 voices have started one per block.
    render ({ note (38), note (36) });
    for (int b = 0; b < 47; ++b)
        render ({ note (36) });
    // The first block leaves one kick; the 47 that follow take voice 0 again and then the 46
    // unused voices, which fills the pool exactly.
    ASSERT_EQ (activeVoices(), 48);
    EXPECT_EQ (engine.getVoice (1).elapsed, 48.0 * block);
    EXPECT_EQ (engine.getVoice (0).elapsed, 47.0 * block);

    render ({ note (36) });
    EXPECT_EQ (activeVoices(), 48);
    // Voice 1 had played 48 blocks and voice 0 only 47, so age decides here and not the voice's
    // index. A restarted voice counts from zero and has one block behind it after this render.
    EXPECT_EQ (engine.getVoice (1).elapsed, (double) block) << "the oldest voice restarted";
    EXPECT_EQ (engine.getVoice (0).elapsed, 48.0 * block);
    // Still 48 hits of 0.01, so 0.48: the new hit replaces the stolen one and does not add to it.
    EXPECT_NEAR (left[0].back(), 48 * 0.01f, 1.0e-5f);

    // Equal ages: the first voice in order goes.
    engine.prepare (rate, block);
    // All 48 start in the same block and are equally old, so only the search order can decide the
    // next steal.
    render (std::vector<juce::MidiMessage> (48, note (36)));
    render ({ note (36) });
    EXPECT_EQ (engine.getVoice (0).elapsed, (double) block);
    for (int v = 1; v < 48; ++v)
        ASSERT_EQ (engine.getVoice (v).elapsed, 2.0 * block) << v;
}

// Kick and snare play together in each case, so a gain that leaks from one piece to the other
// shows up.
TEST_F (DrumEngine, LevelsMutesAndSolosSetEachPiecesGain)
{
    load (0, 0, constantSignal (0.5f, 48000));
    load (1, 0, constantSignal (0.25f, 48000));

    struct GainCase
    {
        const char* name;
        std::vector<float> levels;   // empty: none given
        bool kickMuted, snareSoloed;
        float kickGain, snareGain;
    };
    const std::vector<float> flat (8, 0.0f);
    // Copies the flat levels and changes the kick's alone; the snare stays at 0 dB.
    auto with = [&flat] (float kickDb) { auto v = flat; v[0] = kickDb; return v; };
    const GainCase cases[] = {
        { "no levels", {}, false, false, 1.0f, 1.0f },
        { "0 dB", flat, false, false, 1.0f, 1.0f },
        { "kick -6 dB", with (-6.0f), false, false, std::pow (10.0f, -6.0f / 20.0f), 1.0f },
        { "kick +6 dB", with (6.0f), false, false, std::pow (10.0f, 6.0f / 20.0f), 1.0f },
        { "kick -119 dB", with (-119.0f), false, false, std::pow (10.0f, -119.0f / 20.0f), 1.0f },
        { "kick -120 dB", with (-120.0f), false, false, 0.0f, 1.0f },
        { "kick muted", {}, true, false, 0.0f, 1.0f },
        { "snare soloed", {}, false, true, 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine.prepare (rate, block);
        clearOutputs();
        // Mute and solo are stored in the bank, which preparing the engine does not touch, so both
        // pieces are set anew in each case.
        bank.setPieceOptions (kit, 0, 4, c.kickMuted, false, true);
        bank.setPieceOptions (kit, 1, 4, false, c.snareSoloed, true);
        render ({ note (36), note (38) }, c.levels.empty() ? nullptr : c.levels.data());
        // The tolerance separates the lowest level from silence: -119 dB gives 0.5 * 1.12e-6,
        // about 5.6e-7, whereas -120 dB counts as off and has to give 0 and not the 5e-7 of the
        // formula.
        EXPECT_NEAR (left[0][100], 0.5f * c.kickGain, 1.0e-7f);
        EXPECT_NEAR (left[1][100], 0.25f * c.snareGain, 1.0e-7f);
        EXPECT_EQ (activeVoices(), 2) << "silent voices still run";
    }
}

TEST_F (DrumEngine, AMutedPieceRunsOnSilentlyAndResumesWhereItIs)
{
    load (0, 0, rampSignal (4 * block));
    render ({ note (36) });
    bank.setPieceOptions (kit, 0, 4, true, false, true);
    render();
    bank.setPieceOptions (kit, 0, 4, false, false, true);
    render();
    EXPECT_EQ (peak (piece (0, block)), 0.0);
    // The third block continues at ramp sample 1024. A voice paused by the mute would continue at
    // 512.
    EXPECT_NEAR (left[0][2 * block], rampValue (2 * block), 1.0e-7f);
}

// Regions of a 100 ms ramp: start, end, fades; a region ends at its end or the buffer's last sample.
TEST_F (DrumEngine, EachSampleSlotPlaysItsRegionWithItsFades)
{
    constexpr int length = 4800;
    load (0, 0, rampSignal (length));

    // The expected function maps a sample counted from the note's start to its output. For 10 to
    // 20 ms the region is samples 480 to 959, so output i is ramp sample 480 + i for 480 samples,
    // which fits in one block. A 1 ms fade covers 48 samples: the fade-in is at half gain at i =
    // 24, the fade-out at i = 4775.
    struct RegionCase
    {
        const char* name;
        float startMs, endMs, fadeInMs, fadeOutMs;
        std::function<float (int)> expected;
        bool endsInItsFirstBlock = false;
    };
    const RegionCase cases[] = {
        { "whole", 0.0f, -1.0f, 0.0f, 0.0f, [] (int i) { return i < length - 1 ? rampValue (i) : 0.0f; } },
        { "end 0 is the whole", 0.0f, 0.0f, 0.0f, 0.0f, [] (int i) { return i < length - 1 ? rampValue (i) : 0.0f; } },
        { "10 to 20 ms", 10.0f, 20.0f, 0.0f, 0.0f, [] (int i) { return i < 480 ? rampValue (480 + i) : 0.0f; }, true },
        { "end before start plays one sample", 10.0f, 5.0f, 0.0f, 0.0f, [] (int i) { return i == 0 ? rampValue (480) : 0.0f; }, true },
        { "start past the end plays nothing", 200.0f, -1.0f, 0.0f, 0.0f, [] (int) { return 0.0f; }, true },
        { "1 ms fade-in starts silent", 0.0f, -1.0f, 1.0f, 0.0f,
          [] (int i) { return i < length - 1 ? rampValue (i) * std::min (1.0f, (float) i / 48.0f) : 0.0f; } },
        { "1 ms fade-out ends silent", 0.0f, -1.0f, 0.0f, 1.0f,
          [] (int i) { return i < length - 1 ? rampValue (i) * std::min (1.0f, (float) (length - 1 - i) / 48.0f) : 0.0f; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine.prepare (rate, block);
        clearOutputs();
        bank.setSampleConfig (kit, 0, 0, c.startMs, c.endMs, c.fadeInMs, c.fadeOutMs);
        render ({ note (36) });
        // Taken before further blocks are rendered, since it tells whether the voice was released
        // in the block where its region ended.
        const bool freed = activeVoices() == 0;
        // Eleven blocks in total make 5632 samples, more than the 4800 of the whole ramp, so the
        // comparison also covers silence after the end.
        for (int b = 0; b < 10; ++b)
            render();
        for (int i = 0; i < 10 * block; ++i)
            ASSERT_NEAR (left[0][(size_t) i], c.expected (i), 2.0e-6f) << "sample " << i;
        EXPECT_EQ (activeVoices(), 0);
        EXPECT_EQ (freed, c.endsInItsFirstBlock);
    }
}

TEST_F (DrumEngine, AnArmedNoteIsLearnedInsteadOfPlayed)
{
    load (1, 0, constantSignal (0.5f, 48000));
    // The snare is armed while it still answers to 38. The next note-on, here on channel 7,
    // replaces that mapping, so the count stays 1.
    bank.setNoteLearn (kit, 1, 0);
    render ({ note (60, 127, 7) });
    EXPECT_EQ (activeVoices(), 0);
    EXPECT_EQ (bank.getKit (kit)->noteLearnPiece.load(), -1);
    const auto mappings = bank.getKit (kit)->copyNoteMappings (1);
    ASSERT_EQ (mappings.count, 1);
    EXPECT_EQ (mappings.notes[0], 60);

    render ({ note (38) });
    EXPECT_EQ (activeVoices(), 0) << "the old note is gone";
    render ({ note (60) });
    EXPECT_EQ (activeVoices(), 1);
}

// Foot-controller learn, armed on any piece, takes the next controller: its number becomes that
// piece's foot controller and learning ends. The Hi-Hat's controller works from the next block.
TEST_F (DrumEngine, AnArmedFootControllerIsLearnedWhicheverPieceArmedIt)
{
    load (hat, 0, constantSignal (0.1f, 48000));
    load (hat, 1, constantSignal (0.2f, 48000));
    const struct
    {
        int armed;
        int hiHatCcAfter;
    } cases[] = { { hat, 11 }, { 0, 4 }, { 7, 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("armed on piece " + juce::String (c.armed));
        // A new slot for each case, because a learned controller stays with its kit and would
        // change the next case's start.
        const int slot = bank.claimSlot (NodeUuid::generate());
        load (hat, 0, constantSignal (0.1f, 48000), slot);
        load (hat, 1, constantSignal (0.2f, 48000), slot);
        engine.prepare (rate, block);
        bank.setCcLearnPiece (slot, c.armed);
        clearOutputs();

        // The learned controller in the same block does not open the pedal yet.
        render ({ pedal (0, 11), pedal (0, 11), note (46) }, nullptr, slot);
        const auto* k = bank.getKit (slot);
        EXPECT_EQ (k->ccLearnPiece.load(), -1);
        EXPECT_EQ (k->pieces[(size_t) c.armed].footCc, 11);
        EXPECT_EQ (k->pieces[hat].footCc, c.hiHatCcAfter);
        EXPECT_NEAR (left[hat][10], 0.1f, 1.0e-7f) << "closed";

        render ({ pedal (0, 11), note (46) }, nullptr, slot);
        // The closed hit of the first block still rings at 0.1. If the hat learned controller 11
        // the pedal now opens and 46 adds the open 0.2. If another piece learned it, the hat still
        // listens to controller 4, stays closed and adds 0.1.
        EXPECT_NEAR (left[hat][block + 10], c.armed == hat ? 0.1f + 0.2f : 0.1f + 0.1f, 1.0e-6f);
        bank.freeSlot (slot);
    }

    // A value that names no piece stays armed and the pedal keeps working.
    bank.setCcLearnPiece (kit, 9);
    engine.prepare (rate, block);
    clearOutputs();
    render ({ pedal (0), note (46) });
    EXPECT_EQ (bank.getKit (kit)->ccLearnPiece.load(), 9);
    EXPECT_NEAR (left[hat][10], 0.2f, 1.0e-7f);
}

// Auditions wait for a render of their own kit; each kit keeps only its newest 16, so those of a
// kit that never renders do not pile up.
TEST_F (DrumEngine, AuditionsWaitForTheirKitInABoundedQueue)
{
    load (0, 0, constantSignal (0.5f, 48000));
    for (int i = 0; i < 100; ++i)
        engine.queueTrigger (5, 0, 0, 127);
    // All three are accepted into the queue, although piece 8 and sample slot 3 do not exist:
    // triggers are judged when rendered, not when queued. The first is valid and has its velocity
    // raised to 1.
    engine.queueTrigger (kit, 0, 0, 0);
    engine.queueTrigger (kit, 8, 0, 127);
    engine.queueTrigger (kit, 0, 3, 127);
    EXPECT_EQ (engine.getNumQueuedTriggers (5), 16);
    EXPECT_EQ (engine.getNumQueuedTriggers (kit), 3);

    render();
    EXPECT_EQ (activeVoices(), 1) << "only the valid audition of this kit";
    EXPECT_NEAR (left[0][0], 0.5f / 127.0f, 1.0e-7f) << "velocity 0 plays at 1";
    EXPECT_EQ (engine.getNumQueuedTriggers (kit), 0);
    EXPECT_EQ (engine.getNumQueuedTriggers (5), 16);

    // The ports still hold the kick from the render before, so zeros here mean that they were
    // cleared and not merely left alone.
    render ({}, nullptr, 5);   // still no kit there
    EXPECT_EQ (engine.getNumQueuedTriggers (5), 16);
    EXPECT_EQ (peak (piece (0, block)), 0.0) << "an empty slot leaves the outputs cleared";
}

TEST_F (DrumEngine, InvalidKitsAndAnUnpreparedEngineLeaveSilence)
{
    load (0, 0, constantSignal (0.5f, 48000));
    for (int slot : { -1, 7, 16 })
    {
        engine.render (bank, slot, {}, ports.data(), nullptr, block);
        juce::MidiBuffer midi;
        midi.addEvent (note (36), 0);
        engine.render (bank, slot, midi, ports.data(), nullptr, block);
        EXPECT_EQ (ports[0].getMagnitude (0, block), 0.0f) << slot;
    }
    DrumVoiceEngine fresh;
    EXPECT_FALSE (fresh.isPrepared());
    // Before preparation the pedal reads 0, unlike the closed position of 127 that a reset sets.
    EXPECT_EQ (fresh.getPedal (kit), 0);
    // A stray sample in the port makes the check below fail if an unprepared engine returns
    // without clearing its outputs.
    ports[0].setSample (0, 3, 1.0f);
    juce::MidiBuffer midi;
    midi.addEvent (note (36), 0);
    fresh.render (bank, kit, midi, ports.data(), nullptr, block);
    EXPECT_EQ (ports[0].getMagnitude (0, block), 0.0f);
}

// A reset from another thread (a state load) happens before the next render's sounds: voices are
// silent and every pedal is closed again.
TEST_F (DrumEngine, AResetSilencesEveryVoiceAndClosesThePedalBeforeTheNextSound)
{
    load (0, 0, constantSignal (0.5f, 48000));
    load (hat, 0, constantSignal (0.1f, 48000));
    load (hat, 1, constantSignal (0.2f, 48000));
    render ({ pedal (0), note (36), note (46) });
    ASSERT_EQ (engine.getPedal (kit), 0);
    ASSERT_EQ (activeVoices(), 2);

    // Only requests the reset, so the count stays at 2 until the next render carries it out.
    engine.resetVoices();
    EXPECT_EQ (activeVoices(), 2) << "carried out by the audio thread";
    // The reset has to come before this block's note: with the pedal still at 0, note 46 would
    // play the open sample at 0.2.
    render ({ note (46) });
    EXPECT_EQ (engine.getPedal (kit), 127);
    EXPECT_EQ (peak (piece (0, block)), 0.0);
    EXPECT_NEAR (left[hat][block], 0.1f, 1.0e-7f) << "closed";
}

// A kit read before the host's rate was known holds samples converted to another rate; they play
// at the ratio of the rates, so a 100 ms tone at 1 kHz still lasts 100 ms at 1 kHz.
TEST_F (DrumEngine, ASampleDecodedAtAnotherRateKeepsItsPitchAndLength)
{
    // The engine stays at 48 kHz, so the bank's 4410 samples are read in steps of 44100 / 48000 =
    // 0.91875 and last 4410 / 0.91875 = 4800 output samples. Read one for one, the tone would end
    // after 4410 samples and sound at about 1088 Hz.
    bank.setSampleRate (44100.0);
    load (0, 0, sineSignal (1000.0, 4800, rate));
    ASSERT_EQ (bank.getKit (kit)->slotAudio[0][0]->getNumSamples(), 4410);
    render ({ note (36) });
    for (int b = 0; b < 10; ++b)
        render();

    int last = 0;
    for (int i = 0; i < (int) left[0].size(); ++i)
        if (left[0][(size_t) i] != 0.0f)
            last = i;
    EXPECT_NEAR (last, 4800, 12);
    // The window from sample 100 to 4600 stays clear of the tone's start and end, where the edges
    // would disturb both measurements.
    EXPECT_NEAR (frequencyByZeroCrossings (left[0].data() + 100, 4500, rate), 1000.0, 1.0);
    EXPECT_NEAR (rms (left[0].data() + 100, 4500), 0.5 / std::sqrt (2.0), 0.01);
}

TEST_F (DrumEngine, RenderingMakesNoHeapCallsAndNoBadSamples)
{
    // Lengths run from 3000 to 6700 samples, about 6 to 13 blocks, so hits from many blocks
    // overlap and fill the voice pool.
    for (int p = 0; p < DrumKit::numPieces; ++p)
        for (int s = 0; s < 3; ++s)
            load (p, s, rampSignal (3000 + 500 * p + 100 * s, 2, -0.5f));
    const std::array<float, 8> levels { 0.0f, -3.0f, -6.0f, 2.0f, -120.0f, -1.0f, 0.0f, -10.0f };
    const std::vector<juce::MidiMessage> busy { note (36), note (38), note (40), note (42), pedal (0), note (46), note (44),
                                                note (49), note (51), note (48), note (47), pedal (100), note (46, 30, 10) };
    render (busy, levels.data());   // warm-up

    size_t calls = 0;
    for (int b = 0; b < 60; ++b)
    {
        engine.queueTrigger (kit, b % 8, b % 3, 90);
        // Arms learning again in every fourth block, so that taking a learned note is also
        // measured for heap calls.
        if (b % 4 == 0)
            bank.setNoteLearn (kit, 2, 1);
        juce::MidiBuffer midi;
        int position = 0;
        for (const auto& m : busy)
            midi.addEvent (m, position += 30);
        // Created after the MIDI buffer is filled, because adding events may allocate; only the
        // render is to be counted.
        const ScopedAllocationCounter counter;
        engine.render (bank, kit, midi, ports.data(), levels.data(), block);
        calls += counter.count();
        for (int p = 0; p < 8; ++p)
            ASSERT_TRUE (checkSamples (ports[(size_t) p].getReadPointer (0), block).clean());
    }
    EXPECT_EQ (calls, 0u);
    EXPECT_GE (activeVoices(), DrumVoiceEngine::numVoices - 4) << "the pool was full, so voices were stolen";
}
} // namespace
} // namespace lumivarex::test

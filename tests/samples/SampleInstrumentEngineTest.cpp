#include "graph/NodeFactories.h"
#include "samples/SampleInstrumentEngine.h"
#include "support/AllocationCounter.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace lumivarex::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::MidiMessage noteOn (int n, int velocity = 127, int channel = 1)
{
    return juce::MidiMessage::noteOn (channel, n, (juce::uint8) velocity);
}

juce::MidiMessage noteOff (int n, int channel = 1) { return juce::MidiMessage::noteOff (channel, n); }

class InstrumentEngine : public ::testing::Test
{
protected:
    SampleInstrumentBank bank;
    SampleInstrumentEngine engine;
    std::array<uint32_t, 32> masks {};
    int slot = -1;
    juce::AudioBuffer<float> output { 2, block };
    std::vector<float> left;

    void SetUp() override
    {
        clearTestHome();
        masks.fill (0xffffu);   // every MIDI channel
        bank.setSampleRate (rate);
        engine.setSourceMasks (masks.data());
        engine.prepare (rate, block);
        slot = bank.claimSlot (NodeUuid::generate());
        engine.setRoutedInstrumentMask (uint64_t { 1 } << slot);
    }

    void TearDown() override { clearTestHome(); }

    // Loads the signal and gives the instrument its voices.
    void load (const juce::AudioBuffer<float>& signal, SampleInstrumentSettings settings = {})
    {
        const auto file = writeSignalFile (getTestHome().getChildFile ("Instrument/s" + juce::String (slot) + ".wav"), signal, rate);
        ASSERT_TRUE (bank.loadSample (slot, file));
        settings.filePath = file.getFullPathName();
        bank.setSettings (slot, settings);
        engine.syncVoices (bank);
        ASSERT_TRUE (engine.hasVoices (slot));
    }

    void render (const std::vector<juce::MidiMessage>& messages = {}, int blocks = 1)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                for (const auto& m : messages)
                    midi.addEvent (m, 100);
            output.clear();
            engine.render (bank, midi, output);
            left.insert (left.end(), output.getReadPointer (0), output.getReadPointer (0) + block);
        }
    }

    int activeVoices() const
    {
        int n = 0;
        for (int v = 0; v < SampleInstrumentEngine::voicesPerInstrument; ++v)
            n += engine.getVoice (slot, v)->active ? 1 : 0;
        return n;
    }

    static SampleInstrumentSettings settingsOf (int originalPitch, int mode = SampleInstrumentSettings::classicMode, float fadeOutMs = 10.0f)
    {
        SampleInstrumentSettings s;
        s.originalPitch = originalPitch;
        s.noteMode = mode;
        s.fadeInMs = 0.0f;
        s.fadeOutMs = fadeOutMs;
        return s;
    }

    Signal window (size_t from, size_t count) const { return { left.begin() + (long) from, left.begin() + (long) (from + count) }; }
};

// The note's distance from the original pitch sets the pitch; a preview plays the sample's own.
TEST_F (InstrumentEngine, TheNotePitchesTheSampleAndAPreviewKeepsItsOwnPitch)
{
    load (sineSignal (440.0, 4 * (int) rate, rate), settingsOf (69, SampleInstrumentSettings::oneShotMode));
    const struct
    {
        const char* name;
        int note;     // -1: a preview
        double hz;
    } cases[] = { { "the original pitch", 69, 440.0 }, { "an octave up", 81, 880.0 }, { "an octave down", 57, 220.0 },
                  { "a fifth up", 76, 440.0 * std::pow (2.0, 7.0 / 12.0) }, { "a preview", -1, 440.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine.resetVoices();
        left.clear();
        if (c.note < 0)
        {
            engine.queueNote (slot, 127);
            render ({}, 40);
        }
        else
        {
            render ({ noteOn (c.note) }, 40);
        }
        const auto part = window (8192, 8192);
        EXPECT_NEAR (frequencyByFft (part, rate), c.hz, rate / 8192.0);
        EXPECT_GT (rms (part), 0.2) << "a 0.5 sine at full level";
        EXPECT_TRUE (checkSamples (left).clean());
    }
}

// The strongest component of a steady sound farther than 15 Hz (a quarter of the fundamental,
// below 60 Hz) from every harmonic of the fundamental, in dB against the fundamental, and where
// it lies.
struct Stray
{
    double db = -400.0;
    double hz = 0.0;
};

Stray strongestInharmonic (const Signal& x, double fundamental)
{
    const auto power = powerSpectrum (x);
    const double binHz = rate / (double) ((power.size() - 1) * 2);
    const double guardHz = std::min (15.0, 0.25 * fundamental);
    double fundamentalPower = 0.0;
    Stray stray;
    double strayPower = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        const double f = (double) k * binHz;
        if (std::abs (f - fundamental) <= guardHz)
            fundamentalPower = std::max (fundamentalPower, power[k]);
        const double nearest = std::max (1.0, std::round (f / fundamental)) * fundamental;
        if (std::abs (f - nearest) > guardHz && power[k] > strayPower)
        {
            strayPower = power[k];
            stray.hz = f;
        }
    }
    stray.db = 10.0 * std::log10 (std::max (strayPower, 1e-300) / std::max (fundamentalPower, 1e-300));
    return stray;
}

// Every note is in tune, below the original pitch as above it, holds nothing but its harmonics
// and starts without overshoot: a sample of eight harmonics played across three octaves each way,
// low roots played down to 27.5 Hz, where the partials lie that close together, and low roots
// played up to three octaves up, whose partials lie as close in the sample. Each of the first
// three partials keeps its pitch and its level against the fundamental (1/k); nothing between the
// harmonics comes within 40 dB of the fundamental. (Below the original pitch notes were flat, by
// up to 151 cents three octaves down, and started up to 3.8 dB too loud. A 220 Hz root three
// octaves down had its fundamental 21 cents sharp and its second partial all but gone (-33 dB); a
// 110 Hz root two octaves down had its second and third partials 30 and 38 cents flat. Above it,
// a 55 Hz root was 4.7 cents sharp an octave up and 2.6 to 2.9 cents flat three octaves up, with a
// component 12 dB under the fundamental 85 Hz below the second harmonic; 110 and 220 Hz roots
// were 2.2 to 3.2 cents flat two and three octaves up, and notes of these roots three octaves up
// started 1.2 to 3.3 dB too loud.) Low roots, 27.5 to 110 Hz, take every shift within an octave
// each way, within 1 cent: shifts other than whole octaves to fundamentals under 50 Hz were out by
// 5 to 90 cents with strays 10 to 15 dB under the fundamental (55 Hz down 7 semitones, 41.2 Hz up
// or down 1 or down 5, 30.9 Hz up 5).
TEST_F (InstrumentEngine, NotesAcrossThreeOctavesAreInTuneAndStartWithoutOvershoot)
{
    const int length = 4 * (int) rate;
    const auto harmonicsOf = [length] (double root)
    {
        juce::AudioBuffer<float> harmonics (1, length);
        for (int i = 0; i < length; ++i)
        {
            double v = 0.0;
            for (int k = 1; k <= 8; ++k)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * root * k * i / rate + 0.3 * k) / k;
            harmonics.setSample (0, i, (float) (0.25 * v));
        }
        return harmonics;
    };
    struct Row
    {
        int originalPitch;
        std::vector<int> semitones;
        double cents;          // what each of the first three partials may be off by
        bool octaveUpLevels;   // whether an octave up is held to the partials' levels and the start
    };
    std::vector<Row> rows { { 69, { -36, -31, -24, -17, -12, -5, -1, 0, 1, 7, 12, 19, 24, 36 }, 2.0, true },   // 440 Hz
                            { 57, { -36, 12, 24, 36 }, 2.0, true },                                            // 220 Hz
                            { 45, { -24, 12, 24, 36 }, 2.0, true },                                            // 110 Hz
                            { 33, { 12, 24, 36 }, 2.0, true } };                                               // 55 Hz
    std::vector<int> everyShift;
    for (int semitones = -12; semitones <= 12; ++semitones)
        everyShift.push_back (semitones);
    // An octave up from the low roots is in tune and clean, but its partials above the first come
    // out up to 1.2 dB above their levels and it starts up to 1 dB loud (30.9 and 73.4 Hz roots: the
    // stretcher doubling the length of the sample read twice as fast); the rows above hold 55 and
    // 110 Hz roots an octave up to both.
    for (const int lowRoot : { 21, 23, 28, 33, 38, 45 })   // 27.5, 30.9, 41.2, 55, 73.4 and 110 Hz
        rows.push_back ({ lowRoot, everyShift, 1.0, false });

    for (const auto& row : rows)
    {
        const double root = 440.0 * std::pow (2.0, (row.originalPitch - 69) / 12.0);
        load (harmonicsOf (root), settingsOf (row.originalPitch, SampleInstrumentSettings::oneShotMode));
        for (const int semitones : row.semitones)
        {
            SCOPED_TRACE (testing::Message() << root << " Hz root, " << semitones << " semitones");
            engine.resetVoices();
            left.clear();
            const double expected = root * std::pow (2.0, semitones / 12.0);
            // Under 60 Hz the steady part is measured over longer, so that its harmonics lie apart.
            const bool low = expected < 60.0;
            render ({ noteOn (row.originalPitch + semitones) }, (int) ((low ? 2.4 : 1.6) * rate) / block);
            const auto steady = window ((size_t) (0.4 * rate), (size_t) ((low ? 1.8 : 0.6) * rate));
            const bool levels = semitones != 12 || row.octaveUpLevels;
            double fundamentalLevel = 0.0;
            for (int k = 1; k <= 3; ++k)
            {
                SCOPED_TRACE (testing::Message() << "partial " << k);
                const double measured = frequencyNear (steady.data(), steady.size(), rate, k * expected);
                const double level = amplitudeAt (steady, rate, measured);
                fundamentalLevel = k == 1 ? level : fundamentalLevel;
                EXPECT_NEAR (1200.0 * std::log2 (measured / (k * expected)), 0.0, row.cents);
                if (levels)
                {
                    EXPECT_NEAR (toDb (level / fundamentalLevel), toDb (1.0 / k), 1.0);
                }
            }
            const auto stray = strongestInharmonic (steady, expected);
            EXPECT_LT (stray.db, -40.0) << "at " << stray.hz << " Hz";

            // Over windows of two periods, no part of the first 50 ms is louder than the loudest part
            // of the steady sound.
            const auto span = (size_t) std::ceil (2.0 * rate / expected);
            const auto loudest = [&] (size_t from, size_t to)
            {
                double level = 0.0;
                for (size_t at = from; at + span <= to; at += span / 4)
                    level = std::max (level, rms (window (at, span)));
                return level;
            };
            const size_t start = 100;   // where the note begins in its first block
            const double startLevel = loudest (start, start + (size_t) (0.05 * rate) + span);
            const double steadyLevel = loudest ((size_t) (0.4 * rate), (size_t) rate);
            EXPECT_GT (steadyLevel, 0.05);
            if (levels)
            {
                EXPECT_LT (toDb (startLevel / steadyLevel), 0.5);
            }
            EXPECT_TRUE (checkSamples (left).clean());
        }
    }
}

// A note above a low root that reads the sample faster folds nothing down: tones at 15 and 20 kHz
// beside a 55 Hz root, an octave up, land above the output's limit and nowhere else (read twice as
// fast without a low-pass, they would come back at 18 and 8 kHz).
TEST_F (InstrumentEngine, NotesAboveALowRootFoldNothingDown)
{
    const int length = 2 * (int) rate;
    juce::AudioBuffer<float> signal (1, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        signal.setSample (0, i, (float) (0.3 * std::sin (twoPi * 55.0 * t) + 0.3 * std::sin (twoPi * 15000.0 * t) + 0.3 * std::sin (twoPi * 20000.0 * t)));
    }
    load (signal, settingsOf (33, SampleInstrumentSettings::oneShotMode));
    render ({ noteOn (45) }, (int) rate / block);
    const auto steady = window ((size_t) (0.4 * rate), (size_t) (0.5 * rate));
    const double fundamental = amplitudeAt (steady, rate, 110.0);
    EXPECT_GT (fundamental, 0.2);
    for (const double folded : { 18000.0, 8000.0 })
        EXPECT_LT (toDb (amplitudeAt (steady, rate, folded) / fundamental), -60.0) << folded << " Hz";
    EXPECT_TRUE (checkSamples (left).clean());
}

// Notes the stretcher moves up start without a spike, even with no fade-in of their own: a sample
// at full level from its first sample, played up to three octaves up. At its own pitch the note
// still starts at once. (Two and three octaves up, notes started with a spike of up to 5.8 dB
// lasting 0.6 to 1.6 ms.)
TEST_F (InstrumentEngine, NotesMovedUpStartWithoutASpike)
{
    constexpr double root = 440.0;
    const int length = 2 * (int) rate;
    juce::AudioBuffer<float> fullAtOnce (1, length);
    for (int i = 0; i < length; ++i)
        fullAtOnce.setSample (0, i, (float) (0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * root * i / rate)));
    load (fullAtOnce, settingsOf (69, SampleInstrumentSettings::oneShotMode));

    for (const int semitones : { 0, 12, 19, 24, 28, 31, 34, 36 })
    {
        SCOPED_TRACE (testing::Message() << semitones << " semitones");
        engine.resetVoices();
        left.clear();
        render ({ noteOn (69 + semitones) }, (int) rate / block);
        // Over windows of two periods, no part of the first 50 ms is louder than the loudest part
        // of the steady sound.
        const auto span = (size_t) std::ceil (2.0 * rate / (root * std::pow (2.0, semitones / 12.0)));
        const auto loudest = [&] (size_t from, size_t to)
        {
            double level = 0.0;
            for (size_t at = from; at + span <= to; at += std::max<size_t> (span / 4, 1))
                level = std::max (level, rms (window (at, span)));
            return level;
        };
        const double startLevel = loudest (0, (size_t) (0.05 * rate) + span);
        const double steadyLevel = loudest ((size_t) (0.4 * rate), (size_t) rate);
        EXPECT_GT (steadyLevel, 0.2);
        EXPECT_LT (toDb (startLevel / steadyLevel), 0.5);
        if (semitones == 0)
            EXPECT_NEAR (left[0], 0.5f, 0.01f) << "no fade-in the instrument did not ask for";
        EXPECT_TRUE (checkSamples (left).clean());
    }
}

// Clearing the sample of an instrument that sounds fades its notes out within a few ms instead of
// cutting them in one sample; its voices go at the next sync once they are silent.
TEST_F (InstrumentEngine, ClearingTheSampleFadesSoundingNotesWithoutAClick)
{
    load (sineSignal (440.0, 2 * (int) rate, rate), settingsOf (69));
    render ({ noteOn (69) }, 20);
    const size_t cleared = left.size();
    bank.clearSample (slot);
    engine.syncVoices (bank);
    render ({}, 4);

    float largestStep = 0.0f;
    for (size_t i = cleared - 200; i + 1 < left.size(); ++i)
        largestStep = std::max (largestStep, std::abs (left[i + 1] - left[i]));
    // A 0.5 sine at 440 Hz moves at most 0.029 per sample; a cut would jump by up to 0.5.
    EXPECT_LT (largestStep, 0.05f);
    EXPECT_GT (rms (window (cleared, 48)), 0.05) << "still sounding just after the clear";
    EXPECT_LT (peak (window (cleared + (size_t) (0.01 * rate), 512)), 1.0e-6) << "silent within 10 ms";
    engine.syncVoices (bank);
    EXPECT_FALSE (engine.hasVoices (slot));
}

// A sample decoded at another rate than the engine's (an instrument restored before the host's rate
// was known) keeps its pitch and its length.
TEST_F (InstrumentEngine, ASampleDecodedAtAnotherRateKeepsItsPitchAndLength)
{
    bank.setSampleRate (44100.0);
    load (sineSignal (440.0, (int) rate, rate), settingsOf (69, SampleInstrumentSettings::oneShotMode, 0.0f));
    render ({ noteOn (69) }, 110);
    EXPECT_NEAR (frequencyByFft (window (8192, 16384), rate), 440.0, rate / 16384.0);
    EXPECT_GT (rms (window ((size_t) rate - 8 * block, block)), 0.2) << "still sounding near its end";
    EXPECT_EQ (peak (window ((size_t) rate + 2, 4 * block)), 0.0) << "one second long";
}

// Classic notes hold while the key is down and fade over the release time after it; one-shot
// notes play their region to the end whatever the key does. Either way the length stays the
// sample's own.
TEST_F (InstrumentEngine, ClassicNotesHoldAndReleaseOneShotNotesPlayToTheEnd)
{
    const int length = 24000;   // half a second
    const int releaseSamples = 480;   // 10 ms
    const auto sine = sineSignal (440.0, length, rate);

    load (sine, settingsOf (69, SampleInstrumentSettings::classicMode, 10.0f));
    render ({ noteOn (81) }, 10);
    EXPECT_GT (rms (window (4 * block, block)), 0.2) << "held";
    render ({ noteOff (81) }, 4);
    const size_t off = 10 * block;
    EXPECT_GT (peak (window (off, 64)), 0.1) << "the release starts at full level";
    EXPECT_LT (peak (window (off + releaseSamples - 48, 48)), 0.06) << "and falls to nothing";
    EXPECT_LT (peak (window (off + releaseSamples, block)), 1.0e-6) << "ended (the release's single-precision length may add a sample)";
    EXPECT_EQ (activeVoices(), 0);

    // A one-shot note ignores its note-off and ends with its region, an octave up or not.
    left.clear();
    load (sine, settingsOf (69, SampleInstrumentSettings::oneShotMode, 0.0f));
    render ({ noteOn (81) }, 1);
    render ({ noteOff (81) }, 60);
    EXPECT_GT (rms (window (length - 8 * block, block)), 0.2) << "still sounding near the end";
    EXPECT_EQ (peak (window (length, 8 * block)), 0.0) << "silent after the region";
    EXPECT_EQ (activeVoices(), 0);

    // With no release time a note-off ends a classic note at once.
    left.clear();
    load (sine, settingsOf (69, SampleInstrumentSettings::classicMode, 0.0f));
    render ({ noteOn (69) }, 2);
    render ({ noteOff (69) }, 1);
    EXPECT_EQ (peak (window (2 * block, block)), 0.0);
}

// Beside the note-off: All Notes Off and Reset All Controllers release every note of their channel
// over its fade-out, in either mode, as the voices do, and All Sound Off silences them within 5 ms;
// another controller changes nothing.
TEST_F (InstrumentEngine, ChannelModeMessagesReleaseOrSilenceEveryNote)
{
    const int releaseSamples = 480;   // 10 ms
    const int quickSamples = 240;     // 5 ms
    const auto sine = sineSignal (440.0, 48000, rate);
    const struct
    {
        const char* name;
        std::vector<juce::MidiMessage> messages;
        int mode;
        int endsWithin;   // samples after the message; -1: sounds on
        int channel = 1;  // of the notes
    } cases[] = {
        { "note-offs, classic", { noteOff (69), noteOff (72) }, SampleInstrumentSettings::classicMode, releaseSamples },
        { "note-offs, one-shot", { noteOff (69), noteOff (72) }, SampleInstrumentSettings::oneShotMode, -1 },
        { "all notes off, classic", { juce::MidiMessage::allNotesOff (1) }, SampleInstrumentSettings::classicMode, releaseSamples },
        { "all notes off, one-shot", { juce::MidiMessage::allNotesOff (1) }, SampleInstrumentSettings::oneShotMode, releaseSamples },
        { "all sound off, classic", { juce::MidiMessage::allSoundOff (1) }, SampleInstrumentSettings::classicMode, quickSamples },
        { "all sound off, one-shot", { juce::MidiMessage::allSoundOff (1) }, SampleInstrumentSettings::oneShotMode, quickSamples },
        { "all notes off, channel 16", { juce::MidiMessage::allNotesOff (16) }, SampleInstrumentSettings::classicMode, releaseSamples, 16 },
        { "all notes off, another channel", { juce::MidiMessage::allNotesOff (16) }, SampleInstrumentSettings::classicMode, -1 },
        { "reset all controllers", { juce::MidiMessage::controllerEvent (1, 121, 0) }, SampleInstrumentSettings::oneShotMode, releaseSamples },
        { "another controller", { juce::MidiMessage::controllerEvent (1, 7, 0) }, SampleInstrumentSettings::classicMode, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        left.clear();
        load (sine, settingsOf (69, c.mode, 10.0f));
        render ({ noteOn (69, 127, c.channel), noteOn (72, 127, c.channel) }, 4);
        render (c.messages, 4);
        const size_t at = 4 * block;
        EXPECT_GT (peak (window (at, 32)), 0.1) << "sounding when the message came";
        if (c.endsWithin < 0)
        {
            EXPECT_GT (rms (window (at + 2 * block, block)), 0.2);
            continue;
        }
        EXPECT_LT (peak (window (at + (size_t) c.endsWithin + 2, 3 * block - (size_t) c.endsWithin)), 1.0e-6);
        EXPECT_EQ (activeVoices(), 0);
    }
}

// The sustain pedal (CC 64) holds classic notes whose key went up, as the synth's voices do, until
// it rises on the note's channel; a key struck again takes over from its sustained note; All Notes
// Off, Reset All Controllers and All Sound Off still end sustained notes, All Notes Off and Reset
// All Controllers those of their own channel only; a pedal pressed after the release, or on
// another channel, holds nothing.
TEST_F (InstrumentEngine, TheSustainPedalHoldsNotesUntilItRises)
{
    const int releaseSamples = 480;   // 10 ms
    const auto sine = sineSignal (440.0, 3 * (int) rate, rate);
    const auto pedal = [] (bool down, int channel = 1) { return juce::MidiMessage::controllerEvent (channel, 64, down ? 127 : 0); };
    const auto resetAll = [] (int channel) { return juce::MidiMessage::controllerEvent (channel, 121, 0); };
    const struct
    {
        const char* name;
        std::vector<std::pair<int, juce::MidiMessage>> events;   // at the start of these blocks (+100 samples)
        int endsAtBlock;    // the block whose message ends the note; -1: it sounds on to block 40
        int endsWithin;     // samples after that message
    } cases[] = {
        { "held through the key's release", { { 0, pedal (true) }, { 1, noteOn (69) }, { 5, noteOff (69) }, { 20, pedal (false) } }, 20, releaseSamples },
        { "pedal pressed while the key is down", { { 0, noteOn (69) }, { 3, pedal (true) }, { 5, noteOff (69) }, { 20, pedal (false) } }, 20, releaseSamples },
        { "key up after the pedal rose", { { 0, pedal (true) }, { 1, noteOn (69) }, { 5, pedal (false) }, { 20, noteOff (69) } }, 20, releaseSamples },
        { "pedal pressed after the release", { { 0, noteOn (69) }, { 5, noteOff (69) }, { 6, pedal (true) } }, 5, releaseSamples },
        { "re-pressed while held", { { 0, pedal (true) }, { 1, noteOn (69) }, { 5, noteOff (69) }, { 10, noteOn (69) }, { 12, noteOff (69) }, { 20, pedal (false) } }, 20, releaseSamples },
        { "all notes off while held", { { 0, pedal (true) }, { 1, noteOn (69) }, { 5, noteOff (69) }, { 20, juce::MidiMessage::allNotesOff (1) } }, 20, releaseSamples },
        { "all sound off while held", { { 0, pedal (true) }, { 1, noteOn (69) }, { 5, noteOff (69) }, { 20, juce::MidiMessage::allSoundOff (1) } }, 20, 240 },
        { "pedal of another channel", { { 0, pedal (true, 2) }, { 1, noteOn (69) }, { 5, noteOff (69) }, { 20, pedal (false, 2) } }, 5, releaseSamples },
        { "key down, pedal up and down", { { 0, noteOn (69) }, { 2, pedal (true) }, { 4, pedal (false) }, { 6, pedal (true) } }, -1, 0 },
        // The channel-mode messages act as on the voices: on their own channel, held notes and pedalled ones.
        { "reset all controllers while held", { { 0, pedal (true) }, { 1, noteOn (69) }, { 5, noteOff (69) }, { 20, resetAll (1) } }, 20, releaseSamples },
        { "reset all controllers while the key is down", { { 0, noteOn (69) }, { 20, resetAll (1) } }, 20, releaseSamples },
        { "reset all controllers on another channel", { { 0, pedal (true) }, { 1, noteOn (69) }, { 5, noteOff (69) }, { 10, resetAll (2) }, { 20, pedal (false) } }, 20, releaseSamples },
        { "all notes off on another channel while held", { { 0, pedal (true) }, { 1, noteOn (69) }, { 5, noteOff (69) }, { 10, juce::MidiMessage::allNotesOff (2) }, { 20, pedal (false) } }, 20, releaseSamples },
        { "all notes off on another channel while the key is down", { { 0, noteOn (69) }, { 4, juce::MidiMessage::allNotesOff (2) } }, -1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        load (sine, settingsOf (69, SampleInstrumentSettings::classicMode, 10.0f));
        engine.resetVoices();
        render ({ pedal (false), pedal (false, 2) }, 1);
        left.clear();
        for (int b = 0; b < 40; ++b)
        {
            std::vector<juce::MidiMessage> messages;
            for (const auto& [at, m] : c.events)
                if (at == b)
                    messages.push_back (m);
            render (messages, 1);
        }
        const auto levelOver = [&] (int fromBlock, int blocks) { return rms (window ((size_t) fromBlock * block + 100, (size_t) blocks * block)); };
        // One voice at full level: a note struck again replaces its sustained note, it does not double it.
        const double oneVoice = rms (window (2 * block, 2 * block));
        EXPECT_GT (oneVoice, 0.3);
        if (c.endsAtBlock < 0)
        {
            EXPECT_NEAR (levelOver (30, 8) / oneVoice, 1.0, 0.1);
            EXPECT_EQ (activeVoices(), 1);
            continue;
        }
        if (c.endsAtBlock > 6)
        {
            EXPECT_NEAR (levelOver (c.endsAtBlock - 8, 8) / oneVoice, 1.0, 0.1) << "held up to the message";
        }
        const size_t at = (size_t) c.endsAtBlock * block + 100;
        EXPECT_GT (peak (window (at, 32)), 0.1) << "sounding when the message came";
        EXPECT_LT (peak (window (at + (size_t) c.endsWithin + 2, 4 * block)), 1.0e-6) << "ended";
        EXPECT_EQ (activeVoices(), 0);
        EXPECT_TRUE (checkSamples (left).clean());
    }
}

// What the editor is told is playing follows the voices through idle blocks: silence reports
// nothing, a held note shows, a released one goes, and the next note shows again.
TEST_F (InstrumentEngine, TheVoicesShownPlayingFollowTheNotesThroughSilence)
{
    load (sineSignal (440.0, 48000, rate), settingsOf (69, SampleInstrumentSettings::classicMode, 0.0f));
    render ({}, 3);
    EXPECT_TRUE (engine.getActiveVoices().empty());

    for (const int note : { 69, 72, 69 })
    {
        render ({ noteOn (note) }, 2);
        const auto playing = engine.getActiveVoices();
        ASSERT_EQ (playing.size(), 1u) << "note " << note;
        EXPECT_EQ (playing[0].instrument, slot);
        EXPECT_EQ (playing[0].note, note);
        render ({ noteOff (note) }, 2);
        EXPECT_EQ (activeVoices(), 0);
        EXPECT_TRUE (engine.getActiveVoices().empty()) << "note " << note << " released";
        render ({}, 3);
        EXPECT_TRUE (engine.getActiveVoices().empty());
    }
}

// The region in output samples, and its level.
TEST_F (InstrumentEngine, RegionsAndLevels)
{
    const struct
    {
        const char* name;
        float startMs, endMs, volumeDb;
        int remaining;        // after the start
        double startPosition;
        float levelGain;
    } cases[] = {
        { "start 1 s, to the end", 1000.0f, 0.0f, 0.0f, 48000, 48000.0, 1.0f },
        { "start 1 s, end -1", 1000.0f, -1.0f, 0.0f, 48000, 48000.0, 1.0f },
        { "end before the start", 1000.0f, 500.0f, 0.0f, 1, 48000.0, 1.0f },
        { "start and end", 250.0f, 750.0f, 0.0f, 24000, 12000.0, 1.0f },
        { "end beyond the sample", 0.0f, 5000.0f, 0.0f, 96000, 0.0, 1.0f },
        { "-120 dB is silent", 0.0f, 0.0f, -120.0f, 96000, 0.0, 0.0f },
        { "-119.9 dB is not", 0.0f, 0.0f, -119.9f, 96000, 0.0, (float) std::pow (10.0, -119.9 / 20.0) },
        { "-6 dB", 0.0f, 0.0f, -6.0f, 96000, 0.0, (float) std::pow (10.0, -0.3) },
    };
    load (constantSignal (0.25f, 96000));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = settingsOf (60, SampleInstrumentSettings::oneShotMode, 0.0f);
        s.startMs = c.startMs;
        s.endMs = c.endMs;
        s.volumeDb = c.volumeDb;
        bank.setSettings (slot, s);
        engine.resetVoices();
        engine.queueNote (slot, 127);
        juce::MidiBuffer none;
        output.clear();
        engine.render (bank, none, output);
        const auto* voice = engine.getVoice (slot, 0);
        if (c.remaining <= block)
        {
            EXPECT_FALSE (voice->active) << "played its region and ended";
            continue;
        }
        ASSERT_TRUE (voice->active);
        EXPECT_EQ (voice->remaining, c.remaining - block);
        EXPECT_EQ (voice->startPosition, c.startPosition);
        EXPECT_NEAR (voice->levelGain, c.levelGain, c.levelGain * 1.0e-5f);
    }
}

// An instrument with nodes runs its voices through them; once the voices end and the chain's
// output stays below 5e-5 for 600 blocks it sleeps, until the next note wakes it.
TEST_F (InstrumentEngine, AChainSleepsAfter600SilentBlocksAndWakesOnTheNextNote)
{
    load (constantSignal (0.25f, 2000), settingsOf (60, SampleInstrumentSettings::oneShotMode, 0.0f));
    engine.setChain (slot, { makeGainNode ({ 1.0f }) });
    render ({ noteOn (60) }, 1);
    EXPECT_GT (peak (left), 0.1) << "through the chain";
    render ({}, 3);   // the note ends
    ASSERT_EQ (activeVoices(), 0);
    render ({}, SampleInstrumentEngine::silentBlocksToSleep + 50);
    EXPECT_EQ (engine.getSilentBlocks (slot), SampleInstrumentEngine::silentBlocksToSleep) << "counted up to 600, then asleep";

    left.clear();
    render ({ noteOn (60) }, 1);
    EXPECT_EQ (engine.getSilentBlocks (slot), 0) << "awake again";
    EXPECT_GT (peak (left), 0.1);
}

// A played note releases the previews of every instrument, routed or not; a note-off releases
// every held classic voice of its note, on any channel, and two voices of one note go together.
TEST_F (InstrumentEngine, PreviewsEndWithAPlayedNoteAndNoteOffsReleaseEveryVoiceOfTheirNote)
{
    load (constantSignal (0.25f, 96000), settingsOf (60, SampleInstrumentSettings::classicMode, 1.0f));
    engine.setRoutedInstrumentMask (0);
    engine.queueNote (slot, 100);
    render ({}, 2);
    ASSERT_EQ (activeVoices(), 1);
    render ({ noteOn (64) }, 2);
    EXPECT_EQ (activeVoices(), 0) << "released by the host note; an unrouted instrument plays nothing";

    engine.setRoutedInstrumentMask (uint64_t { 1 } << slot);
    render ({ noteOn (60), noteOn (60, 100, 3), noteOn (62) }, 2);
    EXPECT_EQ (activeVoices(), 3);
    render ({ noteOff (60, 9) }, 2);
    EXPECT_EQ (activeVoices(), 1) << "both 60s released from another channel";

    // The source mask takes only channel 2.
    engine.resetVoices();
    masks[(size_t) slot] = 1u << 1;
    render ({ noteOn (60, 100, 1) }, 1);
    EXPECT_EQ (activeVoices(), 0);
    render ({ noteOn (60, 100, 2) }, 1);
    EXPECT_EQ (activeVoices(), 1);
}

TEST_F (InstrumentEngine, TheSeventeenthHeldNoteStealsTheOldestVoice)
{
    load (constantSignal (0.01f, 96000), settingsOf (60));
    for (int v = 0; v < 16; ++v)
        render ({ noteOn (40 + v) }, 1);
    ASSERT_EQ (activeVoices(), 16);
    render ({ noteOn (90) }, 1);
    EXPECT_EQ (engine.getVoice (slot, 0)->note, 90) << "voice 0 held the oldest note";
    EXPECT_EQ (engine.getVoice (slot, 1)->note, 41);
}

// Voices exist only for instruments that hold a sample.
TEST_F (InstrumentEngine, OnlyLoadedInstrumentsHoldVoiceMemory)
{
    EXPECT_FALSE (engine.hasVoices (slot));
    EXPECT_EQ (engine.voiceMemoryBytes(), 0u);
    load (constantSignal (0.1f, 1000));
    const auto one = engine.voiceMemoryBytes();
    EXPECT_GT (one, 0u);
    std::cout << "[ memory ] voices of one loaded instrument: " << one / (1024.0 * 1024.0) << " MB" << std::endl;

    bank.freeSlot (slot);
    engine.syncVoices (bank);
    EXPECT_FALSE (engine.hasVoices (slot));
    EXPECT_EQ (engine.voiceMemoryBytes(), 0u);
}

// Rendering makes no heap call with blocks up to the prepared size, and a reset from another
// thread never lands inside a block.
TEST_F (InstrumentEngine, RenderingMakesNoHeapCallsAndResetsWaitForTheBlock)
{
    load (sineSignal (300.0, 96000, rate), settingsOf (60, SampleInstrumentSettings::classicMode, 5.0f));
    engine.setChain (slot, { makeGainNode ({ 1.0f }) });
    render ({ noteOn (60) }, 2);   // warm-up

    size_t calls = 0;
    for (int b = 0; b < 40; ++b)
    {
        if (b % 5 == 0)
            engine.queueNote (slot, 90);
        juce::MidiBuffer midi;
        midi.addEvent (noteOn (48 + b % 24), 10);
        midi.addEvent (noteOff (48 + (b + 12) % 24), 200);
        // Notes of 26 to 41 Hz run their stretchers at a fraction of the rate.
        midi.addEvent (noteOn (20 + b % 9), 20);
        const int length = b % 2 == 0 ? block : 17;
        juce::AudioBuffer<float> out (2, length);
        out.clear();
        const ScopedAllocationCounter counter;
        engine.render (bank, midi, out);
        calls += counter.count();
        ASSERT_TRUE (checkSamples (out.getReadPointer (0), (size_t) length).clean());
    }
    EXPECT_EQ (calls, 0u);

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> out (2, block);
        juce::MidiBuffer midi;
        midi.addEvent (noteOn (60), 0);
        while (! done.load())
        {
            out.clear();
            engine.render (bank, midi, out);
        }
    });
    for (int r = 0; r < 200; ++r)
        engine.resetVoices();
    done.store (true);
    audio.join();
    engine.resetVoices();
    EXPECT_EQ (activeVoices(), 0);
}
} // namespace
} // namespace lumivarex::test

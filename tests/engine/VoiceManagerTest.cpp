#include <gtest/gtest.h>

#include "engine/VoiceTestRig.h"
#include "support/SignalAnalysis.h"

#include <algorithm>
#include <set>

using namespace lumivarex;
using namespace lumivarex::test;

namespace
{
struct Ev
{
    enum Kind { on, off, pedalDown, pedalUp } kind;
    int note = 0;
    int velocity = 127;
    int blocks = 1;   // blocks rendered after the event
};

struct AllocationCase
{
    const char* name;
    int limit;
    float releaseSeconds;
    std::vector<Ev> events;
    std::set<int> expectedHeld;   // notes of active voices with the key down or sustained
    int expectedActive;           // active voices, released tails included
    int highestVoiceIndex;        // no active voice beyond this index
};

std::unique_ptr<VoiceRig> makeSoundingRig()
{
    auto rig = std::make_unique<VoiceRig>();
    rig->edge ("osc-0", "master-out");
    rig->start();
    return rig;
}
} // namespace

// Voice limit, stealing order, the 4 ms release of a culled voice and the tail budget.
TEST (VoiceManager, AllocationTable)
{
    std::vector<Ev> thirteenHeld;
    for (int n = 40; n < 53; ++n)
        thirteenHeld.push_back ({ Ev::on, n });

    auto withTail = [&] (std::vector<Ev> tail) {
        auto events = thirteenHeld;
        events.insert (events.end(), tail.begin(), tail.end());
        return events;
    };

    const std::vector<AllocationCase> cases {
        { "limit 1: the second note steals the only voice", 1, 0.2f,
          { { Ev::on, 60 }, { Ev::on, 64 } }, { 64 }, 1, 0 },
        { "limit 8: the ninth note steals among voices 0..7", 8, 0.2f,
          { { Ev::on, 60 }, { Ev::on, 61 }, { Ev::on, 62 }, { Ev::on, 63 }, { Ev::on, 64 }, { Ev::on, 65 },
            { Ev::on, 66 }, { Ev::on, 67 }, { Ev::on, 68 } },
          { 60, 62, 63, 64, 65, 66, 67, 68 }, 8, 7 },
        { "three held notes: the inner note goes, the outer notes stay", 3, 0.2f,
          { { Ev::on, 60 }, { Ev::on, 64 }, { Ev::on, 67 }, { Ev::on, 72 } }, { 60, 67, 72 }, 3, 2 },
        { "two held notes: the lower velocity goes", 2, 0.2f,
          { { Ev::on, 60, 100 }, { Ev::on, 64, 50 }, { Ev::on, 67 } }, { 60, 67 }, 2, 1 },
        { "two held notes of equal velocity: the earlier voice goes", 2, 0.2f,
          { { Ev::on, 60 }, { Ev::on, 64 }, { Ev::on, 67 } }, { 64, 67 }, 2, 1 },
        { "a released voice goes before held ones", 3, 5.0f,
          { { Ev::on, 60 }, { Ev::on, 64 }, { Ev::on, 67 }, { Ev::off, 60 }, { Ev::on, 72 } }, { 64, 67, 72 }, 3, 2 },
        { "a sustained voice goes before held ones", 3, 5.0f,
          { { Ev::pedalDown }, { Ev::on, 60 }, { Ev::on, 64 }, { Ev::on, 67 }, { Ev::off, 67 }, { Ev::on, 72 } },
          { 60, 64, 72 }, 3, 2 },
        { "13 sounding of 64: the quietest released voice ends within a block", 64, 5.0f,
          withTail ({ { Ev::off, 40, 127, 8 }, { Ev::off, 41, 127, 2 }, { Ev::on, 60 } }),
          { 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 60 }, 13, 63 },
        { "keys still down are never culled", 64, 5.0f,
          withTail ({ { Ev::on, 60 }, { Ev::on, 61 } }),
          { 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 60, 61 }, 15, 63 },
        { "a released tail inside the budget keeps its own release", 64, 5.0f,
          { { Ev::on, 60 }, { Ev::off, 60 }, { Ev::on, 62 } }, { 62 }, 2, 63 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto rig = makeSoundingRig();
        rig->voices->setVoiceLimit (c.limit);
        rig->params.release = c.releaseSeconds;

        for (const auto& e : c.events)
        {
            juce::MidiMessage m;
            switch (e.kind)
            {
                case Ev::on: m = juce::MidiMessage::noteOn (1, e.note, (juce::uint8) e.velocity); break;
                case Ev::off: m = juce::MidiMessage::noteOff (1, e.note); break;
                case Ev::pedalDown: m = juce::MidiMessage::controllerEvent (1, 64, 127); break;
                case Ev::pedalUp: m = juce::MidiMessage::controllerEvent (1, 64, 0); break;
            }
            rig->render (VoiceRig::one (m));
            for (int b = 1; b < e.blocks; ++b)
                rig->render();
        }

        std::set<int> held;
        int active = 0, highest = -1;
        for (int i = 0; i < VoiceManager::numVoices; ++i)
        {
            auto* v = rig->voices->getVoice (i);
            if (! v->isActive())
                continue;
            ++active;
            highest = i;
            if (v->getCurrentlyPlayingNote().keyState != juce::MPENote::off)
                held.insert (v->getCurrentlyPlayingNote().initialNote);
        }
        EXPECT_EQ (held, c.expectedHeld);
        EXPECT_EQ (active, c.expectedActive);
        EXPECT_LE (highest, c.highestVoiceIndex);
    }
}

TEST (VoiceManager, LimitAndBudgetRules)
{
    VoiceManager vm;
    EXPECT_EQ (vm.getVoiceLimit(), 64);
    const std::pair<int, int> limits[] { { 0, 1 }, { -5, 1 }, { 1, 1 }, { 8, 8 }, { 64, 64 }, { 65, 64 }, { 1000, 64 } };
    for (auto [in, out] : limits)
    {
        vm.setVoiceLimit (in);
        EXPECT_EQ (vm.getVoiceLimit(), out) << in;
    }
    const std::pair<int, int> budgets[] { { 1, 1 }, { 6, 6 }, { 7, 6 }, { 13, 6 }, { 14, 7 }, { 23, 11 }, { 24, 12 }, { 64, 12 } };
    for (auto [n, budget] : budgets)
        EXPECT_EQ (VoiceManager::cullBudget (n), budget) << n;
    EXPECT_TRUE (vm.isVoiceStealingEnabled());
    EXPECT_TRUE (vm.getNoteTracker().isLegacyModeEnabled());
    EXPECT_EQ (vm.getNoteTracker().getLegacyModePitchbendRange(), 24);
}

// The culled voice's release is 4 ms from the level it had: it ends within 8 ms (twice the
// release time) while the other released voice is still sounding.
TEST (VoiceManager, CulledVoiceReleasesInFourMilliseconds)
{
    auto rig = makeSoundingRig();
    rig->params.release = 5.0f;
    for (int n = 40; n < 53; ++n)
        rig->noteOn (n);
    rig->noteOff (40);
    rig->renderSeconds (0.1);
    rig->noteOff (41);
    SynthVoice* quietest = nullptr;
    for (int i = 0; i < VoiceManager::numVoices; ++i)
        if (rig->voices->getVoice (i)->getCurrentlyPlayingNote().initialNote == 40)
            quietest = rig->voices->getVoice (i);
    ASSERT_NE (quietest, nullptr);

    // The note-on is processed at sample 0; render only 8.5 ms of the block by hand.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    rig->buffer.clear();
    rig->run (midi, 408);
    EXPECT_FLOAT_EQ (quietest->getAmpEnvelope().getRelease(), 0.004f);
    EXPECT_TRUE (quietest->getAmpEnvelope().isIdle());
    EXPECT_NE (rig->voiceFor (60), nullptr);
    int releasedStillSounding = 0;
    for (int i = 0; i < VoiceManager::numVoices; ++i)
    {
        auto* v = rig->voices->getVoice (i);
        releasedStillSounding += (v->isActive() && v->getCurrentlyPlayingNote().keyState == juce::MPENote::off) ? 1 : 0;
    }
    EXPECT_EQ (releasedStillSounding, 1);   // note 41 keeps its 5 s release
    // The next block's parameters restore the normal release time in every sounding voice; the
    // culled voice, silent by then, takes them when it plays again.
    rig->render();
    EXPECT_FALSE (quietest->isActive());
    for (int i = 0; i < VoiceManager::numVoices; ++i)
        if (rig->voices->getVoice (i)->isActive())
        {
            EXPECT_FLOAT_EQ (rig->voices->getVoice (i)->getAmpEnvelope().getRelease(), 5.0f);
        }
    rig->noteOn (70);
    ASSERT_EQ (rig->voiceFor (70), quietest);   // the first free voice
    EXPECT_FLOAT_EQ (quietest->getAmpEnvelope().getRelease(), 5.0f);
}

// Per-note expression reaches only its own note, whatever channel it came on; the same pitch
// on two channels is two voices.
TEST (VoiceManager, MpeExpressionReachesItsOwnNote)
{
    auto rig = makeSoundingRig();
    rig->noteOn (60, 100, 2);
    rig->noteOn (60, 100, 3);
    auto* a = rig->voiceFor (60, 2);
    auto* b = rig->voiceFor (60, 3);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_NE (a, b);
    EXPECT_EQ (rig->activeCount(), 2);

    const float baseHz = b->getOscillator (0).getFrequency();
    rig->render (VoiceRig::one (juce::MidiMessage::pitchWheel (2, 16383)));
    EXPECT_NEAR (a->getOscillator (0).getFrequency(), baseHz * 4.0f, 0.01f);   // +24 semitones
    EXPECT_FLOAT_EQ (b->getOscillator (0).getFrequency(), baseHz);

    rig->render (VoiceRig::one (juce::MidiMessage::channelPressureChange (3, 100)));
    EXPECT_EQ (b->getCurrentlyPlayingNote().pressure.as7BitInt(), 100);
    EXPECT_EQ (a->getCurrentlyPlayingNote().pressure.as7BitInt(), 0);

    rig->render (VoiceRig::one (juce::MidiMessage::controllerEvent (2, 74, 20)));
    EXPECT_EQ (a->getCurrentlyPlayingNote().timbre.as7BitInt(), 20);
    EXPECT_EQ (b->getCurrentlyPlayingNote().timbre.as7BitInt(), 64);

    // Polyphonic aftertouch on an ordinary channel moves its one note.
    rig->noteOn (64, 100, 2);
    rig->render (VoiceRig::one (juce::MidiMessage::aftertouchChange (2, 64, 90)));
    EXPECT_EQ (rig->voiceFor (64, 2)->getCurrentlyPlayingNote().pressure.as7BitInt(), 90);
    EXPECT_EQ (a->getCurrentlyPlayingNote().pressure.as7BitInt(), 0);

    // A bend sent before the note-on on its channel starts the note bent.
    rig->render (VoiceRig::one (juce::MidiMessage::pitchWheel (5, 0)));
    rig->noteOn (69, 100, 5);
    EXPECT_NEAR (rig->voiceFor (69, 5)->getOscillator (0).getFrequency(), 110.0f, 0.01f);

    // Releasing one of the two same-pitch notes leaves the other held.
    rig->noteOff (60, 3);
    EXPECT_NE (rig->voiceFor (60, 2), nullptr);
    EXPECT_EQ (rig->voiceFor (60, 3), nullptr);
}

// Whatever happened to a note's voice, its note-off ends it and nothing stays held.
TEST (VoiceManager, NoteOffIsNeverLost)
{
    struct Script
    {
        const char* name;
        int limit;
        std::vector<juce::MidiMessage> messages;
    };
    const std::vector<Script> scripts {
        { "retriggered key", 64,
          { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90),
            juce::MidiMessage::noteOff (1, 60) } },
        { "stolen then released", 1,
          { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100),
            juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOff (1, 64) } },
        { "note-on with velocity 0", 64,
          { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage (0x90, 60, 0) } },
        { "sustain pedal", 64,
          { juce::MidiMessage::controllerEvent (1, 64, 127), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100),
            juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::controllerEvent (1, 64, 0) } },
        { "all notes off", 64,
          { juce::MidiMessage::noteOn (4, 60, (juce::uint8) 100), juce::MidiMessage::noteOn (4, 67, (juce::uint8) 100),
            juce::MidiMessage::allNotesOff (4) } },
        { "note-off on another channel than a same-pitch note", 64,
          { juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100),
            juce::MidiMessage::noteOff (3, 60), juce::MidiMessage::noteOff (2, 60) } },
    };

    for (const auto& s : scripts)
    {
        SCOPED_TRACE (s.name);
        auto rig = makeSoundingRig();
        rig->voices->setVoiceLimit (s.limit);
        for (const auto& m : s.messages)
            rig->render (VoiceRig::one (m));
        for (int i = 0; i < VoiceManager::numVoices; ++i)
            EXPECT_EQ (rig->voices->getVoice (i)->getCurrentlyPlayingNote().keyState, juce::MPENote::off) << i;
        EXPECT_EQ (rig->voices->getNoteTracker().getNumTrackedNotes(), 0);
        rig->renderSeconds (0.5);
        EXPECT_EQ (rig->activeCount(), 0);
    }
}

// Preparing again ends every note at once, in the voices and in the note table.
TEST (VoiceManager, PrepareEndsEverySoundingNote)
{
    auto rig = makeSoundingRig();
    rig->noteOn (60);
    rig->noteOn (64, 100, 7);
    ASSERT_EQ (rig->activeCount(), 2);
    rig->voices->prepare (44100.0, 256);
    EXPECT_EQ (rig->activeCount(), 0);
    EXPECT_EQ (rig->voices->getNoteTracker().getNumTrackedNotes(), 0);
    // A late note-off of the ended note is harmless; a new note plays.
    rig->noteOff (60);
    rig->noteOn (62);
    EXPECT_EQ (rig->activeCount(), 1);
}

// Silent voices sit out the per-block parameters and modulation: a note that starts after any
// stretch of silence takes the block's parameters and its first modulation from its own fresh
// envelopes and LFOs, so it sounds the same however long its voice was idle.
TEST (VoiceManager, ANoteSoundsTheSameHoweverLongItsVoiceWasSilent)
{
    // LFO 1 moves the filter cutoff a long way; the first block shows where it stood.
    const ModConnection lfoToCutoff { modSourceLfo0, modTargets::filterCutoff, 0.9f, 0, true };
    const auto firstBlockAfter = [&lfoToCutoff] (int silentBlocks)
    {
        auto rig = makeSoundingRig();
        rig->params.cutoff = 3000.0f;
        const auto block = [&] (const juce::MidiBuffer& midi, std::vector<float>* out)
        {
            rig->buffer.clear();
            rig->run (midi, rig->block, &lfoToCutoff, 1);
            if (out != nullptr)
                out->insert (out->end(), rig->buffer.getReadPointer (0), rig->buffer.getReadPointer (0) + rig->block);
        };
        block (VoiceRig::one (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100)), nullptr);
        block (VoiceRig::one (juce::MidiMessage::allNotesOff (1)), nullptr);
        rig->voices->turnOffAllVoices (false);
        for (int b = 0; b < silentBlocks; ++b)
            block ({}, nullptr);
        rig->params.cutoff = 2500.0f;   // changed while every voice is silent
        block ({}, nullptr);
        std::vector<float> out;
        block (VoiceRig::one (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)), &out);
        block ({}, &out);
        return out;
    };
    const auto a = firstBlockAfter (3), b = firstBlockAfter (17);
    ASSERT_GT (rms (a), 0.01);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << i;
}

/*
 * Plays notes through a complete processor, block by block, and compares the rendered samples and
 * the engine's state with worked-out values. Input reaches a block as host MIDI or through the
 * editor's note queue, and switches, parameters and model edits are changed between blocks, so
 * their effect shows in the blocks rendered after them. Level and pitch checks mostly render a
 * settling stretch first, then measure a separate one. The rig appends samples to the list it is
 * given, so a list that spans several blocks holds them in order.
 */
#include "engine/ProcessorTestRig.h"

#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumivarex
{
namespace
{
using test::ProcessorRig;

// Pops until the queue is empty, so the events are gone afterwards: a test that wants both the on
// and the off of a note must drain once, after both were rendered.
std::vector<NoteEvent> drainDisplay (SynthProcessor& p)
{
    std::vector<NoteEvent> events;
    NoteEvent e;
    while (popNoteDisplayEvent (p.engine().noteDisplayFifo, e))
        events.push_back (e);
    return events;
}

// Compares note number and direction only; velocity and the number of matches do not count.
bool hasEvent (const std::vector<NoteEvent>& events, int note, bool isOn)
{
    return std::any_of (events.begin(), events.end(), [&] (const NoteEvent& e) { return e.note == note && e.isOn == isOn; });
}

// Measures at the frequency of one note, which tells apart two notes sounding in the same samples,
// where a peak could not.
double level (const std::vector<float>& x, double rate, double note)
{
    return test::amplitudeAt (x, rate, ProcessorRig::noteFrequency (note));
}

//==============================================================================
struct PitchCase
{
    int note;
    int bend14;   // 8192 = centre
    double expectedHz;
    double levelTolerance;   // relative; the voice filter (8 kHz) takes a little off high notes
};

class ProcessBlockPitch : public ::testing::TestWithParam<PitchCase> {};

// The bend is added before the note at the same sample. A MidiBuffer keeps events of equal
// position in the order they were added, so the wheel is already in place when the note starts.
TEST_P (ProcessBlockPitch, HeldNoteSoundsAtItsPitchAndLevel)
{
    const auto c = GetParam();
    ProcessorRig rig;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (1, c.bend14), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 127), 0);
    rig.render (midi);
    rig.renderSeconds (0.5);   // attack and decay are over after 0.31 s

    const auto x = rig.renderSeconds (1.0);
    const auto check = test::checkSamples (x);
    EXPECT_TRUE (check.clean()) << check.nans << " NaN, " << check.denormals << " denormals";
    // Two separate estimates of the pitch must agree with the expected one: the spectrum's, and
    // the one from counting sign changes, which extra crossings from distortion or noise would
    // push off.
    EXPECT_NEAR (test::frequencyByFft (x, rig.rate), c.expectedHz, 0.5);
    EXPECT_NEAR (test::frequencyByZeroCrossings (x, rig.rate), c.expectedHz, 0.5);
    const double expected = ProcessorRig::defaultSustainAmplitude();
    // The tolerance is a fraction of the expected amplitude, so 0.03 allows 3 % either way.
    EXPECT_NEAR (test::amplitudeAt (x, rig.rate, c.expectedHz), expected, c.levelTolerance * expected);
}

// The wheel has 8192 steps below centre but only 8191 above. Even if the engine divided both sides
// by 8192, a full bend up would give about 1759.7 Hz, inside the 0.5 Hz allowed around 1760.
INSTANTIATE_TEST_SUITE_P (Notes, ProcessBlockPitch,
                          ::testing::Values (PitchCase { 69, 8192, 440.0, 0.03 },
                                             PitchCase { 60, 8192, 261.6256, 0.03 },
                                             PitchCase { 69, 16383, 1760.0, 0.1 },   // full bend up: +24 semitones
                                             PitchCase { 69, 0, 110.0, 0.03 }));     // full bend down: -24 semitones

TEST (ProcessBlock, WithoutARouteToTheOutputTheBlockIsSilent)
{
    // The last argument leaves out the rig's usual route from the oscillator to the output. The
    // peak must then be exactly zero, not merely small.
    ProcessorRig rig (48000.0, 512, false);
    rig.render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127));
    const auto x = rig.renderSeconds (0.2);
    EXPECT_EQ (test::peak (x), 0.0);
}

//==============================================================================
TEST (ProcessBlock, HostBlockLongerThanThePreparedSizeRendersInPieces)
{
    // The same notes through one 768-sample host block and through three 256-sample blocks.
    ProcessorRig whole (48000.0, 256), pieces (48000.0, 256);
    std::vector<float> a, b;

    // Each round starts a note at sample 600 and ends the previous round's at 130, so neither
    // event lies on a 256-sample boundary and a note sounds for 168 + 130 = 298 samples. The first
    // round's note-off, for 59, matches no note.
    for (int round = 0; round < 6; ++round)
    {
        const int note = 60 + round;
        juce::MidiBuffer big;
        big.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 600);
        big.addEvent (juce::MidiMessage::noteOff (1, note - 1), 130);
        whole.render (big, &a, nullptr, 768);

        // Splits the same events into half-open ranges, so an event falls into exactly one part,
        // with its position counted from that part's start: 600 lies in the third part (512 to
        // 767) and becomes 88.
        for (int k = 0; k < 3; ++k)
        {
            juce::MidiBuffer part;
            for (const auto m : big)
                if (m.samplePosition >= k * 256 && m.samplePosition < (k + 1) * 256)
                    part.addEvent (m.data, m.numBytes, m.samplePosition - k * 256);
            pieces.render (part, &b);
        }
    }

    ASSERT_EQ (a.size(), b.size());
    // Two silent renders would also agree, so the comparison below needs proof that something
    // sounded.
    EXPECT_GT (test::peak (a), 0.05);
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, (double) std::abs (a[i] - b[i]));
    EXPECT_LT (worst, 1e-6);
    EXPECT_TRUE (test::checkSamples (a).clean());
}

//==============================================================================
TEST (ProcessBlock, KeyboardSwitchDropsHostNoteOnsButNotEditorNotes)
{
    ProcessorRig rig;
    rig->engine().keyboardNotesEnabled = false;
    // Queued before the render, so the editor's note and the host's note meet in the same block,
    // with the keyboard switch already off.
    pushUiNoteOn (rig->engine().uiNoteFifo, 67, 100);
    rig.render (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    const auto x = rig.renderSeconds (0.5);

    const auto shown = drainDisplay (*rig);
    EXPECT_TRUE (hasEvent (shown, 64, true));   // the host note still lights the editor's key
    EXPECT_GT (level (x, rig.rate, 67), 0.1);
    // The bound is small but not zero because note 67 sounds in the same samples and may spill a
    // little into the frequency of 64.
    EXPECT_LT (level (x, rig.rate, 64), 0.002);
}

TEST (ProcessBlock, SuppressedNoteIsDroppedWhileOtherNotesPass)
{
    // The suppressed note sits between a controller and another note in one buffer: dropping it
    // must leave its neighbours in place. It must not be marked as held either, although the
    // display still hears of its on and its off.
    ProcessorRig rig;
    setNoteSuppressed (rig->engine().suppressedNotes, 60, true);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 10);
    rig.render (midi);
    const auto x = rig.renderSeconds (0.5);

    EXPECT_GT (level (x, rig.rate, 61), 0.1);
    EXPECT_LT (level (x, rig.rate, 60), 0.002);
    EXPECT_TRUE (rig->engine().heldNotes[61]);
    EXPECT_FALSE (rig->engine().heldNotes[60]);

    rig.render (juce::MidiMessage::noteOff (1, 60));
    // Drained only now, after the note-off, so the list holds both events of the suppressed note.
    const auto shown = drainDisplay (*rig);
    EXPECT_TRUE (hasEvent (shown, 60, true));
    EXPECT_TRUE (hasEvent (shown, 60, false));
    EXPECT_TRUE (hasEvent (shown, 61, true));
}

struct NoteOffCase
{
    const char* label;
    bool switchKeyboardOff;
    bool suppressNote;
};

class ProcessBlockNoteOff : public ::testing::TestWithParam<NoteOffCase> {};

// The switch and the suppression may hold back note-ons only. The voice is already sounding when
// they change, and if they swallowed its note-off as well, it would hang.
TEST_P (ProcessBlockNoteOff, NoteOffEndsANoteThatWasAlreadySounding)
{
    const auto c = GetParam();
    ProcessorRig rig;
    rig.render (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100));
    rig.renderSeconds (0.1);
    ASSERT_EQ (rig.activeVoices(), 1);

    if (c.switchKeyboardOff)
        rig->engine().keyboardNotesEnabled = false;
    if (c.suppressNote)
        setNoteSuppressed (rig->engine().suppressedNotes, 62, true);

    rig.render (juce::MidiMessage::noteOff (1, 62));
    rig.renderSeconds (0.5);   // release 0.2 s
    EXPECT_EQ (rig.activeVoices(), 0);
    EXPECT_FALSE (rig->engine().heldNotes[62]);
    // Exact zero: once the voice is freed, no remainder of its release may be left in the output.
    EXPECT_EQ (test::peak (rig.renderSeconds (0.05)), 0.0);
}

INSTANTIATE_TEST_SUITE_P (Switches, ProcessBlockNoteOff,
                          ::testing::Values (NoteOffCase { "KeyboardOff", true, false },
                                             NoteOffCase { "Suppressed", false, true },
                                             NoteOffCase { "Both", true, true }),
                          [] (const auto& p) { return std::string (p.param.label); });

// Saves the state and restores the same one, so the settings stay equal and the silence can only
// come from the restore ending the notes. The very first block after it must be silent, which
// rules out an ordinary 0.2 s release.
TEST (ProcessBlock, StateRestoreEndsEverySoundingNote)
{
    ProcessorRig rig;
    juce::MidiBuffer chord;
    for (int note : { 60, 64, 67 })
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    rig.render (chord);
    rig.renderSeconds (0.1);
    ASSERT_EQ (rig.activeVoices(), 3);

    juce::MemoryBlock state;
    rig->getStateInformation (state);
    rig->setStateInformation (state.getData(), (int) state.getSize());

    std::vector<float> x;
    rig.render (&x);
    EXPECT_EQ (rig.activeVoices(), 0);
    EXPECT_EQ (test::peak (x), 0.0);
    EXPECT_FALSE (rig->engine().heldNotes[64]);

    // The next note plays normally.
    rig.render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100));
    EXPECT_GT (test::peak (rig.renderSeconds (0.1)), 0.05);
}

// Every note ended at once (a restore, all notes off, a new preparation) steals nothing: the next
// notes start from silence as in a fresh instance, with no last samples of the ended ones fading
// out under their attack.
TEST (ProcessBlock, NotesAfterEveryNoteEndedAtOnceStartFromSilence)
{
    const int notes[] = { 60, 64, 67 };
    const auto playChord = [&] (ProcessorRig& rig, int velocity) {
        juce::MidiBuffer chord;
        for (int note : notes)
            chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);
        std::vector<float> x;
        rig.render (chord, &x);
        return x;
    };
    // Looks at the first 32 samples only, about 0.67 ms at 48 kHz. The attack has hardly risen by
    // then, so a carried-over tail would stand out.
    const auto onset = [] (const std::vector<float>& x) { return test::peak (std::vector<float> (x.begin(), x.begin() + 32)); };

    ProcessorRig fresh;
    const double freshOnset = onset (playChord (fresh, 100));
    // The fresh onset has to lie well below the 0.1 that the held chord must exceed later, or the
    // two could not be told apart.
    ASSERT_LT (freshOnset, 0.02);

    struct Way
    {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing and get their
        // rig as an argument.
        void (*endEverything) (ProcessorRig&);
    };
    const Way ways[] = {
        { "restore", [] (ProcessorRig& rig) {
             juce::MemoryBlock state;
             rig->getStateInformation (state);
             rig->setStateInformation (state.getData(), (int) state.getSize());
         } },
        { "all notes off", [] (ProcessorRig& rig) { rig->engine().requestEndAllNotes(); } },
        { "prepared again", [] (ProcessorRig& rig) { rig->prepareToPlay (rig.rate, rig.block); } },
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        ProcessorRig rig;
        playChord (rig, 100);
        const auto held = rig.renderSeconds (0.5);
        ASSERT_GT (test::peak (held), 0.1);   // loud as the notes end: what a fade-out would carry over

        // One empty block follows before the next chord, so a way of ending notes that acts only
        // in the next block has also done its work.
        way.endEverything (rig);
        std::vector<float> gap;
        rig.render (&gap);
        ASSERT_EQ (rig.activeVoices(), 0);
        EXPECT_EQ (test::peak (gap), 0.0);

        EXPECT_LT (onset (playChord (rig, 100)), freshOnset + 0.005);
    }
}

//==============================================================================
TEST (ProcessBlock, MasterVolumeRampsFromTheLastGainOverOneBlock)
{
    // Both rigs play the same note and render the same number of blocks, so sample i of one
    // matches sample i of the other and only the volume change separates them. An extra render on
    // one side would break the comparison.
    ProcessorRig steady, changed;
    for (auto* rig : { &steady, &changed })
    {
        rig->render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127));
        rig->renderSeconds (0.4);
    }

    changed.setParameter ("master_volume", 0.4f);
    std::vector<float> ref, ramp, ref2, flat;
    steady.render (&ref);
    changed.render (&ramp);
    steady.render (&ref2);
    changed.render (&flat);

    const int n = steady.block;
    for (int i = 0; i < n; ++i)
    {
        // JUCE's ramp: start + i × (end − start) / n.
        const double gain = 0.8 + (0.4 - 0.8) * i / n;
        // Dividing by 0.8, the volume before the change, gives the signal ahead of the master
        // gain. With 512 samples the gain at i = 256 is 0.6; the last sample still has about
        // 0.4008, and 0.4 itself is reached as the next block starts, where the ratio is 0.4 / 0.8
        // = 0.5.
        EXPECT_NEAR (ramp[(size_t) i], ref[(size_t) i] / 0.8 * gain, 1e-5) << i;
        EXPECT_NEAR (flat[(size_t) i], ref2[(size_t) i] * 0.5, 1e-5) << i;
    }
    EXPECT_FLOAT_EQ (changed->engine().lastMasterGain, 0.4f);
}

TEST (ProcessBlock, ScopeSwitchedOffStillMeasuresThePeaks)
{
    ProcessorRig rig;
    rig.render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127));
    rig.renderSeconds (0.4);

    const int before = rig->engine().outputScope.writeCounter.load();
    std::vector<float> x;
    rig.render (&x);
    EXPECT_EQ (rig->engine().outputScope.writeCounter.load() - before, rig.block);

    rig->engine().performance.masterScopeOn = false;
    const int off = rig->engine().outputScope.writeCounter.load();
    // Emptied because the render appends: the peak compared below must be that of this block
    // alone.
    x.clear();
    rig.render (&x);
    EXPECT_EQ (rig->engine().outputScope.writeCounter.load(), off);
    EXPECT_FLOAT_EQ (rig->engine().outputScope.peakL.load(), (float) test::peak (x));
    EXPECT_GT (rig->engine().outputScope.peakR.load(), 0.1f);
}

// Switching the oscillator off shows up as level 0 in the engine's snapshot, while the parameter
// keeps its 0.7. Parameter ids count oscillators from 1 and the arrays from 0, so osc_1_level
// belongs to osc[0].
TEST (ProcessBlock, DisabledOscillatorFallsSilentWhileItsLevelParameterStays)
{
    ProcessorRig rig;
    rig.render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127));
    rig.renderSeconds (0.2);
    rig->model().setOscEnabled (0, false);
    rig.renderSeconds (0.05);   // the 5 ms level ramp
    EXPECT_LT (test::peak (rig.renderSeconds (0.1)), 1e-4);
    EXPECT_FLOAT_EQ (rig->parameters.getRawParameterValue ("osc_1_level")->load(), 0.7f);
    EXPECT_FLOAT_EQ (rig->engine().getParameterSnapshot().osc[0].level, 0.0f);
}

//==============================================================================
struct GlobalPhaseCase
{
    const char* label;
    int32_t type;
    int blocks;
    float expected;
};

class ProcessBlockGlobalPhase : public ::testing::TestWithParam<GlobalPhaseCase> {};

TEST_P (ProcessBlockGlobalPhase, AdvancesByTheBlockOverTheInterval)
{
    const auto c = GetParam();
    ProcessorRig rig;
    // Works on a copy of the oscillator's modulations, which takes effect only when written back
    // as a whole.
    auto mods = rig->model().oscData.getOscParamMods (2);
    mods[5].enabled = true;
    mods[5].globalMode = true;
    mods[5].intervalMs = 500.0f;
    mods[5].type = c.type;
    rig->model().oscData.setOscParamMods (2, mods);

    rig.render();   // takes the new modulations (and advances them once)
    // Starts at 1 because the render above was the first block, which makes c.blocks in total.
    // After 50 blocks the phase has moved 50 × 512 / 24000 = 1.0667: the LFO wraps to 0.0667, the
    // envelope stops at 1.
    for (int i = 1; i < c.blocks; ++i)
        rig.render();
    EXPECT_NEAR (rig->engine().oscGlobalPhase[2][5], c.expected, 1e-4f);
    // The neighbouring slot was not enabled, so its phase must not move.
    EXPECT_EQ (rig->engine().oscGlobalPhase[2][4], 0.0f);
}

// 512 / (0.5 × 48000) = 512 / 24000 per block.
INSTANTIATE_TEST_SUITE_P (Modes, ProcessBlockGlobalPhase,
                          ::testing::Values (GlobalPhaseCase { "LfoOneBlock", KnobModSettings::typeLfo, 1, 512.0f / 24000.0f },
                                             GlobalPhaseCase { "LfoWraps", KnobModSettings::typeLfo, 50, 50 * 512.0f / 24000.0f - 1.0f },
                                             GlobalPhaseCase { "EnvelopeHolds", KnobModSettings::typeEnvelope, 50, 1.0f }),
                          [] (const auto& p) { return std::string (p.param.label); });

//==============================================================================
TEST (ProcessBlockRealtime, RenderingNotesStealingAndAChainEditAllocatesNothing)
{
    // The edges through the chain are laid before any counting, and the gain node is committed
    // there in round 10, so the counted blocks run both before and after the edit.
    ProcessorRig rig (48000.0, 256);
    rig->engine().voiceManager.setVoiceLimit (4);
    rig.edge ("osc-0", "chain-0-0");
    rig.edge ("chain-0-0", "master-out");

    // The rig's buffer and the output list get their room first: only processBlock is counted.
    juce::MidiBuffer none;
    rig.render (none, nullptr, nullptr, 3 * rig.block);
    size_t allocations = 0;
    std::vector<float> out;
    // The counted blocks add 40 × 768 samples plus 512 more in each of 10 rounds, 35,840 in all,
    // so the list never grows past its reserve and adds no allocation of its own.
    out.reserve (200000);
    const auto block = [&] (juce::MidiBuffer& midi, int length = -1)
    {
        // Lives only for this call, so building the MIDI, queueing editor notes and committing the
        // chain stay out of the count.
        test::ScopedAllocationCounter counter;
        rig.render (midi, &out, nullptr, length);
        allocations += counter.count();
    };

    juce::MidiBuffer midi;
    for (int round = 0; round < 40; ++round)
    {
        midi.clear();
        // Eight notes on a four-voice limit: the later ones steal.
        for (int k = 0; k < 8; ++k)
            midi.addEvent (juce::MidiMessage::noteOn (1 + k % 3, 48 + (round * 5 + k * 7) % 36, (juce::uint8) 90), k * 20);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 4000 + round * 100), 5);
        pushUiNoteOn (rig->engine().uiNoteFifo, 70 + round % 10, 80);
        block (midi);

        midi.clear();
        // Repeats the channel and note formula of the note-ons, so each gets its note-off, even
        // one whose voice was stolen. In round 1, k = 2 gives note 48 + 19 = 67 on channel 3 both
        // times.
        for (int k = 0; k < 8; ++k)
            midi.addEvent (juce::MidiMessage::noteOff (1 + k % 3, 48 + (round * 5 + k * 7) % 36), 100 + k);
        pushUiNoteOff (rig->engine().uiNoteFifo, 70 + round % 10);
        block (midi, round % 4 == 0 ? 3 * rig.block : -1);   // now and then a long host block

        if (round == 10)
        {
            // A chain edit committed between blocks (message thread work, not counted).
            auto& chain = getChainForEdit (rig->model(), 0);
            chain.nodes[0] = NodeRecord();
            chain.nodes[0].type = NodeType::Gain;
            chain.setNodeCount (1);
            commitChainEdit (rig->model(), 0, chain);
        }
        // An empty block; in round 10 it is the first one to run with the edited chain.
        midi.clear();
        block (midi);
    }

    // A count of zero would mean little if nothing had been played or the edit had not arrived, so
    // the checks after it ask for sound and for a processor at oscillator 0, node 0.
    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (test::peak (out), 0.05);
    EXPECT_TRUE (test::checkSamples (out).clean());
    ASSERT_NE (rig->engine().voiceManager.getVoice (0)->getProcessor (0, 0), nullptr);   // prepared by the commit
}
} // namespace
} // namespace lumivarex

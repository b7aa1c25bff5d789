/*
 * Checks MIDI nodes from the step arithmetic up to rendered sound. The lowest tests call the
 * scale, arpeggio and sequencer functions directly, with a slot state carried across blocks and
 * positions turned into absolute samples. The engine tests hand over node records and routing
 * masks between blocks, then compare the rewritten MidiBuffer event by event, order included. The
 * pool tests create, edit and delete the records in a graph, and the last ones play through a
 * whole processor. A node has to be both configured and routed before it runs, and its slot
 * decides the channel it plays on.
 */
#include "engine/MidiNodeEngine.h"
#include "engine/MidiNodePool.h"
#include "engine/ProcessorTestRig.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lumivarex
{
namespace
{
// One MIDI event flattened for comparison. The status byte keeps the channel in its low four bits,
// counted from 0, so 0x94 is a note-on on channel 5. Data bytes a short message lacks read as 0.
struct Out
{
    int position;
    int status;
    int note;
    int velocity;
    bool operator== (const Out& o) const
    {
        return position == o.position && status == o.status && note == o.note && velocity == o.velocity;
    }
};

std::ostream& operator<< (std::ostream& os, const Out& o)
{
    // Goes back to decimal after the status byte; otherwise the note and velocity, and whatever is
    // printed to the stream next, would come out in hex.
    return os << "{" << o.position << ", 0x" << std::hex << o.status << std::dec << ", " << o.note << ", " << o.velocity << "}";
}

std::vector<Out> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<Out> out;
    for (const auto m : midi)
        out.push_back ({ m.samplePosition, m.data[0], m.numBytes > 1 ? m.data[1] : 0, m.numBytes > 2 ? m.data[2] : 0 });
    return out;
}

// Bit 0 stands for the host's own notes and bit s + 1 for the node in slot s. Slot 2, for example,
// gives 1 | 8 = 9, so oscillator 0 hears both the host and that node.
MidiSourceMasks routed (int slot)
{
    MidiSourceMasks masks;
    masks.oscMask[0] = 1u | (1u << (slot + 1));
    return masks;
}

// Tab 0 passes notes through, 1 runs the step sequencer and 2 is the chord player. Other fields
// keep their defaults unless a test sets them.
MidiNodeRecord nodeRecord (int slot, int tab)
{
    MidiNodeRecord r;
    r.slotIndex = slot;
    r.activeTab = (uint8_t) tab;
    return r;
}

// One engine block: the given events in, the rewritten events out.
std::vector<Out> runBlock (MidiNodeEngine& engine, const std::vector<juce::MidiMessage>& in, int n = 512,
                           const std::vector<int>& positions = {}, double tempo = 120.0)
{
    juce::MidiBuffer midi;
    // Reserves the room the engine asks for before it runs. The allocation test needs this most,
    // since process writes its output into the same buffer.
    midi.ensureSize (MidiNodeEngine::midiBufferBytes);
    // Events without a position of their own go to sample 0; those that share a sample keep the
    // order in which they were added.
    for (size_t i = 0; i < in.size(); ++i)
        midi.addEvent (in[i], i < positions.size() ? positions[i] : 0);
    engine.process (midi, n, 48000.0, tempo);
    return eventsOf (midi);
}

//==============================================================================
// Sequencer runs over several blocks, with note events at absolute sample positions.
struct KeyEvent
{
    int64_t position;
    int note;
    bool on;
};

// ons and offs serve tests that care about one kind, while "all" keeps the order between them,
// which matters when one note ends on the very sample where the next begins.
struct SeqResult
{
    std::vector<std::pair<int64_t, int>> ons;   // absolute position, note
    std::vector<std::pair<int64_t, int>> offs;
    std::vector<MidiNodeEvent> all;             // positions made absolute
};

SeqResult runSequence (const MidiNodeRecord& record, const std::vector<KeyEvent>& keys, int64_t total,
                       double hostTempo = 120.0, int block = 512, double rate = 48000.0)
{
    // Reset once and then carried through the whole run: held keys, the step position and sounding
    // notes have to survive from block to block.
    MidiNodeSlotState state;
    state.reset();
    MidiNodeEventList events;
    SeqResult result;
    // Blocks are run whole, so the run may go past "total" to the end of the last block. With 512
    // samples a block, a total of 2000 really covers 2048, and events in that tail are part of the
    // result.
    for (int64_t start = 0; start < total; start += block)
    {
        std::vector<MidiNodeInputEvent> input;
        // Each key belongs to exactly one block because the end is exclusive. A key at 700 goes to
        // the second block, at 700 - 512 = 188. Keys are handed on in list order, so a test should
        // list them by time.
        for (const auto& k : keys)
            if (k.position >= start && k.position < start + block)
                input.push_back ({ (int32_t) (k.position - start), k.note, (uint8_t) (k.on ? 100 : 0), k.on });
        events.clear();
        runSequencer (state, record, input.data(), (int) input.size(), block, rate, hostTempo, events);
        for (const auto& e : events)
        {
            auto abs = e;
            abs.position = (int32_t) (start + e.position);
            result.all.push_back (abs);
            (e.isOn ? result.ons : result.offs).push_back ({ start + e.position, e.note });
        }
    }
    return result;
}

// Takes at most "count" notes. With fewer available the result is shorter, so the comparison fails
// instead of reading past the end.
std::vector<int> notesOf (const std::vector<std::pair<int64_t, int>>& list, size_t count)
{
    std::vector<int> notes;
    for (size_t i = 0; i < list.size() && i < count; ++i)
        notes.push_back (list[i].second);
    return notes;
}

std::vector<KeyEvent> press (std::initializer_list<int> notes, int64_t at = 0)
{
    std::vector<KeyEvent> keys;
    for (int n : notes)
        keys.push_back ({ at, n, true });
    return keys;
}
} // namespace

//==============================================================================
TEST (MidiNodeScales, DegreesAndNotesConvertBothWays)
{
    // Scale 1 has seven degrees to the octave, so degree 7 is the root an octave up. Degree -1
    // would lie below note 0 and is held there.
    EXPECT_EQ (MidiNodeEngine::scaleDegreeToNote (1, 0, 7), 12);
    EXPECT_EQ (MidiNodeEngine::scaleDegreeToNote (1, 0, -1), 0);
    // Note 60 is five octaves of seven degrees, 35. Note 61 lies between degrees 35 and 36 and
    // takes the lower one, so converting it back gives 60.
    EXPECT_EQ (MidiNodeEngine::noteToScaleDegree (1, 0, 61), 35);
    EXPECT_EQ (MidiNodeEngine::noteToScaleDegree (1, 0, 62), 36);
    EXPECT_EQ (MidiNodeEngine::scaleDegreeToNote (1, 0, 35), 60);
    EXPECT_EQ (MidiNodeEngine::scaleDegreeToNote (13, 0, 61), 61);   // unknown ids are chromatic
    EXPECT_EQ (MidiNodeEngine::noteToScaleDegree (200, 0, 61), 61);
    EXPECT_EQ (MidiNodeEngine::scaleDegreeToNote (10, 2, 5), 14);    // pentatonic on D, next octave
}

TEST (MidiNodeSequencer, ArpIndexOrders)
{
    // arpIndex takes the direction, the step and the number of notes. The two turning orders play
    // both end notes twice, which makes their cycle six steps long for three notes.
    std::vector<int> up, down, upDown, downUp;
    for (int i = 0; i < 6; ++i)
    {
        up.push_back (arpIndex (0, i, 3));
        down.push_back (arpIndex (1, i, 3));
        upDown.push_back (arpIndex (2, i, 3));
        downUp.push_back (arpIndex (3, i, 3));
    }
    EXPECT_EQ (up, (std::vector<int> { 0, 1, 2, 0, 1, 2 }));
    EXPECT_EQ (down, (std::vector<int> { 2, 1, 0, 2, 1, 0 }));
    EXPECT_EQ (upDown, (std::vector<int> { 0, 1, 2, 2, 1, 0 }));
    EXPECT_EQ (downUp, (std::vector<int> { 2, 1, 0, 0, 1, 2 }));
    // Step -1 wraps to the last note, an unknown direction gives index 0 whatever the step, and an
    // empty chord gives 0 instead of dividing by zero.
    EXPECT_EQ (arpIndex (0, -1, 3), 2);
    EXPECT_EQ (arpIndex (7, 4, 3), 0);
    EXPECT_EQ (arpIndex (0, 4, 0), 0);
    // Direction 5 is held only to its upper bound here; no order is expected of it.
    for (int i = 0; i < 50; ++i)
        EXPECT_LT (arpIndex (5, i, 4), 4);
}

// Timing at 48 kHz: a tick is 60 / bpm × 48000 / 96 samples; the first step one tick after the key.
struct TimingCase
{
    const char* name;
    // Tenths of a beat per minute, so 1200 is 120. 0 hands the tempo over to the host, which is
    // then taken as at least 20.
    int bpmTimes10;
    double hostTempo;
    int keyAt;
    int64_t firstStep;
    int64_t interval;
};

// Cases print by their names: printed as raw bytes, their padding would be read uninitialised,
// and valgrind's reports of that would bury real ones.
void PrintTo (const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiNodeSequencerTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P (MidiNodeSequencerTiming, StepsComeAtTheStatedSamples)
{
    const auto& c = GetParam();
    auto r = nodeRecord (0, 1);
    r.mode = 0;
    r.bpmTimes10 = (uint16_t) c.bpmTimes10;
    // The extra sample at the end brings the fifth step, at firstStep + 4 × interval, inside the
    // run.
    const auto result = runSequence (r, press ({ 60 }, c.keyAt), c.firstStep + 4 * c.interval + 1, c.hostTempo);
    ASSERT_GE (result.ons.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (result.ons[i].first, c.firstStep + (int64_t) i * c.interval) << "step " << i;
}

// At 120 a tick is 0.5 × 48000 / 96 = 250 samples and the default step of 24 ticks is 6000. At 60
// both double. Host tempos of 10 and 0 are raised to 20, where a beat lasts 3 seconds: 1500
// samples a tick and 36000 a step.
INSTANTIATE_TEST_SUITE_P (Tempo, MidiNodeSequencerTiming, ::testing::Values (
    TimingCase { "OwnTempo120", 1200, 120.0, 0, 250, 6000 },
    TimingCase { "KeyInsideABlock", 1200, 120.0, 700, 950, 6000 },
    TimingCase { "OwnTempoIgnoresHost", 1200, 60.0, 100, 350, 6000 },
    TimingCase { "HostTempo", 0, 60.0, 0, 500, 12000 },
    TimingCase { "HostTempoAtLeast20", 0, 10.0, 0, 1500, 36000 },
    TimingCase { "HostTempoZero", 0, 0.0, 0, 1500, 36000 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// Note orders of the step modes with the held notes pressed together at sample 0.
struct OrderCase
{
    const char* name;
    // 0 arpeggiates the held keys, 1 climbs the scale from the key and 3 repeats the keys over
    // octaves. 2 plays a stored pattern and is covered by tests of its own.
    int mode;
    int direction;
    std::vector<int> keys;
    std::vector<int> expected;
    int octaveRange = 1;
    // Whether the turning points of the octave mode's up-down order sound twice: 76, 76 when true
    // and a single 76 when false.
    bool inclusive = true;
    int stepCount = 8;
};

void PrintTo (const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiNodeSequencerOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P (MidiNodeSequencerOrder, PlaysTheNotesInOrder)
{
    const auto& c = GetParam();
    auto r = nodeRecord (0, 1);
    r.mode = (uint8_t) c.mode;
    r.scaleId = 1;
    r.arpDirection = (uint8_t) c.direction;
    r.octaveRange = (uint8_t) c.octaveRange;
    r.upDownInclusive = c.inclusive;
    r.stepCount = (uint8_t) c.stepCount;
    std::vector<KeyEvent> keys;
    for (int k : c.keys)
        keys.push_back ({ 0, k, true });
    // The first step comes at 250 and the nth at 250 + 6000 × (n - 1), so this length leaves one
    // step to spare. notesOf then cuts off any extra note.
    const auto result = runSequence (r, keys, 250 + 6000 * (int64_t) c.expected.size());
    EXPECT_EQ (notesOf (result.ons, c.expected.size()), c.expected);
}

// Scale mode plays stepCount degrees and starts again, so four steps from 60 give 60, 62, 64, 65,
// 60. A key between degrees, 61, starts from the degree below it. In octave mode a range of 2
// plays the held keys and the same keys 12 higher as one longer chord, and the direction runs over
// the whole of it.
INSTANTIATE_TEST_SUITE_P (Modes, MidiNodeSequencerOrder, ::testing::Values (
    OrderCase { "ArpUp", 0, 0, { 60, 64, 67 }, { 60, 64, 67, 60 } },
    OrderCase { "ArpUpDown", 0, 2, { 60, 64, 67 }, { 60, 64, 67, 67, 64, 60, 60 } },
    OrderCase { "ArpDown", 0, 1, { 60, 64, 67 }, { 67, 64, 60 } },
    OrderCase { "ArpDownUp", 0, 3, { 60, 64, 67 }, { 67, 64, 60, 60, 64, 67 } },
    OrderCase { "ArpAsPlayed", 0, 4, { 67, 60, 64 }, { 67, 60, 64, 67 } },
    OrderCase { "ScaleSteps", 1, 0, { 60 }, { 60, 62, 64, 65, 60 }, 1, true, 4 },
    OrderCase { "ScaleStepsFromBetweenDegrees", 1, 0, { 61 }, { 60, 62, 64, 65 }, 1, true, 4 },
    OrderCase { "UnknownModeStepsLikeScale", 7, 0, { 60 }, { 60, 62, 64, 65, 60 }, 1, true, 4 },
    OrderCase { "OctaveUp", 3, 0, { 60, 64 }, { 60, 64, 72, 76, 60 }, 2 },
    OrderCase { "OctaveUpDown", 3, 2, { 60, 64 }, { 60, 64, 72, 76, 72, 64, 60 }, 2, false },
    OrderCase { "OctaveUpDownInclusive", 3, 2, { 60, 64 }, { 60, 64, 72, 76, 76, 72, 64, 60, 60 }, 2, true },
    OrderCase { "OctaveDown", 3, 1, { 60, 64 }, { 76, 72, 64, 60, 76 }, 2 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (MidiNodeSequencer, WholeStepNotesEndOnTheSampleOfTheNextStepBeforeItStarts)
{
    auto r = nodeRecord (0, 1);
    // The position in "all" is what counts here. The end of a note has to precede the start of the
    // next on the same sample, because with a repeated pitch the late note-off would cut the new
    // note.
    const auto result = runSequence (r, press ({ 60, 64 }), 12500);
    // on 60 @250, off 60 @6250, on 64 @6250, off 64 @12250, on 60 @12250
    ASSERT_GE (result.all.size(), 5u);
    EXPECT_TRUE (result.all[0].isOn && result.all[0].position == 250);
    EXPECT_TRUE (! result.all[1].isOn && result.all[1].note == 60 && result.all[1].position == 6250);
    EXPECT_TRUE (result.all[2].isOn && result.all[2].note == 64 && result.all[2].position == 6250);
    EXPECT_TRUE (! result.all[3].isOn && result.all[3].note == 64 && result.all[3].position == 12250);
}

TEST (MidiNodeSequencer, GateSetsTheOctaveNoteLength)
{
    auto r = nodeRecord (0, 1);
    r.mode = 3;
    r.gatePercent = 50;   // 12 of 24 ticks
    const auto result = runSequence (r, press ({ 60 }), 7000);
    ASSERT_FALSE (result.offs.empty());
    // The note starts at 250 and ends at 3250, halfway to the next step at 6250.
    EXPECT_EQ (result.offs[0].first, 250 + 12 * 250);
}

TEST (MidiNodeSequencer, FollowModeGoesOnFromTheNextNoteWhenANoteIsAdded)
{
    auto r = nodeRecord (0, 1);
    // 60 and 67 held: 60 @250, 67 @6250; 64 added @7000: next step plays 60, not 67 again.
    auto keys = press ({ 60, 67 });
    // By plain counting the third step would take index 2, and in the grown chord 60, 64, 67 that
    // is 67 again. Going on from after the note last played wraps round to 60 instead.
    keys.push_back ({ 7000, 64, true });
    const auto result = runSequence (r, keys, 12300);
    EXPECT_EQ (notesOf (result.ons, 3), (std::vector<int> { 60, 67, 60 }));
}

TEST (MidiNodeSequencer, RestartModeEndsTheStepNotesAndStartsOver)
{
    auto r = nodeRecord (0, 1);
    // Reaction 1 starts the arpeggio over whenever a key is added, so the step clock restarts too:
    // the next note falls at 7000 + 250, not on the old grid at 12250.
    r.arpReactionMode = 1;
    auto keys = press ({ 60, 67 });
    keys.push_back ({ 7000, 64, true });
    const auto result = runSequence (r, keys, 7300);
    // 67 sounds from 6250; the added key ends it at 7000 and the first step is one tick later.
    ASSERT_FALSE (result.offs.empty());
    EXPECT_EQ (result.offs.back(), (std::pair<int64_t, int> { 7000, 67 }));
    ASSERT_EQ (result.ons.size(), 3u);
    EXPECT_EQ (result.ons[2], (std::pair<int64_t, int> { 7250, 60 }));
}

TEST (MidiNodeSequencer, LatchKeepsPlayingAfterReleaseAndTheNextKeyReplacesTheChord)
{
    auto r = nodeRecord (0, 1);
    r.arpReactionMode = 2;
    // Both keys are up from sample 1000, so the steps at 6250, 12250 and 18250 come from the
    // latched chord alone.
    std::vector<KeyEvent> keys { { 0, 60, true }, { 0, 64, true }, { 1000, 60, false }, { 1000, 64, false }, { 20000, 70, true } };
    // The third 70 falls at 20250 + 2 × 6000 = 32250. That is past 32000 but still inside the last
    // whole block, which ends at 32256, so a shorter run or another block size could lose it.
    const auto result = runSequence (r, keys, 32000);
    // 60 @250, 64 @6250, 60 @12250, 64 @18250, then only 70 from 20250.
    EXPECT_EQ (notesOf (result.ons, 7), (std::vector<int> { 60, 64, 60, 64, 70, 70, 70 }));
    EXPECT_EQ (result.ons[4].first, 20250);
}

TEST (MidiNodeSequencer, PatternPlaysAtEveryLoopStartAndKeepsMovingWithoutNotes)
{
    auto r = nodeRecord (0, 1);
    r.mode = 2;
    r.scaleId = 1;
    r.loopStartTicks = 0;
    r.loopEndTicks = 96;   // 24000 samples
    // The pattern note's first number counts scale degrees up from the held key: two degrees above
    // 60 in scale 1 is 64. It starts at tick 0 of the loop, lasts 24 ticks and has velocity 90.
    r.arpNotes[0] = { 2, 0, 24, 90 };
    r.setArpNoteCount (1);
    const auto held = runSequence (r, press ({ 60 }), 50000);
    ASSERT_EQ (held.ons.size(), 3u);
    EXPECT_EQ (held.ons[0], (std::pair<int64_t, int> { 250, 64 }));
    EXPECT_EQ (held.ons[1], (std::pair<int64_t, int> { 24250, 64 }));
    EXPECT_EQ (held.ons[2], (std::pair<int64_t, int> { 48250, 64 }));

    // Without a held key the pattern has no root to play from, so the same length of time gives no
    // notes.
    EXPECT_TRUE (runSequence (r, {}, 50000).ons.empty());
}

TEST (MidiNodeSequencer, RestoredCountsBeyondTheArraysAreKeptWithinThem)
{
    auto r = nodeRecord (0, 1);
    r.mode = 2;
    // Written straight into the record, past setArpNoteCount and the pool's setters, so the
    // sequencer itself has to keep the counts within its arrays. Mode 2 reads the note count and
    // mode 1 the step count, hence the two runs.
    r.arpNoteCount = 250;   // as a corrupt state could leave it
    r.stepCount = 200;
    r.loopEndTicks = 1;
    const auto result = runSequence (r, press ({ 60 }), 2000);
    EXPECT_FALSE (result.ons.empty());
    r.mode = 1;
    EXPECT_FALSE (runSequence (r, press ({ 60 }), 2000).ons.empty());
}

TEST (MidiNodeSequencer, The257thNoteEndsTheOldest)
{
    auto r = nodeRecord (0, 1);
    r.mode = 2;
    r.loopStartTicks = 0;
    r.loopEndTicks = 1;   // the pattern plays on every tick
    // A length of 65535 ticks goes far beyond the run, so no note ends by itself. The first
    // note-off can only come from making room for the 257th note.
    r.arpNotes[0] = { 0, 0, 65535, 100 };
    r.setArpNoteCount (1);
    const auto result = runSequence (r, press ({ 60 }), 257 * 250 + 10);
    // One note per tick from 250; the 257th (at 257 × 250) first ends the one from 250.
    ASSERT_GE (result.ons.size(), 257u);
    EXPECT_EQ (result.ons[256].first, 257 * 250);
    ASSERT_GE (result.offs.size(), 1u);
    EXPECT_EQ (result.offs[0], (std::pair<int64_t, int> { 257 * 250, 60 }));
    const auto off = std::find_if (result.all.begin(), result.all.end(), [] (const MidiNodeEvent& e) { return ! e.isOn; });
    ASSERT_NE (off, result.all.end());
    EXPECT_EQ (off - result.all.begin(), 256);   // after 256 note-ons, before the 257th
}

//==============================================================================
TEST (MidiNodeEngine, WithoutNodesHostNotesKeepTheirChannelAndControllersPass)
{
    MidiNodeEngine engine;
    // No record or mask is set, so events leave as they came: channel 5 stays (0x94, 0xb4, 0x84)
    // and the release velocity 64 is kept.
    const auto out = runBlock (engine, { juce::MidiMessage::noteOn (5, 60, (juce::uint8) 100),
                                         juce::MidiMessage::controllerEvent (5, 7, 10),
                                         juce::MidiMessage::noteOff (5, 60, (juce::uint8) 64) },
                               512, { 0, 1, 2 });
    EXPECT_EQ (out, (std::vector<Out> { { 0, 0x94, 60, 100 }, { 1, 0xb4, 7, 10 }, { 2, 0x84, 60, 64 } }));
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ (engine.getChannelSources()[c], 0);
}

TEST (MidiNodeEngine, WithANodeRunningHostNotesMoveToChannelOneAndTheNodeDoublesThemOnItsChannel)
{
    MidiNodeEngine engine;
    auto r = nodeRecord (0, 0);
    engine.setSlotConfig (0, &r);
    engine.setRoutingMasks (routed (0));
    // The node in slot 0 plays on channel 2 (0x91) and takes its input from channel 1 alone, so
    // note 62 from channel 5 moves to channel 1 but is not doubled. Controllers keep their
    // channel. A note-on with velocity 0 counts as a note-off and leaves as one, both for the host
    // and for the node.
    const auto out = runBlock (engine, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100),
                                         juce::MidiMessage::noteOn (5, 62, (juce::uint8) 90),
                                         juce::MidiMessage::controllerEvent (5, 7, 10),
                                         juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) },
                               512, { 0, 1, 2, 3 });
    EXPECT_EQ (out, (std::vector<Out> { { 0, 0x90, 60, 100 }, { 0, 0x91, 60, 100 }, { 1, 0x90, 62, 90 },
                                        { 2, 0xb4, 7, 10 }, { 3, 0x80, 60, 0 }, { 3, 0x81, 60, 0 } }));
    // Indexed by channel from 0, with the slot plus one as the value: index 1 is channel 2, played
    // by slot 0.
    EXPECT_EQ (engine.getChannelSources()[1], 1);
    EXPECT_TRUE (engine.isSlotRunning (0));
}

TEST (MidiNodeEngine, NoteOffFollowsItsNoteOnsChannelWhenNodesStartInBetween)
{
    // An expressive note on channel 3 held while a node starts must still end on channel 3.
    MidiNodeEngine engine;
    runBlock (engine, { juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100) });
    auto r = nodeRecord (4, 0);
    engine.setSlotConfig (4, &r);
    engine.setRoutingMasks (routed (4));
    const auto out = runBlock (engine, { juce::MidiMessage::noteOff (3, 60) });
    // 0x82 is a note-off on channel 3. Sent to channel 1, where host notes go once a node runs, it
    // would leave the first note sounding. The node in slot 4 never started this note, so it adds
    // nothing.
    EXPECT_EQ (out, (std::vector<Out> { { 0, 0x82, 60, 0 } }));
}

TEST (MidiNodeEngine, UnroutedNodeAndOtherChannelsProduceNothing)
{
    MidiNodeEngine engine;
    auto r = nodeRecord (0, 0);
    engine.setSlotConfig (0, &r);
    // Configured but absent from the masks, the node does not run, so the host note comes out
    // alone.
    auto out = runBlock (engine, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
    EXPECT_EQ (out, (std::vector<Out> { { 0, 0x90, 60, 100 } }));
    EXPECT_FALSE (engine.isSlotRunning (0));

    engine.setRoutingMasks (routed (0));
    // Now that the node runs, the host's note moves from channel 2 to channel 1, but a note that
    // did not arrive on channel 1 is no input for the node.
    out = runBlock (engine, { juce::MidiMessage::noteOn (2, 61, (juce::uint8) 100) });
    EXPECT_EQ (out, (std::vector<Out> { { 0, 0x90, 61, 100 } }));
}

TEST (MidiNodeEngine, ChordSlotPlaysItsNotesAndEndsThem)
{
    MidiNodeEngine engine;
    auto r = nodeRecord (2, 2);
    // The key 60 triggers the chord 60, 64, 67 on channel 4 (0x93), the channel of slot 2. The
    // chord sounds at the slot's velocity of 90, not at the 30 the key is played with.
    r.chordSlots[0].learnedNote = 60;
    r.chordSlots[0].setNoteCount (3);
    r.chordSlots[0].notes[0] = 60;
    r.chordSlots[0].notes[1] = 64;
    r.chordSlots[0].notes[2] = 67;
    r.chordSlots[0].velocity = 90;
    r.setChordSlotCount (1);
    engine.setSlotConfig (2, &r);
    engine.setRoutingMasks (routed (2));

    auto out = runBlock (engine, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 30) }, 512, { 10 });
    EXPECT_EQ (out, (std::vector<Out> { { 10, 0x90, 60, 30 }, { 10, 0x93, 60, 90 }, { 10, 0x93, 64, 90 }, { 10, 0x93, 67, 90 } }));

    // Playing the key again without a release ends the three old notes before starting new ones on
    // the same sample; otherwise each pitch would be on twice with one release to come.
    out = runBlock (engine, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 30) }, 512, { 5 });
    EXPECT_EQ (out, (std::vector<Out> { { 5, 0x90, 60, 30 }, { 5, 0x83, 60, 0 }, { 5, 0x83, 64, 0 }, { 5, 0x83, 67, 0 },
                                        { 5, 0x93, 60, 90 }, { 5, 0x93, 64, 90 }, { 5, 0x93, 67, 90 } }));

    // Key 50 has no chord, so the node passes it on with its own velocity after the old chord has
    // ended. Host events on a sample come out before those of the node.
    out = runBlock (engine, { juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOn (1, 50, (juce::uint8) 127) });
    EXPECT_EQ (out, (std::vector<Out> { { 0, 0x80, 60, 0 }, { 0, 0x90, 50, 127 }, { 0, 0x83, 60, 0 }, { 0, 0x83, 64, 0 },
                                        { 0, 0x83, 67, 0 }, { 0, 0x93, 50, 127 } }));
}

// A node that stops running ends every note it started, at the start of the next block.
struct StopCase
{
    const char* name;
    int how;   // 0 disable, 1 delete, 2 unroute, 3 switch to the chord player
};

void PrintTo (const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiNodeEngineStop : public ::testing::TestWithParam<StopCase> {};

TEST_P (MidiNodeEngineStop, EndsTheNotesItStarted)
{
    MidiNodeEngine engine;
    auto r = nodeRecord (1, 1);
    // The pattern starts both notes at once, degrees 0 and 4 above the key, and lets them last
    // 1000 ticks. They are still sounding when the node stops, so the note-offs must come from the
    // stop itself.
    r.mode = 2;
    r.loopEndTicks = 96;
    r.arpNotes[0] = { 0, 0, 1000, 100 };
    r.arpNotes[1] = { 4, 0, 1000, 100 };
    r.setArpNoteCount (2);
    engine.setSlotConfig (1, &r);
    engine.setRoutingMasks (routed (1));

    runBlock (engine, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });   // both sound from 250

    // Each way changes one thing between two blocks. The host key stays held throughout, so no key
    // release could account for the note-offs.
    switch (GetParam().how)
    {
        case 0: r.enabled = false; engine.setSlotConfig (1, &r); break;
        case 1: engine.setSlotConfig (1, nullptr); break;
        case 2: engine.setRoutingMasks (MidiSourceMasks {}); break;
        default: r.activeTab = 2; engine.setSlotConfig (1, &r); break;
    }
    // The block brings no events of its own, yet must hold both note-offs at sample 0 on channel
    // 3, the channel of slot 1. The empty block after it shows they are sent once.
    const auto out = runBlock (engine, {});
    EXPECT_EQ (out, (std::vector<Out> { { 0, 0x82, 60, 0 }, { 0, 0x82, 64, 0 } }));
    EXPECT_TRUE (runBlock (engine, {}).empty());
}

INSTANTIATE_TEST_SUITE_P (Ways, MidiNodeEngineStop, ::testing::Values (
    StopCase { "Disabled", 0 }, StopCase { "Deleted", 1 }, StopCase { "Unrouted", 2 }, StopCase { "EngineChanged", 3 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (MidiNodeEngine, StepOnTheBlockBoundaryStaysInsideTheBlock)
{
    MidiNodeEngine engine;
    auto r = nodeRecord (0, 1);
    engine.setSlotConfig (0, &r);
    engine.setRoutingMasks (routed (0));
    // Key at 262 of a 512-sample block: the first step falls on sample 512.
    const auto out = runBlock (engine, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, 512, { 262 });
    ASSERT_EQ (out.size(), 2u);
    // 262 + 250 = 512 is one past the last valid position, 0 to 511, so the note is expected at
    // 511. Event 0 is the host's own note at 262.
    EXPECT_EQ (out[1], (Out { 511, 0x91, 60, 100 }));
}

TEST (MidiNodeEngine, ProcessAllocatesNothingWithEveryKindOfNodeRunning)
{
    MidiNodeEngine engine;
    MidiSourceMasks masks;
    // Sets bits 1 to 4, one for each of the four nodes below, so every one of them runs.
    for (int s = 0; s < 4; ++s)
        masks.oscMask[0] |= 1u << (s + 1);
    auto pass = nodeRecord (0, 0);
    auto chord = nodeRecord (1, 2);
    chord.chordSlots[0].learnedNote = 60;
    chord.chordSlots[0].setNoteCount (8);
    chord.setChordSlotCount (1);
    auto seq = nodeRecord (2, 1);
    // 600 beats a minute makes a tick 50 samples long, so this sequencer steps every 1200 samples,
    // while the pattern below starts a note on every tick.
    seq.bpmTimes10 = 6000;
    auto pattern = nodeRecord (3, 1);
    pattern.mode = 2;
    pattern.loopEndTicks = 1;
    pattern.arpNotes[0] = { 0, 0, 65535, 100 };
    pattern.setArpNoteCount (1);
    engine.setSlotConfig (0, &pass);
    engine.setSlotConfig (1, &chord);
    engine.setSlotConfig (2, &seq);
    engine.setSlotConfig (3, &pattern);
    engine.setRoutingMasks (masks);

    juce::MidiBuffer midi;
    midi.ensureSize (MidiNodeEngine::midiBufferBytes);
    size_t allocations = 0;
    for (int block = 0; block < 200; ++block)
    {
        midi.clear();
        for (int k = 0; k < 20; ++k)
            midi.addEvent (block % 2 == 0 ? juce::MidiMessage::noteOn (1, 40 + k, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, 40 + k), k);
        // Counts only what process does. Filling the buffer happens before the counter exists, and
        // the 20 key presses and releases in alternate blocks keep notes starting and ending.
        test::ScopedAllocationCounter counter;
        engine.process (midi, 512, 48000.0, 120.0);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
}

// The synthesiser's block leaves a resting engine out when it has no events. Whatever is handed
// over between blocks (a node, its routing, a node freed or unrouted while it plays), an engine
// left out so must give what one processed every block gives.
struct RestingCase
{
    const char* name;
    std::function<void (MidiNodeEngine&)> before;   // before the first block
    std::function<void (MidiNodeEngine&)> during;   // in the silence
};

class MidiNodeEngineResting : public ::testing::TestWithParam<RestingCase> {};

TEST_P (MidiNodeEngineResting, LeftOutWhileRestingItGivesWhatItGivesProcessedEveryBlock)
{
    const auto& c = GetParam();
    // Two engines get the same hand-overs and the same input. One is left out whenever it says it
    // rests, and the other is processed every block as the reference.
    MidiNodeEngine skipped, processed;
    c.before (skipped);
    c.before (processed);
    int leftOut = 0;
    for (int block = 0; block < 24; ++block)
    {
        // The change comes in a silent stretch, after the notes of blocks 2 to 4 and well before
        // those of blocks 17 to 20, so an engine left out at this moment has to notice it by
        // itself.
        if (block == 12)
        {
            c.during (skipped);
            c.during (processed);
        }
        std::vector<juce::MidiMessage> in;
        // Channel 3 is included because its note shows whether host notes are being moved to
        // channel 1, which depends on a node running.
        if (block == 2 || block == 17)
            in = { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90) };
        if (block == 4 || block == 20)
            in = { juce::MidiMessage::noteOff (1, 60), juce::MidiMessage::noteOff (3, 64) };

        juce::MidiBuffer midi;
        midi.ensureSize (MidiNodeEngine::midiBufferBytes);
        for (const auto& m : in)
            midi.addEvent (m, 7);
        // The question is asked only for a block without events. Leaving the engine out keeps the
        // buffer empty, which is right only if the reference also writes nothing.
        if (midi.isEmpty() && skipped.isResting (512, 48000.0))
            ++leftOut;
        else
            skipped.process (midi, 512, 48000.0, 120.0);
        const auto expected = runBlock (processed, in, 512, { 7, 7 });
        ASSERT_EQ (eventsOf (midi), expected) << "block " << block;
        // The channel map is compared in skipped blocks too, so an engine may not claim to rest
        // while a hand-over would still change it.
        for (int ch = 0; ch < 16; ++ch)
            ASSERT_EQ (skipped.getChannelSources()[ch], processed.getChannelSources()[ch]) << "block " << block;
    }
    // Without this an engine that never rests would pass, as both would then be processed alike.
    EXPECT_GT (leftOut, 0);
}

// Builds a new record on each call. The cases hand the engine the address of a local that ends
// with the lambda, so the engine must not hold on to that pointer.
const auto chordRecord = []
{
    auto chord = nodeRecord (1, 2);
    chord.chordSlots[0].learnedNote = 60;
    chord.chordSlots[0].setNoteCount (3);
    chord.setChordSlotCount (1);
    return chord;
};

// The first two cases bring a node to life during the silence, either whole or by routing one that
// was already waiting. The next two take a running node away, and the last changes nothing, as a
// baseline.
INSTANTIATE_TEST_SUITE_P (
    HandOvers, MidiNodeEngineResting,
    ::testing::Values (
        RestingCase { "node_and_routing", [] (MidiNodeEngine&) {}, [] (MidiNodeEngine& e) {
                         auto chord = chordRecord();
                         e.setSlotConfig (1, &chord);
                         e.setRoutingMasks (routed (1));
                     } },
        RestingCase { "routing_for_a_waiting_node",
                      [] (MidiNodeEngine& e) {
                          auto chord = chordRecord();
                          e.setSlotConfig (1, &chord);
                      },
                      [] (MidiNodeEngine& e) { e.setRoutingMasks (routed (1)); } },
        RestingCase { "node_freed",
                      [] (MidiNodeEngine& e) {
                          auto pass = nodeRecord (0, 0);
                          e.setSlotConfig (0, &pass);
                          e.setRoutingMasks (routed (0));
                      },
                      [] (MidiNodeEngine& e) { e.setSlotConfig (0, nullptr); } },
        RestingCase { "node_unrouted",
                      [] (MidiNodeEngine& e) {
                          auto pass = nodeRecord (0, 0);
                          e.setSlotConfig (0, &pass);
                          e.setRoutingMasks (routed (0));
                      },
                      [] (MidiNodeEngine& e) { e.setRoutingMasks (MidiSourceMasks {}); } },
        RestingCase { "nothing", [] (MidiNodeEngine&) {}, [] (MidiNodeEngine&) {} }),
    [] (const ::testing::TestParamInfo<RestingCase>& c) { return std::string (c.param.name); });

//==============================================================================
class MidiNodePoolTest : public ::testing::Test
{
protected:
    GraphModel graph;
    MidiNodeEngine engine;
    juce::StringArray devices;
    int compiles = 0;
    // Declared last because its initialiser uses the members above, and therefore destroyed before
    // them. The callback only counts how often the pool asks for a compile.
    MidiNodePool pool { graph, engine, devices, [this] { ++compiles; } };

    // For ids that exist only: a missing one gives index -1, which the cast turns into a huge
    // number. The tests look the record up again after each change.
    const MidiNodeRecord& record (const juce::String& id) { return graph.midiNodes[(size_t) pool.findMidiNodeIndex (id)]; }
};

TEST_F (MidiNodePoolTest, FifteenSlotsAreFilledInOrderAndAFreedSlotIsReused)
{
    std::vector<juce::String> ids;
    // Fifteen is what sixteen MIDI channels leave once channel 1 is kept for the host, with slot i
    // playing on channel i + 2. An id is "midi-" and 32 more characters, 37 in all.
    for (int i = 0; i < 15; ++i)
    {
        ids.push_back (pool.createMidiNode());
        ASSERT_TRUE (ids.back().startsWith ("midi-"));
        EXPECT_EQ (ids.back().length(), 37);
        EXPECT_EQ (record (ids.back()).slotIndex, i);
    }
    // With every slot taken the pool returns an empty id and does not ask for a compile, so the
    // count stays at 15.
    EXPECT_TRUE (pool.createMidiNode().isEmpty());
    EXPECT_EQ (compiles, 15);

    const auto& fresh = record (ids[0]);
    EXPECT_EQ (fresh.activeTab, 1);
    EXPECT_EQ (fresh.scaleId, 1);
    EXPECT_EQ (fresh.bpmTimes10, 1200);

    GraphEdge out;
    out.fromId = ids[3];
    out.toId = "osc-0";
    graph.addEdge (out);
    GraphEdge in;
    in.fromId = "osc-1";
    in.toId = ids[3];
    graph.addEdge (in);
    graph.setNodePosition (ids[3], 1.0f, 2.0f);
    pool.deleteMidiNode (ids[3]);
    EXPECT_EQ (pool.findMidiNodeIndex (ids[3]), -1);
    // Deleting the node removes the edge that leaves it and its stored position, while the edge
    // that points to it stays in the graph.
    ASSERT_EQ (graph.edges.size(), 1u);
    EXPECT_EQ (graph.edges[0].fromId, "osc-1");
    EXPECT_FALSE (graph.getNodePosition (ids[3]).has_value());

    const auto again = pool.createMidiNode();
    EXPECT_EQ (record (again).slotIndex, 3);

    pool.deleteMidiNode ("midi-nothing");
    // Ids are compared with case. The prefix is put back to lower case, so the difference lies in
    // the rest of the id.
    EXPECT_EQ (pool.findMidiNodeIndex (again.toUpperCase().replace ("MIDI-", "midi-")), -1);
    EXPECT_EQ (graph.midiNodes.size(), 15u);
}

TEST_F (MidiNodePoolTest, SettersKeepValuesInRange)
{
    const auto id = pool.createMidiNode();
    // Results are powers of two from 1 to 32. 3 and 12 lie exactly between two of them, and the
    // lower one is taken.
    const auto grid = [&] (int v) { pool.setMidiNodeGridDivision (id, v); return (int) record (id).gridDivision; };
    EXPECT_EQ (grid (0), 1);
    EXPECT_EQ (grid (1), 1);
    EXPECT_EQ (grid (3), 2);
    EXPECT_EQ (grid (12), 8);
    EXPECT_EQ (grid (100), 32);

    // The start is held to 1535 and the end to at least one tick after it, up to 1536, so a loop
    // is never empty or reversed: 100 and 50 become 100 and 101.
    pool.setMidiNodeLoopRange (id, 2000, 10);
    EXPECT_EQ (record (id).loopStartTicks, 1535);
    EXPECT_EQ (record (id).loopEndTicks, 1536);
    pool.setMidiNodeLoopRange (id, 100, 50);
    EXPECT_EQ (record (id).loopStartTicks, 100);
    EXPECT_EQ (record (id).loopEndTicks, 101);

    // The scale id is held at 127, but the key root wraps by octaves: 14 becomes 2, and -13
    // becomes 11 instead of a negative remainder.
    pool.setMidiNodeScale (id, 300, 14);
    EXPECT_EQ (record (id).scaleId, 127);
    EXPECT_EQ (record (id).keyRoot, 2);
    pool.setMidiNodeScale (id, 1, -13);
    EXPECT_EQ (record (id).keyRoot, 11);

    pool.setMidiNodeStepCount (id, 0);
    EXPECT_EQ (record (id).stepCount, 1);
    pool.setMidiNodeStepCount (id, 40);
    EXPECT_EQ (record (id).stepCount, 16);
    pool.setMidiNodeOctaveRange (id, 9);
    EXPECT_EQ (record (id).octaveRange, 3);
    pool.setMidiNodeGatePercent (id, -5);
    EXPECT_EQ (record (id).gatePercent, 1);
    pool.setMidiNodeZoom (id, 5);
    EXPECT_EQ (record (id).zoomTimes10, 10);
    // An unknown tab falls back to 0, unlike the numeric settings above, which stop at their
    // nearest limit.
    pool.setMidiNodeTab (id, 7);
    EXPECT_EQ (record (id).activeTab, 0);

    std::vector<ChordSlot> slots (40);
    slots[0].learnedNote = 60;
    // Forty slots are cut to the 32 a record holds. With the shorter list that follows, entries
    // past the count read as empty: learned note -1 and velocity 100.
    pool.setMidiNodeChordSlots (id, slots);
    EXPECT_EQ (record (id).chordSlotCount, 32);
    slots.resize (2);
    slots[1].learnedNote = 62;
    pool.setMidiNodeChordSlots (id, slots);
    EXPECT_EQ (record (id).chordSlotCount, 2);
    EXPECT_EQ (record (id).chordSlots[1].learnedNote, 62);
    EXPECT_EQ (record (id).chordSlots[2].learnedNote, -1);
    EXPECT_EQ (record (id).chordSlots[2].velocity, 100);

    EXPECT_FALSE (pool.setMidiNodeBpm ("midi-0", 10));
}

//==============================================================================
TEST (MidiNodeRendering, ChordNodeMakesThreePitchesFromOneKey)
{
    test::ProcessorRig rig;
    auto& p = *rig;
    const auto id = p.model().midiNodePool.createMidiNode();
    p.model().midiNodePool.setMidiNodeTab (id, 2);
    ChordSlot chord;
    chord.learnedNote = 60;
    chord.setNoteCount (3);
    chord.notes[0] = 60;
    chord.notes[1] = 64;
    chord.notes[2] = 67;
    p.model().midiNodePool.setMidiNodeChordSlots (id, { chord });
    MidiSourceMasks masks;
    // Bit 0 is left out, so the host's note 60 does not add to the chord's own 60 in oscillator 0
    // and upset the comparison of levels.
    masks.oscMask[0] = 1u << 1;   // oscillator 0 hears only the node in slot 0
    p.engine().midiNodeEngine.setRoutingMasks (masks);

    std::vector<float> left;
    rig.render (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), &left);
    // Throws away the first block, where the notes are only starting, and measures the 40 blocks
    // after it.
    left.clear();
    for (int i = 0; i < 40; ++i)
        rig.render (&left);
    // The host's own note has a voice too, but oscillator 0 does not play it.
    EXPECT_EQ (rig.activeVoices(), 4);

    // The three chord notes must be about equally loud, within 20 percent of the lowest. Note 62,
    // which nobody plays, is the control: its level must stay under 5 percent, so broadband sound
    // cannot pass for a chord.
    const double c = test::amplitudeAt (left, rig.rate, test::ProcessorRig::noteFrequency (60));
    const double e = test::amplitudeAt (left, rig.rate, test::ProcessorRig::noteFrequency (64));
    const double g = test::amplitudeAt (left, rig.rate, test::ProcessorRig::noteFrequency (67));
    const double d = test::amplitudeAt (left, rig.rate, test::ProcessorRig::noteFrequency (62));
    EXPECT_GT (c, 0.05);
    EXPECT_NEAR (e / c, 1.0, 0.2);
    EXPECT_NEAR (g / c, 1.0, 0.2);
    EXPECT_LT (d, c * 0.05);
}

TEST (MidiNodeRendering, LearnedControllerMovesAParameterThroughTheProcessor)
{
    test::ProcessorRig rig;
    auto& p = *rig;
    p.engine().midiMappings.armLearn ("master_volume");
    // The first message is used up by learning. Coming from 0, the 127 that follows reaches or
    // crosses whatever value the volume has, so pickup accepts it without the test knowing the
    // default.
    rig.render (juce::MidiMessage::controllerEvent (1, 7, 0));
    ASSERT_EQ (p.engine().midiMappings.listMappings().size(), 1u);
    rig.render (juce::MidiMessage::controllerEvent (1, 7, 127));
    EXPECT_FLOAT_EQ (p.parameters.getParameter ("master_volume")->getValue(), 1.0f);
}
} // namespace lumivarex

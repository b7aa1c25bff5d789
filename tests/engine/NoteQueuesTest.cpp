/*
 * Follows notes along two paths and checks what comes out. Editor notes are pushed into a ring and
 * drained into a block's MidiBuffer, while host notes are copied to a display ring and then passed
 * on or dropped, depending on a keyboard switch and a table of held-back notes. The tests flatten
 * buffers with eventsOf and the display ring with popAll, so that order, position and count are
 * compared together. In a real block the host filter comes before the editor drain, and one test
 * depends on that order. The last test runs a bare ring between two threads under a time limit.
 */
#include "engine/NoteQueues.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace lumivarex
{
namespace
{
// Flat, comparable form of one MIDI event, so that whole buffers can be compared with EXPECT_EQ on
// vectors. The status byte keeps its channel: 0x92 and 0x90 differ.
struct Msg
{
    int status = 0;
    int note = 0;
    int velocity = 0;
    int position = 0;

    bool operator== (const Msg& o) const
    {
        return status == o.status && note == o.note && velocity == o.velocity && position == o.position;
    }
};

// Lists the events in buffer order, which is by sample position. A data byte the message lacks
// becomes -1, so a short message cannot equal a longer one whose data byte is 0.
std::vector<Msg> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<Msg> out;
    for (const auto m : midi)
        out.push_back ({ m.data[0], m.numBytes > 1 ? m.data[1] : -1, m.numBytes > 2 ? m.data[2] : -1, m.samplePosition });
    return out;
}

// Writes three bytes whatever the status, so use it only for message kinds that have two data
// bytes. An event added at an occupied position goes after those already there.
void add (juce::MidiBuffer& midi, int status, int d1, int d2, int position)
{
    const uint8_t bytes[3] { (uint8_t) status, (uint8_t) d1, (uint8_t) d2 };
    midi.addEvent (bytes, 3, position);
}

// Empties the ring as its consumer, so a second call straight after gives an empty list.
std::vector<NoteEvent> popAll (NoteDisplayFifo& fifo)
{
    std::vector<NoteEvent> out;
    NoteEvent e;
    while (popNoteDisplayEvent (fifo, e))
        out.push_back (e);
    return out;
}

// The rings are members of the processor, which lives on the heap; keep them there in tests too.
struct Queues
{
    UiNoteFifo ui;
    NoteDisplayFifo display;
    // The braces value-initialise the flags: a fresh Queues holds back no note.
    SuppressedNoteTable suppressed {};
};
} // namespace

//==============================================================================
TEST (NoteQueues, EditorRingDeliversCapacityMinusOneInOrderAndLosesTheRest)
{
    auto q = std::make_unique<Queues>();
    int accepted = 0;

    // Tries 130 pushes on a ring of 128 slots that holds 127 events, so i = 127, 128 and 129 are
    // refused. The remainders keep the refused pushes in MIDI range too (i = 128 is note 0,
    // velocity 2), so that a full ring is the sole reason for refusal.
    for (int i = 0; i < 130; ++i)
        accepted += pushUiNoteOn (q->ui, i % 128, 1 + i % 127) ? 1 : 0;

    EXPECT_EQ (accepted, 127);

    juce::MidiBuffer midi;
    EXPECT_EQ (drainUiNoteEvents (q->ui, midi), 127);

    const auto events = eventsOf (midi);
    ASSERT_EQ (events.size(), 127u);
    // For i up to 126 the velocity 1 + i % 127 is simply 1 + i, ending at 127. Editor events carry
    // no time of their own and land at position 0.
    for (int i = 0; i < 127; ++i)
        EXPECT_EQ (events[(size_t) i], (Msg { 0x90, i, 1 + i, 0 })) << "event " << i;

    // A second drain finds nothing, which shows that the first one consumed the events.
    juce::MidiBuffer next;
    EXPECT_EQ (drainUiNoteEvents (q->ui, next), 0);
    EXPECT_TRUE (next.isEmpty());
}

// Keeping just the low seven bits would turn 200 into 72, 128 into 0 and -1 into 127, and so play
// a wrong key. The push must return false instead and queue nothing, for note-offs as well.
TEST (NoteQueues, EditorNotesOutsideTheMidiRangeAreRefusedNotFolded)
{
    auto q = std::make_unique<Queues>();

    for (int note : { 200, 128, -1, -128 })
    {
        EXPECT_FALSE (pushUiNoteOn (q->ui, note, 100)) << note;
        EXPECT_FALSE (pushUiNoteOff (q->ui, note)) << note;
    }

    // The two ends of the range, 0 and 127, are still valid notes.
    EXPECT_TRUE (pushUiNoteOn (q->ui, 0, 100));
    EXPECT_TRUE (pushUiNoteOff (q->ui, 127));

    juce::MidiBuffer midi;
    drainUiNoteEvents (q->ui, midi);
    EXPECT_EQ (eventsOf (midi), (std::vector<Msg> { { 0x90, 0, 100, 0 }, { 0x80, 127, 0, 0 } }));
}

// In MIDI a note-on with velocity 0 means a release, so the velocity is clamped to 1..127 and not
// to 0..127: 300 becomes 127, while 0 and -5 become 1.
TEST (NoteQueues, EditorNoteOnsKeepAVelocityThatStaysANoteOn)
{
    auto q = std::make_unique<Queues>();
    pushUiNoteOn (q->ui, 60, 300);
    pushUiNoteOn (q->ui, 61, 0);
    pushUiNoteOn (q->ui, 62, -5);
    pushUiNoteOff (q->ui, 60);

    juce::MidiBuffer midi;
    drainUiNoteEvents (q->ui, midi);
    EXPECT_EQ (eventsOf (midi), (std::vector<Msg> { { 0x90, 60, 127, 0 }, { 0x90, 61, 1, 0 }, { 0x90, 62, 1, 0 }, { 0x80, 60, 0, 0 } }));
}

// A lost note-off would leave a note hanging, so an off that finds the ring full is remembered
// apart from it, once per note. The drain then returns 127 queued note-ons plus the two distinct
// offs, 129 in all; the second off for note 5 is accepted but adds no event.
TEST (NoteQueues, NoteOffsIntoAFullEditorRingStillArriveAfterTheQueuedNotes)
{
    auto q = std::make_unique<Queues>();

    for (int i = 0; i < 127; ++i)
        ASSERT_TRUE (pushUiNoteOn (q->ui, i, 90));

    EXPECT_FALSE (pushUiNoteOn (q->ui, 10, 90)); // a note-on may be lost ...
    EXPECT_TRUE (pushUiNoteOff (q->ui, 5));      // ... a note-off may not
    EXPECT_TRUE (pushUiNoteOff (q->ui, 100));
    EXPECT_TRUE (pushUiNoteOff (q->ui, 5));      // twice the same note: one off is enough

    juce::MidiBuffer midi;
    EXPECT_EQ (drainUiNoteEvents (q->ui, midi), 129);
    const auto events = eventsOf (midi);
    ASSERT_EQ (events.size(), 129u);
    // The remembered offs must follow all queued events, otherwise a release could overtake its
    // own note-on.
    EXPECT_EQ (events[126], (Msg { 0x90, 126, 90, 0 }));
    EXPECT_EQ (events[127], (Msg { 0x80, 5, 0, 0 }));
    EXPECT_EQ (events[128], (Msg { 0x80, 100, 0, 0 }));

    // Delivering the remembered offs must also clear them, or they would come again in each block.
    juce::MidiBuffer next;
    EXPECT_EQ (drainUiNoteEvents (q->ui, next), 0);
}

// Editor notes are inserted at position 0 behind what is already there, and so still ahead of the
// host note at position 10.
TEST (NoteQueues, EditorNotesFollowEventsAlreadyAtTheBlockStart)
{
    auto q = std::make_unique<Queues>();
    pushUiNoteOn (q->ui, 64, 80);

    juce::MidiBuffer midi;
    add (midi, 0xB0, 7, 100, 0);
    add (midi, 0x90, 40, 50, 10);
    drainUiNoteEvents (q->ui, midi);

    EXPECT_EQ (eventsOf (midi), (std::vector<Msg> { { 0xB0, 7, 100, 0 }, { 0x90, 64, 80, 0 }, { 0x90, 40, 50, 10 } }));
}

// Of 300 postings 255 fit, one less than the 256 slots. The last one kept is i = 254, whose note
// is 254 % 128 = 126.
TEST (NoteQueues, DisplayRingKeepsCapacityMinusOne)
{
    auto q = std::make_unique<Queues>();
    int accepted = 0;

    for (int i = 0; i < 300; ++i)
        accepted += postNoteDisplayEvent (q->display, { i % 128, 64, true }) ? 1 : 0;

    EXPECT_EQ (accepted, 255);
    const auto events = popAll (q->display);
    ASSERT_EQ (events.size(), 255u);
    EXPECT_EQ (events.front().note, 0);
    EXPECT_EQ (events.back().note, 254 % 128);

    // Once emptied, the ring reports nothing to pop and accepts postings again, so having been
    // full leaves no lasting effect.
    NoteEvent e;
    EXPECT_FALSE (popNoteDisplayEvent (q->display, e));
    EXPECT_TRUE (postNoteDisplayEvent (q->display, { 1, 2, false }));
}

TEST (NoteQueues, SuppressedTableIgnoresNotesOutsideTheRange)
{
    SuppressedNoteTable table {};
    setNoteSuppressed (table, 64, true);
    setNoteSuppressed (table, 128, true);
    setNoteSuppressed (table, -1, true);

    EXPECT_TRUE (isNoteSuppressed (table, 64));
    EXPECT_FALSE (isNoteSuppressed (table, 128));
    EXPECT_FALSE (isNoteSuppressed (table, -1));
    // Counts the raised flags directly: had 128 or -1 been folded to 0 or 127, the queries above
    // could not tell, but the count would exceed 1.
    EXPECT_EQ (std::count_if (table.begin(), table.end(), [] (const std::atomic<bool>& f) { return f.load(); }), 1);

    clearSuppressedNotes (table);
    EXPECT_FALSE (isNoteSuppressed (table, 64));
}

//==============================================================================
struct HostFilterCase
{
    // Also becomes the test's suffix, so it must be unique and made of letters and digits.
    const char* name;
    bool keyboardEnabled;
    int suppressedNote; // -1 for none
    std::vector<Msg> input;
    std::vector<Msg> expectedKept;
    // What the display ring receives, including notes that are missing from expectedKept.
    std::vector<NoteEvent> expectedDisplay;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo (const HostFilterCase& c, std::ostream* os) { *os << c.name; }

class HostNoteFilter : public ::testing::TestWithParam<HostFilterCase>
{
};

// Posting to the display does not depend on the filter's verdict: a held-back note-on is still
// shown, though it is removed from the buffer.
TEST_P (HostNoteFilter, PostsEveryNoteAndDropsOnlyHeldBackNoteOns)
{
    const auto& c = GetParam();
    auto q = std::make_unique<Queues>();
    if (c.suppressedNote >= 0)
        setNoteSuppressed (q->suppressed, c.suppressedNote, true);

    juce::MidiBuffer midi, scratch;
    for (const auto& m : c.input)
        add (midi, m.status, m.note, m.velocity, m.position);

    // midi is both the input and the result; scratch is the working buffer the caller provides.
    filterHostNotes (midi, scratch, q->display, c.keyboardEnabled, q->suppressed);

    EXPECT_EQ (eventsOf (midi), c.expectedKept);

    const auto shown = popAll (q->display);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same count.
    ASSERT_EQ (shown.size(), c.expectedDisplay.size());
    for (size_t i = 0; i < shown.size(); ++i)
    {
        EXPECT_EQ (shown[i].note, c.expectedDisplay[i].note) << i;
        EXPECT_EQ (shown[i].velocity, c.expectedDisplay[i].velocity) << i;
        EXPECT_EQ (shown[i].isOn, c.expectedDisplay[i].isOn) << i;
    }
}

// A note-on with velocity above 0 is dropped when the keyboard is off or its note is held back, on
// whatever channel (0x9F counts like 0x90). Releases stay, including the note-on with velocity 0,
// which is shown as isOn false. Controllers pass even when their first data byte equals the
// held-back note, as { 0xB0, 64, 127 } does.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    HostNoteFilter,
    ::testing::Values (
        HostFilterCase { "AllOpen", true, -1,
                         { { 0x90, 60, 100, 0 }, { 0xB0, 1, 2, 3 }, { 0x80, 60, 40, 9 } },
                         { { 0x90, 60, 100, 0 }, { 0xB0, 1, 2, 3 }, { 0x80, 60, 40, 9 } },
                         { { 60, 100, true }, { 60, 40, false } } },
        HostFilterCase { "KeyboardOffDropsNoteOnsButNotOffs", false, -1,
                         { { 0x90, 60, 100, 0 }, { 0xE0, 0, 64, 4 }, { 0x80, 60, 0, 8 }, { 0x92, 61, 0, 9 } },
                         { { 0xE0, 0, 64, 4 }, { 0x80, 60, 0, 8 }, { 0x92, 61, 0, 9 } },
                         { { 60, 100, true }, { 60, 0, false }, { 61, 0, false } } },
        HostFilterCase { "SuppressedNoteKeepsItsRelease", true, 64,
                         { { 0x90, 64, 90, 1 }, { 0xB0, 64, 127, 2 }, { 0x91, 65, 90, 3 }, { 0x80, 64, 0, 5 }, { 0x90, 64, 0, 6 } },
                         { { 0xB0, 64, 127, 2 }, { 0x91, 65, 90, 3 }, { 0x80, 64, 0, 5 }, { 0x90, 64, 0, 6 } },
                         { { 64, 90, true }, { 65, 90, true }, { 64, 0, false }, { 64, 0, false } } },
        HostFilterCase { "OtherChannelsAreFilteredAlike", true, 60,
                         { { 0x9F, 60, 10, 0 }, { 0x9F, 61, 10, 0 } },
                         { { 0x9F, 61, 10, 0 } },
                         { { 60, 10, true }, { 61, 10, true } } }),
    [] (const auto& p) { return std::string (p.param.name); });

// The filter runs before the drain, so the keyboard switch touches the host's note (velocity 100)
// but not the editor's (velocity 70). The single display event is the host's; draining posts
// nothing.
TEST (HostNoteFilterBlock, KeyboardOffStillLetsTheEditorPlay)
{
    auto q = std::make_unique<Queues>();
    juce::MidiBuffer midi, scratch;
    add (midi, 0x90, 60, 100, 0);
    pushUiNoteOn (q->ui, 60, 70);

    filterHostNotes (midi, scratch, q->display, false, q->suppressed);
    drainUiNoteEvents (q->ui, midi);

    EXPECT_EQ (eventsOf (midi), (std::vector<Msg> { { 0x90, 60, 70, 0 } }));
    EXPECT_EQ (popAll (q->display).size(), 1u);
}

// The display is a mere view: with 300 notes, 45 postings are lost to the full ring, yet all 300
// events stay in the buffer for the sound.
TEST (HostNoteFilterBlock, AFullDisplayRingLosesPostingsNotEvents)
{
    auto q = std::make_unique<Queues>();
    juce::MidiBuffer midi, scratch;
    for (int i = 0; i < 300; ++i)
        add (midi, (i % 2) == 0 ? 0x90 : 0x80, i % 128, 100, i);

    filterHostNotes (midi, scratch, q->display, true, q->suppressed);

    EXPECT_EQ (midi.getNumEvents(), 300);
    EXPECT_EQ (popAll (q->display).size(), 255u);
}

TEST (HostNoteFilterBlock, BlockSideCallsDoNotAllocate)
{
    auto q = std::make_unique<Queues>();
    juce::MidiBuffer midi, scratch;
    // Both buffers get their room beforehand, as an audio callback must not allocate while it
    // runs.
    midi.ensureSize (hostMidiScratchBytes);
    scratch.ensureSize (hostMidiScratchBytes);
    setNoteSuppressed (q->suppressed, 62, true);

    for (int i = 0; i < 100; ++i)
        add (midi, (i % 3) == 0 ? 0xB0 : 0x90, 60 + i % 4, 90, i);
    for (int i = 0; i < 127; ++i)
        pushUiNoteOn (q->ui, i, 100);
    pushUiNoteOff (q->ui, 1); // deferred: the ring is full

    // Counting starts after the set-up, whose own allocations are allowed.
    test::ScopedAllocationCounter allocations;
    filterHostNotes (midi, scratch, q->display, true, q->suppressed);
    const int drained = drainUiNoteEvents (q->ui, midi);
    postNoteDisplayEvent (q->display, { 1, 1, true });
    EXPECT_EQ (allocations.count(), 0u);

    EXPECT_EQ (drained, 128);
    // Index i is dropped when i % 4 is 2 (note 62) and i % 3 is not 0 (a note-on): 25 indices less
    // 8 controllers, so 17 events go.
    EXPECT_LT (midi.getNumEvents(), 100 + 128); // the suppressed note-ons were dropped
}

//==============================================================================
// One producer and one consumer thread hammer a ring; the consumer must see every sequence number
// exactly once and in order.
class NoteRingThreads : public ::testing::TestWithParam<bool>
{
};

TEST_P (NoteRingThreads, NeverLosesOrDuplicatesAnAcceptedEvent)
{
    const bool drainInBlocks = GetParam();
    auto ring = std::make_unique<NoteRing<128>>();
    constexpr int total = 200000;
    // Bounds the run on slow or busy machines, where the full total may not be reached.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (500);
    std::atomic<bool> stop { false };
    std::atomic<int> produced { 0 };

    std::thread producer ([&]
    {
        // The loop header does not advance seq: a refused push is retried with the same number,
        // and only an accepted one moves on and is counted in produced.
        for (int seq = 0; seq < total && ! stop.load();)
        {
            if (ring->push ({ seq, seq & 127, (seq & 1) != 0 }))
                produced.store (++seq);
            else
                std::this_thread::yield();
        }
    });

    int expected = 0;
    bool inOrder = true;
    const auto check = [&] (const NoteEvent& e)
    {
        // All three fields derive from the sequence number, so a half-written event shows up as
        // well as a lost or repeated one. Once false, inOrder stays false.
        inOrder = inOrder && e.note == expected && e.velocity == (expected & 127) && e.isOn == ((expected & 1) != 0);
        ++expected;
    };

    while (expected < total && inOrder && std::chrono::steady_clock::now() < deadline)
    {
        if (drainInBlocks)
        {
            if (ring->drainReady (check) == 0)
                std::this_thread::yield();
        }
        else
        {
            NoteEvent e;
            if (ring->pop (e))
                check (e);
            else
                std::this_thread::yield();
        }
    }

    // Must come before join: if the consumer left at the deadline with the ring full, the producer
    // would otherwise retry for ever.
    stop.store (true);
    producer.join();

    // Whatever the producer got in after the consumer stopped is still queued, whole and in order.
    NoteEvent e;
    while (inOrder && ring->pop (e))
        check (e);

    EXPECT_TRUE (inOrder) << "mismatch at " << expected;
    EXPECT_EQ (expected, produced.load());
    // Keeps the test from passing on next to no traffic; 1000 events also mean that a ring of 128
    // has wrapped several times.
    EXPECT_GT (expected, 1000);
}

// The parameter picks the consumer: false takes events one by one with pop, true takes all that
// are ready with drainReady.
INSTANTIATE_TEST_SUITE_P (Consumers, NoteRingThreads, ::testing::Values (false, true),
                          [] (const auto& p) { return std::string (p.param ? "Drain" : "Pop"); });
} // namespace lumivarex

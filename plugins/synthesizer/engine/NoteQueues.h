#pragma once

// Note traffic between the editor and the audio thread: the editor's keyboard ring (editor to
// audio thread), the display ring (audio thread to editor) and the host note filter that the
// processor's block runs on the host's MIDI.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace lumivarex
{
struct NoteEvent
{
    int32_t note = 0;
    int32_t velocity = 0; // 0..127, 0 for note-offs
    bool isOn = false;
};

// Single-producer single-consumer ring with atomic indices. Like juce::AbstractFifo it never fills
// its last slot, so it holds Capacity - 1 events; a push into a full ring is refused and the event
// is lost. Each index is written only by its own side, so neither side ever waits.
template <int Capacity>
class NoteRing
{
public:
    static_assert (Capacity >= 2, "a ring needs one spare slot");
    static constexpr int capacity = Capacity;

    // Producer side.
    bool push (const NoteEvent& e) noexcept
    {
        const int w = writeIndex.load (std::memory_order_relaxed);
        const int next = w + 1 == Capacity ? 0 : w + 1;

        if (next == readIndex.load (std::memory_order_acquire))
            return false;

        events[(size_t) w] = e;
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest event, when one is ready.
    bool pop (NoteEvent& out) noexcept
    {
        const int r = readIndex.load (std::memory_order_relaxed);

        if (r == writeIndex.load (std::memory_order_acquire))
            return false;

        out = events[(size_t) r];
        readIndex.store (r + 1 == Capacity ? 0 : r + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: hands every event that was ready on entry to fn, in order, then releases
    // their slots in one step. Returns the number handed over.
    template <typename Fn>
    int drainReady (Fn&& fn)
    {
        const int r = readIndex.load (std::memory_order_relaxed);
        const int w = writeIndex.load (std::memory_order_acquire);
        const int ready = (w - r + Capacity) % Capacity;

        for (int i = 0, slot = r; i < ready; ++i, slot = (slot + 1 == Capacity ? 0 : slot + 1))
            fn (static_cast<const NoteEvent&> (events[(size_t) slot]));

        readIndex.store ((r + ready) % Capacity, std::memory_order_release);
        return ready;
    }

    // Either side; a snapshot that may be stale by the time it is used.
    int numReady() const noexcept
    {
        const int w = writeIndex.load (std::memory_order_acquire);
        const int r = readIndex.load (std::memory_order_acquire);
        return (w - r + Capacity) % Capacity;
    }

    int freeSpace() const noexcept { return Capacity - 1 - numReady(); }

private:
    std::array<NoteEvent, (size_t) Capacity> events {};
    std::atomic<int> readIndex { 0 };
    std::atomic<int> writeIndex { 0 };
};

// Notes played on the editor's keyboard, message thread to audio thread. A note-off that finds the
// ring full is kept in a per-note overflow set instead of being lost, so a full ring can drop
// note-ons but never leave a note stuck.
class UiNoteFifo
{
public:
    static constexpr int capacity = 128;

    NoteRing<capacity> ring;
    std::array<std::atomic<uint32_t>, 4> overflowNoteOffs {};
};

// Host note events, audio thread to editor; the bridge's timer pops them to light its keys.
using NoteDisplayFifo = NoteRing<256>;

// Notes the editor holds back from the host, written by the message thread while the audio thread
// reads them; one atomic flag per note so neither side sees a torn table.
using SuppressedNoteTable = std::array<std::atomic<bool>, 128>;

//==============================================================================
// Editor keyboard (message thread). Notes outside 0..127 are refused rather than folded onto
// another pitch; a note-on's velocity is limited to 1..127 so it stays a note-on.
bool pushUiNoteOn (UiNoteFifo& fifo, int note, int velocity) noexcept;
// Refused only outside 0..127; a full ring defers the note-off to the next drain.
bool pushUiNoteOff (UiNoteFifo& fifo, int note) noexcept;

// audio thread: appends every editor event that was ready on entry at sample position 0 on MIDI
// channel 1, in order, followed by any deferred note-offs. Returns the number of events appended.
// Allocates only if midi's storage has no room for them.
int drainUiNoteEvents (UiNoteFifo& fifo, juce::MidiBuffer& midi);

// Display ring (message thread reader).
bool popNoteDisplayEvent (NoteDisplayFifo& fifo, NoteEvent& out) noexcept;
// audio thread: a full ring loses the posting.
bool postNoteDisplayEvent (NoteDisplayFifo& fifo, const NoteEvent& e) noexcept;

//==============================================================================
// audio thread: runs the host's MIDI through the note switches. Every host note event is posted to
// the display ring; note-ons are then dropped while keyboardNotesEnabled is false or their note is
// suppressed. Note-offs (0x8n, and 0x9n with velocity 0) always pass so that no sounding note is
// left hanging. All other events pass unchanged, in order and at their sample positions.
// scratch holds the kept events while midi is rebuilt; reserve it on the message thread
// (hostMidiScratchBytes) so the block does not allocate. midi is untouched when nothing is dropped.
void filterHostNotes (juce::MidiBuffer& midi,
                      juce::MidiBuffer& scratch,
                      NoteDisplayFifo& display,
                      bool keyboardNotesEnabled,
                      const SuppressedNoteTable& suppressedNotes);

constexpr size_t hostMidiScratchBytes = 8192;

// Suppressed-note table; out-of-range notes are ignored on write and read as not suppressed.
void clearSuppressedNotes (SuppressedNoteTable& table) noexcept;
bool isNoteSuppressed (const SuppressedNoteTable& table, int note) noexcept;
void setNoteSuppressed (SuppressedNoteTable& table, int note, bool on) noexcept;
} // namespace lumivarex

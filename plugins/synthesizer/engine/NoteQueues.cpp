/*
 * Carries notes between the editor and the audio thread and filters the host's MIDI. Editor notes
 * enter a ring through the push functions and leave it in drainUiNoteEvents, which writes them
 * into the block's MIDI. Host notes are copied to the display ring by filterHostNotes, which then
 * removes the note-ons that the keyboard switch or the suppressed-note table holds back.
 */
#include "engine/NoteQueues.h"

namespace lumivarex
{
namespace
{
constexpr uint8_t noteOnStatus = 0x90;  // channel 1
constexpr uint8_t noteOffStatus = 0x80; // channel 1

bool isNoteNumber (int note) noexcept { return note >= 0 && note < 128; }

void appendNote (juce::MidiBuffer& midi, uint8_t status, int note, int velocity)
{
    const uint8_t bytes[3] { status, (uint8_t) note, (uint8_t) velocity };
    // addEvent places an event after those already at the same position, so calls here keep their
    // order within sample 0.
    midi.addEvent (bytes, 3, 0);
}

struct HostNote
{
    bool isNote = false;
    bool isOn = false; // a 0x9n with velocity above 0
    int note = 0;
    int velocity = 0;
};

HostNote readHostNote (const juce::MidiMessageMetadata& m) noexcept
{
    HostNote h;

    // A message under three bytes stays marked as no note, which also keeps the reads of data[1]
    // and data[2] in bounds.
    if (m.numBytes < 3)
        return h;

    // Masking off the channel treats all 16 channels alike: 0x93 gives 0x90.
    const int type = m.data[0] & 0xf0;

    if (type != 0x80 && type != 0x90)
        return h;

    h.isNote = true;
    h.note = m.data[1];
    h.velocity = m.data[2];
    h.isOn = type == 0x90 && h.velocity > 0;
    return h;
}

bool dropsHostNote (const HostNote& h, bool keyboardNotesEnabled, const SuppressedNoteTable& suppressed) noexcept
{
    // Only note-ons are held back: a note-off must reach a note that was already sounding.
    if (! h.isNote || ! h.isOn)
        return false;

    // The range check must come first, as the table has only 128 flags.
    return ! keyboardNotesEnabled || (h.note < 128 && suppressed[(size_t) h.note].load (std::memory_order_relaxed));
}
} // namespace

//==============================================================================
bool pushUiNoteOn (UiNoteFifo& fifo, int note, int velocity) noexcept
{
    if (! isNoteNumber (note))
        return false;

    return fifo.ring.push ({ note, juce::jlimit (1, 127, velocity), true });
}

bool pushUiNoteOff (UiNoteFifo& fifo, int note) noexcept
{
    if (! isNoteNumber (note))
        return false;

    // One bit per note in four 32-bit words: note 61 sets bit 29 of word 1. Repeated note-offs for
    // a note merge into one until the next drain.
    if (! fifo.ring.push ({ note, 0, false }))
        fifo.overflowNoteOffs[(size_t) (note >> 5)].fetch_or (1u << (note & 31), std::memory_order_release);

    return true;
}

// audio thread
int drainUiNoteEvents (UiNoteFifo& fifo, juce::MidiBuffer& midi)
{
    int appended = fifo.ring.drainReady ([&midi] (const NoteEvent& e)
    {
        const int note = e.note & 127;

        if (e.isOn)
            appendNote (midi, noteOnStatus, note, juce::jlimit (1, 127, (int) e.velocity));
        else
            appendNote (midi, noteOffStatus, note, 0);
    });

    // Deferred note-offs go after the ring's events: any note-on they answer was queued earlier.
    for (size_t word = 0; word < fifo.overflowNoteOffs.size(); ++word)
    {
        // Reading and clearing in one atomic step means a note-off arriving meanwhile is either
        // taken here or left for the next drain.
        uint32_t bits = fifo.overflowNoteOffs[word].exchange (0, std::memory_order_acquire);

        // Stops once no set bits remain, so an empty word costs nothing.
        for (int bit = 0; bits != 0; ++bit, bits >>= 1)
        {
            if ((bits & 1u) != 0)
            {
                appendNote (midi, noteOffStatus, (int) word * 32 + bit, 0);
                ++appended;
            }
        }
    }

    return appended;
}

bool popNoteDisplayEvent (NoteDisplayFifo& fifo, NoteEvent& out) noexcept
{
    return fifo.pop (out);
}

// audio thread
bool postNoteDisplayEvent (NoteDisplayFifo& fifo, const NoteEvent& e) noexcept
{
    return fifo.push (e);
}

//==============================================================================
// audio thread
void filterHostNotes (juce::MidiBuffer& midi,
                      juce::MidiBuffer& scratch,
                      NoteDisplayFifo& display,
                      bool keyboardNotesEnabled,
                      const SuppressedNoteTable& suppressedNotes)
{
    bool anyDropped = false;

    for (const auto m : midi)
    {
        const auto h = readHostNote (m);

        if (! h.isNote)
            continue;

        // Posted before the drop decision, so the editor also sees notes that are held back.
        postNoteDisplayEvent (display, { h.note, h.velocity, h.isOn });
        // Once one drop is found the table is not asked again, but the loop runs on to post the
        // remaining notes.
        anyDropped = anyDropped || dropsHostNote (h, keyboardNotesEnabled, suppressedNotes);
    }

    if (! anyDropped)
        return;

    scratch.clear();

    // The flags are read again here and may have changed since the first pass; this pass alone
    // decides what is kept.
    for (const auto m : midi)
        if (! dropsHostNote (readHostNote (m), keyboardNotesEnabled, suppressedNotes))
            scratch.addEvent (m.data, m.numBytes, m.samplePosition);

    // The kept events are a subset, so midi's own storage holds them without growing.
    midi.clear();

    for (const auto m : scratch)
        midi.addEvent (m.data, m.numBytes, m.samplePosition);
}

//==============================================================================
void clearSuppressedNotes (SuppressedNoteTable& table) noexcept
{
    // Relaxed order is enough because each flag stands alone and guards no other data. The audio
    // thread may see the table partly cleared.
    for (auto& flag : table)
        flag.store (false, std::memory_order_relaxed);
}

bool isNoteSuppressed (const SuppressedNoteTable& table, int note) noexcept
{
    return isNoteNumber (note) && table[(size_t) note].load (std::memory_order_relaxed);
}

void setNoteSuppressed (SuppressedNoteTable& table, int note, bool on) noexcept
{
    if (isNoteNumber (note))
        table[(size_t) note].store (on, std::memory_order_relaxed);
}
} // namespace lumivarex

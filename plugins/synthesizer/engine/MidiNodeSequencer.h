#pragma once

#include "graph/MidiNodeRecord.h"

#include <cstdint>
#include <memory>

namespace lumivarex
{
/** One note event a MIDI node's engine produces within a block. */
struct MidiNodeEvent
{
    int32_t position = 0;
    int32_t note = 0;
    uint8_t velocity = 0;
    bool isOn = false;
};

/** One channel-1 note event of the block as a MIDI node receives it. */
struct MidiNodeInputEvent
{
    int32_t position = 0;
    int32_t note = 0;
    uint8_t velocity = 0;
    bool isOn = false;   // false: note-off or note-on of velocity 0
};

/** The events one slot produces in one block. Its room is allocated once; a slot run may
    start at most `noteOnLimit` notes, and the room left over always takes the note-offs
    those notes (and every note sounding before) can cause, so no note-off is ever lost. */
class MidiNodeEventList
{
public:
    static constexpr int defaultCapacity = 8192;
    static constexpr int defaultNoteOnLimit = 2048;

    explicit MidiNodeEventList (int capacity = defaultCapacity);

    void clear() noexcept { count = 0; noteOns = 0; }   // audio thread
    void setNoteOnLimit (int limit) noexcept { noteOnLimit = limit; }   // audio thread

    /** False when the note was refused (limit reached); the caller then does not start it. */
    bool addNoteOn (int position, int note, int velocity) noexcept;   // audio thread
    void addNoteOff (int position, int note) noexcept;   // audio thread

    int size() const noexcept { return count; }
    int capacity() const noexcept { return room; }
    int noteOnCount() const noexcept { return noteOns; }
    const MidiNodeEvent& operator[] (int i) const noexcept { return events[(size_t) i]; }
    const MidiNodeEvent* begin() const noexcept { return events.get(); }
    const MidiNodeEvent* end() const noexcept { return events.get() + count; }

private:
    std::unique_ptr<MidiNodeEvent[]> events;
    int room = 0;
    int count = 0;
    int noteOns = 0;
    int noteOnLimit = defaultNoteOnLimit;
};

/** The sequencer's runtime state of one slot; fixed size, kept across blocks. */
struct MidiNodeSlotState
{
    static constexpr int maxHeldNotes = 128;
    static constexpr int maxActiveNotes = 256;

    struct ActiveNote
    {
        int16_t note = 0;
        int32_t remainingTicks = 0;
        int16_t sourceNote = 0;
    };

    int heldNotes[maxHeldNotes] {};   // ascending, no duplicates
    int heldCount = 0;
    int arrivalOrder[maxHeldNotes] {};
    int arrivalCount = 0;
    ActiveNote activeNotes[maxActiveNotes] {};
    int activeCount = 0;
    int patternTick = 0;
    double tickAccumulator = 0.0;   // samples
    int stepIndex = 0;
    int ticksToNextStep = 0;
    int lastPlayedNote = -1;
    double phase = 0.0;
    bool released = false;

    void reset() noexcept;
};

/** Step-to-note order of the arpeggio directions: 0 up, 1 down, 2 up and down, 3 down and up,
    4 as played, 5 random. Returns 0..n - 1 (0 for n <= 0 or an unknown direction). */
int arpIndex (int direction, int step, int n) noexcept;

/** Runs one slot's sequencer over a block: updates the held notes from `input` (sorted by
    position), advances the clock at the node's tempo (or `hostTempo` when the node's is 0)
    and appends the notes it starts and ends to `events`. */
void runSequencer (MidiNodeSlotState& state, const MidiNodeRecord& record,
                   const MidiNodeInputEvent* input, int inputCount, int blockLength,
                   double sampleRate, double hostTempo, MidiNodeEventList& events) noexcept;   // audio thread
} // namespace lumivarex

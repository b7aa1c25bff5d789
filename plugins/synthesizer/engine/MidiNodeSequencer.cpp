/*
 * Turns the notes held on one slot into timed note-ons and note-offs, one block at a time.
 * runSequencer walks the block from one input event or tick boundary to the next, passing key
 * changes to handleInput and finished ticks to advance, which ends expired notes and then plays
 * the steps or pattern entries that are due. What must outlive a block sits in MidiNodeSlotState;
 * the Sequencer object is rebuilt on each call. Input has to be sorted by position. A note-on
 * refused by the event list leaves no active note, so note-ons and note-offs stay paired.
 */
#include "engine/MidiNodeSequencer.h"

#include "engine/MidiNodeEngine.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumivarex
{
//==============================================================================
MidiNodeEventList::MidiNodeEventList (int capacity)
    : events (new MidiNodeEvent[(size_t) std::max (1, capacity)]), room (std::max (1, capacity))
{
}

// audio thread
bool MidiNodeEventList::addNoteOn (int position, int note, int velocity) noexcept
{
    // The caller must look at the result: after false no note was started and none may be recorded
    // as active.
    if (noteOns >= noteOnLimit || count >= room)
        return false;
    events[(size_t) count++] = { position, note, (uint8_t) std::clamp (velocity, 0, 255), true };
    ++noteOns;
    return true;
}

// audio thread
void MidiNodeEventList::addNoteOff (int position, int note) noexcept
{
    // The note-on limit keeps room for every possible note-off; this guard only protects memory.
    if (count < room)
        events[(size_t) count++] = { position, note, 0, false };
}

//==============================================================================
void MidiNodeSlotState::reset() noexcept
{
    // Emits no note-offs, so whoever calls this must have dealt with sounding notes already. The
    // arrays keep old values, which the zero counts put out of reach.
    heldCount = 0;
    arrivalCount = 0;
    activeCount = 0;
    patternTick = 0;
    tickAccumulator = 0.0;
    stepIndex = 0;
    ticksToNextStep = 0;
    // -1 stands for no note played yet and makes resync do nothing.
    lastPlayedNote = -1;
    phase = 0.0;
    released = false;
}

//==============================================================================
int arpIndex (int direction, int step, int n) noexcept
{
    // Nothing to choose from; this also keeps the remainders below from dividing by zero.
    if (n <= 0)
        return 0;
    const auto wrap = [] (int i, int m) { const int r = i % m; return r < 0 ? r + m : r; };
    const auto upDown = [&]
    {
        if (n == 1)
            return 0;
        // Both end notes are played twice: for n = 3, steps 0 to 5 give 0, 1, 2, 2, 1, 0. Case 3
        // mirrors this to 2, 1, 0, 0, 1, 2.
        const int j = wrap (step, 2 * n);
        return j < n ? j : 2 * n - j - 1;
    };

    switch (direction)
    {
        case 0:
        // Case 4 counts up like case 0; the caller applies the index to the arrival order instead
        // of the pitch order.
        case 4: return wrap (step, n);
        case 1: return n - 1 - wrap (step, n);
        case 2: return upDown();
        case 3: return n - 1 - upDown();
        case 5: return juce::Random::getSystemRandom().nextInt (n);
        default: return 0;
    }
}

namespace
{
// With 96 ticks to a beat, as in runSequencer, this is 16 beats.
constexpr int ticksPerLoop = 1536;
// Wrapping here keeps the step counter from overflowing however long a chord is held.
constexpr int stepIndexModulo = 1 << 20;
constexpr double maxTempo = 6553.5;   // the node's own tempo range; keeps the tick loop bounded

class Sequencer
{
public:
    Sequencer (MidiNodeSlotState& s, const MidiNodeRecord& r, MidiNodeEventList& e) noexcept
        : state (s), record (r), events (e)
    {
        if (record.mode == 2)
        {
            // Modes other than 2 keep the full 0..1536 range. An empty or reversed loop becomes
            // one tick long: start 96 with end 96 gives 96..97.
            loopStart = std::min ((int) record.loopStartTicks, ticksPerLoop);
            loopEnd = (int) record.loopEndTicks >= loopStart + 1 ? std::min ((int) record.loopEndTicks, ticksPerLoop) : loopStart + 1;
        }
        // The length is a divisor in advance. Start 1536 with end 2000 puts both bounds at 1536,
        // and the floor of 1 prevents a division by zero.
        loopLength = std::max (loopEnd - loopStart, 1);
    }

    // Used when no time can pass: the held lists stay up to date, but no events are made and the
    // clock is left alone.
    void handleHeldOnly (const MidiNodeInputEvent& e) noexcept
    {
        const int n = e.note & 0x7f;
        if (e.isOn)
        {
            insertHeld (n);
        }
        else
        {
            removeHeld (n);
        }
    }

    void handleInput (const MidiNodeInputEvent& e) noexcept
    {
        const int n = e.note & 0x7f;
        const int p = std::max (0, (int) e.position);
        const int reaction = record.arpReactionMode;

        if (e.isOn)
        {
            // Reaction mode 2 latches: released notes go on playing until the next note-on
            // replaces the chord. With 60 and 64 latched after a release, a new 67 leaves just 67.
            if (reaction == 2 && state.released)
            {
                state.heldCount = 0;
                state.arrivalCount = 0;
                state.released = false;
            }
            // Read after the latch was cleared, so a note that replaces a latched chord counts as
            // the first one and resets the clock.
            const int before = state.heldCount;
            insertHeld (n);
            if (before == 0)
                resetClock();
            else if (reaction == 1)
                restart (p);
            else if (reaction != 3)
                resync();
            return;
        }

        if (reaction == 2)
        {
            // One release of a held note arms the replacement, even while other keys are still
            // down; the held list itself stays unchanged.
            if (isHeld (n))
                state.released = true;
            return;
        }

        removeHeld (n);
        // The index stands still after endActive because the next note has moved into its place.
        for (int i = 0; i < state.activeCount;)
        {
            if (state.activeNotes[i].sourceNote == n)
                endActive (i, p);
            else
                ++i;
        }
        if (state.heldCount > 0)
        {
            if (reaction == 1)
                restart (p);
            else if (reaction != 3)
                resync();
        }
    }

    // The next step is due at the end of the first tick, not at the key press itself: at 120 BPM
    // and 48000 Hz, 250 samples later. Sounding notes are untouched.
    void resetClock() noexcept
    {
        state.stepIndex = 0;
        state.ticksToNextStep = 0;
        state.patternTick = loopStart;
        state.tickAccumulator = 0.0;
        state.phase = 0.0;
    }

    // A tick window of `ticks` ticks ended at sample w.
    void advance (int64_t ticks, int w) noexcept
    {
        // Expired notes end before new ones start at the same sample, so a note as long as its
        // step is off before the next step's note-on.
        for (int i = 0; i < state.activeCount;)
        {
            auto& a = state.activeNotes[i];
            if ((int64_t) a.remainingTicks - ticks <= 0)
            {
                endActive (i, w);
            }
            else
            {
                a.remainingTicks = (int32_t) (a.remainingTicks - ticks);
                ++i;
            }
        }

        if (record.mode == 2)
        {
            int64_t b = state.patternTick;
            // A position left over from other loop settings may lie outside the present loop.
            if (b < loopStart || b >= loopEnd)
                b = loopStart;
            // The end wraps back into the loop: in 0..1536, one tick from 1535 ends at 0, and
            // playPattern sees an end that is not above its beginning.
            int64_t e = b + ticks;
            if (e >= loopEnd)
                e = loopStart + (e - loopStart) % loopLength;
            playPattern ((int) b, (int) e, w);
            state.patternTick = (int) e;
            return;
        }

        // A window longer than a step plays several steps, all placed at sample w.
        while (ticks > 0)
        {
            if (state.ticksToNextStep <= 0)
            {
                if (record.mode == 3)
                    playOctaveStep (w);
                else if (record.mode == 0)
                    playArpStep (w);
                else
                    playScaleStep (w);
                state.stepIndex = (state.stepIndex + 1) % stepIndexModulo;
                // The duration is read at each step, so a changed setting applies once the current
                // step has run out.
                state.ticksToNextStep = std::max (1, (int) record.stepDurationTicks);
            }
            const int64_t take = std::min ((int64_t) state.ticksToNextStep, ticks);
            state.ticksToNextStep -= (int) take;
            ticks -= take;
        }
    }

private:
    MidiNodeSlotState& state;
    const MidiNodeRecord& record;
    MidiNodeEventList& events;
    int loopStart = 0;
    int loopEnd = ticksPerLoop;
    int loopLength = ticksPerLoop;

    bool isHeld (int n) const noexcept
    {
        return std::find (state.heldNotes, state.heldNotes + state.heldCount, n) != state.heldNotes + state.heldCount;
    }

    // Keeps heldNotes sorted by rising pitch and arrivalOrder in playing order. A repeated note-on
    // for a held note changes neither list.
    void insertHeld (int n) noexcept
    {
        if (! isHeld (n) && state.heldCount < MidiNodeSlotState::maxHeldNotes)
        {
            int i = state.heldCount;
            while (i > 0 && state.heldNotes[i - 1] > n)
            {
                state.heldNotes[i] = state.heldNotes[i - 1];
                --i;
            }
            state.heldNotes[i] = n;
            ++state.heldCount;
        }
        auto* arrivalEnd = state.arrivalOrder + state.arrivalCount;
        if (std::find (state.arrivalOrder, arrivalEnd, n) == arrivalEnd && state.arrivalCount < MidiNodeSlotState::maxHeldNotes)
            state.arrivalOrder[state.arrivalCount++] = n;
    }

    void removeHeld (int n) noexcept
    {
        state.heldCount = (int) (std::remove (state.heldNotes, state.heldNotes + state.heldCount, n) - state.heldNotes);
        state.arrivalCount = (int) (std::remove (state.arrivalOrder, state.arrivalOrder + state.arrivalCount, n) - state.arrivalOrder);
    }

    // Closes the gap without reordering, so index 0 remains the oldest note, which startNote
    // relies on when it needs room.
    void endActive (int i, int position) noexcept
    {
        events.addNoteOff (position, state.activeNotes[i].note);
        std::copy (state.activeNotes + i + 1, state.activeNotes + state.activeCount, state.activeNotes + i);
        --state.activeCount;
    }

    // Called before a pitch is struck again, so one pitch does not get two overlapping note-ons.
    void endPitch (int pitch, int position) noexcept
    {
        for (int i = 0; i < state.activeCount;)
        {
            if (state.activeNotes[i].note == pitch)
                endActive (i, position);
            else
                ++i;
        }
    }

    void restart (int position) noexcept
    {
        while (state.activeCount > 0)
            endActive (0, position);
        resetClock();
    }

    void startNote (int position, int note, int velocity, int lengthTicks, int sourceNote) noexcept
    {
        // With the table full, the oldest note gives way.
        if (state.activeCount >= MidiNodeSlotState::maxActiveNotes)
            endActive (0, position);
        // A refused note is never started, so it needs no note-off either.
        if (! events.addNoteOn (position, note, velocity))
            return;
        state.activeNotes[state.activeCount++] = { (int16_t) note, (int32_t) std::max (1, lengthTicks), (int16_t) sourceNote };
    }

    // Continues the arpeggio from the note after the last one played instead of starting over.
    void resync() noexcept
    {
        const int direction = record.arpDirection;
        const int n = state.heldCount;
        // Only mode 0 with directions 0 to 3 follows pitch order; arrival order and random choice
        // have no next note by pitch.
        if (record.mode != 0 || state.lastPlayedNote < 0 || n == 0 || direction > 3)
            return;

        int target = -1;
        // Rising directions look for the lowest held note above the last one played, falling ones
        // for the highest below it. With 60, 64, 65, 67 held and 64 played last, rising picks 65.
        // If none is left, they wrap to the other end.
        if (direction == 0 || direction == 2)
        {
            for (int i = 0; i < n && target < 0; ++i)
                if (state.heldNotes[i] > state.lastPlayedNote)
                    target = i;
            if (target < 0)
                target = 0;
        }
        else
        {
            for (int i = n - 1; i >= 0 && target < 0; --i)
                if (state.heldNotes[i] < state.lastPlayedNote)
                    target = i;
            if (target < 0)
                target = n - 1;
        }

        // Looks for the first step that yields the target; the range covers a full up-down cycle
        // of 2n steps. Directions 2 and 3 therefore continue in the first half of their cycle.
        for (int i = 0; i <= 2 * n + 1; ++i)
        {
            if (arpIndex (direction, i, n) == target)
            {
                state.stepIndex = i;
                return;
            }
        }
    }

    // publishAllMidiNodes passes records on as they stand, so ranges the setters enforce are
    // applied again here.
    int stepVelocity() const noexcept { return std::clamp ((int) record.stepVelocity, 1, 127); }
    int stepDuration() const noexcept { return std::max (1, (int) record.stepDurationTicks); }

    int stepNoteLength() const noexcept
    {
        // A set length is cut to the step, so 36 ticks in a 24-tick step last 24; 0 fills the
        // whole step.
        return record.noteLengthTicks != 0 ? std::max (1, std::min ((int) record.noteLengthTicks, stepDuration())) : stepDuration();
    }

    void playArpStep (int w) noexcept
    {
        const int n = state.heldCount;
        if (n <= 0)
            return;
        const int index = arpIndex (record.arpDirection, state.stepIndex, n);
        const int note = record.arpDirection == 4 && state.arrivalCount > index ? state.arrivalOrder[index] : state.heldNotes[index];
        // The pitch may still sound from a step begun under a longer duration, or from before a
        // latched chord was replaced.
        endPitch (note, w);
        state.lastPlayedNote = note;
        // The lowest held note is recorded as the source, whichever note is played, so releasing
        // that key is what ends this note early in handleInput.
        startNote (w, note, stepVelocity(), stepNoteLength(), state.heldNotes[0]);
    }

    void playScaleStep (int w) noexcept
    {
        if (state.heldCount <= 0)
            return;
        const int steps = std::clamp ((int) record.stepCount, 1, 16);
        const int d = arpIndex (record.arpDirection, state.stepIndex, steps);
        const int length = stepNoteLength();
        for (int h = 0; h < state.heldCount; ++h)
        {
            const int m = state.heldNotes[h];
            // The step moves each held note by scale degrees, not semitones: in C major, 60 with d
            // = 2 gives 64. A held 61 is first mapped down to 60.
            const int note = MidiNodeEngine::scaleDegreeToNote (record.scaleId, record.keyRoot,
                                                                d + MidiNodeEngine::noteToScaleDegree (record.scaleId, record.keyRoot, m));
            // Each held note carries one voice, so its previous step ends before the next starts.
            for (int i = 0; i < state.activeCount;)
            {
                if (state.activeNotes[i].sourceNote == m)
                    endActive (i, w);
                else
                    ++i;
            }
            startNote (w, note, stepVelocity(), length, m);
        }
    }

    void playPattern (int b, int e, int w) noexcept
    {
        if (state.heldCount <= 0)
            return;
        const int count = record.usedArpNoteCount();
        for (int k = 0; k < count; ++k)
        {
            const auto& entry = record.arpNotes[k];
            const int start = entry.startTicks;
            // Uses the record's own bounds, so an empty loop plays nothing although the clock runs
            // a one-tick loop.
            if (start < (int) record.loopStartTicks || start >= (int) record.loopEndTicks)
                continue;
            // If the window wrapped, entries from b to the loop end and from the loop start to e
            // are due. b equal to e means the whole loop was crossed.
            const bool inWindow = b < e ? (b <= start && start < e) : (start >= b || start < e);
            if (! inWindow)
                continue;
            for (int h = 0; h < state.heldCount; ++h)
            {
                const int m = state.heldNotes[h];
                const int note = MidiNodeEngine::scaleDegreeToNote (record.scaleId, record.keyRoot,
                                                                    entry.pitch + MidiNodeEngine::noteToScaleDegree (record.scaleId, record.keyRoot, m));
                // The length is not limited to the loop or to the next entry, so pattern notes may
                // overlap.
                startNote (w, note, std::clamp ((int) entry.velocity, 1, 127), std::max (1, (int) entry.lengthTicks), m);
            }
        }
    }

    void playOctaveStep (int w) noexcept
    {
        const int n = state.heldCount;
        if (n <= 0)
            return;
        const int direction = record.arpDirection;
        const int octaves = std::clamp ((int) record.octaveRange, 1, 3);
        const bool inclusive = record.upDownInclusive;
        const bool single = n * octaves <= 1;
        // Counts the positions in the run: 3 held notes over 2 octaves make 6.
        const int f = single ? 1 : n * octaves;

        int period = f;
        if (direction == 2 || direction == 3)
            period = single ? 1 : (inclusive ? 2 * f : std::max (2 * f - 2, 1));
        // Up-down over 6 positions takes 12 steps when both ends repeat and 10 when they do not.
        const int p = std::max (period, 1);

        // The phase is a fraction of the cycle, so the relative place survives a change in the
        // number of held notes. Rounding absorbs the error of repeated additions, and the
        // remainder turns a phase just below 1 back into step 0.
        const int l = (int) ((int64_t) std::llround ((double) period * state.phase) % p);
        int r = l % f;
        if (direction == 1)
        {
            r = f - r - 1;
        }
        else if (direction == 2 || direction == 3)
        {
            const int t = inclusive ? 2 * f : 2 * f - 2;
            const int j = t > 0 ? l % t : 0;
            // With 6 positions and no repeated ends, steps 5, 6, 7 give 5, 4, 3; with repeated
            // ends they give 5, 5, 4.
            int u = j < f ? j : (inclusive ? 2 * f - j - 1 : 2 * f - j - 2);
            if (direction == 3)
                u = f - u - 1;
            r = std::clamp (u, 0, f - 1);
        }
        else if (direction == 5)
        {
            r = juce::Random::getSystemRandom().nextInt (f);
        }
        if (single || direction > 5)
            r = 0;

        // Arrival order is used only when both lists have the same length, so the index fits
        // either one.
        const bool byArrival = direction == 4 && state.arrivalCount == n;
        const int* list = byArrival ? state.arrivalOrder : state.heldNotes;
        // Position 4 of 60, 64, 67 is the second note one octave up: 64 + 12 = 76. Notes past 127
        // are held at 127.
        const int note = std::clamp (list[r % n] + 12 * (r / n), 0, 127);

        int length = stepDuration();
        if (record.noteLengthTicks != 0)
            length = std::min (length, (int) record.noteLengthTicks);
        else
            length = length * std::clamp ((int) record.gatePercent, 1, 100) / 100;
        length = std::max (1, length);

        endPitch (note, w);
        state.lastPlayedNote = note;
        startNote (w, note, stepVelocity(), length, state.heldNotes[0]);

        state.phase += 1.0 / p;
        if (state.phase >= 1.0)
            state.phase -= std::floor (state.phase);
    }
};
} // namespace

// audio thread
void runSequencer (MidiNodeSlotState& state, const MidiNodeRecord& record,
                   const MidiNodeInputEvent* input, int inputCount, int blockLength,
                   double sampleRate, double hostTempo, MidiNodeEventList& events) noexcept
{
    Sequencer sequencer (state, record, events);
    if (input == nullptr)
        inputCount = 0;

    // The negated comparison also catches a rate that is not a number. Key changes are still
    // recorded, so no held note is left behind.
    if (blockLength < 1 || ! (sampleRate > 0.0))
    {
        for (int i = 0; i < inputCount; ++i)
            sequencer.handleHeldOnly (input[i]);
        return;
    }

    double tempo = record.bpmTimes10 != 0 ? record.bpmTimes10 / 10.0 : hostTempo;
    // Written as a negation so that a host tempo that is not a number also becomes 20.
    if (! (tempo >= 20.0))
        tempo = 20.0;
    tempo = std::min (tempo, maxTempo);
    // 96 ticks make a beat: 120 BPM at 48000 Hz gives 24000 samples per beat and 250 per tick.
    const double samplesPerTick = 60.0 / tempo * sampleRate / 96.0;

    int next = 0;
    int o = 0;
    for (;;)
    {
        // A tick ending on the same sample as an event has already been handled by advance in the
        // previous pass, so the tick comes first.
        while (next < inputCount && input[next].position <= o)
            sequencer.handleInput (input[next++]);

        const int t = next < inputCount ? (int) input[next].position : blockLength;
        // Rounding up finds the first sample at which a tick is complete. After a tempo rise the
        // accumulator may already exceed a tick; the floor of 1 still moves the loop forward.
        const int untilTick = std::max (1, (int) std::ceil (samplesPerTick - state.tickAccumulator));
        const int w = std::min ({ o + untilTick, t, blockLength });

        state.tickAccumulator += std::max (w - o, 1);
        const auto elapsed = (int64_t) std::floor (state.tickAccumulator / samplesPerTick);
        if (elapsed > 0)
        {
            // The fraction is carried over, so ticks do not drift: at 44100 Hz and 120 BPM a tick
            // is 229.6875 samples, and the first ends after 230 with 0.3125 left.
            state.tickAccumulator -= (double) elapsed * samplesPerTick;
            // w can equal blockLength, so an event may carry a position one past the block's last
            // sample.
            sequencer.advance (elapsed, w);
        }

        if (w >= blockLength)
        {
            // Events placed at or after the block's end are still applied, so a late note-off is
            // not lost.
            while (next < inputCount)
                sequencer.handleInput (input[next++]);
            return;
        }
        o = w;
    }
}
} // namespace lumivarex

/*
 * Turns a block's incoming MIDI into the host's own events plus the notes of the running MIDI
 * nodes, where each node slot plays on a channel of its own. Settings and routing masks are
 * published by the setters and adopted at the start of process(). There, slots that stopped or
 * were replaced first end their notes, then the channel-1 notes become the nodes' input, the
 * host's events are copied, and each running slot generates its events. Everything gathers in one
 * output buffer that is finally swapped with the caller's. The order matters, because events at
 * the same position keep the order in which they were added.
 */
#include "engine/MidiNodeEngine.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace lumivarex
{
namespace
{
// Semitone offsets above the root, ascending from 0, which noteToScaleDegree() relies on. Only the
// first degreeCount entries count; the rest are zero filling.
struct ScaleRow
{
    int degreeCount;
    int degrees[12];
};

// "Chromatic", "Major", "Natural Minor", "Harmonic Minor", "Melodic Minor", "Dorian", "Phrygian",
// "Lydian", "Mixolydian", "Locrian", "Major Pentatonic", "Minor Pentatonic", "Blues".
constexpr ScaleRow scaleRows[] = {
    { 12, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
    { 7, { 0, 2, 4, 5, 7, 9, 11 } },
    { 7, { 0, 2, 3, 5, 7, 8, 10 } },
    { 7, { 0, 2, 3, 5, 7, 8, 11 } },
    { 7, { 0, 2, 3, 5, 7, 9, 11 } },
    { 7, { 0, 2, 3, 5, 7, 9, 10 } },
    { 7, { 0, 1, 3, 5, 7, 8, 10 } },
    { 7, { 0, 2, 4, 6, 7, 9, 11 } },
    { 7, { 0, 2, 4, 5, 7, 9, 10 } },
    { 7, { 0, 1, 3, 5, 6, 8, 10 } },
    { 5, { 0, 2, 4, 7, 9 } },
    { 5, { 0, 3, 5, 7, 10 } },
    { 6, { 0, 3, 5, 6, 7, 10 } },
};
constexpr int numScales = (int) (sizeof (scaleRows) / sizeof (scaleRows[0]));

// An unknown scale id falls back to the first row, so the lookup never leaves the table.
const ScaleRow& scaleRow (int scaleId) noexcept
{
    return scaleRows[scaleId >= 0 && scaleId < numScales ? scaleId : 0];
}

// Rounds towards minus infinity, where C++ division rounds towards zero: floorDiv (-1, 7) is -1,
// not 0. Degrees below the root need this to land in the octave beneath.
int floorDiv (int a, int b) noexcept
{
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// At least 1, because a note-on with velocity 0 would be read as a note-off.
int velocityByte (int velocity) noexcept { return std::clamp (velocity, 1, 127); }
} // namespace

//==============================================================================
int MidiNodeEngine::scaleDegreeToNote (int scaleId, int root, int degree) noexcept
{
    // Example for row 1 with root 60: degree 8 is one octave and index 1, so 60 + 2 + 12 = 74.
    // Degree -1 is octave -1 and index 6, so 60 + 11 - 12 = 59.
    const auto& row = scaleRow (scaleId);
    const int octaves = floorDiv (degree, row.degreeCount);
    const int index = degree - octaves * row.degreeCount;
    return std::clamp (root + row.degrees[index] + 12 * octaves, 0, 127);
}

int MidiNodeEngine::noteToScaleDegree (int scaleId, int root, int note) noexcept
{
    const auto& row = scaleRow (scaleId);
    const int offset = note - root;
    // The second modulo makes the pitch class non-negative for notes below the root, and
    // subtracting it leaves an exact multiple of 12 for the octave.
    const int p = ((offset % 12) + 12) % 12;
    const int octave = (offset - p) / 12;
    int index = 0;
    // Ends at the highest degree not above the note, so a note between two degrees takes the lower
    // one. Row 1, root 60, note 58: p is 10, octave -1, index 5, which gives degree 5 - 7 = -2,
    // and that is note 57.
    for (int i = 0; i < row.degreeCount; ++i)
        if (row.degrees[i] <= p)
            index = i;
    return index + row.degreeCount * octave;
}

//==============================================================================
MidiNodeEngine::MidiNodeEngine()
    : input (new MidiNodeInputEvent[(size_t) maxInputNotes])
{
    for (auto& config : pendingConfigs)
        config = std::make_unique<Published<SlotConfig>>();
    // Reserved here and again in prepare(), so that process() starts with a buffer of this size.
    output.ensureSize (midiBufferBytes);
    for (auto& slot : runtime)
        slot.sequencer.reset();
}

void MidiNodeEngine::prepare (double newSampleRate, int newBlockSize)
{
    // Values that are not positive are ignored and the previous ones stay.
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
    if (newBlockSize > 0)
        blockSize = newBlockSize;
    for (auto& slot : runtime)
    {
        // The record of sounding notes is dropped without sending note-offs, so notes still
        // sounding from before are not ended here.
        slot.sequencer.reset();
        slot.chords.clear();
        slot.sounding.fill (false);
        slot.soundingCount = 0;
    }
    for (auto& channel : hostNoteChannel)
        channel.fill (0);
    output.ensureSize (midiBufferBytes);
    resting = false;
}

void MidiNodeEngine::setSlotConfig (int slot, const MidiNodeRecord* record)
{
    if (slot < 0 || slot >= numSlots)
        return;
    auto& published = *pendingConfigs[(size_t) slot];
    auto& config = published.writeBuffer();
    if (record != nullptr)
    {
        config.used = true;
        config.record = *record;
    }
    else
    {
        config.used = false;
        // Counts removals. If a slot is emptied and filled again with the same node between two
        // blocks, process() sees only the latest settings, and the changed count is what tells it
        // to end the old notes.
        ++releaseCounts[(size_t) slot];
    }
    config.releaseCount = releaseCounts[(size_t) slot];
    published.publish();
    // Raised after the publish, so a block that reads the new count can also see the settings it
    // stands for.
    settingsHandedOver.fetch_add (1, std::memory_order_release);
}

void MidiNodeEngine::setRoutingMasks (const MidiSourceMasks& newMasks)
{
    // Unchanged masks (most compiles) are not handed over again. Compared as bytes: they are
    // nothing but words, with no padding between them.
    static_assert (std::has_unique_object_representations<MidiSourceMasks>::value, "no padding to compare");
    if (std::memcmp (&newMasks, &publishedMasks, sizeof (MidiSourceMasks)) == 0)
        return;
    publishedMasks = newMasks;
    pendingMasks.publish (newMasks);
    settingsHandedOver.fetch_add (1, std::memory_order_release);
}

bool MidiNodeEngine::isSlotRunning (int slot) const noexcept
{
    return slot >= 0 && slot < numSlots && runtime[(size_t) slot].running;
}

bool MidiNodeEngine::isRouted (int slotIndex) const noexcept
{
    if (slotIndex < 0 || slotIndex >= numSlots)
        return false;
    // Bit 0 is not a node slot; slot index 3 is bit 4, the same number as the zero-based channel
    // its notes are sent on.
    const uint32_t bit = 1u << (slotIndex + 1);
    if ((masks.harmonyMaskUnion & bit) != 0)
        return true;
    const auto any = [bit] (const auto& list)
    { return std::any_of (list.begin(), list.end(), [bit] (uint32_t m) { return (m & bit) != 0; }); };
    return any (masks.oscMask) || any (masks.instrumentMask) || any (masks.rackMask);
}

//==============================================================================
// audio thread
void MidiNodeEngine::process (juce::MidiBuffer& midi, int numSamples, double newSampleRate, double hostTempo) noexcept
{
    sampleRate = newSampleRate;
    blockSize = numSamples;
    // Taken before the settings: one handed over meanwhile is taken again at the next block.
    settingsTaken = settingsHandedOver.load (std::memory_order_acquire);
    if (pendingMasks.acquireLatest())
        masks = pendingMasks.current();

    output.clear();
    // One budget of note-ons for the block, shared by all slots; earlier slots draw on it first.
    noteOnsLeft = maxNoteOnsPerBlock;

    // Adopt the slots' settings. A slot that stops running, or now holds another node or
    // engine, first ends every note it started, before any other event of the block.
    bool anyRunning = false;
    for (int k = 0; k < numSlots; ++k)
    {
        auto& published = *pendingConfigs[(size_t) k];
        published.acquireLatest();
        const auto& config = published.current();
        const auto& record = config.record;
        auto& slot = runtime[(size_t) k];

        // A node that no mask refers to does not run, even if it is enabled.
        const bool runs = config.used && record.enabled && isRouted (record.slotIndex);
        // Tabs other than 1 and 2 all mean pass-through, so a change among them does not count as
        // a new engine.
        const uint8_t kind = record.activeTab == 1 || record.activeTab == 2 ? record.activeTab : 0;
        const bool replaced = config.releaseCount != slot.releaseCount || record.id != slot.nodeId || kind != slot.engineKind;

        // Flushing comes before the slot's channel is set again further down, so the note-offs go
        // to the channel the slot last played on.
        if (replaced || ! runs)
        {
            if (slot.soundingCount > 0)
                flushSlot (slot);
            // An idle slot that stays idle skips this, so its state is not reset again in each
            // block.
            if (slot.running || replaced)
            {
                slot.sequencer.reset();
                slot.chords.clear();
            }
            slot.releaseCount = config.releaseCount;
            slot.nodeId = record.id;
            slot.engineKind = kind;
        }
        slot.running = runs;
        anyRunning = anyRunning || runs;
    }

    // The node's input: the channel-1 notes of the block as it arrived.
    inputCount = 0;
    if (anyRunning)
    {
        for (const auto m : midi)
        {
            if (m.numBytes < 3 || inputCount >= maxInputNotes)
                continue;
            const int status = m.data[0];
            const int type = status & 0xf0;
            // Only channel 1 feeds the nodes, and only its notes; the status nibble 0 stands for
            // channel 1.
            if ((type != 0x80 && type != 0x90) || (status & 0x0f) != 0)
                continue;
            auto& e = input[(size_t) inputCount++];
            e.position = m.samplePosition;
            e.note = m.data[1] & 0x7f;
            e.velocity = m.data[2];
            e.isOn = type == 0x90 && m.data[2] > 0;
        }
    }

    copyHostEvents (midi, anyRunning);
    // Tells apart who played on a channel. With nodes running, each zero-based channel is its own
    // source, with 0 for the host; without them, each channel carries the host's notes and counts
    // as source 0.
    for (int c = 0; c < 16; ++c)
        channelSources[(size_t) c] = anyRunning ? (uint8_t) c : (uint8_t) 0;

    for (int k = 0; k < numSlots; ++k)
    {
        auto& slot = runtime[(size_t) k];
        if (! slot.running)
            continue;
        const auto& record = pendingConfigs[(size_t) k]->current().record;

        events.clear();
        // A slot may use its own limit or what is left of the block's budget, whichever is
        // smaller, so the remainder never falls below 0.
        events.setNoteOnLimit (std::min (MidiNodeEventList::defaultNoteOnLimit, noteOnsLeft));
        if (slot.engineKind == 1)
            runSequencer (slot.sequencer, record, input.get(), inputCount, numSamples, sampleRate, hostTempo, events);
        else if (slot.engineKind == 2)
            runChordPlayer (slot, record);
        else
            runPassThrough();
        noteOnsLeft -= events.noteOnCount();

        // Slot index 0 plays on channel 2, because channel 1 belongs to the host's notes while
        // nodes run.
        slot.channel = record.slotIndex >= 0 && record.slotIndex < numSlots ? record.slotIndex + 2 : 1;
        emitSlotEvents (slot);
    }

    // Must come last: the input and host copies above read the caller's buffer, which now becomes
    // the output storage of the next block.
    midi.swapWith (output);
    // A slot that stopped has flushed its notes and reset its state above.
    resting = ! anyRunning;
}

// audio thread
void MidiNodeEngine::flushSlot (SlotRuntime& slot) noexcept
{
    // Sends the note-offs at position 0 and leaves the flags and their count at zero together,
    // since the count decides whether a flush is needed.
    const int channel = std::clamp (slot.channel, 1, 16);
    for (int note = 0; note < 128; ++note)
    {
        if (! slot.sounding[(size_t) note])
            continue;
        const uint8_t off[3] = { (uint8_t) (0x80 | (channel - 1)), (uint8_t) note, 0 };
        output.addEvent (off, 3, 0);
        slot.sounding[(size_t) note] = false;
    }
    slot.soundingCount = 0;
}

// audio thread
void MidiNodeEngine::copyHostEvents (const juce::MidiBuffer& midi, bool toChannelOne) noexcept
{
    for (const auto m : midi)
    {
        // Messages too short to be notes get status 0 and so take the path that copies them
        // unchanged, as controllers and system messages do.
        const int status = m.numBytes >= 3 ? m.data[0] : 0;
        const int type = status & 0xf0;
        if (type != 0x80 && type != 0x90)
        {
            output.addEvent (m.data, m.numBytes, m.samplePosition);
            continue;
        }

        const int inChannel = status & 0x0f;
        const int note = m.data[1] & 0x7f;
        auto& sentOn = hostNoteChannel[(size_t) inChannel][(size_t) note];

        if (type == 0x90 && m.data[2] > 0)
        {
            // While no node runs, notes keep their channel so per-channel (MPE) expression
            // stays with them; with nodes running the channels 2..16 belong to the nodes.
            const int outChannel = toChannelOne ? 0 : inChannel;
            // Stored plus one, so that 0 can mean no note-on.
            sentOn = (uint8_t) (outChannel + 1);
            const uint8_t on[3] = { (uint8_t) (0x90 | outChannel), (uint8_t) note, (uint8_t) std::min ((int) m.data[2], 127) };
            output.addEvent (on, 3, m.samplePosition);
            continue;
        }

        // A note-off follows its note-on's channel.
        const int outChannel = sentOn != 0 ? sentOn - 1 : (toChannelOne ? 0 : inChannel);
        sentOn = 0;
        // An unmoved note-off is forwarded as it came, which keeps its release velocity.
        if (outChannel == inChannel && ! toChannelOne)
        {
            output.addEvent (m.data, m.numBytes, m.samplePosition);
            continue;
        }
        const uint8_t off[3] = { (uint8_t) (0x80 | outChannel), (uint8_t) note, 0 };
        output.addEvent (off, 3, m.samplePosition);
    }
}

// audio thread
void MidiNodeEngine::runPassThrough() noexcept
{
    for (int i = 0; i < inputCount; ++i)
    {
        const auto& e = input[(size_t) i];
        if (e.isOn)
            events.addNoteOn (e.position, e.note, e.velocity);
        else
            events.addNoteOff (e.position, e.note);
    }
}

// audio thread
void MidiNodeEngine::releaseChord (SoundingChordList& list, int position, int note) noexcept
{
    // Ends the notes of each entry started by this source note and closes the gaps in place. With
    // three entries and a match in the middle, the third moves to index 1 and the count becomes 2.
    // The write index never passes the read index, so no unread entry is lost.
    int kept = 0;
    for (int i = 0; i < list.count; ++i)
    {
        const auto& entry = list.entries[i];
        if (entry.sourceNote == note)
        {
            for (int j = 0; j < entry.noteCount; ++j)
                events.addNoteOff (position, entry.notes[j]);
            continue;
        }
        list.entries[kept++] = entry;
    }
    list.count = kept;
}

// audio thread
void MidiNodeEngine::runChordPlayer (SlotRuntime& slot, const MidiNodeRecord& record) noexcept
{
    auto& list = slot.chords;
    const int slotCount = record.usedChordSlotCount();
    for (int i = 0; i < inputCount; ++i)
    {
        const auto& e = input[(size_t) i];
        const int n = e.note & 0x7f;
        // Runs for note-ons too: pressing a note again before its release ends its old chord
        // first, so a source note has at most one entry.
        releaseChord (list, e.position, n);
        if (! e.isOn || list.count >= SoundingChordList::maxEntries)
            continue;

        // The first chord slot that learned this note and holds any notes wins; without one, the
        // played note itself sounds with its own velocity.
        const ChordSlot* chord = nullptr;
        for (int c = 0; c < slotCount && chord == nullptr; ++c)
            if (record.chordSlots[c].learnedNote == n && record.chordSlots[c].usedNoteCount() > 0)
                chord = &record.chordSlots[c];

        auto& entry = list.entries[list.count];
        entry.sourceNote = (int16_t) n;
        entry.noteCount = 0;
        if (chord != nullptr)
        {
            const int velocity = velocityByte (chord->velocity);
            for (int j = 0; j < chord->usedNoteCount(); ++j)
            {
                const int note = chord->notes[j] & 0x7f;
                // Only notes the event list accepted are remembered. Once the note-on limit is
                // reached the rest are left out, and releasing the chord then ends just what was
                // started.
                if (events.addNoteOn (e.position, note, velocity))
                    entry.notes[entry.noteCount++] = (uint8_t) note;
            }
        }
        else if (events.addNoteOn (e.position, n, velocityByte (e.velocity)))
        {
            entry.notes[entry.noteCount++] = (uint8_t) n;
        }
        // The entry counts even if no note was accepted; the release of its source note removes it
        // again.
        ++list.count;
    }
}

// audio thread
void MidiNodeEngine::emitSlotEvents (SlotRuntime& slot) noexcept
{
    const int channelBits = std::clamp (slot.channel, 1, 16) - 1;
    // A tick on the block's last boundary belongs to this block; keep it inside it.
    const int lastPosition = std::max (0, blockSize - 1);
    for (const auto& e : events)
    {
        const int note = e.note & 0x7f;
        const int position = std::clamp ((int) e.position, 0, lastPosition);
        auto& on = slot.sounding[(size_t) note];
        if (e.isOn)
        {
            const uint8_t bytes[3] = { (uint8_t) (0x90 | channelBits), (uint8_t) note, (uint8_t) velocityByte (e.velocity) };
            output.addEvent (bytes, 3, position);
            // The count follows the flags, not the events: a note-on for a note already sounding
            // is sent again but counted once, and one note-off ends it.
            if (! on)
                ++slot.soundingCount;
            on = true;
        }
        else if (on)
        {
            // A note that is not sounding needs no note-off; this bounds the block's events.
            const uint8_t bytes[3] = { (uint8_t) (0x80 | channelBits), (uint8_t) note, 0 };
            output.addEvent (bytes, 3, position);
            on = false;
            --slot.soundingCount;
        }
    }
}
} // namespace lumivarex

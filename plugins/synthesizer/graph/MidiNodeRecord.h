#pragma once

#include "graph/CountLimits.h"

#include "graph/NodeUuid.h"

#include <cstdint>
#include <type_traits>

namespace lumivarex
{

/** One note of a MIDI node's arpeggiator pattern. */
struct ArpNote
{
    int16_t pitch = 0;
    uint16_t startTicks = 0;
    uint16_t lengthTicks = 0;
    uint8_t velocity = 100;
};

/** One chord slot of a MIDI node. */
struct ChordSlot
{
    static constexpr int maxNotes = 8;

    int16_t learnedNote = -1;
    uint8_t noteCount = 0;
    uint8_t velocity = 100;
    int8_t notes[maxNotes] {};

    void setNoteCount (int count) noexcept
    {
        noteCount = static_cast<uint8_t> (limitCount (count, maxNotes));
    }

    int usedNoteCount() const noexcept { return noteCount > maxNotes ? maxNotes : static_cast<int> (noteCount); }
};

/** The settings of one MIDI node; a plain value that the MIDI node pool copies whole. */
struct MidiNodeRecord
{
    static constexpr int maxArpNotes = 128;
    static constexpr int maxChordSlots = 32;
    static constexpr int deviceFilterSize = 64;

    int32_t slotIndex = -1;
    NodeUuid id;
    uint8_t activeTab = 0;
    uint8_t mode = 0;
    uint8_t scaleId = 0;
    uint8_t keyRoot = 0;
    uint16_t bpmTimes10 = 1200;
    char deviceFilter[deviceFilterSize] {};
    ArpNote arpNotes[maxArpNotes];
    uint8_t arpNoteCount = 0;
    uint8_t stepCount = 8;
    uint16_t stepDurationTicks = 24;
    uint8_t stepVelocity = 100;
    uint8_t arpDirection = 0;
    uint8_t arpReactionMode = 0;
    uint16_t noteLengthTicks = 0;
    uint8_t octaveRange = 1;
    uint8_t gatePercent = 70;
    bool upDownInclusive = true;
    uint16_t loopStartTicks = 0;
    uint16_t loopEndTicks = 1536;
    uint16_t zoomTimes10 = 40;
    uint8_t gridDivision = 4;
    bool snapEnabled = true;
    ChordSlot chordSlots[maxChordSlots];
    uint8_t chordSlotCount = 0;
    bool enabled = true;

    /** Every default and a new random id. */
    MidiNodeRecord();

    void setArpNoteCount (int count) noexcept;
    int usedArpNoteCount() const noexcept;

    void setChordSlotCount (int count) noexcept;
    int usedChordSlotCount() const noexcept;

    /** Stores at most 63 bytes of the UTF-8 text, cut at a character boundary, NUL-terminated. */
    void setDeviceFilter (const char* utf8) noexcept;
};

static_assert (std::is_trivially_copyable<MidiNodeRecord>::value, "MidiNodeRecord is copied as plain bytes");

} // namespace lumivarex

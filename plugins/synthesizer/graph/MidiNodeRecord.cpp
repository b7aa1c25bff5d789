/*
 * Gives a new MIDI node its id and keeps its counts and text inside the record's fixed arrays.
 * Counts are limited before they are narrowed to a byte, and limited again when read, because the
 * fields are public and the record is copied as plain bytes.
 */
#include "graph/MidiNodeRecord.h"

namespace lumivarex
{

MidiNodeRecord::MidiNodeRecord()
{
    id = NodeUuid::generate();
}

void MidiNodeRecord::setArpNoteCount (int count) noexcept
{
    arpNoteCount = static_cast<uint8_t> (limitCount (count, maxArpNotes));
}

int MidiNodeRecord::usedArpNoteCount() const noexcept
{
    return arpNoteCount > maxArpNotes ? maxArpNotes : static_cast<int> (arpNoteCount);
}

void MidiNodeRecord::setChordSlotCount (int count) noexcept
{
    chordSlotCount = static_cast<uint8_t> (limitCount (count, maxChordSlots));
}

int MidiNodeRecord::usedChordSlotCount() const noexcept
{
    return chordSlotCount > maxChordSlots ? maxChordSlots : static_cast<int> (chordSlotCount);
}

void MidiNodeRecord::setDeviceFilter (const char* utf8) noexcept
{
    // At most 63 bytes are taken. If a two-byte character fills bytes 62 and 63, length backs off
    // from 63 to 62 and the character is dropped whole.
    int length = 0;
    if (utf8 != nullptr)
        while (length < deviceFilterSize - 1 && utf8[length] != 0)
            ++length;

    // Cutting inside a multi-byte character would leave invalid UTF-8: back off to its lead byte.
    if (utf8 != nullptr && utf8[length] != 0)
        while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xC0) == 0x80)
            --length;

    for (int i = 0; i < length; ++i)
        deviceFilter[i] = utf8[i];
    // Zeroing the whole rest ends the text and clears what a longer earlier filter left.
    for (int i = length; i < deviceFilterSize; ++i)
        deviceFilter[i] = 0;
}

} // namespace lumivarex

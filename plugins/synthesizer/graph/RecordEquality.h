#pragma once

#include "graph/CustomShapeRecord.h"
#include "graph/KnobModSettings.h"
#include "graph/MidiNodeRecord.h"
#include "graph/NodeRecord.h"

namespace lumivarex
{
/** Equality of the plain records that are copied as bytes, field by field: the padding between
    their fields holds whatever the memory held before, so two equal records can differ in their
    bytes. Floats compare bit for bit, so a NaN that stays is no change and a zero's sign is one.
    A field added to one of these records belongs in the lists of RecordEquality.cpp too. */
bool operator== (const KnobModSettings& a, const KnobModSettings& b) noexcept;
bool operator== (const NodeRecord& a, const NodeRecord& b) noexcept;
bool operator== (const MidiNodeRecord& a, const MidiNodeRecord& b) noexcept;
bool operator== (const CustomShapeRecord& a, const CustomShapeRecord& b) noexcept;

inline bool operator!= (const KnobModSettings& a, const KnobModSettings& b) noexcept { return ! (a == b); }
inline bool operator!= (const NodeRecord& a, const NodeRecord& b) noexcept { return ! (a == b); }
inline bool operator!= (const MidiNodeRecord& a, const MidiNodeRecord& b) noexcept { return ! (a == b); }
inline bool operator!= (const CustomShapeRecord& a, const CustomShapeRecord& b) noexcept { return ! (a == b); }
} // namespace lumivarex

#pragma once

#include "graph/CustomShapeRecord.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace lumivarex::test
{
/** Makes a T with its default constructor in `place` over memory that first held `fill` in every
    byte: its fields are the defaults, its padding keeps the old bytes, as a record built over
    reused memory does. Set the fields that must match (a new record's random id) afterwards. */
template <typename T>
T& remakeOver (T& place, unsigned char fill)
{
    static_assert (std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value, "a plain record");
    std::memset (static_cast<void*> (&place), fill, sizeof (T));
    // Without this the optimiser drops the fill as dead: an object's bytes are undefined when its
    // life begins, so only the constructor's own stores would be seen to matter.
    asm volatile ("" : : "r"(&place) : "memory");
    return *new (&place) T();
}

/** A drawn wave's constructor zeroes the whole record, padding too: its one gap, after the
    segment kinds, is filled by hand. */
inline CustomShapeRecord& remakeOver (CustomShapeRecord& place, unsigned char fill)
{
    place = CustomShapeRecord();
    constexpr size_t from = offsetof (CustomShapeRecord, segmentTypes) + sizeof (CustomShapeRecord::segmentTypes);
    constexpr size_t to = offsetof (CustomShapeRecord, ctrlAX);
    static_assert (from < to, "a gap after the segment kinds");
    std::memset (reinterpret_cast<unsigned char*> (&place) + from, fill, to - from);
    return place;
}

/** Whether two records differ in their bytes at all (so a test of padding is not empty). */
template <typename T>
bool bytesDiffer (const T& a, const T& b)
{
    return std::memcmp (&a, &b, sizeof (T)) != 0;
}
} // namespace lumivarex::test

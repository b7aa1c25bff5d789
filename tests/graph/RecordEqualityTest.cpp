// Equality of the plain records: the values count, the padding between them does not.

#include "graph/RecordEquality.h"

#include "support/RecordPadding.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumivarex
{
namespace
{
// Checks on four record types that == and != follow the fields and not the raw bytes. The typed
// tests run once for each record type: the first remakes two records over differently filled
// storage and gives them one id, the second copies a record and changes one value late in it. The
// last test pins down how floats are compared.
template <typename Record>
class RecordEquality : public ::testing::Test
{
};

using Records = ::testing::Types<NodeRecord, MidiNodeRecord, KnobModSettings, CustomShapeRecord>;
TYPED_TEST_SUITE (RecordEquality, Records);

template <typename Record>
void sameIdentity (Record& a, const Record& b)
{
    if constexpr (std::is_same<Record, NodeRecord>::value || std::is_same<Record, MidiNodeRecord>::value)
        a.id = b.id;
}

TYPED_TEST (RecordEquality, OnlyThePaddingApartIsEqual)
{
    TypeParam a, b;
    test::remakeOver (a, 0xAA);
    test::remakeOver (b, 0x55);
    sameIdentity (b, a);
    // Were the bytes the same, a plain memory compare would pass the next check too, and it would
    // prove nothing about padding.
    ASSERT_TRUE (test::bytesDiffer (a, b)) << "no padding to differ in";
    EXPECT_TRUE (a == b);
    EXPECT_FALSE (a != b);
}

TYPED_TEST (RecordEquality, ADifferentValueIsUnequal)
{
    TypeParam a;
    auto b = a;
    if constexpr (std::is_same<TypeParam, NodeRecord>::value)
        b.vz_b[2].slope = 24;   // deep in the last block
    else if constexpr (std::is_same<TypeParam, MidiNodeRecord>::value)
        b.chordSlots[31].notes[7] = 5;
    else if constexpr (std::is_same<TypeParam, KnobModSettings>::value)
        b.ctrlB[14].y = 0.5f;
    else
        b.ctrlBY[30] = 0.5f;
    EXPECT_FALSE (a == b);
    EXPECT_TRUE (a != b);
}

// Operator == on the floats would answer the other way in both halves: a NaN is unequal to itself,
// and 0.0f equals -0.0f.
TEST (RecordEqualityOfFloats, AValueIsComparedBitForBit)
{
    NodeRecord a;
    auto b = a;
    a.p[3] = b.p[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (a == b) << "a NaN that stays is no change";
    a.p[3] = 0.0f;
    b.p[3] = -0.0f;
    EXPECT_FALSE (a == b) << "a zero's sign is a change";
}
} // namespace
} // namespace lumivarex

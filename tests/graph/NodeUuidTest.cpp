/*
 * Checks the 16-byte node id: how it is generated, written, parsed, compared and hashed. Text
 * comes in a plain form of 32 hex digits and a dashed one. tryParse accepts both in either case,
 * tryParseLowerHex just the plain lower-case form, and a refused text leaves the caller's id as it
 * was.
 */
#include "graph/NodeUuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace lumivarex
{
namespace
{

TEST (NodeUuidTest, GeneratedIdsAreRandomVersion4AndDistinct)
{
    std::unordered_set<NodeUuid> seen;
    for (int i = 0; i < 1000; ++i)
    {
        const auto id = NodeUuid::generate();
        EXPECT_FALSE (id.isNull());
        // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the
        // variant, which must be binary 10.
        EXPECT_EQ (id.bytes[6] >> 4, 4);
        EXPECT_EQ (id.bytes[8] & 0xC0, 0x80);
        EXPECT_TRUE (seen.insert (id).second);
    }
}

TEST (NodeUuidTest, TextFormsRoundTrip)
{
    NodeUuid id;
    // Byte i becomes 16 * i + 10, so the bytes run from 0a to fa. All differ, which makes a
    // swapped byte visible.
    for (int i = 0; i < NodeUuid::numBytes; ++i)
        id.bytes[i] = static_cast<uint8_t> (0x10 * i + 0x0a);

    EXPECT_EQ (id.toHexString(), "0a1a2a3a4a5a6a7a8a9aaabacadaeafa");
    EXPECT_EQ (id.toDashedString(), "0a1a2a3a-4a5a-6a7a-8a9a-aabacadaeafa");

    NodeUuid parsed;
    ASSERT_TRUE (NodeUuid::tryParse (id.toHexString(), parsed));
    EXPECT_EQ (parsed, id);
    // Cleared so that the next comparison cannot pass on the value left by the previous parse.
    parsed = {};
    ASSERT_TRUE (NodeUuid::tryParse (id.toDashedString(), parsed));
    EXPECT_EQ (parsed, id);
    parsed = {};
    ASSERT_TRUE (NodeUuid::tryParse ("0A1A2A3A4A5A6A7A8A9AAABACADAEAFA", parsed));
    EXPECT_EQ (parsed, id);

    const auto random = NodeUuid::generate();
    EXPECT_EQ (random.toJuceUuid().toString(), random.toHexString());
    EXPECT_EQ (random.toJuceUuid().toDashedString(), random.toDashedString());
    EXPECT_EQ (NodeUuid::fromJuceUuid (random.toJuceUuid()), random);
}

TEST (NodeUuidTest, MalformedTextIsRefusedAndLeavesTheResultAlone)
{
    // Both misdashed texts have the full 36 characters, so checking the length alone would let
    // them through. Surrounding spaces are not trimmed.
    const char* bad[] = {
        "",
        "0a1a2a3a4a5a6a7a8a9aaabacadaeaf",     // 31 digits
        "0a1a2a3a4a5a6a7a8a9aaabacadaeafa0",   // 33 digits
        "0a1a2a3a4a5a6a7a8a9aaabacadaeafg",    // not hex
        "0a1a2a3a-4a5a-6a7a-8a9aaabacadaeafa-", // dashes misplaced
        "0a1a2a3a44a5a-6a7a-8a9a-aabacadaeafa",
        " 0a1a2a3a4a5a6a7a8a9aaabacadaeafa",
    };
    const auto original = NodeUuid::generate();
    for (auto text : bad)
    {
        // Starting from a non-null id reveals a parser that clears or half-writes its result
        // before it fails.
        auto result = original;
        EXPECT_FALSE (NodeUuid::tryParse (text, result)) << text;
        EXPECT_EQ (result, original) << text;
    }

    NodeUuid result;
    EXPECT_FALSE (NodeUuid::tryParseLowerHex ("0A1A2A3A4A5A6A7A8A9AAABACADAEAFA", result));
    EXPECT_FALSE (NodeUuid::tryParseLowerHex ("0a1a2a3a-4a5a-6a7a-8a9a-aabacadaeafa", result));
    EXPECT_TRUE (NodeUuid::tryParseLowerHex ("0a1a2a3a4a5a6a7a8a9aaabacadaeafa", result));
}

TEST (NodeUuidTest, CompareAndHashFollowTheBytes)
{
    NodeUuid a, b;
    // The ids differ in the last byte alone, so the comparison has to go through all sixteen.
    b.bytes[15] = 1;
    EXPECT_TRUE (a < b);
    EXPECT_FALSE (b < a);
    EXPECT_NE (a, b);
    EXPECT_TRUE (a.isNull());

    auto c = b;
    EXPECT_EQ (c, b);
    EXPECT_EQ (std::hash<NodeUuid>() (c), std::hash<NodeUuid>() (b));
    EXPECT_NE (std::hash<NodeUuid>() (a), std::hash<NodeUuid>() (b));
}

} // namespace
} // namespace lumivarex

/*
 * Checks the text ids of graph nodes in both directions. The makers turn numbers or a uuid into
 * text, and parseNodeId sorts a text into a kind with its numbers or uuid. The two smaller
 * readers, for chain ids and for bare numbers, are more lenient: they hand back whatever the text
 * holds, so code that calls them directly has to check ranges itself.
 */
#include "graph/NodeIds.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{

const char* const hex32 = "0123456789abcdef0123456789abcdef";

TEST (NodeIdsTest, MakersWriteTheIdTexts)
{
    EXPECT_EQ (makeOscNodeId (3), "osc-3");
    EXPECT_EQ (makeChainNodeId (2, 17), "chain-2-17");
    EXPECT_EQ (makeMasterFxNodeId (7), "master-fx-7");
    NodeUuid id;
    ASSERT_TRUE (NodeUuid::tryParseLowerHex (hex32, id));
    EXPECT_EQ (makeMidiNodeId (id), juce::String ("midi-") + hex32);
    EXPECT_EQ (makeModNodeId (id), juce::String ("mod-") + hex32);
}

TEST (NodeIdsTest, ParseNodeIdTable)
{
    struct Case
    {
        juce::String id;
        NodeIdKind kind;
        int oscillator;
        int index;
    };
    const juce::String hex (hex32);
    // Oscillators run from 0 to 7, chain positions from 0 to 63 and master effects from 0 to 7, so
    // the rows sit on both sides of each limit. "chain-3-" is valid with index 0 because the empty
    // text after its second dash reads as 0, while "chain-5" has no second dash and is refused.
    // The uuid kinds need exactly 32 lower-case digits. A number that a kind does not carry is -1.
    const Case cases[] = {
        { "master-out", NodeIdKind::masterOut, -1, -1 },
        { "osc-0", NodeIdKind::oscillator, 0, -1 },
        { "osc-7", NodeIdKind::oscillator, 7, -1 },
        { "chain-0-0", NodeIdKind::chainNode, 0, 0 },
        { "chain-7-63", NodeIdKind::chainNode, 7, 63 },
        { "chain-3-", NodeIdKind::chainNode, 3, 0 },
        { "master-fx-0", NodeIdKind::masterFx, -1, 0 },
        { "master-fx-7", NodeIdKind::masterFx, -1, 7 },
        { "mod-" + hex, NodeIdKind::modulation, -1, -1 },
        { "midi-" + hex, NodeIdKind::midi, -1, -1 },

        { "", NodeIdKind::invalid, -1, -1 },
        { "osc-8", NodeIdKind::invalid, -1, -1 },
        { "osc--1", NodeIdKind::invalid, -1, -1 },
        { "chain-0-64", NodeIdKind::invalid, -1, -1 },
        { "chain-8-0", NodeIdKind::invalid, -1, -1 },
        { "chain-9-1", NodeIdKind::invalid, -1, -1 },
        { "chain-0--1", NodeIdKind::invalid, -1, -1 },
        { "chain-5", NodeIdKind::invalid, -1, -1 },
        { "chain--5", NodeIdKind::invalid, -1, -1 },
        { "master-fx-8", NodeIdKind::invalid, -1, -1 },
        { "master-fx--1", NodeIdKind::invalid, -1, -1 },
        { "master", NodeIdKind::invalid, -1, -1 },
        { "Master-out", NodeIdKind::invalid, -1, -1 },
        { "mod-" + hex.substring (1), NodeIdKind::invalid, -1, -1 },
        { "midi-" + hex + "0", NodeIdKind::invalid, -1, -1 },
        { "midi-" + hex.toUpperCase(), NodeIdKind::invalid, -1, -1 },
        { "midi-0123", NodeIdKind::invalid, -1, -1 },
        { "mod-", NodeIdKind::invalid, -1, -1 },
        { "gain-1", NodeIdKind::invalid, -1, -1 },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseNodeId (c.id);
        EXPECT_EQ (parsed.kind, c.kind) << c.id;
        // For a refused id just the kind is compared, so its numbers are not part of the contract.
        if (parsed.kind == c.kind && c.kind != NodeIdKind::invalid)
        {
            EXPECT_EQ (parsed.oscillator, c.oscillator) << c.id;
            EXPECT_EQ (parsed.index, c.index) << c.id;
        }
    }

    // The table has no uuid column, so one id is followed through to its parsed uuid here.
    NodeUuid expected;
    ASSERT_TRUE (NodeUuid::tryParseLowerHex (hex32, expected));
    EXPECT_EQ (parseNodeId ("midi-" + hex).uuid, expected);
}

TEST (NodeIdsTest, ChainIdParsingReadsNumbersWithoutRangeChecks)
{
    int osc = -1, node = -1;
    EXPECT_TRUE (parseChainNodeId ("chain-12-300", osc, node));
    EXPECT_EQ (osc, 12);
    EXPECT_EQ (node, 300);

    // Text without digits reads as 0. The call still succeeds, since the prefix and the separating
    // dash are present.
    EXPECT_TRUE (parseChainNodeId ("chain-x-y", osc, node));
    EXPECT_EQ (osc, 0);
    EXPECT_EQ (node, 0);

    EXPECT_FALSE (parseChainNodeId ("chain-4", osc, node));
    // A dash straight after the prefix leaves the oscillator text empty and does not count as the
    // separator.
    EXPECT_FALSE (parseChainNodeId ("chain--4", osc, node));
    EXPECT_FALSE (parseChainNodeId ("osc-4-1", osc, node));
}

TEST (NodeIdsTest, NumbersAreReadLikeAtoi)
{
    EXPECT_EQ (parseIdNumber ("42abc"), 42);
    EXPECT_EQ (parseIdNumber (""), 0);
    EXPECT_EQ (parseIdNumber ("abc"), 0);
    EXPECT_EQ (parseIdNumber ("  -7"), -7);
    EXPECT_EQ (parseIdNumber ("+5"), 5);
    // Values beyond the int range stop at the nearest limit. The lower one is written as a
    // subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ (parseIdNumber ("99999999999999999999"), 2147483647);
    EXPECT_EQ (parseIdNumber ("-99999999999999999999"), -2147483647 - 1);
}

} // namespace
} // namespace lumivarex

/*
 * Holds the text form of a scanned folder tree to account in both directions. One test pins the
 * writer's output character by character; the other feeds written text back to the reader, then
 * gives it broken or partial text. The trees are built by hand with node, and expectSameTree walks
 * two of them in step, carrying a trail of child indexes so that a failure names the node it is
 * about.
 */
#include "samples/ScanTreeJson.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
ScannedTreeNode node (bool isFolder, const juce::String& path, const juce::String& name, int64_t size,
                      std::vector<ScannedTreeNode> children = {})
{
    ScannedTreeNode n;
    n.isFolder = isFolder;
    n.path = path;
    n.name = name;
    n.sizeBytes = size;
    n.children = std::move (children);
    return n;
}

void expectSameTree (const ScannedTreeNode& a, const ScannedTreeNode& b, const juce::String& where = "root")
{
    EXPECT_EQ (a.isFolder, b.isFolder) << where;
    EXPECT_EQ (a.path, b.path) << where;
    EXPECT_EQ (a.name, b.name) << where;
    EXPECT_EQ (a.sizeBytes, b.sizeBytes) << where;
    // ASSERT_EQ leaves only this call when the counts differ, which keeps the indexing below
    // inside both vectors; the caller's loop still goes on to the next sibling.
    ASSERT_EQ (a.children.size(), b.children.size()) << where;
    for (size_t i = 0; i < a.children.size(); ++i)
        expectSameTree (a.children[i], b.children[i], where + "/" + juce::String ((int) i));
}

TEST (ScanTreeJson, WritesEveryNodeWithTheSameFiveMembersInOrder)
{
    // The size is above 4294967296, so it would not survive a 32-bit integer, and the quotes in
    // the name must come out escaped.
    const auto tree = node (true, "/r", "r", 0, { node (false, "/r/a \"1\".wav", "a \"1\".wav", 5000000000LL) });

    const juce::String expected = "{\r\n"
                                  "  \"isFolder\": true,\r\n"
                                  "  \"path\": \"/r\",\r\n"
                                  "  \"name\": \"r\",\r\n"
                                  "  \"sizeBytes\": 0,\r\n"
                                  "  \"children\": [\r\n"
                                  "    {\r\n"
                                  "      \"isFolder\": false,\r\n"
                                  "      \"path\": \"/r/a \\\"1\\\".wav\",\r\n"
                                  "      \"name\": \"a \\\"1\\\".wav\",\r\n"
                                  "      \"sizeBytes\": 5000000000,\r\n"
                                  "      \"children\": []\r\n"
                                  "    }\r\n"
                                  "  ]\r\n"
                                  "}";
    EXPECT_EQ (scanTreeToJsonText (tree), expected);
}

TEST (ScanTreeJson, ReadsBackWhatItWroteAndDefaultsWhatIsMissing)
{
    // An empty name, a nested folder, a letter outside ASCII and a backslash must all survive the
    // round trip.
    const auto tree = node (true, "/r", "", 0,
                            { node (true, "/r/Drums", "Drums", 0, { node (false, "/r/Drums/k.wav", "k.wav", 7) }),
                              node (false, juce::CharPointer_UTF8 ("/r/\xc3\x84 \\ x.flac"), juce::CharPointer_UTF8 ("\xc3\x84 \\ x.flac"), 104857600) });
    expectSameTree (scanTreeFromJsonText (scanTreeToJsonText (tree)), tree);

    struct Case
    {
        const char* label;
        const char* text;
        ScannedTreeNode expected;
    };

    // Text that does not parse, or whose top value is no object, gives the same default node as
    // {}. A child that is no object still takes its place as a default node, so [3] reads as one
    // child.
    const Case cases[] = {
        { "not json", "{\"isFolder\": tru", node (false, "", "", 0) },
        { "an array", "[1, 2]", node (false, "", "", 0) },
        { "a number", "12", node (false, "", "", 0) },
        { "no members", "{}", node (false, "", "", 0) },
        { "children not an array", "{\"isFolder\": true, \"children\": {}}", node (true, "", "", 0) },
        { "child not an object", "{\"path\": \"/p\", \"sizeBytes\": 9, \"children\": [3]}", node (false, "/p", "", 9, { node (false, "", "", 0) }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        expectSameTree (scanTreeFromJsonText (c.text), c.expected);
    }
}
} // namespace
} // namespace lumivarex

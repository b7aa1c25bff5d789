// The framework's readers of its own binary tree and value forms, as they meet a host's bytes (a
// plug-in's state trailer, a stored tree): a count or size past the data's end is refused before
// anything is read or reserved for it, and a tree nested past any made is refused whole.

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
// A tree's bytes: its type, then `properties` as the count of properties, one property named "p"
// holding 1, `children` as the count of children, and no children.
juce::MemoryBlock treeBytes (int properties, int children)
{
    juce::MemoryOutputStream out;
    out.writeString ("STATE");
    out.writeCompressedInt (properties);
    out.writeString ("p");
    juce::var (1).writeToStream (out);
    out.writeCompressedInt (children);
    return out.getMemoryBlock();
}

TEST (DamagedTreeData, CountsPastTheDataAreRefused)
{
    const struct
    {
        const char* what;
        int properties, children;
        bool valid;
    } cases[] = {
        { "as written", 1, 0, true },
        { "2^31-1 properties", 0x7fffffff, 0, false },
        { "65,536 properties", 65536, 0, false },
        { "2 properties, one there", 2, 0, false },
        { "ten million children", 1, 10000000, false },
        { "a negative count", -1, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bytes = treeBytes (c.properties, c.children);
        const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
        EXPECT_EQ (tree.isValid(), c.valid);
        if (c.valid)
            EXPECT_EQ ((int) tree.getProperty ("p"), 1);
    }
}

TEST (DamagedTreeData, ValueSizesPastTheDataAreRefused)
{
    const struct
    {
        const char* what;
        int size;          // the size in front of the value
        int marker;        // its kind (the framework's markers: 5 array, 6 binary)
        int count;         // an array's element count
        bool isVoid;
    } cases[] = {
        { "a binary value of 2^31-1 bytes", 0x7fffffff, 6, 0, true },
        { "an array of ten million elements", 2, 5, 10000000, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryOutputStream out;
        out.writeCompressedInt (c.size);
        out.writeByte ((char) c.marker);
        if (c.marker == 5)
            out.writeCompressedInt (c.count);
        out.writeInt (0);
        juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
        const auto value = juce::var::readFromStream (in);
        EXPECT_EQ (value.isVoid(), c.isVoid);
        if (value.isArray())
            EXPECT_LE (value.size(), 8) << "elements read past the data's end";
    }
}

// A tree nested far deeper than any made overflowed the reader's stack (a crash).
TEST (DamagedTreeData, ATreeNestedPastAnyMadeIsRefused)
{
    for (const int depth : { 100, 200000 })
    {
        SCOPED_TRACE (depth);
        juce::MemoryOutputStream out;
        for (int i = 0; i < depth; ++i)
        {
            out.writeString ("N");
            out.writeCompressedInt (0);
            out.writeCompressedInt (i + 1 < depth ? 1 : 0);
        }
        const auto tree = juce::ValueTree::readFromData (out.getData(), out.getDataSize());
        EXPECT_EQ (tree.isValid(), depth == 100);
    }
}
} // namespace
} // namespace lumivarex

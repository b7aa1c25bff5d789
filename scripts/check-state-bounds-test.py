#!/usr/bin/env python3
"""Runs check-state-bounds.py on small source trees: a reader that walks children or takes a text
around the table of bounds must fail it, and so must a bound it does not know and a stale
exception; readers that go through the table pass."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-state-bounds.py")

TABLE = """#pragma once
struct ChildBound { const char* parent; const char* child; int most; };
struct TextBound { const char* element; const char* attribute; int mostChars; bool cut; };
namespace stateBounds
{
inline constexpr ChildBound position { "GraphLayout", "Pos", 800 };
inline constexpr ChildBound edge { "GraphLayout", "Edge", 8192 };
inline constexpr const ChildBound* children[] = { &position, &edge };
inline constexpr TextBound positionId { "Pos", "id", 256, false };
inline constexpr const TextBound* texts[] = { &positionId };
}
"""

GOOD_READER = """#include "graph/StateBounds.h"
juce::ValueTree parseStateBlock (const void* data, int size);
void restore (Model& model, const void* data, int size)
{
    readInto (model, parseStateBlockWithinBounds (data, size));
}

// for (const auto& child : element) in a comment is no loop
void readLayout (const juce::ValueTree& element, Model& model)
{
    forEachBoundedChild (element, stateBounds::position, [&] (const juce::ValueTree& child)
    {
        model.places.push_back (readBoundedText (child, stateBounds::positionId));
        return true;
    });
    for (const auto& place : model.places)
        use (place);
    const auto knob = element.getChildWithName ("KnobMod");
    if (knob.getNumChildren() > 0)
        use (knob);
}

void forEachRecord (const juce::ValueTree& tree, const ChildBound& records)
{
    forEachBoundedChild (tree, records, [] (const juce::ValueTree&) { return true; });
}
"""


class CheckStateBoundsTest(PlantedTree):
    CHECK = CHECK
    SOURCES = "src"
    EXCEPTIONS = True

    def setUp(self):
        super().setUp()
        self.write("graph/StateBounds.h", TABLE)
        self.write("library/GraphLayoutElement.cpp", GOOD_READER)

    def test_readers_through_the_table_pass(self):
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_each_way_around_the_table_fails_naming_its_line(self):
        planted = {
            "a range-for over a tree parameter":
                ("void read (const juce::ValueTree& el)\n{\n    for (const auto& child : el)\n        use (child);\n}\n",
                 3, "without a bound"),
            "a range-for over a tree found by name":
                ("void read (juce::ValueTree state)\n{\n    const auto layout = state.getChildWithName (\"GraphLayout\");\n"
                 "    for (auto pos : layout)\n        use (pos);\n}\n", 4, "without a bound"),
            "a range-for one level down":
                ("void read (const juce::ValueTree& el)\n{\n    forEachBoundedChild (el, stateBounds::edge, [] (const juce::ValueTree& e)\n"
                 "    {\n        for (const auto& inner : e)\n            use (inner);\n        return true;\n    });\n}\n",
                 5, "without a bound"),
            "children by index":
                ("void read (const juce::ValueTree& el)\n{\n    for (int i = 0; i < el.getNumChildren(); ++i)\n"
                 "        use (el.getChild (i));\n}\n", 3, "by index"),
            "the XML iterator":
                ("void read (const juce::XmlElement& xml)\n{\n    for (auto* e : xml.getChildIterator())\n        use (e);\n}\n",
                 3, "by index"),
            "a text without a bound":
                ("void read (const juce::ValueTree& el)\n{\n    name = el.getProperty (\"name\").toString();\n}\n",
                 3, "readBoundedText"),
            "a walk naming no bound of the table":
                ("void read (const juce::ValueTree& el)\n{\n    forEachBoundedChild (el, myOwnBound, take);\n}\n",
                 3, "no ChildBound"),
            "a walk naming a bound the table lacks":
                ("void read (const juce::ValueTree& el)\n{\n    forEachBoundedChild (el, stateBounds::stranger, take);\n}\n",
                 3, "no ChildBound"),
            "a state parsed whole":
                ("void restore (Model& model, const void* data, int size)\n{\n    readInto (model, parseStateBlock (data, size));\n}\n",
                 3, "parseStateBlockWithinBounds"),
            "a text bound the table lacks":
                ("void read (const juce::ValueTree& el)\n{\n    name = readBoundedText (el, stateBounds::edge);\n}\n",
                 3, "no TextBound"),
        }
        for what, (text, line, message) in planted.items():
            with self.subTest(what):
                self.write("engine/Planted.cpp", text)
                code, output = self.run_check()
                self.assertEqual(code, 1, output)
                self.assertIn(f"engine/Planted.cpp:{line}:", output)
                self.assertIn(message, output)
        os.remove(os.path.join(self.root, "engine/Planted.cpp"))

    def test_a_listed_line_passes_and_a_stale_listing_fails(self):
        self.write("samples/Paths.cpp", "bool scan (const juce::ValueTree& element)\n{\n    for (const auto& child : element)\n"
                                        "        scan (child);\n}\n")
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.write_exceptions("samples/Paths.cpp | for (const auto& child : element) | a tree the writer just made\n")
        code, output = self.run_check()
        self.assertEqual(code, 0, output)
        self.write("samples/Paths.cpp", "bool scan (const juce::ValueTree&)\n{\n    return false;\n}\n")
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("breaks no rule any more", output)

    def test_a_bound_left_out_of_the_lists_fails(self):
        self.write("graph/StateBounds.h", TABLE.replace("&position, &edge", "&position"))
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("edge is not in the children list", output)


if __name__ == "__main__":
    unittest.main()

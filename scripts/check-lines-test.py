#!/usr/bin/env python3
"""Runs check-lines.py on small source trees: a whole engine line filled, memset, assigned or
cleared by a loop anywhere but LargeBlocks.h must fail it, however the line is reached; clears
through the one way, parts of a line, locals, other members of the same name and the sample
player's own buffers must pass."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-lines.py")

HOOKS = """#include "dsp/blocks/Ring.h"
#include "dsp/Echo.h"
struct NodeTypeHooks
{
    void (*reset) (NodeProcessor&) = nullptr;
};
"""

ONE_WAY = """class SampleVector : public std::vector<float, LargeBlockAllocator<float>>
{
    bool written = false;
};
inline void clearSamples (SampleVector& line) noexcept
{
    if (line.written)
        std::memset (line.Base::data(), 0, line.size() * sizeof (float));
}
inline void zeroSamples (SampleVector& buffer, size_t size)
{
    for (auto& s : buffer)
        s = 0.0f;
}
"""

RING = """#include "dsp/LargeBlocks.h"
struct Ring
{
    SampleVector left, right;
    int writeIndex = 0;
    void clear() noexcept { clearSamples (left); clearSamples (right); writeIndex = 0; }
};
"""

ECHO_H = """#include "dsp/blocks/Ring.h"
class Echo
{
public:
    void reset() noexcept;
private:
    Ring ring;
    struct State
    {
        std::vector<float> taps;
        SampleVector banks[4];
    };
    std::unique_ptr<State> state;
    float history[8] {};
};
"""

ECHO_CPP = """#include "dsp/Echo.h"
void Echo::reset() noexcept
{
    ring.clear();
    std::fill (ring.left.data() + 4, ring.left.data() + 8, 0.0f);   // a part of the line
    std::fill (std::begin (history), std::end (history), 0.0f);      // no line
    for (auto& bank : state->banks)
        clearSamples (bank);
    std::vector<float> scratch (64);
    std::fill (scratch.begin(), scratch.end(), 0.0f);                // a local
    writeSilence (ring.right.data(), (int) ring.right.size(), 0, 16);
}
"""

STRETCH = """struct Stretch
{
    std::vector<float> energy;
    void reset() noexcept { std::fill (energy.begin(), energy.end(), 0.0f); }
};
"""


class CheckLinesTest(PlantedTree):
    CHECK = CHECK
    SOURCES = "synthesizer"

    def setUp(self):
        super().setUp()
        self.write("dsp/NodeProcessor.h", HOOKS)
        self.write("dsp/LargeBlocks.h", ONE_WAY)
        self.write("dsp/blocks/Ring.h", RING)
        self.write("dsp/Echo.h", ECHO_H)
        self.write("dsp/Echo.cpp", ECHO_CPP)
        self.write("samples/Player.cpp", '#include "dsp/creative/Stretch.h"\n')
        self.write("dsp/creative/Stretch.h", STRETCH)

    def test_clears_through_the_one_way_pass(self):
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_a_whole_line_written_elsewhere_fails(self):
        cases = [
            ("a ring's line filled by begin and end", "std::fill (ring.left.begin(), ring.left.end(), 0.0f);",
             "4: std::fill over the whole line left (declared at dsp/blocks/Ring.h:4)"),
            ("a heap vector filled by std::begin and std::end", "std::fill (std::begin (state->taps), std::end (state->taps), 0.0f);",
             "4: std::fill over the whole line taps"),
            ("a line from its data to its size", "std::fill (ring.right.data(), ring.right.data() + ring.right.size(), 0);",
             "4: std::fill over the whole line right"),
            ("fill_n over its size", "std::fill_n (ring.left.begin(), ring.left.size(), 0.0f);", "4: std::fill_n over the whole line left"),
            ("memset", "std::memset (state->taps.data(), 0, state->taps.size() * sizeof (float));", "4: memset over the whole line taps"),
            ("an assign of zeros", "state->taps.assign (4096, 0.0f);", "4: assign over the whole line taps"),
            ("a loop over every sample", "for (auto& s : ring.left)\n        s = 0.0f;", "4: a loop writing zeros over the whole line left"),
            ("an index loop", "for (size_t i = 0; i < state->taps.size(); ++i)\n        state->taps[i] = 0.0f;",
             "4: a loop writing zeros over the whole line taps"),
            ("each line of an array of lines", "for (auto& bank : state->banks)\n        std::fill (bank.begin(), bank.end(), 0.0f);",
             "5: std::fill over the whole line bank"),
        ]
        for name, statement, expected in cases:
            with self.subTest(name):
                self.write("dsp/Echo.cpp", ECHO_CPP.replace("    ring.clear();\n", "    " + statement + "\n"))
                code, output = self.run_check()
                self.assertEqual(code, 1, output)
                self.assertIn("dsp/Echo.cpp:" + expected, output)
                self.assertEqual(len(output.strip().splitlines()), 1, output)

    def test_a_tree_without_lines_fails(self):
        for path in ("dsp/blocks/Ring.h", "dsp/Echo.h", "dsp/Echo.cpp"):
            os.remove(os.path.join(self.root, path))
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("no engine line found", output)


if __name__ == "__main__":
    unittest.main()

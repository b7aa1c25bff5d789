#!/usr/bin/env python3
"""Runs check-rest-state.py on small source trees: a rest signature or addRestState that takes an
object's bytes, or hashes without a RestHash, must fail it; named values must pass."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-rest-state.py")

NAMED = """struct Ramp
{
    float current = 0.0f;
    bool ramping = false;
    // A comment may say memcpy (this, sizeof (*this)) without doing it.
    void addRestState (RestHash& h) const noexcept { h.addAll (current, ramping); }
};

uint64_t Engine::restSignature() const noexcept
{
    RestHash h;
    h.addAll (ramp, gain);
    return h.value();
}

void rows (NodeTypeHooks& row) noexcept
{
    row.restSignature = [] (const NodeProcessor& p, const NodeRecord&) noexcept { return p.engine->restSignature(); };
    if (row.restSignature != nullptr) { row.linesSilent = nullptr; }
}

uint64_t chorusRestSignature (const NodeProcessor& p, const NodeRecord& record) noexcept
{
    RestHash h;
    h.add (classicRestSignature (p, record));
    return h.value();
}
"""


class CheckRestStateTest(PlantedTree):
    CHECK = CHECK

    def setUp(self):
        super().setUp()
        self.write("dsp/Engine.cpp", NAMED)

    def test_named_values_pass(self):
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_bodies_that_take_bytes_or_go_around_the_hash_fail(self):
        cases = [
            ("whole object as bytes",
             "void addRestState (RestHash& h) const noexcept\n"
             "{ h.add (reinterpret_cast<const unsigned char*> (this), sizeof (*this)); }\n",
             "addRestState takes reinterpret_cast"),
            ("copied out with memcpy",
             "uint64_t Engine::restSignature() const noexcept\n{\n    RestHash h;\n    uint64_t w;\n"
             "    std::memcpy (&w, &state, 8);\n    h.add (w);\n    return h.value();\n}\n",
             "restSignature takes memcpy"),
            ("a byte pointer by a C cast",
             "uint64_t Engine::restSignature() const noexcept\n{\n    RestHash h;\n"
             "    h.add ((const char *) &state, 12);\n    return h.value();\n}\n",
             "restSignature takes a byte pointer"),
            ("std::hash in a hook's lambda",
             "void rows (NodeTypeHooks& row) noexcept\n{\n"
             "    row.restSignature = [] (const NodeProcessor& p, const NodeRecord&) noexcept\n"
             "    { return (uint64_t) std::hash<float>() (p.gain); };\n}\n",
             "restSignature takes std::hash"),
            ("hashed by hand",
             "uint64_t classicRestSignature (const NodeProcessor& p, const NodeRecord&) noexcept\n"
             "{\n    return (uint64_t) p.gain * 31u + (uint64_t) p.state;\n}\n",
             "classicRestSignature hashes without a RestHash"),
        ]
        for name, source, expected in cases:
            with self.subTest(name):
                self.write("dsp/Planted.cpp", source)
                code, output = self.run_check()
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)
                self.assertIn("Planted.cpp", output)

    def test_a_tree_without_rest_signatures_fails(self):
        os.remove(os.path.join(self.root, "dsp/Engine.cpp"))
        self.write("dsp/Other.cpp", "int f() { return 0; }\n")
        code, output = self.run_check()
        self.assertEqual(code, 1, output)


if __name__ == "__main__":
    unittest.main()

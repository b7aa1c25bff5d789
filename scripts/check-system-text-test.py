#!/usr/bin/env python3
"""Runs check-system-text.py on small source trees: bytes from the system made into the
framework's text or files anywhere but through textFromSystem must fail it; tests, C functions and
textFromSystem must not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-system-text.py")

HARMLESS = """juce::File besideModule()
{
    Dl_info info {};
    const auto path = ::dladdr (nullptr, &info) != 0 ? textFromSystem (info.dli_fname) : juce::String();
    if (const char* mode = std::getenv ("MODE"); mode != nullptr && std::strcmp (mode, "x") == 0)
        return {};
    const char* home = std::getenv ("HOME");
    if (home == nullptr || *home == 0)
        return {};
    const auto count = std::atoi (argv[1]);
    const std::string a = argv[2];
    char target[64] = {};
    const auto n = ::readlink ("/proc/self/exe", target, sizeof (target) - 1);
    return juce::File (platform::textFromSystem (home)).getChildFile (textFromSystem (target));
}
"""


class SystemText(PlantedTree):
    CHECK = CHECK

    def test_the_harmless_tree_passes(self):
        self.write("plugins/synthesizer/platform/Harmless.cpp", HARMLESS)
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_every_reading_as_latin1_fails(self):
        cases = {
            "a module's path as a file": "Dl_info info {};\n    const juce::File module (info.dli_fname);",
            "a module's path tested as a path": "Dl_info info {};\n    juce::File::isAbsolutePath (info.dli_fname);",
            "an argument as text": "const juce::String option (argv[i]);",
            "an argument assigned": "juce::String option = argv[1];",
            "a variable handed to a function taking text": "const char* b = std::getenv (\"B\");\n    host.load (b != nullptr ? b : \"x\");",
            "a variable joined to text": "const char* d = getenv (\"DISPLAY\");\n    log (juce::String (\"display \") + d);",
            "a link's target": "char t[64] = {};\n    ::readlink (p, t, 63);\n    return juce::String (t);",
            "a folder entry as a file": "while (auto* e = readdir (d))\n        files.add (juce::File (e->d_name));",
            "a home folder": "return juce::File (getpwuid (getuid())->pw_dir);",
            "read as UTF-8 elsewhere": "return juce::String::fromUTF8 (std::getenv (\"HOME\"));",
        }
        for name, line in cases.items():
            with self.subTest(name):
                self.write("tools/render/Stray.cpp", "void f()\n{\n    " + line + "\n}\n")
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                self.assertIn("tools/render/Stray.cpp:", out)
                self.assertIn("1 reading(s) of system bytes", out)

    def test_the_one_place_only_is_free(self):
        self.write("plugins/synthesizer/platform/SystemText.h", "return juce::String::fromUTF8 (getenv (\"X\"));\n")
        code, out = self.run_check()
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()

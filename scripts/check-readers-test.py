#!/usr/bin/env python3
"""Runs check-readers.py on small source trees: each planted way around the reader must fail it,
the reader itself and a justified exception must not, and a stale exception must fail it too."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-readers.py")

CLEAN_TREE = {
    "platform/TextReading.cpp": "#include <juce_core/juce_core.h>\n"
                                "auto a = juce::JSON::parse (text);\n"
                                "auto b = juce::CharacterFunctions::readDoubleValue (start);\n",
    "library/Presets.cpp": '#include "platform/TextReading.h"\n'
                           "// File::loadFileAsString is not used: it reads a pipe for ever.\n"
                           'auto text = platform::readTextFile (file, out, 1 << 20);\n'
                           'log ("getDoubleValue (x) is not called here");\n',
    "webview-ui/page/app.js": "JSON.parse (text);\n",
    # The one reader of environment numbers may read the environment and convert.
    "platform/Environment.cpp": "long long readEnvironmentNumber (const char* name, long long fallback, long long lo, long long hi)\n"
                                "{\n"
                                "    const auto value = readEnvironment (name).value_or (juce::String());\n"
                                "    if (const auto number = wholeNumberWithin (value.toRawUTF8(), lo, hi))\n"
                                "        return *number;\n"
                                "    return fallback;\n"
                                "}\n",
    "model/Budget.cpp": "Budget::Budget()\n{\n    mb = platform::readEnvironmentNumber (\"LUMIVAREX_BUDGET_MB\", 2048, 1, 1 << 24);\n"
                        "    suffix = platform::readEnvironment (\"LUMIVAREX_SUFFIX\").value_or (\"\");\n}\n",
}

# Beside the plug-in: a test's own environment numbers, through the one reader.
CLEAN_TESTS = {
    "engine/SweepTest.cpp": "TEST (Sweep, Runs)\n{\n    const int cases = (int) platform::readEnvironmentNumber (\"LUMIVAREX_CASES\", 8, 1, 1 << 20);\n"
                            "    const auto display = std::getenv (\"DISPLAY\");\n}\n",
}

# Environment numbers converted around the one reader, in the plug-in ("src/") or a test ("tests/"):
# (path, code, the place the error names).
ENVIRONMENT_PLANTS = [
    ("src/model/Budget.cpp",
     "size_t budget()\n{\n    if (const auto mb = platform::readWholeNumber (platform::readEnvironment (\"MB\").value_or (\"\")))\n"
     "        return *mb;\n    return 2048;\n}\n", "model/Budget.cpp:2:"),
    ("src/samples/Memory.cpp",
     "long long limitFrom (const juce::String& text)\n{\n    return wholeNumberWithin (text.toRawUTF8(), 1, 9).value_or (4);\n}\n"
     "Memory::Memory() : Memory (limitFrom (platform::readEnvironment (\"MB\").value_or (\"\")))\n{\n}\n",
     "samples/Memory.cpp:5:"),
    ("tests/engine/SweepTest.cpp",
     "int environmentNumber (const char* name, int fallback)\n{\n    const char* v = std::getenv (name);\n"
     "    return v != nullptr ? std::atoi (v) : fallback;\n}\n", "tests/engine/SweepTest.cpp:2:"),
    ("tests/library/BoundsTest.cpp",
     "TEST (Bounds, Sweep)\n{\n    const int n = juce::SystemStats::getEnvironmentVariable (\"N\", \"24\").getIntValue();\n}\n",
     "tests/library/BoundsTest.cpp:2:"),
]

PLANTS = [
    ("library/Presets.cpp", "auto text = file.loadFileAsString();"),
    ("library/Groups.cpp", "file.loadFileAsData (bytes);"),
    ("graph/Known.cpp", "if (auto xml = juce::parseXML (file))"),
    ("graph/Known.cpp", "juce::XmlDocument document (text);"),
    ("samples/Scan.cpp", "juce::FileInputStream in (file);"),
    ("samples/Scan.cpp", "auto stream = file.createInputStream();"),
    ("engine/Pedal.cpp", "pedal.readLines (lines);"),
    ("web/Bridge.cpp", "auto parsed = juce::JSON::parse (text);"),
    ("web/Args.cpp", "const double v = text.getDoubleValue();"),
    ("web/Args.cpp", "const int n = args.getProperty (\"n\").toString().getIntValue();"),
    ("web/Args.cpp", "const auto n = text.getLargeIntValue();"),
    ("library/State.cpp", "const auto x = xml->getDoubleAttribute (\"x\");"),
    ("library/State.cpp", "const auto x = xml->getIntAttribute (\"x\");"),
    ("library/State.cpp", "m.min = (float) (double) child.getProperty (\"min\", 0.0);"),
    ("library/State.cpp", "const auto v = static_cast<double> (waveform.getProperty (ids::value, 0.0));"),
    ("library/State.cpp", "const auto v = (int) tree[\"count\"];"),
    ("library/State.cpp", "const auto v = platform::readNumber (child.getProperty (\"level\"));"),
    ("engine/Mappings.cpp", "m.cc = (int) platform::readWholeNumber (child.getProperty (\"cc\").toString()).value_or (0);"),
    ("platform/Key.cpp", "const int fd = ::open (path, O_RDONLY | O_CLOEXEC);"),
    ("platform/Key.cpp", "FILE* f = std::fopen (path, \"r\");"),
    ("platform/helper/Helper.cpp", "std::ifstream in (path);"),
    ("platform/helper/Helper.cpp", "const int fd = std::atoi (text);"),
    ("ui/Editor.cpp", "properties = std::make_unique<juce::PropertiesFile> (file, options);"),
]


class CheckReadersTest(PlantedTree):
    CHECK = CHECK
    SOURCES = "src"
    EXCEPTIONS = True
    APPEND = True

    def setUp(self):
        super().setUp()
        for path, text in CLEAN_TREE.items():
            self.write(path, text)
        self.tests = os.path.join(self.dir.name, "tests")
        for path, text in CLEAN_TESTS.items():
            self.write_beside("tests/" + path, text)

    def write_beside(self, path, text):
        full = os.path.join(self.dir.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def run_check(self):
        result = subprocess.run([sys.executable, CHECK, "--root", self.root, "--exceptions", self.exceptions,
                                 "--also", self.tests], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def test_the_reader_comments_and_messages_pass(self):
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_each_way_around_the_reader_fails_naming_its_line(self):
        for path, line in PLANTS:
            with self.subTest(line=line):
                self.tearDown()
                self.setUp()
                self.write(path, "\n" + line + "\n")
                code, output = self.run_check()
                self.assertEqual(code, 1, output)
                self.assertIn(path + ":", output)
                self.assertIn(line, output)

    def test_a_listed_use_passes_and_a_stale_listing_fails(self):
        line = "juce::FileInputStream in (file);"
        self.write("samples/Decode.cpp", line + "\n")
        self.write_exceptions("# audio\nsamples/Decode.cpp | " + line + " | audio bytes of a checked file\n")
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

        self.write_exceptions("samples/Decode.cpp | " + line + " | audio\nsamples/Gone.cpp | juce::XmlDocument d (t); | gone\n")
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("no longer in samples/Gone.cpp", output)

    def test_each_environment_number_around_its_reader_fails(self):
        for path, code, named in ENVIRONMENT_PLANTS:
            with self.subTest(path=path):
                self.tearDown()
                self.setUp()
                self.write_beside(path, code)
                code_, output = self.run_check()
                self.assertEqual(code_, 1, output)
                self.assertIn(named, output)
                self.assertIn("readEnvironmentNumber", output)

    def test_an_exception_without_its_reason_fails(self):
        self.write_exceptions("samples/Decode.cpp | juce::FileInputStream in (file);\n")
        code, output = self.run_check()
        self.assertEqual(code, 1, output)


if __name__ == "__main__":
    unittest.main()

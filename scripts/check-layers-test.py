#!/usr/bin/env python3
"""Runs check-layers.py on small source trees: a planted upward include must fail it, and so must
a stale allow-list line."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers.py")


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.dir.name, "src")
        self.exceptions = os.path.join(self.dir.name, "exceptions.txt")
        self.write("exceptions.txt", "", under_root=False)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, path, text, under_root=True):
        full = os.path.join(self.root if under_root else self.dir.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def run_check(self):
        result = subprocess.run([sys.executable, CHECK, "--root", self.root, "--exceptions", self.exceptions],
                                capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def plant_lower_tree(self):
        self.write("platform/Folders.h", "#pragma once\n")
        self.write("graph/NodeType.h", '#pragma once\n#include "platform/Folders.h"\n')
        self.write("dsp/Filter.h", '#pragma once\n#include "graph/NodeType.h"\n#include <vector>\n')
        self.write("engine/Voice.h", '#pragma once\n#include "dsp/Filter.h"\n')
        self.write("engine/SynthProcessor.h", '#pragma once\n#include "engine/Voice.h"\n')
        self.write("library/Presets.cpp", '#include "engine/Voice.h"\n')
        self.write("web/Editor.cpp", '#include "engine/SynthProcessor.h"\n#include "ui/SynthEditorLegacy.h"\n')
        self.write("ui/SynthEditorLegacy.h", '#pragma once\n#include "engine/SynthProcessor.h"\n')
        self.write("ui/NodeBox.cpp", '#include "ui/SynthEditorLegacy.h"\n')
        self.write("PluginEntry.cpp", '#include "web/Editor.cpp"\n')

    def test_includes_that_point_down_pass(self):
        self.plant_lower_tree()
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def assert_planted_include_fails(self, path, text, message):
        """`text` planted as `path` beside the lower tree fails the check, naming the include's line."""
        self.tearDown()
        self.setUp()
        self.plant_lower_tree()
        self.write(path, text)
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        line = text.count("\n", 0, text.index('"')) + 1
        self.assertIn(f"{path}:{line}: {message}", output)

    def test_each_upward_include_fails_naming_file_line_and_layers(self):
        cases = [
            # (file, text, included, its layer, the file's layer)
            ("graph/Plan.cpp", '#include <cmath>\n#include "dsp/Filter.h"\n', "dsp/Filter.h", 2, 1),
            ("dsp/Delay.inc", '\n\n  #  include "engine/Voice.h"\n', "engine/Voice.h", 3, 2),
            ("engine/Renderer.cpp", '#include "library/Presets.cpp"\n', "library/Presets.cpp", 4, 3),
            ("engine/Renderer.cpp", '#include "engine/SynthProcessor.h"\n', "engine/SynthProcessor.h", 5, 3),
            ("library/Session.cpp", '#include "web/Editor.cpp"\n', "web/Editor.cpp", 6, 4),
            ("platform/Wire.cpp", '#include "graph/NodeType.h"\n', "graph/NodeType.h", 1, 0),
            # Beside the including file, without the folder.
            ("graph/Beside.cpp", '#include "../dsp/Filter.h"\n', "dsp/Filter.h", 2, 1),
        ]
        for path, text, included, theirs, own in cases:
            with self.subTest(path=path, included=included):
                self.assert_planted_include_fails(path, text, f"includes {included} (layer {theirs}) from layer {own}")

    def test_an_editor_including_the_other_editors_files_fails(self):
        cases = [
            ("ui/NodeBox.cpp", '#include "web/Editor.cpp"\n', "web/Editor.cpp"),
            ("web/Stream.cpp", '#include <vector>\n#include "ui/NodeBox.cpp"\n', "ui/NodeBox.cpp"),
        ]
        for path, text, included in cases:
            with self.subTest(path=path):
                self.assert_planted_include_fails(path, text, f"includes {included} of the other editor")

    def test_listed_upward_include_passes_and_a_stale_line_fails(self):
        self.plant_lower_tree()
        self.write("graph/Plan.cpp", '#include "dsp/Filter.h"\n')
        self.write("exceptions.txt", "# left to move\ngraph/Plan.cpp -> dsp/Filter.h\n", under_root=False)
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

        self.write("graph/Plan.cpp", '#include "graph/NodeType.h"\n')
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("'graph/Plan.cpp -> dsp/Filter.h' no longer occurs", output)

    def test_malformed_allow_list_line_fails(self):
        self.plant_lower_tree()
        self.write("exceptions.txt", "graph/Plan.cpp dsp/Filter.h\n", under_root=False)
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("expected 'file -> included'", output)


if __name__ == "__main__":
    unittest.main()

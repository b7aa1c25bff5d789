#!/usr/bin/env python3
"""Fails when code writes or rewrites sample paths outside the one rewriter.

A sample path reaches a saved state, a preset file or an instance's banks only through
samples/SamplePathRewriter (the banks' state writers call it, every preset operation that moves a
payload goes through it), whose rule is that a path it writes names a file that exists. This check
finds the ways around it in the synthesizer's sources:

  - a "filePath" or "baseFolder" property set on a tree or object,
  - a preset's "payload" replaced,
  - an instance's sample paths visited for rewriting (visitSamplePaths) or rebased.

The few files that may do so for another reason are listed below with that reason; a listed
file that no longer does is an error too, so the list can only shrink.

Usage: check-sample-paths.py [--root DIR] | --self-test
"""

import argparse
import os
import re
import sys
import tempfile
import unittest

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".inc")

WRITES = [
    (re.compile(r'\b(setProperty|removeProperty)\s*\(\s*("filePath"|"baseFolder"|filePathId\b|baseFolderId\b|writtenBaseId\b)'),
     "sets a sample path or the folder paths are written against"),
    (re.compile(r'\bsetProperty\s*\(\s*"payload"'), "replaces a preset's payload"),
    (re.compile(r'\bvisitSamplePaths\s*\('), "visits an instance's sample paths"),
    (re.compile(r'\brebaseSamplePath\s*\('), "rebases a sample path"),
]

# Path below the root -> why it may.
ALLOWED = {
    "samples/SamplePathRewriter.cpp": "the rewriter",
    "samples/SamplePathRewriter.h": "the rewriter's declarations",
    "samples/PresetSidecars.h": "declares the banks' visit",
    "samples/SampleFileBank.h": "implements the visit under the bank's locks",
    "samples/DrumKitBank.cpp": "drum kits save their samples' full paths and have no sidecars",
    "samples/SampleLoader.cpp": "a load's reply to the page names the file; nothing is saved",
    "library/PresetFiles.cpp": "a new preset file's text around the payload it is given, and a payload passed on "
                               "without what no reader takes (its paths as they were)",
}


def code_lines(path):
    """(line number, text without // comments) of a source file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, start=1):
            yield number, re.sub(r'//.*$', "", line)


def writes_in(root):
    """Every write, as (path below the root, line number, what it does)."""
    found = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root).replace(os.sep, "/")
            for number, text in code_lines(full):
                for pattern, what in WRITES:
                    if pattern.search(text):
                        found.append((path, number, what))
    return found


def check(root, allowed):
    errors, used = [], set()
    for path, number, what in writes_in(root):
        if path in allowed:
            used.add(path)
            continue
        errors.append(f"{path}:{number}: {what} outside samples/SamplePathRewriter: call the rewriter")
    for path in sorted(set(allowed) - used):
        errors.append(f"check-sample-paths.py: '{path}' no longer writes sample paths: remove it from ALLOWED")
    return errors, used


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(here, "..", "plugins", "synthesizer"))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args(argv)
    if args.self_test:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(CheckSamplePathsTest)
        return 0 if unittest.TextTestRunner(verbosity=1).run(suite).wasSuccessful() else 1

    root = os.path.normpath(args.root)
    if not os.path.isdir(root):
        print(f"check-sample-paths: no source folder at {root}", file=sys.stderr)
        return 2
    errors, used = check(root, ALLOWED)
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        print(f"check-sample-paths: {len(errors)} problem(s)", file=sys.stderr)
        return 1
    print(f"check-sample-paths: sample paths are written only through the rewriter ({len(used)} listed file(s))")
    return 0


class CheckSamplePathsTest(unittest.TestCase):
    """Small planted trees: a write outside the rewriter fails, a stale listing fails, and the
    rewriter's own writes, comments and reads pass."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.allowed = {"samples/SamplePathRewriter.cpp": "the rewriter"}
        self.write("samples/SamplePathRewriter.cpp",
                   'void setSavedSamplePath (juce::ValueTree& e, const juce::String& p)\n'
                   '{\n    e.setProperty (filePathId, p, nullptr);\n}\n')

    def tearDown(self):
        self.dir.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def test_the_rewriter_and_plain_reads_pass(self):
        self.write("samples/SampleRackBank.cpp",
                   '// cell.setProperty ("filePath", ...) is the rewriter\'s to do\n'
                   'const auto p = cell.getProperty ("filePath").toString();\nsetSavedSamplePath (cell, path);\n')
        errors, _ = check(self.root, self.allowed)
        self.assertEqual(errors, [])

    def test_each_way_around_the_rewriter_fails(self):
        for text in ('el.setProperty ("filePath", samplePath, nullptr);',
                     'racks.setProperty ("baseFolder", base.getFullPathName(), nullptr);',
                     'racks.removeProperty ("baseFolder", nullptr);',
                     'object->setProperty ("payload", juce::Base64::toBase64 (b.getData(), b.getSize()));',
                     'bank.visitSamplePaths ([&] (const juce::String&, juce::String& p) { p = other; });',
                     'p = rebaseSamplePath (p, oldFolder, newFolder);'):
            with self.subTest(text=text):
                self.write("library/PresetOperations.cpp", "void f()\n{\n    " + text + "\n}\n")
                errors, _ = check(self.root, self.allowed)
                self.assertEqual(len(errors), 1, errors)
                self.assertTrue(errors[0].startswith("library/PresetOperations.cpp:3:"), errors)

    def test_a_listed_file_that_no_longer_writes_fails(self):
        self.allowed["samples/DrumKitBank.cpp"] = "full paths"
        self.write("samples/DrumKitBank.cpp", "int nothing = 0;\n")
        errors, _ = check(self.root, self.allowed)
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("samples/DrumKitBank.cpp", errors[0])

    def test_the_real_tree_passes(self):
        here = os.path.dirname(os.path.abspath(__file__))
        errors, _ = check(os.path.join(here, "..", "plugins", "synthesizer"), ALLOWED)
        self.assertEqual(errors, [])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

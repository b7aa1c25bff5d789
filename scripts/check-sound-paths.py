#!/usr/bin/env python3
"""Fails when audio code goes around the one place a kind of signal or phase must pass through.

  feeds    What a voice hands to the steps that run once for all voices (a mix point's input)
           passes the voice filter's feed stages: every line that takes a master-rate input buffer
           (`masterRatePorts->input (`) has `filterFeed (` within the next lines of its function.
  phases   The master rack's global-mode phases move only with the rack's own steps: nothing but
           engine/MasterFxChain.cpp advances a phase of the rack's slots or `masterFxGlobalPhase`.

Usage: check-sound-paths.py [--root DIR]   (DIR: plugins/synthesizer)
       check-sound-paths.py --self-test
"""

import argparse
import os
import re
import sys
import tempfile
import unittest

SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
FEED_WINDOW = 16
TAKES_INPUT = re.compile(r"masterRatePorts->input\s*\(")
FILTERS_FEED = re.compile(r"\bfilterFeed\s*\(")
ADVANCES = re.compile(r"\badvance\w*\s*\(")
RACK_PHASE = re.compile(r"masterFxGlobalPhase|\brack->slots\b|\bslots\.slots\[")
RACK_OWNER = "engine/MasterFxChain.cpp"


def sources(root):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def check(root):
    errors = []
    for rel, path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        for i, line in enumerate(lines):
            code = line.split("//")[0]
            if TAKES_INPUT.search(code):
                window = "\n".join(l.split("//")[0] for l in lines[i:i + FEED_WINDOW])
                if not FILTERS_FEED.search(window):
                    errors.append(f"{rel}:{i + 1}: a master-rate input is fed without the voice filter's feed stages (filterFeed)")
            if rel != RACK_OWNER and ADVANCES.search(code) and RACK_PHASE.search(code):
                errors.append(f"{rel}:{i + 1}: a master rack phase advanced outside {RACK_OWNER}, not with the rack's steps")
    return errors


class CheckSoundPathsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.dir.name, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def plant_good_tree(self):
        self.write("engine/SynthVoice.cpp",
                   "void f() {\n    if (auto* b = ctx.masterRatePorts->input (s, p))\n    {\n"
                   "        if (auto* feed = output.feedFor (s, p, true))\n            v = output.filterFeed (*feed, v);\n"
                   "        add (*b, v);\n    }\n}\n")
        self.write("engine/MasterFxChain.cpp", "void g() { advanceGlobalPhases (slots, phases, 1); ParameterSlots::advanceGlobalPhase (slots.slots[i].paramMods[k], x, n, r); }\n")
        self.write("engine/SynthEngine.cpp", "void h() {\n    masterFx.process (buffer, *rack, masterFxGlobalPhase, display);\n"
                   "    advance (m, chainGlobalPhase[o]);\n}\n")

    def test_the_tree_as_it_should_be_passes(self):
        self.plant_good_tree()
        self.assertEqual(check(self.dir.name), [])

    def test_an_unfiltered_feed_fails(self):
        self.plant_good_tree()
        self.write("engine/SynthVoiceBlockRender.cpp",
                   "void k() {\n    if (auto* b = ctx.masterRatePorts->input (s, p))\n        addToShared (*b, in, start, n);\n}\n")
        errors = check(self.dir.name)
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("engine/SynthVoiceBlockRender.cpp:2", errors[0])

    def test_a_rack_phase_advanced_per_host_block_fails(self):
        self.plant_good_tree()
        self.write("engine/SynthEngine.cpp",
                   "void h() {\n    for (int slot = 0; slot < count; ++slot)\n"
                   "        advance (rack->slots[slot].paramMods[i], masterFxGlobalPhase[slot][i]);\n}\n")
        errors = check(self.dir.name)
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("engine/SynthEngine.cpp:3", errors[0])

    def test_a_comment_naming_them_passes(self):
        self.plant_good_tree()
        self.write("engine/Notes.h", "// masterRatePorts->input (s, p) and advance (masterFxGlobalPhase) are named here only\n")
        self.assertEqual(check(self.dir.name), [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugins", "synthesizer"))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        unittest.main(argv=[sys.argv[0]])
        return 0
    errors = check(os.path.abspath(args.root))
    for e in errors:
        print(e)
    print(f"sound paths: {len(errors)} errors")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

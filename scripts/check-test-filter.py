#!/usr/bin/env python3
"""Checks that a gtest filter names only groups that have tests in a built test program: every
positive pattern of the filter must match at least one test the program lists. A sanitized run
whose filter names a group that was not compiled in (its plug-ins left out of the build) would
otherwise pass having run none of it.

    check-test-filter.py --program build-tsan/tests/lumivarex_tests --filter 'A.*:B.*'
    check-test-filter.py --self-test
"""

import argparse
import fnmatch
import subprocess
import sys
import unittest


def listed_tests(listing):
    """The full names in the output of --gtest_list_tests."""
    names = []
    suite = None
    for line in listing.splitlines():
        if not line.strip():
            continue
        text = line.split("#", 1)[0].rstrip()
        if not line.startswith(" "):
            suite = text.strip()
        elif suite is not None:
            names.append(suite + text.strip())
    return names


def positive_patterns(gtest_filter):
    # As gtest reads it: no positive part means every test.
    positive = gtest_filter.split("-", 1)[0]
    return [p for p in positive.split(":") if p] or ["*"]


def patterns_without_tests(gtest_filter, names):
    return [p for p in positive_patterns(gtest_filter) if not any(fnmatch.fnmatchcase(n, p) for n in names)]


def check(program, gtest_filter):
    result = subprocess.run([program, "--gtest_list_tests", "--gtest_filter=*"], capture_output=True, text=True)
    if result.returncode != 0:
        print(f"{program} could not list its tests:\n{result.stdout}{result.stderr}", file=sys.stderr)
        return 2
    names = listed_tests(result.stdout)
    missing = patterns_without_tests(gtest_filter, names)
    for pattern in missing:
        print(f"the filter's '{pattern}' runs no test of {program}: is its group built?", file=sys.stderr)
    return 1 if missing else 0


class CheckTestFilterTest(unittest.TestCase):
    LISTING = (
        "HostedPluginFixtures.\n"
        "  ALoadedGainScalesTheNoteByItsSetGain\n"
        "  RestoresOnAHostThreadWithAPluginLoadedNeverFreeze\n"
        "Vst3Rate/Vst3AudioCallback.\n"
        "  MakesNoHeapCallWhilePlaying/0  # GetParam() = 44100\n"
        "EditHistory.\n"
        "  UndoesAKnob\n"
    )

    def test_listing_gives_full_names(self):
        self.assertEqual(listed_tests(self.LISTING), [
            "HostedPluginFixtures.ALoadedGainScalesTheNoteByItsSetGain",
            "HostedPluginFixtures.RestoresOnAHostThreadWithAPluginLoadedNeverFreeze",
            "Vst3Rate/Vst3AudioCallback.MakesNoHeapCallWhilePlaying/0",
            "EditHistory.UndoesAKnob",
        ])

    def test_every_group_with_tests_passes(self):
        names = listed_tests(self.LISTING)
        self.assertEqual(patterns_without_tests("HostedPluginFixtures.*:EditHistory*.*:*/Vst3AudioCallback.*", names), [])

    def test_a_group_that_is_not_built_is_named(self):
        names = listed_tests(self.LISTING)
        self.assertEqual(patterns_without_tests("EditHistory.*:StateSaveRestore.*:HostedPluginFixtures.Restores*", names),
                         ["StateSaveRestore.*"])

    def test_negative_patterns_need_no_tests(self):
        names = listed_tests(self.LISTING)
        self.assertEqual(patterns_without_tests("EditHistory.*-Nothing.*:Else.*", names), [])

    def test_a_filter_of_only_exclusions_means_every_test(self):
        self.assertEqual(positive_patterns("-EditHistory.*"), ["*"])
        self.assertEqual(patterns_without_tests("-EditHistory.*", []), ["*"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--filter", default="*")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(CheckTestFilterTest)
        return 0 if unittest.TextTestRunner(verbosity=1).run(suite).wasSuccessful() else 1
    if not args.program:
        parser.error("--program is needed")
    return check(args.program, args.filter)


if __name__ == "__main__":
    sys.exit(main())

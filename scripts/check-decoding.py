#!/usr/bin/env python3
"""Fails when audio is decoded anywhere but the one decode path.

Every sample the plug-in loads, previews or restores goes through decodeSampleStream
(plugins/synthesizer/samples/SampleDecoding.cpp), which holds every format to the same caps on
size, frames, channels and rate and to the same level check, and walks WAV and AIFF chunk lists
before the framework's readers see them. So the framework's readers and the codec libraries'
decoders are named only in the files of that path; anywhere else they are an error. Writers stay
free to use (the render tool writes WAV files).

Usage: check-decoding.py [--root DIR]
       check-decoding.py --self-test
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".inc", ".mm")

# Paths relative to the root (plugins/synthesizer); tools/ is checked beside it.
DECODE_PATH = {
    "samples/SampleDecoding.cpp",
    "samples/CompressedStreamDecoding.cpp",
}

# What reads or decodes audio: the framework's format readers, and FLAC's and Vorbis's decoders.
DECODING = re.compile(
    r"\b(createReaderFor|createMemoryMappedReader|AudioFormatReader\w*|AudioFormatManager|registerBasicFormats"
    r"|AudioThumbnail|FLAC__stream_decoder_\w+|ov_open\w*|ov_read\w*|ov_fopen)\b"
    r"|#\s*include\s*[<\"](FLAC/stream_decoder\.h|vorbis/vorbisfile\.h)[>\"]")

COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def code_of(text):
    """The text with comments blanked (line numbers kept)."""
    return COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def source_files(top):
    for folder, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, name)


def decoding_outside_the_path(root, others):
    """Every use of a reader or decoder outside the decode path, as (path, line number, name)."""
    found = []
    tops = [(root, True)] + [(other, False) for other in others]
    for top, is_root in tops:
        if not os.path.isdir(top):
            continue
        for full in source_files(top):
            relative = os.path.relpath(full, root if is_root else os.path.dirname(top)).replace(os.sep, "/")
            if is_root and relative in DECODE_PATH:
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                code = code_of(f.read())
            for number, line in enumerate(code.split("\n"), start=1):
                for match in DECODING.finditer(line):
                    found.append((relative, number, match.group(0).strip()))
    return found


def check(root, others):
    problems = decoding_outside_the_path(root, others)
    for path, number, name in problems:
        print(f"{path}:{number}: {name} outside the decode path; decode through decodeSampleFile or "
              f"decodeSampleMemory (samples/SampleDecoding.h)", file=sys.stderr)
    if problems:
        print(f"check-decoding: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    missing = [path for path in sorted(DECODE_PATH) if not os.path.isfile(os.path.join(root, path))]
    if missing:
        print(f"check-decoding: the decode path's files are missing: {', '.join(missing)}", file=sys.stderr)
        return 1
    print("check-decoding: audio is decoded only in the decode path")
    return 0


def self_test():
    import tempfile
    import unittest

    class CheckDecodingTest(unittest.TestCase):
        def setUp(self):
            self.dir = tempfile.TemporaryDirectory()
            self.root = os.path.join(self.dir.name, "plugins", "synthesizer")
            self.tools = os.path.join(self.dir.name, "tools")
            for path in DECODE_PATH:
                self.write(path, "auto* r = format->createReaderFor (stream, false);\nFLAC__stream_decoder_new();\n")

        def tearDown(self):
            self.dir.cleanup()

        def write(self, path, text, top=None):
            full = os.path.join(top or self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)

        def problems(self):
            return decoding_outside_the_path(self.root, [self.tools])

        def test_the_decode_path_and_writers_pass(self):
            self.write("tools/render/Render.cpp", "juce::WavAudioFormat wav;\nwav.createWriterFor (out, 48000.0, 2, 24, {}, 0);\n",
                       top=self.dir.name)
            self.write("web/Bridge.cpp", "// a comment may name createReaderFor\n/* and AudioFormatManager */\nint x;\n")
            self.assertEqual(self.problems(), [])

        def test_readers_and_decoders_elsewhere_fail(self):
            planted = [
                ("web/Preview.cpp", "juce::AudioFormatManager formats;\n", "AudioFormatManager"),
                ("samples/SamplePreviewPlayer.cpp", "x;\nstd::unique_ptr<juce::AudioFormatReader> r;\n", "AudioFormatReader"),
                ("library/Import.cpp", "formats.registerBasicFormats();\n", "registerBasicFormats"),
                ("ui/Wave.cpp", "auto* r = wav.createReaderFor (in, true);\n", "createReaderFor"),
                ("samples/Flac.cpp", "#include <FLAC/stream_decoder.h>\n", "#include <FLAC/stream_decoder.h>"),
                ("samples/Ogg.cpp", "ov_open_callbacks (&s, &f, nullptr, 0, c);\n", "ov_open_callbacks"),
            ]
            for path, text, _ in planted:
                self.write(path, text)
            self.write("render/Decode.cpp", "juce::AudioFormatReaderSource source (r, false);\n", top=self.tools)
            found = {(path, name) for path, _, name in self.problems()}
            for path, _, name in planted:
                self.assertIn((path, name), found)
            self.assertIn(("tools/render/Decode.cpp", "AudioFormatReaderSource"), found)
            self.assertEqual(check(self.root, [self.tools]), 1)

        def test_a_missing_decode_path_fails(self):
            os.remove(os.path.join(self.root, "samples/SampleDecoding.cpp"))
            self.assertEqual(check(self.root, [self.tools]), 1)

    suite = unittest.defaultTestLoader.loadTestsFromTestCase(CheckDecodingTest)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(here, "..", "plugins", "synthesizer"))
    parser.add_argument("--self-test", action="store_true", help="run the checker's own cases")
    args = parser.parse_args(argv)
    if args.self_test:
        return self_test()
    root = os.path.normpath(args.root)
    if not os.path.isdir(root):
        print(f"check-decoding: no source folder at {root}", file=sys.stderr)
        return 2
    return check(root, [os.path.join(root, "..", "..", "tools")])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

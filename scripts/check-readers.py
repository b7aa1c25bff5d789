#!/usr/bin/env python3
"""Fails when code of the plug-in reads a file, parses JSON or XML, or converts text to a number
other than through the one reader, plugins/synthesizer/platform/TextReading.h (with NumberText.h).

The framework's own ways in (File::loadFileAsString, FileInputStream, parseXML, XmlDocument,
JSON::parse, String::getDoubleValue, XmlElement::getDoubleAttribute, a var of text cast to a number,
and the C library's) check neither what a path is (a named pipe blocks, a device never ends), nor
how large or deep the text is, nor how long a number's digits or exponent run. Any use of them
outside the reader is an error, unless scripts/reader-exceptions.txt lists it:

    path below plugins/synthesizer/ | the line's code, as it stands without its indent | why

A listed line that no longer occurs is an error as well, so the list can only shrink or be
justified anew.

Numbers: text that holds anything beside its number ("abc", "2x", "1e9" where a whole number
belongs) is no number. The reader's leading-number forms (readNumber, readWholeNumber), which take
"2x" for 2 and "abc" for 0, stand only where a listed exception gives the reason (the page's
values and the session files, whose readers are specified so); a stored value is read with
readStoredValue (platform/TextReading.h) and the environment with readEnvironmentNumber
(platform/Environment.h). So a function of the plug-in, its tests, benchmarks or tools (--also)
that reads the environment and converts a number, or hands an environment value to a function
that converts one, is an error, wherever it stands.

Usage: check-readers.py [--root DIR] [--exceptions FILE] [--also DIR ...]
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import calls_in, functions_in, line_of, masked  # noqa: E402

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inc")

# The reader itself, where the framework's calls are made once the input has been measured.
READER_FILES = {"platform/TextReading.cpp", "platform/TextReading.h", "platform/NumberText.cpp"}

# The one reader of environment numbers.
ENVIRONMENT_NUMBER_READER = ("platform/Environment.cpp", "readEnvironmentNumber")
ENVIRONMENT_READ = re.compile(r"\b(?:std::)?(?:secure_)?getenv\s*\(|\bgetEnvironmentVariable\s*\(|\breadEnvironment\s*\(")
NUMBER_CONVERSION = re.compile(
    r"\b(?:std::)?(?:atoi|atol|atoll|atof|strto[a-z]+|stoi|stol|stoll|stoul|stoull|stof|stod|stold|sscanf)\s*\("
    r"|\b(?:readNumber|readWholeNumber|readWholeTextNumber|readStoredValue|wholeNumberWithin)\s*\("
    r"|\.\s*(?:getIntValue|getLargeIntValue|getDoubleValue|getFloatValue)\s*\(")

# Folders that are not the plug-in's C++ (the page's own scripts).
SKIPPED_FOLDERS = ("webview-ui/",)

NUMBER_TYPES = r"(?:double|float|int|bool|juce::int64|int64_t|juce::uint32|uint32_t|size_t|long)"

FORBIDDEN = [
    ("a file read with no check of what it is or how large", re.compile(
        r"\b(?:loadFileAsString|loadFileAsData|readLines|createInputStream|readEntireStreamAsString"
        r"|createMemoryMappedFile)\s*\(|\b(?:FileInputStream|MemoryMappedFile|ifstream|fstream)\b"
        r"|\bfopen\s*\(|(?<![\w.>])::open\s*\([^;]*O_RDONLY")),
    ("a properties file the framework reads itself", re.compile(r"\bPropertiesFile\s*>?\s*\(")),
    ("XML parsed without the checked parser", re.compile(r"\bparseXML(?:IfTagMatches)?\s*\(|\bXmlDocument\b")),
    ("JSON parsed without the checked parser", re.compile(r"\bJSON\s*::\s*(?:parse|fromString)\s*\(")),
    ("text converted by the framework's number readers", re.compile(
        r"\.\s*(?:getDoubleValue|getFloatValue|getIntValue|getLargeIntValue|getHexValue32|getHexValue64)\s*\("
        r"|\b(?:getDoubleAttribute|getIntAttribute)\s*\(|\bCharacterFunctions\s*::\s*(?:readDoubleValue|getDoubleValue|getIntValue)")),
    # The strto* family is defined for any digits (it saturates and says so); these are not, or throw.
    ("text converted by the C library's unchecked number readers", re.compile(
        r"\b(?:std::)?(?:atoi|atol|atoll|atof|stoi|stol|stoll|stoul|stoull|stof|stod|stold|sscanf)\s*\(")),
    ("a number read by its leading digits alone (\"2x\" as 2, \"abc\" as 0); read a stored value with "
     "readStoredValue, the environment with readEnvironmentNumber", re.compile(r"\b(?:readNumber|readWholeNumber)\s*\(")),
    ("a stored value cast to a number (text in it goes to the framework's readers)", re.compile(
        r"(?:static_cast<\s*" + NUMBER_TYPES + r"\s*>\s*\(|\(\s*" + NUMBER_TYPES + r"\s*\)\s*\(?)\s*(?:[\w:.\->\"\[\]]*getProperty\s*\(|\w+\s*\[\s*(?:stateIds::|\"))")),
]

LINE_COMMENT = re.compile(r"//.*$")
STRING_LITERAL = re.compile(r'"(?:[^"\\]|\\.)*"')


def code_of(line):
    """The line without its comment and with its string literals emptied (a name in a message is no
    call); nothing of an include."""
    if re.match(r"\s*#\s*include\b", line):
        return ""
    without_strings = STRING_LITERAL.sub('""', line)
    return LINE_COMMENT.sub("", without_strings)


def read_exceptions(path):
    entries = {}
    if not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = [p.strip() for p in line.split(" | ")]
            if len(parts) != 3 or not all(parts):
                entries[("", str(number))] = ("malformed", number)
                continue
            entries[(parts[0], parts[1])] = (parts[2], number)
    return entries


def environment_numbers(roots):
    """Functions that read the environment and convert a number other than by the one reader, and
    calls that hand an environment value to a function that converts one: (path, line, what)."""
    sources, functions = [], []
    for root, prefix in roots:
        for folder, _, files in os.walk(root):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp", ".c", ".inc")):
                    continue
                full = os.path.join(folder, name)
                relative = prefix + os.path.relpath(full, root).replace(os.sep, "/")
                if relative.startswith(SKIPPED_FOLDERS):
                    continue
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                code = masked(text)
                sources.append((relative, code))
                functions.extend((relative, code, f) for f in functions_in(relative, code, text))
    converting = {f.name for _, _, f in functions if NUMBER_CONVERSION.search(f.body)}
    found = {}
    for path, code, function in functions:
        if (path.endswith(ENVIRONMENT_NUMBER_READER[0]) and function.name == ENVIRONMENT_NUMBER_READER[1]) \
                or not ENVIRONMENT_READ.search(function.body) or not NUMBER_CONVERSION.search(function.body):
            continue
        found.setdefault((path, line_of(code, function.body_start)), function.name + " converts a number from the environment")
    for path, code in sources:
        for callee, arguments, offset in calls_in(code):
            if callee in converting and any(ENVIRONMENT_READ.search(a) for a in arguments):
                found.setdefault((path, line_of(code, offset)), "an environment value is handed to " + callee + ", which converts a number")
    return [(path, line, what) for (path, line), what in sorted(found.items())]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=None)
    parser.add_argument("--exceptions", default=os.path.join(here, "reader-exceptions.txt"))
    parser.add_argument("--also", action="append", default=None,
                        help="a further folder whose environment numbers are checked (without --root: tests, "
                             "bench and tools)")
    args = parser.parse_args()
    if args.root is None:
        args.root = os.path.join(here, "..", "plugins", "synthesizer")
        if args.also is None:
            args.also = [os.path.join(here, "..", folder) for folder in ("tests", "bench", "tools")]
    args.also = args.also or []

    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        print(f"check-readers: no source folder at {root}", file=sys.stderr)
        return 2

    exceptions = read_exceptions(args.exceptions)
    errors = []
    for (path, code), (why, number) in exceptions.items():
        if why == "malformed":
            errors.append(f"{args.exceptions}:{number}: not 'path | code | why'")
    used = set()
    checked = 0
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, root).replace(os.sep, "/")
            if relative in READER_FILES or relative.startswith(SKIPPED_FOLDERS):
                continue
            checked += 1
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    code = code_of(line)
                    for what, pattern in FORBIDDEN:
                        if not pattern.search(code):
                            continue
                        key = (relative, line.strip())
                        if key in exceptions:
                            used.add(key)
                            break
                        errors.append(f"{relative}:{number}: {what}; read it through platform/TextReading.h\n    {line.strip()}")
                        break

    roots = [(root, "")] + [(os.path.abspath(a), os.path.basename(os.path.abspath(a)) + "/")
                            for a in args.also if os.path.isdir(a)]
    for path, number, what in environment_numbers(roots):
        errors.append(f"{path}:{number}: {what}; read it with platform::readEnvironmentNumber, which takes only "
                      "a whole number within its range and says once what it did not take")

    for key, (why, number) in exceptions.items():
        if why != "malformed" and key not in used:
            errors.append(f"{args.exceptions}:{number}: listed, but no longer in {key[0]}: {key[1]}")

    if errors:
        for e in errors:
            print(e, file=sys.stderr)
        print(f"check-readers: {len(errors)} problem(s)", file=sys.stderr)
        return 1
    print(f"check-readers: {checked} files read only through the reader ({len(used)} listed exception(s))")
    return 0


if __name__ == "__main__":
    sys.exit(main())

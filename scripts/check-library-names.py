#!/usr/bin/env python3
"""Fails when a preset's or bank's name can reach the preset library without the one name rule.

The rule (library/LibraryNames.h) makes the only values of type LibraryName. So:
  1. Every operation that stores a name in the library -- a member of PresetDatabase, or a function
     taking a PresetDatabase&, whose name begins with save, store, duplicate, rename, create, make or
     install -- must take its name as a LibraryName, never as text (a parameter of type juce::String
     whose name ends in "name" or "Name").
  2. The statements that write a name into the banks or presets tables are in
     library/PresetDatabase.cpp alone, inside those operations.
  3. A name made by appending words to a name's text (a copy's "... (Copy)") is made by
     LibraryName::withSuffix, which shortens the base to fit the bound, never by handing the joined
     text to the rule (LibraryName::of or checkLibraryName), which refuses it when the base is long.

Usage: check-library-names.py [--root DIR]
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
STORING = re.compile(r"^(save|store|duplicate|rename|create|make|install)", re.IGNORECASE)
# A name and its parameter list, up to the closing parenthesis (no parentheses inside).
DECLARATION = re.compile(r"\b([A-Za-z_]\w*)\s*\(([^()]*)\)")
TEXT_NAME_PARAMETER = re.compile(r"juce::String\s*&\s*(\w*(?:name|Name))\b")
NAME_WRITES = re.compile(r"INSERT\s+(?:OR\s+\w+\s+)?INTO\s+(banks|presets)\b|UPDATE\s+(banks|presets)\s+SET\s+name\b",
                         re.IGNORECASE)
RULE_CALL = re.compile(r"\b(?:LibraryName\s*::\s*of|checkLibraryName)\s*\(")
DATABASE_FILE = "library/PresetDatabase.cpp"
DATABASE_HEADER = "library/PresetDatabase.h"


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, root).replace(os.sep, "/")


def without_comments(text):
    """The text with // and /* */ comments blanked out, line breaks kept."""
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.DOTALL)
    return re.sub(r"//[^\n]*", "", text)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def class_body(text, name):
    """(start, end) of the body of `class name`, or None."""
    match = re.search(r"\bclass\s+" + name + r"\b[^;{]*\{", text)
    if match is None:
        return None
    depth, i = 1, match.end()
    while i < len(text) and depth > 0:
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return match.end(), i


def text_name_parameters(root):
    """Storing operations that take a name as text, as (file, line, function, parameter)."""
    found = []
    for path in source_files(root):
        if not path.endswith(".h"):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = without_comments(f.read())
        members = class_body(text, "PresetDatabase") if path == DATABASE_HEADER else None
        for match in DECLARATION.finditer(text):
            function, parameters = match.group(1), match.group(2)
            if not STORING.match(function):
                continue
            inside_class = members is not None and members[0] <= match.start() < members[1]
            if not inside_class and "PresetDatabase&" not in parameters.replace(" &", "&"):
                continue
            for parameter in TEXT_NAME_PARAMETER.finditer(parameters):
                found.append((path, line_of(text, match.start()), function, parameter.group(1)))
    return found


def stray_name_writes(root):
    """Statements writing a bank's or preset's name outside the database's file, as (file, line, statement)."""
    found = []
    for path in source_files(root):
        if path == DATABASE_FILE:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = without_comments(f.read())
        for match in NAME_WRITES.finditer(text):
            found.append((path, line_of(text, match.start()), match.group(0)))
    return found


def joined_names(root):
    """Joined texts handed to the rule, as (file, line, the call's text)."""
    found = []
    for path in source_files(root):
        if path.startswith("library/LibraryNames."):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = without_comments(f.read())
        for match in RULE_CALL.finditer(text):
            depth, i = 1, match.end()
            while i < len(text) and depth > 0:
                depth += {"(": 1, ")": -1}.get(text[i], 0)
                i += 1
            argument = text[match.end():i - 1]
            if re.search(r'\+\s*(?:"|juce::String\s*\()|"\s*\+', argument):
                found.append((path, line_of(text, match.start()), " ".join(text[match.start():i].split())))
    return found


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.join(here, "..", "plugins", "synthesizer"))
    args = parser.parse_args(argv)

    errors = []
    for path, line, function, parameter in text_name_parameters(args.root):
        errors.append(f"{path}:{line}: {function} takes the name '{parameter}' as text: take a LibraryName, "
                      "which only the name rule (library/LibraryNames.h) makes")
    for path, line, statement in stray_name_writes(args.root):
        errors.append(f"{path}:{line}: '{statement}' writes a name into the library outside {DATABASE_FILE}")
    for path, line, call in joined_names(args.root):
        errors.append(f"{path}:{line}: '{call}' hands the rule a name joined to more words: make it with "
                      "LibraryName::withSuffix, which shortens the base to fit")
    for error in errors:
        print(error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

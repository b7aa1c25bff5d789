#!/usr/bin/env python3
"""Fails when the preset library (its folder and its database) can be changed in more than one
step among instances: a file written, or a name chosen and then stored, outside the library's lock.

Found from the code:
  1. The library's members are the member functions of PresetDatabase (library/PresetDatabase.cpp).
     One writes files when its body writes, moves or deletes a file (StagedFile, moveFileTo,
     deleteFile, replaceFileWithText, writeLpresetFile), or calls a member that does. One stores
     when it writes files or runs a statement that changes rows (INSERT, UPDATE, DELETE), or calls
     a member that does. One chooses a name when it calls fileForSaving, freePresetName,
     freeBankName or numbers a name (`.numbered (`), or calls a member that does.
  2. Every member that writes files, or that chooses a name and stores, holds the library's lock (a
     platform::UserFileLock object) in its own body.
  3. Anywhere in the plug-in, a function that is handed a name the library chose (fileForSaving,
     freePresetName, freeBankName) and then stores, itself or through functions that do (followed
     by name), holds the lock too: another instance may take the name in between.

Usage: check-library-lock.py [--root DIR]
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import calls_in, functions_in, line_of, masked  # noqa: E402

SOURCE_SUFFIXES = (".h", ".cpp")
LIBRARY = "library/PresetDatabase.cpp"
CLASS = "PresetDatabase"
FILE_WRITES = re.compile(r"\b(?:StagedFile|moveFileTo|deleteFile|replaceFileWithText|writeLpresetFile)\b")
ROW_WRITES = re.compile(r"\b(?:INSERT|UPDATE|DELETE)\b")
NAME_CHOICE = re.compile(r"\b(?:fileForSaving|freePresetName|freeBankName)\s*\(|\.\s*numbered\s*\(")
NAME_CHOOSERS = {"fileForSaving", "freePresetName", "freeBankName"}
LOCK = re.compile(r"\bUserFileLock\s*>?\s+\w+\s*[({;]")


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, root).replace(os.sep, "/"), full


def member_name(function, text):
    before = text[:function.body_start]
    match = re.search(r"\b" + CLASS + r"\s*::\s*(\w+)\s*\([^{};]*$", before)
    return match.group(1) if match else None


def check(root):
    files = {}
    for path, full in source_files(root):
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        files[path] = (text, masked(text))
    if LIBRARY not in files:
        return [f"{LIBRARY} not found"], 0

    text, code = files[LIBRARY]
    members = {}
    for function in functions_in(LIBRARY, code, text):
        name = member_name(function, code)
        if name:
            members[name] = function
    if not members:
        return [f"no member of {CLASS} found: the check reads nothing"], 0

    writes_files = {n for n, f in members.items() if FILE_WRITES.search(f.body)}
    stores = {n for n, f in members.items() if FILE_WRITES.search(f.body) or ROW_WRITES.search(f.text)}
    chooses = {n for n, f in members.items() if NAME_CHOICE.search(f.body)}
    callees = {n: {c for c, _, _ in calls_in(f.body) if c in members and c != n} for n, f in members.items()}
    changed = True
    while changed:
        changed = False
        for n in members:
            for group in (writes_files, stores, chooses):
                if n not in group and callees[n] & group:
                    group.add(n)
                    changed = True

    problems = []
    for n, f in sorted(members.items()):
        if (n in writes_files or (n in chooses and n in stores)) and not LOCK.search(f.body):
            what = "writes preset files" if n in writes_files else "chooses a name and stores it"
            problems.append(f"{LIBRARY}:{line_of(text, f.body_start)}: {CLASS}::{n} {what} without the library's lock "
                            "(platform::UserFileLock of presetLibraryLockFile())")

    # Functions elsewhere that store through the library, followed by name until nothing more.
    outside = []
    for path, (text, code) in files.items():
        for function in functions_in(path, code, text):
            if not (path == LIBRARY and member_name(function, code)):
                outside.append((path, text, function))
    # Opening the connection tidies rows once (no name, no file): no change a caller makes.
    storing = set(stores) - {"open"}
    changed = True
    while changed:
        changed = False
        for path, text, function in outside:
            if function.name not in storing and any(c in storing for c, _, at in calls_in(function.body)
                                                    if not re.search(r"(?:\.|->)\s*$", function.body[:at]) or c in members):
                storing.add(function.name)
                changed = True

    for path, text, function in outside:
            calls = list(calls_in(function.body))
            # A name handed back to the caller, which stores it: the members inside choose under their own lock.
            chosen = [at for c, _, at in calls if c in NAME_CHOOSERS]
            if not chosen:
                continue
            stored_after = [c for c, _, at in calls if c in storing and c != function.name and at > min(chosen)]
            if stored_after and not LOCK.search(function.body):
                problems.append(f"{path}:{line_of(text, function.body_start)}: {function.name} chooses a name in the "
                                f"preset library and then stores ({stored_after[0]}) without the library's lock")
    return problems, len(members)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugins",
                                                       "synthesizer"))
    args = parser.parse_args()
    problems, count = check(os.path.normpath(args.root))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{count} members of {CLASS}: every change of the preset library is one step under its lock")
    return 0


if __name__ == "__main__":
    sys.exit(main())

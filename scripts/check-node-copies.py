#!/usr/bin/env python3
"""Fails when a node record copied into a new node can keep a place in a bank of its source.

Found from the code:
  1. The places: every integer field of the node record (graph/NodeRecord.h) whose name ends in
     "Slot": each names a slot in a bank (a plug-in, a sample rack, ...), so a field added later
     is covered without a word here.
  2. The one place a copy takes places of its own, takeOwnHoldings, sets every one of them.
  3. A record copied into a new node is one given a new identity (`.id = NodeUuid::generate()`)
     that is not a record the function made afresh (`NodeRecord r;`); every function doing so calls
     takeOwnHoldings.

Usage: check-node-copies.py [--root DIR]
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import functions_in, line_of, masked  # noqa: E402

SOURCE_SUFFIXES = (".h", ".cpp")
RECORD_HEADER = "graph/NodeRecord.h"
ONE_PLACE = "takeOwnHoldings"
SLOT_FIELD = re.compile(r"\b(?:std::)?u?int(?:8|16|32|64)?(?:_t)?\s+(\w+Slot)\s*(?:=|\{|;)")
NEW_IDENTITY = re.compile(r"([\w\]\[\s.>\-+()*]+?)\s*\.\s*id\s*=\s*NodeUuid\s*::\s*generate\s*\(")


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, root).replace(os.sep, "/"), full


def check(root):
    files = {}
    for path, full in source_files(root):
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        files[path] = (text, masked(text))

    if RECORD_HEADER not in files:
        return [f"{RECORD_HEADER} not found"], []
    # Members, not constants.
    lines = [line for line in files[RECORD_HEADER][1].splitlines() if not re.search(r"\b(?:static|constexpr)\b", line)]
    slots = sorted(set(SLOT_FIELD.findall("\n".join(lines))))
    if not slots:
        return [f"{RECORD_HEADER} names no slot field: the check reads nothing"], []

    problems = []
    places = []
    for path, (text, code) in files.items():
        for function in functions_in(path, code, text):
            if function.name == ONE_PLACE:
                places.append(function)
                for slot in slots:
                    if not re.search(r"\.\s*" + slot + r"\s*=(?!=)", function.body):
                        problems.append(f"{path}:{line_of(text, function.body_start)}: {ONE_PLACE} leaves {slot} as the "
                                        "source's: the copy would play in the source's place")
                continue
            for match in NEW_IDENTITY.finditer(function.body):
                target = match.group(1).strip().split()[-1] if match.group(1).strip() else ""
                fresh = re.search(r"\bNodeRecord\s+" + re.escape(target) + r"\s*(?:;|\{\s*\})", function.body) if re.fullmatch(r"\w+", target) else None
                if fresh is not None:
                    continue
                if not re.search(r"\b" + ONE_PLACE + r"\s*\(", function.body):
                    problems.append(f"{path}:{line_of(text, function.body_start + match.start())}: {function.name} copies a "
                                    f"record into a new node without {ONE_PLACE}: the copy keeps the source's "
                                    + ", ".join(slots))
    if not places:
        problems.append(f"no {ONE_PLACE} found")
    return problems, slots


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugins",
                                                       "synthesizer"))
    args = parser.parse_args()
    problems, slots = check(os.path.normpath(args.root))
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(slots)} slot fields ({', '.join(slots)}): every copied node takes places of its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())

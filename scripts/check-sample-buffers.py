#!/usr/bin/env python3
"""Fails on code that holds decoded sample audio around the one owner of its budget charges.

A decoded sample's budget charge lives in its buffer and comes back when the buffer goes. Every
buffer a place (a rack cell, an instrument, a drum sample slot) or a player holds is kept by a
SampleBufferKeeper, which lets go of it once nothing else holds it; a place changes its buffer only
through SampleSlotTable::putBuffer, so its bank knows to let the old one go. So, in plugins/:

1. The places are the SharedSampleBuffer members of the records a SampleSlotTable holds (the
   types named in `SampleSlotTable<...>`), and the functions that answer a writable reference to a
   SharedSampleBuffer. Nothing assigns, resets, swaps, exchanges or moves from one of them but
   through putBuffer; no other declaration takes a place member's name, so a write can be told by
   its name.
2. No list of buffers (a container of SharedSampleBuffer) but the keeper's: a record's fixed array
   of places is the only other.

Usage: check-sample-buffers.py [--root DIR]   (DIR: the repository, holding plugins/)
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import line_of, masked, matching  # noqa: E402

TREE = "plugins"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
KEEPER = "SampleBufferKeeper"
BUFFER = "SharedSampleBuffer"

TABLE_USE = re.compile(r"\bSampleSlotTable\s*<\s*([A-Za-z_]\w*)\s*>")
ACCESSOR = re.compile(r"\b" + BUFFER + r"\s*&\s*([A-Za-z_]\w*)\s*\(")
CONTAINER = re.compile(r"\b(vector|deque|list|forward_list|set|multiset|unordered_set|map|multimap|unordered_map|"
                       r"queue|stack|array|Array|OwnedArray)\s*<")
WRITE_AFTER = re.compile(r"\s*(?:=(?!=)|\.\s*(?:reset|swap)\s*\()")
TAKING = re.compile(r"\b(?:std\s*::\s*)?(swap|exchange|move)\s*\(")


def sources(root):
    top = os.path.join(root, TREE)
    for current, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(current, name)
                yield os.path.relpath(full, root).replace(os.sep, "/"), full


def class_bodies(code, name):
    """(start, end) of the body of every class or struct of that name defined in the code."""
    for m in re.finditer(r"\b(?:class|struct)\s+" + re.escape(name) + r"\b[^;{()]*\{", code):
        yield m.end() - 1, matching(code, m.end() - 1, "{", "}")


def top_level_statements(body):
    """The statements at the body's own depth (its members), each with its offset."""
    depth, start = 0, 1
    for i in range(1, len(body) - 1):
        c = body[i]
        if c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
            if depth == 0 and c == "}":
                start = i + 1
        elif c == ";" and depth == 0:
            yield body[start:i], start
            start = i + 1


def place_members(texts, records):
    """{member name: (path, offset)} of the SharedSampleBuffer members of the record types."""
    found = {}
    for path, code in texts.items():
        for record in records:
            for begin, end in class_bodies(code, record):
                for statement, offset in top_level_statements(code[begin:end]):
                    if re.search(r"\b" + BUFFER + r"\b", statement) and "(" not in statement:
                        name = re.search(r"([A-Za-z_]\w*)\s*(?:=[^=].*|\{.*\})?\s*$", statement, re.DOTALL)
                        if name:
                            found[name.group(1)] = (path, begin + offset + statement.find(name.group(1)))
    return found


def record_spans(texts, records):
    spans = {}
    for path, code in texts.items():
        for record in records:
            spans.setdefault(path, []).extend(class_bodies(code, record))
    return spans


def findings(root):
    texts = {}
    for path, full in sources(root):
        with open(full, encoding="utf-8", errors="replace") as f:
            texts[path] = masked(f.read())

    records = sorted({m.group(1) for code in texts.values() for m in TABLE_USE.finditer(code)
                      if any(re.search(r"\b(?:class|struct)\s+" + m.group(1) + r"\b[^;{()]*\{", c) for c in texts.values())})
    members = place_members(texts, records)
    accessors = sorted({m.group(1) for code in texts.values() for m in ACCESSOR.finditer(code)})
    found = []
    if not records or not members:
        return [("plugins", 1, "no sample places found (no SampleSlotTable<Record> with SharedSampleBuffer members): "
                 "the check no longer sees the code")]

    spans = record_spans(texts, records)
    member_names = "|".join(re.escape(n) for n in members)
    member = re.compile(r"(?<![\w])(" + member_names + r")\b")
    accessor = re.compile(r"(?<![\w.>])(" + "|".join(re.escape(a) for a in accessors) + r")\s*\(") if accessors else None
    declared = re.compile(r"[\w>&*]\s+(" + member_names + r")\s*(?:;|=(?!=)|\{|\[)")

    for path, code in texts.items():
        keeper = os.path.basename(path).startswith(KEEPER + ".")

        # 1. Writes into a place.
        for m in member.finditer(code):
            end = m.end()
            while True:
                index = re.match(r"\s*\[", code[end:])
                if index is None:
                    break
                end = matching(code, end + index.end() - 1, "[", "]")
            if WRITE_AFTER.match(code, end):
                found.append((path, line_of(code, m.start()), f"the place '{m.group(1)}' is written outside "
                              f"SampleSlotTable::putBuffer: its bank would not let its old audio (and charge) go"))
        for m in (accessor.finditer(code) if accessor else ()):
            before = code[:m.start()].rstrip()
            if re.search(r"\b" + BUFFER + r"\s*&\s*$", before):
                continue   # its definition
            end = matching(code, m.end() - 1, "(", ")")
            if WRITE_AFTER.match(code, end):
                found.append((path, line_of(code, m.start()), f"the place '{m.group(1)} (...)' is written outside "
                              "SampleSlotTable::putBuffer: its bank would not let its old audio (and charge) go"))
        for m in TAKING.finditer(code):
            arguments = code[m.end():matching(code, m.end() - 1, "(", ")") - 1]
            if member.search(arguments) or (accessor and accessor.search(arguments)):
                found.append((path, line_of(code, m.start()), f"std::{m.group(1)} takes a place's audio around "
                              "SampleSlotTable::putBuffer"))
        for m in declared.finditer(code):
            home = members[m.group(1)]
            if (path, m.start(1)) != home:
                found.append((path, line_of(code, m.start(1)), f"'{m.group(1)}' is declared again: a place member's "
                              "name belongs to its record alone, so that its writes can be told"))

        # 2. Lists of buffers.
        if keeper:
            continue
        for m in CONTAINER.finditer(code):
            close = matching(code, m.end() - 1, "<", ">")
            if not re.search(r"\b" + BUFFER + r"\b", code[m.end():close]):
                continue
            if m.group(1) == "array" and any(begin <= m.start() < end for begin, end in spans.get(path, [])):
                continue   # a record's places
            found.append((path, line_of(code, m.start()), f"a list of {BUFFER}s outside {KEEPER}: keep them "
                          f"there, which lets go of each (and its budget charge) once nothing else holds it"))
    return sorted(set(found))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.join(here, ".."))
    args = parser.parse_args(argv)
    found = findings(args.root)
    for path, line, message in found:
        print(f"{path}:{line}: {message}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

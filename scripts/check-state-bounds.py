#!/usr/bin/env python3
"""Fails when code takes repeated children or texts of a stored tree (a state, preset or group
file) without going through the table of bounds in graph/StateBounds.h.

Outside the walk itself (graph/StateBounds.*) and the one-child lookups (library/StateLookups.cpp):
- no child is reached by index or by the XML iterators (getChild, getChildIterator,
  forEachXmlChildElement, getChildElement, getFirstChildElement, getNextElement, a for loop over
  getNumChildren);
- no range-for walks a juce::ValueTree;
- no text is taken from a ValueTree attribute with getProperty (...).toString();
- every forEachBoundedChild names a ChildBound of the table (stateBounds::NAME, or a
  `const ChildBound&` parameter that its callers fill so), and every readBoundedText a TextBound;
- every bound of the table is in its `children` or `texts` list, which the import check walks;
- no state block is parsed whole (parseStateBlock): a restore reads it within the table
  (parseStateBlockWithinBounds), which leaves out what its readers would not take as the text is
  read; a whole parse (an install measuring the tree against the table, a rewrite that writes the
  tree back as it is) is listed with its reason.

Lines the rules must let through are listed in the exceptions file as
`path | text of the line | why`; a listed line that no longer breaks a rule fails the check too."""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, ".."))

TABLE = "graph/StateBounds.h"
ALLOWED_FILES = {"graph/StateBounds.h", "graph/StateBounds.cpp", "library/StateLookups.cpp"}
# The file reader layer reads outside files of its own (not trees of a state).
SKIPPED_FOLDERS = ("platform/", "webview-ui/")

RAW_ACCESS = re.compile(r"\bgetChild\s*\(|\bgetChildIterator\b|\bforEachXmlChildElement\b|\bgetChildElement\s*\("
                        r"|\bgetFirstChildElement\b|\bgetNextElement\b")
COUNTED_LOOP = re.compile(r"\bfor\s*\(.*\b(getNumChildren|getNumChildElements)\b")
TREE_DECL = re.compile(r"\bValueTree\s*[&*]?\s*(\w+)\s*[,)=;({\[]")
TREE_AUTO = re.compile(r"\bauto\s*&?\s*(\w+)\s*=\s*[^;]*?\b(getChildWithName|getChild|findFirstChildWithIdx"
                       r"|findFirstChildOfTypeWithIdx|findLastChildOfType|findSplitRackElement|readParamChild|fromXml"
                       r"|parseStateBlock|createCopy|copyState|getParent|keepParameterValues|makeSavedRecordElement)\b")
RANGE_FOR = re.compile(r"\bfor\s*\(\s*[^;:()]*?[\s&*](\w+)\s*:\s*([\w.>*-]+)\s*\)")
TEXT_READ = re.compile(r"\b(\w+)\s*(?:\.|->)\s*getProperty\s*\([^;]*?\)\s*\.\s*toString\s*\(")
BOUNDED_WALK = re.compile(r"\bforEachBoundedChild\s*\(\s*[^,]+,\s*([\w:]+)")
BOUNDED_TEXT = re.compile(r"\breadBoundedText\s*\(\s*[^,]+,\s*([\w:]+)")
WHOLE_PARSE = re.compile(r"(?<!ValueTree )\bparseStateBlock\s*\(")
BOUND_PARAM = re.compile(r"\bconst\s+ChildBound\s*&\s*(\w+)")
CHILD_BOUND = re.compile(r"inline\s+constexpr\s+ChildBound\s+(\w+)\s*\{")
TEXT_BOUND = re.compile(r"inline\s+constexpr\s+TextBound\s+(\w+)\s*\{")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def read_table(root):
    path = os.path.join(root, TABLE)
    with open(path, encoding="utf-8") as f:
        text = strip_comments(f.read())
    children = set(CHILD_BOUND.findall(text))
    texts = set(TEXT_BOUND.findall(text))
    problems = []

    def listed(name):
        m = re.search(r"\b" + name + r"\s*\[\]\s*=\s*\{(.*?)\};", text, re.S)
        return set(re.findall(r"&(\w+)", m.group(1))) if m else set()

    for name in sorted(children - listed("children")):
        problems.append(f"{TABLE}: the bound {name} is not in the children list")
    for name in sorted(texts - listed("texts")):
        problems.append(f"{TABLE}: the bound {name} is not in the texts list")
    return children, texts, problems


def tree_names(text):
    names = set(TREE_DECL.findall(text))
    names |= {m.group(1) for m in TREE_AUTO.finditer(text)}
    # A range-for over a tree gives trees; repeated until no new name comes.
    while True:
        more = {m.group(1) for m in RANGE_FOR.finditer(text) if m.group(2) in names} - names
        if not more:
            return names
        names |= more


def check_file(rel, text, children, texts):
    """(line number, line, problem) for each line that goes around the table."""
    code = strip_comments(text)
    names = tree_names(code)
    bound_params = set(BOUND_PARAM.findall(code))
    found = []
    for number, line in enumerate(code.split("\n"), start=1):
        problems = []
        if RAW_ACCESS.search(line) or COUNTED_LOOP.search(line):
            problems.append("takes children by index or by the XML iterators; walk them with forEachBoundedChild")
        for m in RANGE_FOR.finditer(line):
            if m.group(2) in names:
                problems.append(f"walks the children of the tree '{m.group(2)}' without a bound; use forEachBoundedChild")
        for m in TEXT_READ.finditer(line):
            if m.group(1) in names:
                problems.append(f"takes a text of the tree '{m.group(1)}' without a bound; use readBoundedText")
        for m in BOUNDED_WALK.finditer(line):
            arg = m.group(1)
            name = arg[len("stateBounds::"):] if arg.startswith("stateBounds::") else None
            if not ((name is not None and name in children) or arg in bound_params):
                problems.append(f"forEachBoundedChild names '{arg}', which is no ChildBound of {TABLE}")
        if WHOLE_PARSE.search(line):
            problems.append("parses a state block whole; a restore reads it with parseStateBlockWithinBounds")
        for m in BOUNDED_TEXT.finditer(line):
            arg = m.group(1)
            name = arg[len("stateBounds::"):] if arg.startswith("stateBounds::") else None
            if name is None or name not in texts:
                problems.append(f"readBoundedText names '{arg}', which is no TextBound of {TABLE}")
        for p in problems:
            found.append((number, line.strip(), p))
    return found


def read_exceptions(path):
    entries = []
    if not path or not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, start=1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = [p.strip() for p in line.split("|")]
            if len(parts) < 3 or not parts[2]:
                entries.append((number, None, None, f"line {number} is not 'path | line | why'"))
                continue
            entries.append((number, parts[0], parts[1], None))
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(ROOT, "plugins", "synthesizer"))
    parser.add_argument("--exceptions", default=os.path.join(HERE, "state-bounds-exceptions.txt"))
    args = parser.parse_args()

    children, texts, failures = read_table(args.root)
    exceptions = read_exceptions(args.exceptions)
    failures += [f"{args.exceptions}: {why}" for _, _, _, why in exceptions if why]
    used = set()
    for folder, _, files in os.walk(args.root):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, args.root).replace(os.sep, "/")
            if rel in ALLOWED_FILES or rel.startswith(SKIPPED_FOLDERS):
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for number, line, problem in check_file(rel, text, children, texts):
                excused = [e for e in exceptions if e[1] == rel and e[2] and e[2] == line]
                if excused:
                    used.add(excused[0][0])
                    continue
                failures.append(f"{rel}:{number}: {problem}\n    {line}")
    for number, rel, line, why in exceptions:
        if why is None and number not in used:
            failures.append(f"{args.exceptions}:{number}: '{rel} | {line}' breaks no rule any more; remove it")

    for f in failures:
        print(f)
    if failures:
        print(f"{len(failures)} place(s) go around the table of bounds")
        return 1
    print("every repeated child and text of a stored tree is read through the table of bounds")
    return 0


if __name__ == "__main__":
    sys.exit(main())

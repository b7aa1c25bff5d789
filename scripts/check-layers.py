#!/usr/bin/env python3
"""Fails when a source file of the synthesizer includes a file of a higher layer.

Each layer may include only its own and lower layers:
  0 platform/            stand-ins for platform services
  1 graph/               records, node types, the graph containers, the routing plan, publications
  2 dsp/                 node processors and effect engines
  3 engine/              the audio side
  4 samples/ library/ model/   the editable state and the operations on it
  5 engine/SynthProcessor.*    the JUCE shell
  6 web/ ui/ and the plug-in entry   the editors and the bridge

The two editors share layer 6 without reaching into each other: ui/ includes nothing of web/, and
web/ of ui/ only the native window it falls back to (ui/SynthEditorLegacy.h). What both use lives
below them.

Upward includes still waiting for their move are listed in scripts/layer-exceptions.txt, one
"file -> included" per line (paths below plugins/synthesizer/). A listed include that no longer
occurs is an error as well, so the list can only shrink.

Usage: check-layers.py [--root DIR] [--exceptions FILE]
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

# Longest prefix wins, so the processor's own files sit above the rest of engine/.
LAYER_BY_PREFIX = [
    ("engine/SynthProcessor.", 5),
    ("platform/", 0),
    ("graph/", 1),
    ("dsp/", 2),
    ("engine/", 3),
    ("samples/", 4),
    ("library/", 4),
    ("model/", 4),
    ("web/", 6),
    ("ui/", 6),
]
TOP_LEVEL_LAYER = 6  # files directly in the root (the plug-in entry point)


def layer_of(path):
    """The layer of a path relative to the root, or None for a file outside every layer."""
    best = None
    for prefix, layer in LAYER_BY_PREFIX:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, layer)
    if best is not None:
        return best[1]
    if "/" not in path:
        return TOP_LEVEL_LAYER
    return None


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, root).replace(os.sep, "/")


def resolve(root, including, text):
    """The included file relative to the root: first beside the including file, then from the root."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), text)).replace(os.sep, "/")
    if not beside.startswith("../") and os.path.isfile(os.path.join(root, beside)):
        return beside
    from_root = os.path.normpath(text).replace(os.sep, "/")
    if not from_root.startswith("../") and os.path.isfile(os.path.join(root, from_root)):
        return from_root
    return None


def includes_of(root):
    """Every include of a source file that names a file of the tree, as (file, line number, included)."""
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, start=1):
                match = INCLUDE.match(line)
                target = resolve(root, path, match.group(1)) if match else None
                if target is not None:
                    yield path, number, target


def upward_includes(root):
    """Every include of a higher layer, as (file, line number, included, file's layer, included's layer)."""
    found = []
    for path, number, target in includes_of(root):
        own, theirs = layer_of(path), layer_of(target)
        if own is not None and theirs is not None and theirs > own:
            found.append((path, number, target, own, theirs))
    return found


# The editors' folders, and what one of them may include of the other.
EDITOR_FOLDERS = ("web/", "ui/")
EDITOR_SEAMS = {("web/", "ui/SynthEditorLegacy.h")}


def editor_of(path):
    return next((folder for folder in EDITOR_FOLDERS if path.startswith(folder)), None)


def sideways_includes(root):
    """Every include of the other editor's files, as (file, line number, included)."""
    found = []
    for path, number, target in includes_of(root):
        own, theirs = editor_of(path), editor_of(target)
        if own is not None and theirs is not None and theirs != own and (own, target) not in EDITOR_SEAMS:
            found.append((path, number, target))
    return found


def read_exceptions(path):
    entries = {}
    if not os.path.exists(path):
        return entries, []
    errors = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            parts = [p.strip() for p in text.split("->")]
            if len(parts) != 2 or not parts[0] or not parts[1]:
                errors.append(f"{path}:{number}: expected 'file -> included', got '{line.strip()}'")
                continue
            entries[(parts[0], parts[1])] = number
    return entries, errors


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(here, "..", "plugins", "synthesizer"))
    parser.add_argument("--exceptions", default=os.path.join(here, "layer-exceptions.txt"))
    args = parser.parse_args(argv)

    root = os.path.normpath(args.root)
    if not os.path.isdir(root):
        print(f"check-layers: no source folder at {root}", file=sys.stderr)
        return 2

    allowed, errors = read_exceptions(args.exceptions)
    used = set()
    for path, number, target, own, theirs in upward_includes(root):
        if (path, target) in allowed:
            used.add((path, target))
            continue
        errors.append(f"{path}:{number}: includes {target} (layer {theirs}) from layer {own}")
    for path, number, target in sideways_includes(root):
        errors.append(f"{path}:{number}: includes {target} of the other editor; move what both use below them")
    for (path, target), number in sorted(allowed.items(), key=lambda item: item[1]):
        if (path, target) not in used:
            errors.append(f"{args.exceptions}:{number}: '{path} -> {target}' no longer occurs: remove it")

    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        print(f"check-layers: {len(errors)} problem(s)", file=sys.stderr)
        return 1
    print(f"check-layers: every include points down ({len(used)} listed exception(s) left)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

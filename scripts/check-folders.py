#!/usr/bin/env python3
"""Fails when the plug-in's code makes a folder other than through platform/UserFolders.cpp.

Several instances, in one host or several, make the same folders (the user's "Lumivarex" folders,
the presets' sidecars, the database's folder, the render folder) at the same moment. The
framework's File::createDirectory (and File::create, copyDirectoryTo, the loggers and application
properties built on it) looks for a folder first and then fails on mkdir's EEXIST when another
process made it in between, so one instance's save or load is refused for nothing. UserFolders.cpp
takes a folder made meanwhile as made; every folder is made there.

Found from the code: any call that makes a folder (the framework's ways above, mkdir and mkdirat,
std::filesystem's create_directory/create_directories, GLib's g_mkdir/g_mkdir_with_parents) in a
source of plugins/ outside the one place. Programs of their own (a folder whose sources hold a
main(), such as the web view's helper, which links no framework) are left to their own ways.

Usage: check-folders.py [--root DIR]   (DIR: the repository, holding plugins/)
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import masked  # noqa: E402

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc", ".mm")
SKIPPED_FOLDERS = ("webview-ui",)
THE_ONE_PLACE = "plugins/synthesizer/platform/UserFolders.cpp"

MAKERS = re.compile(
    r"\bcreateDirectory\s*\("
    r"|\bcopyDirectoryTo\s*\("
    r"|(?<![\w.>])(?:::\s*)?\bmkdir(?:at)?\s*\("
    r"|\bcreate_director(?:y|ies)\s*\("
    r"|\bg_mkdir(?:_with_parents)?\s*\("
    r"|\b(?:FileLogger|ApplicationProperties)\b")
# File::create makes the file's folders first; taken where the receiver names a file or folder
# (a variable or a call answering one: getChildFile (...), getParentDirectory()).
CREATE = re.compile(r"(?:\.|->)\s*create\s*\(\s*\)")
FILE_NAME = re.compile(r"(?:[Ff]ile|[Ff]older|[Dd]ir(?:ectory)?|[Pp]ath|[Ss]idecar|[Rr]oot)\w*$")
MAIN = re.compile(r"\bint\s+main\s*\(")


def receiver_before(text, end):
    """The name of what a member is called on: the variable, or the function whose call answers it."""
    i = end
    while i > 0 and text[i - 1].isspace():
        i -= 1
    if i > 0 and text[i - 1] == ")":
        depth = 0
        while i > 0:
            i -= 1
            depth += {")": 1, "(": -1}.get(text[i], 0)
            if depth == 0:
                break
        while i > 0 and text[i - 1].isspace():
            i -= 1
    start = i
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
        start -= 1
    return text[start:i]


def sources(root):
    tree = os.path.join(root, "plugins")
    for folder, dirs, files in os.walk(tree):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    yield os.path.relpath(path, root).replace(os.sep, "/"), masked(f.read())


def problems(root):
    texts = dict(sources(root))
    programs = {os.path.dirname(p) for p, t in texts.items() if MAIN.search(t)}
    found = []
    for path, text in texts.items():
        if path == THE_ONE_PLACE or os.path.dirname(path) in programs:
            continue
        hits = [m.start() for m in MAKERS.finditer(text)]
        hits += [m.start() for m in CREATE.finditer(text) if FILE_NAME.search(receiver_before(text, m.start()))]
        for start in sorted(hits):
            line = text.count("\n", 0, start) + 1
            call = re.match(r"[\s:.>-]*(\w+)", text[start:]).group(1)
            found.append(f"{path}:{line}: makes a folder ({call}) outside {THE_ONE_PLACE}: "
                         "use platform::createFolder, createParentFolders or createPrivateFolder")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    if not os.path.isdir(os.path.join(args.root, "plugins")):
        print(f"check-folders: no plugins/ under {args.root}")
        return 2
    found = problems(args.root)
    for p in found:
        print(p)
    if found:
        print(f"check-folders: {len(found)} folder(s) made outside the one place")
        return 1
    print("check-folders: every folder is made in " + THE_ONE_PLACE)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fails when the native editor opens a modal dialog or menu anywhere but in its one place.

Every dialog and menu of the native editor (the folder ui/) opens through ui/EditorDialogs.cpp,
which owns it and, once its window is gone, draws the editor again and handles the window events
its going left queued. A window opened around it would leave the editor unpainted after it closed
until the pointer moved. So outside that file no source in ui/ may call the framework's ways of
opening one: entering a modal state, its message and question boxes, dialog windows, file
choosers, call-out boxes or showing a menu.

Usage: check-editor-dialogs.py [--root DIR]   (DIR: the synthesizer's sources, plugins/synthesizer)
"""

import argparse
import os
import re
import sys

EDITOR_FOLDER = "ui"
THE_ONE_PLACE = "ui/EditorDialogs.cpp"
SOURCE_SUFFIXES = (".h", ".cpp", ".inc")
OPENING = re.compile(
    r"\b(enterModalState|runModalLoop|showOkCancelBox|showYesNoBox|showYesNoCancelBox|showMessageBox|"
    r"showMessageBoxAsync|showAsync|showScopedAlert|showMenuAsync|showMenu|showAt|launchAsync|showDialog|"
    r"launchDialog)\s*\("
    r"|\b(DialogWindow|FileChooser|NativeMessageBox|CallOutBox)\b"
    r"|\.\s*show\s*\(")


def without_comments_and_strings(text):
    """The text with comments and string literals blanked out, line breaks kept."""
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    return re.sub(r'/\*.*?\*/|//[^\n]*|"(?:\\.|[^"\\\n])*"', blank, text, flags=re.DOTALL)


def dialogs_opened_around(root):
    """(file, line, text) of each place in the editor's folder that opens a modal window itself."""
    found = []
    folder = os.path.join(root, EDITOR_FOLDER)
    for current, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(current, name), root).replace(os.sep, "/")
            if path == THE_ONE_PLACE:
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = without_comments_and_strings(f.read())
            for match in OPENING.finditer(text):
                found.append((path, text.count("\n", 0, match.start()) + 1, match.group(0).strip()))
    return found


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.join(here, "..", "plugins", "synthesizer"))
    args = parser.parse_args(argv)

    if not os.path.isfile(os.path.join(args.root, THE_ONE_PLACE)):
        print(f"{THE_ONE_PLACE} is missing under {args.root}")
        return 1
    found = dialogs_opened_around(args.root)
    for path, line, text in found:
        print(f"{path}:{line}: '{text}' opens a modal window around {THE_ONE_PLACE}: open it through "
              "EditorDialogs, which draws the editor again once it is gone")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

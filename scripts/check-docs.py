#!/usr/bin/env python3
"""Checks that the README and docs/ARCHITECTURE.md name only what the code has.

- Every LUMIVAREX_* environment variable the README names is one the plug-in's code reads (a
  string literal in plugins/, comments left out); every one it reads is named in the README or
  ARCHITECTURE.md; every one ARCHITECTURE.md names is read somewhere in the repository's code
  (plugins/, tests/, bench/, tools/, scripts/, CMake files).
- Every per-user path the README names (`~/...` in backticks) is made of names the plug-in's
  code uses: ~/.config and ~/Documents stand for JUCE's user application-data and documents
  folders, every other step must be a string literal in plugins/ (or scripts/start.sh, which
  installs into ~/.vst3); steps in <angle brackets> are placeholders.
- Every `build/...` path the README names exists in the build folder given with --build-dir, or
  is one that scripts/*.sh make.
- Every image and relative link of the two documents exists; images are PNG files under 300 KB.

    python3 scripts/check-docs.py [--root DIR] [--build-dir DIR]
    python3 scripts/check-docs.py --self-test     # plants wrong names in a small tree: each must fail
"""

import argparse
import os
import re
import sys
import tempfile

VARIABLE = re.compile(r"\bLUMIVAREX_[A-Z0-9_]+\b")
CODE_SUFFIXES = (".cpp", ".h", ".c", ".inc", ".mm")
MAX_IMAGE_BYTES = 300 * 1024
# Per-user folders that JUCE names rather than a literal of ours.
SPECIAL_FOLDERS = {".config": "userApplicationDataDirectory", "Documents": "userDocumentsDirectory"}


def strip_comments_keep_strings(text):
    """C/C++ source without its comments; string and character literals kept whole."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def string_literals(code):
    return re.findall(r'"((?:[^"\\\n]|\\.)*)"', code)


def files_below(root, folders, suffixes):
    for folder in folders:
        base = os.path.join(root, folder)
        if os.path.isfile(base):
            yield base
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = [d for d in dirnames if not d.startswith("build")]
            for name in sorted(filenames):
                if name.endswith(suffixes):
                    yield os.path.join(dirpath, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class Code:
    """What the repository's code reads and names."""

    def __init__(self, root):
        self.plugin_literals = set()
        self.plugin_code = ""
        for path in files_below(root, ["plugins"], CODE_SUFFIXES):
            code = strip_comments_keep_strings(read(path))
            self.plugin_code += code
            self.plugin_literals.update(string_literals(code))
        # The install script copies the bundle into the host's folder; its quoted paths count.
        for path in files_below(root, ["scripts/start.sh"], (".sh",)):
            for quoted in re.findall(r'"([^"\n]*)"', read(path)):
                self.plugin_literals.update(step for step in quoted.split("/") if step)
        self.plugin_variables = {literal for literal in self.plugin_literals if VARIABLE.fullmatch(literal)}

        self.any_variables = set(self.plugin_variables)
        others = ["tests", "bench", "tools", "scripts", "cmake", "CMakeLists.txt", ".ci"]
        for path in files_below(root, others, CODE_SUFFIXES + (".sh", ".txt", ".cmake", "run")):
            if os.path.abspath(path) == os.path.abspath(__file__):
                continue
            text = read(path)
            if path.endswith(CODE_SUFFIXES):
                text = strip_comments_keep_strings(text)
            self.any_variables.update(VARIABLE.findall(text))
        for path in files_below(root, ["plugins"], ("CMakeLists.txt",)):
            self.any_variables.update(VARIABLE.findall(read(path)))


def backticked(text):
    return re.findall(r"`([^`\n]+)`", text)


def check_variables(readme, architecture, code, problems):
    in_readme = set(VARIABLE.findall(readme))
    in_architecture = set(VARIABLE.findall(architecture))
    for name in sorted(in_readme - code.plugin_variables):
        problems.append("README.md names %s, which the plug-in's code does not read" % name)
    for name in sorted(in_architecture - code.any_variables):
        problems.append("docs/ARCHITECTURE.md names %s, which no code reads" % name)
    for name in sorted(code.plugin_variables - in_readme - in_architecture):
        problems.append("the plug-in reads %s, which neither README.md nor docs/ARCHITECTURE.md names" % name)


def check_user_paths(readme, code, problems):
    for quoted in backticked(readme):
        if not quoted.startswith("~/"):
            continue
        steps = [s for s in quoted[2:].split("/") if s]
        for index, step in enumerate(steps):
            if re.search(r"<[^>]*>", step):
                # What stands before the first placeholder starts a name of the code, what stands
                # after the last one ends a name of the code.
                head, tail = re.split(r"<[^>]*>", step)[0], re.split(r"<[^>]*>", step)[-1]
                if head and not any(literal.startswith(head) for literal in code.plugin_literals):
                    problems.append("README.md path %s: no name in the code starts with %r" % (quoted, head))
                if tail and not any(literal.endswith(tail) for literal in code.plugin_literals):
                    problems.append("README.md path %s: no name in the code ends in %r" % (quoted, tail))
                continue
            if index == 0 and step in SPECIAL_FOLDERS:
                if SPECIAL_FOLDERS[step] not in code.plugin_code:
                    problems.append("README.md path %s: the code never uses %s" % (quoted, SPECIAL_FOLDERS[step]))
                continue
            # A name the code joins from two of its names ("_unsaved" and ".sample-racks").
            joined = any(step[:i] in code.plugin_literals and step[i:] in code.plugin_literals for i in range(1, len(step)))
            if step not in code.plugin_literals and not joined:
                problems.append("README.md path %s: %r is no name the plug-in's code uses" % (quoted, step))


def check_build_paths(root, readme, build_dir, problems):
    if build_dir is None:
        return
    # A folder our scripts make when they run (the screenshots) counts as well.
    scripts = "".join(read(path) for path in files_below(root, ["scripts"], (".sh",)))
    for quoted in backticked(readme):
        if quoted.startswith("build/"):
            target = os.path.join(build_dir, quoted[len("build/"):])
            if not os.path.exists(target) and "/" + quoted not in scripts:
                problems.append("README.md names %s, which the build did not make (%s)" % (quoted, target))


def check_links(document_path, text, problems):
    base = os.path.dirname(document_path)
    name = os.path.basename(document_path)
    images = re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", text) + re.findall(r'<img[^>]*\bsrc="([^"]+)"', text)
    links = [l for l in re.findall(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)", text) if "://" not in l and not l.startswith("#")]
    for link in images + links:
        path = os.path.normpath(os.path.join(base, link.split("#")[0]))
        if not os.path.exists(path):
            problems.append("%s links %s, which does not exist" % (name, link))
            continue
        if link in images:
            with open(path, "rb") as f:
                if f.read(8) != b"\x89PNG\r\n\x1a\n":
                    problems.append("%s shows %s, which is not a PNG file" % (name, link))
            if os.path.getsize(path) > MAX_IMAGE_BYTES:
                problems.append("%s shows %s, which is larger than %d KB" % (name, link, MAX_IMAGE_BYTES // 1024))


def check(root, build_dir=None):
    problems = []
    readme_path = os.path.join(root, "README.md")
    architecture_path = os.path.join(root, "docs", "ARCHITECTURE.md")
    readme = read(readme_path)
    architecture = read(architecture_path) if os.path.exists(architecture_path) else ""
    if not architecture:
        problems.append("docs/ARCHITECTURE.md is missing")
    code = Code(root)
    check_variables(readme, architecture, code, problems)
    check_user_paths(readme, code, problems)
    check_build_paths(root, readme, build_dir, problems)
    check_links(readme_path, readme, problems)
    if architecture:
        check_links(architecture_path, architecture, problems)
    return problems


#==================================================================================================
PNG_1x1 = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


def write(root, relative, content):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(content, bytes) else "w") as f:
        f.write(content)


def self_test():
    """A small tree the checker passes; then each planted fault alone must be reported."""
    good_code = ('#include "x.h"\n'
                 '// "LUMIVAREX_ONLY_IN_A_COMMENT" is not read\n'
                 'auto a = std::getenv ("LUMIVAREX_KNOB");\n'
                 'auto b = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)'
                 '.getChildFile ("Lumivarex").getChildFile ("lumivarex.db");\n'
                 'auto c = home.getChildFile (".cache").getChildFile ("Lumivarex").getChildFile ("Web" + suffix);\n'
                 'auto d = folder.getChildFile (name + ".sample-racks");\n'
                 'auto e = folder.getChildFile (juce::String ("_unsaved") + ".sample-racks");\n')
    good_readme = ("Set `LUMIVAREX_KNOB=1`. The database is `~/.config/Lumivarex/lumivarex.db`, the cache\n"
                   "`~/.cache/Lumivarex/Web<suffix>`, samples in `~/.config/Lumivarex/<preset>.sample-racks`\n"
                   "or `~/.config/Lumivarex/_unsaved.sample-racks`.\n"
                   "See [the architecture](docs/ARCHITECTURE.md).\n\n![editor](docs/shot.png)\n")
    good_architecture = "Tests read `LUMIVAREX_TEST_ONLY`.\n"
    faults = {
        "a variable the code does not read": ("README.md", good_readme + "Also `LUMIVAREX_KNOBS`.\n"),
        "a variable only a comment names": ("README.md", good_readme + "Also `LUMIVAREX_ONLY_IN_A_COMMENT`.\n"),
        "a variable the code reads, named nowhere": ("plugins/y.cpp", 'auto e = std::getenv ("LUMIVAREX_HIDDEN");\n'),
        "a wrong file in a user folder": ("README.md", good_readme + "Presets: `~/.config/Lumivarex/presets.db`.\n"),
        "a wrong user folder": ("README.md", good_readme + "Or `~/.config/Lumivarix/lumivarex.db`.\n"),
        "a wrong joined name": ("README.md", good_readme + "Or `~/.config/Lumivarex/_unsaved.sample-rack`.\n"),
        "a wrong placeholder ending": ("README.md", good_readme + "Or `~/.config/Lumivarex/<preset>.sample-rack`.\n"),
        "an image that is missing": ("README.md", good_readme + "![native](docs/missing.png)\n"),
        "an image that is no PNG": ("docs/shot.png", b"GIF89a not a png"),
        "a link that goes nowhere": ("docs/ARCHITECTURE.md", good_architecture + "[x](../scripts/none.sh)\n"),
        "an architecture variable no code reads": ("docs/ARCHITECTURE.md", good_architecture + "`LUMIVAREX_NOWHERE`\n"),
        "a build path the build did not make": ("README.md", good_readme + "Built: `build/VST3/Missing.vst3`.\n"),
    }

    def make_tree(root, fault=None):
        write(root, "plugins/x.cpp", good_code)
        write(root, "tests/t.cpp", 'std::getenv ("LUMIVAREX_TEST_ONLY");\n')
        write(root, "README.md", good_readme)
        write(root, "docs/ARCHITECTURE.md", good_architecture)
        write(root, "docs/shot.png", PNG_1x1)
        os.makedirs(os.path.join(root, "build", "VST3"), exist_ok=True)
        if fault is not None:
            write(root, *faults[fault])

    failures = []
    with tempfile.TemporaryDirectory() as root:
        make_tree(root)
        problems = check(root, os.path.join(root, "build"))
        if problems:
            failures.append("the good tree was refused: %s" % problems)
    for fault in faults:
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, fault)
            problems = check(root, os.path.join(root, "build"))
            if not problems:
                failures.append("not caught: %s" % fault)
            else:
                print("caught %s: %s" % (fault, problems[0]))
    for failure in failures:
        print("self-test: " + failure, file=sys.stderr)
    print("%d passed, %d failed" % (len(faults) + 1 - len(failures), len(failures)))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--build-dir", default=None)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = check(os.path.abspath(args.root), args.build_dir)
    for problem in problems:
        print("check-docs: " + problem, file=sys.stderr)
    if not problems:
        print("check-docs: the README and docs/ARCHITECTURE.md name only what the code has")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

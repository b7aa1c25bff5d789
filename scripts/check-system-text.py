#!/usr/bin/env python3
"""Fails on text the system hands over as bytes that reaches the framework's text or file types
other than through platform::textFromSystem (platform/SystemText.h).

The framework's String (const char*) reads bytes as Latin-1: a path, argument or variable holding
"nön" becomes "nÃ¶n", and whatever it names is not found. Bytes from the system are what the
dynamic loader names a module by (dli_fname), a program's arguments (argv), the environment
(getenv), a link's target (the buffer readlink fills), a folder's entries (d_name), a user's home
(pw_dir) and a resolved path (realpath). Each such expression, and each local name made from one,
is followed through its file; it may be tested (against null, in a condition), handed to C
functions that take bytes, or read by textFromSystem. Anything else (a String or File made of it,
a function of this code taking it as a String, text joined to it) fails.

Usage: check-system-text.py [--root DIR]   (DIR: the repository, holding plugins/, tests/, ...)
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import masked  # noqa: E402

TREES = ("plugins", "tests", "bench", "tools")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc", ".mm")
THE_ONE_PLACE = "plugins/synthesizer/platform/SystemText.h"

SOURCES = re.compile(r"(?<![\w.>:])(?:(?:std)?::\s*)?\b(?:secure_)?getenv\s*\([^()]*\)"
                     r"|(?<![\w.])\bargv\s*\[[^\]]*\]"
                     r"|(?:\.|->)\s*(?:dli_fname|d_name|pw_dir)\b"
                     r"|(?<![\w.>:])(?:::\s*)?\brealpath\s*\([^()]*\)")
READLINK_BUFFER = re.compile(r"\breadlink(?:at)?\s*\((?:[^,()]|\([^()]*\))*,\s*([A-Za-z_]\w*)\s*,")
# A local name made from one: `const char* name = <source>`, `auto* name = ...`, `char* name = ...`.
MADE_FROM = re.compile(r"\b(?:const\s+)?(?:char|auto)\s*\*\s*(?:const\s+)?([A-Za-z_]\w*)\s*=\s*([^;]*)")
# C functions and standard types that take the bytes as bytes.
BYTE_TAKERS = {
    "textFromSystem", "strcmp", "strncmp", "strlen", "strchr", "strrchr", "strstr", "strdup", "atoi", "atol",
    "atoll", "strtol", "strtoul", "strtoll", "strtod", "fopen", "open", "openat", "stat", "lstat", "access",
    "setenv", "putenv", "unsetenv", "printf", "fprintf", "snprintf", "fputs", "puts", "string", "string_view",
    "execv", "execve", "execvp", "posix_spawn", "posix_spawnp", "mkdtemp", "chdir", "opendir", "readlink",
    "realpath", "dlopen", "isValidString", "XOpenDisplay",
}
TESTS = re.compile(r"^\s*(?:[!=]=\s*nullptr|&&|\|\||\?|\[)")


def enclosing_call(code, at):
    """The name of the call whose brackets hold `at`, or None outside any call."""
    depth = 0
    i = at - 1
    while i >= 0:
        c = code[i]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                if c == "[":
                    return "["
                m = re.search(r"([A-Za-z_]\w*)\s*(?:<[^<>]*>)?\s*$", code[:i])
                return m.group(1) if m else "("
            depth -= 1
        elif c in ";{}" and depth == 0:
            return None
        i -= 1
    return None


def block_around(code, at):
    """The innermost braced block holding `at` (the whole file outside any)."""
    depth = 0
    i = at - 1
    while i >= 0:
        if code[i] == "}":
            depth += 1
        elif code[i] == "{":
            if depth == 0:
                break
            depth -= 1
        i -= 1
    start = max(i, 0)
    depth = 0
    for j in range(start, len(code)):
        if code[j] == "{":
            depth += 1
        elif code[j] == "}":
            depth -= 1
            if depth == 0:
                return start, j + 1
    return start, len(code)


def statement_start(code, at):
    i = at - 1
    while i >= 0 and code[i] not in ";{}":
        i -= 1
    return i + 1


def is_harmless(code, start, end):
    """Whether the use of the bytes at code[start:end] keeps them bytes."""
    after = code[end:]
    if TESTS.match(after):
        return True
    before = code[:start].rstrip()
    if before.endswith("!") or before.endswith("*") and not before.endswith("char*") or before.endswith("&&") \
            or before.endswith("||"):
        return True
    call = enclosing_call(code, start)
    if call is None:
        statement = code[statement_start(code, start):start]
        return not re.search(r"\b(?:String|File|StringRef|var)\b|\+\s*$|<<\s*$", statement)
    if call in ("if", "while", "[", "sizeof"):
        return True
    return call in BYTE_TAKERS


def check_file(path, relative):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    code = masked(text)
    uses = []
    for m in SOURCES.finditer(code):
        uses.append((m.start(), m.end()))
    # Each name is followed through the block it is declared in.
    names = [(m.group(1), m.start()) for m in READLINK_BUFFER.finditer(code)]
    for m in MADE_FROM.finditer(code):
        if SOURCES.search(m.group(2)) or any(re.search(r"\b%s\b" % re.escape(n), m.group(2)) for n, _ in names):
            names.append((m.group(1), m.start()))
    for name, at in names:
        scope = block_around(code, at)
        for m in re.finditer(r"(?<![\w.>])\b%s\b(?!\s*\()" % re.escape(name), code[scope[0]:scope[1]]):
            m = re.compile(r"\b%s\b" % re.escape(name)).match(code, scope[0] + m.start())
            # The name's own declaration, and a buffer handed to readlink, are not uses.
            rest = code[m.end():]
            if re.match(r"\s*(?:=[^=]|\[[^\]]*\]\s*[={;])", rest):
                continue
            uses.append((m.start(), m.end()))
    problems = []
    seen = set()
    for start, end in sorted(set(uses)):
        # The expression's own member access (info.dli_fname, entry->d_name) starts at its object.
        s = start
        while s > 0 and (code[s - 1].isalnum() or code[s - 1] in "_.>" and (code[s - 1] != ">" or code[s - 2] == "-")
                         or code[s - 1] == "-" and code[s] == ">"):
            s -= 1
        if s in seen:
            continue
        seen.add(s)
        if not is_harmless(code, s, end):
            line = code.count("\n", 0, start) + 1
            problems.append("%s:%d: system bytes read other than as UTF-8 through platform::textFromSystem: %s"
                            % (relative, line, text.splitlines()[line - 1].strip()))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    problems = []
    for tree in TREES:
        for folder, dirs, files in os.walk(os.path.join(root, tree)):
            dirs[:] = [d for d in dirs if d not in ("node_modules", "third_party")]
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                if relative == THE_ONE_PLACE:
                    continue
                problems += check_file(path, relative)
    for p in problems:
        print(p)
    if problems:
        print("%d reading(s) of system bytes outside platform::textFromSystem" % len(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

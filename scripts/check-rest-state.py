#!/usr/bin/env python3
"""Whether a node rests is decided on named values only. Every rest signature and every
addRestState in the sources hashes through RestHash, value by value: a body that takes an
object's raw bytes (casts to bytes, memcpy, sizeof, std::hash) or hashes without RestHash would
let padding and members no setting sets decide the rest again. Exits 1 and names each such body."""

import argparse
import os
import re
import sys

# A definition of a rest signature (a function or a lambda assigned to a hook) or of an
# addRestState: the name, then its parameters, then its body.
DEFINITION = re.compile(
    r"(?P<name>\b\w*[rR]estSignature\w*|\baddRestState\b)\s*"
    r"(?:=\s*\[[^\]]*\]\s*)?"        # a lambda assigned to a hook
    r"\((?P<params>[^;{}()]*)\)\s*"
    r"(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:]+\s*)?\{")

# What takes bytes in place of values.
RAW_BYTES = [
    (re.compile(r"\breinterpret_cast\b"), "reinterpret_cast"),
    (re.compile(r"\bmemcpy\b|\bmemcmp\b"), "memcpy"),
    (re.compile(r"\bsizeof\b"), "sizeof"),
    (re.compile(r"\bstd::hash\b"), "std::hash"),
    (re.compile(r"\bstd::byte\b"), "std::byte"),
    (re.compile(r"\bchar\s*\*|\bvoid\s*\*"), "a byte pointer"),
]


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def body_from(text, open_brace):
    depth = 0
    for i in range(open_brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[open_brace + 1:i]
    return text[open_brace + 1:]


def check_file(path, text):
    problems = []
    code = strip_comments(text)
    for match in DEFINITION.finditer(code):
        name = match.group("name")
        body = body_from(code, match.end() - 1)
        line = code.count("\n", 0, match.start()) + 1
        for pattern, what in RAW_BYTES:
            if pattern.search(body):
                problems.append(f"{path}:{line}: {name} takes {what}: name the values and add them to a RestHash")
        if name != "addRestState" and "RestHash" not in body and not re.search(r"[rR]estSignature\s*\(", body):
            problems.append(f"{path}:{line}: {name} hashes without a RestHash")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugins"))
    args = parser.parse_args()
    problems = []
    checked = 0
    for folder, _, files in os.walk(args.root):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")) or name == "RestHash.h":
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if "estSignature" not in text and "addRestState" not in text:
                continue
            checked += 1
            problems += check_file(os.path.relpath(path, args.root), text)
    for problem in problems:
        print(problem)
    if checked == 0:
        print(f"no rest signature found under {args.root}")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

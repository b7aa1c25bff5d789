#!/usr/bin/env python3
"""An engine's line (a delay ring, a reverb network) is made as the system's zero pages and
written only where it must be: dsp/LargeBlocks sizes it (zeroSamples) and clears it
(clearSamples), and a clear leaves a line that was never written untouched. A whole line filled
or assigned anywhere else is written at restore, activation or reset with no note played: every
voice's line made resident.

Found from the code, not from a list:
- the engines' files: the files under dsp/ that the node types' rows reach through their includes
  (the sample player's own dsp files are not among them);
- their lines: members (of a class or struct) declared as SampleVector, std::vector<float>,
  std::unique_ptr<float[]> or an array of SampleVector, and the names a range-for binds to the
  lines of such an array.

Fails on a zero fill (std::fill, std::fill_n), a memset, an assign of zeros, or a loop that
writes zero into every sample, over a whole line outside LargeBlocks.h; names each."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import masked, matching, split_top as cpp_split_top  # noqa: E402

ONE_WAY = "LargeBlocks"   # its header and its source
LINE_TYPE = (r"(?:SampleVector|std\s*::\s*vector\s*<\s*float\s*>|std\s*::\s*unique_ptr\s*<\s*float\s*\[\s*\]\s*>"
             r"|std\s*::\s*array\s*<\s*SampleVector\s*,[^<>;]*>|std\s*::\s*vector\s*<\s*SampleVector\s*>)")
DECLARATION = re.compile(r"(?<![\w:<,])" + LINE_TYPE + r"\s+((?:[A-Za-z_]\w*\s*(?:\[[^\]]*\]\s*)*(?:\{\s*\}\s*)?,\s*)*"
                         r"[A-Za-z_]\w*\s*(?:\[[^\]]*\]\s*)*)(?=[;{=])")
ARRAY_TYPE = re.compile(r"std\s*::\s*(?:array|vector)\s*<\s*SampleVector")
ZERO = re.compile(r"^\s*(?:0|0\.0*f?|0?\.0+f?|0[uUlL]*|\{\s*\}|float\s*\{\s*\}|float\s*\(\s*\)|\(float\)\s*0|"
                  r"static_cast\s*<\s*float\s*>\s*\(\s*0[\.0f]*\s*\))\s*$")
INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')


def split_top(text):
    """An argument list's parts (no angle brackets: an argument may hold a -> or a comparison)."""
    return cpp_split_top(text, angles=False)


def load(root):
    """Every source under a dsp folder, by its path below the folder that holds dsp/."""
    files, raw = {}, {}
    for folder, _, names in os.walk(root):
        rel = os.path.relpath(folder, root).split(os.sep)
        if "dsp" not in rel:
            continue
        base = os.path.join(root, *rel[:rel.index("dsp")])
        for name in sorted(names):
            if name.endswith((".h", ".cpp", ".inc")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                key = os.path.relpath(path, base).replace(os.sep, "/")
                raw[key] = text
                files[key] = masked(text)
    return files, raw


def engine_files(files, raw):
    """The dsp files the node types' rows reach: from those that fill a row of NodeTypeHooks
    (or declare it), through includes, each header with the source beside it."""
    roots = [p for p, code in files.items() if re.search(r"\bNodeTypeHooks\b", code)]
    reached, todo = set(), list(roots)
    while todo:
        path = todo.pop()
        if path in reached or path not in files:
            continue
        reached.add(path)
        for included in INCLUDE.findall(raw[path]):
            todo.append(included)
            stem = os.path.splitext(included)[0]
            todo += [stem + ".cpp", stem + ".inc"]
        if path.endswith(".h"):
            todo.append(os.path.splitext(path)[0] + ".cpp")
    return reached


def class_bodies(code):
    """(start, end) of every class or struct body."""
    bodies = []
    for m in re.finditer(r"\b(?:class|struct)\s+(?:\w+\s+)*\w+\s*(?:final\s*)?(?::[^;{()]*)?\{", code):
        bodies.append((m.end(), matching(code, m.end() - 1, "{", "}") - 1))
    return bodies


def innermost_block(code, index):
    """Start of the innermost { } block around index (-1 at file level)."""
    depth, i = 0, index - 1
    while i >= 0:
        c = code[i]
        if c == "}":
            depth += 1
        elif c == "{":
            if depth == 0:
                return i + 1
            depth -= 1
        i -= 1
    return -1


def line_members(files, paths):
    """Names of line members and of arrays of lines, with where each is declared."""
    lines, arrays = {}, set()
    for path in sorted(paths):
        code = files[path]
        bodies = {start for start, _ in class_bodies(code)}
        for m in DECLARATION.finditer(code):
            if innermost_block(code, m.start()) not in bodies:
                continue   # a local or a parameter, not a member
            kind = code[m.start():m.start(1)]
            for part in split_top(m.group(1)):
                name = re.match(r"[A-Za-z_]\w*", part).group(0)
                lines.setdefault(name, f"{path}:{code.count(chr(10), 0, m.start()) + 1}")
                if ARRAY_TYPE.search(kind) or "[" in part:
                    arrays.add(name)
    return lines, arrays


def line_in(text, names):
    """The line a whole-line expression names (X.begin(), std::begin (X), X.data(), X.get(),
    &X[0], X itself), or None. X may be reached through members (s.ring.left, state->lines)."""
    text = re.sub(r"\s+", "", text)
    patterns = [r"^(?:[\w\.\->\[\]]*?(?:\.|->))?(\w+)(?:\[\w+\])?\.(?:begin|data|get)\(\)$",
                r"^std::begin\((?:[\w\.\->\[\]]*?(?:\.|->))?(\w+)(?:\[\w+\])?\)$",
                r"^&(?:[\w\.\->\[\]]*?(?:\.|->))?(\w+)\[0\]$",
                r"^(?:[\w\.\->\[\]]*?(?:\.|->))?(\w+)(?:\[\w+\])?\.data\(\)$"]
    for pattern in patterns:
        m = re.match(pattern, text)
        if m and m.group(1) in names:
            return m.group(1)
    return None


def ends_line(text, name):
    text = re.sub(r"\s+", "", text)
    return re.search(r"(?:^|\.|->)" + name + r"(?:\[\w+\])?\.(?:end\(\)|size\(\))|std::end\((?:[\w\.\->\[\]]*?(?:\.|->))?"
                     + name + r"(?:\[\w+\])?\)|(?:\.|->|^)" + name + r"(?:\[\w+\])?\.(?:data|get|begin)\(\)\+", text) is not None


def range_for_aliases(code, arrays, others=False):
    """Names a range-for binds to the lines of an array of lines (with others: to anything else),
    with the span of its body."""
    found = []
    for m in re.finditer(r"\bfor\s*\(", code):
        close = matching(code, m.end() - 1, "(", ")")
        head = code[m.end():close - 1]
        r = re.match(r"\s*(?:const\s+)?(?:auto|SampleVector)\s*&+\s*(\w+)\s*:\s*(.+)$", head, re.S)
        if not r:
            continue
        source = re.sub(r"\s+", "", r.group(2))
        last = re.split(r"\.|->", source)[-1]
        if (last in arrays) != others:
            body_end = matching(code, code.index("{", close), "{", "}") if code[close:].lstrip().startswith("{") \
                else code.find(";", close) + 1
            found.append((r.group(1), close, body_end))
    return found


def problems_in(path, code, own_header, lines, arrays):
    problems = []

    def report(index, what, name):
        line = code.count("\n", 0, index) + 1
        problems.append(f"{path}:{line}: {what} over the whole line {name} (declared at {lines.get(name, 'a range-for')}) "
                        f"outside clearSamples / zeroSamples in dsp/{ONE_WAY}.h")

    # A name this file (or its header) declares as something else is not the line of that name.
    own = code + own_header
    names = {n for n in lines if not re.search(r"\b(?:float|double|int|bool|std\s*::\s*array\s*<[^;<>]*>)\s+(?:\w+\s*,\s*)*"
                                                  + n + r"\s*[\[;{=,]", own)}
    aliases = range_for_aliases(code, arrays & names)

    shadows = range_for_aliases(code, arrays & names, others=True)

    def names_at(index):
        return (names - {a for a, start, end in shadows if start <= index <= end}) \
            | {a for a, start, end in aliases if start <= index <= end}

    for m in re.finditer(r"\b(?:std\s*::\s*)?(fill_n|fill|memset)\s*\(", code):
        if re.search(r"(?:\.|->)\s*$", code[:m.start()]):
            continue   # a method of the same name
        args = split_top(code[m.end():matching(code, m.end() - 1, "(", ")") - 1])
        if len(args) < 3:
            continue
        name = line_in(args[0], names_at(m.start()))
        if name is None:
            continue
        kind = m.group(1)
        if kind == "memset" and ZERO.match(args[1]):
            report(m.start(), "memset", name)
        elif kind == "fill" and ZERO.match(args[2]) and ends_line(args[1], name):
            report(m.start(), "std::fill", name)
        elif kind == "fill_n" and ZERO.match(args[2]) and re.search(r"\b" + name + r"\b", args[1]):
            report(m.start(), "std::fill_n", name)

    for m in re.finditer(r"(?:^|[^\w])(\w+)(?:\[\w+\])?\s*(?:\.|->)\s*assign\s*\(", code):
        name = m.group(1)
        if name not in names_at(m.start()):
            continue
        args = split_top(code[m.end():matching(code, m.end() - 1, "(", ")") - 1])
        if len(args) == 1 or (len(args) == 2 and ZERO.match(args[1])):
            report(m.start(1), "assign", name)

    for m in re.finditer(r"\bfor\s*\(", code):
        close = matching(code, m.end() - 1, "(", ")")
        head = code[m.end():close - 1]
        rest = code[close:]
        body = rest[:matching(rest, rest.index("{"), "{", "}")] if rest.lstrip().startswith("{") else rest[:rest.find(";") + 1]
        here = names_at(m.start())
        r = re.match(r"\s*(?:const\s+)?(?:auto|float)\s*&\s*(\w+)\s*:\s*(.+)$", head, re.S)
        if r:
            source = re.split(r"\.|->", re.sub(r"\s+", "", r.group(2)))[-1]
            if source in here and re.search(r"(?<![\w.])" + r.group(1) + r"\s*=\s*([^;=]+);", body) \
                    and ZERO.match(re.search(r"(?<![\w.])" + r.group(1) + r"\s*=\s*([^;=]+);", body).group(1)):
                report(m.start(), "a loop writing zeros", source)
            continue
        for name in here:
            if not re.search(r"\b" + name + r"\s*(?:\.|->)\s*size\s*\(", head):
                continue
            index = re.search(r"\b(?:int|size_t|auto|long)\s+(\w+)\s*=", head)
            if index and any(ZERO.match(v) for v in re.findall(
                    r"\b" + name + r"\s*\[\s*(?:static_cast\s*<[^>]*>\s*\(\s*)?" + index.group(1) + r"\s*\)?\s*\]\s*=\s*([^;=]+);", body)):
                report(m.start(), "a loop writing zeros", name)
    return problems


def check(root):
    files, raw = load(root)
    engines = engine_files(files, raw)
    lines, arrays = line_members(files, engines)
    problems = []
    for path in sorted(engines):
        if os.path.splitext(os.path.basename(path))[0] == ONE_WAY:
            continue
        header = os.path.splitext(path)[0] + ".h"
        problems += problems_in(path, files[path], files.get(header, "") if header != path else "", lines, arrays)
    return problems, engines, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugins"))
    args = parser.parse_args()
    problems, engines, lines = check(args.root)
    for problem in problems:
        print(problem)
    if not engines or not lines:
        print(f"no engine line found under {args.root}")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Per-step work takes its length from the step grid, never from the host's block. The grid
(StepGrid) is the one place that decides where steps fall; what it hands out is a GridStep, and a
count of samples counts as the grid's only when it comes from one.

Found from the code, not from a list:
- every modulation that moves a phase by a count of samples (an assignment to a name with "phase"
  in it, whose right side depends on an integer parameter, directly or through locals): that
  parameter must be fed from the grid at every call of the function, through any number of calls
  in between (a GridStep, or a parameter every caller feeds from one);
- every node type's per-step work (the NodeTypeHooks fields whose names begin with "begin"): each
  call of one must pass a count fed from the grid.

Exits 1 and names each phase or per-step call that a count not from the grid reaches, with the
call it comes through."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import masked, matching as matching_past  # noqa: E402

KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype", "static_assert",
            "noexcept", "new", "delete", "throw", "case", "do", "else", "operator", "defined", "assert", "jassert"}
INTEGER = re.compile(r"\b(?:int|int8_t|int16_t|int32_t|int64_t|uint8_t|uint16_t|uint32_t|uint64_t|size_t|long|short|unsigned)\b")
IDENT = re.compile(r"[A-Za-z_]\w*")


# Comments and literals become spaces; lines stay where they were.
strip = masked


def matching(code, start, opening, closing):
    """Index of the bracket that closes the one at `start`."""
    return matching_past(code, start, opening, closing) - 1


def opening_before(code, close, opening, closing):
    depth = 0
    for i in range(close, -1, -1):
        if code[i] == closing:
            depth += 1
        elif code[i] == opening:
            depth -= 1
            if depth == 0:
                return i
    return -1


def split_top(text, sep=",", angles=False):
    """Splits at the separators outside brackets; with angles, outside template arguments too
    (in declarations, where no -> or comparison stands)."""
    opening, closing = ("([{<", ")]}>") if angles else ("([{", ")]}")
    parts, depth, current = [], 0, []
    for c in text:
        if c in opening:
            depth += 1
        elif c in closing:
            depth -= 1
        if c == sep and depth == 0:
            parts.append("".join(current))
            current = []
        else:
            current.append(c)
    if "".join(current).strip():
        parts.append("".join(current))
    return parts


class Param:
    def __init__(self, text):
        text = text.strip()
        self.default = None
        if "=" in text:
            text, self.default = text.split("=", 1)
        words = IDENT.findall(text)
        self.name = words[-1] if words else ""
        declared = text[:text.rfind(self.name)] if self.name else text
        self.declared = declared
        self.grid = "GridStep" in declared
        self.count = bool(INTEGER.search(declared)) and "*" not in declared and "[" not in text


class Function:
    def __init__(self, path, name, params, body_start, body_end, line, code, cls=None):
        self.path, self.name, self.line, self.cls = path, name, line, cls
        self.params = [Param(p) for p in split_top(params, angles=True)] if params.strip() not in ("", "void") else []
        self.body_start, self.body_end, self.code = body_start, body_end, code
        self.fields = set()   # hook fields it is assigned to

    @property
    def body(self):
        return self.code[self.body_start:self.body_end]

    def line_of(self, index):
        return self.code.count("\n", 0, index) + 1


QUALIFIERS = re.compile(r"(?:\s*(?:const|noexcept|override|final|mutable|volatile|&|&&)\b|\s*->\s*[\w:<>,\s\*&]+?)*\s*$")


def functions_in(path, code):
    """Definitions and lambdas: every `{` that opens a body after a parameter list."""
    found = []
    for m in re.finditer(r"\{", code):
        brace = m.start()
        head = code[max(0, brace - 400):brace]
        tail = QUALIFIERS.search(head)
        end = brace - (len(head) - tail.start()) if tail else brace
        k = end - 1
        while k >= 0 and code[k].isspace():
            k -= 1
        if k < 0 or code[k] != ")":
            continue
        open_paren = opening_before(code, k, "(", ")")
        if open_paren < 0:
            continue
        j = open_paren - 1
        while j >= 0 and code[j].isspace():
            j -= 1
        if j >= 0 and code[j] == "]":
            name = "<lambda>"
        else:
            window = max(0, j - 300)
            name_match = re.search(r"(~?[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*(?:<[^<>;{}()]*>)?\s*$", code[window:j + 1])
            if not name_match:
                continue
            qualified = re.sub(r"\s+", "", name_match.group(1)).split("::")
            name, cls = qualified[-1], (qualified[-2] if len(qualified) > 1 else None)
            if name in KEYWORDS:
                continue
            before = code[max(0, window + name_match.start() - 20):window + name_match.start()].rstrip()
            if before.endswith((".", "->")) or re.search(r"\b(?:return|new|throw)$", before):
                continue   # a call, not a definition
        body_end = matching(code, brace, "{", "}")
        if cls is None and name != "<lambda>":
            # Defined in its class's body: the innermost class or struct around it.
            for c in re.finditer(r"\b(?:class|struct)\s+(\w+)[^;{()]*\{", code[:brace]):
                if matching(code, c.end() - 1, "{", "}") > brace:
                    cls = c.group(1)
        fn = Function(path, name, code[open_paren + 1:k], brace + 1, body_end, code.count("\n", 0, brace) + 1, code,
                      cls if name != "<lambda>" else None)
        found.append(fn)
    return found


ASSIGNMENT = re.compile(r"(?P<lhs>(?:\b[\w:<>]+\s+)*[A-Za-z_][\w\.\->\[\]\s]*?)\s*(?P<op>\+=|-=|\*=|/=|(?<![=!<>+\-*/])=(?!=))\s*(?P<rhs>[^;{}]*)")


def without_indices(text):
    """An index picks which value, not how far it moves: [..] and what it holds are left out."""
    previous = None
    while previous != text:
        previous = text
        text = re.sub(r"\[[^\[\]]*\]", "", text)
    return text


def mentions(text, names):
    text = re.sub(r"\s*(\.|->)\s*", r"\1", without_indices(text))
    return any(re.search(r"(?<![\w.>])" + re.escape(n) + r"(?!\w)", text) for n in names)


def moves_phase(lhs, op, rhs):
    """An assignment that moves a phase on: added to, or set from a phase with a sum."""
    if not re.search(r"phase", without_indices(lhs), re.I) or not rhs:
        return False
    return op in ("+=", "-=") or (op == "=" and re.search(r"phase", without_indices(rhs), re.I) is not None
                                  and re.search(r"[+\-]", without_indices(rhs)) is not None)


def innermost(functions, index):
    best = None
    for f in functions:
        if f.body_start <= index <= f.body_end and (best is None or f.body_start > best.body_start):
            best = f
    return best


def assigned(lhs):
    """What an assignment writes: a variable, or a member path (a member's value says nothing of
    its object's other members)."""
    lhs = re.sub(r"\s+", " ", without_indices(lhs)).strip()
    words = re.findall(r"[A-Za-z_]\w*(?:\s*(?:\.|->)\s*[A-Za-z_]\w*)*", lhs)
    return re.sub(r"\s+", "", words[-1]) if words else None


def taint(fn, seeds):
    """Names in fn's body computed from the seed names (locals assigned from them, any depth)."""
    names = set(seeds)
    body = fn.body
    changed = True
    while changed:
        changed = False
        for m in ASSIGNMENT.finditer(body):
            if not m.group("rhs") or "&" in m.group("lhs") or not mentions(m.group("rhs"), names):
                continue
            name = assigned(m.group("lhs"))
            if name and name not in names:
                names.add(name)
                changed = True
    return names


AUDIO_FOLDERS = ("dsp", "engine", "samples")


def load(root):
    """The audio side's sources: the folders of the node engines, the engine and the samples."""
    files = {}
    for folder, _, names in os.walk(root):
        parts = os.path.relpath(folder, root).split(os.sep)
        if not any(part in AUDIO_FOLDERS for part in parts):
            continue
        for name in sorted(names):
            if name.endswith((".h", ".cpp", ".inc")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    files[os.path.relpath(path, root)] = strip(f.read())
    return files


def hook_rows(files):
    """The fields of NodeTypeHooks, the row of work every node type fills."""
    fields = set()
    for code in files.values():
        for m in re.finditer(r"struct\s+NodeTypeHooks\s*\{", code):
            body = code[m.end():matching(code, m.end() - 1, "{", "}")]
            fields |= set(re.findall(r"\(\s*\*\s*(\w+)\s*\)\s*\(", body))
            fields |= set(re.findall(r"RestHook\s*<[^;]*>\s*(\w+)\s*;", body))
    return fields


def hook_fields(files):
    """Per-step fields of the node types' hook rows: NodeTypeHooks members named begin...(), with
    their arity and the place of their count."""
    fields = {}
    for code in files.values():
        for m in re.finditer(r"struct\s+NodeTypeHooks\s*\{", code):
            body = code[m.end():matching(code, m.end() - 1, "{", "}")]
            for f in re.finditer(r"\(\s*\*\s*(begin\w*)\s*\)\s*\(", body):
                params = split_top(body[f.end():matching(body, f.end() - 1, "(", ")")], angles=True)
                counts = [k for k, p in enumerate(params) if Param(p).count or "GridStep" in p]
                if counts:
                    fields[f.group(1)] = (len(params), counts[0])
    return fields


def check(root):
    files = load(root)
    functions, by_path = [], {}
    for path, code in files.items():
        found = functions_in(path, code)
        functions += found
        by_path[path] = found

    # Functions bound to a field of the node types' hook rows: calls of the field are calls of them.
    rows = hook_rows(files)
    named = {}
    for f in functions:
        named.setdefault(f.name, []).append(f)
    for path, code in files.items():
        for m in re.finditer(r"[\.>]\s*(\w+)\s*=\s*&?\s*([A-Za-z_]\w*(?:::\w+)*)", code):
            if m.group(1) in rows:
                for f in named.get(m.group(2).split("::")[-1], []):
                    f.fields.add(m.group(1))
        for m in re.finditer(r"[\.>]\s*(\w+)\s*=\s*\[", code):
            if m.group(1) not in rows:
                continue
            for f in by_path[path]:
                if f.name == "<lambda>" and f.body_start > m.end() and ";" not in code[m.end():f.body_start]:
                    f.fields.add(m.group(1))
                    break

    # What the framework calls (virtual overrides: a render callback, a host's block): their counts
    # come from outside, never from the grid.
    overrides = set()
    for code in files.values():
        for m in re.finditer(r"(\w+)\s*\(([^;{}]*)\)\s*(?:const\s*)?(?:noexcept\s*)?override\b", code):
            params = m.group(2).strip()
            overrides.add((m.group(1), len(split_top(params, angles=True)) if params not in ("", "void") else 0))

    def receiver_type(caller, path, index, name):
        """The class a call's receiver is declared as: a parameter or local of the caller before
        the call, else a member in the header beside the caller's file; None when it is not told
        (auto, a template, a pointer from elsewhere)."""
        declaration = r"\b([A-Za-z_]\w*)(?:\s*<[^;<>(){}]*>)?\s*[&*]*\s*" + re.escape(name) + r"\s*(?=[;={(\[,):])"
        code = files[path]
        found = re.findall(declaration, code[caller.body_start - 1:index])
        if not found:
            found = [m for p in caller.params if p.name == name for m in re.findall(r"\b([A-Za-z_]\w*)\b", p.declared)[-1:]]
        if not found:
            header = os.path.splitext(path)[0] + ".h"
            found = re.findall(declaration, files.get(header, ""))
        kind = found[-1] if found else None
        return kind if kind is not None and kind[0].isupper() else None

    # Every call by name, found once.
    call_index = {}
    for path, code in files.items():
        for m in re.finditer(r"\b([A-Za-z_]\w*)\s*(?:<[^<>;{}()]*>)?\s*\(", code):
            if m.group(1) in KEYWORDS or re.search(r"std\s*::\s*$", code[max(0, m.start() - 8):m.start()]):
                continue
            call_index.setdefault(m.group(1), []).append((path, m.start(), m.end() - 1))

    sites_cache = {}

    def sites(name):
        if name not in sites_cache:
            found = []
            for path, index, paren in call_index.get(name, []):
                caller = innermost(by_path[path], index)
                if caller is None:
                    continue
                code = files[path]
                args = split_top(code[paren + 1:matching(code, paren, "(", ")")])
                found.append((caller, args, index, path))
            sites_cache[name] = found
        return sites_cache[name]

    def row_call(site):
        """A call through a hook row: its receiver is a NodeTypeHooks or getNodeTypeHooks (..)."""
        caller, args, index, path = site
        code = files[path]
        before = code[max(0, index - 120):index]
        if re.search(r"getNodeTypeHooks\s*\([^()]*\)\s*\.\s*$", before):
            return True
        receiver = re.search(r"(\w+)\s*(?:\.|->)\s*$", before)
        return receiver is not None and re.search(
            r"NodeTypeHooks\b[\s&\*]*(?:const\s*)?[\s&\*]*" + receiver.group(1) + r"\b", code[:index]) is not None

    methods = {(f.cls, f.name) for f in functions if f.cls is not None}

    def receiver_of_other_class(fn, site):
        """A call through a variable of another class, or a call of its own class's method of
        that name from inside another class."""
        caller, args, index, path = site
        before = files[path][max(0, index - 80):index]
        receiver = re.search(r"(\w+)\s*(?:\.|->)\s*$", before)
        if receiver is None:
            return (not re.search(r"(?:\.|->|::)\s*$", before) and caller.cls is not None and caller.cls != fn.cls
                    and (caller.cls, fn.name) in methods)
        kind = receiver_type(caller, path, index, receiver.group(1))
        return fn.cls is not None and kind is not None and kind != fn.cls

    def call_sites(fn):
        required = sum(1 for p in fn.params if p.default is None)
        out = []
        if fn.name != "<lambda>":
            out += [s for s in sites(fn.name) if s[0] is not fn and required <= len(s[1]) <= len(fn.params)
                    and not row_call(s) and not receiver_of_other_class(fn, s)]
        for field in sorted(fn.fields):
            out += [s for s in sites(field) if s[0] is not fn and len(s[1]) == len(fn.params) and row_call(s)]
        return out

    taint_cache = {}

    def tainted(fn, seeds):
        key = (id(fn), frozenset(seeds))
        if key not in taint_cache:
            taint_cache[key] = taint(fn, seeds)
        return taint_cache[key]

    def grid_seeds(fn):
        seeds = {p.name for p in fn.params if p.grid}
        seeds |= set(re.findall(r"\bGridStep\b[\s&]*(\w+)\s*[=({]", fn.body))
        return seeds

    fed_cache, in_progress, failures = {}, set(), {}

    def fed(fn, k):
        """Parameter k of fn holds a count from the grid at every call (assumed so within a cycle)."""
        key = (id(fn), k)
        if key in fed_cache:
            return fed_cache[key]
        if key in in_progress:
            return True
        in_progress.add(key)
        failed = []
        if (fn.name, len(fn.params)) in overrides:
            failed.append((fn.path, fn.line, fn.name + ", called by the framework", fn.params[k].name, []))
        else:
            # A function nothing calls passes nothing on.
            for caller, args, index, path in call_sites(fn):
                if k < len(args):
                    ok, upstream = argument_fed(caller, args[k])
                    if not ok:
                        failed.append((path, caller.line_of(index), caller.name, args[k].strip(), upstream))
        in_progress.discard(key)
        fed_cache[key] = not failed
        failures[key] = failed
        return fed_cache[key]

    def argument_fed(caller, arg):
        """Whether a call's argument is a count from the grid; if not, the parameters of the
        caller (or of a function around it) it comes from."""
        arg = arg.strip()
        if re.fullmatch(r"[\d\.fFuUlL]+", arg):
            return True, []
        if mentions(arg, tainted(caller, grid_seeds(caller))):
            return True, []
        upstream = []
        scopes = [caller] + [g for g in by_path[caller.path]
                             if g is not caller and g.body_start <= caller.body_start <= g.body_end]
        for scope in scopes:
            if scope is not caller and mentions(arg, tainted(scope, grid_seeds(scope))):
                return True, []
            for q, param in enumerate(scope.params):
                if param.count and mentions(arg, tainted(caller if scope is caller else scope, {param.name})):
                    if fed(scope, q):
                        return True, []
                    upstream.append((id(scope), q))
        return False, upstream

    def origins(key, seen=None):
        """Where counts not from the grid enter on the way to a parameter: calls that hand one
        over from no parameter, and functions nothing calls."""
        seen = set() if seen is None else seen
        if key in seen:
            return []
        seen.add(key)
        found = []
        for path, line, caller, arg, upstream in failures.get(key, []):
            if not upstream:
                found.append(f"{arg} at {path}:{line} ({caller})")
            for up in upstream:
                found += origins(up, seen) if failures.get(up) else [f"{arg} at {path}:{line} ({caller})"]
        return found

    problems = []
    checked = 0
    for f in functions:
        counts = [(k, p) for k, p in enumerate(f.params) if p.count]
        if not counts:
            continue
        reported = set()
        for m in ASSIGNMENT.finditer(f.body):
            if not moves_phase(m.group("lhs"), m.group("op"), m.group("rhs")):
                continue
            if innermost(by_path[f.path], f.body_start + m.start()) is not f:
                continue
            checked += 1
            for k, p in counts:
                if k in reported or not mentions(m.group("rhs"), tainted(f, {p.name})) or fed(f, k):
                    continue
                reported.add(k)
                line = f.line_of(f.body_start + m.start())
                roots = sorted(set(origins((id(f), k))))
                via = "; it comes from " + ", ".join(roots) if roots else "; no call hands it one"
                problems.append(f"{f.path}:{line}: {f.name} moves a phase by {p.name}, a count not from the step grid{via}")

    fields = hook_fields(files)
    for field, (arity, position) in sorted(fields.items()):
        for site in sites(field):
            caller, args, index, path = site
            if len(args) != arity or not row_call(site):
                continue
            checked += 1
            if not argument_fed (caller, args[position])[0]:
                problems.append(f"{path}:{caller.line_of(index)}: {caller.name} runs the per-step {field} with "
                                f"{args[position].strip()}, a count not from the step grid")
    return problems, checked, fields


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugins"))
    args = parser.parse_args()
    problems, checked, fields = check(args.root)
    for problem in problems:
        print(problem)
    if checked == 0 or not fields:
        print(f"no modulation phase or per-step hook found under {args.root}")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

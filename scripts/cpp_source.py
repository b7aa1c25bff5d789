"""What the checkers that follow values through C++ share: the source with its comments and
string literals blanked, its functions with their parameters and bodies, the calls in a body and
what each local name of a body is made from. Regular expressions and bracket counting, no more:
enough for this code base's own layout."""

import re

NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype",
                 "static_assert", "noexcept", "operator", "new", "delete", "throw", "defined"}
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")


def masked(text):
    """The text with comments blanked and string literals' insides blanked, lengths and line
    breaks kept, so offsets match the original."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
        elif c == '"' or c == "'":
            if c == '"' and i > 0 and text[i - 1] == "R":
                close = text.find("(", i)
                delimiter = ")" + text[i + 1:close] + '"'
                j = text.find(delimiter, close)
                j = n if j < 0 else j + len(delimiter)
            else:
                j = i + 1
                while j < n and text[j] != c:
                    j += 2 if text[j] == "\\" else 1
                j += 1
            for k in range(i + 1, min(j, n) - 1):
                if out[k] != "\n":
                    out[k] = " "
            i = j
        else:
            i += 1
    return "".join(out)


def matching(code, at, open_char, close_char):
    """The index just past the bracket that closes the one at `at`."""
    depth = 0
    for i in range(at, len(code)):
        if code[i] == open_char:
            depth += 1
        elif code[i] == close_char:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(code)


def split_top(text, angles=True):
    """The comma-separated parts of a list, commas inside brackets left alone; without `angles`,
    commas inside < > split too (an argument may hold a -> or a comparison)."""
    opening, closing = ("([{<", ")]}>") if angles else ("([{", ")]}")
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in opening:
            depth += 1
        elif c in closing:
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    if text.strip():
        parts.append(text[start:])
    return [p.strip() for p in parts]


def parameter(text):
    """(type, name) of one parameter's declaration."""
    text = text.split("=")[0].strip()
    match = re.match(r"^(.*?)([A-Za-z_]\w*)\s*$", text, re.DOTALL)
    if match is None or not match.group(1).strip():
        return text, ""
    return " ".join(match.group(1).split()), match.group(2)


class Function:
    def __init__(self, path, name, parameters, body, body_start, text):
        self.path, self.name, self.parameters, self.body = path, name, parameters, body
        self.body_start, self.text = body_start, text


def functions_in(path, code, text):
    """Every function defined in the file: a name, its parameter list and a body."""
    found = []
    for match in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", code):
        name = match.group(1)
        if name in NOT_FUNCTIONS:
            continue
        before = code[:match.start()].rstrip()
        if before.endswith((".", "->")):
            continue
        close = matching(code, match.end() - 1, "(", ")")
        rest = code[close:close + 200]
        qualifiers = re.match(r"\s*(?:(?:const|noexcept|override|final|mutable)\s*)*(?:->\s*[\w:<>&*\s]+?)?\s*\{", rest)
        if qualifiers is None:
            continue
        body_open = close + qualifiers.end() - 1
        body_close = matching(code, body_open, "{", "}")
        parameters = [parameter(p) for p in split_top(code[match.end():close - 1])]
        found.append(Function(path, name, parameters, code[body_open:body_close], body_open, text[body_open:body_close]))
    return found


def calls_in(code):
    """(name, [argument texts], offset) of every call in the code."""
    for match in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", code):
        if match.group(1) in NOT_FUNCTIONS:
            continue
        close = matching(code, match.end() - 1, "(", ")")
        yield match.group(1), split_top(code[match.end():close - 1]), match.start()


def local_values(body):
    """What each local name of a body is made from: {name: [expression]}."""
    values = {}
    for match in re.finditer(r"\b([A-Za-z_]\w*)\s*(?<![=!<>+\-*/%&|^])=(?!=)", body):
        start, depth = match.end(), 0
        for i in range(start, len(body)):
            c = body[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                if depth == 0:
                    break
                depth -= 1
            elif c in ";," and depth == 0:
                break
        values.setdefault(match.group(1), []).append(body[start:i])
    for match in re.finditer(r"\[\s*([\w\s,]+)\]\s*=\s*([^;]+);", body):
        for name in match.group(1).split(","):
            values.setdefault(name.strip(), []).append(match.group(2))
    for match in re.finditer(r"\bfor\s*\([^;:()]*?\b(\w+)\s*:\s*", body):
        close = matching(body, body.rfind("(", 0, match.end()), "(", ")")
        values.setdefault(match.group(1), []).append(body[match.end():close - 1])
    return values


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1

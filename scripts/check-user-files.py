#!/usr/bin/env python3
"""Fails when code of the plug-in writes a per-user file other than through the one writer,
platform/UserFiles.h (changeUserFile).

A per-user file is a file of a fixed name in the user's folders: every instance of the plug-in, in
one host or several, opens the same one, so a write from a copy read earlier loses what another
instance wrote meanwhile. The check finds them from the code, not from a list of names:

  1. The user's folders are what the functions of platform/UserFolders.h that answer a juce::File
     give, and the framework's own user folders (juce::File::user...Directory, getenv ("HOME")).
  2. A function names a per-user file when its body reaches a user's folder (directly or through
     another such function) and takes a child or sibling of a fixed name with an extension
     ("groups.json", a constant holding one); and so does a function that returns what such a
     function gives (a path, or a description of the file holding it).
  3. What holds a per-user file is followed through the code: a local variable, a class member
     set from one (in any function of the class, or a constructor another one delegates to with
     it), a parameter of a function some call passes one to, a value derived from one (a sibling,
     its path's text).
  4. A write is a call of a function or class platform/FileWriting.h declares, at the place of its
     parameter named "target" or "file"; the framework's ways to change a file (replaceWithText,
     moveFileTo, deleteFile, FileOutputStream, TemporaryFile, PropertiesFile, PluginDirectoryScanner,
     XmlElement::writeTo, ...) and the C library's (open for writing, rename, unlink, fopen).

Any write of something holding a per-user file, outside the writer itself (platform/UserFiles.cpp
and the staged writer under it, platform/FileWriting.cpp), is an error.

Usage: check-user-files.py [--root DIR] [--list]
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".inc")
SKIPPED_FOLDERS = ("webview-ui/",)
WRITER_FILES = {"platform/UserFiles.cpp", "platform/FileWriting.cpp"}
FOLDERS_HEADER = "platform/UserFolders.h"
WRITING_HEADER = "platform/FileWriting.h"

FRAMEWORK_USER_FOLDERS = {"userApplicationDataDirectory", "userDocumentsDirectory", "userHomeDirectory",
                          "userDesktopDirectory", "userMusicDirectory", "userMoviesDirectory", "userPicturesDirectory"}
# Members of a juce::File (or a stream) that change the file they are called on, or the one given.
CHANGES_ITSELF = {"replaceWithText", "replaceWithData", "appendText", "appendData", "moveFileTo", "deleteFile",
                  "deleteRecursively", "create", "createOutputStream", "setReadOnly", "setExecutePermission",
                  "setLastModificationTime", "setLastAccessTime", "setCreationTime", "moveToTrash", "createSymbolicLink"}
CHANGES_ARGUMENT = {"moveFileTo", "copyFileTo", "copyDirectoryTo", "writeTo", "createSymbolicLink", "replaceFileIn"}
# Framework classes and C functions that write what any of their arguments names.
WRITING_CLASSES = {"FileOutputStream", "TemporaryFile", "PropertiesFile", "PluginDirectoryScanner", "ofstream", "fstream"}
WRITING_C_CALLS = {"rename", "renameat", "unlink", "unlinkat", "link", "symlink", "truncate", "remove", "creat"}
OPEN_FOR_WRITING = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND")

KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof", "static_assert",
            "noexcept", "operator", "new", "delete", "throw", "co_return", "requires"}
SCOPE_WORDS = {"namespace", "class", "struct", "union", "enum", "extern"}

TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|(?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")
  | (?P<char>'(?:[^'\\\n]|\\.)*')
  | (?P<preprocessor>^[ \t]*\#[^\n]*(?:\\\n[^\n]*)*)
  | (?P<name>[A-Za-z_]\w*)
  | (?P<number>\d[\w.']*)
  | (?P<punct>::|->|\S)
""", re.VERBOSE | re.DOTALL | re.MULTILINE)


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return self.text


def tokenize(text):
    tokens, line, at = [], 1, 0
    for m in TOKEN.finditer(text):
        line += text.count("\n", at, m.start())
        at = m.start()
        kind = None
        for group in ("comment", "string", "char", "preprocessor", "name", "number", "punct"):
            if m.group(group) is not None:
                kind = group
                break
        if kind not in ("comment", "preprocessor"):
            tokens.append(Token(kind, m.group(0), line))
    return tokens


def literal_value(token):
    text = token.text
    return text[text.index('"') + 1:text.rindex('"')]


def matching(tokens, start, opening, closing):
    depth = 0
    for i in range(start, len(tokens)):
        if tokens[i].text == opening:
            depth += 1
        elif tokens[i].text == closing:
            depth -= 1
            if depth == 0:
                return i
    return len(tokens) - 1


def split_arguments(tokens):
    """The top-level comma-separated parts of a token list (the inside of a call's parentheses)."""
    parts, current, depth = [], [], 0
    for t in tokens:
        if t.text in "([{<" and t.kind == "punct":
            depth += 1 if t.text != "<" else 0
        if t.text in ")]}" and t.kind == "punct":
            depth -= 1
        if t.text == "," and depth == 0:
            parts.append(current)
            current = []
        else:
            current.append(t)
    if current:
        parts.append(current)
    return parts


class Function:
    def __init__(self, path, name, owner, params, body, inits, line, returns=""):
        self.path, self.name, self.owner, self.params, self.body, self.inits, self.line, self.returns = \
            path, name, owner, params, body, inits, line, returns
        self.tainted_params = {}   # index -> where it came from


def parameter_names(tokens):
    names = []
    for part in split_arguments(tokens):
        # The name is the last identifier before a default value.
        plain = []
        for t in part:
            if t.text == "=":
                break
            plain.append(t)
        idents = [t.text for t in plain if t.kind == "name"]
        names.append(idents[-1] if idents else "")
    return names


def functions_of(path, tokens):
    """Every function defined in the file, with what lies outside any as one more, "<file>"."""
    found, outside = [], []
    scopes = []   # class names (or None for a namespace) of the scopes we are in
    i, declaration = 0, []
    while i < len(tokens):
        t = tokens[i]
        if t.text == "}" and t.kind == "punct":
            if scopes:
                scopes.pop()
            declaration = []
            i += 1
            continue
        if t.text == ";" and t.kind == "punct":
            outside.extend(declaration + [t])
            declaration = []
            i += 1
            continue
        if t.text != "{" or t.kind != "punct":
            declaration.append(t)
            i += 1
            continue

        words = [d.text for d in declaration]
        first_paren = next((k for k, d in enumerate(declaration) if d.text == "("), None)
        end = matching(tokens, i, "{", "}")
        is_scope = any(w in SCOPE_WORDS for w in words[:3]) and (first_paren is None or "class" in words or "struct" in words
                                                                and first_paren > words.index("struct" if "struct" in words else "class"))
        if words[:1] == ["template"] and ("class" in words or "struct" in words) and first_paren is None:
            is_scope = True
        if is_scope and first_paren is None:
            owner = None
            for k, w in enumerate(words):
                if w in ("class", "struct", "union") and k + 1 < len(words):
                    owner = words[k + 1] if declaration[k + 1].kind == "name" else None
                    if owner in ("final",):
                        owner = None
            scopes.append(owner)
            declaration = []
            i += 1
            continue
        if first_paren is not None and "=" not in words[:first_paren] and first_paren > 0 \
                and declaration[first_paren - 1].kind == "name" and declaration[first_paren - 1].text not in KEYWORDS:
            name = declaration[first_paren - 1].text
            owner = None
            if first_paren >= 3 and declaration[first_paren - 2].text == "::":
                owner = declaration[first_paren - 3].text
            elif scopes and scopes[-1]:
                owner = scopes[-1]
            close = matching(declaration, first_paren, "(", ")")
            params = parameter_names(declaration[first_paren + 1:close])
            inits = declaration[close + 1:]
            returns = " ".join(d.text for d in declaration[:first_paren - 1 - (2 if owner and first_paren >= 3
                                                                            and declaration[first_paren - 2].text == "::" else 0)])
            found.append(Function(path, name, owner, params, tokens[i + 1:end], inits, declaration[first_paren - 1].line, returns))
            declaration = []
            i = end + 1
            continue
        # A brace initializer or a block outside any function: its tokens belong to the declaration.
        declaration.extend(tokens[i:end + 1])
        i = end + 1
    outside.extend(declaration)
    found.append(Function(path, "<file>", None, [], outside, [], 1))
    return found


def calls_in(tokens):
    """(index of the name, name) of every call: a name followed by an opening parenthesis, and the
    object a template makes (std::make_unique<juce::FileOutputStream> (file)): its index is that of
    the name of the made class's last template argument, just before '>'."""
    for k in range(len(tokens) - 1):
        if tokens[k].kind == "name" and tokens[k + 1].text == "(" and tokens[k].text not in KEYWORDS:
            yield k, tokens[k].text
        elif tokens[k].text == ">" and tokens[k + 1].text == "(" and k > 0 and tokens[k - 1].kind == "name":
            yield k - 1, tokens[k - 1].text


def declared_functions(text, returning=None):
    names = set()
    for m in re.finditer(r"(?:^|[;{}\n])\s*(?:static\s+|inline\s+)?([\w:<>&*\s]+?)\s+(\w+)\s*\(", text):
        if returning is None or re.search(returning, m.group(1)):
            names.add(m.group(2))
    return names


def writing_primitives(root):
    """From FileWriting.h: each function or class, with the argument places of what it writes."""
    with open(os.path.join(root, WRITING_HEADER), encoding="utf-8") as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    primitives = {}
    for m in re.finditer(r"\b(?:juce::Result|bool|void)\s+(\w+)\s*\(([^;{]*?)\)\s*;", text):
        params = [p.strip() for p in m.group(2).split(",")]
        places = [k for k, p in enumerate(params) if re.search(r"\b(target|file)\s*(=.*)?$", p)]
        if places:
            primitives[m.group(1)] = places
    for m in re.finditer(r"\bclass\s+(\w+)", text):
        ctor = re.search(r"\b" + m.group(1) + r"\s*\(([^;{)]*)\)", text[m.end():])
        if ctor:
            params = [p.strip() for p in ctor.group(1).split(",")]
            primitives[m.group(1)] = [k for k, p in enumerate(params) if re.search(r"\b(target|file)\b", p)] or [0]
    return primitives


class Tree:
    def __init__(self, root):
        self.root = root
        self.functions = []
        self.constants = {}   # (path, name) -> literal
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root).replace(os.sep, "/")
                if path.startswith(SKIPPED_FOLDERS):
                    continue
                with open(full, encoding="utf-8", errors="replace") as f:
                    tokens = tokenize(f.read())
                self.functions.extend(functions_of(path, tokens))
                for k in range(len(tokens) - 2):
                    # name = "x.y"; name ("x.y"); name { "x.y" }
                    if tokens[k].kind == "name" and tokens[k + 1].text in ("=", "(", "{") and tokens[k + 2].kind == "string":
                        self.constants[(path, tokens[k].text)] = literal_value(tokens[k + 2])
        self.by_name = {}
        for f in self.functions:
            self.by_name.setdefault(f.name, []).append(f)
        with open(os.path.join(root, FOLDERS_HEADER), encoding="utf-8") as f:
            self.folder_roots = declared_functions(re.sub(r"//[^\n]*", "", f.read()), r"juce::File\s*$")
        self.primitives = writing_primitives(root)

    def definitions(self, name, path):
        """Definitions a call of `name` in `path` may reach: the file's own first."""
        own = [f for f in self.by_name.get(name, []) if f.path == path]
        return own or self.by_name.get(name, [])


def reaches_user_folder(tree):
    reaching = set()
    changed = True
    while changed:
        changed = False
        for f in tree.functions:
            if f.name in reaching or f.name == "<file>":
                continue
            body = f.body
            direct = any(t.text in FRAMEWORK_USER_FOLDERS for t in body) or any(
                name in tree.folder_roots or name in reaching for _, name in calls_in(body))
            home = any(body[k].text == "getenv" and k + 2 < len(body) and body[k + 2].kind == "string"
                       and literal_value(body[k + 2]) == "HOME" for k in range(len(body)))
            if direct or home:
                reaching.add(f.name)
                changed = True
    return reaching


def gives_file(f):
    """Whether the function answers a file or a description of one (by its declared type)."""
    return re.search(r"\b(File|UserFile)\b", f.returns) is not None


def names_fixed_file(tree, f):
    body = f.body
    for k in range(len(body) - 2):
        if body[k].text in ("getChildFile", "getSiblingFile") and body[k + 1].text == "(":
            arg = body[k + 2]
            value = literal_value(arg) if arg.kind == "string" else tree.constants.get((f.path, arg.text))
            if value is not None and re.match(r"^[^/.][^/]*\.\w+$", value):
                return True
    return False


def per_user_files(tree):
    """Names of functions that give a per-user file (or a description of one)."""
    reaching = reaches_user_folder(tree)
    files = {f.name for f in tree.functions if gives_file(f) and f.name in reaching and names_fixed_file(tree, f)}
    # What answers such a file, or a description holding it, gives one too.
    changed = True
    while changed:
        changed = False
        for f in tree.functions:
            if f.name in files or not gives_file(f):
                continue
            body = f.body
            for k, t in enumerate(body):
                if t.text != "return":
                    continue
                end = next((j for j in range(k, len(body)) if body[j].text == ";"), len(body))
                if any(name in files for _, name in calls_in(body[k:end])):
                    files.add(f.name)
                    changed = True
                    break
    return files


# What a file's path goes through and still names that file (or its folder's other files).
PATH_STEPS = {"getChildFile", "getSiblingFile", "getParentDirectory", "getNonexistentSibling", "getNonexistentChildFile",
              "withFileExtension", "getFullPathName", "toRawUTF8", "toStdString", "getCharPointer", "c_str", "getLinkedTarget",
              "path"}


class Analysis:
    """Which names of each function hold a per-user file, and the functions giving one."""

    def __init__(self, tree):
        self.tree = tree
        self.files = per_user_files(tree)
        self.file_like = {f.name for f in tree.functions if gives_file(f)}
        # What gives a user's folder (or a file in one) without naming a fixed file itself.
        self.folders = (tree.folder_roots | reaches_user_folder(tree)) & (self.file_like | tree.folder_roots)
        self.members = {}   # class -> member names holding a per-user file
        self.path = None

    def fixed_name(self, token):
        value = literal_value(token) if token.kind == "string" else self.tree.constants.get((self.path, token.text))
        return value is not None and re.match(r"^[^/.][^/]*\.\w+$", value) is not None

    def folder_chain_names_file(self, tokens, k):
        """Whether the chain from k (after a user's folder) takes a child or sibling of a fixed name."""
        while k + 1 < len(tokens) and tokens[k].text in (".", "->"):
            step = tokens[k + 1].text
            if step not in PATH_STEPS:
                return False
            k += 2
            if k < len(tokens) and tokens[k].text == "(":
                close = matching(tokens, k, "(", ")")
                if step in ("getChildFile", "getSiblingFile") and k + 1 < len(tokens) and self.fixed_name(tokens[k + 1]):
                    return self.chain_keeps_path(tokens, close + 1)
                k = close + 1
        return False

    def derives (self, tokens, held):
        """Whether the expression gives a per-user file: a name holding one, or a call giving one,
        followed only by steps that keep it a path; or a call answering a file given one."""
        k = 0
        while k < len(tokens):
            t = tokens[k]
            before = tokens[k - 1].text if k > 0 else ""
            start = None
            if t.kind == "name" and before not in (".", "->"):
                if k + 1 < len(tokens) and tokens[k + 1].text == "(":
                    close = matching(tokens, k + 1, "(", ")")
                    if t.text in self.files:
                        start = close + 1
                    elif (t.text in self.folders or (t.text == "getSpecialLocation" and any(
                            a.text in FRAMEWORK_USER_FOLDERS for a in tokens[k + 2:close]))) \
                            and self.folder_chain_names_file(tokens, close + 1):
                        return True
                    elif t.text in self.file_like or t.text == "File":
                        # A file made from what holds one (fileFromPath (text), juce::File (path)).
                        if any(self.derives(a, held) for a in split_arguments(tokens[k + 2:close])):
                            start = close + 1
                elif t.text in held:
                    start = k + 1
            if start is not None and self.chain_keeps_path(tokens, start):
                return True
            k += 1
        return False

    @staticmethod
    def chain_keeps_path(tokens, k):
        while k + 1 < len(tokens) and tokens[k].text in (".", "->"):
            step = tokens[k + 1].text
            if step not in PATH_STEPS:
                return False
            k += 2
            if k < len(tokens) and tokens[k].text == "(":
                k = matching(tokens, k, "(", ")") + 1
        return True

    def locals_of(self, f):
        names = set()
        body = f.body
        for k in range(1, len(body) - 1):
            if body[k].kind == "name" and body[k + 1].text in ("=", "(", "{", ";", ":") \
                    and (body[k - 1].kind == "name" and body[k - 1].text not in KEYWORDS | {"return", "case"} or body[k - 1].text in (">", "&", "*")):
                names.add(body[k].text)
        return names

    def run(self):
        tree = self.tree
        for _ in range(16):   # what holds a file flows through members, parameters and locals: a few rounds settle
            before = (sum(len(v) for v in self.members.values()), sum(len(f.tainted_params) for f in tree.functions))
            for f in tree.functions:
                for origins in f.tainted_params.values():
                    origins[:] = list(dict.fromkeys(origins))
                self.follow(f)
            after = (sum(len(v) for v in self.members.values()), sum(len(f.tainted_params) for f in tree.functions))
            if after == before:
                break
        return self

    def follow(self, f):
        tree = self.tree
        self.path = f.path
        held = {f.params[k] for k in f.tainted_params if k < len(f.params) and f.params[k]}
        held |= self.members.get(f.owner, set())
        for name, expression in init_entries(f.inits):
            if not self.derives(expression, held):
                continue
            if name == f.owner:
                # A delegated constructor: its parameter at that place holds it.
                for g in tree.by_name.get(name, []):
                    for k, arg in enumerate(split_arguments(expression)):
                        if self.derives(arg, held):
                            g.tainted_params.setdefault(k, []).append(f"{f.path}:{f.line}")
            elif f.owner:
                self.members.setdefault(f.owner, set()).add(name)
        local = self.locals_of(f)
        changed = True
        while changed:
            changed = False
            for statement in statements(f.body):
                for name, expression in assigned(statement):
                    if name in held or not self.derives(expression, held):
                        continue
                    held.add(name)
                    changed = True
                    if f.owner and name not in local and name not in f.params:
                        self.members.setdefault(f.owner, set()).add(name)
        # The parameters of what this function calls with one.
        for k, name in calls_in(f.body):
            opening = k + 1 if f.body[k + 1].text == "(" else k + 2
            close = matching(f.body, opening, "(", ")")
            for place, arg in enumerate(split_arguments(f.body[opening + 1:close])):
                if self.derives(arg, held):
                    for g in tree.definitions(name, f.path):
                        g.tainted_params.setdefault(place, []).append(f"{f.path}:{f.body[k].line}")
        f.held = held


def statements(body):
    """Runs of tokens between ; { } at any depth: each declaration or expression statement."""
    current = []
    for t in body:
        if t.kind == "punct" and t.text in (";", "{", "}"):
            if current:
                yield current
            current = []
        else:
            current.append(t)
    if current:
        yield current


def assigned(statement):
    """(name, expression) for `name = expr`, `Type name (expr)`, `Type name { expr }`."""
    for k in range(len(statement) - 1):
        t, nxt = statement[k], statement[k + 1]
        if t.kind != "name":
            continue
        before = statement[k - 1].text if k > 0 else ""
        if nxt.text == "=" and before not in (".", "->", "::"):
            yield t.text, statement[k + 2:]
            return
        if nxt.text in ("(", "{") and k > 0 and (statement[k - 1].kind == "name" or before in (">", "&", "*")) \
                and before not in KEYWORDS | {"return", "case", "else", "new", "delete"}:
            close = matching(statement, k + 1, nxt.text, ")" if nxt.text == "(" else "}")
            yield t.text, statement[k + 2:close]
            return


def init_entries(inits):
    """(member or delegated constructor, argument tokens) of a constructor's initializer list."""
    if not inits or inits[0].text != ":":
        return
    k = 1
    while k < len(inits):
        if inits[k].kind == "name" and k + 1 < len(inits) and inits[k + 1].text in ("(", "{"):
            opening = inits[k + 1].text
            close = matching(inits, k + 1, opening, ")" if opening == "(" else "}")
            yield inits[k].text, inits[k + 2:close]
            k = close + 1
        else:
            k += 1


def object_before(body, k):
    """The tokens of the object a member call at k (the name after '.' or '->') is made on."""
    end = k - 1
    start, depth = end, 0
    while start > 0:
        p = body[start - 1]
        if p.text in (")", "]"):
            depth += 1
        elif p.text in ("(", "["):
            if depth == 0:
                break
            depth -= 1
        elif depth == 0 and p.kind == "punct" and p.text not in (".", "->", "::"):
            break
        start -= 1
    return body[start:end]


def writes_around(analysis):
    tree = analysis.tree
    errors = []
    for f in tree.functions:
        if f.path in WRITER_FILES:
            continue
        analysis.path = f.path
        held = getattr(f, "held", set())
        derives = lambda tokens: analysis.derives(tokens, held)  # noqa: E731
        body = f.body
        for k, name in calls_in(body):
            opening = k + 1 if body[k + 1].text == "(" else k + 2
            close = matching(body, opening, "(", ")")
            args = split_arguments(body[opening + 1:close])
            before = body[k - 1].text if k > 0 and opening == k + 1 else ""
            what = None
            if name in tree.primitives and before not in (".", "->"):
                if any(p < len(args) and derives(args[p]) for p in tree.primitives[name]):
                    what = name
            elif name in WRITING_CLASSES and before not in (".", "->") and any(derives(a) for a in args):
                what = name
            elif before in (".", "->") and name in CHANGES_ITSELF | CHANGES_ARGUMENT:
                if (name in CHANGES_ITSELF and derives(object_before(body, k))) or \
                        (name in CHANGES_ARGUMENT and any(derives(a) for a in args)):
                    what = "File::" + name
            elif name in WRITING_C_CALLS and before in ("::", "") and any(derives(a) for a in args):
                what = name
            elif name in ("open", "openat", "fopen") and before in ("::", ""):
                flags = " ".join(t.text for t in body[k:close + 1])
                if any(derives(a) for a in args) and (OPEN_FOR_WRITING.search(flags) or re.search(r'"[wa]', flags)):
                    what = name
            if what:
                errors.append(f"{f.path}:{body[k].line}: {what} writes a per-user file{origin (f, args, held, analysis)} around "
                              "the one writer: change it through platform::changeUserFile (platform/UserFiles.h)")
        # Objects that write what they are made on: "juce::FileOutputStream out (file);", "StagedFile staged (target);".
        for statement in statements(body):
            for j in range(len(statement) - 2):
                cls = statement[j].text
                if (cls in WRITING_CLASSES or cls in tree.primitives) and statement[j + 1].kind == "name" \
                        and statement[j + 2].text in ("(", "{"):
                    close = matching(statement, j + 2, statement[j + 2].text, ")" if statement[j + 2].text == "(" else "}")
                    args = split_arguments(statement[j + 3:close])
                    places = tree.primitives.get(cls, range(len(args)))
                    if any(p < len(args) and derives(args[p]) for p in places):
                        errors.append(f"{f.path}:{statement[j].line}: {cls} writes a per-user file{origin (f, args, held, analysis)} "
                                      "around the one writer: change it through platform::changeUserFile (platform/UserFiles.h)")
    return errors


def origin(f, args, held, analysis):
    """Which per-user file the write names, and where a parameter was given it."""
    names = []
    for a in args:
        for t in a:
            if t.kind != "name":
                continue
            if t.text in analysis.files:
                names.append(t.text + "()")
            elif t.text in held:
                if t.text in f.params and f.params.index(t.text) in f.tainted_params:
                    names.append(f"{t.text}, given one at {', '.join(dict.fromkeys(f.tainted_params[f.params.index(t.text)]))}")
                else:
                    names.append(t.text)
    return f" ({'; '.join(dict.fromkeys(names))})" if names else ""


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(here, "..", "plugins", "synthesizer"))
    parser.add_argument("--list", action="store_true", help="print the per-user files found")
    args = parser.parse_args(argv)

    root = os.path.normpath(args.root)
    if not os.path.isdir(root):
        print(f"check-user-files: no source folder at {root}", file=sys.stderr)
        return 2
    tree = Tree(root)
    analysis = Analysis(tree).run()
    files = analysis.files
    if args.list:
        for name in sorted(files):
            where = sorted({f"{d.path}:{d.line}" for d in tree.by_name.get(name, [])})
            print(f"{name}: {', '.join(where)}")
    errors = writes_around(analysis)
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        print(f"check-user-files: {len(errors)} write(s) of per-user files around the writer", file=sys.stderr)
        return 1
    print(f"check-user-files: {len(files)} functions give per-user files; every write of one goes through the writer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

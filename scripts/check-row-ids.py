#!/usr/bin/env python3
"""Fails when a row id the page sends can reach the database other than through the one reader.

A row id is found by what the code does with it, not by its key's name:
  1. A database class is a class holding a connection (a `sqlite3*` member); each of its member
     functions' 64-bit integer parameters is a row id.
  2. A function anywhere that hands one of its 64-bit integer parameters on to such a parameter
     takes a row id there too (followed until nothing more is found).
  3. In the page's functions (web/), a value given at a row-id parameter must not come from the
     call's argument object (a `juce::DynamicObject&` or `NativeArgs&` parameter, or a local made
     from it) other than through readRowIdArg or readRowIdListArg (web/functions/PageArguments.h),
     which read only what the wrapper let through as a whole number.
  4. Every key a function reads with them, itself or through helpers in any file of web/, is
     declared for each registered function that runs it
     (`table.setRowIds ("name", { ... })`, which makes the wrapper refuse any other value before the
     function runs), and every declared key is read.
  5. rowIdOf, the test beneath the readers, is used in web/ by them and the wrapper alone.

Usage: check-row-ids.py [--root DIR]
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import IDENTIFIER, calls_in, functions_in, line_of, local_values, masked, matching, parameter, split_top  # noqa: E402

SOURCE_SUFFIXES = (".h", ".cpp")
READERS = ("readRowIdArg", "readRowIdListArg")
ROW_ID_TEST_FILES = {"web/JsonValues.cpp", "web/JsonValues.h", "web/functions/PageArguments.cpp",
                     "web/functions/PageArguments.h", "web/ArgumentChecks.cpp"}
ROW_ID_TYPE = re.compile(r"^(?:const\s+)?(?:std::|juce::)?int64(?:_t)?\s*&?$")
ARGUMENT_OBJECT_TYPE = re.compile(r"\b(?:DynamicObject|NativeArgs)\b")
REGISTRATION = re.compile(r"\btable\s*\.\s*(?:add|addRefreshAll|addCustom|setTypesItMayAdd)\s*\(\s*\"([^\"]+)\"")
DECLARATION = re.compile(r"\btable\s*\.\s*setRowIds\s*\(\s*\"([^\"]+)\"")
READ = re.compile(r"\b(?:readRowIdArg|readRowIdListArg)\s*\(\s*[\w.\->*]+\s*,\s*\"([^\"]+)\"")


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        if os.path.relpath(folder, root).replace(os.sep, "/").startswith("webview-ui"):
            continue
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, root).replace(os.sep, "/"), full


def database_classes(files):
    """Row-id parameters of the database classes' members: {name: {position}}."""
    row_ops = {}
    for path, (code, _) in files.items():
        if not path.endswith(".h"):
            continue
        for match in re.finditer(r"\bclass\s+(\w+)\b[^;{]*\{", code):
            end = matching(code, match.end() - 1, "{", "}")
            body = code[match.end():end]
            if not re.search(r"\bsqlite3\s*\*", body):
                continue
            for member in re.finditer(r"\b([A-Za-z_]\w*)\s*\(([^()]*)\)", body):
                for position, (kind, _) in enumerate(parameter(p) for p in split_top(member.group(2))):
                    if ROW_ID_TYPE.match(kind):
                        row_ops.setdefault(member.group(1), set()).add(position)
    return row_ops


def follow_row_ids(functions, row_ops):
    """Adds every function that hands a 64-bit parameter on to a row id (step 2)."""
    changed = True
    while changed:
        changed = False
        for function in functions:
            names = {name: i for i, (kind, name) in enumerate(function.parameters) if name and ROW_ID_TYPE.match(kind)}
            if not names:
                continue
            for callee, arguments, _ in calls_in(function.body):
                for position in row_ops.get(callee, ()):
                    if position < len(arguments) and arguments[position] in names:
                        taken = row_ops.setdefault(function.name, set())
                        if names[arguments[position]] not in taken:
                            taken.add(names[arguments[position]])
                            changed = True


def without_readers(expression, readers):
    """The expression with calls of the readers (and what they read) taken out."""
    pattern = re.compile(r"\b(?:" + "|".join(sorted(readers)) + r")\s*\(")
    while True:
        match = pattern.search(expression)
        if match is None:
            return expression
        close = matching(expression, match.end() - 1, "(", ")")
        expression = expression[:match.start()] + "0" + expression[close:]


def from_arguments(expression, arguments, values, readers, seen):
    """Whether the expression is made from the call's argument object other than by the readers."""
    expression = without_readers(expression, readers)
    for name in IDENTIFIER.findall(expression):
        if name in arguments:
            return True
        if name in values and name not in seen:
            seen.add(name)
            if any(from_arguments(v, arguments, values, readers, seen) for v in values[name]):
                return True
    return False


def argument_objects(function):
    return {name for kind, name in function.parameters if name and ARGUMENT_OBJECT_TYPE.search(kind)}


def page_readers(page_functions):
    """The one reader, and the page's helpers that take the argument object and return only what
    the reader gave (a bank chosen from a read "bankId", say)."""
    readers = set(READERS)
    changed = True
    while changed:
        changed = False
        for function in page_functions:
            arguments = argument_objects(function)
            if function.name in readers or not arguments:
                continue
            returns = re.findall(r"\breturn\b([^;]*);", function.body)
            values = local_values(function.body)
            if returns and not any(from_arguments(r, arguments, values, readers, set()) for r in returns):
                readers.add(function.name)
                changed = True
    return readers


def check(root):
    files = {}
    for path, full in source_files(root):
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        files[path] = (masked(text), text)

    functions = []
    for path, (code, text) in files.items():
        functions.extend(functions_in(path, code, text))
    row_ops = database_classes(files)
    follow_row_ids(functions, row_ops)

    errors = []
    page_functions = [f for f in functions if f.path.startswith("web/")]
    readers = page_readers(page_functions)
    for function in page_functions:
        arguments = argument_objects(function)
        values = local_values(function.body)
        whole_code = files[function.path][0]
        for callee, call_arguments, offset in calls_in(function.body):
            for position in sorted(row_ops.get(callee, ())):
                if position >= len(call_arguments):
                    continue
                expression = call_arguments[position]
                if from_arguments(expression, arguments, values, readers, set()):
                    line = line_of(whole_code, function.body_start + offset)
                    shown = files[function.path][1].splitlines()[line - 1].strip()
                    errors.append(f"{function.path}:{line}: {callee} takes a row id made from the page's arguments "
                                  "other than by readRowIdArg: read it there and declare its key with table.setRowIds"
                                  f"\n    {shown}")

    for path, (code, text) in files.items():
        if not path.startswith("web/") or path in ROW_ID_TEST_FILES:
            continue
        for match in re.finditer(r"\browIdOf\s*\(", code):
            errors.append(f"{path}:{line_of(code, match.start())}: rowIdOf outside the readers: read a row id "
                          "with readRowIdArg or readRowIdListArg")

    errors.extend(check_declarations(files, functions))
    return errors


def check_declarations(files, functions):
    """Step 4: each registered function declares the row ids its code reads, by itself or through
    the functions it calls (in its own file first, else wherever in web/ one of that name is)."""
    page_functions = [f for f in functions if f.path.startswith("web/")]
    by_name = {}
    for function in page_functions:
        by_name.setdefault(function.name, []).append(function)

    def callees(function):
        for name in set(IDENTIFIER.findall(function.body)) & by_name.keys():
            same_file = [f for f in by_name[name] if f.path == function.path]
            for callee in same_file or by_name[name]:
                if callee is not function:
                    yield callee

    reads = {id(f): set(READ.findall(f.text)) for f in page_functions}
    changed = True
    while changed:
        changed = False
        for function in page_functions:
            for callee in callees(function):
                if not reads[id(callee)] <= reads[id(function)]:
                    reads[id(function)] |= reads[id(callee)]
                    changed = True

    errors = []
    for path, (code, text) in files.items():
        if not path.startswith("web/"):
            continue
        defined = {}
        for function in page_functions:
            if function.path == path:
                defined.setdefault(function.name, set()).update(reads[id(function)])
        # Handlers registered here may be defined in another file of web/.
        for name, found in by_name.items():
            if name not in defined:
                defined[name] = set().union(*(reads[id(f)] for f in found))

        needed, places = {}, {}
        for match in REGISTRATION.finditer(text):
            close = matching(code, code.index("(", match.start()), "(", ")")
            call = code[match.start():close]
            registered = match.group(1)
            places.setdefault(registered, line_of(code, match.start()))
            for name in set(IDENTIFIER.findall(call)) & defined.keys():
                needed.setdefault(registered, set()).update(defined[name])
        declared = {}
        for match in DECLARATION.finditer(text):
            close = matching(code, code.index("(", match.start()), "(", ")")
            declared.setdefault(match.group(1), set()).update(re.findall(r"\"([^\"]+)\"", text[match.start():close])[1:])
            places.setdefault(match.group(1), line_of(code, match.start()))

        for registered in sorted(set(needed) | set(declared)):
            missing = needed.get(registered, set()) - declared.get(registered, set())
            unread = declared.get(registered, set()) - needed.get(registered, set())
            for key in sorted(missing):
                errors.append(f"{path}:{places[registered]}: \"{registered}\" reads the row id \"{key}\" but does not "
                              "declare it with table.setRowIds, so nothing refuses a value that is no whole number")
            for key in sorted(unread):
                errors.append(f"{path}:{places[registered]}: \"{registered}\" declares the row id \"{key}\", which "
                              "its code never reads with readRowIdArg or readRowIdListArg")
    return errors


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.join(here, "..", "plugins", "synthesizer"))
    args = parser.parse_args(argv)
    if not os.path.isdir(args.root):
        print(f"check-row-ids: no source folder at {args.root}", file=sys.stderr)
        return 2
    errors = check(args.root)
    for error in errors:
        print(error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

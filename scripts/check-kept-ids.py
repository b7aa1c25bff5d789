#!/usr/bin/env python3
"""Fails when a table whose integer ids leave a statement can hand one of them out again.

Everything is found from the code:
  1. A table is every CREATE TABLE in the plug-in's string literals (adjacent literals joined). Its
     integer key is the column declared INTEGER PRIMARY KEY, else its bare row id (none for a
     table WITHOUT ROWID).
  2. A function reads a table's key when a statement it holds (a literal in its body, or a named
     literal it uses) selects the key or returns it (RETURNING), or when it inserts into the table
     and asks sqlite3_last_insert_rowid.
  3. A table whose key is read must declare it AUTOINCREMENT: such an id goes to a page, a file or
     another instance, and SQLite would otherwise give the largest deleted id to the next row. A
     bare row id may instead be read by functions that each hold a transaction (a local object of
     a type named ...Transaction), so that it names the same row until they are done with it.
  4. A file declaring an AUTOINCREMENT table hands the script that declares it to keepIdsForEver,
     which rebuilds the table in a database made before.

Usage: check-kept-ids.py [--root DIR]
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import functions_in, line_of, masked, matching, split_top  # noqa: E402

SOURCE_SUFFIXES = (".h", ".cpp")
ROW_ID_NAMES = {"rowid", "oid", "_rowid_"}
CREATE = re.compile(r"\bCREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?[\"`\[]?(\w+)[\"`\]]?\s*\(", re.IGNORECASE)
INTEGER_KEY = re.compile(r"^\s*[\"`\[]?(\w+)[\"`\]]?\s+INTEGER\s+PRIMARY\s+KEY\b(.*)$", re.IGNORECASE | re.DOTALL)
SELECT = re.compile(r"\bSELECT\s+(.*?)\s+FROM\s+[\"`\[]?(\w+)", re.IGNORECASE | re.DOTALL)
RETURNING = re.compile(r"\b(?:INSERT\s+(?:OR\s+\w+\s+)?INTO|UPDATE|DELETE\s+FROM)\s+[\"`\[]?(\w+).*?\bRETURNING\b(.*)",
                       re.IGNORECASE | re.DOTALL)
INSERT = re.compile(r"\bINSERT\s+(?:OR\s+\w+\s+)?INTO\s+[\"`\[]?(\w+)", re.IGNORECASE)
# A named literal: a constant, not a local of a function.
NAMED_LITERAL = re.compile(r"\b(?:constexpr|static)\b[^;{}()]*?\b(\w+)\s*(?:\[\s*\])?\s*=\s*$")
TRANSACTION_OBJECT = re.compile(r"\b\w*Transaction\s+\w+\s*[({]")


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, root).replace(os.sep, "/"), full


def literal_groups(text, code):
    """[(start, end, joined text)] of runs of adjacent string literals."""
    quotes = [i for i, c in enumerate(code) if c == '"' and (i == 0 or code[i - 1] != "'")]
    spans = []
    for open_at, close_at in zip(quotes[0::2], quotes[1::2]):
        inside = text[open_at + 1:close_at]
        if open_at > 0 and code[open_at - 1] == "R":
            inside = inside[inside.find("(") + 1:inside.rfind(")")]
        else:
            inside = inside.replace('\\"', '"').replace("\\n", "\n")
        spans.append([open_at, close_at + 1, inside])
    groups = []
    for span in spans:
        if groups and not code[groups[-1][1]:span[0]].strip():
            groups[-1][1] = span[1]
            groups[-1][2] += span[2]
        else:
            groups.append(span)
    return groups


def tables_in(sql):
    """{name: (key column or None, autoincrement, has row id)} of the CREATE TABLEs in the text."""
    found = {}
    for match in CREATE.finditer(sql):
        close = matching(sql, match.end() - 1, "(", ")")
        body = sql[match.end():close - 1]
        after = sql[close:close + 40]
        key, autoincrement = None, False
        for column in split_top(body, angles=False):
            declared = INTEGER_KEY.match(column)
            if declared:
                key, autoincrement = declared.group(1).lower(), "AUTOINCREMENT" in declared.group(2).upper()
        has_row_id = re.match(r"\s*WITHOUT\s+ROWID", after, re.IGNORECASE) is None
        found[match.group(1).lower()] = (key, autoincrement, has_row_id)
    return found


def names_a_key(items, names):
    for item in split_top(items, angles=False):
        bare = item.strip().strip('"`[]').split(".")[-1].strip('"`[]').lower()
        if bare in names:
            return True
    return False


def key_reads(sql, tables, asks_last_id):
    """Tables whose key the statement text reads."""
    read = set()
    for match in SELECT.finditer(sql):
        table = match.group(2).lower()
        if table in tables and names_a_key(match.group(1), key_names(tables[table])):
            read.add(table)
    for match in RETURNING.finditer(sql):
        table = match.group(1).lower()
        if table in tables and names_a_key(match.group(2).split(";")[0], key_names(tables[table])):
            read.add(table)
    if asks_last_id:
        for match in INSERT.finditer(sql):
            if match.group(1).lower() in tables:
                read.add(match.group(1).lower())
    return read


def key_names(table):
    key, _, has_row_id = table
    names = set(ROW_ID_NAMES) if has_row_id else set()
    if key:
        names.add(key)
    return names


def check(root):
    files = {}
    for path, full in source_files(root):
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        code = masked(text)
        files[path] = (text, code, literal_groups(text, code))

    tables, declared_in = {}, {}
    for path, (text, code, groups) in files.items():
        for start, end, sql in groups:
            for name, table in tables_in(sql).items():
                tables[name] = table
                declared_in.setdefault(name, []).append((path, start))

    problems = []

    # 4. A table that keeps its ids for ever is rebuilt so where an older file holds it.
    for name, (key, autoincrement, _) in sorted(tables.items()):
        if not autoincrement:
            continue
        for path, start in declared_in[name]:
            text, code, groups = files[path]
            constant = NAMED_LITERAL.search(code[:start])
            handed = constant is not None and re.search(r"\bkeepIdsForEver\s*\([^;]*\b" + constant.group(1) + r"\b", code)
            if not handed:
                problems.append(f"{path}:{line_of(text, start)}: the table {name} hands out ids for ever, but the script "
                                "declaring it is not given to keepIdsForEver, so a database made before keeps reusing ids")

    # 2, 3. Every function reading a key.
    for path, (text, code, groups) in files.items():
        constants = {}
        for start, end, sql in groups:
            named = NAMED_LITERAL.search(code[:start])
            if named:
                constants[named.group(1)] = sql
        for function in functions_in(path, code, text):
            body_end = function.body_start + len(function.body)
            statements = [sql for start, end, sql in groups if function.body_start <= start < body_end]
            statements += [sql for name, sql in constants.items() if re.search(r"\b" + name + r"\b", function.body)]
            asks_last_id = "sqlite3_last_insert_rowid" in function.body
            in_transaction = TRANSACTION_OBJECT.search(function.body) is not None
            read = set()
            for sql in statements:
                read |= key_reads(sql, tables, asks_last_id)
            for name in sorted(read):
                key, autoincrement, _ = tables[name]
                if autoincrement or (key is None and in_transaction):
                    continue
                where = f"{path}:{line_of(text, function.body_start)}"
                if key is None:
                    problems.append(f"{where}: {function.name} reads the bare row id of {name} outside a transaction: "
                                    "another instance may delete that row and give its id to a new one meanwhile")
                else:
                    problems.append(f"{where}: {function.name} reads the id of {name}, whose key {key} is declared without "
                                    "AUTOINCREMENT: a deleted row's id would be handed to the next row")
    return problems, tables


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "plugins",
                                                       "synthesizer"))
    args = parser.parse_args()
    problems, tables = check(os.path.normpath(args.root))
    for problem in problems:
        print(problem)
    if not tables:
        print("no table found: the check reads nothing")
        return 1
    if problems:
        return 1
    print(f"{len(tables)} tables: every id read keeps naming its own row")
    return 0


if __name__ == "__main__":
    sys.exit(main())

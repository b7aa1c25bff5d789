#!/usr/bin/env python3
"""Fails on a child process that runs anything but a program from its start.

A copy of a process of many threads, made by fork() or vfork(), may call only async-signal-safe
functions until it executes a program: a lock another thread held at the fork (the allocator's,
the dynamic loader's, a library's) stays locked for ever in the copy, and whatever runs there holds
every descriptor and all the memory of its parent. So:

1. Everywhere (plugins/, tests/, bench/, tools/): the child's path of every fork() and vfork() (the
   statement under `if (<the call> == 0)`, or under `if (<its result> == 0)`) makes async-signal-safe
   calls only and ends the child: it executes a program, calls _exit, or waits in a loop that never
   ends. A fork whose child's path cannot be found fails too, as do clone() and the raw system calls.
2. In the plug-in's own code (plugins/, but for the folders of programs of their own, those holding
   a main()), a process is started only in platform/ChildProcesses.cpp, with posix_spawn and none of
   the host's descriptors but those named: no fork, exec, posix_spawn, popen, system(), the
   framework's ChildProcess or its ways of opening a document anywhere else.

Usage: check-child-processes.py [--root DIR]   (DIR: the repository, holding plugins/ and tests/)
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpp_source import line_of, matching  # noqa: E402

TREES = ("plugins", "tests", "bench", "tools")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc", ".mm")
PLUGIN_TREE = "plugins"
THE_ONE_PLACE = "plugins/synthesizer/platform/ChildProcesses.cpp"

# Calls that may run in a forked child (signal-safety(7)), with the usual exec forms.
EXECS = {"execve", "execv", "execvp", "execvpe", "execl", "execle", "execlp", "fexecve"}
ENDS = EXECS | {"_exit", "_Exit", "abort"}
SAFE = ENDS | {
    "accept", "access", "alarm", "bind", "chdir", "chmod", "chown", "clock_gettime", "close", "close_range",
    "closefrom", "connect", "creat", "dup", "dup2", "dup3", "faccessat", "fchdir", "fchmod", "fchown", "fcntl",
    "fdatasync", "fstat", "fsync", "ftruncate", "getegid", "geteuid", "getgid", "getgroups", "getpgrp", "getpid",
    "getppid", "getuid", "kill", "link", "listen", "lseek", "lstat", "mkdir", "mkfifo", "open", "openat", "pause",
    "pipe", "pipe2", "poll", "prctl", "raise", "read", "readlink", "recv", "rename", "rmdir", "select", "send",
    "setgid", "setpgid", "setsid", "setuid", "sigaction", "sigaddset", "sigdelset", "sigemptyset", "sigfillset",
    "signal", "sigprocmask", "sigsuspend", "sleep", "socket", "socketpair", "stat", "symlink", "umask", "uname",
    "unlink", "wait", "waitpid", "write",
}
NOT_CALLS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_cast",
             "reinterpret_cast", "const_cast", "dynamic_cast", "noexcept", "defined", "catch"}

FORK = re.compile(r"(?<![\w.>:])(?:::\s*)?\b(v?fork)\s*\(\s*\)")
RAW_COPY = re.compile(r"(?<![\w.>:])(?:::\s*)?\b(clone3?|__clone)\s*\(\s*[^)\s]"
                      r"|\bsyscall\s*\(\s*(?:SYS_|__NR_)(?:v?fork|clone3?)\b")
STARTS = re.compile(
    r"(?<![\w.>:])(?:(?:std)?::\s*)?\b(v?fork|posix_spawnp?|execve|execvp?e?|execl[ep]?|fexecve|popen|system)\s*\("
    r"|\b(ChildProcess)\b(?!\w)|\b(openDocument|launchInDefaultBrowser|g_spawn_\w+|g_subprocess_\w+)\s*\(")
CALL = re.compile(r"(?<![\w])([A-Za-z_]\w*)\s*\(")
MAIN = re.compile(r"\bint\s+main\s*\(")
ENDLESS = re.compile(r"\bfor\s*\(\s*;\s*;\s*\)|\bwhile\s*\(\s*(?:true|1)\s*\)")


def without_comments_and_strings(text):
    """The text with comments, string and character literals blanked out, line breaks kept."""
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    text = re.sub(r'\bu?8?R"([^(\s"\\]{0,16})\((.*?)\)\1"', blank, text, flags=re.DOTALL)
    return re.sub(r"/\*.*?\*/|//[^\n]*|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])'", blank, text, flags=re.DOTALL)


def closing(text, start, open_char, close_char):
    """The index just past the bracket that closes the one at `start`, or None."""
    end = matching(text, start, open_char, close_char)
    return end if end < len(text) or text[end - 1:end] == close_char else None


def statement_at(text, start):
    """The statement beginning at or after `start`: a braced block, a loop with its body, or the
    text up to its semicolon. None when it cannot be read."""
    i = start
    while i < len(text) and text[i].isspace():
        i += 1
    if i >= len(text):
        return None
    if text[i] == "{":
        end = closing(text, i, "{", "}")
        return text[i:end] if end else None
    loop = re.match(r"(for|while)\s*\(", text[i:])
    if loop:
        header_end = closing(text, i + loop.end() - 1, "(", ")")
        if header_end is None:
            return None
        body = statement_at(text, header_end)
        return None if body is None else text[i:header_end] + body
    depth = 0
    for j in range(i, len(text)):
        if text[j] in "([{":
            depth += 1
        elif text[j] in ")]}":
            depth -= 1
        elif text[j] == ";" and depth == 0:
            return text[i:j + 1]
    return None


def enclosing_paren(text, position):
    """The index of the innermost parenthesis still open at `position`, or None."""
    depth = 0
    for i in range(position - 1, -1, -1):
        if text[i] == ")":
            depth += 1
        elif text[i] == "(":
            if depth == 0:
                return i
            depth -= 1
        elif text[i] in ";{}" and depth == 0:
            return None
    return None


def childs_path(text, match):
    """The statement the child of the fork at `match` runs, or None when it cannot be found."""
    call = re.escape(match.group(0).strip())
    # if (fork() == 0) STATEMENT
    opened = enclosing_paren(text, match.start())
    if opened is not None and re.search(r"\bif\s*$", text[:opened]):
        condition_end = closing(text, opened, "(", ")")
        if condition_end is None:
            return None
        condition = text[opened + 1:condition_end - 1]
        if re.fullmatch(r"\s*(?:" + call + r"\s*==\s*0|0\s*==\s*" + call + r")\s*", condition):
            return statement_at(text, condition_end)
        return None
    # pid = fork(); ... if (pid == 0) STATEMENT
    assigned = re.search(r"\b(\w+)\s*=\s*$", text[:match.start()])
    if assigned is None:
        return None
    name = re.escape(assigned.group(1))
    test = re.compile(r"\bif\s*\(\s*(?:" + name + r"\s*==\s*0|0\s*==\s*" + name + r"|!\s*" + name + r")\s*\)")
    found = test.search(text, match.end())
    return statement_at(text, found.end()) if found else None


def unsafe_in(path_text):
    """What the child's path does that is not async-signal-safe, or why it does not end the child."""
    for word in ("new", "throw", "co_await"):
        if re.search(r"\b" + word + r"\b", path_text):
            return f"'{word}'"
    called = []
    for m in CALL.finditer(path_text):
        name = m.group(1)
        if name in NOT_CALLS:
            continue
        before = path_text[:m.start()].rstrip()
        if before.endswith(".") or before.endswith("->"):
            return f"the member call '{name}'"
        if name not in SAFE:
            return f"'{name}'"
        called.append(name)
    if not any(name in ENDS for name in called) and not ENDLESS.search(path_text):
        return "a path that does not end the child (no exec, _exit or endless wait)"
    return None


def sources(root):
    for tree in TREES:
        top = os.path.join(root, tree)
        for current, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(current, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/"), full


def findings(root):
    """(path, line, message) of every child process started in a way the rules refuse."""
    texts = {}
    for path, full in sources(root):
        with open(full, encoding="utf-8", errors="replace") as f:
            texts[path] = without_comments_and_strings(f.read())
    programs = {os.path.dirname(p) for p, t in texts.items() if p.startswith(PLUGIN_TREE + "/") and MAIN.search(t)}

    found = []
    for path, text in texts.items():
        for m in (FORK.finditer(text) if "fork" in text else ()):
            child = childs_path(text, m)
            if child is None:
                found.append((path, line_of(text, m.start()), f"{m.group(1)}() whose child's path cannot be found "
                              f"(write it as 'if ({m.group(1)}() == 0) ...' or 'pid = {m.group(1)}(); if (pid == 0) ...')"))
                continue
            unsafe = unsafe_in(child)
            if unsafe:
                found.append((path, line_of(text, m.start()), f"{m.group(1)}() whose child runs {unsafe} before it "
                              "executes a program: start the program with posix_spawn (platform/ChildProcesses.h)"))
        for m in (RAW_COPY.finditer(text) if "clone" in text or "syscall" in text else ()):
            found.append((path, line_of(text, m.start()), f"'{m.group(0).strip()}' copies the process: start a program "
                          "with posix_spawn instead"))

        in_plugin = path.startswith(PLUGIN_TREE + "/")
        if in_plugin and path != THE_ONE_PLACE and os.path.dirname(path) not in programs:
            for m in STARTS.finditer(text):
                what = next(g for g in m.groups() if g)
                found.append((path, line_of(text, m.start()), f"'{what}' starts a process outside {THE_ONE_PLACE}: "
                              "start it through platform::startProgram"))
    return sorted(set(found))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.join(here, ".."))
    args = parser.parse_args(argv)

    if not os.path.isfile(os.path.join(args.root, THE_ONE_PLACE)):
        print(f"{THE_ONE_PLACE} is missing under {args.root}")
        return 1
    found = findings(args.root)
    for path, line, message in found:
        print(f"{path}:{line}: {message}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""What the checkers' own tests share: source files planted in a temporary tree, and a run of the
checker over it that answers its exit code and what it printed."""

import os
import subprocess
import sys
import tempfile
import unittest


class PlantedTree(unittest.TestCase):
    CHECK = None        # the checker's path
    SOURCES = ""        # the folder of the planted sources below the temporary one
    EXCEPTIONS = False  # whether the checker reads a file of listed exceptions
    APPEND = False      # whether a second write to a file adds to it

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.dir.name, self.SOURCES) if self.SOURCES else self.dir.name
        self.exceptions = os.path.join(self.dir.name, "exceptions.txt")
        if self.EXCEPTIONS:
            self.write_exceptions("")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "a" if self.APPEND else "w", encoding="utf-8") as f:
            f.write(text)

    def write_exceptions(self, text):
        with open(self.exceptions, "w", encoding="utf-8") as f:
            f.write(text)

    def run_check(self):
        command = [sys.executable, self.CHECK, "--root", self.root]
        if self.EXCEPTIONS:
            command += ["--exceptions", self.exceptions]
        result = subprocess.run(command, capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

#!/usr/bin/env python3
"""Runs check-row-ids.py on small source trees: a row id the page sends that reaches a database
class other than through the one reader, by any way and whatever its key is called, must fail it;
so must a key read but not declared, a key declared but not read, and the reader's test used
directly."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-row-ids.py")

STORE_HEADER = """#pragma once
struct sqlite3;
class NoteStore
{
public:
    bool remove (int64_t id);
    juce::String load (const juce::String& kind, juce::int64 row);
private:
    sqlite3* db = nullptr;
};
"""

# Not a database: its 64-bit numbers are no row ids.
CLOCK_HEADER = """#pragma once
class Clock
{
public:
    void setTimeMs (int64_t ms);
};
"""

# A helper of the library that hands a row id on: it takes one too.
HELPER = """#include "library/NoteStore.h"
bool forgetNote (NoteStore& store, int64_t which)
{
    return store.remove (which);
}
"""

FUNCTIONS = """#include "library/NoteStore.h"
namespace
{
NativeReply notesDelete (NoteStore& store, const juce::DynamicObject& a)
{
    if (! store.remove (readRowIdArg (a, "noteKey")))
        return makeErrorReply ("delete failed");
    return makeOkReply();
}

int64_t chosenRow (const juce::DynamicObject& args)
{
    return readRowIdArg (args, "row");
}

NativeReply notesLoad (NoteStore& store, const juce::DynamicObject& a)
{
    const auto row = chosenRow (a);
    return makeOkDataReply (store.load ("x", row));
}

NativeReply clockSet (Clock& clock, const juce::DynamicObject& a)
{
    clock.setTimeMs (readIntegerArg (a, "ms"));
    return makeOkReply();
}
} // namespace

void addNoteFunctions (NativeFunctionRegistry& table)
{
    table.addCustom ("notesDelete", onStoreThread (notesDelete));
    table.setRowIds ("notesDelete", { "noteKey" });
    table.add ("notesLoad", NativeWrapperKind::Plain, makeArgumentsHandler (notesLoad));
    table.setRowIds ("notesLoad", { "row" });
    table.add ("clockSet", NativeWrapperKind::Plain, makeArgumentsHandler (clockSet));
}
"""


class CheckRowIdsTest(PlantedTree):
    CHECK = CHECK

    def setUp(self):
        super().setUp()
        self.write("library/NoteStore.h", STORE_HEADER)
        self.write("library/Clock.h", CLOCK_HEADER)
        self.write("library/Forget.cpp", HELPER)

    def assert_each_edit_fails(self, cases):
        """Each (what, old, new, message): the functions with `old` made `new` fail the check with the message."""
        for what, old, new, expected in cases:
            with self.subTest(what):
                self.assertIn(old, FUNCTIONS)
                self.write("web/functions/NoteFunctions.cpp", FUNCTIONS.replace(old, new))
                code, output = self.run_check()
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)

    def test_row_ids_through_the_reader_and_declared_pass(self):
        self.write("web/functions/NoteFunctions.cpp", FUNCTIONS)
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_a_row_id_taken_any_other_way_fails(self):
        cases = [
            ("by a flag-taking integer reader",
             'store.remove (readRowIdArg (a, "noteKey"))', 'store.remove (readIntegerArg (a, "noteKey"))',
             "web/functions/NoteFunctions.cpp:6: remove takes a row id made from the page's arguments"),
            ("through a local and a cast of the property",
             'if (! store.remove (readRowIdArg (a, "noteKey")))',
             'const auto key = (int64_t) a.getProperty ("noteKey");\n    if (! store.remove (key))',
             "web/functions/NoteFunctions.cpp:7: remove takes a row id"),
            ("through the list the argument holds",
             'if (! store.remove (readRowIdArg (a, "noteKey")))',
             'for (const auto& element : *a.getProperty ("keys").getArray())\n'
             '        store.remove (element);\n    if (false)',
             "web/functions/NoteFunctions.cpp:7: remove takes a row id"),
            ("through a helper that hands it on, under another key's name",
             'if (! store.remove (readRowIdArg (a, "noteKey")))',
             'if (! forgetNote (store, readIntegerArg (a, "whatever")))',
             "web/functions/NoteFunctions.cpp:6: forgetNote takes a row id"),
            ("through a page helper that returns what it read itself",
             'return readRowIdArg (args, "row");', 'return (int64_t) args.getProperty ("row");',
             "web/functions/NoteFunctions.cpp:19: load takes a row id"),
            ("at the database's second 64-bit parameter",
             'return makeOkDataReply (store.load ("x", row));',
             'return makeOkDataReply (store.load ("x", readIntegerArg (a, "row")));',
             "web/functions/NoteFunctions.cpp:19: load takes a row id"),
        ]
        self.assert_each_edit_fails(cases)

    def test_declarations_must_match_what_is_read(self):
        cases = [
            ("a key read but not declared",
             '    table.setRowIds ("notesDelete", { "noteKey" });\n', "",
             "\"notesDelete\" reads the row id \"noteKey\" but does not declare it"),
            ("a key read by a helper the handler calls, not declared",
             '    table.setRowIds ("notesLoad", { "row" });\n', "",
             "\"notesLoad\" reads the row id \"row\" but does not declare it"),
            ("a key declared but never read",
             '{ "noteKey" }', '{ "noteKey", "bankKey" }',
             "\"notesDelete\" declares the row id \"bankKey\", which its code never reads"),
        ]
        self.assert_each_edit_fails(cases)

    def test_a_key_read_by_a_helper_of_another_file_must_be_declared(self):
        self.write("web/functions/NoteArguments.cpp",
                   "int64_t chosenNote (const juce::DynamicObject& args)\n{\n    return readRowIdArg (args, \"noteKey\");\n}\n")
        functions = FUNCTIONS.replace('store.remove (readRowIdArg (a, "noteKey"))', 'store.remove (chosenNote (a))')
        self.write("web/functions/NoteFunctions.cpp", functions)
        code, output = self.run_check()
        self.assertEqual(code, 0, output)
        self.write("web/functions/NoteFunctions.cpp",
                   functions.replace('    table.setRowIds ("notesDelete", { "noteKey" });\n', ""))
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("\"notesDelete\" reads the row id \"noteKey\" but does not declare it", output)

    def test_the_readers_test_used_directly_fails(self):
        self.write("web/functions/NoteFunctions.cpp",
                   FUNCTIONS.replace('readRowIdArg (a, "noteKey")', 'rowIdOf (a.getProperty ("noteKey")).value_or (0)'))
        code, output = self.run_check()
        self.assertEqual(code, 1, output)
        self.assertIn("web/functions/NoteFunctions.cpp:6: rowIdOf outside the readers", output)

    def test_a_class_without_a_connection_holds_no_rows(self):
        self.write("library/NoteStore.h", STORE_HEADER.replace("sqlite3* db = nullptr;", "int db = 0;"))
        self.write("web/functions/NoteFunctions.cpp",
                   FUNCTIONS.replace('store.remove (readRowIdArg (a, "noteKey"))', 'store.remove (readIntegerArg (a, "n"))')
                   .replace('    table.setRowIds ("notesDelete", { "noteKey" });\n', ""))
        code, output = self.run_check()
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()

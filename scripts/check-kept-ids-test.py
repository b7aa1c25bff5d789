#!/usr/bin/env python3
"""Runs check-kept-ids.py on small source trees: every way of reading an id a table may hand out
again must fail it; ids kept for ever, row ids read under a transaction and tables whose key
nobody reads must not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-kept-ids.py")

STORE = """namespace
{
constexpr const char* schemaScript =
    "CREATE TABLE IF NOT EXISTS songs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);";
constexpr const char* findSong = "SELECT id FROM songs WHERE name = ?;";
} // namespace

bool Store::open()
{
    return runSqliteScript (db, schemaScript) && keepIdsForEver (db, schemaScript) && runSqliteScript (db, schemaScript);
}

int64_t Store::create (const juce::String& name)
{
    SqliteStatement s (db, "INSERT INTO songs (name) VALUES (?);");
    s.bind (name).run();
    return sqlite3_last_insert_rowid (db);
}

int64_t Store::find (const juce::String& name)
{
    SqliteStatement s (db, findSong);
    return s.bind (name).step() == SQLITE_ROW ? s.integer (0) : -1;
}

juce::String Store::setting (const juce::String& key)
{
    // "SELECT id FROM notes" in a comment reads nothing.
    SqliteStatement s (db, "SELECT value FROM settings WHERE key = ?;");
    return s.bind (key).step() == SQLITE_ROW ? s.text (0) : juce::String();
}
"""

CACHE = """namespace
{
constexpr const char* createTable = "CREATE TABLE IF NOT EXISTS cache (root TEXT PRIMARY KEY, tree TEXT NOT NULL);";
constexpr const char* findRow = "SELECT rowid FROM cache WHERE root = ?;";
}

void Cache::read (const juce::String& root)
{
    const SqliteTransaction reading (db, false);
    SqliteStatement find (db, findRow);
    find.bind (root).step();
    readBlob (find.integer (0));
}
"""


class KeptIds(PlantedTree):
    CHECK = CHECK

    def plant_tree(self, store=STORE, cache=CACHE):
        self.write("library/Store.cpp", store)
        self.write("samples/Cache.cpp", cache)

    def test_the_tree_keeping_its_ids_passes(self):
        self.plant_tree()
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_every_way_of_reading_a_reusable_id_fails(self):
        plain_key = STORE.replace(" id INTEGER PRIMARY KEY AUTOINCREMENT,", " id INTEGER PRIMARY KEY,")
        cases = {
            "an id selected through a named literal": (plain_key.replace(
                "return sqlite3_last_insert_rowid (db);", "return 0;"), CACHE, "find reads the id of songs"),
            "an id asked of the connection after an insert": (plain_key.replace(
                "SqliteStatement s (db, findSong);", "SqliteStatement s (db, \"SELECT name FROM songs\");"), CACHE,
                "create reads the id of songs"),
            "an id given back by RETURNING": (plain_key.replace(
                "return sqlite3_last_insert_rowid (db);", "return 0;").replace(
                "SqliteStatement s (db, findSong);", "SqliteStatement s (db, \"UPDATE songs SET name = ? RETURNING id;\");"),
                CACHE, "find reads the id of songs"),
            "a qualified id among other columns": (plain_key.replace(
                "SqliteStatement s (db, findSong);", "SqliteStatement s (db, \"SELECT songs.name, songs.id FROM songs\");"),
                CACHE, "find reads the id of songs"),
            "a row id read outside a transaction": (STORE, CACHE.replace(
                "    const SqliteTransaction reading (db, false);\n", ""), "read reads the bare row id of cache"),
            "a row id of a keyed table read by another name": (plain_key.replace(
                "return sqlite3_last_insert_rowid (db);", "return 0;").replace(
                "SqliteStatement s (db, findSong);", "SqliteStatement s (db, \"SELECT oid FROM songs\");"), CACHE,
                "find reads the id of songs"),
            "a table kept for ever whose older files are never rebuilt": (STORE.replace(
                " && keepIdsForEver (db, schemaScript)", ""), CACHE, "not given to keepIdsForEver"),
        }
        for label, (store, cache, expected) in cases.items():
            with self.subTest(label):
                self.tearDown()
                self.setUp()
                self.plant_tree(store, cache)
                code, out = self.run_check()
                self.assertNotEqual(code, 0, out)
                self.assertIn(expected, out)

    def test_a_tree_without_tables_fails(self):
        self.write("library/Empty.cpp", "int f() { return 0; }\n")
        code, out = self.run_check()
        self.assertNotEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Runs check-library-names.py on small source trees: a storing operation that takes a name as
text must fail it, and so must a statement writing a name outside the database's file."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-library-names.py")

DATABASE_HEADER = """#pragma once
class PresetDatabase
{
public:
    bool savePreset (WholeSynthState& synth, const LibraryName& name, const juce::String& author);
    // A comment may say createBank (const juce::String& name) without being a declaration.
    int64_t createBank (const LibraryName& name);
    PresetInfo findPresetByName (const juce::String& kind, const juce::String& name);
};
"""

DATABASE_SOURCE = """int64_t PresetDatabase::createBank (const LibraryName& name)
{
    Statement s (db, "INSERT INTO banks (name, created) VALUES (?, ?);");
    Statement t (db, "UPDATE presets SET name = ?, file_path = ? WHERE id = ?;");
}
"""


class CheckLibraryNamesTest(PlantedTree):
    CHECK = CHECK

    def setUp(self):
        super().setUp()
        self.write("library/PresetDatabase.h", DATABASE_HEADER)
        self.write("library/PresetDatabase.cpp", DATABASE_SOURCE)
        self.write("library/Helpers.h", "int64_t bankFor (PresetDatabase& database, const juce::String& name);\n")
        self.write("library/Groups.h", "void createGroup (const juce::String& name);\n")

    def test_names_taken_as_library_names_pass(self):
        # Lookups, and storing functions of other libraries (groups), may take text.
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_a_storing_operation_taking_text_fails(self):
        cases = [
            ("library/PresetDatabase.h",
             DATABASE_HEADER.replace("int64_t createBank (const LibraryName& name);",
                                     "int64_t createBank (const juce::String& name);"),
             "library/PresetDatabase.h:7: createBank takes the name 'name' as text"),
            ("library/PresetDatabase.h",
             DATABASE_HEADER.replace("};", "    bool renamePreset (int64_t id, const juce::String& newName);\n};"),
             "library/PresetDatabase.h:9: renamePreset takes the name 'newName' as text"),
            ("samples/PresetSampleFolders.h",
             "bool duplicatePresetWithSamples (PresetDatabase & database, int64_t id,\n"
             "                                 const juce::String& copyName);\n",
             "samples/PresetSampleFolders.h:1: duplicatePresetWithSamples takes the name 'copyName' as text"),
            ("library/Factory.h", "int64_t makeNewPreset (WholeSynthState& s, PresetDatabase& d, const juce::String &name);\n",
             "library/Factory.h:1: makeNewPreset takes the name 'name' as text"),
        ]
        self.assert_each_planted_file_fails(cases)

    def assert_each_planted_file_fails(self, cases):
        """Each (path, text, message): the text planted as path beside the passing tree fails the check with the message."""
        for path, text, message in cases:
            with self.subTest(message=message):
                self.tearDown()
                self.setUp()
                self.write(path, text)
                code, output = self.run_check()
                self.assertEqual(code, 1, output)
                self.assertIn(message, output)

    def test_a_name_written_outside_the_database_file_fails(self):
        cases = [
            ("web/functions/Banks.cpp", 'void f()\n{\n    run ("INSERT INTO banks (name) VALUES (?);");\n}\n',
             "web/functions/Banks.cpp:3: 'INSERT INTO banks' writes a name"),
            ("ui/Bar.cpp", '\nauto sql = "update presets set name = ? where id = ?";\n',
             "ui/Bar.cpp:2: 'update presets set name' writes a name"),
            ("library/Restore.cpp", 'auto sql = "INSERT OR REPLACE INTO presets (file_path, name) VALUES (?, ?)";\n',
             "library/Restore.cpp:1: 'INSERT OR REPLACE INTO presets' writes a name"),
        ]
        self.assert_each_planted_file_fails(cases)

    def test_a_name_joined_to_more_words_outside_the_rule_fails(self):
        cases = [
            ("web/functions/Presets.cpp", 'auto n = LibraryName::of (source.name + " (Copy)");\n',
             "web/functions/Presets.cpp:1: 'LibraryName::of (source.name + \" (Copy)\")' hands the rule a name joined"),
            ("ui/Bar.cpp", '\nconst auto [name, problem] = checkLibraryName ("Copy of " + preset.name);\n',
             "ui/Bar.cpp:2: 'checkLibraryName (\"Copy of \" + preset.name)' hands the rule a name joined"),
        ]
        self.assert_each_planted_file_fails(cases)

    def test_a_name_with_a_suffix_made_by_the_rule_passes(self):
        self.write("web/functions/Presets.cpp", 'auto n = LibraryName::withSuffix (source.name, " (Copy)");\n'
                                                'auto m = LibraryName::of (typed);\n')
        code, output = self.run_check()
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()

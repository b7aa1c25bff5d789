#!/usr/bin/env python3
"""Runs check-library-lock.py on small source trees: a library member writing preset files, or
choosing a name and storing it, without the library's lock must fail it, and so must a caller
choosing a name and then storing through a helper; members and callers under the lock must not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-library-lock.py")

LIBRARY = """bool PresetDatabase::storeFileAndRow (const juce::File& target, const juce::String& text)
{
    const platform::UserFileLock library (presetLibraryLockFile());
    StagedFile staged (target);
    return staged.write (text) && staged.commit();
}

bool PresetDatabase::savePreset (const LibraryName& name)
{
    const platform::UserFileLock library (presetLibraryLockFile());
    const auto target = fileForSaving ("synthesizer", name);
    return storeFileAndRow (target, name);
}

juce::File PresetDatabase::fileForSaving (const juce::String& kind, const juce::String& name)
{
    return presetFileFor (kind, name);
}

LibraryName PresetDatabase::freePresetName (const juce::String& kind, const LibraryName& base)
{
    return base.numbered (2);
}

int64_t PresetDatabase::createBank (const LibraryName& name)
{
    const platform::UserFileLock library (presetLibraryLockFile());
    Statement s (db, "INSERT INTO banks (name) VALUES (?);");
    return s.bind (name).run() ? 1 : -1;
}

std::vector<BankInfo> PresetDatabase::listBanks()
{
    Statement s (db, "SELECT id, name FROM banks;");
    return {};
}
"""

CALLER = """bool saveWithSamples (PresetDatabase& database, const LibraryName& name)
{
    return database.savePreset (name);
}

NativeReply presetSave (SynthProcessor& processor, const juce::DynamicObject& a)
{
    const platform::UserFileLock library (presetLibraryLockFile());
    const auto name = presetDatabase (processor).freePresetName (kind, "Untitled");
    return saveWithSamples (presetDatabase (processor), name) ? ok() : refused();
}
"""


class LibraryLock(PlantedTree):
    CHECK = CHECK

    def plant_tree(self, library=LIBRARY, caller=CALLER):
        self.write("library/PresetDatabase.cpp", library)
        self.write("web/functions/PresetFunctions.cpp", caller)

    def test_changes_under_the_lock_pass(self):
        self.plant_tree()
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_every_change_around_the_lock_fails(self):
        unlock = "    const platform::UserFileLock library (presetLibraryLockFile());\n"
        cases = {
            "a member writing a file": (LIBRARY.replace(unlock + "    StagedFile", "    StagedFile"), CALLER,
                                        "storeFileAndRow writes preset files"),
            "a member storing through another": (LIBRARY.replace(unlock + "    const auto target", "    const auto target"),
                                                 CALLER, "savePreset writes preset files"),
            "a member choosing a name and storing a row": (LIBRARY.replace(
                unlock + "    Statement s (db, \"INSERT", "    const auto free = freeBankName (name);\n    Statement s (db, \"INSERT"),
                CALLER, "createBank chooses a name and stores it"),
            "a caller choosing a name and storing through a helper": (LIBRARY, CALLER.replace(unlock, ""),
                                                                      "presetSave chooses a name in the preset library"),
        }
        for label, (library, caller, expected) in cases.items():
            with self.subTest(label):
                self.tearDown()
                self.setUp()
                self.plant_tree(library, caller)
                code, out = self.run_check()
                self.assertNotEqual(code, 0, out)
                self.assertIn(expected, out)

    def test_a_tree_without_the_library_fails(self):
        self.write("library/Other.cpp", "int f() { return 0; }\n")
        code, out = self.run_check()
        self.assertNotEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()

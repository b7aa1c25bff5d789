#!/usr/bin/env python3
"""Runs check-user-files.py on small source trees: each way of writing a per-user file around the
one writer must fail it, naming its line; the writer itself, documents the person names, reads,
comments and strings must not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-user-files.py")

FOLDERS = """#pragma once
namespace lumivarex::platform
{
juce::File getApplicationDataFolder();   // .../Lumivarex in the application-data folder
juce::File getDocumentsFolder();
bool createParentFolders (const juce::File& file);
}
"""

WRITING = """#pragma once
namespace lumivarex::platform
{
class StagedFile
{
public:
    explicit StagedFile (const juce::File& target, FileAccess access = FileAccess::shared);
    bool write (const juce::String& text);
    juce::Result commit();
};
juce::Result replaceFileContent (const juce::File& target, const juce::String& text, FileAccess access = FileAccess::shared);
juce::Result copyFileContent (const juce::File& source, const juce::File& target);
bool replacePrivateFile (const juce::File& file, const void* data, size_t size);
}
"""

WRITER = """#include "platform/UserFiles.h"
juce::Result changeUserFile (const UserFile& file, const Edit& edit)
{
    StagedFile staged (file.path, file.access);
    ::rename (file.path.getFullPathName().toRawUTF8(), aside.toRawUTF8());
    return staged.commit();
}
"""

# Per-user files written through the writer, documents the person names written directly, reads.
CLEAN = """#include "platform/UserFiles.h"
namespace
{
constexpr const char* libraryName = "groups.json";

juce::File libraryPath()
{
    return platform::getApplicationDataFolder().getChildFile (libraryName);
}

juce::File presetsFolder()
{
    return platform::getDocumentsFolder().getChildFile ("Presets");
}

platform::UserFile libraryFile()
{
    return { libraryPath(), platform::WhenDamaged::setAside };
}
}

juce::Result saveLibrary (const juce::String& text)
{
    // replaceFileContent (libraryPath(), text) would lose another instance's groups.
    log ("replaceFileContent (libraryPath(), text)");
    const auto path = libraryPath();
    if (! path.existsAsFile() || path.getSize() > 10)
        readFileBytes (path, bytes, 100);
    return platform::changeUserFile (libraryFile(), [&] (const platform::UserFileContent&) { return platform::UserFileChange::write (text); });
}

bool savePreset (const juce::String& name, const juce::String& text)
{
    const auto target = presetsFolder().getChildFile (name + ".lpreset");
    platform::StagedFile staged (target);
    staged.write (text);
    return platform::replaceFileContent (target.getSiblingFile ("copy.lpreset"), text).wasOk() && target.moveFileTo (target.getSiblingFile ("x"));
}

class Library
{
public:
    Library() : Library (libraryPath()) {}
    explicit Library (const juce::File& f) : file (f) {}
    void remember (const juce::File& preset) { last = preset; platform::replaceFileContent (last, "x"); }
private:
    juce::File file;
    juce::File last;
};
"""

HEADER = "#include \"platform/UserFiles.h\"\n"

# Each way around the writer, planted in a file of its own beside the clean tree, with the line
# that must be named (counted from 1 in the planted text).
PLANTS = [
    ("a per-user file written directly",
     HEADER + "void save (const juce::String& t)\n{\n    platform::replaceFileContent (platform::getApplicationDataFolder().getChildFile (\"last_session.json\"), t);\n}\n",
     4),
    ("through a local variable and a sibling of it",
     HEADER + "void save (const juce::String& t)\n{\n    const auto file = libraryPathOf();\n    const auto other = file.getSiblingFile (\"x.json\");\n    platform::StagedFile staged (other);\n}\n"
              "juce::File libraryPathOf()\n{\n    return platform::getApplicationDataFolder().getChildFile (\"groups.json\");\n}\n",
     6),
    ("through a member set by a constructor delegated to",
     HEADER + "juce::File keyPath()\n{\n    return platform::getApplicationDataFolder().getChildFile (\"protection.key\");\n}\n"
              "class Keys\n{\npublic:\n    Keys() : Keys (keyPath()) {}\n    explicit Keys (const juce::File& f) : file (f) {}\n"
              "    void make() { platform::replacePrivateFile (file, data, 32); }\nprivate:\n    juce::File file;\n};\n",
     11),
    ("through a member assigned in a member function",
     HEADER + "juce::File selectionPath()\n{\n    return platform::getApplicationDataFolder().getChildFile (\"Selection.xml\");\n}\n"
              "void Editor::open()\n{\n    selection = selectionPath();\n}\n"
              "void Editor::save()\n{\n    platform::replaceFileContent (selection, text);\n}\n",
     12),
    ("through a helper's parameter",
     HEADER + "void writeJson (const juce::File& target, const juce::var& v)\n{\n    platform::replaceFileContent (target, juce::JSON::toString (v));\n}\n"
              "juce::File canvasPath()\n{\n    return platform::getApplicationDataFolder().getChildFile (\"canvas_session.json\");\n}\n"
              "void save (const juce::var& v)\n{\n    writeJson (canvasPath(), v);\n}\n",
     4),
    ("a file removed by the framework",
     HEADER + "void clear()\n{\n    const auto file = authPath();\n    if (file.existsAsFile() && ! file.deleteFile())\n        return;\n}\n"
              "juce::File authPath()\n{\n    return databasePath().getParentDirectory().getChildFile (authName);\n}\n"
              "juce::File databasePath()\n{\n    return platform::getApplicationDataFolder().getChildFile (\"lumivarex.db\");\n}\n"
              "constexpr const char* authName = \"community_auth.json\";\n",
     5),
    ("a file replaced by the framework",
     HEADER + "void save()\n{\n    juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (\"Kept.xml\").replaceWithText (t);\n}\n",
     4),
    ("a file moved aside by the framework",
     HEADER + "juce::File listPath()\n{\n    return platform::getApplicationDataFolder().getChildFile (\"KnownPlugins.xml\");\n}\n"
              "void keep()\n{\n    auto f = listPath();\n    f.moveFileTo (f.getSiblingFile (\"KnownPlugins-old.xml\"));\n}\n",
     9),
    ("a framework object writing what it is given",
     HEADER + "juce::File pedalPath()\n{\n    return platform::getApplicationDataFolder().getChildFile (\"DeadMansPedal.txt\");\n}\n"
              "void scan()\n{\n    auto pedal = pedalPath();\n    auto scanner = std::make_unique<juce::PluginDirectoryScanner> (list, format, folders, true, pedal, false);\n}\n",
     9),
    ("the C library's rename",
     HEADER + "juce::File notesPath()\n{\n    return platform::getDocumentsFolder().getChildFile (\"notes.txt\");\n}\n"
              "void swap()\n{\n    ::rename (temp.toRawUTF8(), notesPath().getFullPathName().toRawUTF8());\n}\n",
     8),
    ("the C library's open for writing",
     HEADER + "juce::File notesPath()\n{\n    return platform::getDocumentsFolder().getChildFile (\"notes.txt\");\n}\n"
              "void write()\n{\n    const int fd = ::open (notesPath().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT, 0644);\n}\n",
     8),
]


class CheckUserFilesTest(PlantedTree):
    CHECK = CHECK
    SOURCES = "src"

    def setUp(self):
        super().setUp()
        self.write("platform/UserFolders.h", FOLDERS)
        self.write("platform/FileWriting.h", WRITING)
        self.write("platform/UserFiles.cpp", WRITER)
        self.write("library/Library.cpp", CLEAN)

    def test_the_writer_documents_and_reads_pass(self):
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_each_way_around_the_writer_fails_naming_its_line(self):
        for what, text, line in PLANTS:
            with self.subTest(what=what):
                self.tearDown()
                self.setUp()
                self.write("library/Planted.cpp", text)
                code, output = self.run_check()
                self.assertEqual(code, 1, output)
                self.assertIn(f"library/Planted.cpp:{line}:", output)

    def test_the_per_user_files_are_found_from_the_code(self):
        self.write("library/Planted.cpp", PLANTS[5][1])
        command_output = self.run_check_listing()
        for name in ("libraryPath", "libraryFile", "authPath", "databasePath"):
            self.assertIn(name + ":", command_output)
        self.assertNotIn("presetsFolder:", command_output)

    def run_check_listing(self):
        import subprocess
        result = subprocess.run([sys.executable, self.CHECK, "--root", self.root, "--list"], capture_output=True, text=True)
        return result.stdout


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Runs check-folders.py on small source trees: every way of making a folder in the plug-in's code
outside its one place must fail it; the one place, programs of their own, comments, strings and
other things called create must not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-folders.py")
PLACE = "plugins/synthesizer/platform/UserFolders.cpp"

ONE_PLACE = """juce::Result makeFolders (const juce::File& folder)
{
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0)
        return juce::Result::ok();
}
"""

HELPER = """int main (int argc, char** argv)
{
    g_mkdir_with_parents (userCache.c_str(), 0700);
}
"""

HARMLESS = """// The folder is made by createDirectory() elsewhere; "mkdir (x)" in a text neither.
const auto text = R"(folder.createDirectory();)";
auto node = factory.create();
auto voice = voices->create();
auto made = registry.get (type)->create();
const auto made = platform::createFolder (target);
"""


class FolderMaking(PlantedTree):
    CHECK = CHECK

    def plant_tree(self):
        self.write(PLACE, ONE_PLACE)
        self.write("plugins/synthesizer/platform/helper/WebViewHelper.cpp", HELPER)
        self.write("plugins/synthesizer/library/Harmless.cpp", HARMLESS)

    def test_the_tree_without_a_stray_folder_passes(self):
        self.plant_tree()
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_every_way_of_making_a_folder_elsewhere_fails(self):
        cases = {
            "createDirectory": "if (! target.getParentDirectory().createDirectory().wasOk()) return false;",
            "createDirectory on a variable": "const auto r = folder.createDirectory();",
            "create on a child file": "file.getChildFile (\"a/b.txt\").create();",
            "create on a parent": "target.getParentDirectory ()\n    .create ();",
            "create on a file variable": "presetFile.create();",
            "create through a pointer": "sidecarFolder->create();",
            "copyDirectoryTo": "source.copyDirectoryTo (target);",
            "mkdir": "::mkdir (path, 0700);",
            "mkdir unqualified": "if (mkdir (path, 0700) != 0) return;",
            "mkdirat": "mkdirat (fd, \"x\", 0700);",
            "std::filesystem": "std::filesystem::create_directories (path);",
            "GLib": "g_mkdir_with_parents (path, 0700);",
            "a logger": "auto log = juce::FileLogger::createDefaultAppLogger (\"x\", \"y.txt\", \"\");",
            "application properties": "juce::ApplicationProperties properties;",
        }
        self.plant_tree()
        for name, line in cases.items():
            with self.subTest(name):
                self.write("plugins/synthesizer/samples/Stray.cpp", "void f()\n{\n    " + line + "\n}\n")
                code, out = self.run_check()
                self.assertEqual(code, 1, out)
                self.assertIn("plugins/synthesizer/samples/Stray.cpp:", out)
                self.assertIn("1 folder(s) made outside", out)

    def test_the_one_place_only_is_free(self):
        self.plant_tree()
        self.write("plugins/synthesizer/platform/UserFiles.cpp", ONE_PLACE)
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn("platform/UserFiles.cpp:3:", out)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Runs check-editor-dialogs.py on small source trees: each way of opening a modal window in the
editor's folder outside its one place must fail it; the one place, comments, strings and other
folders must not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-editor-dialogs.py")

ONE_PLACE = """void EditorDialogs::open (std::unique_ptr<juce::AlertWindow> dialog, Answered answered)
{
    dialog->enterModalState (true, juce::ModalCallbackFunction::create (answered), false);
    menu.showMenuAsync (juce::PopupMenu::Options(), chosen);
}
"""

EDITOR = """void Editor::askName()
{
    // The framework's showOkCancelBox would leave the editor unpainted; enterModalState (true).
    dialogs.open (std::make_unique<juce::AlertWindow> ("New Bank", "Enter bank name:", icon), answered);
    dialogs.ask (icon, "Delete Preset", "Delete it? (showYesNoBox)", "Delete", agreed);
    EditorDialogs::openMenu (menu, *this, chosen);
}
"""


class CheckEditorDialogsTest(PlantedTree):
    CHECK = CHECK

    def setUp(self):
        super().setUp()
        self.write("ui/EditorDialogs.cpp", ONE_PLACE)
        self.write("ui/Editor.cpp", EDITOR)
        # Another editor's folder has dialogs of its own.
        self.write("web/Bridge.cpp", "auto chooser = std::make_shared<juce::FileChooser> (title);\n"
                                     "chooser->launchAsync (flags, chosen);\n")

    def test_dialogs_through_the_one_place_pass(self):
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_a_window_opened_around_the_one_place_fails(self):
        cases = {
            "ui/Box.cpp": "window->enterModalState (true, callback, true);\n",
            "ui/Loop.cpp": "const int result = window.runModalLoop();\n",
            "ui/Ask.cpp": "juce::AlertWindow::showOkCancelBox (icon, title, text, \"OK\", \"Cancel\", nullptr, callback);\n",
            "ui/YesNo.cpp": "juce::AlertWindow::showYesNoCancelBox (icon, title, text);\n",
            "ui/Tell.cpp": "juce::AlertWindow::showMessageBoxAsync (icon, title, text);\n",
            "ui/Options.cpp": "juce::AlertWindow::showAsync (juce::MessageBoxOptions(), callback);\n",
            "ui/Native.cpp": "juce::NativeMessageBox::showAsync (options, callback);\n",
            "ui/Window.h": "class NameWindow : public juce::DialogWindow {};\n",
            "ui/Chooser.cpp": "juce::FileChooser chooser (\"Open\");\n",
            "ui/Callout.cpp": "juce::CallOutBox::launchAsynchronously (std::move (content), area, nullptr);\n",
            "ui/Knob.cpp": "menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), chosen);\n",
            "ui/Menu.cpp": "const int chosen = menu.show();\n",
            "ui/Nested/Deep.cpp": "box->enterModalState();\n",
        }
        for path, text in cases.items():
            with self.subTest(path=path):
                self.write(path, text)
                code, output = self.run_check()
                self.assertNotEqual(code, 0, output)
                self.assertIn(path + ":1:", output)
                os.remove(os.path.join(self.root, path))

    def test_a_missing_one_place_fails(self):
        os.remove(os.path.join(self.root, "ui/EditorDialogs.cpp"))
        code, output = self.run_check()
        self.assertNotEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()

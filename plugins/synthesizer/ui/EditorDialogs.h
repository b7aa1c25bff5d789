#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace lumivarex
{
// Every modal dialog and menu of the native editor opens here, and only here (a check of the
// test command holds the editor's folder to that). A dialog is owned here until it is answered;
// once its window is gone the editor is drawn whole again and the window events its going left in
// Xlib's queue are handled at once. Without that, in a host, where nothing else reaches the
// editor's own connection to the X server, the area the dialog covered stayed unpainted until the
// pointer moved. Message thread only.
class EditorDialogs
{
public:
    // `editor`: a component of the editor, whose window is drawn again after each dialog.
    explicit EditorDialogs (juce::Component& editor);
    // A dialog still open closes with the editor; its answer then runs nothing.
    ~EditorDialogs();

    using Answered = std::function<void (int result, juce::AlertWindow& dialog)>;

    // Shows the dialog modal with the keyboard's focus. `answered` gets the command id of the
    // button that closed it (0 for Escape or the window's close) and the dialog, whose fields it
    // may read; it runs once the editor is drawn again, while the dialog still exists.
    void open (std::unique_ptr<juce::AlertWindow> dialog, Answered answered);

    // A question with one button that agrees (result 1) and Cancel, in the editor's look;
    // `agreed` runs only for the first.
    void ask (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& question,
              const juce::String& agreeText, std::function<void()> agreed);

    // A menu at a component of the editor, closed with the same care; `chosen` gets the item id
    // (0 when nothing was chosen) unless the component is gone by then.
    static void openMenu (juce::PopupMenu menu, juce::Component& target, std::function<void (int itemId)> chosen);

    // The dialogs open now.
    int getNumOpen() const noexcept { return (int) openDialogs.size(); }

private:
    juce::Component& editor;
    std::vector<std::unique_ptr<juce::AlertWindow>> openDialogs;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    void closed (juce::AlertWindow* dialog, int result, const Answered& answered);
};
} // namespace lumivarex

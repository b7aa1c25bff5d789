#include "ui/EditorDialogs.h"

#include "platform/QueuedWindowEvents.h"

#include <algorithm>

namespace lumivarex
{
namespace
{
// After a modal window closed: its window is gone, so what the X server said about the windows
// it uncovered is handled now, and the editor's window is drawn whole, whatever of it the
// server has kept.
void drawAgainAfterModal (juce::Component* part)
{
    platform::dispatchQueuedWindowEvents();
    if (part != nullptr)
        if (auto* top = part->getTopLevelComponent())
            top->repaint();
}
} // namespace

EditorDialogs::EditorDialogs (juce::Component& e) : editor (e) {}

EditorDialogs::~EditorDialogs()
{
    *alive = false;
    for (auto& dialog : openDialogs)
    {
        dialog->setVisible (false);
        dialog->setLookAndFeel (nullptr);
        dialog->exitModalState (0);
    }
    openDialogs.clear();
}

void EditorDialogs::open (std::unique_ptr<juce::AlertWindow> dialog, Answered answered)
{
    auto* window = dialog.get();
    openDialogs.push_back (std::move (dialog));
    window->enterModalState (true, juce::ModalCallbackFunction::create (
                                       [this, alive = alive, window, answered = std::move (answered)] (int result)
                                       {
                                           if (*alive)
                                               closed (window, result, answered);
                                       }),
                             false);
}

void EditorDialogs::closed (juce::AlertWindow* window, int result, const Answered& answered)
{
    const auto it = std::find_if (openDialogs.begin(), openDialogs.end(), [window] (const auto& d) { return d.get() == window; });
    if (it == openDialogs.end())
        return;
    const std::unique_ptr<juce::AlertWindow> dialog = std::move (*it);
    openDialogs.erase (it);

    // The window goes first: the framework waits for the server to destroy it, and reads what the
    // server says meanwhile into Xlib's queue.
    dialog->removeFromDesktop();
    juce::Component::SafePointer<juce::Component> part (&editor);
    drawAgainAfterModal (part.getComponent());
    if (answered && *alive)
        answered (result, *dialog);
}

void EditorDialogs::ask (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& question,
                         const juce::String& agreeText, std::function<void()> agreed)
{
    std::unique_ptr<juce::AlertWindow> dialog (editor.getLookAndFeel().createAlertWindow (title, question, agreeText, "Cancel", {},
                                                                                          icon, 2, nullptr));
    // The framework's own boxes close on Escape too.
    dialog->setEscapeKeyCancels (true);
    open (std::move (dialog), [agreed = std::move (agreed)] (int result, juce::AlertWindow&)
    {
        if (result == 1 && agreed)
            agreed();
    });
}

void EditorDialogs::openMenu (juce::PopupMenu menu, juce::Component& target, std::function<void (int)> chosen)
{
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                        [safe = juce::Component::SafePointer<juce::Component> (&target), chosen = std::move (chosen)] (int itemId)
                        {
                            // The framework deletes the menu's window right after this returns.
                            juce::MessageManager::callAsync ([safe] { drawAgainAfterModal (safe.getComponent()); });
                            if (safe != nullptr && chosen)
                                chosen (itemId);
                        });
}
} // namespace lumivarex

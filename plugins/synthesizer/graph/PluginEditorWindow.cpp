/*
 * Opens, reshows and closes desktop windows for hosted plugin editors, looked up in the host by
 * node id. A window owns the editor it gets from the processor, or a text label when there is
 * none. Its close button only hides it, so a later show request can bring the same window back
 * with its editor intact.
 */
#include "graph/PluginEditorWindow.h"

#include <algorithm>

namespace lumivarex
{
PluginHostManager::EditorWindow::EditorWindow (const juce::String& title, juce::AudioProcessor& hosted)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      instance (hosted)
{
    setUsingNativeTitleBar (true);

    editor.reset (instance.createEditorIfNeeded());
    int width = noEditorWidth;
    int height = noEditorHeight;
    if (editor != nullptr)
    {
        // The editor stays ours: the content holder only shows it.
        setContentNonOwned (editor.get(), true);
        setResizable (true, false);
        // A small editor still gets a window of at least minWidth by minHeight.
        width = std::max (editor->getWidth(), minWidth);
        height = std::max (editor->getHeight(), minHeight);
    }
    else
    {
        noEditorLabel = std::make_unique<juce::Label> (juce::String(), noEditorText);
        noEditorLabel->setJustificationType (juce::Justification::centred);
        setContentNonOwned (noEditorLabel.get(), false);
    }

    centreWithSize (width, height);
    setVisible (true);
}

PluginHostManager::EditorWindow::~EditorWindow()
{
    // Order matters: the window lets go of the editor, the processor is told that it is going, and
    // only then is it deleted. The processor must therefore outlive this window.
    clearContentComponent();
    if (editor != nullptr)
        instance.editorBeingDeleted (editor.get());
    editor.reset();
}

void PluginHostManager::EditorWindow::closeButtonPressed()
{
    setVisible (false);
}

void showPluginEditorWindow (PluginHostManager& host, const juce::String& nodeId, juce::AudioProcessor& instance,
                             const juce::String& title)
{
    // A window found for this id is reused as it is; title and instance matter only for a new one.
    if (auto* existing = host.findEditorWindow (nodeId))
    {
        existing->setVisible (true);
        existing->toFront (true);
        return;
    }
    host.addEditorWindow (nodeId, std::make_unique<PluginHostManager::EditorWindow> (title, instance));
}

void closePluginEditorWindow (PluginHostManager& host, const juce::String& nodeId)
{
    host.closeEditorWindow (nodeId);
}

void closeAllPluginEditorWindows (PluginHostManager& host)
{
    host.closeAllEditorWindows();
}
} // namespace lumivarex

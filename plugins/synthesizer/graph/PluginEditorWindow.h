#pragma once

#include "graph/PluginHostManager.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace lumivarex
{
/** A window of its own for a hosted plug-in's editor, or for a note that it has none. Closing
    only hides it; PluginHostManager keeps it until the plug-in is removed. */
class PluginHostManager::EditorWindow : public juce::DocumentWindow
{
public:
    static constexpr int minWidth = 300;
    static constexpr int minHeight = 200;
    static constexpr int noEditorWidth = 300;
    static constexpr int noEditorHeight = 100;
    static constexpr const char* noEditorText = "Plugin has no editor";
    static constexpr const char* defaultTitle = "VST3 Plugin";

    EditorWindow (const juce::String& title, juce::AudioProcessor& instance);
    ~EditorWindow() override;

    void closeButtonPressed() override;

    juce::AudioProcessor& getInstance() const noexcept { return instance; }
    /** The plug-in's editor, or null when the window shows the note. */
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

private:
    juce::AudioProcessor& instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::Label> noEditorLabel;
};

/** Shows the node's window, creating it on first use (message thread). */
void showPluginEditorWindow (PluginHostManager& host, const juce::String& nodeId, juce::AudioProcessor& instance,
                             const juce::String& title);

/** Closes and deletes the node's window. */
void closePluginEditorWindow (PluginHostManager& host, const juce::String& nodeId);

void closeAllPluginEditorWindows (PluginHostManager& host);
} // namespace lumivarex

#pragma once

#include "web/WebBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lumivarex
{
class SynthProcessor;

/** The plug-in window that shows the web editor: its one child is the bridge. The window size
    lives in the processor; the editor reads it when it opens and stores it, with the canvas
    session file, on every resize and when it closes. Where the web view gives up, the native
    editor takes the bridge's place in the same window. */
class SynthEditor : public juce::AudioProcessorEditor
{
public:
    explicit SynthEditor (SynthProcessor& processor, WebBridge::Services services = {});
    ~SynthEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    WebBridge& getBridge() noexcept { return bridge; }

    /** The native editor, shown in this window once the web view gave up; null before. */
    juce::Component* getNativeEditor() const noexcept { return nativeEditor.get(); }

    // Limits of the window's size, when it opens with the stored size and when the host resizes it
    // (through the editor's constrainer): below them the page has no room for its panels.
    static constexpr int minWidth = 880, maxWidth = 4000;
    static constexpr int minHeight = 560, maxHeight = 4000;

private:
    void showNativeEditor();

    SynthProcessor& synth;
    WebBridge bridge;
    std::unique_ptr<juce::AudioProcessorEditor> nativeEditor;
};
} // namespace lumivarex

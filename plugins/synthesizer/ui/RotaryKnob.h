#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lumivarex
{
class MidiMappingManager;

// The editor's labelled knob: a dial with its name and value below it, optionally bound to a
// parameter of the processor's tree, with a right-click MIDI-learn menu and a pulsing outline
// while it waits to learn.
class RotaryKnob : public juce::Component, public juce::Timer
{
public:
    // A slider whose pop-up-menu click calls onRightClick instead of turning the dial.
    class RightClickSlider : public juce::Slider
    {
    public:
        std::function<void()> onRightClick;
        void mouseDown (const juce::MouseEvent&) override;
    };

    // Menu item ids of the learn menu.
    static constexpr int learnItemId = 1;
    static constexpr int clearItemId = 2;
    static constexpr int mappedToItemId = 3;

    RotaryKnob (const juce::String& name, float minimum, float maximum, float initialValue);
    ~RotaryKnob() override;

    // Binds the dial to the parameter (range, value, host changes, gestures and undo); an id the
    // tree does not hold leaves the knob unbound.
    void attachToParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId);
    void setMidiLearnTarget (MidiMappingManager* target, const juce::String& learnId);

    void setValue (float value);
    void setValueAndOnChange (float value, std::function<void (float)> onChange);
    void formatValueText();

    // A unit shown after the value ("300 ms"); none by default.
    void setUnit (const juce::String& unitText);

    void showMidiLearnMenu();
    void handleMidiLearnMenuResult (int itemId);
    // The learn menu as it would open now.
    juce::PopupMenu buildMidiLearnMenu() const;

    // Two decimals below a magnitude of 10, else the nearest whole number (ties to even).
    static juce::String formatValue (double value);

    RightClickSlider& getSlider() noexcept { return slider; }
    juce::String getValueText() const { return valueLabel.getText(); }
    juce::String getNameText() const { return nameLabel.getText(); }
    bool isAttached() const noexcept { return attachment != nullptr; }
    bool isLearnPulseOn() const noexcept { return learnPulseOn; }
    float getLearnPulsePhase() const noexcept { return learnPulsePhase; }
    bool isLearnTimerRunning() const noexcept { return isTimerRunning(); }

    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

private:
    RightClickSlider slider;
    juce::Label nameLabel, valueLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    MidiMappingManager* learnTarget = nullptr;
    juce::String learnId;
    juce::String unit;
    bool learnPulseOn = false;
    float learnPulsePhase = 0.0f;

    bool isArmedHere() const;
    void stopLearnPulse();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RotaryKnob)
};
} // namespace lumivarex

#pragma once

#include "graph/KnobModSettings.h"
#include "ui/RotaryKnob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace lumivarex
{
// Edits one knob modulation in place: on/off, envelope or LFO, a curve of up to 16 points,
// the repeat, activate-on-note and global switches and its tempo as beats per minute and as an
// interval. While on, a playhead dot follows the phase the engine publishes, or the panel's own
// clock when it has none.
class ModulationPanel : public juce::Component, public juce::Timer
{
public:
    // The settings belong to the owner, which outlives the panel.
    ModulationPanel (KnobModSettings* settings, const juce::String& title);
    ~ModulationPanel() override;

    std::function<void()> onSettingsChanged;
    std::function<void()> onLayoutChanged;

    // Set by the owner right after construction.
    bool bipolar = false;
    const std::atomic<float>* playheadSource = nullptr;

    // Index of the point within 20 pixels of the position, the nearest first, the lower index on
    // a tie; -1 when none is that near.
    int findPointAt (juce::Point<float> position) const;

    // "x:" and "y:" of a point in percent with one decimal, y around the middle when bipolar.
    juce::String pointReadout (int index) const;

    // The playhead's value on the curve at phase p (0..100): linear between neighbouring points.
    static float curveValueAt (const KnobModSettings&, float phasePercent) noexcept;

    juce::Rectangle<int> getCurveArea() const noexcept { return curveArea; }
    juce::Point<float> pointToPixel (float xPercent, float yPercent) const noexcept;
    int getDraggedPoint() const noexcept { return draggedPoint; }
    bool isAddModeArmed() const noexcept { return addMode; }
    bool isDeleteModeArmed() const noexcept { return deleteMode; }
    float getPlayhead() const noexcept { return playhead; }

    juce::ToggleButton& getEnableSwitch() noexcept { return enableSwitch; }
    juce::ComboBox& getTypeChooser() noexcept { return typeChooser; }
    juce::TextButton& getAddButton() noexcept { return addButton; }
    juce::TextButton& getDeleteButton() noexcept { return deleteButton; }
    juce::TextButton& getResetButton() noexcept { return resetButton; }
    juce::ToggleButton& getRepeatSwitch() noexcept { return repeatSwitch; }
    juce::ToggleButton& getActivateSwitch() noexcept { return activateSwitch; }
    juce::ToggleButton& getGlobalSwitch() noexcept { return globalSwitch; }
    RotaryKnob& getBpmKnob() noexcept { return bpmKnob; }
    RotaryKnob& getWeightKnob() noexcept { return weightKnob; }
    RotaryKnob& getIntervalKnob() noexcept { return intervalKnob; }

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    KnobModSettings* settings;
    juce::Label titleLabel;
    juce::ToggleButton enableSwitch;
    juce::ComboBox typeChooser;
    juce::TextButton addButton { "+" }, deleteButton { "-" }, resetButton { "reset" };
    juce::ToggleButton repeatSwitch { "Repeat" };
    juce::ToggleButton activateSwitch;
    juce::Label activateLabel;
    juce::ToggleButton globalSwitch;
    juce::Label globalLabel;
    RotaryKnob bpmKnob { "BPM", 20.0f, 300.0f, 120.0f };
    RotaryKnob weightKnob { "weight", 0.0f, 1.0f, 1.0f };
    RotaryKnob intervalKnob { "interval", 10.0f, 10000.0f, 1000.0f };
    juce::Rectangle<int> curveArea;
    int draggedPoint = -1;
    bool addMode = false;
    bool deleteMode = false;
    float playhead = 0.0f;
    double startTimeMs = 0.0;

    void changed();
    void insertPoint (KnobModPoint point);
    void removePoint (int index);
    KnobModPoint mouseToPoint (juce::Point<float> position) const noexcept;
    bool curveAreaContains (juce::Point<float> position) const noexcept;
    // Where the playhead's dot is drawn at phase p (0..1), with room for its rim.
    juce::Rectangle<int> playheadBounds (float p) const noexcept;

    void drawGrid (juce::Graphics&) const;
    void drawCurve (juce::Graphics&) const;


    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulationPanel)
};
} // namespace lumivarex

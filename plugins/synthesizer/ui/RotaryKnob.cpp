/*
 * Combines a rotary slider with a name and a value label, and lets a right click tie the knob to a
 * MIDI control. User changes arrive through the slider's onValueChange; setters that change the
 * value silently refresh the text themselves. Learning is shared with the mapping manager: the
 * menu arms it with this knob's id, and a timer animates a ring until that id is no longer the
 * armed one. Without a learn target the menu never opens.
 */
#include "ui/RotaryKnob.h"

#include "engine/MidiMappingManager.h"
#include "ui/EditorDialogs.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
// A popup click returns before the base class sees it, so it cannot begin a drag or move the
// value.
void RotaryKnob::RightClickSlider::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        if (onRightClick)
            onRightClick();
        return;
    }
    juce::Slider::mouseDown (e);
}

RotaryKnob::RotaryKnob (const juce::String& name, float minimum, float maximum, float initialValue)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setWantsKeyboardFocus (false);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (palette::accent));
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (palette::accent));
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (palette::sunken));
    // The range comes before the value because the slider clamps to the range it has at that
    // moment. Interval 0 means continuous movement, which formatValueText reads as "not whole
    // steps".
    slider.setRange (minimum, maximum, 0.0);
    slider.setValue (initialValue, juce::dontSendNotification);

    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    nameLabel.setColour (juce::Label::textColourId, juce::Colour (palette::mutedText));
    nameLabel.setJustificationType (juce::Justification::centred);

    valueLabel.setFont (juce::Font (12.0f, juce::Font::bold));
    valueLabel.setColour (juce::Label::textColourId, juce::Colour (palette::secondaryText));
    valueLabel.setJustificationType (juce::Justification::centred);

    slider.onValueChange = [this] { formatValueText(); };
    slider.onRightClick = [this]
    {
        if (learnTarget != nullptr)
            showMidiLearnMenu();
    };

    addAndMakeVisible (slider);
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (valueLabel);
    formatValueText();
}

RotaryKnob::~RotaryKnob()
{
    stopTimer();
}

void RotaryKnob::attachToParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterId)
{
    // Released first, since a plain assignment would build the new attachment while the old one
    // still drives the slider. An unknown id leaves the knob unattached.
    attachment.reset();
    if (tree.getParameter (parameterId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, parameterId, slider);
    formatValueText();
}

void RotaryKnob::setMidiLearnTarget (MidiMappingManager* target, const juce::String& id)
{
    learnTarget = target;
    learnId = id;
}

void RotaryKnob::setValue (float value)
{
    slider.setValue (value, juce::dontSendNotification);
    formatValueText();
}

// Replaces the handler set in the constructor, so the new one must refresh the text too. The value
// is set without notification: `onChange` hears later changes, not the starting value. An empty
// `onChange` is allowed.
void RotaryKnob::setValueAndOnChange (float value, std::function<void (float)> onChange)
{
    slider.setValue (value, juce::dontSendNotification);
    slider.onValueChange = [this, onChange = std::move (onChange)]
    {
        formatValueText();
        if (onChange)
            onChange ((float) slider.getValue());
    };
    formatValueText();
}

// The magnitude decides, so negative values follow the same rule: 9.5 gives "9.50", 440.4 gives
// "440" and -12.3 gives "-12".
juce::String RotaryKnob::formatValue (double value)
{
    if (std::abs (value) < 10.0)
        return juce::String (value, 2);
    return juce::String ((juce::int64) std::nearbyint (value));
}

void RotaryKnob::formatValueText()
{
    // A value that moves in whole steps (a count, semitones) reads as a whole number.
    const auto text = slider.getInterval() >= 1.0 ? juce::String ((juce::int64) std::nearbyint (slider.getValue()))
                                                  : formatValue (slider.getValue());
    valueLabel.setText (unit.isEmpty() ? text : text + " " + unit, juce::dontSendNotification);
}

void RotaryKnob::setUnit (const juce::String& unitText)
{
    unit = unitText;
    formatValueText();
}

bool RotaryKnob::isArmedHere() const
{
    if (learnTarget == nullptr)
        return false;
    const auto armedId = learnTarget->getArmedParamId();   // a copy taken under the manager's lock
    // Without the emptiness test, an empty armed id would match a knob whose own learn id is
    // empty.
    return armedId.isNotEmpty() && armedId == learnId;
}

juce::PopupMenu RotaryKnob::buildMidiLearnMenu() const
{
    juce::PopupMenu menu;
    if (learnTarget == nullptr)
        return menu;

    const auto mappings = learnTarget->listMappings();
    // The iterator points into the local `mappings`, so it must not outlive this function. If
    // several mappings carry this id, the first is shown.
    const auto mapping = std::find_if (mappings.begin(), mappings.end(),
                                       [this] (const MidiMapping& m) { return m.param == learnId; });
    const bool hasMapping = mapping != mappings.end();

    menu.addItem (learnItemId, "MIDI Learn", true, isArmedHere());
    menu.addItem (clearItemId, "Clear Mapping", hasMapping, false);
    menu.addSeparator();

    if (hasMapping)
    {
        const auto source = mapping->source == MidiMapping::sourceNote ? "Note " + juce::String (mapping->note)
                                                                       : "CC#" + juce::String (mapping->cc);
        // Disabled because it only informs, for example "Mapped to: CC#74".
        menu.addItem (mappedToItemId, "Mapped to: " + source, false, false);
    }
    return menu;
}

void RotaryKnob::showMidiLearnMenu()
{
    // A menu window draws with the look it is given, not with the knob's parents'.
    auto menu = buildMidiLearnMenu();
    menu.setLookAndFeel (&getLookAndFeel());
    EditorDialogs::openMenu (std::move (menu), *this, [this] (int result) { handleMidiLearnMenuResult (result); });
}

void RotaryKnob::stopLearnPulse()
{
    learnPulseOn = false;
    stopTimer();
    repaint();
}

void RotaryKnob::handleMidiLearnMenuResult (int itemId)
{
    if (learnTarget == nullptr)
        return;

    if (itemId == learnItemId)
    {
        // The learn item is a toggle: choosing it on the armed knob cancels learning.
        if (isArmedHere())
        {
            learnTarget->disarmLearn();
            stopLearnPulse();
            return;
        }
        // Arming comes before the timer starts, because timerCallback ends the pulse on the first
        // tick that finds another id, or none, armed.
        learnTarget->armLearn (learnId);
        learnPulseOn = true;
        learnPulsePhase = 0.0f;
        startTimer (50);
    }
    else if (itemId == clearItemId)
    {
        learnTarget->removeMapping (learnId);
        stopLearnPulse();
    }
}

void RotaryKnob::timerCallback()
{
    // Learn ends on the audio thread when a message arrives, or moves to another knob.
    if (learnPulseOn && ! isArmedHere())
    {
        learnPulseOn = false;
        stopTimer();
    }
    else
    {
        // One step of 0.05 per 50 ms tick makes a full cycle in 20 ticks, about a second. The wrap
        // keeps the phase below 1.
        learnPulsePhase += 0.05f;
        if (learnPulsePhase >= 1.0f)
            learnPulsePhase -= 1.0f;
    }
    repaint();
}

// Passes on clicks that land on the knob itself, such as in the 2-pixel gap under the slider,
// translated into the slider's coordinates.
void RotaryKnob::mouseDown (const juce::MouseEvent& e)
{
    slider.mouseDown (e.getEventRelativeTo (&slider));
}

void RotaryKnob::paint (juce::Graphics&) {}

// The ring is drawn here rather than in paint because the slider, a child, would otherwise be
// painted over it.
void RotaryKnob::paintOverChildren (juce::Graphics& g)
{
    if (! learnPulseOn)
        return;

    // The sine swings the opacity between 0 and 0.8: phase 0 gives 0.4, 0.25 gives 0.8 (alpha 204)
    // and 0.75 gives 0.
    const float a = juce::jlimit (0.0f, 1.0f, std::sin (juce::MathConstants<float>::twoPi * learnPulsePhase) * 0.4f + 0.4f);
    g.setColour (juce::Colour (palette::accent).withAlpha ((juce::uint8) juce::roundToInt (a * 255.0f)));
    // The 34 is the 30 pixels that resized keeps for the labels plus a 2-pixel inset above and
    // below, so both places must change together.
    g.drawRoundedRectangle (2.0f, 2.0f, (float) std::max (getWidth() - 4, 0), (float) std::max (getHeight() - 34, 0), 8.0f, 2.0f);
}

void RotaryKnob::resized()
{
    const int w = getWidth(), h = getHeight();
    // At height 90 the slider takes 0 to 60, the name 62 to 76 and the value 76 to 90. Below 30
    // the slider's height stays at 0 instead of going negative.
    slider.setBounds (0, 0, w, std::max (h - 30, 0));
    nameLabel.setBounds (0, h - 28, w, 14);
    valueLabel.setBounds (0, h - 14, w, 14);
}
} // namespace lumivarex

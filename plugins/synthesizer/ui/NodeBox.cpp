/*
 * Builds and runs one box of the synthesizer editor, either for an oscillator or for a node in an
 * oscillator chain or the master rack. An oscillator box ties its knobs to host parameters, while
 * a node box builds knobs and choosers from a copy of its record and writes changes back through
 * editChain. Controller values for chain nodes cross from the audio thread in learnedValues, and a
 * 33 ms timer commits them and then brings the controls in line with the chain. Modulation panels
 * edit modulationSettings in place, and the commit methods copy that array back to the model.
 * preferredHeight and resized describe the same layout and must change together.
 */
#include "ui/NodeBox.h"

#include "dsp/NodeParamInfo.h"
#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "model/ChainNodeEdits.h"
#include "ui/EditorIcons.h"
#include "ui/NeomorphicLookAndFeel.h"
#include "ui/OscillatorChainEdit.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
// Both calls are needed: the first keeps the component from taking the keyboard focus, the second
// keeps a click on it from passing the focus on to a parent.
void noFocus (juce::Component& c)
{
    c.setWantsKeyboardFocus (false);
    c.setMouseClickGrabsKeyboardFocus (false);
}

// Sizes below zero count as zero.
void place (juce::Component& c, int x, int y, int w, int h)
{
    c.setBounds (x, y, std::max (w, 0), std::max (h, 0));
}

struct OscillatorKnob
{
    const char* name;
    // Joined to a one-based oscillator number to form the parameter id, so "level" on oscillator
    // index 0 becomes "osc_1_level".
    const char* parameterSuffix;
    float minimum, maximum, initial;
    // Handed to the knob's modulation panel as its bipolar flag when the panels open.
    bool bipolarModulation;
};

// In the order of the oscillator's modulation slots, so that panel i edits the modulation the
// engine applies to the knob's own parameter.
constexpr OscillatorKnob oscillatorKnobs[] = {
    { "Level", "level", 0.0f, 1.0f, 0.7f, false },
    { "Pitch", "pitch", -24.0f, 24.0f, 0.0f, true },
    { "Fine", "fine", -100.0f, 100.0f, 0.0f, true },
    { "Shape", "shapePos", 0.0f, 1.0f, 0.0f, true },
    { "Unison", "unison", 1.0f, 8.0f, 1.0f, false },
    { "Warp", "warp1Amount", 0.0f, 1.0f, 0.0f, true },
};

// Shape chooser items "Sine", "Saw", "Square", "Triangle", "Noise" and the oscillator's shape
// tabs they stand for: tabs 0 to 3 start pure sine, triangle, square and saw, tab 4 is noise.
constexpr int shapeItemTabs[] = { 0, 3, 2, 1, 4 };
// Runs parallel to shapeItemTabs. The count 5 is written out in both lookup functions and in the
// loop that fills the chooser, so a new shape has to be added in all of these places.
constexpr const char* shapeItemNames[] = { "Sine", "Saw", "Square", "Triangle", "Noise" };

constexpr int knobHeight = 88;
// Rounds up to rows of three: 0 knobs take 0 rows, 3 take one, 4 to 6 take two.
constexpr int knobRows (int k) { return (k + 2) / 3; }
} // namespace

// Item ids start at 1. Id 2, "Saw", reads entry 1 and gives tab 3; an id outside 1 to 5 falls back
// to tab 0.
int NodeBox::shapeTabForItem (int itemId) noexcept
{
    return itemId >= 1 && itemId <= 5 ? shapeItemTabs[itemId - 1] : 0;
}

// The inverse of shapeTabForItem: tab 3 is found at entry 1 and gives item 2. An unknown tab gives
// 0, which a ComboBox takes as nothing selected.
int NodeBox::shapeItemForTab (int tab) noexcept
{
    for (int i = 0; i < 5; ++i)
        if (shapeItemTabs[i] == tab)
            return i + 1;
    return 0;
}

// Registering and unregistering a sink both build the id here, so the two always match. Oscillator
// 0, node 2, parameter 5 gives "chain/0/2/5", with zero-based numbers, unlike the oscillator
// parameter ids.
juce::String NodeBox::chainLearnId (int oscillator, int node, int parameter)
{
    return "chain/" + juce::String (oscillator) + "/" + juce::String (node) + "/" + juce::String (parameter);
}

NodeBox::NodeBox (SynthProcessor& p, juce::AudioProcessorValueTreeState& tree, int oscillator)
    : processor (&p), parameters (&tree), oscillatorIndex (oscillator)
{
    buildOscillatorBox();
}

NodeBox::NodeBox (SynthProcessor& p, int oscillator, int node, std::function<void (int)> removeCallback)
    : isChainNode (true), processor (&p), oscillatorIndex (oscillator), nodeIndex (node), onRemove (std::move (removeCallback))
{
    buildChainNodeBox();
}

// A master slot also counts as a chain node, so it shares the building and editing code below.
// masterRackChainIndex in place of an oscillator index is what tells editChain which chain is
// meant.
NodeBox::NodeBox (SynthProcessor& p, MasterRackSlot slot, std::function<void (int)> removeCallback,
                  std::function<void (int, int)> moveCallback)
    : isChainNode (true), isMasterSlot (true), processor (&p), oscillatorIndex (masterRackChainIndex), nodeIndex (slot.index),
      onRemove (std::move (removeCallback)), onMove (std::move (moveCallback))
{
    buildChainNodeBox();
}

NodeBox::~NodeBox()
{
    if (isChainNode && ! isMasterSlot)
    {
        // After this no sink runs: they are removed under the lock the audio thread calls them under.
        // By parameter index, as they were stored: a type may leave indexes out.
        for (const int index : knobParameterIndices)
            processor->engine().midiMappings.unregisterParamSink (chainLearnId (oscillatorIndex, nodeIndex, index));
        // The order matters: with the sinks gone nothing new can arrive, so the last call commits
        // what came in since the previous timer tick. Flushing before unregistering could lose a
        // value stored in between.
        stopTimer();
        applyLearnedValues();
    }
}

bool NodeBox::isValidOscillator() const noexcept
{
    return oscillatorIndex >= 0 && oscillatorIndex < numOscillators;
}

void NodeBox::buildOscillatorBox()
{
    // Parameter ids and the title count oscillators from 1, the model from 0.
    const juce::String n (oscillatorIndex + 1);

    noFocus (enableSwitch);
    enableSwitch.setToggleState (processor->model().isOscEnabled (oscillatorIndex), juce::dontSendNotification);
    enableSwitch.onClick = [this]
    {
        const EditHistory::Edit recorded (processor->undoHistory);
        processor->model().setOscEnabled (oscillatorIndex, enableSwitch.getToggleState());
    };
    addAndMakeVisible (enableSwitch);

    titleLabel.setText ("OSC " + n, juce::dontSendNotification);
    titleLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (palette::accent));
    addAndMakeVisible (titleLabel);

    shapeChooser = std::make_unique<juce::ComboBox>();
    noFocus (*shapeChooser);
    for (int i = 0; i < 5; ++i)
        shapeChooser->addItem (shapeItemNames[i], i + 1);
    // Item 1 stands if the parameter is missing. Otherwise the parameter's normalised value is
    // turned back into a tab number and rounded, since the conversion works in floats.
    shapeChooser->setSelectedId (1, juce::dontSendNotification);
    if (auto* tab = parameters->getParameter ("osc_" + n + "_shapeTab"))
        shapeChooser->setSelectedId (shapeItemForTab ((int) std::lround (tab->convertFrom0to1 (tab->getValue()))),
                                     juce::dontSendNotification);
    shapeChooser->onChange = [this] { setOscShapeTab(); };
    addAndMakeVisible (*shapeChooser);

    // Knobs, names and panels share the order of this table. knobParameterIndices stays empty for
    // an oscillator box, which makes settingsIndexOfKnob return the knob's own position.
    for (const auto& k : oscillatorKnobs)
    {
        const auto id = "osc_" + n + "_" + k.parameterSuffix;
        auto knob = std::make_unique<RotaryKnob> (k.name, k.minimum, k.maximum, k.initial);
        knob->attachToParameter (*parameters, id);
        if (auto* parameter = parameters->getParameter (id))
            knob->setUnit (parameter->getLabel());
        knob->setMidiLearnTarget (&processor->engine().midiMappings, id);
        noFocus (*knob);
        addAndMakeVisible (*knob);
        knobs.push_back (std::move (knob));
        knobNames.add (k.name);
    }

    // Taken under the edit lock: a restore on a host's thread rewrites them.
    bool expanded = false;
    {
        // The whole stored array is copied in here, and commitOscModulations copies the whole of
        // modulationSettings out again, so the two arrays have to be of equal length.
        const juce::ScopedLock lock (processor->model().getEditLock());
        const auto& mods = processor->model().oscData.getOscParamMods (oscillatorIndex);
        std::copy (mods.begin(), mods.end(), modulationSettings.begin());
        expanded = isValidOscillator() && processor->model().oscData.isOscModExpanded (oscillatorIndex);
    }

    setupModButton();

    if (expanded)
    {
        // Opened directly and not through toggleModulationPanels, which would write the flag back
        // to the model and call onLayoutChanged while the box is still being constructed.
        panelsOpen = true;
        openModulationPanels();
    }
}

void NodeBox::buildChainNodeBox()
{
    // A copy taken under the edit lock: a restore on a host's thread rewrites the live records.
    int length = 0;
    bool expanded = false;
    std::unique_ptr<NodeRecord> record;
    {
        const juce::ScopedLock lock (processor->model().getEditLock());
        length = isMasterSlot ? limitCount (processor->model().masterFxSlots.slotCount, MasterFxSlots::maxSlots)
                              : oscillatorChainLength (*processor, oscillatorIndex);
        // An index outside the chain leaves the box without controls and without a timer. The
        // other methods therefore have to cope with null buttons and empty lists.
        if (nodeIndex < 0 || nodeIndex >= length)
            return;
        // The controls below are built from this copy after the lock is released, so type, values
        // and modulations all come from the same moment.
        record = std::make_unique<NodeRecord> (isMasterSlot ? processor->model().masterFxSlots.slots[nodeIndex]
                                                            : processor->model().chains[(size_t) oscillatorIndex].nodes[nodeIndex]);
        expanded = isValidOscillator() && nodeIndex < maxChainNodes && processor->model().oscData.isChainModExpanded (oscillatorIndex, nodeIndex);
    }
    for (int i = 0; i < numNodeParams; ++i)
        modulationSettings[(size_t) i] = record->paramMods[i];
    // Remembered so that followChain can tell when the node at this index has become one of
    // another type, whose values would not fit these knobs.
    nodeType = record->type;

    noFocus (enableSwitch);
    enableSwitch.setToggleState (record->enabled, juce::dontSendNotification);
    enableSwitch.onClick = [this] { setNodeEnabled(); };
    addAndMakeVisible (enableSwitch);

    titleLabel.setText (getNodeTypeInfo (record->type).displayName, juce::dontSendNotification);
    titleLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (palette::secondaryText));
    addAndMakeVisible (titleLabel);

    // An oscillator chain's node gets the button in either case, a master slot only when its owner
    // passed a callback.
    if (! isMasterSlot || onRemove != nullptr)
    {
        deleteButton = std::make_unique<IconButton> ("Delete node", icons::deleteNode, false, true);
        deleteButton->onClick = [this]
        {
            // The call rebuilds the rows and with them this box: keep what it needs apart from the box.
            if (auto remove = onRemove)
                remove (nodeIndex);
        };
        addAndMakeVisible (*deleteButton);
    }

    addTypeKnobs (*record);
    setupModButton();
    if (isMasterSlot && onMove != nullptr)
        addMoveButtons (length);

    // Learned values arrive and other editors change the chain while the box is open.
    startTimer (33);

    if (expanded)
    {
        panelsOpen = true;
        openModulationPanels();
    }
}

// Makes one control for each parameter the type uses: a chooser if the parameter has named
// choices, otherwise a knob. Skipped indexes and choosers leave gaps, so knob position and
// parameter index differ. With parameters 0, 2 and 3 in use and 2 a choice, the knobs stand for 0
// and 3.
void NodeBox::addTypeKnobs (const NodeRecord& record)
{
    const auto& params = getNodeTypeParams (record.type);
    // A newly made node of the same type supplies the knobs' default values; the values shown come
    // from the record.
    const auto fresh = makeNewChainNode (record.type);
    for (int i = 0; i < numNodeParams; ++i)
    {
        if (! params.uses (i))
            continue;
        if (numNodeParamChoices (params.params[i]) > 0)
            addChoiceRow (record, params.params[i], i);
        else
            addParamKnob (record, params.params[i], readNodeParam (fresh, i), i);
    }

    if (record.type == NodeType::Oscilloscope && record.scopeRing != nullptr)
    {
        oscilloscope = std::make_unique<OscilloscopeComponent>();
        oscilloscope->setSource (record.scopeRing);
        addAndMakeVisible (*oscilloscope);
    }
}

// Both buttons are made even at the ends of the rack, where the one with no slot to go to gets
// active set to false. In a rack of 3, slot 0 has an inactive button aimed at -1 and an active one
// aimed at 1.
void NodeBox::addMoveButtons (int slotCount)
{
    const auto makeButton = [this] (const char* name, const char* icon, int to, bool possible)
    {
        auto button = std::make_unique<IconButton> (name, icon, false, false);
        button->active = possible;
        button->onClick = [this, to]
        {
            // The call rebuilds the rows and with them this box.
            if (auto move = onMove)
                move (nodeIndex, to);
        };
        addAndMakeVisible (*button);
        return button;
    };
    // The rack runs left to right, so earlier slots sit to the left.
    moveEarlierButton = makeButton ("Move slot left", icons::moveLeft, nodeIndex - 1, nodeIndex > 0);
    moveLaterButton = makeButton ("Move slot right", icons::moveRight, nodeIndex + 1, nodeIndex < slotCount - 1);
}

void NodeBox::addParamKnob (const NodeRecord& record, const NodeParamInfo& info, float defaultValue, int index)
{
    const float minimum = info.minimum, maximum = info.maximum;
    const juce::String name (info.name);
    // The default is clamped because it comes from a fresh node and not from the range given here.
    auto knob = std::make_unique<RotaryKnob> (name, minimum, maximum, juce::jlimit (minimum, maximum, defaultValue));
    if (info.whole)
        knob->getSlider().setRange (minimum, maximum, 1.0);
    // A cutoff or a decay time turns by ratios, as the ear hears it.
    knob->getSlider().setSkewFactor (nodeParamSkew (info));
    knob->setUnit (info.unit);
    knob->setValueAndOnChange (readNodeParam (record, index), [this, index] (float value) { setNodeParam (index, value); });

    // Controllers are learned for oscillator chains only: the master rack's values have no learn ids.
    if (! isMasterSlot)
    {
        const auto learnId = chainLearnId (oscillatorIndex, nodeIndex, index);
        // The sink captures this box, so every id registered here must be unregistered before the
        // box goes; the destructor does so from knobParameterIndices. The normalised value is
        // spread evenly over the range: 0.25 on a range of -24 to 24 gives -12.
        knob->setMidiLearnTarget (&processor->engine().midiMappings, learnId);

        // audio thread: only hands the value over; the chain is edited on the message thread.
        processor->engine().midiMappings.registerParamSink (learnId, [this, index, minimum, maximum] (float normalised)
        {
            auto& slot = learnedValues[(size_t) index];
            slot.value.store (minimum + normalised * (maximum - minimum), std::memory_order_relaxed);
            // Stored last and with release order, so that a reader who sees the flag with acquire
            // order also sees the value. A value that arrives before the next tick replaces the
            // earlier one, and only the newest is committed.
            slot.pending.store (true, std::memory_order_release);
        });
    }

    noFocus (*knob);
    addAndMakeVisible (*knob);
    knobs.push_back (std::move (knob));
    knobNames.add (name);
    // Pushed together with the knob, so entry k is always the parameter index of knobs[k].
    knobParameterIndices.push_back (index);
}

// Item ids are the value's distance from the minimum plus 1, because a ComboBox keeps id 0 for no
// selection. With a minimum of 0, a value of 2 shows item 3, and choosing item 3 writes 2 again.
void NodeBox::addChoiceRow (const NodeRecord& record, const NodeParamInfo& info, int index)
{
    ChoiceRow row;
    row.paramIndex = index;
    row.minimum = info.minimum;

    row.label = std::make_unique<juce::Label>();
    row.label->setText (info.name, juce::dontSendNotification);
    row.label->setFont (juce::Font (12.0f, juce::Font::plain));
    row.label->setColour (juce::Label::textColourId, juce::Colour (palette::mutedText));
    addAndMakeVisible (*row.label);

    row.chooser = std::make_unique<juce::ComboBox>();
    noFocus (*row.chooser);
    for (int k = 0; k < numNodeParamChoices (info); ++k)
        row.chooser->addItem (info.choices[k], k + 1);
    row.chooser->setSelectedId ((int) std::lround (readNodeParam (record, index) - info.minimum) + 1, juce::dontSendNotification);
    // The raw pointer stays good when the row is moved into choiceRows or that list grows, since
    // the ComboBox itself stays where it is on the heap.
    row.chooser->onChange = [this, index, minimum = info.minimum, chooser = row.chooser.get()]
    {
        setNodeParam (index, minimum + (float) (chooser->getSelectedId() - 1));
    };
    addAndMakeVisible (*row.chooser);
    choiceRows.push_back (std::move (row));
}

// Gives null for a parameter that has no chooser, such as one shown as a knob.
juce::ComboBox* NodeBox::getChooser (int paramIndex) noexcept
{
    for (auto& row : choiceRows)
        if (row.paramIndex == paramIndex)
            return row.chooser.get();
    return nullptr;
}

void NodeBox::setOscShapeTab()
{
    auto* tab = parameters->getParameter ("osc_" + juce::String (oscillatorIndex + 1) + "_shapeTab");
    const int item = shapeChooser->getSelectedId();
    // With nothing selected the id is 0, which shapeTabForItem would turn into tab 0, so the
    // parameter is left alone.
    if (tab == nullptr || item < 1)
        return;
    tab->setValueNotifyingHost (tab->convertTo0to1 ((float) shapeTabForItem (item)));
}

// Each of the box's edits is a step of the undo history; a knob dragged on stays one step.
void NodeBox::setNodeParam (int index, float value)
{
    const EditHistory::Edit recorded (processor->undoHistory);
    editChain (*processor, oscillatorIndex, [this, index, value] (NodeChain& chain)
    {
        // The index is checked against the chain as it is now, which may have become shorter since
        // the box was built.
        if (nodeIndex >= 0 && nodeIndex < chain.usedNodeCount() && index >= 0 && index < numNodeParams)
            writeNodeParam (chain.nodes[nodeIndex], index, value);
        return true;
    });
}

void NodeBox::setNodeEnabled()
{
    const bool on = enableSwitch.getToggleState();
    const EditHistory::Edit recorded (processor->undoHistory);
    editChain (*processor, oscillatorIndex, [this, on] (NodeChain& chain)
    {
        if (nodeIndex >= 0 && nodeIndex < chain.usedNodeCount())
            chain.nodes[nodeIndex].enabled = on;
        return true;
    });
}

// Gathers the flagged values first and edits the chain only if there are some, so an idle tick
// costs no commit. Unlike setNodeParam, it opens no undo edit of its own.
void NodeBox::applyLearnedValues()
{
    std::array<float, numNodeParams> values {};
    std::array<bool, numNodeParams> arrived {};
    bool any = false;
    for (size_t i = 0; i < learnedValues.size(); ++i)
    {
        // The flag is cleared before the value is read. If a newer value lands in between, it is
        // read now and its flag brings it round again on the next tick, so it is applied twice and
        // not lost.
        if (learnedValues[i].pending.exchange (false, std::memory_order_acquire))
        {
            values[i] = learnedValues[i].value.load (std::memory_order_relaxed);
            arrived[i] = any = true;
        }
    }
    if (! any)
        return;

    // One commit for everything that arrived since the last look.
    editChain (*processor, oscillatorIndex, [&] (NodeChain& chain)
    {
        if (nodeIndex >= 0 && nodeIndex < chain.usedNodeCount())
            for (size_t i = 0; i < values.size(); ++i)
                if (arrived[i])
                    writeNodeParam (chain.nodes[nodeIndex], (int) i, values[i]);
        return true;
    });

    for (size_t k = 0; k < knobs.size(); ++k)
    {
        const auto index = (size_t) knobParameterIndices[k];
        if (arrived[index])
            knobs[k]->setValue (values[index]);
    }
}

void NodeBox::timerCallback()
{
    // Learned values go into the chain first. In the other order followChain would compare the
    // knobs with a chain that still lacks them.
    applyLearnedValues();
    followChain();
}

void NodeBox::followChain()
{
    if (! isChainNode || ! (isValidOscillator() || isMasterSlot))
        return;

    // Held to the end of the method, because record below is a reference into the live data and
    // not a copy.
    const juce::ScopedLock lock (processor->model().getEditLock());
    // The rack's own records: a chain taken for editing would be copied from them on every look.
    const auto& rack = processor->model().masterFxSlots;
    const int count = isMasterSlot ? limitCount (rack.slotCount, MasterFxSlots::maxSlots)
                                   : getChainForEdit (processor->model(), oscillatorIndex).usedNodeCount();
    if (nodeIndex < 0 || nodeIndex >= count)
        return;
    const auto& record = isMasterSlot ? rack.slots[nodeIndex] : getChainForEdit (processor->model(), oscillatorIndex).nodes[nodeIndex];
    if (record.type != nodeType)
        return;

    // Set without notification, so that following the chain does not come back as a new edit.
    if (enableSwitch.getToggleState() != record.enabled)
        enableSwitch.setToggleState (record.enabled, juce::dontSendNotification);

    // A knob in a person's hand keeps their value.
    for (size_t k = 0; k < knobs.size(); ++k)
    {
        auto& slider = knobs[k]->getSlider();
        if (slider.isMouseButtonDown())
            continue;
        // The record's value is put through the slider's own limits and step before comparing;
        // otherwise a value the slider cannot hold would look changed on every tick. With minimum
        // 1 and step 1, a stored 3.4 becomes 1 + round (2.4) = 3.
        double shown = juce::jlimit (slider.getMinimum(), slider.getMaximum(), (double) readNodeParam (record, knobParameterIndices[k]));
        if (const double step = slider.getInterval(); step > 0.0)
            shown = slider.getMinimum() + step * std::round ((shown - slider.getMinimum()) / step);
        // The tolerance grows with the value, as float rounding does: about 0.02 at 20000, and
        // 1.0e-6 for values up to 1.
        if (std::abs (slider.getValue() - shown) > 1.0e-6 * std::max (1.0, std::abs (shown)))
            knobs[k]->setValue ((float) shown);
    }

    for (auto& row : choiceRows)
    {
        const int id = (int) std::lround (readNodeParam (record, row.paramIndex) - row.minimum) + 1;
        if (row.chooser->getSelectedId() != id)
            row.chooser->setSelectedId (id, juce::dontSendNotification);
    }
}

// Maps a knob's position to its entry in modulationSettings. With indices { 0, 3 }, knob 1 gives
// 3. A position outside the list comes back unchanged, so callers that may pass one must check the
// range, as panelExpanded does.
int NodeBox::settingsIndexOfKnob (int knob) const noexcept
{
    return knob >= 0 && knob < (int) knobParameterIndices.size() ? knobParameterIndices[(size_t) knob] : knob;
}

void NodeBox::setupModButton()
{
    noFocus (modButton);
    modButton.setColour (juce::TextButton::buttonColourId, juce::Colour (palette::surface));
    modButton.setColour (juce::TextButton::textColourOffId, juce::Colour (palette::secondaryText));
    modButton.onClick = [this] { toggleModulationPanels(); };
    addChildComponent (modButton);
    modButton.setVisible (! knobs.empty());
}

void NodeBox::toggleModulationPanels()
{
    panelsOpen = ! panelsOpen;

    // Remembers the open state in the model for the next box built for this place. With an
    // oscillator index out of range nothing is stored, but the panels still open and close.
    if (isValidOscillator())
    {
        const juce::ScopedLock lock (processor->model().getEditLock());
        if (! isChainNode)
            processor->model().oscData.setOscModExpanded (oscillatorIndex, panelsOpen);
        else if (nodeIndex >= 0 && nodeIndex < maxChainNodes)
            processor->model().oscData.setChainModExpanded (oscillatorIndex, nodeIndex, panelsOpen);
    }

    if (panelsOpen)
        openModulationPanels();
    else
        closeModulationPanels();
    relayout();
}

void NodeBox::openModulationPanels()
{
    // Clears earlier panels first, so that a second call does not leave two sets.
    closeModulationPanels();

    auto& phases = processor->engine().display.modulation;
    const bool valid = isValidOscillator();

    for (int i = 0; i < (int) knobs.size() && i < numNodeParams; ++i)
    {
        const auto settings = (size_t) settingsIndexOfKnob (i);
        // The panel gets a pointer into modulationSettings and edits the entry in place, so that
        // storage must stay put while panels exist. Its change callback then only has to commit
        // the array.
        auto panel = std::make_unique<ModulationPanel> (&modulationSettings[settings], knobNames[i]);
        if (isChainNode)
        {
            panel->bipolar = i == 0 && nodeType == NodeType::Panner;
            if (valid && nodeIndex >= 0 && nodeIndex < maxChainNodes)
                panel->playheadSource = &phases.chainPhase[(size_t) oscillatorIndex][(size_t) nodeIndex][settings];
            else if (isMasterSlot && nodeIndex >= 0 && nodeIndex < MasterFxSlots::maxSlots)
                panel->playheadSource = &phases.masterFxPhase[(size_t) nodeIndex][settings];
            panel->onSettingsChanged = [this] { commitChainModulations(); };
        }
        else
        {
            panel->bipolar = oscillatorKnobs[i].bipolarModulation;
            if (valid)
                panel->playheadSource = &phases.oscPhase[(size_t) oscillatorIndex][(size_t) i];
            panel->onSettingsChanged = [this] { commitOscModulations(); };
        }
        panel->onLayoutChanged = [this] { relayout(); };
        noFocus (*panel);
        panel->repaint();
        addAndMakeVisible (*panel);
        panels.push_back (std::move (panel));
    }
}

// Destroys the panels, so it must not be reached from a panel's own callback. The layout callback
// goes to relayout, which itself keeps them.
void NodeBox::closeModulationPanels()
{
    for (auto& panel : panels)
        removeChildComponent (panel.get());
    panels.clear();
}

void NodeBox::commitOscModulations()
{
    if (! isValidOscillator())
        return;
    OscillatorGraphData::OscParamMods mods;
    std::copy (modulationSettings.begin(), modulationSettings.end(), mods.begin());
    // Declared before the lock, so it is destroyed after the lock has been released.
    const EditHistory::Edit recorded (processor->undoHistory);
    const juce::ScopedLock lock (processor->model().getEditLock());
    processor->model().oscData.setOscParamMods (oscillatorIndex, mods);
}

// Writes back every parameter's modulation, by parameter index. Entries without a panel go back as
// they were read when the box was built.
void NodeBox::commitChainModulations()
{
    const EditHistory::Edit recorded (processor->undoHistory);
    editChain (*processor, oscillatorIndex, [this] (NodeChain& chain)
    {
        if (nodeIndex >= 0 && nodeIndex < chain.usedNodeCount())
            for (int i = 0; i < numNodeParams; ++i)
                chain.nodes[nodeIndex].paramMods[i] = modulationSettings[(size_t) i];
        return true;
    });
}

void NodeBox::relayout()
{
    // The new height makes JUCE call resized, which places the children; the owner is told
    // afterwards, when the box already has its new size.
    setBounds (getX(), getY(), boxWidth, preferredHeight());
    if (onLayoutChanged)
        onLayoutChanged();
}

bool NodeBox::panelExpanded (int panel) const noexcept
{
    const int settings = settingsIndexOfKnob (panel);
    return settings >= 0 && settings < numNodeParams && modulationSettings[(size_t) settings].enabled;
}

// Adds up the same steps as resized and comes out 20 above the y that method ends on. An
// oscillator box with 6 knobs and closed panels takes 70 + 88 * 2 + 6 + 28 + 34 = 314, and resized
// ends at 294.
int NodeBox::preferredHeight() const
{
    const int k = (int) knobs.size();
    int y = isChainNode ? 38 : 70;
    y += 32 * (int) choiceRows.size();
    if (k > 0)
        y += knobHeight * knobRows (k) + 6 + 28;
    else if (moveEarlierButton != nullptr)
        y += 28;
    if (oscilloscope != nullptr)
        y += 86;
    if (panelsOpen)
        for (size_t i = 0; i < panels.size(); ++i)
            y += panelExpanded ((int) i) ? 282 : 30;
    return y + 34;
}

void NodeBox::resized()
{
    const int w = getWidth();
    const int k = (int) knobs.size();

    place (enableSwitch, 20, 20, 52, 26);
    if (deleteButton != nullptr)
        place (*deleteButton, w - 46, 20, 26, 26);
    // With a delete button the title ends at w - 48, just short of the button at w - 46; an
    // oscillator box has none and lets it run to w - 22.
    place (titleLabel, 76, 20, w - (isChainNode ? 124 : 98), 26);

    int y = 52;
    if (shapeChooser != nullptr)
    {
        place (*shapeChooser, 20, 52, w - 40, 26);
        y = 84;
    }

    for (auto& row : choiceRows)
    {
        // The label as wide as its name needs, at least as wide as "Type".
        const int labelWidth = std::max (36, row.label->getFont().getStringWidth (row.label->getText()) + 10);
        place (*row.label, 20, y, labelWidth, 26);
        place (*row.chooser, 24 + labelWidth, y, w - 44 - labelWidth, 26);
        y += 32;
    }

    if (k > 0)
    {
        // Fewer than three knobs share the full width. At w = 340, two knobs get 150 each and six
        // get 100 each, with knob 4 in the second column of the second row. The check on k also
        // prevents a division by zero.
        const int c = (w - 40) / std::min (k, 3);
        for (int i = 0; i < k; ++i)
            place (*knobs[(size_t) i], 20 + c * (i % 3), y + knobHeight * (i / 3), c, knobHeight);
        y += knobHeight * knobRows (k) + 6;
    }

    if (oscilloscope != nullptr)
    {
        place (*oscilloscope, 20, y, w - 40, 80);
        y += 86;
    }

    if (moveEarlierButton != nullptr && moveLaterButton != nullptr)
    {
        // On the row of the MOD button, at its right end.
        place (*moveEarlierButton, w - 76, y, 26, 22);
        place (*moveLaterButton, w - 46, y, 26, 22);
    }

    if (k > 0)
        place (modButton, 20, y, 52, 22);
    // The MOD button and the move buttons share one row, so its height is added once.
    if (k > 0 || moveEarlierButton != nullptr)
        y += 28;

    if (panelsOpen)
    {
        for (size_t i = 0; i < panels.size(); ++i)
        {
            const bool enabled = panelExpanded ((int) i);
            // An enabled modulation shows its panel at full height, a disabled one only a 28 high
            // strip; each leaves a gap of 2. preferredHeight counts the same 282 and 30.
            place (*panels[i], 20, y, w - 40, enabled ? 280 : 28);
            y += enabled ? 282 : 30;
        }
    }
}

void NodeBox::paint (juce::Graphics& g)
{
    card.draw (g, 0, getLocalBounds(), [w = (float) getWidth(), h = (float) getHeight()] (juce::Graphics& into)
    {
        // The face is inset by 14 on each side to leave the shadows room inside the component. It
        // is filled after both shadows so that it covers their inner parts.
        const auto face = roundedPath (14.0f, 14.0f, w - 28.0f, h - 28.0f, 24.0f);
        juce::DropShadow (juce::Colour (palette::outline).withAlpha ((juce::uint8) 204), 14, { 6, 6 }).drawForPath (into, face);
        juce::DropShadow (juce::Colour (palette::white), 14, { -6, -6 }).drawForPath (into, face);

        into.setColour (juce::Colour (palette::surface));
        into.fillPath (face);
        strokeRim (into, 14.5f, 14.5f, w - 29.0f, h - 29.0f, 24.0f, 0.5f, juce::Colour (palette::white).withAlpha ((juce::uint8) 140));

        // The separator is inset by 26 at both ends, so at a width of 52 or less nothing would
        // remain to draw.
        if (w - 26.0f > 26.0f)
        {
            into.setColour (juce::Colour (palette::outline).withAlpha ((juce::uint8) 38));
            into.fillRect (26.0f, 52.0f, w - 52.0f, 1.0f);
        }
    });
}
} // namespace lumivarex

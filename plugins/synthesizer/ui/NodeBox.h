#pragma once

#include "dsp/NodeParamInfo.h"
#include "graph/KnobModSettings.h"
#include "graph/NodeRecord.h"
#include "graph/NodeType.h"
#include "ui/IconButton.h"
#include "ui/ModulationPanel.h"
#include "ui/OscilloscopeComponent.h"
#include "ui/RotaryKnob.h"
#include "ui/ShadowImages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace lumivarex
{
class SynthProcessor;

// The card of one oscillator or of one node of an oscillator's chain: its switch, title, controls,
// a "MOD" button opening one modulation panel per knob and, for a chain node, a delete button.
// Every change goes straight into the processor: oscillator values through the parameter tree and
// the oscillator modulation store, chain node values through a copied and committed chain. Built
// once from the processor's data; the oscillator rows rebuild boxes rather than update them.
class NodeBox : public juce::Component, private juce::Timer
{
public:
    static constexpr int boxWidth = 260;

    // The oscillator box.
    NodeBox (SynthProcessor& processor, juce::AudioProcessorValueTreeState& parameters, int oscillatorIndex);

    // The box of node `nodeIndex` of the oscillator's chain; an index beyond the chain gives an
    // empty card.
    NodeBox (SynthProcessor& processor, int oscillatorIndex, int nodeIndex, std::function<void (int)> onRemove);

    // The box of slot `index` of the master rack, without controller learning; an index beyond
    // the rack gives an empty card. With `onRemove` it has a delete button, with `onMove` buttons
    // that move the slot one place toward the front (index - 1) or the back (index + 1).
    struct MasterRackSlot
    {
        int index;
    };
    NodeBox (SynthProcessor& processor, MasterRackSlot slot, std::function<void (int)> onRemove = {},
             std::function<void (int from, int to)> onMove = {});

    ~NodeBox() override;

    // Called after the box changed its own height.
    std::function<void()> onLayoutChanged;

    int preferredHeight() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Where the oscillator box's shape chooser items point among the oscillator's shape tabs:
    // item id 1..5 ("Sine", "Saw", "Square", "Triangle", "Noise"), and back (0 for a tab no item shows).
    static int shapeTabForItem (int itemId) noexcept;
    static int shapeItemForTab (int tab) noexcept;

    bool isChainNodeBox() const noexcept { return isChainNode; }
    bool isMasterSlotBox() const noexcept { return isMasterSlot; }
    int getOscillatorIndex() const noexcept { return oscillatorIndex; }
    int getNodeIndex() const noexcept { return nodeIndex; }
    juce::ToggleButton& getEnableSwitch() noexcept { return enableSwitch; }
    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    IconButton* getDeleteButton() noexcept { return deleteButton.get(); }
    IconButton* getMoveEarlierButton() noexcept { return moveEarlierButton.get(); }
    IconButton* getMoveLaterButton() noexcept { return moveLaterButton.get(); }
    juce::ComboBox* getShapeChooser() noexcept { return shapeChooser.get(); }
    // The chooser of the value at `paramIndex` whose description names its choices; null otherwise.
    juce::ComboBox* getChooser (int paramIndex) noexcept;
    juce::ComboBox* getFilterTypeChooser() noexcept { return nodeType == NodeType::Filter && isChainNode ? getChooser (2) : nullptr; }
    OscilloscopeComponent* getOscilloscope() noexcept { return oscilloscope.get(); }
    int getNumKnobs() const noexcept { return (int) knobs.size(); }
    RotaryKnob& getKnob (int index) noexcept { return *knobs[(size_t) index]; }
    juce::TextButton& getModButton() noexcept { return modButton; }
    bool arePanelsOpen() const noexcept { return panelsOpen; }
    int getNumPanels() const noexcept { return (int) panels.size(); }
    ModulationPanel& getPanel (int index) noexcept { return *panels[(size_t) index]; }
    KnobModSettings& getModulationSettings (int index) noexcept { return modulationSettings[(size_t) index]; }

    // The learn id of a chain node knob: "chain/" oscillator "/" node "/" parameter.
    static juce::String chainLearnId (int oscillator, int node, int parameter);

    // Applies the values that MIDI mappings sent to this box's knobs since the last call.
    void applyLearnedValues();

private:
    bool isChainNode = false;
    bool isMasterSlot = false;   // a chain node box whose chain is the master rack (index 8)
    SynthProcessor* processor = nullptr;
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    int oscillatorIndex = 0;
    int nodeIndex = -1;
    int nodeType = 0;
    juce::ToggleButton enableSwitch;
    juce::Label titleLabel;
    std::unique_ptr<IconButton> deleteButton;
    std::unique_ptr<IconButton> moveEarlierButton, moveLaterButton;
    std::unique_ptr<juce::ComboBox> shapeChooser;
    // One row per value that picks among named choices (a Filter's type, a mode), above the knobs.
    struct ChoiceRow
    {
        int paramIndex = 0;
        float minimum = 0.0f;
        std::unique_ptr<juce::Label> label;
        std::unique_ptr<juce::ComboBox> chooser;
    };
    std::vector<ChoiceRow> choiceRows;
    std::unique_ptr<OscilloscopeComponent> oscilloscope;
    std::vector<std::unique_ptr<RotaryKnob>> knobs;
    juce::StringArray knobNames;
    std::array<KnobModSettings, 12> modulationSettings {};
    juce::TextButton modButton { "MOD" };
    bool panelsOpen = false;
    std::vector<std::unique_ptr<ModulationPanel>> panels;
    std::function<void (int)> onRemove;
    std::function<void (int, int)> onMove;
    // The card: its shadows, face and rim, drawn once per size.
    ShadowImages card;

    // Values from the learn sinks, which run on the audio thread under the mapping manager's
    // lock: one slot per generic parameter, taken over on the message thread by a timer.
    struct LearnedValue
    {
        std::atomic<float> value { 0.0f };
        std::atomic<bool> pending { false };
    };
    std::array<LearnedValue, numNodeParams> learnedValues;
    std::vector<int> knobParameterIndices;

    bool isValidOscillator() const noexcept;
    void buildOscillatorBox();
    void buildChainNodeBox();
    void addTypeKnobs (const NodeRecord& record);
    void addMoveButtons (int slotCount);
    void addParamKnob (const NodeRecord& record, const NodeParamInfo& info, float defaultValue, int index);
    void addChoiceRow (const NodeRecord& record, const NodeParamInfo& info, int index);
    void setOscShapeTab();
    void setNodeParam (int index, float value);
    void setNodeEnabled();
    void setupModButton();
    void toggleModulationPanels();
    void openModulationPanels();
    void closeModulationPanels();
    void commitOscModulations();
    void commitChainModulations();
    void relayout();
    // Shows what the live chain holds for this node now (message thread, under the edit lock).
    void followChain();
    // The modulation settings a knob's panel edits: its parameter's index in a chain node box.
    int settingsIndexOfKnob (int knob) const noexcept;
    bool panelExpanded (int panel) const noexcept;

    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NodeBox)
};
} // namespace lumivarex

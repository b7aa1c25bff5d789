#pragma once

#include "graph/ScopeTapBuffer.h"
#include "library/PresetDatabase.h"
#include "ui/EditorDialogs.h"
#include "ui/IconButton.h"
#include "ui/NodeBox.h"
#include "ui/OscilloscopeComponent.h"
#include "ui/RotaryKnob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumivarex
{
class SynthProcessor;

// One visible oscillator: its box, one box per chain node and the chooser and button that append
// a node.
struct OscillatorRow
{
    int oscillatorIndex = 0;
    std::unique_ptr<NodeBox> oscillatorBox;
    std::vector<std::unique_ptr<NodeBox>> nodeBoxes;
    std::unique_ptr<juce::ComboBox> typeBox;
    std::unique_ptr<juce::TextButton> addButton;
};

// The native editor's content: a bar with the bank and preset boxes, the preset and undo buttons
// and the master volume; below it the oscillator rows in a scrolling area; at the bottom the
// output waveform. Keeps its own current bank and preset and remembers the last choice in a small
// properties file. Message thread only.
class SynthGraphComponent : public juce::Component, private juce::Timer, private juce::ChangeListener
{
public:
    struct PresetEntry
    {
        int64_t id = 0;
        juce::String name;
    };

    // The items of a node type box: one per node type, its id the type's id + 1.
    static constexpr int gainItemId = 1, filterItemId = 2, waveShaperItemId = 3, pannerItemId = 4,
                         compressorItemId = 5, oscilloscopeItemId = 6;
    static constexpr int itemIdForType (int type) noexcept { return type + 1; }
    static constexpr int placeholderItemId = 1;   // "-- select preset --"
    static constexpr int restoreDelayMs = 200;

    SynthGraphComponent (SynthProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~SynthGraphComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The bar.
    void buildPresetBar();
    void refreshBankList();
    void refreshPresetList();
    void restoreLastSelection();
    void saveLastSelection();
    void updateUndoRedoButtons();
    void savePreset();
    void createNewPreset();
    void showDuplicatePresetDialog();
    void confirmDeletePreset();
    void showNewBankDialog();
    void onBankChosen();
    void onPresetChosen();
    // Asks before it writes the factory presets again as they came (the sound playing stays).
    void confirmRestoreFactoryPresets();
    // The Save dialog: the current sound stored as a new preset under the name given, in a bank
    // both editors list, which the bar then shows. A name a factory preset or another preset has is asked
    // again, so no preset is replaced unasked.
    void showSaveAsDialog (const juce::String& initialName);

    // The rows.
    void rebuildOscillatorRows();
    void layoutRows();
    void addOscillator();
    void addChainNode (int oscIndex, int itemId);
    void removeChainNode (int oscIndex, int nodeIndex);

    // The master row: the rack's edits, as the page makes them.
    void addMasterSlot (int itemId);
    void removeMasterSlot (int slot);
    void moveMasterSlot (int from, int to);

    int64_t getCurrentBankId() const noexcept { return currentBankId; }
    int64_t getCurrentPresetId() const noexcept { return currentPresetId; }
    const std::vector<BankInfo>& getBankEntries() const noexcept { return bankEntries; }
    const std::vector<PresetEntry>& getPresetEntries() const noexcept { return presetEntries; }
    juce::PropertiesFile* getPropertiesFile() noexcept { return propertiesFile.get(); }
    const std::vector<std::unique_ptr<OscillatorRow>>& getRows() const noexcept { return rows; }
    const std::vector<std::unique_ptr<NodeBox>>& getMasterBoxes() const noexcept { return masterBoxes; }
    juce::Label& getMasterLabel() noexcept { return masterLabel; }
    juce::ComboBox& getMasterTypeBox() noexcept { return masterTypeBox; }
    juce::TextButton& getMasterAddButton() noexcept { return masterAddButton; }
    int getNumScopeTapBuffers() const noexcept { return (int) scopeTapBuffers.size(); }

    juce::Label& getBankLabel() noexcept { return bankLabel; }
    juce::Label& getPresetLabel() noexcept { return presetLabel; }
    juce::ComboBox& getBankBox() noexcept { return bankBox; }
    juce::ComboBox& getPresetBox() noexcept { return presetBox; }
    IconButton& getSaveButton() noexcept { return saveButton; }
    IconButton& getNewButton() noexcept { return newButton; }
    IconButton& getDuplicateButton() noexcept { return duplicateButton; }
    IconButton& getDeleteButton() noexcept { return deleteButton; }
    IconButton& getNewBankButton() noexcept { return newBankButton; }
    IconButton& getUndoButton() noexcept { return undoButton; }
    IconButton& getRedoButton() noexcept { return redoButton; }
    IconButton& getRestoreFactoryButton() noexcept { return restoreFactoryButton; }
    // The bar's line that confirms a save or says why one was not made.
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    RotaryKnob& getMasterVolumeKnob() noexcept { return masterVolumeKnob; }
    juce::TextButton& getAddOscillatorButton() noexcept { return addOscillatorButton; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    juce::Component& getContent() noexcept { return content; }
    OscilloscopeComponent& getOutputScope() noexcept { return outputScope; }

    // The properties file the editor remembers its last bank and preset in.
    static juce::File lastSelectionFile();
    // Its values, read through the checked reader; nothing when it is there but cannot be read
    // (said once; the editor then leaves it as it is).
    static std::optional<juce::StringPairArray> readLastSelection();

private:
    SynthProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    // Before the rows: the boxes' oscilloscopes read these until the rows are gone.
    std::vector<std::unique_ptr<ScopeTapBuffer>> scopeTapBuffers;
    std::vector<std::unique_ptr<OscillatorRow>> rows;
    juce::Label masterLabel;
    std::vector<std::unique_ptr<NodeBox>> masterBoxes;   // one per master rack slot in use
    juce::ComboBox masterTypeBox;
    juce::TextButton masterAddButton { "+ Add" };
    juce::Label bankLabel, presetLabel;
    juce::ComboBox bankBox, presetBox;
    IconButton saveButton, newButton, duplicateButton, deleteButton, newBankButton, undoButton, redoButton, restoreFactoryButton;
    juce::Label statusLabel;
    std::vector<BankInfo> bankEntries;
    std::vector<PresetEntry> presetEntries;
    int64_t currentBankId = 0;
    int64_t currentPresetId = -1;
    std::unique_ptr<juce::PropertiesFile> propertiesFile;
    RotaryKnob masterVolumeKnob { "Master Vol", 0.0f, 1.0f, 0.8f };
    juce::TextButton addOscillatorButton { "+ Add Oscillator" };
    juce::Viewport viewport;
    juce::Component content;
    OscilloscopeComponent outputScope;
    double openedAtMs = 0.0;

    PresetDatabase* database() const;
    // The preset the preset box shows chosen, or -1 while it shows the placeholder.
    int64_t chosenPresetId() const;
    juce::String bankNameOf (int64_t bankId) const;
    // "name" of bank "bank", as the bar's questions and messages name a preset.
    juce::String describePreset (const PresetInfo& preset) const;
    std::vector<PresetInfo> listCurrentBank() const;
    int presetPosition (int64_t presetId) const;
    bool loadPreset (int64_t presetId);
    void showNameDialog (const juce::String& title, const juce::String& message, const juce::String& initialName,
                         const juce::String& okText, const juce::String& nameIfBlank,
                         std::function<void (const juce::String& name)> onOk);
    // Asks until the name keeps the library's name rule and no preset has it (the question says
    // why, and names the bank of the preset that has it), then hands it on.
    void askPresetName (const juce::String& title, const juce::String& message, const juce::String& initialName,
                        const juce::String& okText, const juce::String& nameIfBlank,
                        std::function<void (const LibraryName& name)> onFreeName);
    void showBankNameDialog (const juce::String& message, const juce::String& initialName);
    // Saves the sound as a new preset, which becomes the current one.
    void storeNewPreset (const LibraryName& name);
    void refreshPresetListKeepingChoice();
    // Shows the bank and chooses the preset in the boxes; the processor's current preset stays.
    void showPresetInBar (int64_t bankId, int64_t presetId);
    // The bar opens on the preset that plays: the one the processor restored or last made current.
    void showPlayingPreset();
    // A preset saved, made or copied: shown in its bank, current in both editors, and told.
    void showMadePreset (int64_t presetId, const juce::String& verb);
    // The preset chosen here is the processor's current one too, so the other editor and the next
    // start find it.
    void makeCurrent (int64_t presetId);
    void showStatus (const juce::String& text);
    void updateAddOscillatorButton();
    void makeEdit (const std::function<bool()>& edit);
    void rebuildAfterEdit();
    void clearRows();
    void detachScopeTaps();
    bool ownsScopeTap (const ScopeTapBuffer* buffer) const noexcept;

    // Last, so that a dialog still open closes before anything it could answer is gone.
    EditorDialogs dialogs { *this };

    void timerCallback() override;
    // The undo history changed: Undo and Redo follow it at once.
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthGraphComponent)
};
} // namespace lumivarex

#pragma once

#include "engine/StateRestoredCallback.h"
#include "engine/SynthEngine.h"
#include "library/PresetLibraryService.h"
#include "library/WholeSynthState.h"
#include "model/EditHistory.h"
#include "model/SynthModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace lumivarex
{
// The plug-in's audio processor: the host's parameters, buses and callbacks around the
// synthesiser's model (its editable state) and engine (its audio side), which it owns. It holds
// megabytes of fixed-size records, so it always lives on the heap. Presets and sample sidecars
// save and restore it through WholeSynthState.
class SynthProcessor : public juce::AudioProcessor,
                       public WholeSynthState
{
public:
    static constexpr const char* pluginKind = "synthesizer";
    static constexpr const char* factoryInitPresetName = "Simple Sine";

    // The preset library is injectable so start-up can run against a stand-in.
    explicit SynthProcessor (std::unique_ptr<PresetLibraryService> presetLibrary = {});
    ~SynthProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    // Defined by the editors' layer (web/EditorChoice.cpp): the web editor, or the native one
    // when "LUMIVAREX_LEGACY_UI" asks for it or the page cannot be shown.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The editable state and the operations' way in to it. */
    SynthModel& model() noexcept final { return synthModel; }
    const SynthModel& model() const noexcept { return synthModel; }
    /** The audio side: voices, master rack processors, scopes and recorders. */
    SynthEngine& engine() noexcept { return synthEngine; }
    const SynthEngine& engine() const noexcept { return synthEngine; }

    PresetLibraryService& getPresetLibrary() { return *presetLibrary; }

    /** The host's state block, through get/setStateInformation. */
    void saveWholeState (juce::MemoryBlock& destination) final { getStateInformation (destination); }
    void restoreWholeState (const void* data, int sizeInBytes) final { setStateInformation (data, sizeInBytes); }

    /** The rate the instance was last prepared at (0 before), on any thread. JUCE's own rate may be
        written by a host's thread setting up processing while another restores or plays. */
    double preparedSampleRate() const noexcept { return preparedRate.load (std::memory_order_acquire); }

    StateRestoredCallback onStateRestored;
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;

private:
    std::atomic<double> preparedRate { 0.0 };
    SynthEngine synthEngine;
    SynthModel synthModel;
    std::unique_ptr<PresetLibraryService> presetLibrary;

public:
    // Undo and redo of what a person changed, host parameters and the patch alike.
    EditHistory undoHistory { undoManager, parameters, synthModel };

private:
    /** The host's rate, tempo and side-chain bus as the engine's block reads them. */
    SynthEngine::HostBlock readHostBlock() const noexcept;   // audio thread

    void runStartUp();
    /** Tells the host the master rack's delay at the current rate. Not the audio thread. */
    void reportRackLatency();
    bool loadPresetById (int64_t presetId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthProcessor)
};
} // namespace lumivarex

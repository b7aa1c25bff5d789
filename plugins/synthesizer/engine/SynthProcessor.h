#pragma once

#include "engine/ParameterSnapshot.h"
#include "engine/ParameterUndoHistory.h"
#include "engine/StateRestoredCallback.h"
#include "engine/SynthEngine.h"
#include "graph/ChainPublication.h"
#include "library/PresetLibraryService.h"
#include "library/WholeSynthState.h"
#include "model/SynthModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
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
    /** Brings the parameters, changed chains, oscillator modulations, custom shapes and the plan
        set to the voices; once per block before they render. */
    void readParameterSnapshot() noexcept;   // audio thread

    /** The block's parameter values as the voices received them. */
    const VoiceParameterSnapshot& getParameterSnapshot() const noexcept { return paramSnapshot; }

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

    /** Takes the latest published chains, plan set and master rack for this block; called
        once at the start of every block. Never waits, never allocates. */
    const AudioGraphFrame& acquireGraphForBlock() noexcept; // audio thread

    /** What the audio thread took at its last acquireGraphForBlock(). */
    const AudioGraphFrame& getAudioGraphFrame() const noexcept { return audioGraph; } // audio thread

    StateRestoredCallback onStateRestored;
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;

private:
    SynthEngine synthEngine;
    SynthModel synthModel;
    std::unique_ptr<PresetLibraryService> presetLibrary;

public:
    // Undo and redo of parameter values, cut into transactions.
    ParameterUndoHistory undoHistory { undoManager, parameters, synthModel.getEditLock() };

private:
    AudioGraphFrame audioGraph; // audio thread only

    // Audio thread's state between blocks.
    ParameterSnapshotSource parameterSource;
    VoiceParameterSnapshot paramSnapshot;
    juce::MidiBuffer blockMidi;   // the block's events after the host filter and the editor's notes
    juce::MidiBuffer pieceMidi;   // events of one piece of a host block longer than blockSize
    // The oscillator modulations as the voices read them; replaced only when a complete copy was taken.
    std::array<OscillatorGraphData::OscParamMods, numOscillators> audioOscMods {};
    // Bit t set: target t of the oscillator's modulations runs (isActive), worked out once per copy.
    std::array<uint16_t, numOscillators> audioOscModsActive {};
    bool masterRateRestartPending = false;   // audio thread
    int audioInDebug = -1;   // -1 unread, 0 off, 1 on
    int64_t audioInDebugBlocks = 0;

    /** One piece of a host block; false when a restore held the voices and nothing was rendered. */
    bool renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;   // audio thread
    void copySidechain (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;   // audio thread
    void printAudioInDebugLine (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;   // audio thread
    void advanceGlobalPhases (int numSamples) noexcept;   // audio thread
    void updateHeldNotes (const juce::MidiBuffer& midi) noexcept;   // audio thread
    void renderMasterRateSteps (juce::AudioBuffer<float>& buffer, int numSamples, bool phaseOutputOn) noexcept;   // audio thread
    double readHostTempo() const noexcept;   // audio thread

    void runStartUp();
    bool loadPresetById (int64_t presetId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthProcessor)
};
} // namespace lumivarex

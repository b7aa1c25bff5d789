#include "engine/SynthProcessor.h"

#include "dsp/EngineStock.h"
#include "dsp/ModShapes.h"
#include "engine/ParamDefs.h"
#include "library/FactoryPresets.h"
#include "library/PresetFiles.h"
#include "library/StateSaveRestore.h"
#include "model/ChainEditing.h"
#include "platform/Environment.h"
#include "platform/TextReading.h"
#include "samples/PresetSampleFolders.h"

#include <algorithm>
#include <utility>

namespace lumivarex
{
SynthProcessor::SynthProcessor (std::unique_ptr<PresetLibraryService> library)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, "LumivarexSynth", createParameterLayout()),
      synthModel (synthEngine, parameters, [this] { return preparedSampleRate(); }),
      presetLibrary (library != nullptr ? std::move (library) : createDefaultPresetLibrary())
{
    // The shape tables are process-wide; build them here so the audio thread only ever reads them.
    getShapeMorphTables();

    synthEngine.connect (synthModel.audioPublications, parameters);
    synthModel.onMasterRackPublished = [this] { reportRackLatency(); };

    runStartUp();
}

SynthProcessor::~SynthProcessor() = default;

void SynthProcessor::runStartUp()
{
    // A host must never see start-up fail: every step degrades to an empty synthesiser.
    try
    {
        // The synthesiser starts and plays without its database; the person is told why, once.
        if (! presetLibrary->openPresetDatabase())
            if (const auto outage = presetDatabaseOutage (*presetLibrary); outage.isNotEmpty())
                platform::logOnce (outage, outage);
        presetLibrary->openProgressionStore();
        presetLibrary->readCanvasSession (synthModel.canvas);
        synthModel.groupLibrary.loadGroupLibrary();
        readSampleBrowserSettings (synthModel.sampleBrowserRoot);
        synthModel.sampleBrowserRoot = checkedStoredSampleRoot (synthModel.sampleBrowserRoot);
        synthModel.setSampleLibraryFolder (synthModel.sampleBrowserRoot);
        // The scan cache reads a root's stored tree when the browser first asks for it, not here.

        if (platform::isEnvironmentFlagOn ("LUMIVAREX_BLANK_INIT"))
            return;

        if (! platform::isEnvironmentFlagOn ("LUMIVAREX_HEADLESS"))
        {
            int64_t bankId = 0;
            int64_t presetId = -1;
            presetLibrary->readLastSession (bankId, presetId);

            if (presetId >= 0 && loadPresetById (presetId))
                return;
        }

        // The factory builds change the live state before they save; this is what they start from.
        juce::MemoryBlock constructedState;
        getStateInformation (constructedState);

        const auto simpleSineId = presetLibrary->ensureFactorySimpleSine (*this);
        presetLibrary->ensureFactoryMultibandSplit (*this);
        presetLibrary->ensureFactoryVocalHumanoid (*this);

        if (simpleSineId > 0 && loadPresetById (simpleSineId))
            return;

        // A locked, corrupt or unwritable library leaves the last build's half-made preset, which
        // is silent ("Vocal Humanoid" turns oscillator 1 down). Start from the constructor's state
        // with the default graph instead, which sounds; no preset is current.
        setStateInformation (constructedState.getData(), (int) constructedState.getSize());
        buildDefaultGraph (synthModel);
    }
    catch (...)
    {
    }
}

bool SynthProcessor::loadPresetById (int64_t presetId)
{
    // Looked up by id, so the preset is found however many presets sort before it.
    const auto info = presetLibrary->findPreset (presetId);
    if (info.id <= 0 || info.id != presetId || info.plugin != pluginKind)
        return false;

    // Relative sample paths in its state resolve against the preset's own sample folders.
    const auto file = fileFromPath (info.filePath);
    pointSampleImportsAt (synthModel, file);
    if (presetLibrary->loadPresetFile (*this, file) != PresetLoadResult::ok)
        return false;

    // Set directly: start-up does not rewrite "last_session.json".
    synthModel.currentPresetId = presetId;
    return true;
}

//==============================================================================
const juce::String SynthProcessor::getName() const { return "Lumivarex Synthesizer"; }

//==============================================================================
// Preparation for playback

void SynthProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Hosts prepare while their audio thread still processes: from here on a block is silent and
    // this waits for the one running, so no engine is replaced under it.
    const EngineUseGate::Replacement replacing (synthEngine.engineUse);
    if (sampleRate > 0.0)
        preparedRate.store (sampleRate, std::memory_order_release);
    // The engines the rate needs are made first, without the edit lock; those left over go after it.
    const auto engines = makeEnginesForRate (synthModel, sampleRate, samplesPerBlock);
    // Chains, racks and their processors are prepared as they stand: no edit or restore meanwhile.
    const juce::ScopedLock lock (synthModel.getEditLock());

    if (sampleRate > 0.0)
        setRateAndBufferSizeDetails (sampleRate, samplesPerBlock > 0 ? samplesPerBlock : synthEngine.hostBlockSize);
    synthEngine.prepare (sampleRate, samplesPerBlock);
    synthModel.prepareToPlay (sampleRate, *engines);
    synthEngine.startPlayback (std::max (getTotalNumInputChannels(), getTotalNumOutputChannels()), readHostBlock());
    reportRackLatency();
}

void SynthProcessor::reportRackLatency()
{
    // Under the edit lock, as an edit of the rack already reports it: two host threads restoring or
    // preparing at once would otherwise both write JUCE's latency, which is a plain number.
    const juce::ScopedLock lock (synthModel.getEditLock());
    setLatencySamples (MasterFxChain::latencyOf (synthModel.masterFxSlots, preparedSampleRate()));
}

void SynthProcessor::releaseResources() {}

//==============================================================================
// Audio block processing

// audio thread
void SynthProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    synthEngine.process (buffer, midi, readHostBlock());
}

// audio thread
void SynthProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The engine still hears every note-off, pedal and all-notes-off, so no note is left hanging
    // when the bypass ends; the host hears silence, not the side-chain input.
    synthEngine.process (buffer, midi, readHostBlock());
    buffer.clear();
}

// audio thread
SynthEngine::HostBlock SynthProcessor::readHostBlock() const noexcept
{
    SynthEngine::HostBlock host;
    host.sampleRate = preparedSampleRate();
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                host.tempo = *bpm;
    if (const auto* bus = getBusCount (true) > 0 ? getBus (true, 0) : nullptr)
    {
        host.inputBus = bus->isEnabled() ? 1 : 0;
        host.inputBusChannels = bus->getNumberOfChannels();
    }
    return host;
}

double SynthProcessor::getTailLengthSeconds() const { return 2.0; }
bool SynthProcessor::acceptsMidi() const { return true; }
bool SynthProcessor::producesMidi() const { return false; }
bool SynthProcessor::hasEditor() const { return true; }
int SynthProcessor::getNumPrograms() { return 1; }
int SynthProcessor::getCurrentProgram() { return 0; }
void SynthProcessor::setCurrentProgram (int) {}
const juce::String SynthProcessor::getProgramName (int) { return "Default"; }
void SynthProcessor::changeProgramName (int, const juce::String&) {}

void SynthProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    saveProcessorState (synthModel, destData);
}

void SynthProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A foreign or unreadable block changes nothing, and tells nobody.
    if (! restoreProcessorState (synthModel, data, sizeInBytes))
        return;
    undoHistory.stateReplaced();
    reportRackLatency();

    onStateRestored.trigger();
}

bool SynthProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };

    if (! isMonoOrStereo (layouts.getMainOutputChannelSet()))
        return false;

    if (! layouts.inputBuses.isEmpty() && ! layouts.inputBuses[0].isDisabled()
        && ! isMonoOrStereo (layouts.inputBuses[0]))
        return false;

    return true;
}

} // namespace lumivarex

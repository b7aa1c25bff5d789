#include "engine/SynthProcessor.h"

#include "engine/ModShapes.h"
#include "graph/GraphPlanCompiler.h"
#include "engine/ParamDefs.h"
#include "platform/Environment.h"
#include "ui/SynthEditorLegacy.h"
#include "web/SynthEditor.h"

namespace lumivarex
{
SynthProcessor::SynthProcessor (std::unique_ptr<PresetLibraryService> library)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, "LumivarexSynth", createParameterLayout()),
      presetLibrary (library != nullptr ? std::move (library) : createDefaultPresetLibrary())
{
    for (auto& enabled : oscEnabled)
        enabled.exchange (true);

    // -1 makes the first audio block copy every chain, shape and oscillator modulation.
    chainSeenRevision.fill (-1);
    shapeSeenRevision.fill (-1);
    oscModSeenRevision.fill (-1);

    // The shape tables are process-wide; build them here so the audio thread only ever reads them.
    getShapeMorphTables();

    runStartUp();
}

SynthProcessor::~SynthProcessor() = default;

void SynthProcessor::runStartUp()
{
    // A host must never see start-up fail: every step degrades to an empty synthesiser.
    try
    {
        presetLibrary->openPresetDatabase();
        presetLibrary->openProgressionStore();
        presetLibrary->readCanvasSession (canvas);
        loadGroupLibrary (groupLibrary);
        readSampleBrowserSettings (sampleBrowserRoot);
        scanCache.loadFromDatabase();

        if (platform::isEnvironmentFlagOn ("LUMIVAREX_BLANK_INIT"))
            return;

        if (! platform::isEnvironmentFlagOn ("LUMIVAREX_HEADLESS"))
        {
            juce::String bankId;
            int64_t presetId = -1;
            presetLibrary->readLastSession (bankId, presetId);

            if (presetId >= 0 && loadPresetById (presetId))
                return;
        }

        const auto simpleSineId = presetLibrary->ensureFactorySimpleSine (*this);
        presetLibrary->ensureFactoryMultibandSplit (*this);
        presetLibrary->ensureFactoryVocalHumanoid (*this);

        if (simpleSineId > 0)
            loadPresetById (simpleSineId);
    }
    catch (...)
    {
    }
}

bool SynthProcessor::loadPresetById (int64_t presetId)
{
    for (const auto& info : presetLibrary->listPresetsForPlugin (pluginKind))
    {
        if (info.id != presetId)
            continue;

        if (presetLibrary->loadPresetFile (*this, juce::File (info.filePath)) != PresetLoadResult::ok)
            return false;

        currentPresetId = presetId;
        return true;
    }

    return false;
}

//==============================================================================
const juce::String SynthProcessor::getName() const { return "Lumivarex Synthesizer"; }

void SynthProcessor::prepareToPlay (double, int samplesPerBlock)
{
    if (samplesPerBlock > 0)
        blockSize = samplesPerBlock;
}

void SynthProcessor::releaseResources() {}

// audio thread
void SynthProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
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

juce::AudioProcessorEditor* SynthProcessor::createEditor()
{
    if (platform::isEnvironmentTrimmedOne ("LUMIVAREX_LEGACY_UI"))
    {
        auto* editor = new SynthEditorLegacy (*this);
        editor->setSize (SynthEditorLegacy::defaultWidth, SynthEditorLegacy::defaultHeight);
        return editor;
    }

    auto* editor = new SynthEditor (*this);
    editor->setSize (juce::jlimit (SynthEditor::minWidth, SynthEditor::maxWidth, canvas.winW),
                     juce::jlimit (SynthEditor::minHeight, SynthEditor::maxHeight, canvas.winH));
    return editor;
}

void SynthProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void SynthProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));

    if (onStateRestored)
        onStateRestored();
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

void SynthProcessor::compileGraphPlan()
{
    auto& set = publication.planWriteBuffer();
    lumivarex::compileGraphPlan (graphModel, chains, set);

    // The message thread's own copy, for readers such as the editors.
    graphPlan = set.plan;
    oscRouting = set.routing;
    warpSources = set.warpSources;

    publication.publishPlan();
    rebuildHooks->compileMidiRouting();
}

// audio thread
const AudioGraphFrame& SynthProcessor::acquireGraphForBlock() noexcept
{
    publication.acquire (audioGraph, chainSeenRevision);
    return audioGraph;
}

void SynthProcessor::setChainRebuildHooks (std::unique_ptr<ChainRebuildHooks> hooks)
{
    rebuildHooks = hooks != nullptr ? std::move (hooks) : std::make_unique<ChainRebuildHooks>();
}

bool SynthProcessor::isOscEnabled (int osc) const
{
    if (osc < 0 || osc >= numOscillators)
        return true;
    return oscEnabled[(size_t) osc].load();
}

void SynthProcessor::setOscEnabled (int osc, bool on)
{
    if (osc >= 0 && osc < numOscillators)
        oscEnabled[(size_t) osc].exchange (on);
}
} // namespace lumivarex

#include "engine/SynthProcessor.h"

#include "dsp/ModShapes.h"
#include "engine/MasterRateRenderer.h"
#include "engine/ParamDefs.h"
#include "engine/PlaybackPreparation.h"
#include "graph/GraphPlanCompiler.h"
#include "graph/NodeType.h"
#include "library/FactoryPresets.h"
#include "library/PresetFiles.h"
#include "library/StateSaveRestore.h"
#include "model/ModulationRouting.h"
#include "model/PluginRoutingRebuild.h"
#include "platform/Environment.h"
#include "samples/PresetSampleFolders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace lumivarex
{
namespace
{
uint16_t activeTargetsOf (const OscillatorGraphData::OscParamMods& mods) noexcept
{
    uint16_t active = 0;
    for (size_t t = 0; t < mods.size() && t < 16; ++t)
        active = (uint16_t) (active | (mods[t].isActive() ? 1u << t : 0u));
    return active;
}

bool isNoteEvent (const juce::MidiMessageMetadata& m, bool& isOn) noexcept
{
    if (m.numBytes < 3)
        return false;
    const int type = m.data[0] & 0xf0;
    if (type != 0x80 && type != 0x90)
        return false;
    isOn = type == 0x90 && m.data[2] > 0;
    return true;
}

bool holdsNoteOn (const juce::MidiBuffer& midi) noexcept
{
    bool isOn = false;
    for (const auto m : midi)
        if (isNoteEvent (m, isOn) && isOn)
            return true;
    return false;
}
} // namespace

SynthProcessor::SynthProcessor (std::unique_ptr<PresetLibraryService> library)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, "LumivarexSynth", createParameterLayout()),
      synthModel (synthEngine, parameters, [this] { return getSampleRate(); }),
      presetLibrary (library != nullptr ? std::move (library) : createDefaultPresetLibrary())
{
    // The shape tables are process-wide; build them here so the audio thread only ever reads them.
    getShapeMorphTables();

    parameterSource.bind (parameters);
    for (int o = 0; o < numOscillators; ++o)
    {
        audioOscMods[(size_t) o] = synthModel.oscData.getOscParamMods (o);
        audioOscModsActive[(size_t) o] = activeTargetsOf (audioOscMods[(size_t) o]);
    }

    // The midi lists the block rebuilds keep their room, so the block does not allocate. The
    // block's list swaps storage with the MIDI node engine's, so it needs the engine's room.
    synthEngine.hostMidiScratch.ensureSize (hostMidiScratchBytes);
    blockMidi.ensureSize (MidiNodeEngine::midiBufferBytes);
    pieceMidi.ensureSize (hostMidiScratchBytes);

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
        presetLibrary->readCanvasSession (synthModel.canvas);
        synthModel.groupLibrary.loadGroupLibrary();
        readSampleBrowserSettings (synthModel.sampleBrowserRoot);
        synthModel.setSampleLibraryFolder (synthModel.sampleBrowserRoot);
        synthModel.scanCache.loadFromDatabase();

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
    // Chains, racks and their processors are prepared as they stand: no edit or restore meanwhile.
    const juce::ScopedLock lock (synthModel.getEditLock());

    // A block size of 0 would leave nothing to render a host block in; keep the last one. Longer
    // host blocks render in pieces of maxRenderPiece samples, so no buffer (the master-rate ports
    // of a graph of mix points above all) grows with the host's block size; the time budget, the
    // priming blocks and the sidechain keep the host's size.
    if (samplesPerBlock > 0)
    {
        synthEngine.hostBlockSize = samplesPerBlock;
        synthEngine.blockSize = std::min (samplesPerBlock, SynthEngine::maxRenderPiece);
    }
    const bool rateKnown = sampleRate > 0.0;
    if (rateKnown)
        setRateAndBufferSizeDetails (sampleRate, synthEngine.hostBlockSize);

    // Rebuild the voice cache from the synthesiser's own list.
    synthEngine.voiceCache.fill (nullptr);
    const int voiceCount = std::min (synthEngine.voiceManager.getNumVoices(), (int) synthEngine.voiceCache.size());
    for (int i = 0; i < voiceCount; ++i)
        synthEngine.voiceCache[(size_t) i] = dynamic_cast<SynthVoice*> (synthEngine.voiceManager.juce::MPESynthesiser::getVoice (i));

    if (rateKnown)
        prepareNodeBuffers (synthEngine.masterRateContext, sampleRate);
    else
        prepareNodeBuffers (synthEngine.masterRateContext);
    synthModel.publication.setMasterRateBlockSize (synthEngine.blockSize);

    if (synthEngine.sidechainBuffer.getNumChannels() != 2 || synthEngine.sidechainBuffer.getNumSamples() != synthEngine.hostBlockSize)
        synthEngine.sidechainBuffer.setSize (2, synthEngine.hostBlockSize);
    synthEngine.sidechainBuffer.clear();
    synthEngine.masterRateContext.sidechain = &synthEngine.sidechainBuffer;

    synthEngine.capture.prepare (sampleRate);

    // Every sounding note ends here: voices are re-prepared and the note table starts empty.
    auto& context = synthEngine.voiceManager.getBlockContext();
    context.display = &synthEngine.display;
    context.oscMidiSourceMasks = synthEngine.midiNodeEngine.getRoutingMasks().oscMask.data();
    context.channelSources = synthEngine.midiNodeEngine.getChannelSources();
    context.pluginInputs = &synthModel.pluginRouting.getInputs();
    if (rateKnown)
        synthEngine.voiceManager.prepare (sampleRate, synthEngine.blockSize);
    else
        synthEngine.voiceManager.turnOffAllVoices (false);
    synthEngine.endAllNotesRequested.store (false);
    synthEngine.heldNotes.fill (false);
    for (auto& channel : synthEngine.heldNotesByChannel)
        channel.fill (false);

    for (auto* voice : synthEngine.voiceCache)
        if (voice != nullptr)
            for (int o = 0; o < numOscillators; ++o)
                assignNodeMeterRings (*voice, o, synthEngine.display);

    for (int o = 0; o < numOscillators; ++o)
        prepareChainProcessors (synthModel, o);

    // The voices were just reset, so the nodes' runtime state goes without note-offs.
    synthEngine.midiNodeEngine.prepare (rateKnown ? sampleRate : synthEngine.midiNodeEngine.getSampleRate(), synthEngine.blockSize);

    synthEngine.masterFx.prepare (rateKnown ? sampleRate : synthEngine.masterFx.sampleRate);
    prepareMasterRackProcessors (synthModel);
    // Every FX Split rack (voices, master-rate block, master slots) at the rate just prepared,
    // with the branch records that will be published next.
    syncSplitRacks (synthModel);

    synthEngine.blockTiming.setBudget (sampleRate, synthEngine.hostBlockSize);
    synthEngine.blockTiming.reset();

    // The hosted plug-ins, and the processors of the nodes that follow them, at the new rate.
    synthModel.pluginPool.prepare (rateKnown ? sampleRate : synthModel.pluginPool.getSampleRate(), synthEngine.blockSize);
    rebuildPluginRouting (synthModel);

    // The sample players at the new rate; every sounding sample stops. Samples already loaded
    // keep the rate they were decoded at. The rack player tests its notes against the MIDI
    // routing the MIDI node engine holds for the audio thread.
    synthModel.sampleRackPlayer.setSourceMasks (synthEngine.midiNodeEngine.getRoutingMasks().rackMask.data());
    synthModel.sampleRackBank.setSampleRate (sampleRate);
    synthModel.sampleRackPlayer.prepare (sampleRate, synthEngine.blockSize);
    synthModel.sampleInstrumentBank.setSampleRate (sampleRate);
    synthModel.sampleInstrumentEngine.setSourceMasks (synthEngine.midiNodeEngine.getRoutingMasks().instrumentMask.data());
    synthModel.sampleInstrumentEngine.prepare (sampleRate, synthEngine.blockSize);
    synthModel.sampleInstrumentEngine.syncVoices (synthModel.sampleInstrumentBank);
    synthModel.drumKitBank.setSampleRate (sampleRate);
    synthModel.drumVoiceEngine.prepare (sampleRate, synthEngine.blockSize);
    synthEngine.masterRateContext.drumKits = &synthModel.drumKitBank;
    synthEngine.masterRateContext.drumEngine = &synthModel.drumVoiceEngine;
    synthModel.samplePreviewPlayer.prepare (sampleRate, synthEngine.blockSize);

    synthEngine.hostMidiScratch.ensureSize (hostMidiScratchBytes);
    blockMidi.ensureSize (MidiNodeEngine::midiBufferBytes);
    pieceMidi.ensureSize (hostMidiScratchBytes);

    // Every note has ended: the mix-point nodes start from silence, the master volume at its value.
    if (auto* masterRate = synthEngine.masterRateContext.processors.get())
        for (int i = 0; i < MasterRateContext::numProcessors; ++i)
            masterRate[i].restart();
    masterRateRestartPending = false;
    synthEngine.lastMasterGain = parameterSource.masterVolume();

    // Two silent blocks run every engine once at the new rate without consuming any notes.
    juce::AudioBuffer<float> priming (std::max ({ 2, getTotalNumInputChannels(), getTotalNumOutputChannels() }), synthEngine.hostBlockSize);
    juce::MidiBuffer noMidi;
    synthEngine.primingBlocks = true;
    for (int i = 0; i < 2; ++i)
    {
        priming.clear();
        processBlock (priming, noMidi);
    }
    synthEngine.primingBlocks = false;
    synthEngine.blockTiming.reset();
}

void SynthProcessor::releaseResources() {}

//==============================================================================
// Audio block processing

// audio thread
void SynthProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The time is the host block's, against the host block's budget.
    const int64_t startTicks = juce::Time::getHighResolutionTicks();
    const int n = buffer.getNumSamples();
    // The hosted plug-ins' buffers hold at most PluginPool::maxBlockSize samples.
    const int piece = std::clamp (synthEngine.blockSize, 1, PluginPool::maxBlockSize);
    if (n <= piece)
    {
        if (renderBlock (buffer, midi))
            recordBlockTime (synthEngine.blockTiming, startTicks);
        return;
    }

    // Every buffer was sized for blockSize samples: a longer host block runs in pieces, each
    // with the events that fall inside it.
    bool rendered = false;
    constexpr int maxChannels = 32;
    float* channels[maxChannels] {};
    const int numChannels = std::min (buffer.getNumChannels(), maxChannels);
    for (int start = 0; start < n; start += piece)
    {
        const int length = std::min (piece, n - start);
        for (int c = 0; c < numChannels; ++c)
            channels[c] = buffer.getWritePointer (c, start);
        juce::AudioBuffer<float> part (channels, numChannels, length);

        pieceMidi.clear();
        for (const auto m : midi)
            if (m.samplePosition >= start && m.samplePosition < start + length)
                pieceMidi.addEvent (m.data, m.numBytes, m.samplePosition - start);

        rendered = renderBlock (part, pieceMidi) || rendered;
    }
    if (rendered)
        recordBlockTime (synthEngine.blockTiming, startTicks);
}

// audio thread
bool SynthProcessor::renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    // What this block takes from a publication may be freed only once the count moves on.
    synthEngine.audioBlockSerial.fetch_add (1);
    synthEngine.audioThreadId.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
    if (synthEngine.voiceProcessorsAreHeld())
    {
        // A restore is restarting the voices' processors: this block sounds nothing.
        buffer.clear();
        synthEngine.audioBlockSerial.fetch_add (1);
        return false;
    }
    {
        juce::ScopedNoDenormals noDenormals;
        const int n = buffer.getNumSamples();

        if (synthEngine.endAllNotesRequested.exchange (false, std::memory_order_acquire))
        {
            synthEngine.voiceManager.turnOffAllVoices (false);
            synthEngine.heldNotes.fill (false);
            for (auto& channel : synthEngine.heldNotesByChannel)
                channel.fill (false);
            // A restored state starts its global-mode modulations from the beginning.
            for (auto& row : synthEngine.oscGlobalPhase)
                row.fill (0.0f);
            for (auto& osc : synthEngine.chainGlobalPhase)
                for (auto& node : osc)
                    node.fill (0.0f);
            // Nothing sounds now: everything starts as in an instance that was just prepared. The
            // mix-point nodes of the plan restart when the plan runs (only those, not all 512).
            masterRateRestartPending = true;
            synthEngine.lastMasterGain = parameterSource.masterVolume();
            if (synthEngine.chainRestartRequested.exchange (false, std::memory_order_acquire))
                for (auto* voice : synthEngine.voiceCache)
                    if (voice != nullptr)
                        voice->restartChainsAtNextNote();
        }

        copySidechain (buffer, n);
        printAudioInDebugLine (buffer, n);
        buffer.clear();

        const bool scopeOn = synthEngine.performance.masterScopeOn.load (std::memory_order_relaxed);
        const bool phaseOutputOn = synthEngine.performance.phaseOutputOn.load (std::memory_order_relaxed);

        // Host MIDI through the note switches, then the editor's notes; left alone while priming.
        blockMidi.clear();
        for (const auto m : midi)
            blockMidi.addEvent (m.data, m.numBytes, m.samplePosition);
        if (! synthEngine.primingBlocks)
        {
            filterHostNotes (blockMidi, synthEngine.hostMidiScratch, synthEngine.noteDisplayFifo,
                             synthEngine.keyboardNotesEnabled.load (std::memory_order_relaxed), synthEngine.suppressedNotes);
            drainUiNoteEvents (synthEngine.uiNoteFifo, blockMidi);

            const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
            synthEngine.midiNodeEngine.process (blockMidi, n, rate, readHostTempo());
        }

        // Playing a note stops the sample preview (also while priming).
        if (holdsNoteOn (blockMidi))
            synthModel.samplePreviewPlayer.stop();

        synthEngine.midiMappings.learnFromMidi (blockMidi, parameters);
        synthEngine.midiMappings.applyMappings (blockMidi, parameters);

        readParameterSnapshot();

        {
            const auto& matrix = synthModel.modMatrixFeed.read();
            synthEngine.voiceManager.applyVoiceModulation (matrix.connections.data(), matrix.count, n);
        }

        synthEngine.masterPhaseRequests.apply (synthEngine.masterFxGlobalPhase);
        advanceGlobalPhases (n);

        synthModel.pluginRouting.clearSlotInputs (synthModel.pluginPool, n);

        clearNodeOutputs (synthEngine.masterRateContext, n);

        // The meters start every block at their floor; most already stand there, and a store to
        // each of the 3,000-odd values every block would cost more than the rest of an idle block.
        // Once floored they stay there until something raises one again.
        const auto floorMeter = [] (DisplayValue& v) noexcept
        {
            if (v.load (std::memory_order_relaxed) != -120.0f)
                v.store (-120.0f, std::memory_order_relaxed);
        };
        if (synthEngine.display.metersRaised.load (std::memory_order_relaxed))
        {
            synthEngine.display.metersRaised.store (false, std::memory_order_relaxed);
            for (auto* meters : { &synthEngine.display.vczChainMeters, &synthEngine.display.vlimChainMeters })
                for (auto& chain : *meters)
                    for (auto& node : chain)
                        for (auto& v : node)
                            floorMeter (v);
            for (auto* slots : { &synthEngine.display.vczMasterMeters, &synthEngine.display.vlimMasterMeters })
                for (auto& slot : *slots)
                    for (auto& v : slot)
                        floorMeter (v);
        }

        const double hostTempo = readHostTempo();
        synthEngine.voiceManager.getBlockContext().tempo = hostTempo;
        synthEngine.masterRateContext.tempo = hostTempo;

        synthEngine.voiceManager.renderNextBlock (buffer, blockMidi, 0, n);
        synthEngine.voiceManager.publishVoiceActivity();

        updateHeldNotes (blockMidi);
        renderMasterRateSteps (buffer, n, phaseOutputOn);

        synthEngine.masterFx.setTempo (hostTempo);

        runHostedPlugins (synthModel.pluginRouting, synthModel.pluginPool, audioGraph, buffer, blockMidi,
                          getSampleRate() > 0.0 ? getSampleRate() : synthModel.pluginPool.getSampleRate());

        if (const auto* rack = audioGraph.masterRack)
            synthEngine.masterFx.process (buffer, *rack, synthEngine.masterFxGlobalPhase, synthEngine.display);

        // The sample racks, then the sample instruments, then the preview.
        synthModel.sampleRackPlayer.process (synthModel.sampleRackBank, blockMidi, buffer);
        synthModel.sampleInstrumentEngine.render (synthModel.sampleInstrumentBank, blockMidi, buffer);
        synthModel.samplePreviewPlayer.render (buffer);

        const float gain = parameterSource.masterVolume();
        if (n > 0)
        {
            if (gain == synthEngine.lastMasterGain)
                buffer.applyGain (0, n, gain);
            else
                buffer.applyGainRamp (0, n, synthEngine.lastMasterGain, gain);
        }
        synthEngine.lastMasterGain = gain;

        synthEngine.outputScope.measurePeaks (buffer);
        synthEngine.capture.capture (buffer);
        if (scopeOn && buffer.getNumChannels() > 0)
            synthEngine.outputScope.write (buffer);
    }
    synthEngine.audioBlockSerial.fetch_add (1);
    return true;
}

// audio thread
void SynthProcessor::copySidechain (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    synthEngine.sidechainBuffer.clear();
    const int m = std::min (synthEngine.sidechainBuffer.getNumSamples(), n);
    const auto* bus = getBusCount (true) > 0 ? getBus (true, 0) : nullptr;
    if (bus == nullptr || ! bus->isEnabled() || m <= 0)
        return;

    // Input bus 0 starts at channel 0; a buffer with fewer channels than the bus gives those it has.
    const int busChannels = std::min (bus->getNumberOfChannels(), buffer.getNumChannels());
    const int count = std::min (synthEngine.sidechainBuffer.getNumChannels(), busChannels);
    if (buffer.hasBeenCleared())
        return;
    for (int c = 0; c < count; ++c)
        synthEngine.sidechainBuffer.copyFrom (c, 0, buffer, c, 0, m);
    if (busChannels == 1 && synthEngine.sidechainBuffer.getNumChannels() > 1)
        synthEngine.sidechainBuffer.copyFrom (1, 0, buffer, 0, 0, m);
}

// audio thread
void SynthProcessor::printAudioInDebugLine (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    if (audioInDebug < 0)
    {
        const char* value = std::getenv ("LUMIVAREX_AUDIOIN_DEBUG");
        audioInDebug = value != nullptr && std::strcmp (value, "1") == 0 ? 1 : 0;
    }
    if (audioInDebug == 0 || ++audioInDebugBlocks % 100 != 0)
        return;

    const auto* bus = getBusCount (true) > 0 ? getBus (true, 0) : nullptr;
    const int inBusEnabled = bus == nullptr ? -1 : (bus->isEnabled() ? 1 : 0);
    const int m = std::min (synthEngine.sidechainBuffer.getNumSamples(), n);
    const float sidechainPeak = synthEngine.sidechainBuffer.getNumChannels() > 0 && m > 0 ? synthEngine.sidechainBuffer.getMagnitude (0, 0, m) : 0.0f;

    const GraphPlan* plan = audioGraph.planSet != nullptr ? &audioGraph.planSet->plan : nullptr;
    const int stepCount = plan != nullptr ? std::clamp (plan->stepCount, 0, GraphPlan::maxSteps) : 0;
    const int listed = std::min (stepCount, 12);
    float audioInGain = -1.0f;
    char nodes[12 * 48 + 1] {};
    int used = 0;
    for (int s = 0; s < listed; ++s)
    {
        const PlanStep& step = plan->steps[s];
        if (step.nodeType == NodeType::AudioIn && step.osc >= 0 && step.osc < numOscillators && step.node >= 0
            && step.node < maxChainNodes && audioGraph.chains[step.osc] != nullptr)
            audioInGain = audioGraph.chains[step.osc]->chain.nodes[step.node].p[0];
        const int written = std::snprintf (nodes + used, sizeof (nodes) - (size_t) used, " {k=%d osc=%d ci=%d t=%d mr=%d}",
                                           (int) step.kind, step.osc, step.node, step.nodeType, plan->stepMasterRate[s] ? 1 : 0);
        used = std::min ((int) sizeof (nodes) - 1, used + std::max (0, written));
    }

    std::printf ("[plugin] bufCh=%d inBusEnabled=%d sidechainPeak=%.5f audioInGain=%.4f active=%d nodeCount=%d masterRateCount=%d nodes:%s\n",
                 buffer.getNumChannels(), inBusEnabled, (double) sidechainPeak, (double) audioInGain,
                 plan != nullptr && plan->hasMasterOut ? 1 : 0, plan != nullptr ? plan->stepCount : 0,
                 plan != nullptr ? plan->masterRateStepCount : 0, nodes);
    std::fflush (stdout);
}

// audio thread
void SynthProcessor::readParameterSnapshot() noexcept
{
    parameterSource.read (paramSnapshot, synthModel.oscEnabled);

    // The chains and the plan set as published; changed chains are flagged in the frame.
    const auto& frame = acquireGraphForBlock();

    // Modulations and custom shapes arrive whole through their publications; the revision only
    // says that something new was published.
    for (int o = 0; o < numOscillators; ++o)
    {
        const int32_t modRevision = synthModel.oscData.getOscModRevision (o);
        if (modRevision != synthEngine.oscModSeenRevision[(size_t) o])
        {
            audioOscMods[(size_t) o] = synthModel.oscData.acquireOscParamMods (o);
            audioOscModsActive[(size_t) o] = activeTargetsOf (audioOscMods[(size_t) o]);
            synthEngine.oscModSeenRevision[(size_t) o] = modRevision;
        }
    }

    auto& context = synthEngine.voiceManager.getBlockContext();
    context.planSet = frame.planSet;
    for (int o = 0; o < numOscillators; ++o)
    {
        context.chains[(size_t) o] = frame.chains[o] != nullptr ? &frame.chains[o]->chain : nullptr;
        context.oscParamMods[(size_t) o] = &audioOscMods[(size_t) o];
        context.oscModsActive[(size_t) o] = audioOscModsActive[(size_t) o];
    }
    context.oscGlobalPhases = synthEngine.oscGlobalPhase[0].data();
    context.chainGlobalPhases = synthEngine.chainGlobalPhase[0][0].data();
    // The port buffers sized for this block's plan.
    context.masterRatePorts = frame.planSet != nullptr ? frame.planSet->masterRatePorts : nullptr;
    synthEngine.masterRateContext.ports = context.masterRatePorts;
    context.display = &synthEngine.display;

    synthEngine.voiceManager.applyParameters (paramSnapshot);

    // Each node processor got its position's meter ring when it was made, so a copied chain
    // leaves the rings as they are.
    for (int o = 0; o < numOscillators; ++o)
        if (frame.chainChanged[o])
            synthEngine.voiceManager.chainChanged (o);

    for (int o = 0; o < numOscillators; ++o)
    {
        const int32_t revision = synthModel.oscData.getShapeRevision (o);
        if (revision == synthEngine.shapeSeenRevision[(size_t) o])
            continue;
        synthEngine.shapeSeenRevision[(size_t) o] = revision;
        synthEngine.voiceManager.setCustomShape (o, synthModel.oscData.acquireOscCustomShape (o));
    }

    context.publishDisplay = synthEngine.performance.phaseOutputOn.load (std::memory_order_relaxed);
}

// audio thread
void SynthProcessor::advanceGlobalPhases (int numSamples) noexcept
{
    const float rate = (float) getSampleRate();
    if (rate <= 0.0f || numSamples <= 0)
        return;
    const float n = (float) numSamples;

    const auto advance = [rate, n] (const KnobModSettings& m, float& phase) noexcept
    {
        if (! m.enabled || ! m.globalMode || ! (m.intervalMs > 0.0f) || m.pointCount <= 1)
            return;
        phase += n / (m.intervalMs * 0.001f * rate);
        if (m.type == KnobModSettings::typeLfo)
            phase -= std::floor (phase);
        else if (m.type == KnobModSettings::typeEnvelope)
            phase = std::min (phase, 1.0f);
    };

    // Only a running modulation moves (advance checks the same), and most oscillators have none.
    for (int o = 0; o < numOscillators; ++o)
        for (size_t i = 0; audioOscModsActive[(size_t) o] != 0 && i < synthEngine.oscGlobalPhase[(size_t) o].size(); ++i)
            if ((audioOscModsActive[(size_t) o] >> i) & 1u)
                advance (audioOscMods[(size_t) o][i], synthEngine.oscGlobalPhase[(size_t) o][i]);

    for (int o = 0; o < numOscillators; ++o)
    {
        const auto* snapshot = audioGraph.chains[o];
        if (snapshot == nullptr)
            continue;
        for (int k = 0; k < snapshot->globalModCount; ++k)
        {
            const int node = snapshot->globalMods[k] / numNodeParams;
            const int i = snapshot->globalMods[k] % numNodeParams;
            advance (snapshot->chain.nodes[node].paramMods[i], synthEngine.chainGlobalPhase[(size_t) o][(size_t) node][(size_t) i]);
        }
    }

    if (const auto* rack = audioGraph.masterRack)
    {
        const int count = std::clamp (rack->slotCount, 0, MasterFxSlots::maxSlots);
        for (int slot = 0; slot < count; ++slot)
            for (int i = 0; i < numNodeParams; ++i)
                advance (rack->slots[slot].paramMods[i], synthEngine.masterFxGlobalPhase[(size_t) slot][(size_t) i]);
    }
}

// audio thread
void SynthProcessor::updateHeldNotes (const juce::MidiBuffer& midi) noexcept
{
    for (const auto m : midi)
    {
        bool isOn = false;
        if (! isNoteEvent (m, isOn))
            continue;
        const int note = std::min ((int) m.data[1], 127);
        const int channel = (m.data[0] & 0xf0) == 0xf0 ? 1 : (m.data[0] & 0x0f) + 1;
        synthEngine.heldNotes[(size_t) note] = isOn;
        synthEngine.heldNotesByChannel[(size_t) channel - 1][(size_t) note] = isOn;
    }
}

// audio thread
void SynthProcessor::renderMasterRateSteps (juce::AudioBuffer<float>& buffer, int n, bool phaseOutputOn) noexcept
{
    auto& ctx = synthEngine.masterRateContext;
    ctx.heldNoteCount = 0;
    for (int note = 127; note >= 0 && ctx.heldNoteCount < MasterRateContext::maxHeldNotes; --note)
        if (synthEngine.heldNotes[(size_t) note])
            ctx.heldNoteList[ctx.heldNoteCount++] = note;
    ctx.hasHeldNotes = ctx.heldNoteCount > 0;
    ctx.firstHeldNote = ctx.hasHeldNotes ? ctx.heldNoteList[0] : -1;
    for (int c = 0; c < MasterRateContext::numMidiSources; ++c)
        std::copy (synthEngine.heldNotesByChannel[(size_t) c].begin(), synthEngine.heldNotesByChannel[(size_t) c].end(), ctx.heldBySource[c]);
    ctx.midi = &blockMidi;
    if (synthModel.chainNodeMidiMasks.acquireLatest())
        for (int o = 0; o < numOscillators; ++o)
            std::copy (synthModel.chainNodeMidiMasks.current()[(size_t) o].begin(), synthModel.chainNodeMidiMasks.current()[(size_t) o].end(),
                       ctx.nodeSourceMasks[o]);

    if (audioGraph.planSet == nullptr)
        return;
    const GraphPlan& plan = audioGraph.planSet->plan;
    if (std::exchange (masterRateRestartPending, false))
    {
        // After a restore the plan's mix-point nodes start from silence, as when just prepared.
        for (int k = 0; k < std::clamp (plan.masterRateStepCount, 0, GraphPlan::maxSteps); ++k)
        {
            const int s = plan.masterRateSteps[k];
            if (s < 0 || s >= GraphPlan::maxSteps)
                continue;
            const PlanStep& step = plan.steps[s];
            if (step.kind != PlanStep::chainNode || step.osc < 0 || step.osc >= numOscillators || step.node < 0)
                continue;
            const NodeChain* chain = synthEngine.voiceManager.getBlockContext().chains[(size_t) step.osc];
            if (chain != nullptr && step.node < chain->usedNodeCount())
                if (auto* p = ctx.processorFor (step.osc, step.node))
                    p->restartFor (chain->nodes[step.node].type);
        }
    }
    if (plan.masterRateStepCount <= 0)
        return;

    renderMasterRate (ctx, plan, synthEngine.voiceManager.getBlockContext().chains, n);

    const int out = plan.masterOutStep;
    if (out >= 0 && out < std::min (plan.stepCount, GraphPlan::maxSteps) && plan.stepMasterRate[out])
    {
        if (const auto* port = ctx.output (out, 0))
        {
            const int length = std::min (n, port->getNumSamples());
            const int channels = std::min (port->getNumChannels(), buffer.getNumChannels());
            if (length > 0 && ! port->hasBeenCleared())
                for (int c = 0; c < channels; ++c)
                    buffer.addFrom (c, 0, *port, c, 0, length);
        }
    }

    if (! phaseOutputOn)
        return;
    const int count = std::clamp (plan.masterRateStepCount, 0, GraphPlan::maxSteps);
    for (int k = 0; k < count; ++k)
    {
        const int s = plan.masterRateSteps[k];
        if (s < 0 || s >= GraphPlan::maxSteps)
            continue;
        const PlanStep& step = plan.steps[s];
        if (step.kind != PlanStep::chainNode || step.osc < 0 || step.osc >= numOscillators || step.node < 0
            || step.node >= maxChainNodes)
            continue;
        const NodeProcessor* p = ctx.processorFor (step.osc, step.node);
        auto& phases = synthEngine.display.modulation.chainPhase[(size_t) step.osc][(size_t) step.node];
        auto& effective = synthEngine.display.modulation.chainEffective[(size_t) step.osc][(size_t) step.node];
        for (int i = 0; i < numNodeParams; ++i)
        {
            phases[(size_t) i].store (p != nullptr ? p->slots.phases[i] : 0.0f, std::memory_order_relaxed);
            effective[(size_t) i].store (p != nullptr ? p->slots.params[i] : 0.0f, std::memory_order_relaxed);
        }
    }
}

// audio thread
double SynthProcessor::readHostTempo() const noexcept
{
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                return *bpm;
    return 120.0;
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

// audio thread
const AudioGraphFrame& SynthProcessor::acquireGraphForBlock() noexcept
{
    synthModel.publication.acquire (audioGraph, synthEngine.chainSeenRevision);
    // A chain that moved nodes comes with their engines' moves, done before it first runs.
    for (int o = 0; o < numOscillators; ++o)
    {
        int32_t revision = audioGraph.chains[o] != nullptr ? audioGraph.chains[o]->revision : 0;
        auto& state = synthEngine.engineMovesState[(size_t) o];
        if (revision > 0 && state.load (std::memory_order_relaxed) == revision
            && state.compare_exchange_strong (revision, -1, std::memory_order_acquire))
        {
            synthEngine.applyEngineMoves (o);
            state.store (0, std::memory_order_release);
        }
    }
    return audioGraph;
}

} // namespace lumivarex

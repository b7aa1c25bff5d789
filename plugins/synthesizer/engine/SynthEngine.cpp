#include "engine/SynthEngine.h"

#include "engine/MasterRateRenderer.h"
#include "engine/PlaybackPreparation.h"
#include "graph/PluginPool.h"
#include "engine/PluginRouting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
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

SynthEngine::SynthEngine()
{
    // -1 makes the first audio block copy every chain, shape and oscillator modulation.
    chainSeenRevision.fill (-1);
    shapeSeenRevision.fill (-1);
    oscModSeenRevision.fill (-1);

    voiceManager.setMeterDisplay (&display);
    auto& context = voiceManager.getBlockContext();
    context.display = &display;
    context.runawayReports = &runawayReports;
    masterFx.runawayReports = &runawayReports;
    masterRateContext.sidechain = &sidechainBuffer;
    masterRateContext.grid = &voiceGrid;
    context.oscMidiSourceMasks = midiNodeEngine.getRoutingMasks().oscMask.data();
    context.channelSources = midiNodeEngine.getChannelSources();

    // The midi lists the block rebuilds keep their room, so the block does not allocate. The
    // block's list swaps storage with the MIDI node engine's, so it needs the engine's room.
    hostMidiScratch.ensureSize (hostMidiScratchBytes);
    blockMidi.ensureSize (MidiNodeEngine::midiBufferBytes);
    pieceMidi.ensureSize (hostMidiScratchBytes);
}

void SynthEngine::connect (const ModelPublications& model, juce::AudioProcessorValueTreeState& hostParameters)
{
    published = &model;
    parameters = &hostParameters;
    parameterSource.bind (hostParameters);
    for (int o = 0; o < numOscillators; ++o)
    {
        audioOscMods[(size_t) o] = published->oscData.getOscParamMods (o);
        audioOscModsActive[(size_t) o] = activeTargetsOf (audioOscMods[(size_t) o]);
    }
}

//==============================================================================
// Preparation for playback

void SynthEngine::prepare (double sampleRate, int samplesPerBlock)
{
    engineUse.expectReplacing();
    // A block size of 0 would leave nothing to render a host block in; keep the last one. Longer
    // host blocks render in pieces of maxRenderPiece samples, so no buffer (the master-rate ports
    // of a graph of mix points above all) grows with the host's block size; the time budget, the
    // priming blocks and the sidechain keep the host's size.
    if (samplesPerBlock > 0)
    {
        hostBlockSize = samplesPerBlock;
        blockSize = std::min (samplesPerBlock, maxRenderPiece);
    }
    const bool rateKnown = sampleRate > 0.0;

    // Rebuild the voice cache from the synthesiser's own list.
    voiceCache.fill (nullptr);
    const int voiceCount = std::min (voiceManager.getNumVoices(), (int) voiceCache.size());
    for (int i = 0; i < voiceCount; ++i)
        voiceCache[(size_t) i] = dynamic_cast<SynthVoice*> (voiceManager.juce::MPESynthesiser::getVoice (i));

    if (rateKnown)
        prepareNodeBuffers (masterRateContext, sampleRate);
    else
        prepareNodeBuffers (masterRateContext);

    if (sidechainBuffer.getNumChannels() != 2 || sidechainBuffer.getNumSamples() != hostBlockSize)
        sidechainBuffer.setSize (2, hostBlockSize);
    sidechainBuffer.clear();
    masterRateContext.sidechain = &sidechainBuffer;

    capture.prepare (sampleRate);

    // Every sounding note ends here: voices are re-prepared and the note table starts empty.
    auto& context = voiceManager.getBlockContext();
    context.display = &display;
    context.oscMidiSourceMasks = midiNodeEngine.getRoutingMasks().oscMask.data();
    context.channelSources = midiNodeEngine.getChannelSources();
    context.pluginInputs = &published->pluginRouting.getInputs();
    if (rateKnown)
        voiceManager.prepare (sampleRate, blockSize);
    else
        voiceManager.turnOffAllVoices (false);
    endAllNotesRequested.store (false);
    heldNotes.fill (false);
    for (auto& channel : heldNotesByChannel)
        channel.fill (false);
    ++heldNotesRevision;

    for (auto* voice : voiceCache)
        if (voice != nullptr)
            for (int o = 0; o < numOscillators; ++o)
                assignNodeMeterRings (*voice, o, display);

    // The voices were just reset, so the nodes' runtime state goes without note-offs.
    midiNodeEngine.prepare (rateKnown ? sampleRate : midiNodeEngine.getSampleRate(), blockSize);

    masterFx.prepare (rateKnown ? sampleRate : masterFx.sampleRate);
    if (rateKnown)
        voiceGrid.prepare (sampleRate);
    masterRateContext.grid = &voiceGrid;
    for (auto* guard : { &voicesGuard, &masterRateGuard, &outputGuard })
        guard->prepare (rateKnown ? sampleRate : masterFx.sampleRate);

    blockTiming.setBudget (sampleRate, hostBlockSize);
    blockTiming.reset();

    masterRateContext.drumKits = &published->drumKits;
    masterRateContext.drumEngine = &published->drumEngine;

    hostMidiScratch.ensureSize (hostMidiScratchBytes);
    blockMidi.ensureSize (MidiNodeEngine::midiBufferBytes);
    pieceMidi.ensureSize (hostMidiScratchBytes);
}

// Priming ends where a step of the voices begins.
static_assert (SynthEngine::primingSamples % StepGrid::voiceStepLength == 0);

void SynthEngine::startPlayback (int numChannels, const HostBlock& host)
{
    engineUse.expectReplacing();
    // Every note has ended: the mix-point nodes start from silence, the master volume at its value.
    if (auto* masterRate = masterRateContext.processors.get())
        for (int i = 0; i < MasterRateContext::numProcessors; ++i)
            masterRate[i].restart();
    masterRateRestartPending = false;
    lastMasterGain = stepGainFrom = stepGainTo = parameterSource.masterVolume();
    voiceGrid.restart();

    // Silent blocks of the host's size run every engine at the new rate without consuming any
    // notes, over the same span of samples whatever that size: what the engines carry through a
    // reset (glides, smoothers under modulation) then stands alike at every block size.
    juce::AudioBuffer<float> priming (std::max (2, numChannels), std::min (hostBlockSize, primingSamples));
    juce::MidiBuffer noMidi;
    primingBlocks = true;
    for (int done = 0; done < primingSamples;)
    {
        const int n = std::min (priming.getNumSamples(), primingSamples - done);
        juce::AudioBuffer<float> part (priming.getArrayOfWritePointers(), priming.getNumChannels(), n);
        part.clear();
        process (part, noMidi, host);
        done += n;
    }
    primingBlocks = false;
    // The rack starts from silence as after preparation, however long the host's priming blocks
    // were, so that its first note sounds alike at every block size; the voices' grid, the mix
    // points and the voices' global phases moved on by the priming's fixed span, a whole number
    // of steps.
    masterFx.startAfresh();
    for (auto& row : masterFxGlobalPhase)
        row.fill (0.0f);
    blockTiming.reset();
}

//==============================================================================
// Audio block processing

// audio thread
void SynthEngine::process (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, const HostBlock& host) noexcept
{
    const EngineUseGate::Block block (engineUse);
    if (! block.entered())
    {
        buffer.clear();
        return;
    }

    // The time is the host block's, against the host block's budget.
    const int64_t startTicks = juce::Time::getHighResolutionTicks();
    lastBlockStartTicks.store (startTicks, std::memory_order_relaxed);
    const int n = buffer.getNumSamples();
    // The hosted plug-ins' buffers hold at most PluginPool::maxBlockSize samples.
    const int piece = std::clamp (blockSize, 1, PluginPool::maxBlockSize);
    if (n <= std::min (piece, voiceGrid.samplesLeft()))
    {
        if (renderBlock (buffer, midi, host))
            recordBlockTime (blockTiming, startTicks);
        return;
    }

    // A run ends where a step of the voices' grid ends, and every buffer was sized for blockSize
    // samples: the block runs in pieces, each with the events that fall inside it.
    bool rendered = false;
    constexpr int maxChannels = 32;
    float* channels[maxChannels] {};
    const int numChannels = std::min (buffer.getNumChannels(), maxChannels);
    for (int start = 0, length = 0; start < n; start += length)
    {
        length = std::min ({ piece, n - start, voiceGrid.samplesLeft() });
        for (int c = 0; c < numChannels; ++c)
            channels[c] = buffer.getWritePointer (c, start);
        juce::AudioBuffer<float> part (channels, numChannels, length);

        pieceMidi.clear();
        for (const auto m : midi)
            if (m.samplePosition >= start && m.samplePosition < start + length)
                pieceMidi.addEvent (m.data, m.numBytes, m.samplePosition - start);

        rendered = renderBlock (part, pieceMidi, host) || rendered;
    }
    if (rendered)
        recordBlockTime (blockTiming, startTicks);
}

// audio thread
bool SynthEngine::renderBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, const HostBlock& host) noexcept
{
    // What this block takes from a publication may be freed only once the count moves on.
    audioBlockSerial.fetch_add (1);
    audioThreadId.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
    if (voiceProcessorsAreHeld())
    {
        // A restore is restarting the voices' processors: this block sounds nothing.
        buffer.clear();
        voiceGrid.advance (buffer.getNumSamples());
        audioBlockSerial.fetch_add (1);
        return false;
    }
    {
        juce::ScopedNoDenormals noDenormals;
        const int n = buffer.getNumSamples();

        if (endAllNotesRequested.exchange (false, std::memory_order_acquire))
        {
            voiceManager.turnOffAllVoices (false);
            heldNotes.fill (false);
            for (auto& channel : heldNotesByChannel)
                channel.fill (false);
            ++heldNotesRevision;
            // A restored state starts its global-mode modulations from the beginning.
            for (auto& row : oscGlobalPhase)
                row.fill (0.0f);
            for (auto& osc : chainGlobalPhase)
                for (auto& node : osc)
                    node.fill (0.0f);
            // Nothing sounds now: everything starts as in an instance that was just prepared. The
            // mix-point nodes of the plan restart when the plan runs (only those, not all 512).
            masterRateRestartPending = true;
            lastMasterGain = stepGainFrom = stepGainTo = parameterSource.masterVolume();
            voiceGrid.restart();
            if (chainRestartRequested.exchange (false, std::memory_order_acquire))
                for (auto* voice : voiceCache)
                    if (voice != nullptr)
                        voice->restartChainsAtNextNote();
        }

        // Where a step of the voices' grid begins, its parameters, modulation and per-step work
        // are taken; a step the host's block ends inside of goes on from where it stopped.
        const bool stepBegins = voiceGrid.atStepStart();
        copySidechain (buffer, n, host);
        printAudioInDebugLine (buffer, n, host);
        buffer.clear();

        const bool scopeOn = performance.masterScopeOn.load (std::memory_order_relaxed);
        const bool phaseOutputOn = performance.phaseOutputOn.load (std::memory_order_relaxed);

        // Host MIDI through the note switches, then the editor's notes; left alone while priming.
        blockMidi.clear();
        for (const auto m : midi)
            blockMidi.addEvent (m.data, m.numBytes, m.samplePosition);
        if (! primingBlocks)
        {
            filterHostNotes (blockMidi, hostMidiScratch, noteDisplayFifo,
                             keyboardNotesEnabled.load (std::memory_order_relaxed), suppressedNotes);
            drainUiNoteEvents (uiNoteFifo, blockMidi);

            const double rate = host.sampleRate > 0.0 ? host.sampleRate : 44100.0;
            if (! (skipsIdleWork && blockMidi.isEmpty() && midiNodeEngine.isResting (n, rate)))
                midiNodeEngine.process (blockMidi, n, rate, host.tempo);
        }

        // Playing a note stops the sample preview (also while priming).
        if (holdsNoteOn (blockMidi))
            published->samples.stopPreview();

        midiMappings.learnFromMidi (blockMidi, *parameters);
        midiMappings.applyMappings (blockMidi, *parameters);

        readParameterSnapshot();

        auto& context = voiceManager.getBlockContext();
        if (stepBegins)
        {
            if (stepParameters.revision != paramSnapshot.revision || stepParameters.revision == 0)
                stepParameters = paramSnapshot;
            context.parameters = &stepParameters;
            const auto& matrix = published->modMatrixFeed.read();
            context.modMatrix = matrix.connections.data();
            context.modConnectionCount = matrix.count;
            advanceGlobalPhases (voiceGrid.step(), host.sampleRate);
        }

        masterPhaseRequests.apply (masterFxGlobalPhase);

        published->pluginRouting.clearSlotInputs (published->pluginPool, n);

        clearNodeOutputs (masterRateContext, n);

        // The meters start every block at their floor; most already stand there, and a store to
        // each of the 3,000-odd values every block would cost more than the rest of an idle block.
        // Once floored they stay there until something raises one again.
        const auto floorMeter = [] (DisplayValue& v) noexcept
        {
            if (v.load (std::memory_order_relaxed) != -120.0f)
                v.store (-120.0f, std::memory_order_relaxed);
        };
        const bool allRaised = display.metersRaised.load (std::memory_order_relaxed);
        if (allRaised)
        {
            display.metersRaised.store (false, std::memory_order_relaxed);
            for (auto* meters : { &display.vczChainMeters, &display.vlimChainMeters })
                for (auto& chain : *meters)
                    for (auto& node : chain)
                        for (auto& v : node)
                            floorMeter (v);
        }
        // The master rack's rows, when one of them is no longer shown.
        if (allRaised || display.masterMetersRaised.load (std::memory_order_relaxed))
        {
            display.masterMetersRaised.store (false, std::memory_order_relaxed);
            for (auto* slots : { &display.vczMasterMeters, &display.vlimMasterMeters })
                for (auto& slot : *slots)
                    for (auto& v : slot)
                        floorMeter (v);
        }

        const double hostTempo = host.tempo;
        if (stepBegins)
        {
            context.tempo = hostTempo;
            masterRateContext.tempo = hostTempo;
            takeStepNotes (blockMidi);
        }

        voiceManager.renderRun (buffer, blockMidi, voiceGrid);
        if (guardStage (voicesGuard, buffer, n, { RunawaySource::voices }, &SynthEngine::nameVoicesRunaway))
            stopVoicesAfterRunaway();
        voiceManager.publishVoiceActivity();

        updateHeldNotes (blockMidi);
        renderMasterRateSteps (buffer, n, phaseOutputOn);
        if (audioGraph.planSet != nullptr && audioGraph.planSet->plan.masterRateStepCount > 0
            && guardStage (masterRateGuard, buffer, n, { RunawaySource::masterRate }, &SynthEngine::nameMasterRateRunaway))
            masterRateRestartPending = true;

        masterFx.setTempo (hostTempo);

        runHostedPlugins (published->pluginRouting, published->pluginPool, audioGraph, buffer, blockMidi,
                          host.sampleRate > 0.0 ? host.sampleRate : published->pluginPool.getSampleRate(), voiceGrid);

        if (const auto* rack = audioGraph.masterRack)
            masterFx.process (buffer, *rack, masterFxGlobalPhase, display);

        // The sample layer adds its racks, instruments and preview after the master rack.
        published->samples.render (blockMidi, buffer, voiceGrid);

        applyMasterVolume (buffer, n, stepBegins);
        if (guardStage (outputGuard, buffer, n, { RunawaySource::output }))
        {
            // Hosted plug-ins, samples or the master volume, or what several stages gave together:
            // everything of the instance starts afresh.
            stopVoicesAfterRunaway();
            masterRateRestartPending = true;
            masterFx.restartAfterRunaway();
        }

        outputScope.measurePeaks (buffer);
        capture.capture (buffer);
        if (scopeOn && buffer.getNumChannels() > 0)
            outputScope.write (buffer);
        voiceGrid.advance (n);
    }
    audioBlockSerial.fetch_add (1);
    return true;
}

// audio thread
void SynthEngine::applyMasterVolume (juce::AudioBuffer<float>& buffer, int n, bool stepBegins) noexcept
{
    if (stepBegins)
    {
        stepGainFrom = lastMasterGain;
        stepGainTo = parameterSource.masterVolume();
    }
    if (n > 0)
    {
        if (stepGainFrom == stepGainTo)
        {
            buffer.applyGain (0, n, stepGainTo);
        }
        else
        {
            const auto at = [this] (int position)
            { return stepGainFrom + (stepGainTo - stepGainFrom) * (float) position / (float) voiceGrid.stepLength(); };
            buffer.applyGainRamp (0, n, at (voiceGrid.position()), at (voiceGrid.position() + n));
        }
    }
    if (n >= voiceGrid.samplesLeft())
        lastMasterGain = stepGainTo;
}

// audio thread
bool SynthEngine::guardStage (RunawayGuard& guard, juce::AudioBuffer<float>& buffer, int n, RunawaySource source,
                              RunawaySource (SynthEngine::*name) (int) noexcept) noexcept
{
    n = std::min (n, buffer.getNumSamples());
    if (buffer.hasBeenCleared() || buffer.getNumChannels() < 1 || n <= 0)
        return false;
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : left;
    float peak = RunawayGuard::peakOf (left, right, n);
    if (peak <= RunawayGuard::ceiling && ! guard.acting())
        return false;
    if (! (peak <= std::numeric_limits<float>::max()))
    {
        // What is not a number becomes silence and is said as such; only the rest can run away.
        finiteOutput.clean (buffer, n);
        peak = RunawayGuard::peakOf (left, right, n);
    }
    const unsigned outcome = guard.process (left, right, n, peak);
    if ((outcome & RunawayGuard::ranAway) != 0)
        runawayReports.post (name != nullptr ? (this->*name) (n) : source);
    return (outcome & RunawayGuard::fadedOut) != 0;
}

// audio thread
RunawaySource SynthEngine::nameVoicesRunaway (int) noexcept
{
    RunawaySource source { RunawaySource::voices };
    if (audioGraph.planSet == nullptr)
        return source;
    const GraphPlan& plan = audioGraph.planSet->plan;
    const int stepCount = std::clamp (plan.stepCount, 0, GraphPlan::maxSteps);
    const int out = plan.masterOutStep;
    if (out < 0 || out >= stepCount)
        return source;
    // Every voice's output is what this one step handed the master output: its sum went beyond.
    int fed = -1;
    for (int k = 0; k < std::clamp (plan.steps[out].inputCount, 0, PlanStep::maxInputs); ++k)
    {
        const int from = plan.steps[out].inputs[k].sourceStep;
        if (from < 0 || from >= stepCount || plan.stepMasterRate[from] || (fed >= 0 && from != fed))
            return source;
        fed = from;
    }
    if (fed < 0)
        return source;
    const PlanStep& step = plan.steps[fed];
    if (step.osc < 0 || step.osc >= numOscillators || (step.kind != PlanStep::chainNode && step.kind != PlanStep::oscillator))
        return source;
    source.osc = (int8_t) step.osc;
    source.node = (int16_t) (step.kind == PlanStep::chainNode ? step.node : -1);
    source.type = (int16_t) (step.kind == PlanStep::chainNode ? step.nodeType : -1);
    return source;
}

// audio thread
RunawaySource SynthEngine::nameMasterRateRunaway (int n) noexcept
{
    RunawaySource source { RunawaySource::masterRate };
    if (audioGraph.planSet == nullptr)
        return source;
    const GraphPlan& plan = audioGraph.planSet->plan;
    for (int k = 0; k < std::clamp (plan.masterRateStepCount, 0, GraphPlan::maxSteps); ++k)
    {
        const int s = plan.masterRateSteps[k];
        if (s < 0 || s >= GraphPlan::maxSteps || plan.steps[s].kind != PlanStep::chainNode)
            continue;
        for (int p = 0; p < GraphPlan::numPorts; ++p)
        {
            const auto* port = masterRateContext.output (s, p);
            if (port == nullptr || port->hasBeenCleared() || port->getNumChannels() < 1)
                continue;
            const int length = std::min (n, port->getNumSamples());
            const float* l = port->getReadPointer (0);
            const float* r = port->getNumChannels() > 1 ? port->getReadPointer (1) : l;
            if (! (RunawayGuard::peakOf (l, r, length) <= RunawayGuard::ceiling))
            {
                const PlanStep& step = plan.steps[s];
                source.osc = (int8_t) step.osc;
                source.node = (int16_t) step.node;
                source.type = (int16_t) step.nodeType;
                return source;
            }
        }
    }
    return source;
}

// audio thread
void SynthEngine::stopVoicesAfterRunaway() noexcept
{
    voiceManager.turnOffAllVoices (false);
    for (auto* voice : voiceCache)
        if (voice != nullptr)
            voice->restartChainsAtNextNote();
}

// audio thread
void SynthEngine::copySidechain (juce::AudioBuffer<float>& buffer, int n, const HostBlock& host) noexcept
{
    sidechainBuffer.clear();
    const int m = std::min (sidechainBuffer.getNumSamples(), n);
    if (host.inputBus <= 0 || m <= 0)
        return;

    // Input bus 0 starts at channel 0; a buffer with fewer channels than the bus gives those it has.
    const int busChannels = std::min (host.inputBusChannels, buffer.getNumChannels());
    const int count = std::min (sidechainBuffer.getNumChannels(), busChannels);
    if (buffer.hasBeenCleared())
        return;
    for (int c = 0; c < count; ++c)
        sidechainBuffer.copyFrom (c, 0, buffer, c, 0, m);
    if (busChannels == 1 && sidechainBuffer.getNumChannels() > 1)
        sidechainBuffer.copyFrom (1, 0, buffer, 0, 0, m);
}

// audio thread
void SynthEngine::printAudioInDebugLine (const juce::AudioBuffer<float>& buffer, int n, const HostBlock& host) noexcept
{
    if (audioInDebug < 0)
    {
        const char* value = std::getenv ("LUMIVAREX_AUDIOIN_DEBUG");
        audioInDebug = value != nullptr && std::strcmp (value, "1") == 0 ? 1 : 0;
    }
    if (audioInDebug == 0 || ++audioInDebugBlocks % 100 != 0)
        return;

    const int inBusEnabled = host.inputBus;
    const int m = std::min (sidechainBuffer.getNumSamples(), n);
    const float sidechainPeak = sidechainBuffer.getNumChannels() > 0 && m > 0 ? sidechainBuffer.getMagnitude (0, 0, m) : 0.0f;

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
void SynthEngine::readParameterSnapshot() noexcept
{
    // Read again only after a change: the count is taken before the values, so a change made
    // meanwhile is read now or at the next block.
    const uint32_t parameterChanges = parameterSource.changeCount();
    uint32_t oscSwitches = 0;
    for (int o = 0; o < numOscillators; ++o)
        oscSwitches |= published->oscEnabled[(size_t) o].load (std::memory_order_relaxed) ? 1u << o : 0u;
    if (! skipsIdleWork || paramSnapshot.revision == 0 || parameterChanges != seenParameterChanges
        || oscSwitches != seenOscSwitches)
    {
        seenParameterChanges = parameterChanges;
        seenOscSwitches = oscSwitches;
        // A new revision only when a value moved: the voices then skip comparing their settings.
        unsigned char before[sizeof (VoiceParameterSnapshot)];
        std::memcpy (before, &paramSnapshot, sizeof (before));
        parameterSource.read (paramSnapshot, published->oscEnabled);
        if (paramSnapshot.revision == 0 || std::memcmp (before, &paramSnapshot, sizeof (before)) != 0)
            paramSnapshot.revision = paramSnapshot.revision == std::numeric_limits<uint32_t>::max() ? 1u : paramSnapshot.revision + 1u;
    }

    // The chains and the plan set as published; changed chains are flagged in the frame.
    const auto& frame = acquireGraphForBlock();

    // Modulations and custom shapes arrive whole through their publications; the revision only
    // says that something new was published.
    for (int o = 0; o < numOscillators; ++o)
    {
        const int32_t modRevision = published->oscData.getOscModRevision (o);
        if (modRevision != oscModSeenRevision[(size_t) o])
        {
            audioOscMods[(size_t) o] = published->oscData.acquireOscParamMods (o);
            audioOscModsActive[(size_t) o] = activeTargetsOf (audioOscMods[(size_t) o]);
            oscModSeenRevision[(size_t) o] = modRevision;
        }
    }

    auto& context = voiceManager.getBlockContext();
    context.planSet = frame.planSet;
    for (int o = 0; o < numOscillators; ++o)
    {
        context.chains[(size_t) o] = frame.chains[o] != nullptr ? &frame.chains[o]->chain : nullptr;
        context.oscParamMods[(size_t) o] = &audioOscMods[(size_t) o];
        context.oscModsActive[(size_t) o] = audioOscModsActive[(size_t) o];
    }
    context.oscGlobalPhases = oscGlobalPhase[0].data();
    context.chainGlobalPhases = chainGlobalPhase[0][0].data();
    // The port buffers sized for this block's plan.
    context.masterRatePorts = frame.planSet != nullptr ? frame.planSet->masterRatePorts : nullptr;
    masterRateContext.ports = context.masterRatePorts;
    context.display = &display;

    // Each node processor got its position's meter ring when it was made, so a copied chain
    // leaves the rings as they are. A chain that changes within a step has its nodes begin the
    // rest of it, in the voices and at the mix points.
    for (int o = 0; o < numOscillators; ++o)
        if (frame.chainChanged[o])
        {
            voiceManager.chainChanged (o);
            masterRateContext.beginChainAgain (o);
        }

    for (int o = 0; o < numOscillators; ++o)
    {
        const int32_t revision = published->oscData.getShapeRevision (o);
        if (revision == shapeSeenRevision[(size_t) o])
            continue;
        shapeSeenRevision[(size_t) o] = revision;
        voiceManager.setCustomShape (o, published->oscData.acquireOscCustomShape (o));
    }

    context.publishDisplay = performance.phaseOutputOn.load (std::memory_order_relaxed);
}

// audio thread
void SynthEngine::advanceGlobalPhases (const GridStep& step, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || step.samples() <= 0)
        return;
    const auto advance = [&step, sampleRate] (const KnobModSettings& m, float& phase) noexcept
    {
        ParameterSlots::advanceGlobalPhase (m, phase, step.samples(), sampleRate);
    };

    // Only a running modulation moves (advance checks the same), and most oscillators have none.
    for (int o = 0; o < numOscillators; ++o)
        for (size_t i = 0; audioOscModsActive[(size_t) o] != 0 && i < oscGlobalPhase[(size_t) o].size(); ++i)
            if ((audioOscModsActive[(size_t) o] >> i) & 1u)
                advance (audioOscMods[(size_t) o][i], oscGlobalPhase[(size_t) o][i]);

    for (int o = 0; o < numOscillators; ++o)
    {
        const auto* snapshot = audioGraph.chains[o];
        if (snapshot == nullptr)
            continue;
        for (int k = 0; k < snapshot->globalModCount; ++k)
        {
            const int node = snapshot->globalMods[k] / numNodeParams;
            const int i = snapshot->globalMods[k] % numNodeParams;
            advance (snapshot->chain.nodes[node].paramMods[i], chainGlobalPhase[(size_t) o][(size_t) node][(size_t) i]);
        }
    }
    // The master rack's phases move with its own steps, wherever the host's blocks fall.
}

// audio thread
void SynthEngine::updateHeldNotes (const juce::MidiBuffer& midi) noexcept
{
    // The master rack takes each note where it falls in the block.
    masterFx.setHeldNotes (heldNotes.data());
    for (const auto m : midi)
    {
        bool isOn = false;
        if (! isNoteEvent (m, isOn))
            continue;
        const int note = std::min ((int) m.data[1], 127);
        const int channel = (m.data[0] & 0xf0) == 0xf0 ? 1 : (m.data[0] & 0x0f) + 1;
        heldNotes[(size_t) note] = isOn;
        heldNotesByChannel[(size_t) channel - 1][(size_t) note] = isOn;
        ++heldNotesRevision;
        masterFx.addHeldNoteChange (m.samplePosition, note, isOn);
    }
}

// audio thread
void SynthEngine::takeStepNotes (const juce::MidiBuffer& midi) noexcept
{
    // The events at the step's first sample count as held where it begins; updateHeldNotes takes
    // them (and the rest of the run's) into the tables after the voices rendered.
    for (const auto m : midi)
    {
        bool isOn = false;
        if (m.samplePosition > 0 || ! isNoteEvent (m, isOn))
            continue;
        const int note = std::min ((int) m.data[1], 127);
        const int channel = (m.data[0] & 0xf0) == 0xf0 ? 1 : (m.data[0] & 0x0f) + 1;
        if (heldNotes[(size_t) note] != isOn || heldNotesByChannel[(size_t) channel - 1][(size_t) note] != isOn)
            ++heldNotesRevision;
        heldNotes[(size_t) note] = isOn;
        heldNotesByChannel[(size_t) channel - 1][(size_t) note] = isOn;
    }
    auto& ctx = masterRateContext;
    if (skipsIdleWork && masterRateHeldRevision == heldNotesRevision)
        return;
    masterRateHeldRevision = heldNotesRevision;
    ctx.heldNoteCount = 0;
    for (int note = 127; note >= 0 && ctx.heldNoteCount < MasterRateContext::maxHeldNotes; --note)
        if (heldNotes[(size_t) note])
            ctx.heldNoteList[ctx.heldNoteCount++] = note;
    ctx.hasHeldNotes = ctx.heldNoteCount > 0;
    ctx.firstHeldNote = ctx.hasHeldNotes ? ctx.heldNoteList[0] : -1;
    for (int c = 0; c < MasterRateContext::numMidiSources; ++c)
        std::copy (heldNotesByChannel[(size_t) c].begin(), heldNotesByChannel[(size_t) c].end(), ctx.heldBySource[c]);
}

// audio thread
void SynthEngine::renderMasterRateSteps (juce::AudioBuffer<float>& buffer, int n, bool phaseOutputOn) noexcept
{
    auto& ctx = masterRateContext;
    ctx.midi = &blockMidi;
    if (published->chainNodeMidiMasks.acquireLatest())
        for (int o = 0; o < numOscillators; ++o)
            std::copy (published->chainNodeMidiMasks.current()[(size_t) o].begin(), published->chainNodeMidiMasks.current()[(size_t) o].end(),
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
            const NodeChain* chain = voiceManager.getBlockContext().chains[(size_t) step.osc];
            if (chain != nullptr && step.node < chain->usedNodeCount())
                if (auto* p = ctx.processorFor (step.osc, step.node))
                    p->restartFor (chain->nodes[step.node].type);
        }
    }
    if (plan.masterRateStepCount <= 0)
        return;

    renderMasterRate (ctx, plan, voiceManager.getBlockContext().chains, n);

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
        auto& phases = display.modulation.chainPhase[(size_t) step.osc][(size_t) step.node];
        auto& effective = display.modulation.chainEffective[(size_t) step.osc][(size_t) step.node];
        for (int i = 0; i < numNodeParams; ++i)
        {
            phases[(size_t) i].store (p != nullptr ? p->slots.phases[i] : 0.0f, std::memory_order_relaxed);
            effective[(size_t) i].store (p != nullptr ? p->slots.params[i] : 0.0f, std::memory_order_relaxed);
        }
    }
}


// audio thread
const AudioGraphFrame& SynthEngine::acquireGraphForBlock() noexcept
{
    published->publication.acquire (audioGraph, chainSeenRevision);
    // A chain that moved nodes comes with their engines' moves, done before it first runs.
    for (int o = 0; o < numOscillators; ++o)
    {
        int32_t revision = audioGraph.chains[o] != nullptr ? audioGraph.chains[o]->revision : 0;
        auto& state = engineMovesState[(size_t) o];
        if (revision > 0 && state.load (std::memory_order_relaxed) == revision
            && state.compare_exchange_strong (revision, -1, std::memory_order_acquire))
        {
            applyEngineMoves (o);
            state.store (0, std::memory_order_release);
        }
    }
    return audioGraph;
}

bool SynthEngine::holdVoiceProcessors (double timeoutMs)
{
    voiceProcessorsHeld.store (true);
    const auto serial = audioBlockSerial.load();
    if (serial % 2 == 0)
        return true;   // no block runs; the next one sees the hold
    // This thread is inside the block (a restore from the audio callback): it cannot wait for it.
    bool passed = audioThreadId.load (std::memory_order_relaxed) != juce::Thread::getCurrentThreadId();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (passed && audioBlockSerial.load() == serial)
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            passed = false;
        else
            juce::Thread::sleep (1);
    }
    if (! passed)
        releaseVoiceProcessors();
    return passed;
}

bool SynthEngine::isInsideBlock() const noexcept
{
    return audioThreadId.load (std::memory_order_relaxed) == juce::Thread::getCurrentThreadId()
           && audioBlockSerial.load() % 2 != 0;
}

bool SynthEngine::audioHasStopped (double quietMs) const noexcept
{
    if (audioBlockSerial.load() % 2 != 0)
        return false;
    const auto started = lastBlockStartTicks.load (std::memory_order_relaxed);
    return started == 0
           || juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started) * 1000.0 >= quietMs;
}

void SynthEngine::applyEngineMoves (int osc) noexcept
{
    const auto hand = [] (NodeProcessor* from, NodeProcessor* to, int type) noexcept
    {
        if (from != nullptr && to != nullptr && from->canHandEngineTo (*to, type))
            to->adoptEngine (type, *from);
    };
    const auto& list = engineMoves[(size_t) osc];
    for (int i = 0; i < list.count; ++i)
    {
        const auto& move = list.moves[(size_t) i];
        for (int v = 0; v < VoiceManager::numVoices; ++v)
            if (auto* voice = voiceManager.getVoice (v))
                hand (voice->getProcessor (osc, move.from), voice->getProcessor (osc, move.to), move.type);
        hand (masterRateContext.processorFor (osc, move.from), masterRateContext.processorFor (osc, move.to), move.type);
    }
}
} // namespace lumivarex

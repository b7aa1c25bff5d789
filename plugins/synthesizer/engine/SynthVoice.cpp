#include "engine/SynthVoice.h"

#include "dsp/ClassicNodes.h"
#include "engine/VoiceModulation.h"
#include "graph/DisplayBlock.h"
#include "graph/GraphPlanCompiler.h"
#include "graph/NodeType.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumivarex
{
namespace
{
constexpr float unityVelocity = 16383.0f;

// Bit for bit, so that a NaN or a zero's sign never passes for the same setting.
template <typename T> bool sameBits (const T& a, const T& b) noexcept { return std::memcmp (&a, &b, sizeof (T)) == 0; }

bool sameOscParams (const VoiceOscParams& a, const VoiceOscParams& b) noexcept
{
    return sameBits (a.level, b.level) && sameBits (a.pitch, b.pitch) && sameBits (a.fine, b.fine) && a.unison == b.unison
           && a.phaseRandom == b.phaseRandom && a.shapeTab == b.shapeTab && sameBits (a.shapePos, b.shapePos)
           && sameBits (a.warpMode, b.warpMode) && sameBits (a.warpAmount, b.warpAmount) && sameBits (a.warpVar, b.warpVar)
           && sameBits (a.warpSpread, b.warpSpread) && sameBits (a.warpFmScaling, b.warpFmScaling) && a.crossRange == b.crossRange;
}

float clampTo (float v, float lo, float hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}
} // namespace

SynthVoice::SynthVoice()
{
    oscLevel[0] = 0.7f;
    oscUnison.fill (1);
    oscPhaseRandom.fill (true);
    oscNeeded[0] = true;
    prepare (44100.0, 0);
}

SynthVoice::~SynthVoice()
{
    for (auto& chain : processors)
        for (auto& slot : chain)
            delete slot.exchange (nullptr);
}

//==============================================================================

void SynthVoice::prepare (double newSampleRate, int maxBlockSize)
{
    juce::ignoreUnused (maxBlockSize);
    if (newSampleRate <= 0.0)
        return;
    sampleRate = newSampleRate;
    setCurrentSampleRate (newSampleRate);

    for (auto& o : oscillators)
        o.prepare (newSampleRate);
    oscParamsStand.fill (false);
    oscModulationSettled.fill (false);
    for (auto& chain : processors)
        for (auto& slot : chain)
            if (auto* p = slot.load (std::memory_order_acquire))
                p->reset();
    for (auto& e : envelopes)
        e.prepare (newSampleRate);
    for (auto& l : lfos)
        l.prepare (newSampleRate);
    for (auto& f : output.filters)
        f.prepare (newSampleRate);
    output.stagesInStep = true;
    output.clearFeeds();

    const int ramp = static_cast<int> (std::floor (0.005 * newSampleRate));
    gainSmoother.reset (ramp);
    for (size_t i = 0; i < oscLevelSmoother.size(); ++i)
    {
        oscLevelSmoother[i].reset (ramp);
        oscLevelSmoother[i].jumpTo (oscLevel[i]);
    }
    maxTailSamples = static_cast<int> (std::ceil (3.0 * newSampleRate));
    tailFadeSamples = std::max (1, static_cast<int> (std::floor (tailFadeSeconds * newSampleRate)));
    tailDecay = static_cast<float> (std::exp (-1.0 / (0.001 * newSampleRate)));
    guard.prepare (newSampleRate);
    output.clearDeclick();
    output.declickDecay = static_cast<float> (std::exp (-1.0 / (0.015 * newSampleRate)));
}

void SynthVoice::prepareChain (int osc, const NodeChain& chain, double newSampleRate, int maxBlockSize)
{
    if (osc < 0 || osc >= numOscillators)
        return;
    const int count = chain.usedNodeCount();
    for (int n = 0; n < count; ++n)
    {
        auto& slot = processors[(size_t) osc][(size_t) n];
        auto* p = slot.load (std::memory_order_acquire);
        const bool created = p == nullptr;
        // A node that runs once for all voices and keeps no engine needs no processor here: the
        // voices never run it and a commit has no engine to hand to it (a graph of mix points
        // would hold 64 x 512 of them). The commit that makes it run per voice makes them.
        if (created && runsAtMasterRate (chain.nodes[n]) && ! NodeProcessor::keepsAnEngine (chain.nodes[n].type))
            continue;
        if (created)
            p = new NodeProcessor();
        p->prepareForRecord (chain.nodes[n], newSampleRate, maxBlockSize);
        if (created)
        {
            // A position's scope ring never changes, so it is set before the audio thread sees it.
            if (meterDisplay != nullptr)
                p->setMeterRing (&meterDisplay->nodeMeterRings[(size_t) osc][(size_t) n]);
            slot.store (p, std::memory_order_release);
        }
    }
}

void SynthVoice::restartProcessors (int osc, const int16_t* nodeTypes, int count)
{
    if (osc < 0 || osc >= numOscillators)
        return;
    // The engines that go are not cleared first.
    releaseUnusedEngines (osc, nodeTypes, count);
    for (auto& slot : processors[(size_t) osc])
        if (auto* p = slot.load (std::memory_order_acquire))
            p->restart();
}

void SynthVoice::releaseUnusedEngines (int osc, const int16_t* nodeTypes, int count)
{
    if (osc < 0 || osc >= numOscillators)
        return;
    for (int n = 0; n < maxChainNodes; ++n)
        if (auto* p = processors[(size_t) osc][(size_t) n].load (std::memory_order_acquire))
            p->releaseEnginesExcept (n < count ? nodeTypes[n] : -1);
}

NodeProcessor* SynthVoice::getProcessor (int osc, int node) const noexcept
{
    if (osc < 0 || osc >= numOscillators || node < 0 || node >= maxChainNodes)
        return nullptr;
    return processors[(size_t) osc][(size_t) node].load (std::memory_order_acquire);
}

SynthVoice::ChainNodeStep SynthVoice::chainNodeStep (const PlanStep& step) const noexcept   // audio thread
{
    const int osc = step.osc;
    const NodeChain* chain = blockContext->chains[(size_t) osc];
    if (chain == nullptr || step.node < 0 || step.node >= chain->usedNodeCount())
        return {};
    NodeProcessor* p = getProcessor (osc, step.node);
    if (p == nullptr)
        return {};
    const float* phases = blockContext->chainGlobalPhases != nullptr
                              ? blockContext->chainGlobalPhases + ((size_t) osc * maxChainNodes + (size_t) step.node) * numNodeParams
                              : nullptr;
    return { p, &chain->nodes[step.node], phases };
}

int SynthVoice::chainCountOf (int osc) const noexcept
{
    if (blockContext == nullptr)
        return 0;
    const NodeChain* chain = blockContext->chains[(size_t) osc];
    return chain != nullptr ? chain->usedNodeCount() : 0;
}

//==============================================================================

void SynthVoice::applyParameters (const VoiceParameterSnapshot& s) noexcept   // audio thread
{
    parametersPending = false;
    ampLevelBase = s.ampLevel;
    pan = clampTo (s.pan, -1.0f, 1.0f);
    auto& amp = envelopes[0];
    amp.setAttack (std::max (s.attack, 0.001f));
    amp.setDecay (std::max (s.decay, 0.001f));
    amp.setRelease (std::max (s.release, 0.001f));
    amp.setSustain (clampTo (s.sustain, 0.0f, 1.0f));
    cutoffBase = s.cutoff;
    resonanceBase = s.resonance;

    // The snapshot holds what it held when this voice last went through it: every oscillator's
    // settings are those it applied then.
    const bool sameSnapshot = s.revision != 0 && s.revision == appliedSnapshotRevision;
    appliedSnapshotRevision = s.revision;

    const WarpSourceTable* sources = blockContext != nullptr && blockContext->planSet != nullptr
                                         ? &blockContext->planSet->warpSources
                                         : nullptr;

    for (int k = 0; k < numOscillators; ++k)
    {
        const auto& p = s.osc[k];
        auto& o = oscillators[(size_t) k];
        // Most blocks give every oscillator what it already has; its frequency still follows the
        // note, which moves on its own (for an oscillator that renders: one that does not is
        // brought up to date when it next does, in beginRender).
        const bool unmodulated = blockContext == nullptr || blockContext->oscModsActive[(size_t) k] == 0;
        const std::array<int, 2> givenSources = sources != nullptr ? (*sources)[(size_t) k] : std::array<int, 2> { noWarpSource, noWarpSource };
        if (oscParamsStand[(size_t) k] && unmodulated && (sameSnapshot || sameOscParams (p, appliedOscParams[(size_t) k]))
            && givenSources == appliedWarpSources[(size_t) k])
        {
            if (oscNeeded[(size_t) k])
                updateOscFrequency (k);
            continue;
        }
        oscParamsStand[(size_t) k] = unmodulated;
        oscModulationSettled[(size_t) k] = false;
        appliedOscParams[(size_t) k] = p;
        appliedWarpSources[(size_t) k] = givenSources;
        oscLevel[(size_t) k] = p.level;
        oscPitch[(size_t) k] = p.pitch;
        oscFine[(size_t) k] = p.fine;
        updateOscFrequency (k);
        oscUnison[(size_t) k] = p.unison;
        o.setUnison (std::clamp (p.unison, 1, Oscillator::maxUnison), 20.0f);
        oscPhaseRandom[(size_t) k] = p.phaseRandom;
        oscShapeTab[(size_t) k] = p.shapeTab;
        if (p.shapeTab != o.getShapeTab())
            o.setShapeTab (p.shapeTab);
        const float pos = clampTo (p.shapePos, 0.0f, 1.0f);
        oscShapePos[(size_t) k] = pos;
        if (! (pos == o.getShapePos()))
            o.setShapePos (pos);
        for (int w = 0; w < 2; ++w)
        {
            warpMode[(size_t) k][(size_t) w] = p.warpMode[w];
            if (p.warpMode[w] != o.getWarpMode (w))
                o.setWarpMode (w, p.warpMode[w]);
            warpAmount[(size_t) k][(size_t) w] = clampTo (p.warpAmount[w], 0.0f, 1.0f);
            warpVar[(size_t) k][(size_t) w] = clampTo (p.warpVar[w], 0.0f, 1.0f);
            warpSpread[(size_t) k][(size_t) w] = clampTo (p.warpSpread[w], 0.0f, 1.0f);
            o.setWarpSpread (w, warpSpread[(size_t) k][(size_t) w]);
            const int source = sources != nullptr ? (*sources)[(size_t) k][(size_t) w] : noWarpSource;
            warpSource[(size_t) k][(size_t) w] = source;
            o.setWarpReadsItself (w, source < 0 || source >= numOscillators || source == k);
            o.setWarpFmScaling (w, p.warpFmScaling[w] != 0);
        }
        warpCrossRange[(size_t) k] = p.crossRange;
    }

    // Values before the modulation matrix; the voice modulation replaces them when it runs.
    ampLevel = clampTo (ampLevelBase, 0.0f, 1.0f);
    cutoff = clampTo (cutoffBase, 20.0f, 20000.0f);
    resonance = clampTo (resonanceBase, 0.0f, 1.2f);
    for (auto& f : output.filters)
    {
        f.setCutoff (std::min (cutoff, 0.475f * static_cast<float> (sampleRate)));
        f.setResonance (resonance);
    }
}

void SynthVoice::resetRemovedNodes (int osc, int newCount, int oldCount) noexcept   // audio thread
{
    if (osc < 0 || osc >= numOscillators)
        return;
    for (int n = std::max (0, newCount); n < std::min (oldCount, maxChainNodes); ++n)
        if (auto* p = getProcessor (osc, n))
            p->resetRunningState();
}

unsigned SynthVoice::invalidateStaleParameterCaches() noexcept   // audio thread
{
    // A changed chain's processors re-apply their parameters before they next run; nothing reads
    // the caches before that, so a silent voice pays nothing for a commit.
    if (blockContext == nullptr || blockContext->chainGenerations == nullptr)
        return 0;
    unsigned changed = 0;
    for (int osc = 0; osc < numOscillators; ++osc)
    {
        const uint32_t generation = blockContext->chainGenerations[osc];
        if (seenChainGeneration[(size_t) osc] == generation)
            continue;
        seenChainGeneration[(size_t) osc] = generation;
        changed |= 1u << osc;
        const NodeChain* chain = blockContext->chains[(size_t) osc];
        const int count = chain != nullptr ? chain->usedNodeCount() : 0;
        for (int n = 0; n < count; ++n)
            if (auto* p = getProcessor (osc, n))
                p->invalidateParameterCacheOf (chain->nodes[n].type);
    }
    return changed;
}

void SynthVoice::setCustomShape (int osc, const CustomShapeRecord& shape) noexcept   // audio thread
{
    if (osc >= 0 && osc < numOscillators)
        oscillators[(size_t) osc].setCustomShape (shape);
}

void SynthVoice::updateOscFrequency (int osc) noexcept   // audio thread
{
    auto& o = oscillators[(size_t) osc];
    const FrequencyInputs inputs { static_cast<float> (currentlyPlayingNote.initialNote), oscPitch[(size_t) osc],
                                   oscFine[(size_t) osc], static_cast<float> (currentlyPlayingNote.totalPitchbendInSemitones),
                                   o.getSampleRate() };
    // Set every block; the exponential only runs when something it depends on moved.
    auto& last = frequencyInputs[(size_t) osc];
    if (inputs == last && o.getFrequency() == lastFrequency[(size_t) osc])
        return;
    last = inputs;
    o.setFrequency (Oscillator::noteFrequency (inputs.note, inputs.pitch, inputs.fine, inputs.bend, inputs.rate));
    lastFrequency[(size_t) osc] = o.getFrequency();
}

//==============================================================================

bool SynthVoice::anyChainNodeRinging() const noexcept
{
    if (blockContext == nullptr)
        return false;
    for (int c = 0; c < numOscillators; ++c)
    {
        const NodeChain* chain = blockContext->chains[(size_t) c];
        if (chain == nullptr)
            continue;
        const int count = chain->usedNodeCount();
        for (int n = 0; n < count; ++n)
            if (auto* p = getProcessor (c, n))
                if (p->isRinging (chain->nodes[n]))
                    return true;
    }
    return false;
}

bool SynthVoice::isActive() const
{
    if (! holdsNote())
        return false;
    if (currentlyPlayingNote.keyState != juce::MPENote::off || ! envelopes[0].isIdle())
        return true;
    return fadingOut() || anyChainNodeRinging();
}

bool SynthVoice::fadingOut() const noexcept
{
    return tailFadeStart >= 0 && releasedSamples >= tailFadeStart && releasedSamples < tailFadeStart + tailFadeSamples;
}

bool SynthVoice::anyChainNodeKeepsATail() const noexcept
{
    if (blockContext == nullptr)
        return false;
    for (int c = 0; c < numOscillators; ++c)
        if (const NodeChain* chain = blockContext->chains[(size_t) c])
            for (int n = 0; n < chain->usedNodeCount(); ++n)
                if (getNodeTypeHooks (chain->nodes[n].type).longestHold != nullptr && getProcessor (c, n) != nullptr)
                    return true;
    return false;
}

void SynthVoice::stopNow() noexcept
{
    for (auto& e : envelopes)
        e.reset();
    clearCurrentNote();
}

void SynthVoice::stopIntoSilence() noexcept
{
    stopNow();
    output.clearDeclick();
}

void SynthVoice::noteStarted()   // audio thread
{
    if (parametersPending && blockContext != nullptr && blockContext->parameters != nullptr)
    {
        applyParameters (*blockContext->parameters);
        // A voice that followed every block while silent would have finished these glides.
        for (auto& o : oscillators)
            o.settleControls();
    }
    parametersPending = false;
    invalidateStaleParameterCaches();
    output.startDeclick();

    const int channel = currentlyPlayingNote.midiChannel;
    midiSource = 0;
    if (blockContext != nullptr && blockContext->oscMidiSourceMasks != nullptr && channel >= 1 && channel <= 16)
    {
        if (blockContext->channelSources != nullptr)
            midiSource = blockContext->channelSources[channel - 1];
        else if (channel >= 2)
            midiSource = static_cast<uint8_t> (channel - 1);
    }

    const float note = static_cast<float> (currentlyPlayingNote.initialNote);
    for (int i = 0; i < numOscillators; ++i)
    {
        auto& o = oscillators[(size_t) i];
        float phase = 0.0f;
        if (oscPhaseRandom[(size_t) i])
        {
            const double x = 0.13 * i + 0.618034 * note;
            phase = static_cast<float> (x - std::floor (x));
        }
        o.setStartPhase (phase);
        o.restart();
        updateOscFrequency (i);
    }
    oscWarpOut.fill (0.0f);

    // Only the nodes that run, each with its own engine: the others are not the audio thread's.
    // Nothing of a restored state's predecessor sounds into the note; and what the voice's last
    // note left in its nodes' filters and followers is what the silence since would have cleared.
    if (blockContext != nullptr)
    {
        for (int c = 0; c < numOscillators; ++c)
            if (const NodeChain* chain = blockContext->chains[(size_t) c])
                for (int n = 0; n < chain->usedNodeCount(); ++n)
                    if (auto* p = getProcessor (c, n))
                    {
                        if (chainsRestartPending)
                            p->restartFor (chain->nodes[n].type);
                        else
                            ClassicNodeHooks::bringToRest (*p);
                    }
        chainsRestartPending = false;
    }
    for (int c = 0; c < numOscillators; ++c)
        resetChainForNote (c);
    releasedSamples = 0;
    tailFadeStart = -1;
    guard.clear();
    outputFaded = false;
    runawaySearch = false;

    if (blockContext != nullptr)
        for (int c = 0; c < numOscillators; ++c)
            if (const auto* mods = blockContext->oscParamMods[(size_t) c])
                for (size_t t = 0; t < mods->size(); ++t)
                    if ((*mods)[t].enabled && (*mods)[t].activateOnNote)
                        oscModPhase[(size_t) c][t] = 0.0f;

    for (auto& e : envelopes)
    {
        e.reset();
        e.noteOn();
    }
    for (auto& l : lfos)
        l.reset();
    output.resetFilters();

    gainSmoother.jumpTo (0.0f);
    gainSmoother.rampTo (static_cast<float> (currentlyPlayingNote.noteOnVelocity.as14BitInt()) / unityVelocity * ampLevelBase);
    for (auto& s : oscLevelSmoother)
        s.jumpTo (0.0f);
    oscModulationSettled.fill (false);

    // A voice that was silent at the start of the step has no modulation for it yet: it takes
    // the values of its fresh envelopes and LFOs, stepping them nowhere (the next step steps them).
    if (modulationPending && blockContext != nullptr)
    {
        ModSources sources;
        fillNoteModSources (currentlyPlayingNote, sources);
        applyVoiceModulation (blockContext->modMatrix, blockContext->modConnectionCount, sources, 0);
    }
    modulationPending = false;
    tailLevel = 0.0f;

    // The note takes the rest of the step from its own sample on, wherever the host's block
    // began: a voice that joins the step moves its oscillator modulations on by what it renders
    // of it, as a step's beginning does; one that already rendered the step (a stolen voice)
    // moved them at the step's beginning.
    if (blockContext != nullptr && blockContext->grid != nullptr)
    {
        const GridStep rest = blockContext->grid->restAfter (blockContext->runRendered);
        stepWork (rest, rendersThisStep() ? 0 : rest.samples());
        stepRendered = blockContext->grid->stepNumber();
    }
}

void SynthVoice::resetChainForNote (int osc) noexcept
{
    if (blockContext == nullptr || blockContext->chains[(size_t) osc] == nullptr)
        return;
    const NodeChain& chain = *blockContext->chains[(size_t) osc];
    const int count = chain.usedNodeCount();
    for (int n = 0; n < count; ++n)
    {
        auto* p = getProcessor (osc, n);
        if (p == nullptr)
            continue;
        const NodeRecord& r = chain.nodes[n];
        p->filterState = 0.0f;
        p->compEnvelope = 0.0f;
        p->compGain = 1.0f;
        p->clearReverbFollowers();
        p->gateEnvelope[0] = p->gateEnvelope[1] = 0.0f;
        switch (r.type)
        {
            case 12: case 13: case 16: case 17: case 18: case 20: case 24: case 25: case 26: case 27:
                if (const auto* hooks = &getNodeTypeHooks (r.type); hooks->reset != nullptr)
                    hooks->reset (*p);
                break;
            default:
                break;
        }
        p->invalidateParameterCacheOf (r.type);
        for (int k = 0; k < numNodeParams; ++k)
            if (r.paramMods[k].enabled && r.paramMods[k].activateOnNote)
                p->slots.phases[k] = 0.0f;
    }
}

void SynthVoice::noteStopped (bool allowTailOff)   // audio thread
{
    if (allowTailOff)
    {
        for (auto& e : envelopes)
            e.noteOff (true);
        return;
    }
    stopNow();
}

void SynthVoice::notePitchbendChanged()   // audio thread
{
    for (int i = 0; i < numOscillators; ++i)
        updateOscFrequency (i);
}

//==============================================================================

bool SynthVoice::oscSilencedBySource (int osc) const noexcept
{
    const uint32_t* masks = blockContext != nullptr ? blockContext->oscMidiSourceMasks : nullptr;
    return masks != nullptr && osc < numOscillators && midiSource < 32
           && (masks[osc] & (1u << midiSource)) == 0;
}

void SynthVoice::updateOscNeeded() noexcept
{
    hasPhaseWarp = false;
    for (const auto& modes : warpMode)
        for (int m : modes)
            hasPhaseWarp = hasPhaseWarp || Oscillator::warpModeTakesModulator (m);

    for (int i = 0; i < numOscillators; ++i)
    {
        const auto& s = oscLevelSmoother[(size_t) i];
        bool needed = s.current > 1e-5f || s.target > 1e-5f || warpCrossRange[(size_t) i];
        if (! needed && hasPhaseWarp)
            for (int k = 0; k < numOscillators && ! needed; ++k)
                for (int w = 0; w < 2; ++w)
                    if (Oscillator::warpModeTakesModulator (warpMode[(size_t) k][(size_t) w])
                        && warpSource[(size_t) k][(size_t) w] == i)
                        needed = true;
        oscNeeded[(size_t) i] = needed;
    }
}

void SynthVoice::beginStep (const GridStep& step) noexcept   // audio thread
{
    if (! holdsNote() || blockContext == nullptr || blockContext->grid == nullptr)
        return;
    stepRendered = blockContext->grid->stepNumber();
    stepWork (step, step.samples());
}

void SynthVoice::stepWork (const GridStep& span, int modulationSamples) noexcept   // audio thread
{
    invalidateStaleParameterCaches();

    // Oscillator levels and warp controls for the step, with their modulations.
    for (int i = 0; i < numOscillators; ++i)
        applyOscModulation (i, modulationSamples);
    const auto neededBefore = oscNeeded;
    updateOscNeeded();
    for (int i = 0; i < numOscillators; ++i)
        if (oscNeeded[(size_t) i] && ! neededBefore[(size_t) i])
            updateOscFrequency (i);

    beginChains (span, (1u << numOscillators) - 1u);
}

void SynthVoice::beginChains (const GridStep& span, unsigned chains) noexcept   // audio thread
{
    if (blockContext == nullptr)
        return;
    const bool keyHeld = currentlyPlayingNote.keyState != juce::MPENote::off;
    const int32_t heldNote = currentlyPlayingNote.initialNote;
    for (int c = 0; c < numOscillators; ++c)
    {
        const NodeChain* chain = blockContext->chains[(size_t) c];
        if (chain == nullptr || (chains & (1u << c)) == 0)
            continue;
        const int count = chain->usedNodeCount();
        for (int n = 0; n < count; ++n)
            if (auto* p = getProcessor (c, n))
            {
                // Before the step begins: an FX Split hands them to its branches there.
                p->setHeldNotes (&heldNote, keyHeld ? 1 : 0);
                p->setHostTempo (blockContext->tempo);
                p->beginBlock (span.samples(), chain->nodes[n], sampleRate);
            }
    }
}

bool SynthVoice::beginRender (int numSamples) noexcept   // audio thread
{
    if (! rendersThisStep())
        return false;
    const bool keyOff = currentlyPlayingNote.keyState == juce::MPENote::off;
    releasedBeforeCall = keyOff ? releasedSamples : -1;
    if (keyOff)
        releasedSamples += numSamples;

    // A chain that changed within the step: its nodes take the rest of it from here.
    if (const unsigned changed = invalidateStaleParameterCaches(); changed != 0 && blockContext->grid != nullptr)
        beginChains (blockContext->grid->restAfter (blockContext->runRendered), changed);
    return true;
}

bool SynthVoice::planHasMasterOut() const noexcept
{
    return blockContext != nullptr && blockContext->planSet != nullptr && blockContext->planSet->plan.hasMasterOut;
}

void SynthVoice::runWithoutOutput (int numSamples) noexcept   // audio thread
{
    // Silent, but the envelope still runs, so the voice still ends.
    auto& amp = envelopes[0];
    for (int i = 0; i < numSamples; ++i)
    {
        amp.next();
        gainSmoother.next();
    }
    output.clearDeclick();
}

void SynthVoice::endStep() noexcept   // audio thread
{
    if (! rendersThisStep())
        return;
    if (outputFaded && ! runawaySearch)
    {
        // Whatever ran away may still be inside the chains: the next note starts them afresh.
        output.clearDeclick();
        output.resetFilters();
        restartChainsAtNextNote();
        stopNow();
        return;
    }
    if (! envelopes[0].isIdle() || currentlyPlayingNote.keyState != juce::MPENote::off)
        return;

    // The amp envelope has finished. The tail fades out at the cap at the latest.
    if (tailFadeStart < 0)
        tailFadeStart = std::max (maxTailSamples - tailFadeSamples, releasedSamples);
    const bool fadedOut = releasedSamples >= tailFadeStart + tailFadeSamples;
    const bool fading = releasedSamples >= tailFadeStart;
    if (! fadedOut && (fading || anyChainNodeRinging()))
        return;
    // Nothing rings: a voice whose output has died away (or that has no chain node to sound on)
    // ends; one that still sounds (a node with a tail measure, or a decay nothing measures, such
    // as a saturator's or a filter's at the end of the envelope) fades out first and ends at a
    // later step.
    bool anyNode = false;
    for (int c = 0; c < numOscillators && ! anyNode; ++c)
        if (const NodeChain* chain = blockContext != nullptr ? blockContext->chains[(size_t) c] : nullptr)
            anyNode = chain->usedNodeCount() > 0;
    if (fadedOut || ((tailLevel <= NodeProcessor::silenceLevel || ! anyNode) && ! anyChainNodeKeepsATail()))
    {
        // Died away: the next note on this voice starts from silence, with nothing of this one's
        // last samples to fade out (a stolen note keeps them).
        output.clearDeclick();
        clearCurrentNote();
        return;
    }
    tailFadeStart = releasedSamples;
}

void SynthVoice::endRender (bool publishDisplayRows) noexcept   // audio thread
{
    if (publishDisplayRows)
        publishVoiceDisplay();
}

void SynthVoice::renderNextBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)   // audio thread
{
    // The plan walked a sample at a time; VoiceManager renders the same samples a block at a time.
    if (! beginRender (numSamples))
        return;

    float* left = buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr;
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    if (! planHasMasterOut())
    {
        runWithoutOutput (numSamples);
    }
    else
    {
        constexpr int piece = VoiceRenderScratch::chunk;
        const int position = blockContext->stepPosition (startSample);
        for (int done = 0; done < numSamples && ! outputFaded; done += piece)
        {
            const int n = std::min (piece, numSamples - done);
            float pieceLeft[piece], pieceRight[piece];
            for (int i = 0; i < n; ++i)
            {
                const int at = done + i;
                const StereoSample out = output.declick (output.filter (walkPlan (startSample + at), position + at));
                pieceLeft[i] = out.left;
                pieceRight[i] = out.right;
            }
            finishOutput (pieceLeft, pieceRight, done, n);
            if (runawaySearch)
            {
                // The ports hold the piece's last sample, still beyond the ceiling where it ran away.
                const GraphPlan& plan = blockContext->planSet->plan;
                RunawaySource source;
                source.kind = RunawaySource::voiceFilter;
                for (int s = 0; s < std::clamp (plan.stepCount, 0, GraphPlan::maxSteps); ++s)
                {
                    bool beyond = false;
                    for (const auto& v : portValues[(size_t) s])
                        beyond = beyond || ! (std::abs (v.left) <= outputCeiling && std::abs (v.right) <= outputCeiling);
                    if (beyond && ! plan.stepMasterRate[s] && stepNamesRunaway (plan.steps[s], source))
                        break;
                }
                postRunaway (source);
            }
            for (int i = 0; i < n; ++i)
            {
                if (left != nullptr)
                    left[startSample + done + i] += pieceLeft[i];
                if (right != nullptr)
                    right[startSample + done + i] += pieceRight[i];
            }
        }
    }

    endRender();
}

void SynthVoice::fadeAndGuard (float* left, float* right, int first, int n, float peak) noexcept   // audio thread
{
    if (releasedBeforeCall >= 0 && tailFadeStart >= 0 && releasedBeforeCall + first + n > tailFadeStart)
    {
        // Released sample r plays at (start + length - r) / length of its level: the last one
        // of the fade at 1 / length, everything after it at 0.
        const int end = tailFadeStart + tailFadeSamples;
        for (int i = 0; i < n; ++i)
        {
            const int r = releasedBeforeCall + first + i;
            const float g = r < tailFadeStart ? 1.0f : (r >= end ? 0.0f : static_cast<float> (end - r) / static_cast<float> (tailFadeSamples));
            left[i] *= g;
            if (right != left)   // one row serving both channels fades once
                right[i] *= g;
        }
    }

    if (releasedBeforeCall >= 0)
    {
        // Sample by sample, so that the end of a step finds the same level however the host's
        // blocks cut the samples.
        float level = tailLevel;
        for (int i = 0; i < n; ++i)
            level = std::max ({ std::abs (left[i]), std::abs (right[i]), level * tailDecay });
        tailLevel = std::isfinite (level) ? level : 1.0f;
    }

    if (peak <= outputCeiling && ! guard.acting())
        return;
    const unsigned outcome = guard.processFinal (left, right, n, peak);
    if ((outcome & RunawayGuard::ranAway) != 0)
        runawaySearch = true;
    if ((outcome & RunawayGuard::fadedOut) != 0)
        outputFaded = true;
}

bool SynthVoice::stepNamesRunaway (const PlanStep& step, RunawaySource& source) noexcept
{
    if (step.osc < 0 || step.osc >= numOscillators)
        return false;
    if (step.kind == PlanStep::oscillator)
        source.kind = RunawaySource::voiceOscillator;
    else if (step.kind == PlanStep::chainNode)
        source.kind = RunawaySource::voiceNode;
    else
        return false;
    source.osc = (int8_t) step.osc;
    source.node = (int16_t) (step.kind == PlanStep::chainNode ? step.node : -1);
    source.type = (int16_t) (step.kind == PlanStep::chainNode ? step.nodeType : -1);
    return true;
}

void SynthVoice::findRunawaySource (VoiceRenderScratch& scratch, int n) noexcept   // audio thread
{
    RunawaySource source;
    source.kind = RunawaySource::voiceFilter;   // unless a step of the plan is beyond the ceiling
    if (blockContext != nullptr && blockContext->planSet != nullptr)
    {
        const GraphPlan& plan = blockContext->planSet->plan;
        const int steps = std::min ({ plan.stepCount, scratch.stepCapacity, GraphPlan::maxSteps });
        for (int s = 0; s < steps; ++s)
        {
            if (plan.stepMasterRate[s])
                continue;
            bool beyond = false;
            for (int p = 0; p < VoiceRenderScratch::portsPerStep && ! beyond; ++p)
            {
                const auto& port = scratch.stepPort (s, p);
                beyond = ! port.silent() && ! (RunawayGuard::peakOf (port.left, port.right, n) <= outputCeiling);
            }
            if (beyond && stepNamesRunaway (plan.steps[s], source))
                break;
        }
    }
    postRunaway (source);
}

void SynthVoice::postRunaway (const RunawaySource& source) noexcept   // audio thread
{
    runawaySearch = false;
    if (blockContext != nullptr && blockContext->runawayReports != nullptr)
        blockContext->runawayReports->post (source);
}

//==============================================================================

void SynthVoice::addToBuffer (juce::AudioBuffer<float>& b, int port, int step, int sampleIndex, StereoSample v) noexcept
{
    juce::ignoreUnused (port, step);
    if (sampleIndex < 0 || sampleIndex >= b.getNumSamples() || b.getNumChannels() < 1)
        return;
    b.getWritePointer (0, sampleIndex)[0] += v.left;
    if (b.getNumChannels() > 1)
        b.getWritePointer (1, sampleIndex)[0] += v.right;
}

StereoSample SynthVoice::walkPlan (int sampleIndex) noexcept   // audio thread
{
    const float e = envelopes[0].next();
    const float g = gainSmoother.next();
    const float a = ampLevel;
    const VoiceBlockContext& ctx = *blockContext;
    const GraphPlan& plan = ctx.planSet->plan;

    if (hasPhaseWarp)
        for (int i = 0; i < numOscillators; ++i)
            for (int w = 0; w < 2; ++w)
            {
                const int src = warpSource[(size_t) i][(size_t) w];
                oscillators[(size_t) i].setWarpInput (w, src >= 0 && src < numOscillators ? oscWarpOut[(size_t) src]
                                                                                         : oscillators[(size_t) i].getLastOutput());
            }

    for (int i = 0; i < numOscillators; ++i)
    {
        if (! oscNeeded[(size_t) i])
        {
            oscOut[(size_t) i] = oscWarpOut[(size_t) i] = 0.0f;
            continue;
        }
        const float x = oscillators[(size_t) i].nextSample();
        oscOut[(size_t) i] = x;
        oscWarpOut[(size_t) i] = (oscSilencedBySource (i) && ! warpCrossRange[(size_t) i]) ? 0.0f : x;
    }

    const int stepCount = std::clamp (plan.stepCount, 0, GraphPlan::maxSteps);
    const bool noteHeld = currentlyPlayingNote.keyState != juce::MPENote::off;
    StereoSample in[numPorts];

    for (int s = 0; s < stepCount; ++s)
    {
        const PlanStep& step = plan.steps[s];
        for (auto& v : in)
            v = {};
        const int inputCount = std::clamp (step.inputCount, 0, PlanStep::maxInputs);
        for (int k = 0; k < inputCount; ++k)
        {
            const PlanInput& pi = step.inputs[k];
            if (pi.sourceStep < 0 || pi.sourceStep >= stepCount || plan.stepMasterRate[pi.sourceStep]
                || pi.fromPort >= numPorts || pi.toPort >= numPorts)
                continue;
            const StereoSample v = portValues[(size_t) pi.sourceStep][pi.fromPort];
            in[pi.toPort].left += v.left;
            in[pi.toPort].right += v.right;
        }

        auto& ports = portValues[(size_t) s];
        for (auto& v : ports)
            v = {};

        if (plan.stepMasterRate[s])
        {
            if (ctx.masterRatePorts != nullptr)
                for (int p = 0; p < numPorts; ++p)
                    if (auto* b = ctx.masterRatePorts->input (s, p))
                    {
                        // Through the voice filter, as the voice's own output.
                        StereoSample v = in[p];
                        if (auto* feed = output.feedFor (s, p, v.left != 0.0f || v.right != 0.0f))
                            v = output.filterFeed (*feed, v);
                        addToBuffer (*b, p, s, sampleIndex, v);
                        b->setNotClear();
                    }
            continue;
        }

        const int osc = step.osc;
        if (step.kind == PlanStep::oscillator && osc >= 0 && osc < numOscillators)
        {
            const float level = oscLevelSmoother[(size_t) osc].next();
            // The note gain, amp level and envelope are one factor for every oscillator.
            const float y = oscSilencedBySource (osc) ? 0.0f : oscOut[(size_t) osc] * (level * (g * a * e));
            ports[0] = { y, y };
        }
        else if (step.kind == PlanStep::chainNode && osc >= 0 && osc < numOscillators)
        {
            const ChainNodeStep node = chainNodeStep (step);
            if (node.processor == nullptr)
            {
                ports[0] = in[0];
                if (step.nodeType == NodeType::FxSplitV2 || step.nodeType == NodeType::StereoSplitter)
                    ports[1] = in[0];
                continue;
            }
            NodeProcessor* p = node.processor;
            const NodeRecord& record = *node.record;
            const float* phases = node.phases;
            const int type = record.type;
            if (type == NodeType::FxSplitV2 || type == NodeType::StereoSplitter)
            {
                StereoSample outs[3] { ports[0], ports[1], ports[2] };
                if (type == NodeType::FxSplitV2)
                    SplitJoinNodes::processFxSplitV2 (*p, in[0], record, sampleRate, phases, noteHeld, outs);
                else
                    SplitJoinNodes::processStereoSplitter (*p, in[0], record, sampleRate, phases, noteHeld, outs);
                for (int k = 0; k < 3 && k < numPorts; ++k)
                    ports[(size_t) k] = outs[k];
            }
            else if (type == NodeType::FxJoin)
            {
                const StereoSample joined[3] { in[0], in[1], in[2] };
                ports[0] = SplitJoinNodes::processFxJoin (*p, joined, record, sampleRate, phases, noteHeld);
            }
            else if (step.pluginSlot >= 0 && step.pluginSlot < PluginInputs::numSlots && ctx.pluginInputs != nullptr)
            {
                // The step's slot, not the record's: a disabled plug-in node passes its input on.
                const auto slot = (size_t) step.pluginSlot;
                if (ctx.pluginInputs->hasInstance[slot] && ctx.pluginInputs->buffers[slot] != nullptr)
                {
                    auto& b = *ctx.pluginInputs->buffers[slot];
                    addToBuffer (b, 0, s, sampleIndex, in[0]);
                    b.setNotClear();
                }
                else
                {
                    ports[0] = in[0];
                }
            }
            else
            {
                ports[0] = p->processSample (in[0], record, sampleRate, phases, noteHeld);
            }
        }
        else if (step.kind == PlanStep::masterOutput)
        {
            ports[0] = in[0];
        }
    }

    StereoSample out;
    const int m = plan.masterOutStep;
    if (m >= 0 && m < stepCount && ! plan.stepMasterRate[m])
        out = portValues[(size_t) m][0];

    return out;
}
} // namespace lumivarex

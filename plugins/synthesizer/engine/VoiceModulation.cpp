#include "engine/VoiceModulation.h"

#include "dsp/ModShapes.h"
#include "engine/SynthVoice.h"
#include "graph/DisplayBlock.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
float clampTo (float v, float lo, float hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}

float unit01 (float v) noexcept { return clampTo (v, 0.0f, 1.0f); }
} // namespace

void fillNoteModSources (const juce::MPENote& note, ModSources& sources) noexcept   // audio thread
{
    sources.fill (0.0f);
    sources[modSourcePressure] = (float) note.pressure.as14BitInt() / 16383.0f;
    const int bend = note.pitchbend.as14BitInt();
    sources[modSourcePitchBend] = bend >= 8192 ? (float) (bend - 8192) / 8191.0f : (float) bend / 8192.0f - 1.0f;
    sources[modSourceTimbre] = (float) note.timbre.as14BitInt() / 16383.0f;
    sources[modSourceVelocity] = (float) note.noteOnVelocity.as14BitInt() / 16383.0f;
    sources[modSourceNote] = (float) note.initialNote / 127.0f;
}

void SynthVoice::applyVoiceModulation (const ModConnection* matrix, int numConnections,
                                       ModSources& sources, int numSamples) noexcept   // audio thread
{
    modulationPending = false;
    const int n = std::max (0, numSamples);
    // The amp envelope runs sample by sample in the render; read it as it stands so that its
    // times are not shortened by an extra step per block.
    sources[modSourceEnvelope0] = envelopes[0].getLevel();
    // The other envelopes run only here, so they move by the whole block. Stepping them costs
    // an exponential per sample, so they run only while a connection reads them; the list
    // changes only on a state restore, which ends every note, so no note sees them stand still.
    // An LFO always moves, but its value (a sine for the default shape) is worked out only for
    // a connection that reads it.
    bool envelopesRead = false;
    unsigned lfosRead = 0;
    if (matrix != nullptr)
        for (int i = 0; i < numConnections; ++i)
        {
            const int source = matrix[i].source;
            envelopesRead = envelopesRead || (source > modSourceEnvelope0 && source < modSourceEnvelope0 + numEnvelopes);
            if (source >= modSourceLfo0 && source < modSourceLfo0 + numLfos)
                lfosRead |= 1u << (source - modSourceLfo0);
        }
    for (int k = 1; k < numEnvelopes && envelopesRead; ++k)
    {
        auto& e = envelopes[(size_t) k];
        float v = e.getLevel();
        for (int i = 0; i < n && ! e.isIdle(); ++i)
            v = e.next();
        sources[(size_t) (modSourceEnvelope0 + k)] = v;
    }
    for (int k = 0; k < numLfos; ++k)
    {
        auto& lfo = lfos[(size_t) k];
        if ((lfosRead & (1u << k)) != 0)
            sources[(size_t) (modSourceLfo0 + k)] = lfo.advance (n);
        else
            lfo.move (n);
    }

    float ampSum = 0.0f, cutoffSum = 0.0f, resSum = 0.0f;
    if (matrix != nullptr && numConnections > 0)
    {
        ModMatrixSums sums;
        evaluateMatrix (matrix, numConnections, sources, sums);
        ampSum = sums.get (modTargets::ampLevel);
        cutoffSum = sums.get (modTargets::filterCutoff);
        resSum = sums.get (modTargets::filterResonance);
    }

    ampLevel = clampTo (ampLevelBase + ampSum, 0.0f, 1.0f);
    const float newCutoff = clampTo (cutoffBase + 10000.0f * cutoffSum, 20.0f, 20000.0f);
    const float newResonance = clampTo (resonanceBase + resSum, 0.0f, 1.2f);
    // The parameter snapshot has already given the filters the unmodulated values this block;
    // redesigning them for the same values would only cost time.
    if (newCutoff == cutoff && newResonance == resonance)
        return;
    cutoff = newCutoff;
    resonance = newResonance;
    const float maxCutoff = 0.475f * static_cast<float> (sampleRate);
    for (auto& f : output.filters)
    {
        f.setCutoff (clampTo (cutoff, 20.0f, std::max (20.0f, maxCutoff)));
        f.setResonance (resonance);
    }
}

void SynthVoice::applyOscModulation (int osc, int numSamples) noexcept   // audio thread
{
    if (osc < 0 || osc >= numOscillators)
        return;
    const auto o = (size_t) osc;
    auto& oscillator = oscillators[o];
    const auto* mods = blockContext != nullptr ? blockContext->oscParamMods[o] : nullptr;
    const bool modsActive = mods != nullptr && blockContext->oscModsActive[o] != 0;
    // Every block would give the oscillator the values it already has.
    if (! modsActive && oscModulationSettled[o])
        return;

    float level = oscLevel[o];
    float pitch = oscPitch[o];
    float fine = oscFine[o];
    float shapePos = oscShapePos[o];
    float amount[2] { warpAmount[o][0], warpAmount[o][1] };
    float var[2] { warpVar[o][0], warpVar[o][1] };
    float spread[2] { warpSpread[o][0], warpSpread[o][1] };

    const bool keyHeld = currentlyPlayingNote.initialNote < 128 && currentlyPlayingNote.keyState != juce::MPENote::off;
    const float* shared = blockContext != nullptr ? blockContext->oscGlobalPhases : nullptr;
    bool anyActive = false, pitchModulated = false, shapeModulated = false;

    if (modsActive)
    {
        for (int t = 0; t < oscModTarget::count; ++t)
        {
            const KnobModSettings& m = (*mods)[(size_t) t];
            if (! m.isActive())
                continue;
            anyActive = true;
            float& phase = oscModPhase[o][(size_t) t];
            if (m.globalMode && shared != nullptr)
                phase = shared[o * (size_t) oscModTarget::count + (size_t) t];
            else if (! (m.activateOnNote && ! keyHeld) && sampleRate > 0.0)
            {
                phase += (float) ((double) numSamples / (sampleRate * (double) m.intervalMs * 0.001));
                if (m.type == KnobModSettings::typeLfo)
                    phase -= std::floor (phase);
                else
                    phase = std::min (phase, 1.0f);
            }

            const float v = evaluateModShape (m, 100.0f * phase) / 100.0f;
            const float b = 2.0f * (v - 0.5f);
            const float w = m.weight;
            switch (t)
            {
                case oscModTarget::level:       level *= (v - 1.0f) * w + 1.0f; break;
                case oscModTarget::pitch:       pitch += oscModPitchRangeSemitones * b * w; pitchModulated = true; break;
                case oscModTarget::fine:        fine += oscModFineRangeCents * b * w; pitchModulated = true; break;
                case oscModTarget::shapePos:    shapePos = unit01 (shapePos + b * w); shapeModulated = true; break;
                case oscModTarget::warp1Amount: amount[0] = unit01 (amount[0] + b * w); break;
                case oscModTarget::warp2Amount: amount[1] = unit01 (amount[1] + b * w); break;
                case oscModTarget::warp1Var:    var[0] = unit01 (var[0] + b * w); break;
                case oscModTarget::warp2Var:    var[1] = unit01 (var[1] + b * w); break;
                case oscModTarget::warp1Spread: spread[0] = unit01 (spread[0] + b * w); break;
                case oscModTarget::warp2Spread: spread[1] = unit01 (spread[1] + b * w); break;
                default: break;
            }
        }
    }

    // The modulated level is not written back into oscLevel: a block split into several render
    // calls would otherwise apply the modulation again to its own result.
    if (anyActive && shapeModulated && ! (shapePos == oscillator.getShapePos()))
        oscillator.setShapePos (shapePos);

    oscLevelSmoother[o].rampTo (level);
    // Every block sets the same values again while nothing modulates them: skip what would not move.
    const float spreads[2] { unit01 (spread[0]), unit01 (spread[1]) };
    if (! oscillator.warpControlsAre (amount, var, spreads))
        for (int w = 0; w < 2; ++w)
        {
            oscillator.setWarpAmount (w, amount[w]);
            oscillator.setWarpVar (w, var[w]);
            oscillator.setWarpSpread (w, spreads[w]);
        }

    auto& eff = oscModEffective[o];
    eff[0] = level;
    eff[1] = pitch;
    eff[2] = fine;
    eff[3] = shapePos;
    eff[4] = (float) oscUnison[o];
    eff[5] = amount[0];
    eff[6] = amount[1];
    eff[7] = var[0];
    eff[8] = var[1];
    eff[9] = spread[0];
    eff[10] = spread[1];
    eff[11] = 0.0f;

    oscModulationSettled[o] = ! anyActive;

    if (pitchModulated && keyHeld)
        oscillator.setFrequency (Oscillator::noteFrequency (static_cast<float> (currentlyPlayingNote.initialNote), pitch, fine,
                                                            static_cast<float> (currentlyPlayingNote.totalPitchbendInSemitones),
                                                            oscillator.getSampleRate()));
}

void SynthVoice::publishVoiceDisplay() noexcept   // audio thread
{
    if (blockContext == nullptr || blockContext->display == nullptr || ! blockContext->publishDisplay)
        return;
    auto& mod = blockContext->display->modulation;
    for (size_t o = 0; o < (size_t) numOscillators; ++o)
        for (size_t t = 0; t < (size_t) oscModTarget::count; ++t)
        {
            mod.oscPhase[o][t].store (oscModPhase[o][t], std::memory_order_relaxed);
            mod.oscEffective[o][t].store (oscModEffective[o][t], std::memory_order_relaxed);
        }

    for (int c = 0; c < numOscillators; ++c)
    {
        const NodeChain* chain = blockContext->chains[(size_t) c];
        const int count = chain != nullptr ? chain->usedNodeCount() : 0;
        for (int n = 0; n < maxChainNodes; ++n)
        {
            const NodeProcessor* p = getProcessor (c, n);
            auto& phases = mod.chainPhase[(size_t) c][(size_t) n];
            auto& effective = mod.chainEffective[(size_t) c][(size_t) n];
            if (p == nullptr)
            {
                // Past the chain, rows from the first position without a processor on keep what
                // they showed (a fresh chain's zeros). In the chain, a node that runs once for all
                // voices and keeps no engine has no processor here: its row shows its record's values.
                if (n >= count)
                    break;
                for (int k = 0; k < numNodeParams; ++k)
                {
                    phases[(size_t) k].store (0.0f, std::memory_order_relaxed);
                    effective[(size_t) k].store (chain->nodes[n].p[k], std::memory_order_relaxed);
                }
                continue;
            }
            for (int k = 0; k < numNodeParams; ++k)
            {
                phases[(size_t) k].store (p->slots.phases[k], std::memory_order_relaxed);
                float value = 0.0f;
                if (n < count)
                {
                    value = p->slots.params[k];
                    if (value == 0.0f)
                        value = chain->nodes[n].p[k];
                }
                effective[(size_t) k].store (value, std::memory_order_relaxed);
            }
        }
    }
}
} // namespace lumivarex

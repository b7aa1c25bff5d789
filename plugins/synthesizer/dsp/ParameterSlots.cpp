/*
 * Turns a node's record into the slot values its processing reads, in three stages: fetched
 * through a table of member pointers, moved by knob modulations, then followed by smoothed copies.
 * The stages run in that order, since modulation starts by reloading the slots and smoothing
 * chases whatever they hold at that moment. The slot index ties everything together: the same
 * number picks the map entry, the modulation, its phase and its smoothed copy. The phases live on
 * between calls, and the rest test reads them to see whether a modulation has run out.
 */
#include "dsp/ParameterSlots.h"

#include "dsp/ModShapes.h"
#include "dsp/blocks/OnePole.h"
#include "graph/NodeType.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
using Field = float NodeRecord::*;

/** Where each slot of a type comes from: a field of the type's block, or (null) the generic
    parameter p[slot]. `zeroFrom` marks slots that are always 0. */
struct SlotMap
{
    // Listed in slot order. Entries left out of an initialiser are null, so a short map falls back
    // to the generic parameters: vintageLimiterZ names three fields and its slots from 3 up read
    // p[3] onwards.
    Field fields[ParameterSlots::numSlots];
    int zeroFrom = ParameterSlots::numSlots;
};

const SlotMap maximizerZ { { &NodeRecord::mz_thresholdDb, &NodeRecord::mz_ceilingDb, &NodeRecord::mz_character,
                             &NodeRecord::mz_softClipMix, &NodeRecord::mz_outputGainDb, &NodeRecord::mz_transientAmount,
                             &NodeRecord::mz_transientLinkPct, &NodeRecord::mz_sustainLinkPct } };
const SlotMap vintageCompressorZ { { &NodeRecord::vz_thresholdDb, &NodeRecord::vz_ratio, &NodeRecord::vz_attackMs,
                                     &NodeRecord::vz_releaseMs, &NodeRecord::vz_makeupGainDb, &NodeRecord::vz_character,
                                     &NodeRecord::vz_outputGainDb, &NodeRecord::vz_thresholdDbR } };
const SlotMap vintageLimiterZ { { &NodeRecord::vlz_thresholdDb, &NodeRecord::vlz_ceilingDb, &NodeRecord::vlz_character } };
const SlotMap twinDelayG { { &NodeRecord::tdg_crossFeedback, &NodeRecord::tdg_feedbackLeft, &NodeRecord::tdg_feedbackRight,
                             &NodeRecord::tdg_width, &NodeRecord::tdg_mix } };
const SlotMap shimmerG { { &NodeRecord::rsg_timeSec, &NodeRecord::rsg_feedback, &NodeRecord::rsg_shimmer,
                           &NodeRecord::rsg_diffusion, &NodeRecord::rsg_size, &NodeRecord::rsg_movement,
                           &NodeRecord::rsg_mix, &NodeRecord::rsg_hiCutHz } };
const SlotMap rovivividG { { &NodeRecord::rfg_predelayMs, &NodeRecord::rfg_decay, &NodeRecord::rfg_size,
                             &NodeRecord::rfg_rPos, &NodeRecord::rfg_wet, &NodeRecord::rfg_dry, &NodeRecord::rfg_start } };
const SlotMap ruvorirG { { &NodeRecord::trg_size, &NodeRecord::trg_lpHz, &NodeRecord::trg_hpHz, &NodeRecord::trg_mix } };
const SlotMap harmonicSynthG { { &NodeRecord::hsg_trig, &NodeRecord::hsg_subMix, &NodeRecord::hsg_dryMix,
                                 &NodeRecord::hsg_octMix, &NodeRecord::hsg_sqrMix, &NodeRecord::hsg_attMs,
                                 &NodeRecord::hsg_res, &NodeRecord::hsg_startHz } };
const SlotMap psycheDelayG { { &NodeRecord::pdg_timeMs, &NodeRecord::pdg_detuneCents, &NodeRecord::pdg_feedback,
                               &NodeRecord::pdg_pitchSemis, &NodeRecord::pdg_mix } };
const SlotMap tapeEchoG { { &NodeRecord::tpg_speed, &NodeRecord::tpg_feedback, &NodeRecord::tpg_echoBass,
                            &NodeRecord::tpg_echoTreble, &NodeRecord::tpg_echoVolDb, &NodeRecord::tpg_verbBass,
                            &NodeRecord::tpg_verbTreble, &NodeRecord::tpg_verbVolDb } };
const SlotMap characterDelayG { { &NodeRecord::rgg_timeMs, &NodeRecord::rgg_feedback, &NodeRecord::rgg_saturation,
                                  &NodeRecord::rgg_hiCutHz, &NodeRecord::rgg_depth, &NodeRecord::rgg_rateHz,
                                  &NodeRecord::rgg_loCutHz, &NodeRecord::rgg_mix } };
// The trailing 4 is zeroFrom: slots from 4 up read 0 instead of falling back to p[4] and beyond.
const SlotMap mulhollandDriveG { { &NodeRecord::mlg_drive, &NodeRecord::mlg_tone, &NodeRecord::mlg_feedback,
                                   &NodeRecord::mlg_mix }, 4 };

/** The slot map of a type, or null when every slot is the generic parameter. */
const SlotMap* slotMapFor (int type) noexcept
{
    // A map has no effect until its type has a case here; without one, loadFromRecord copies p
    // straight through.
    switch (type)
    {
        case NodeType::MaximizerZ:           return &maximizerZ;
        case NodeType::VintageCompressorZ:   return &vintageCompressorZ;
        case NodeType::VintageLimiterZ:      return &vintageLimiterZ;
        case NodeType::TwinDelayG:           return &twinDelayG;
        case NodeType::ZadizadShimmerG:      return &shimmerG;
        case NodeType::RovivividG:           return &rovivividG;
        case NodeType::RuvorirReverbG:       return &ruvorirG;
        case NodeType::HarmonicSynthesizerG: return &harmonicSynthG;
        case NodeType::PsycheDelayG:         return &psycheDelayG;
        case NodeType::TapeEchoG:            return &tapeEchoG;
        case NodeType::ZadizadGrG:           return &characterDelayG;
        case NodeType::MulhollandDriveG:     return &mulhollandDriveG;
        default:                             return nullptr;
    }
}

constexpr float logRange = 6.907755278982137f;   // ln 1000: 20 Hz .. 20 kHz
} // namespace

void ParameterSlots::loadFromRecord (const NodeRecord& record, float* slots) noexcept
{
    const SlotMap* map = slotMapFor (record.type);
    if (map == nullptr)
    {
        for (int i = 0; i < numSlots; ++i)
            slots[i] = record.p[i];
        return;
    }

    for (int i = 0; i < numSlots; ++i)
    {
        // Tested before the pointer, because the entries past zeroFrom are null too and would
        // otherwise pick up the generic parameter.
        if (i >= map->zeroFrom)
            slots[i] = 0.0f;
        else if (map->fields[i] != nullptr)
            slots[i] = record.*(map->fields[i]);
        else
            slots[i] = record.p[i];
    }
}

void ParameterSlots::applyKnobModulations (const NodeRecord& record, float sampleRate, const float* externalPhases,
                                           bool noteHeld, int samplesToAdvance) noexcept
{
    // Starting afresh from the record keeps modulation from piling up: the scaling below
    // multiplies params in place and would compound from call to call.
    load (record);

    const int type = record.type;
    for (int i = 0; i < numSlots; ++i)
    {
        const KnobModSettings& m = record.paramMods[i];
        if (! m.isActive())
            continue;

        float phase;
        // A global modulation without outside phases falls through and runs on its own phase like
        // a local one.
        if (m.globalMode && externalPhases != nullptr)
        {
            phase = externalPhases[i];
        }
        else if (m.activateOnNote && ! noteHeld)
        {
            // Waiting for a note freezes the phase but not the effect: the slot is still moved by
            // the shape's value at that phase.
            phase = phases[i];
        }
        else
        {
            // The divisor is the interval in samples: 500 ms at 48000 Hz is 24000, so one sample
            // adds 1/24000.
            if (sampleRate > 0.0f)
                phases[i] += static_cast<float> (samplesToAdvance) / (m.intervalMs * 0.001f * sampleRate);
            // An LFO drops whole cycles, so 1.25 becomes 0.25; other types stop at 1 and hold the
            // end of their shape.
            if (m.type == KnobModSettings::typeLfo)
                phases[i] -= std::floor (phases[i]);
            else
                phases[i] = std::min (phases[i], 1.0f);
            phase = phases[i];
        }

        const float v = evaluateModShape (m, phase * 100.0f) / 100.0f;
        // Centred on 0.5, which gives no offset; with weight 0.4, v = 1 gives +0.4 and v = 0 gives
        // -0.4.
        const float bipolar = (v - 0.5f) * 2.0f * m.weight;

        // These slots are offset rather than scaled, as a product would leave a setting of 0
        // unmoved.
        if ((type == NodeType::Panner && i == 0) || (type == NodeType::StereoSplitter && i < 2))
        {
            params[i] = record.p[i] + bipolar;
        }
        else if (type == NodeType::FxSplitV2 && i < 2)
        {
            // The clamp keeps the logarithm's argument at 1 or above, so the position below starts
            // at 0.
            const float u = std::clamp (record.p[i], 20.0f, 20000.0f);
            // The offset is applied on a logarithmic scale, so it moves by equal ratios. 200 Hz
            // sits at 1/3; an offset of +0.5 takes it to 0.833, about 6325 Hz. The clamp on the
            // next line holds the result within 20 Hz to 20 kHz.
            const float x = std::log (u / 20.0f) / logRange + bipolar;
            params[i] = 20.0f * std::exp (std::clamp (x, 0.0f, 1.0f) * logRange);
        }
        else
        {
            // v = 1 leaves the setting as it is and lower values pull it down by the weight: at
            // weight 0.6 and v = 0.5 the factor is 0.7, so 10 becomes 7.
            params[i] *= (v - 1.0f) * m.weight + 1.0f;
        }
    }
}

bool ParameterSlots::modulationsHoldStill (const NodeRecord& record) const noexcept
{
    // One moving slot is enough to answer false. The negated comparison below also counts a NaN
    // phase as moving.
    for (int i = 0; i < numSlots; ++i)
    {
        const KnobModSettings& m = record.paramMods[i];
        // An envelope's phase stops at 1 (applyKnobModulations); one that waits for a note is left
        // out, as the note may come while the node rests.
        if (m.isActive() && (m.type != KnobModSettings::typeEnvelope || m.globalMode || m.activateOnNote || ! (phases[i] >= 1.0f)))
            return false;
    }
    return true;
}

void ParameterSlots::advanceGlobalPhase (const KnobModSettings& m, float& phase, int numSamples, double sampleRate) noexcept
{
    const float rate = (float) sampleRate;
    // Writing the interval test as a negation rejects NaN as well as zero, so the division below
    // has a positive divisor.
    if (! m.enabled || ! m.globalMode || ! (m.intervalMs > 0.0f) || m.pointCount <= 1 || rate <= 0.0f || numSamples <= 0)
        return;
    phase += (float) numSamples / (m.intervalMs * 0.001f * rate);
    // A long block may span several cycles: 0.9 plus 2.3 gives 3.2, and the LFO carries on at 0.2.
    if (m.type == KnobModSettings::typeLfo)
        phase -= std::floor (phase);
    else if (m.type == KnobModSettings::typeEnvelope)
        phase = std::min (phase, 1.0f);
}

void ParameterSlots::prepareSmoothing (double sampleRate) noexcept
{
    // A rate of 0 or less keeps the previous coefficient.
    if (sampleRate > 0.0 && sampleRate != smoothCoeffRate)
    {
        smoothCoeff = static_cast<float> (onePoleCoefficient (5.0, sampleRate));
        smoothCoeffRate = sampleRate;
    }
}

void ParameterSlots::smooth (double sampleRate) noexcept
{
    // Recomputed when the rate moves, so the 5 ms holds after the host changes its rate.
    if (smoothCoeff <= 0.0f || sampleRate != smoothCoeffRate)
        prepareSmoothing (sampleRate);

    if (smoothedValid)
    {
        for (int i = 0; i < numSlots; ++i)
            smoothed[i] = flushTiny (smoothed[i] + (params[i] - smoothed[i]) * smoothCoeff);
    }
    else
    {
        // Copying on the first call avoids a glide up from zeros or from values left over before a
        // reset.
        for (int i = 0; i < numSlots; ++i)
            smoothed[i] = params[i];
        smoothedValid = true;
    }
}

bool ParameterSlots::isSmoothingSettled() const noexcept
{
    if (! smoothedValid || smoothCoeff <= 0.0f)
        return false;
    // Repeats the step of smooth() exactly instead of measuring the distance to the target:
    // rounding can stop a copy just short of its slot for good, and that counts as settled. NaN
    // never compares equal, so it counts as unsettled.
    for (int i = 0; i < numSlots; ++i)
        if (! (flushTiny (smoothed[i] + (params[i] - smoothed[i]) * smoothCoeff) == smoothed[i]))
            return false;
    return true;
}

void ParameterSlots::reset() noexcept
{
    for (int i = 0; i < numSlots; ++i)
    {
        params[i] = 0.0f;
        phases[i] = 0.0f;
    }
    // Lowering the flag is enough for the smoothed copies: the next smooth() or startSmoothing()
    // overwrites them.
    smoothedValid = false;
    loaded = false;
}
} // namespace lumivarex

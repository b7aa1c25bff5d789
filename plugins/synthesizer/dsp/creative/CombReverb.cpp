/*
 * Reverberates the mono sum of the input with four combs that share one block of memory.
 * updateParameters turns the settings into targets for delays, poles and feedback; processSample
 * glides toward them, reads and filters all four combs, mixes them with each other and only then
 * writes them back. prepare has to come first, as it makes the state, and later setting changes
 * reach the targets only through updateParameters, while mix, mute, freeze and listen are read on
 * each sample. skipSilentSamples advances the same glides and write positions without computing
 * sound.
 */
#include "dsp/creative/CombReverb.h"

#include "dsp/blocks/RingSilence.h"
#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
using creative::limit;

int CombReverb::combSizeFor (double rate) noexcept
{
    const double r = rate > 0.0 ? rate : creative::referenceRate;
    // The 2 extra samples leave room for the interpolated read, and the power of two lets the
    // write position wrap with a mask. At 48 kHz 8190 + 2 gives 8192, at 96 kHz 16380 + 2 gives
    // 16384.
    return creative::powerOfTwoAtLeast (creative::scaledLength (longestAtReference, r) + 2.0);
}

bool CombReverb::needsAllocation (double rate) const noexcept
{
    return state == nullptr || creative::needsGrowth (state->lines, numCombs * static_cast<size_t> (combSizeFor (rate)));
}

void CombReverb::prepare (double newSampleRate)
{
    if (state == nullptr)
        state = std::make_unique<State>();
    sampleRate = newSampleRate;
    auto& s = *state;
    // Set before updateParameters runs, because the delay targets are clamped to this size.
    s.combSize = combSizeFor (newSampleRate);
    creative::zeroBuffer (s.lines, numCombs * static_cast<size_t> (s.combSize));
    for (auto& c : s.combs)
        c = {};
    s.dirty = false;
    const double r = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    s.glideCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (0.06 * r)));
    // Makes the updateParameters call below copy the targets into the current values, so the
    // delays do not sweep up from zero.
    s.glidesStarted = false;
    mixCurrent = limit (settings.trg_mix, 0.0f, 1.0f);
    mixStarted = false;
    updateParameters();
    tailLevel = 0.0;
}

size_t CombReverb::memoryBytes() const noexcept
{
    return state != nullptr ? sizeof (State) + creative::sampleBytes (state->lines) : 0;
}

void CombReverb::updateParameters() noexcept   // audio thread
{
    ++parameterUpdates;
    if (state == nullptr)
        return;
    auto& s = *state;
    const float size = limit (settings.trg_size, 0.0f, 1.0f);
    const float k = 7.0f * size + 1.0f;
    const double r = sampleRate;
    // The lengths are tuned at 48 kHz; each pass keeps its feedback, so the decay time only
    // stays put when a pass lasts as long at every rate.
    const auto atRate = static_cast<float> (creative::scaledLength (1.0, r > 0.0 ? r : creative::referenceRate));
    for (int i = 0; i < numCombs; ++i)
    {
        const auto base = static_cast<float> (baseLengths[i]);
        // At 48 kHz, size 0.5 gives k = 4.5 and a first comb of 2263.5 samples. At size 1 the last
        // comb would be 8 * 1217 = 9736 and is held at 8190.
        const float length = std::clamp (k * base, base, static_cast<float> (longestAtReference)) * atRate;
        s.combs[i].targetDelay = std::clamp (length, 1.0f, static_cast<float> (s.combSize - 2));
    }
    s.feedback.target = 0.55f * size + 0.4f;

    const double low = limit (static_cast<double> (settings.trg_lpHz), 20.0, r / 2.0 - 100.0);
    const double high = limit (static_cast<double> (settings.trg_hpHz), 10.0, r / 4.0);
    // A pole is the share of the old state kept per sample, so a higher cutoff gives a smaller
    // one: 6000 Hz at 48 kHz gives about 0.46.
    s.lowPole.target = static_cast<float> (std::exp (-2.0 * M_PI * low / r));
    s.highPole.target = static_cast<float> (std::exp (-2.0 * M_PI * high / r));

    if (! s.glidesStarted)
    {
        for (auto& c : s.combs)
            c.currentDelay = c.targetDelay;
        for (auto* g : { &s.lowPole, &s.highPole, &s.feedback })
            g->current = g->target;
        s.glidesStarted = true;
    }
}

void CombReverb::reset() noexcept   // audio thread
{
    tailLevel = 0.0;
    if (state == nullptr)
        return;
    auto& s = *state;
    // Only the sound is cleared; glidesStarted stays set, so delays and poles carry on from where
    // they are.
    creative::clearWrittenLines (s.dirty, s.lines);
    for (auto& c : s.combs)
    {
        c.writePosition = 0;
        c.lowPass = c.highPass = 0.0f;
    }
}

void CombReverb::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    if (creative::bypass (settings.trg_bypassed || state == nullptr, inL, inR, outL, outR))
        return;
    auto& s = *state;
    s.dirty = true;
    const float g = s.glideCoefficient;
    const bool freeze = settings.trg_freeze;
    // Mute closes the input only, and the tail dies away at its normal feedback.
    const float x = (settings.trg_mute || freeze) ? 0.0f : (inL + inR) * 0.5f;

    for (auto* glide : { &s.feedback, &s.lowPole, &s.highPole })
        glide->current += (glide->target - glide->current) * g;
    // The feedback glide keeps running underneath, so leaving freeze returns at once to the value
    // of the settings.
    const float feedback = freeze ? 0.9995f : s.feedback.current;
    const float e = s.lowPole.current;
    const float p = s.highPole.current;

    const int combSize = s.combSize;
    float band[numCombs];
    for (int k = 0; k < numCombs; ++k)
    {
        auto& c = s.combs[k];
        c.currentDelay += (c.targetDelay - c.currentDelay) * g;
        // Lands on the target once within a thousandth of a sample, which ends the glide instead
        // of approaching forever.
        if (std::fabs (c.targetDelay - c.currentDelay) < 0.001)
            c.currentDelay = c.targetDelay;
        const auto d = static_cast<float> (c.currentDelay);
        const auto i = static_cast<int> (d);
        // The delay is at most combSize - 2, so one addition is enough to wrap, and the older
        // neighbour stays clear of the slot written below.
        int j = c.writePosition - i;
        if (j < 0)
            j += combSize;
        const int older = j == 0 ? combSize - 1 : j - 1;
        const float* line = s.lines.data() + static_cast<size_t> (k) * static_cast<size_t> (combSize);
        // The fraction leans toward the older sample: a delay of 2263.5 takes half of the sample
        // 2263 back and half of the one 2264 back.
        const float read = line[j] + (line[older] - line[j]) * (d - static_cast<float> (i));
        c.lowPass = creative::stateValue (read * (1.0f - e) + e * c.lowPass);
        c.highPass = creative::stateValue ((1.0f - p) * c.lowPass + p * c.highPass);
        // c.highPass is itself a low-pass of the damped signal; subtracting it is what removes the
        // lows.
        band[k] = c.lowPass - c.highPass;
    }

    // Half the sum taken from each band is a reflection that keeps the energy: bands 1, 0, 0, 0
    // become 0.5, -0.5, -0.5, -0.5, whose squares still add up to 1. Loss in the loop thus comes
    // from the filters and the feedback. It needs all four bands, hence the separate loop for
    // writing.
    const float m = 0.5f * (band[0] + band[1] + band[2] + band[3]);
    float y[numCombs];
    for (int k = 0; k < numCombs; ++k)
    {
        y[k] = band[k] - m;
        auto& c = s.combs[k];
        s.lines[static_cast<size_t> (k) * static_cast<size_t> (combSize) + static_cast<size_t> (c.writePosition)] = creative::lineValue (y[k] * feedback + x);
        // The mask works only because combSize is a power of two: 8191 + 1 wraps to 0 in a comb of
        // 8192.
        c.writePosition = (c.writePosition + 1) & (combSize - 1);
    }

    // Even combs feed the left and odd ones the right, which makes a mono input sound wide.
    const float wetL = (y[0] + y[2]) * 0.5f;
    const float wetR = (y[1] + y[3]) * 0.5f;

    const float mixTarget = limit (settings.trg_mix, 0.0f, 1.0f);
    creative::smoothToward (mixCurrent, mixTarget, g, 1.0e-6f);
    outL = mixCurrent * wetL + (1.0f - mixCurrent) * inL;
    outR = mixCurrent * wetR + (1.0f - mixCurrent) * inR;
    if (settings.trg_listen)
        creative::listenRemoved (inL, inR, outL, outR);
    creative::followTail (tailLevel, wetL, wetR);
}

int CombReverb::longestHold() const noexcept
{
    if (state == nullptr)
        return 0;
    double longest = 0.0;
    // While a delay glides, its read lies between the current and the target value, so the larger
    // of the two bounds it. The 2 added below covers the dropped fraction and the older neighbour.
    for (const auto& c : state->combs)
        longest = std::max ({ longest, c.currentDelay, static_cast<double> (c.targetDelay) });
    return static_cast<int> (longest) + 2;
}

void CombReverb::skipSilentSamples (int n) noexcept   // audio thread
{
    if (state == nullptr || settings.trg_bypassed || n <= 0)
        return;
    auto& s = *state;
    const float g = s.glideCoefficient;
    const float mixTarget = limit (settings.trg_mix, 0.0f, 1.0f);
    // The glides move as processSample moves them.
    for (int k = 0; k < n; ++k)
    {
        for (auto* glide : { &s.feedback, &s.lowPole, &s.highPole })
            glide->current += (glide->target - glide->current) * g;
        for (auto& c : s.combs)
        {
            c.currentDelay += (c.targetDelay - c.currentDelay) * g;
            if (std::fabs (c.targetDelay - c.currentDelay) < 0.001)
                c.currentDelay = c.targetDelay;
        }
        creative::smoothToward (mixCurrent, mixTarget, g, 1.0e-6f);
    }
    for (int k = 0; k < numCombs; ++k)
    {
        auto& c = s.combs[k];
        // Each comb keeps its own write position, so each is silenced from its own place in the
        // shared block.
        c.writePosition = writeSilence (s.lines.data() + static_cast<size_t> (k) * static_cast<size_t> (s.combSize), s.combSize,
                                        c.writePosition, n);
    }
    creative::decayTail (tailLevel, n);
}
} // namespace lumivarex

/*
 * Drives a stereo signal up by the threshold and holds it under a ceiling, using a delayed signal
 * so that the gain can fall before a peak comes out. prepare() sets the rate-dependent
 * coefficients and clears the state; applySettings() stores new settings, and updateBlock() must
 * follow for a new mode to change the look-ahead length. processSample() then runs DC filter,
 * delay, gain, optional transient, soft-clip, spectral and true-peak stages, and last the ceiling
 * and output gain. The stages after the main gain can raise the level again, which is why the
 * ceiling clamp follows them.
 */
#include "dsp/LookaheadMaximizer.h"

#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/RestHash.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;

struct ModeTimes
{
    double lookaheadMs, fastMs, slowMs;
};
// Indexed by mode; the release lies between the last two times. The hold and second-stage tables
// below are indexed by the sub-mode and matter in mode 2, the tilt weights in mode 3.
constexpr ModeTimes modeTimes[5] = { { 1.5, 20, 400 }, { 2, 15, 600 }, { 4, 40, 1200 }, { 3, 25, 800 }, { 0.5, 5, 80 } };
constexpr double holdMs[4] = { 1, 2, 5, 10 };
constexpr double secondStageFactor[4] = { 0.25, 0.2, 0.25, 0.1 };
constexpr float softClipOffsetDb[3] = { -3.0f, -9.0f, -30.0f };
constexpr float softClipDrive[3] = { 1.3f, 2.0f, 3.5f };
constexpr float tiltWeights[2][4] = { { 0.98f, 0.97f, 1.02f, 1.08f }, { 1.02f, 0.95f, 1.03f, 1.04f } };

// The factor is ln(10) / 20, so -6 dB gives exp(-0.6908) = 0.501.
inline float dbToGain (float db) noexcept { return std::exp (0.115129f * db); }
inline float limitTo (float x, float c) noexcept { return std::clamp (x, -c, c); }
} // namespace

LookaheadMaximizer::LookaheadMaximizer() noexcept
{
    window.setWindow (lookahead);
}

void LookaheadMaximizer::prepare (double sr) noexcept
{
    sampleRate = sr;
    window.prepare (sr);
    truePeak.prepare (sr);
    // Feedback of the DC filter for a 5 Hz corner: at 48000 Hz it is 1 - 0.000654 = 0.999346.
    dcR = static_cast<float> (1.0 - 2.0 * pi * 5.0 / sr);

    const double freqs[3] = { 200.0, 1500.0, 6000.0 };
    for (auto& ch : crossover)
        for (int i = 0; i < 3; ++i)
        {
            // Even slots hold the low-pass and odd slots the high-pass of one split frequency;
            // processSample() relies on this layout.
            ch[2 * i].setCoefficients (BiquadCoefficients::lowPass (sr, freqs[i]));
            ch[2 * i + 1].setCoefficients (BiquadCoefficients::highPass (sr, freqs[i]));
        }

    fastAttack = static_cast<float> (onePoleCoefficient (1.0, sr));
    fastRelease = static_cast<float> (onePoleCoefficient (50.0, sr));
    slowAttack = static_cast<float> (onePoleCoefficient (30.0, sr));
    slowRelease = static_cast<float> (onePoleCoefficient (300.0, sr));
    updateBlock();
    coeff15 = static_cast<float> (onePoleCoefficient (15.0, sr));
    coeff5 = static_cast<float> (onePoleCoefficient (5.0, sr));
    coeff10 = static_cast<float> (onePoleCoefficient (10.0, sr));
    // No release time is negative, so the next sample recomputes both release coefficients for the
    // new rate.
    releaseMsFor = -1.0;
    reset();
}

void LookaheadMaximizer::applySettings (const Settings& s) noexcept
{
    settings = s;
    // The first settings after a reset apply at once; later ones glide in processSample(), which
    // avoids jumps in level.
    if (! smoothedStarted)
    {
        smThreshold = s.thresholdDb;
        smCeiling = s.ceilingDb;
        smCharacter = s.character;
        smOutput = s.outputGainDb;
        smoothedStarted = true;
    }
}

namespace
{
int lookaheadFor (int mode, double sampleRate) noexcept
{
    // Mode 0 at 48000 Hz gives 1.5 ms = 72 samples, so latencyFor() reports 71. The upper limit
    // keeps the length within the window's storage.
    return std::clamp (static_cast<int> (std::lround (modeTimes[std::clamp (mode, 0, 4)].lookaheadMs * 0.001 * sampleRate)), 2,
                       SlidingPeakWindow::capacity);
}
} // namespace

int LookaheadMaximizer::latencyFor (int mode, double sr) noexcept
{
    return lookaheadFor (mode, sr) - 1;
}

void LookaheadMaximizer::updateBlock() noexcept
{
    lookahead = lookaheadFor (settings.mode, sampleRate);
    window.setWindow (lookahead);
}

void LookaheadMaximizer::reset() noexcept
{
    window.reset();
    truePeak.reset();
    gain = 1.0f;
    secondGain = 1.0f;
    holdCounter = 0;
    safetyGain = 1.0f;
    levelBeforeCeiling = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        dcIn[ch] = dcOut[ch] = 0.0f;
        envFast[ch] = envSlow[ch] = 0.0f;
        for (auto& b : crossover[ch])
            b.reset();
    }
    removedTap.clear();
    smThreshold = settings.thresholdDb;
    smCeiling = settings.ceilingDb;
    smCharacter = settings.character;
    smOutput = settings.outputGainDb;
    // Lets the next applySettings() jump to its values instead of gliding from the ones set here.
    smoothedStarted = false;
}

void LookaheadMaximizer::processSample (float& left, float& right) noexcept
{
    // Bypassed input leaves undelayed and no state moves; skipSilentSamples() mirrors this.
    if (settings.bypassed)
        return;

    const float rawL = left, rawR = right;
    // Takes the input before the DC filter and runs even with listen off, so the history is there
    // when listen is switched on.
    removedTap.push (rawL, rawR);

    const int mode = std::clamp (settings.mode, 0, 4);
    float x[2] { left, right };
    if (settings.dcFilterEnabled)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float y = x[ch] - dcIn[ch] + dcR * dcOut[ch];
            dcIn[ch] = x[ch];
            dcOut[ch] = sanitizeState (y);
            x[ch] = y;
        }

    const auto delayed = window.push (x[0], x[1]);

    smCeiling += (settings.ceilingDb - smCeiling) * coeff5;
    smCharacter += (settings.character - smCharacter) * coeff5;
    smThreshold += (settings.thresholdDb - smThreshold) * coeff15;
    smOutput += (settings.outputGainDb - smOutput) * coeff15;
    const float C = dbToGain (smCeiling);
    // A lower threshold means more drive. Threshold -6 gives M = 1.995 and ceiling -1 gives C =
    // 0.891; a peak of 0.8 then becomes 1.596, so the wanted gain is 0.891 / 1.596 = 0.558.
    const float M = std::exp (-0.115129f * smThreshold);

    const float MP = M * delayed.peak;
    const float wanted = MP > C ? C / MP : 1.0f;

    // Release between the mode's fast and slow times; a character limit below 0 means no slow
    // part rather than a negative time.
    const float w = smCharacter >= 0.0f
                        ? std::clamp (std::min ({ smCharacter, settings.maxCharacter, 100.0f }) / 100.0f, 0.0f, 1.0f)
                        : 0.0f;
    // In mode 0 a character of 50, if maxCharacter allows it, gives 20 + 0.5 * 380 = 210 ms.
    const double releaseMs = modeTimes[mode].fastMs + w * (modeTimes[mode].slowMs - modeTimes[mode].fastMs);
    const int sub = std::clamp (settings.subMode, 0, 3);
    // The coefficients are recomputed while the character glides and kept once it settles. The
    // sub-mode counts in mode 2 alone, where it scales the second stage: sub-mode 1 gives 4 * 0.2
    // = 0.8 times the release.
    if (releaseMs != releaseMsFor || (mode == 2 && sub != secondModeFor))
    {
        releaseMsFor = releaseMs;
        secondModeFor = sub;
        releaseCoeff = static_cast<float> (onePoleCoefficient (releaseMs, sampleRate));
        secondCoeff = static_cast<float> (onePoleCoefficient (4.0 * secondStageFactor[sub] * releaseMs, sampleRate));
    }

    // The gain drops at once but rises gradually. In mode 2 a drop also starts a hold, 240 samples
    // for sub-mode 2 at 48000 Hz, during which the release waits.
    if (wanted < gain)
    {
        gain = wanted;
        holdCounter = mode == 2 ? static_cast<int> (std::lround (holdMs[sub] * 0.001 * sampleRate)) : 0;
    }
    else if (holdCounter > 0)
        --holdCounter;
    else
        gain += (wanted - gain) * releaseCoeff;

    if (mode == 2)
    {
        // secondGain trails the gain, so the minimum leaves drops alone and slows the recovery.
        // The result is written back and the next release step starts from it.
        secondGain += (gain - secondGain) * secondCoeff;
        gain = std::min (gain, secondGain);
    }
    // The difference is 0 for a finite gain and NaN for NaN or infinity, so one test catches both.
    if (! (gain - gain == 0.0f))
        gain = 1.0f;   // recover from a non-finite input

    float out[2] { M * delayed.left * gain, M * delayed.right * gain };

    if (settings.transientEnabled && settings.transientAmount > 0.0f)
        for (int ch = 0; ch < 2; ++ch)
        {
            const float a = std::fabs (out[ch]);
            envFast[ch] = sanitizeState (envFast[ch] + (a - envFast[ch]) * (a > envFast[ch] ? fastAttack : fastRelease));
            envSlow[ch] = sanitizeState (envSlow[ch] + (a - envSlow[ch]) * (a > envSlow[ch] ? slowAttack : slowRelease));
            const float ratioDb = 8.68589f * std::log (std::max (envFast[ch] / std::max (envSlow[ch], 1.0e-6f), 1.0e-6f));
            // Boosts while the fast envelope is more than about twice the slow one; an amount of
            // 100 multiplies by 1.5.
            if (ratioDb > 6.0f)
                out[ch] *= 1.0f + settings.transientAmount * 0.005f;
        }

    if (settings.softClipEnabled && settings.softClipMix > 0.0f)
    {
        const int scm = std::clamp (settings.softClipMode, 0, 2);
        const float a = dbToGain (softClipOffsetDb[scm] + settings.thresholdDb);
        const float drive = softClipDrive[scm];
        const float m = std::max (1.0f - a, 1.0e-6f);
        const float mix = std::clamp (settings.softClipMix / 100.0f, 0.0f, 1.0f);
        for (auto& v : out)
        {
            const float av = std::fabs (v);
            // The curve leaves the knee a with slope 1, so there is no corner, and tends to a + m
            // / drive. Mode 0 with threshold 0 has a = 0.708 and m = 0.292, so an input of 1 gives
            // about 0.90.
            const float clipped = av <= a ? v : std::copysign (a + std::tanh ((av - a) * drive / m) / drive * m, v);
            v = mix * clipped + (1.0f - mix) * v;
        }
    }

    const int style = std::clamp (settings.spectralStyle, 0, 2);
    if (mode == 3 && style >= 1)
    {
        const float* wts = tiltWeights[style - 1];
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* f = crossover[ch];
            // Each high-pass output feeds the next split, giving bands divided at 200, 1500 and
            // 6000 Hz that are weighted and summed.
            const float low = f[0].processSample (out[ch]);
            const float h1 = f[1].processSample (out[ch]);
            const float lowMid = f[2].processSample (h1);
            const float h2 = f[3].processSample (h1);
            const float highMid = f[4].processSample (h2);
            const float high = f[5].processSample (h2);
            out[ch] = wts[0] * low + wts[1] * lowMid + wts[2] * highMid + wts[3] * high;
        }
    }

    if (settings.preventIsp)
    {
        truePeak.setCeiling (std::max (C, 1.0e-6f));
        truePeak.process (out[0], out[1]);
    }

    // Measured before the clamp, so it shows how far the sample stood above the ceiling.
    levelBeforeCeiling = std::max (std::fabs (out[0]), std::fabs (out[1]));
    out[0] = limitTo (out[0], C);
    out[1] = limitTo (out[1], C);
    const float G = dbToGain (smOutput);
    out[0] *= G;
    out[1] *= G;
    // Gain above 1 would lift the clamped signal over the ceiling again, so a second limiter
    // follows. With C = 0.891 and G = 1.995, a sample at the ceiling reaches 1.778 and is pulled
    // back by 0.501. At G of 1 or less this cannot happen, and safetyGain returns to 1.
    if (G > 1.0f)
    {
        const float m = std::max (std::fabs (out[0]), std::fabs (out[1]));
        const float target = m > C ? C / m : 1.0f;
        if (safetyGain > target)
            safetyGain = target;
        else
            safetyGain += (target - safetyGain) * coeff10;
        out[0] *= safetyGain;
        out[1] *= safetyGain;
        levelBeforeCeiling = std::max (std::fabs (out[0]), std::fabs (out[1]));
        out[0] = limitTo (out[0], C);
        out[1] = limitTo (out[1], C);
    }
    else
        safetyGain = 1.0f;

    if (settings.listen)
    {
        // What the maximizer removed: the input from look-ahead - 1 samples ago, which is the
        // sample the output carries now, minus that output.
        removedTap.replaceWithRemoved (out, window.getDelay());
    }
    removedTap.advance();

    left = out[0];
    right = out[1];
}

uint64_t LookaheadMaximizer::restSignature() const noexcept
{
    RestHash h;
    // removedTap is left out here and checked by linesSilent(). State added to the class that
    // silent input can move belongs in this hash too.
    h.addAll (settings, sampleRate, window, truePeak, lookahead, dcR, dcIn, dcOut, gain, holdCounter, secondGain);
    h.addAll (envFast, envSlow, fastAttack, fastRelease, slowAttack, slowRelease, crossover);
    h.addAll (smThreshold, smCeiling, smCharacter, smOutput, smoothedStarted, coeff5, coeff10, coeff15, safetyGain);
    h.addAll (levelBeforeCeiling, releaseMsFor, releaseCoeff, secondCoeff, secondModeFor);
    return h.value();
}

bool LookaheadMaximizer::linesSilent() const noexcept
{
    return window.linesSilent() && truePeak.linesSilent() && removedTap.linesSilent();
}

void LookaheadMaximizer::skipSilentSamples (int n) noexcept   // audio thread
{
    if (settings.bypassed)
        return;
    window.skipSilentSamples (n);
    // truePeak runs in processSample() under the same condition, so it must stand still here
    // otherwise. Gains, envelopes and smoothers are not advanced, so they must have settled before
    // samples are skipped.
    if (settings.preventIsp)
        truePeak.skipSilentSamples (n);
    removedTap.skipSilentSamples (n);
}
} // namespace lumivarex

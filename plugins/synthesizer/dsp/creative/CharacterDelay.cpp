/*
 * Makes filtered, coloured repeats of a stereo input with two ring lines. updateBlock turns the
 * settings into targets; processSample glides the controls toward them, reads both lines, filters
 * the reads for the output, and sends a coloured, saturated copy back into the lines together with
 * the input. Until prepare has made the state, the input passes unchanged. After prepare or reset,
 * updateBlock has to run before the first sample, since all controls stand at zero and a mix of
 * zero lets only the input through. skipSilentSamples stands in for processSample over a silent
 * stretch and must keep the same state moving.
 */
#include "dsp/creative/CharacterDelay.h"

#include "dsp/blocks/RingSilence.h"
#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
using creative::limit;

namespace
{
constexpr double twoPi = 2.0 * M_PI;

// The share of the distance a one-pole low-pass covers per sample: 6000 Hz at 48 kHz gives 1 -
// exp(-0.785), about 0.54.
float onePole (double frequency, double rate) noexcept
{
    return static_cast<float> (1.0 - std::exp (-twoPi * frequency / rate));
}
} // namespace

int CharacterDelay::lineLengthFor (double rate) noexcept
{
    // At 48 kHz this is 96960 + 16 = 96976 samples. The longest unsynced time, 2000 ms, takes
    // 96000 of them, which leaves room for the 720 samples of full wobble.
    return std::max (64, static_cast<int> (std::ceil (2.02 * rate)) + 16);
}

bool CharacterDelay::needsAllocation (double rate) const noexcept
{
    const auto n = static_cast<size_t> (lineLengthFor (rate));
    return state == nullptr || creative::needsGrowth (state->left, n) || creative::needsGrowth (state->right, n);
}

void CharacterDelay::prepare (double newSampleRate)
{
    // A rate that is not positive leaves the old rate, lines and state as they were.
    if (creative::beginPrepare (state, sampleRate, newSampleRate) == nullptr)
        return;
    auto& s = *state;
    s.length = lineLengthFor (newSampleRate);
    creative::zeroBuffer (s.left, static_cast<size_t> (s.length));
    creative::zeroBuffer (s.right, static_cast<size_t> (s.length));
    s.dirty = false;
    s.smoothing = static_cast<float> (1.0 - std::exp (-1.0 / (0.005 * newSampleRate)));
    s.brightCoefficient = onePole (6000.0, newSampleRate);
    s.bandCoefficient = onePole (3500.0, newSampleRate);
    s.rumbleCoefficient = onePole (80.0, newSampleRate);
    s.heldCoefficient = onePole (120.0, newSampleRate);
    // Clears started as well, so the next updateBlock jumps to its targets instead of gliding up
    // from zero.
    reset();
}

size_t CharacterDelay::memoryBytes() const noexcept
{
    return state != nullptr ? sizeof (State) + creative::sampleBytes (state->left, state->right) : 0;
}

void CharacterDelay::reset() noexcept   // audio thread
{
    tailLevel = 0.0;
    if (state == nullptr)
        return;
    auto& s = *state;
    creative::clearWrittenLines (s.dirty, s.left, s.right);
    s.writePosition = 0;
    for (int i = 0; i < numControls; ++i)
        s.current[i] = s.targets[i] = 0.0f;
    s.started = false;
    s.designedHighCut = s.designedLowCut = 0.0f;
    for (auto& c : s.channels)
        c = {};
    s.phase = s.wowPhase = s.flutterPhase = 0.0;
    s.holdToggle = false;
}

void CharacterDelay::updateBlock() noexcept   // audio thread
{
    if (state == nullptr)
        return;
    auto& s = *state;
    const auto& t = settings;
    const double r = sampleRate;

    // One beat at 120 bpm is 60000 / 120 = 500 ms, or 24000 samples at 48 kHz. Only the free time
    // is limited here; a long synced one, such as four beats at 60 bpm (4000 ms), is cut to the
    // line by the min below.
    const double ms = t.rgg_tempoSync ? TempoDivisionTable::beats (t.rgg_timeDivision) * 60000.0 / creative::validTempo (tempo)
                                      : limit (static_cast<double> (t.rgg_timeMs), 5.0, 2000.0);
    const double d = ms * 0.001 * r;
    s.targets[delay] = static_cast<float> (d < 1.0 ? 1.0 : std::min (d, static_cast<double> (s.length - 8)));
    s.targets[feedback] = limit (t.rgg_feedback, 0.0f, 0.95f);
    s.targets[saturation] = limit (t.rgg_saturation, 0.0f, 1.0f);
    // The comparison is false for a NaN, which therefore ends at 200 Hz. The 0.49 factor keeps the
    // cutoff below half the rate: at 32 kHz the ceiling is 15680 Hz, while at 48 kHz the 20000 Hz
    // cap is the lower one.
    s.targets[highCut] = t.rgg_hiCutHz >= 200.0f ? std::min ({ t.rgg_hiCutHz, static_cast<float> (0.49 * r), 20000.0f }) : 200.0f;
    s.targets[lowCut] = limit (t.rgg_loCutHz, 10.0f, 1000.0f);
    s.targets[depth] = limit (t.rgg_depth, 0.0f, 1.0f);
    s.targets[wobbleRate] = limit (t.rgg_rateHz, 0.05f, 8.0f);
    s.targets[mix] = limit (t.rgg_mix, 0.0f, 1.0f);

    if (! s.started)
    {
        for (int i = 0; i < numControls; ++i)
            s.current[i] = s.targets[i];
        // Must follow the copy, because the filters are designed from the current values and not
        // from the targets.
        updateFilters();
        s.started = true;
    }
}

void CharacterDelay::updateFilters() noexcept   // audio thread
{
    if (state == nullptr)
        return;
    auto& s = *state;
    const auto lowPass = BiquadCoefficients::lowPass (sampleRate, s.current[highCut]);
    const auto highPass = BiquadCoefficients::highPass (sampleRate, s.current[lowCut]);
    for (auto& c : s.channels)
    {
        c.lowPass.setCoefficients (lowPass);
        c.highPass.setCoefficients (highPass);
    }
    // stepControls measures its drift from these two values, so they have to change with every
    // design.
    s.designedHighCut = s.current[highCut];
    s.designedLowCut = s.current[lowCut];
}

float CharacterDelay::saturate (float x, float amount, int style) noexcept
{
    switch (style)
    {
        case 1:
        {
            const float c = 6.0f * amount + 1.0f, b = 0.2f * amount + 0.05f;
            // The bias b makes the curve asymmetric; subtracting tanh(b) / c brings silence back
            // to exactly 0, so no constant offset enters the loop.
            return std::tanh (c * x + b) / c - std::tanh (b) / c;
        }
        case 2:
        {
            const float k = 4.0f * amount + 1.5f;
            // The slope at zero is 1.5 whatever k is, and the output stays under 1.5 / k: 1.0 at
            // amount 0, about 0.27 at amount 1.
            return std::copysign ((1.0f - std::exp (-std::fabs (x) * k)) / k * 1.5f, x);
        }
        case 3:
        {
            const float k = 9.0f * amount + 1.0f;
            // Linear with slope 1 until k * |x| reaches 0.8, then flat at 0.8 / k: 0.8 at amount
            // 0, 0.08 at amount 1.
            return std::clamp (k * x, -0.8f, 0.8f) / k;
        }
        default: return x;
    }
}

// Needs an existing state; both callers check for it first.
void CharacterDelay::stepControls() noexcept   // audio thread
{
    auto& s = *state;
    const double r = sampleRate;
    for (int i = 0; i < numControls; ++i)
        s.current[i] += (s.targets[i] - s.current[i]) * s.smoothing;
    // The filters are redesigned only after a cutoff has drifted more than 1 Hz from the last
    // design, which spares the coefficient work on most samples of a slow glide.
    if (std::fabs (s.current[highCut] - s.designedHighCut) > 1.0f || std::fabs (s.current[lowCut] - s.designedLowCut) > 1.0f)
        updateFilters();
    s.phase += s.current[wobbleRate] / r;
    if (s.phase >= 1.0)
        s.phase -= 1.0;
    if (settings.rgg_style == 2)
    {
        s.wowPhase += 3.0 / r;
        if (s.wowPhase >= 1.0)
            s.wowPhase -= 1.0;
        s.flutterPhase += 35.0 / r;
        if (s.flutterPhase >= 1.0)
            s.flutterPhase -= 1.0;
    }
}

void CharacterDelay::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    if (creative::bypass (settings.rgg_bypassed || state == nullptr, inL, inR, outL, outR))
        return;
    auto& s = *state;
    s.dirty = true;
    const double r = sampleRate;
    const int style = settings.rgg_style;

    stepControls();
    // Chorus-like wobble of the two reads in opposite directions; style 2 adds wow and flutter.
    double o = std::sin (twoPi * s.phase) * s.current[depth] * 0.015 * r;
    // Wow and flutter grow with the delay: at 24000 samples they swing the read by up to 72 and 12
    // samples.
    if (style == 2)
        o += (0.003 * std::sin (twoPi * s.wowPhase) + 0.0005 * std::sin (twoPi * s.flutterPhase)) * s.current[delay];

    const double longest = s.length - 4;
    const double w = s.writePosition;
    // A delay of 1 reads the sample written last. Anything shorter would blend in the slot at the
    // write position, which still holds the oldest sample until the write below.
    float wet[2] = { creative::readLinear (s.left.data(), s.length, w - limit (s.current[delay] + o, 1.0, longest)),
                     creative::readLinear (s.right.data(), s.length, w - limit (s.current[delay] - o, 1.0, longest)) };

    float shaped[2];
    const float amount = s.current[saturation];
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = s.channels[ch];
        // A cut near the end of its range is skipped altogether, and the filter's state then stays
        // where it was.
        if (s.current[highCut] < 19500.0f)
            wet[ch] = c.lowPass.processSample (wet[ch]);
        if (s.current[lowCut] > 20.0f)
            wet[ch] = c.highPass.processSample (wet[ch]);

        float x = wet[ch];
        switch (style)
        {
            case 1:
                c.bright = creative::stateValue (c.bright + (x - c.bright) * s.brightCoefficient);
                x = c.bright;
                break;
            case 2:
                c.band = creative::stateValue (c.band + (x - c.band) * s.bandCoefficient);
                c.rumble = creative::stateValue (c.rumble + (c.band - c.rumble) * s.rumbleCoefficient);
                // Taking the low-passed rumble out of the band leaves roughly 80 Hz to 3.5 kHz.
                x = c.band - c.rumble;
                break;
            case 3:
                // A new value is taken on every second sample and rounded to steps of 1/2048: 0.3
                // becomes 614 / 2048, about 0.2998.
                if (s.holdToggle)
                    c.held = std::round (x * 2048.0f) / 2048.0f;
                c.heldLow = creative::stateValue (c.heldLow + (c.held - c.heldLow) * s.heldCoefficient);
                x = c.held - c.heldLow;
                break;
            default: break;
        }
        shaped[ch] = saturate (x, amount, style);
    }
    // Flips once per sample, after both channels, so left and right take their held values on the
    // same sample.
    s.holdToggle = ! s.holdToggle;

    // The loop gain is the feedback times the curve's slope at zero, which is 1.5 for style 2: its
    // feedback is held so that the product stays at 0.88, or the repeats would swell and never end.
    const float g = std::min (s.current[feedback], maxLoopGain / (style == 2 ? 1.5f : 1.0f));
    float backL = 0.0f, backR = 0.0f;
    switch (settings.rgg_stereoMode)
    {
        case 0: backL = g * shaped[0]; backR = g * shaped[1]; break;
        // The weights add up to 1, so blending does not raise the loop gain that g was limited
        // for.
        case 1: backL = (0.7f * shaped[0] + 0.3f * shaped[1]) * g; backR = (0.7f * shaped[1] + 0.3f * shaped[0]) * g; break;
        case 2: backL = g * shaped[1]; backR = g * shaped[0]; break;   // ping-pong
        // Nothing is fed back in other modes: the lines take the bare input and each sound repeats
        // once.
        default: break;
    }
    s.left[static_cast<size_t> (s.writePosition)] = creative::lineValue (backL + inL);
    s.right[static_cast<size_t> (s.writePosition)] = creative::lineValue (backR + inR);
    if (++s.writePosition >= s.length)
        s.writePosition = 0;

    // Folded to mono only after the lines are written, so the feedback loop keeps its two
    // channels.
    if (! settings.rgg_stereoEnabled)
        wet[0] = wet[1] = (wet[0] + wet[1]) * 0.5f;

    const float m = s.current[mix];
    outL = (1.0f - m) * inL + m * wet[0];
    outR = (1.0f - m) * inR + m * wet[1];
    if (settings.rgg_listen)
        creative::listenRemoved (inL, inR, outL, outR);
    // Follows the wet signal before the mix, so turning the mix down does not make a ringing line
    // look finished.
    creative::followTail (tailLevel, wet[0], wet[1]);
}

int CharacterDelay::longestHold() const noexcept
{
    if (state == nullptr)
        return 0;
    const auto& s = *state;
    const double time = std::max (s.current[delay], s.targets[delay]);
    // An upper bound for any style: full wobble plus the wow and flutter shares, 0.003 + 0.0005. A
    // 24000-sample delay at full depth and 48 kHz gives 24000 + 720 + 84, and 2 more for rounding
    // and interpolation.
    const double swing = std::max (s.current[depth], s.targets[depth]) * 0.015 * sampleRate + 0.0035 * time;
    return static_cast<int> (std::min (time + swing, static_cast<double> (s.length - 4))) + 2;
}

void CharacterDelay::skipSilentSamples (int n) noexcept   // audio thread
{
    if (state == nullptr || settings.rgg_bypassed || n <= 0)
        return;
    auto& s = *state;
    // Controls and phases step as processSample steps them, so new input meets the wobble where
    // it would have been.
    for (int k = 0; k < n; ++k)
        stepControls();
    // processSample flips the toggle once per sample, so only an odd n changes it.
    if ((n & 1) != 0)
        s.holdToggle = ! s.holdToggle;
    // Silence would have run the filters down to their flushed zeros within the wait.
    for (auto& c : s.channels)
    {
        c.lowPass.reset();
        c.highPass.reset();
        c.bright = c.band = c.rumble = c.held = c.heldLow = 0.0f;
    }
    // Both lines are silenced from the same start; the position moves only with the second call,
    // or the right line would be cleared n samples too late.
    writeSilence (s.left.data(), s.length, s.writePosition, n);
    s.writePosition = writeSilence (s.right.data(), s.length, s.writePosition, n);
    creative::decayTail (tailLevel, n);
}

} // namespace lumivarex

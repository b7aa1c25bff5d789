#include "dsp/creative/DriveTiltEngine.h"

#include "dsp/blocks/RestHash.h"

#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
float stepFor (double seconds, double rate) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * rate)));
}

/** Shelf with a slope of 0.707 at `db`: its Q follows the gain. */
BiquadCoefficients tiltShelf (bool low, double rate, double frequency, double db) noexcept
{
    const double a = std::pow (10.0, db / 40.0);
    const double q = 1.0 / std::sqrt ((a + 1.0 / a) * 0.41442716 + 2.0);
    const double gain = a * a;
    return low ? BiquadCoefficients::lowShelf (rate, frequency, q, gain) : BiquadCoefficients::highShelf (rate, frequency, q, gain);
}
} // namespace

void DriveTiltEngine::prepare (double newSampleRate) noexcept
{
    if (newSampleRate <= 0.0)
        return;
    sampleRate = newSampleRate;
    controlStep = stepFor (0.005, newSampleRate);
    gateAttack = stepFor (0.002, newSampleRate);
    gateRelease = stepFor (0.06, newSampleRate);
    gateGainStep = stepFor (0.01, newSampleRate);
    dcPole = static_cast<float> (std::exp (-2.0 * M_PI * 20.0 / newSampleRate));
    reset();
}

void DriveTiltEngine::reset() noexcept   // audio thread
{
    tailLevel = 0.0;
    for (auto* c : { &drive, &tone, &feedback, &mix })
        *c = {};
    controlsStarted = false;
    toneFor = -1.0f;
    gateEnvelope = gateState = gateGain = 0.0f;
    for (auto& c : channels)
    {
        c.lowShelf.reset();
        c.highShelf.reset();
        c.dcIn = c.dcOut = 0.0f;
    }
}

void DriveTiltEngine::updateTone() noexcept   // audio thread
{
    ++toneUpdates;
    const double tilt = (static_cast<double> (tone.current) - 0.5) * 12.0;
    const auto low = tiltShelf (true, sampleRate, 200.0, -tilt);
    const auto high = tiltShelf (false, sampleRate, 5000.0, tilt);
    for (auto& c : channels)
    {
        c.lowShelf.setCoefficients (low);
        c.highShelf.setCoefficients (high);
    }
    toneFor = tone.current;
}

void DriveTiltEngine::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    if (creative::bypass (settings.mlg_bypassed, inL, inR, outL, outR))
        return;

    for (auto* c : { &drive, &tone, &feedback, &mix })
        c->current += (c->target - c->current) * controlStep;
    if (std::fabs (tone.current - toneFor) > 0.02f)
        updateTone();

    // The gate opens and closes at different levels, so a signal near one of them does not chatter.
    const float m = std::max (std::fabs (inL), std::fabs (inR));
    gateEnvelope = creative::stateValue (gateEnvelope + (m - gateEnvelope) * (m > gateEnvelope ? gateAttack : gateRelease));
    if (gateEnvelope > gateOpenLevel)
        gateState = 1.0f;
    else if (gateEnvelope < gateCloseLevel)
        gateState = 0.0f;
    gateGain = creative::stateValue (gateGain + (gateState - gateGain) * gateGainStep);

    const float d = drive.current;
    const float bias = 0.1f * d;
    const float gain = 39.0f * d * d + 1.0f;
    const float loop = feedback.current * (settings.mlg_fbInvert ? -0.92f : 0.92f);
    const float in[2] = { inL, inR };
    float out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = channels[ch];
        const float x = settings.mlg_gateOn ? in[ch] * gateGain : in[ch];
        // The loop is closed before the tilt: fed back through the +6 dB treble shelf, an inverted
        // loop would gain more than 1 at Nyquist and ring there for ever. Without feedback the
        // order makes no difference, the DC blocker and the shelves being linear.
        const float y = std::tanh (gain * x + loop * c.dcOut + bias) / (bias + 1.0f);
        const float z = creative::stateValue (y - c.dcIn + dcPole * c.dcOut);
        c.dcIn = y;
        c.dcOut = z;
        const float toned = c.highShelf.processSample (c.lowShelf.processSample (z));
        out[ch] = (1.0f - mix.current) * in[ch] + mix.current * toned;
    }
    outL = out[0];
    outR = out[1];
    creative::followTail (tailLevel, outL, outR);
    if (settings.mlg_listen)
        creative::listenRemoved (inL, inR, outL, outR);
}

uint64_t DriveTiltEngine::restSignature() const noexcept
{
    // Everything but the tail measure, which goes on falling as it would.
    RestHash h;
    h.addAll (settings.mlg_drive, settings.mlg_tone, settings.mlg_feedback, settings.mlg_mix, settings.mlg_gateOn);
    h.addAll (settings.mlg_fbInvert, settings.mlg_bypassed, settings.mlg_listen, sampleRate);
    for (const Control* c : { &drive, &tone, &feedback, &mix })
        h.addAll (c->current, c->target);
    h.addAll (controlsStarted, toneFor, toneUpdates, controlStep, gateAttack, gateRelease, gateGainStep, dcPole);
    h.addAll (gateEnvelope, gateState, gateGain);
    for (const Channel& c : channels)
        h.addAll (c.lowShelf, c.highShelf, c.dcIn, c.dcOut);
    return h.value();
}

bool DriveTiltEngine::linesSilent() const noexcept { return true; }

void DriveTiltEngine::skipSilentSamples (int n) noexcept   // audio thread
{
    if (settings.mlg_bypassed)
        return;
    for (int i = 0; i < n && tailLevel != 0.0; ++i)
        creative::followTail (tailLevel, 0.0, 0.0);
}
} // namespace lumivarex

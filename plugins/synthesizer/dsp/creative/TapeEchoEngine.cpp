/*
 * Runs a stereo tape delay with several read heads, shelving filters inside its feedback loop, and
 * a four-line reverb fed by the filtered echo. prepare sizes the lines, updateBlock turns settings
 * into targets, shelves and reverb timings, and processSample glides the controls and moves the
 * audio by one sample. After prepare or reset, updateBlock has to run before audio, because the
 * controls are zero and the first call jumps them to their targets. skipSilentSamples advances the
 * same positions and glides for a stretch of silence, and longestHold estimates how long sound can
 * stay inside.
 */
#include "dsp/creative/TapeEchoEngine.h"

#include "dsp/blocks/RingSilence.h"
#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
using creative::limit;

namespace
{
constexpr float reverbLineMs[4] = { 23.0f, 31.0f, 43.0f, 59.0f };

/** Level in dB as a gain; -60 dB and below is silence. */
float levelGain (float db) noexcept
{
    // The bottom of the range returns exact zero rather than 0.001; the top, 6 dB, is a gain of
    // about 2.
    const float d = limit (db, -60.0f, 6.0f);
    return d <= -60.0f ? 0.0f : std::pow (10.0f, d / 20.0f);
}
} // namespace

int TapeEchoEngine::tapeLengthFor (double rate) noexcept
{
    return std::max (64, static_cast<int> (std::ceil (8.0 * rate)) + 8);
}

int TapeEchoEngine::reverbLineLengthFor (double rate) noexcept
{
    // A quarter of a second holds the longest line at the largest size: 59 ms × 4 = 236 ms. At 48
    // kHz that is a delay of 11328 samples in a line of 12008.
    return static_cast<int> (std::ceil (0.25 * rate)) + 8;
}

// Compares against the same lengths that prepare uses, so the two must change together. The four
// reverb lines lie end to end in one buffer, hence the product.
bool TapeEchoEngine::needsAllocation (double rate) const noexcept
{
    const auto n = static_cast<size_t> (tapeLengthFor (rate));
    return state == nullptr || creative::needsGrowth (state->left, n) || creative::needsGrowth (state->right, n)
           || creative::needsGrowth (state->reverb, numReverbLines * static_cast<size_t> (reverbLineLengthFor (rate)));
}

void TapeEchoEngine::prepare (double newSampleRate)
{
    if (creative::beginPrepare (state, sampleRate, newSampleRate) == nullptr)
        return;
    auto& s = *state;
    s.length = tapeLengthFor (newSampleRate);
    s.reverbLength = reverbLineLengthFor (newSampleRate);
    creative::zeroBuffer (s.left, static_cast<size_t> (s.length));
    creative::zeroBuffer (s.right, static_cast<size_t> (s.length));
    creative::zeroBuffer (s.reverb, numReverbLines * static_cast<size_t> (s.reverbLength));
    // The lines have just been zeroed, so reset need not treat them as holding audio.
    s.dirty = false;
    // One-pole coefficient with a 5 ms time constant: at 48 kHz it is about 0.00416, and a glide
    // covers 63% of its gap in 240 samples.
    s.smoothing = static_cast<float> (1.0 - std::exp (-1.0 / (0.005 * newSampleRate)));
    reset();
}

size_t TapeEchoEngine::memoryBytes() const noexcept
{
    return state != nullptr ? sizeof (State) + creative::sampleBytes (state->left, state->right, state->reverb) : 0;
}

void TapeEchoEngine::reset() noexcept   // audio thread
{
    tailLevel = 0.0;
    if (state == nullptr)
        return;
    auto& s = *state;
    creative::clearWrittenLines (s.dirty, s.left, s.right, s.reverb);
    s.writePosition = 0;
    for (auto& line : s.lines)
        line.write = 0;
    // Current and target are equal here, so nothing glides until updateBlock supplies real
    // targets.
    for (int i = 0; i < numControls; ++i)
        s.current[i] = s.targets[i] = 0.0f;
    s.started = false;
    for (auto& c : s.channels)
    {
        for (auto* b : { &c.echoLow, &c.echoHigh, &c.reverbLow, &c.reverbHigh })
            b->reset();
        c.dcIn = c.dcOut = 0.0f;
    }
}

void TapeEchoEngine::updateBlock() noexcept   // audio thread
{
    if (state == nullptr)
        return;
    auto& s = *state;
    const auto& t = settings;
    s.targets[speed] = limit (t.tpg_speed, 0.25f, 2.0f);
    s.targets[feedback] = limit (t.tpg_feedback, 0.0f, 0.95f);
    s.targets[echoGain] = levelGain (t.tpg_echoVolDb);
    s.targets[reverbGain] = levelGain (t.tpg_verbVolDb);
    s.targets[echoBass] = limit (t.tpg_echoBass, -1.0f, 1.0f);
    s.targets[echoTreble] = limit (t.tpg_echoTreble, -1.0f, 1.0f);
    s.targets[reverbBass] = limit (t.tpg_verbBass, -1.0f, 1.0f);
    s.targets[reverbTreble] = limit (t.tpg_verbTreble, -1.0f, 1.0f);
    // The first block after a reset starts at its settings; otherwise the levels would fade in
    // from 0 and the speed would sweep up from far too slow.
    if (! s.started)
    {
        for (int i = 0; i < numControls; ++i)
            s.current[i] = s.targets[i];
        s.started = true;
    }
    // Shelves follow the gliding values, not the targets, so a tone change reaches the filters in
    // steps of one block. This has to come after the jump above.
    updateTone();

    const double r = sampleRate;
    const double decay = limit (static_cast<double> (t.tpg_decaySec), 0.2, 30.0);
    const double size = limit (static_cast<double> (t.tpg_sizeMs), 0.25, 4.0);
    for (int k = 0; k < numReverbLines; ++k)
    {
        const double seconds = size * reverbLineMs[k] * 0.001;
        auto& line = s.lines[k];
        // A delay of at least 1 matters because a line is read before it is written: 0 would fetch
        // its oldest sample. The upper bound keeps the single wrap in processSample sufficient.
        line.delay = std::min (s.reverbLength - 4, std::max (1, static_cast<int> (std::lround (r * seconds))));
        // The gain per pass that reaches -60 dB after the decay time, whatever the line's length.
        // At size 1 and a decay of 2 s, the 59 ms line gets 10^(-0.0885), about 0.816.
        line.gain = static_cast<float> (limit (std::pow (10.0, -3.0 * seconds / decay), 0.0, 0.9999));
    }
}

void TapeEchoEngine::updateTone() noexcept   // audio thread
{
    if (state == nullptr)
        return;
    auto& s = *state;
    const double r = sampleRate;
    constexpr double slopeOne = 0.70710678118654752;   // shelf slope 1
    const auto shelf = [&] (bool low, float amount)
    {
        // An amount of ±1 means ±12 dB, a gain of about 3.98 or 0.25.
        const double gain = std::pow (10.0, amount * 12.0 / 20.0);
        return low ? BiquadCoefficients::lowShelf (r, 200.0, slopeOne, gain) : BiquadCoefficients::highShelf (r, 5000.0, slopeOne, gain);
    };
    const auto boost = [] (float amount) { return std::max (1.0f, std::pow (10.0f, amount * 12.0f / 20.0f)); };
    // Upper bound on what the two echo shelves can add together: a cut counts as 1, and both at
    // full boost give about 15.8. The reverb shelves are left out because their output does not
    // recirculate. It is set along with the coefficients so that the feedback limit matches the
    // filters in use.
    s.toneBoost = boost (s.current[echoBass]) * boost (s.current[echoTreble]);
    const auto echoLow = shelf (true, s.current[echoBass]);
    const auto echoHigh = shelf (false, s.current[echoTreble]);
    const auto reverbLow = shelf (true, s.current[reverbBass]);
    const auto reverbHigh = shelf (false, s.current[reverbTreble]);
    for (auto& c : s.channels)
    {
        c.echoLow.setCoefficients (echoLow);
        c.echoHigh.setCoefficients (echoHigh);
        c.reverbLow.setCoefficients (reverbLow);
        c.reverbHigh.setCoefficients (reverbHigh);
    }
}

// Samples between the write position and a head of factor 1. Indices 0 to 16 take a tempo
// division; others use 0.18 s divided by the speed, so 48 kHz gives 8640 samples at speed 1 and
// 4320 at speed 2. It reads the gliding speed, so a speed change slides the heads instead of
// jumping them.
double TapeEchoEngine::baseDelay() const noexcept
{
    const int index = settings.tpg_speedSyncIndex;
    if (index < 0 || index > 16)
    {
        const double v = state != nullptr ? state->current[speed] : limit (settings.tpg_speed, 0.25f, 2.0f);
        return 1.0 / std::max (v, 0.05) * 0.18 * sampleRate;
    }
    return TempoDivisionTable::samples (index, tempo, sampleRate);
}

void TapeEchoEngine::glideControls() noexcept   // audio thread
{
    // A glide lands on its target: one toward 0 (a tone back to flat, a level down to -60 dB)
    // would otherwise creep on through denormals for ever, and so would every sample it scales.
    auto& s = *state;
    for (int i = 0; i < numControls; ++i)
    {
        const float gap = s.targets[i] - s.current[i];
        // The exact assignment at the end also lets skipSilentSamples test for equality and stop
        // gliding early.
        s.current[i] = std::fabs (gap) > 1.0e-7f ? s.current[i] + gap * s.smoothing : s.targets[i];
    }
}

void TapeEchoEngine::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    if (creative::bypass (settings.tpg_bypassed || state == nullptr, inL, inR, outL, outR))
        return;
    auto& s = *state;
    // Tells the next reset that the lines hold audio and need clearing.
    s.dirty = true;
    glideControls();

    // Heads behind the write position; the first A of them feed the left channel, the first B the right.
    const double h = baseDelay();
    // Heads stay between 1 sample and this distance behind the write position, which is written
    // only further down; a closer read would meet the tape's oldest sample.
    const double longest = s.length - 4;
    const double w = s.writePosition;
    const int headsLeft = std::clamp (static_cast<int> (settings.tpg_headA), 0, numHeads);
    const int headsRight = std::clamp (static_cast<int> (settings.tpg_headB), 0, numHeads);
    float echo[2] = { 0.0f, 0.0f };
    for (int k = 0; k < std::max (headsLeft, headsRight); ++k)
    {
        const double at = w - std::min (longest, std::max (1.0, h * headFactors[k]));
        if (k < headsLeft)
            echo[0] += creative::readLinear (s.left.data(), s.length, at);
        if (k < headsRight)
            echo[1] += creative::readLinear (s.right.data(), s.length, at);
    }
    // Averaging keeps the loop gain from rising with the number of heads, which the feedback limit
    // below relies on. With no heads the echo stays 0 and the division is skipped.
    if (headsLeft > 0)
        echo[0] /= static_cast<float> (headsLeft);
    if (headsRight > 0)
        echo[1] /= static_cast<float> (headsRight);

    // The echo shelves are inside the loop: the feedback is held so that their boost cannot lift
    // the loop above 0.68 (bass up 12 dB with feedback 0.4 would otherwise grow without end).
    const float g = std::min (s.current[feedback], maxLoopGain / s.toneBoost);
    // Gates only what is recorded; echoes already on the tape keep repeating.
    const float input = settings.tpg_inputEnabled ? 1.0f : 0.0f;
    const float in[2] = { inL, inR };
    float* tape[2] = { s.left.data(), s.right.data() };
    float e[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = s.channels[ch];
        e[ch] = c.echoHigh.processSample (c.echoLow.processSample (echo[ch]));
        const float back = e[ch] * g;
        // DC blocker in the feedback path, so an offset cannot build up from pass to pass. A
        // constant 0.5 comes out as 0.5, 0.4995, 0.4990 and so on toward 0.
        const float y = creative::stateValue (back - c.dcIn + 0.999f * c.dcOut);
        c.dcIn = back;
        c.dcOut = y;
        tape[ch][s.writePosition] = creative::lineValue (in[ch] * input + y);
    }
    // Advanced once, after both channels have written at the same position.
    if (++s.writePosition >= s.length)
        s.writePosition = 0;

    // A small reverb of four lines: a reflection about their half-sum, fed by the echo.
    const int n = s.reverbLength;
    float u[numReverbLines];
    // All four lines are read before any is written, because the mix needs the complete set.
    for (int k = 0; k < numReverbLines; ++k)
    {
        const auto& line = s.lines[k];
        int at = line.write - line.delay;
        if (at < 0)
            at += n;
        u[k] = s.reverb[static_cast<size_t> (k * n + at)];
    }
    // Subtracting half the sum keeps the energy: (1, 0, 0, 0) becomes (0.5, -0.5, -0.5, -0.5),
    // whose squares still sum to 1. The decay therefore comes from line.gain alone.
    const float m = 0.5f * (u[0] + u[1] + u[2] + u[3]);
    const float feeds[numReverbLines] = { e[0], e[1], 0.5f * e[0], 0.5f * e[1] };
    for (int k = 0; k < numReverbLines; ++k)
    {
        auto& line = s.lines[k];
        s.reverb[static_cast<size_t> (k * n + line.write)] = creative::lineValue ((u[k] - m) * line.gain + feeds[k]);
        if (++line.write >= n)
            line.write = 0;
    }
    const float reverbLeft = (u[0] + u[2]) * 0.5f;
    const float reverbRight = (u[1] + u[3]) * 0.5f;
    const float reverbOut[2] = { s.channels[0].reverbHigh.processSample (s.channels[0].reverbLow.processSample (reverbLeft)),
                                 s.channels[1].reverbHigh.processSample (s.channels[1].reverbLow.processSample (reverbRight)) };

    // Tape, filters and reverb have already advanced by now, so muting or listening changes only
    // the output, and unmuting picks up the echoes in progress.
    if (settings.tpg_muted)
    {
        outL = outR = 0.0f;
    }
    else if (settings.tpg_listen)
    {
        outL = s.current[echoGain] * e[0];
        outR = s.current[echoGain] * e[1];
    }
    else
    {
        const float dry = settings.tpg_dryEnabled ? 1.0f : 0.0f;
        outL = dry * inL + s.current[echoGain] * e[0] + s.current[reverbGain] * reverbOut[0];
        outR = dry * inR + s.current[echoGain] * e[1] + s.current[reverbGain] * reverbOut[1];
    }
    // The levels are taken before the output gains and the mute, so they reflect sound still
    // inside the engine even when the output is silent.
    creative::followTail (tailLevel, std::fmax (std::fabs (reverbLeft), std::fabs (reverbRight)),
                          std::fmax (std::fabs (e[0]), std::fabs (e[1])));
}

// Covers one pass through the tape and the longest reverb line; repeats through the feedback are
// not counted.
int TapeEchoEngine::longestHold() const noexcept
{
    if (state == nullptr)
        return 0;
    const auto& s = *state;
    // The furthest head at the slower of the speed and where it glides, then the reverb it feeds.
    const int index = settings.tpg_speedSyncIndex;
    // baseDelay knows only the current speed, so the speed case is worked out here: while gliding
    // from 2 down to 1 at 48 kHz, the base is already 8640 rather than 4320.
    const double base = index < 0 || index > 16 ? 0.18 * sampleRate / std::max (std::min (s.current[speed], s.targets[speed]), 0.05f)
                                                : baseDelay();
    int reverb = 0;
    for (const auto& line : s.lines)
        reverb = std::max (reverb, line.delay);
    return static_cast<int> (std::min (base * headFactors[numHeads - 1], static_cast<double> (s.length - 4))) + reverb + 2;
}

void TapeEchoEngine::skipSilentSamples (int n) noexcept   // audio thread
{
    if (state == nullptr || settings.tpg_bypassed || n <= 0)
        return;
    auto& s = *state;
    // The controls glide as processSample glides them, until they land.
    for (int k = 0; k < n && ! std::equal (std::begin (s.current), std::end (s.current), std::begin (s.targets)); ++k)
        glideControls();
    // Both channels start from the same writePosition, so it is updated only from the second call.
    writeSilence (s.left.data(), s.length, s.writePosition, n);
    s.writePosition = writeSilence (s.right.data(), s.length, s.writePosition, n);
    // The reverb lines keep separate write positions, each wrapping within its own stretch of the
    // buffer.
    for (int k = 0; k < numReverbLines; ++k)
        s.lines[k].write = writeSilence (s.reverb.data() + static_cast<size_t> (k * s.reverbLength), s.reverbLength, s.lines[k].write, n);
    // Ages the tail level by the same n samples, as no followTail call is made for them.
    creative::decayTail (tailLevel, n);
}
} // namespace lumivarex

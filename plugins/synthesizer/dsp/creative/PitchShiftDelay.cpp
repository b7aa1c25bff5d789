/*
 * Runs a stereo delay with feedback, cross feedback, pitch shift, reverse playback and a slow
 * automatic pan. Per sample, processSample steps the gliding controls, reads the two ring lines
 * through reverse grains, moving pitch heads or a plain read, then writes input plus filtered
 * feedback back and shapes the output. updateBlock turns settings into the targets those controls
 * follow; prepare() has to come before it, and its first call after a reset takes the targets at
 * once. skipSilentSamples makes the same moves without reading audio, so changes to one path
 * usually belong in the other too.
 */
#include "dsp/creative/PitchShiftDelay.h"

#include "dsp/blocks/RingSilence.h"
#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
using creative::limit;

namespace
{
constexpr double headSpanSeconds = 0.05;     // how far the pitch heads sweep
constexpr double spliceSearchSeconds = 0.025;   // how much further back a jumping head may land
constexpr double spliceMatchSeconds = 0.01;  // the stretch it is matched over
constexpr double headReachSeconds = headSpanSeconds + spliceSearchSeconds + spliceMatchSeconds;
} // namespace

// Adds 6 s of delay, the 2 s the stereo offset may reach and the reach of the pitch heads, about
// 388000 samples at 48 kHz. The floor of 64 keeps a usable line at tiny rates.
int PitchShiftDelay::lineLengthFor (double rate) noexcept
{
    return std::max (64, static_cast<int> (std::ceil (6.0 * rate) + std::ceil (2.0 * rate) + std::ceil (headReachSeconds * rate)) + 8);
}

bool PitchShiftDelay::needsAllocation (double rate) const noexcept
{
    const auto n = static_cast<size_t> (lineLengthFor (rate));
    return state == nullptr || creative::needsGrowth (state->left, n) || creative::needsGrowth (state->right, n);
}

void PitchShiftDelay::prepare (double newSampleRate)
{
    if (creative::beginPrepare (state, sampleRate, newSampleRate) == nullptr)
        return;
    auto& s = *state;
    s.length = lineLengthFor (newSampleRate);
    creative::zeroBuffer (s.left, static_cast<size_t> (s.length));
    creative::zeroBuffer (s.right, static_cast<size_t> (s.length));
    s.dirty = false;
    // One-pole steps per sample: fast has a 5 ms time constant, slow 150 ms. stepControls uses the
    // slow one for the delay times while a glide runs.
    s.fast = static_cast<float> (1.0 - std::exp (-1.0 / (0.005 * newSampleRate)));
    s.slow = static_cast<float> (1.0 - std::exp (-1.0 / (0.15 * newSampleRate)));
    // A quarter turn per second, so one pan cycle takes four seconds at every rate.
    s.panIncrement = (M_PI / 2.0) / newSampleRate;
    s.span = headSpanSeconds * newSampleRate;
    s.spliceSearch = static_cast<int> (spliceSearchSeconds * newSampleRate);
    // At 48 kHz the span is 2400 samples, the search 1200 and the match 480. The lower bound of 8
    // keeps something to compare at very low rates.
    s.spliceMatch = std::max (8, static_cast<int> (spliceMatchSeconds * newSampleRate));
    const double w = 2.0 * M_PI * 800.0 / newSampleRate;
    // A one-pole low pass near 800 Hz; processSample subtracts its output from the wet signal to
    // get the highs.
    s.brightCoefficient = static_cast<float> (w / (w + 1.0));
    reset();
}

size_t PitchShiftDelay::memoryBytes() const noexcept
{
    return state != nullptr ? sizeof (State) + creative::sampleBytes (state->left, state->right) : 0;
}

void PitchShiftDelay::reset() noexcept   // audio thread
{
    // Comes before the state check, so the tail level is cleared even when nothing was prepared.
    tailLevel = 0.0;
    if (state == nullptr)
        return;
    auto& s = *state;
    creative::clearWrittenLines (s.dirty, s.left, s.right);
    s.writePosition = 0;
    for (auto* v : { &s.delay, &s.offset, &s.feedback, &s.cross, &s.wet })
        v->current = 0.0f;
    // Dry at one and wet at zero: until the controls move, the output is the plain input.
    s.dry.current = 1.0f;
    s.crossfade = s.glide = 0;
    // Makes the next updateBlock copy targets into current values, so the delay does not sweep up
    // from zero.
    s.started = false;
    for (int c = 0; c < 2; ++c)
    {
        s.headPhase[c] = 0.0;
        s.headOffset[c][0] = s.headOffset[c][1] = 0.0;
        s.brightLowPass[c] = s.dcIn[c] = s.dcOut[c] = 0.0f;
        s.grains[c][0] = s.grains[c][1] = Grain {};
    }
    s.panPhase = 0.0;
}

void PitchShiftDelay::updateBlock() noexcept   // audio thread
{
    if (state == nullptr)
        return;
    auto& s = *state;
    const auto& t = settings;
    const double r = sampleRate;
    double d = t.pdg_tempoSync ? TempoDivisionTable::samples (t.pdg_timeDivision, tempo, r)
                               : limit (static_cast<double> (t.pdg_timeMs), 0.0, 1.0e9) * 0.001 * r;
    // At least one sample, because a sample is read before the current one is written, and at most
    // four short of the line.
    d = d < 1.0 ? 1.0 : std::min (d, static_cast<double> (s.length - 4));
    const double o = limit (static_cast<double> (t.pdg_stereoDelayMs), 0.0, 2000.0) * 0.001 * r;
    // True for forward playback at original pitch. Only then does processSample read each line at
    // a single point, which is what the two-point crossfade below needs.
    const bool plain = ! t.pdg_reverse && std::fabs (t.pdg_pitchSemis) <= 1.0e-6f && std::fabs (t.pdg_detuneCents) <= 1.0e-6f;

    // Changes up to a millisecond, 48 samples at 48 kHz, are left to the ordinary 5 ms smoothing.
    if (s.started && (std::fabs (d - s.delay.current) > 0.001 * r || std::fabs (o - s.offset.current) > 0.001 * r))
    {
        if (plain)
        {
            // The old times must be saved before the current ones are overwritten: the read jumps
            // to the new delay at once while the old one fades out over 30 ms, 1440 samples at 48
            // kHz.
            s.oldDelay = s.delay.current;
            s.oldOffset = s.offset.current;
            s.delay.current = static_cast<float> (d);
            s.offset.current = static_cast<float> (o);
            s.crossfade = static_cast<int> (0.03 * r);
        }
        else
        {
            // Grains and pitch heads glide instead. 0.75 s is five of the slow time constants,
            // leaving under one percent of the way for the fast step; calls that still find more
            // than a millisecond to go start the count again.
            s.glide = static_cast<int> (0.75 * r);
        }
    }
    s.delay.target = static_cast<float> (d);
    s.offset.target = static_cast<float> (o);

    float f = limit (t.pdg_feedback, 0.0f, 0.95f);
    float c = limit (t.pdg_crossFeedback, 0.0f, 0.95f);
    // A signal equal in both channels returns with gain f + c, the largest the pair can give, so
    // the sum is what must stay under one. 0.8 and 0.6 become about 0.54 and 0.41, keeping their
    // proportion.
    if (f + c > 0.95f)
    {
        const float k = 0.95f / (f + c);
        f *= k;
        c *= k;
    }
    s.feedback.target = f;
    s.cross.target = c;
    s.wet.target = limit (t.pdg_mix, 0.0f, 1.0f);
    s.dry.target = 1.0f - s.wet.target;

    // Also sets the old times to the current ones, since longestHold() looks at them whether or
    // not a crossfade runs.
    if (! s.started)
    {
        for (auto* v : { &s.delay, &s.offset, &s.feedback, &s.cross, &s.wet, &s.dry })
            v->current = v->target;
        s.oldDelay = s.delay.current;
        s.oldOffset = s.offset.current;
        s.crossfade = 0;
        s.started = true;
    }
}

float PitchShiftDelay::read (int channel, double position) const noexcept   // audio thread
{
    const auto& line = channel == 0 ? state->left : state->right;
    // Callers pass the write position minus a delay, which may be negative, such as 10 - 4800; the
    // length goes along for the wrapping.
    return creative::readCubic (line.data(), state->length, position);
}

float PitchShiftDelay::spliceMatch (int channel, double heard, double landing) const noexcept   // audio thread
{
    // The input repeats where the jumping head lands if its recent stretch matches the one the
    // other head plays: search the landing (up to the search span further back) whose stretch
    // correlates best, coarsely first, then to the sample.
    const auto& s = *state;
    const float* line = channel == 0 ? s.left.data() : s.right.data();
    const int n = s.length;
    // Corrects by one length at most, which suffices because both starting points are already
    // wrapped and the steps back are short. The candidate is wrapped once after `back` and again
    // after `j`.
    const auto wrap = [n] (int i) { return i < 0 ? i + n : (i >= n ? i - n : i); };
    const int heardAt = wrap (static_cast<int> (creative::wrapInto (std::floor (heard), n)));
    const int landingAt = wrap (static_cast<int> (creative::wrapInto (std::floor (landing), n)));
    const auto score = [&] (int back, int stride)
    {
        double product = 0.0, energy = 0.0;
        for (int j = 0; j < s.spliceMatch; j += stride)
        {
            const float a = line[wrap (heardAt - j)];
            const float b = line[wrap (wrap (landingAt - back) - j)];
            product += static_cast<double> (a) * b;
            energy += static_cast<double> (b) * b;
        }
        // Correlation divided by the candidate's own level, so a loud stretch does not win by
        // loudness alone. The heard stretch is the same for each candidate and needs no division.
        // A silent candidate scores 0.
        return energy > 1.0e-20 ? product / std::sqrt (energy) : 0.0;
    };
    int best = 0;
    double bestScore = -1.0e300;
    // Every fourth landing on every eighth sample: at 48 kHz 301 candidates of 60 products each.
    // The strict comparison keeps the nearest landing on a tie, so a silent line gives 0.
    for (int back = 0; back <= s.spliceSearch; back += 4)
        if (const double v = score (back, 8); v > bestScore)
            bestScore = v, best = back;
    const int coarse = best;
    bestScore = -1.0e300;
    // Three either side covers the landings the coarse steps left out: around 40 it tries 37 to
    // 43, now on every second sample.
    for (int back = std::max (0, coarse - 3); back <= std::min (s.spliceSearch, coarse + 3); ++back)
        if (const double v = score (back, 2); v > bestScore)
            bestScore = v, best = back;
    return static_cast<float> (best);
}

double PitchShiftDelay::headAt (int channel, double position, double delay, int k) const noexcept
{
    const auto& s = *state;
    const double reach = s.span + s.spliceSearch;
    // Moves the sweep forward by half its reach, 1800 samples at 48 kHz, to centre it on the
    // delay. With a shorter delay the lead stops four samples behind the write position, so the
    // heads lag further than the delay asks.
    const double lead = std::clamp (delay - 4.0, 0.0, 0.5 * reach);
    const double phase = s.headPhase[channel];
    const double head = k == 0 ? phase : (phase < 0.5 ? phase + 0.5 : phase - 0.5);
    // The head moves from a full span behind the lead at 0 up to the lead at 1; its offset, chosen
    // at its last jump, pushes it further back.
    return position + lead - s.span * (1.0 - head) - s.headOffset[channel][k];
}

void PitchShiftDelay::moveHeads (int channel, double position, double delay, double ratio) noexcept   // audio thread
{
    // Two heads, each sweeping the span at the ratio and faded by sin² of its place in the
    // sweep, half a sweep apart: the windows add up to one, and a head jumps back across the
    // span only where its window is silent. It lands where the input matches what the other
    // head plays, so the two stay in phase through the crossfade. The sweep is centred on the
    // delay as far as the delay allows; no head reads ahead of the line.
    auto& s = *state;
    double& phase = s.headPhase[channel];
    const double before = phase;
    // The base position already advances one sample per sample, so the sweep adds only the rest.
    // At ratio 2 a sweep of 2400 samples takes 2400 samples; below 1 the phase runs backwards.
    phase += (ratio - 1.0) / s.span;
    const bool firstJumps = phase < 0.0 || phase >= 1.0;
    phase -= std::floor (phase);
    // The second head is half a sweep away and wraps when the phase crosses 0.5. A wrap of the
    // first head also changes the half, hence the exclusion.
    const bool secondJumps = ! firstJumps && (before < 0.5) != (phase < 0.5);
    if (firstJumps || secondJumps)
    {
        const int k = firstJumps ? 0 : 1;
        double* offsets = s.headOffset[channel];
        // headAt subtracts the head's present offset, so adding it back gives the landing without
        // one. The search result then replaces the old offset instead of adding to it.
        offsets[k] = spliceMatch (channel, headAt (channel, position, delay, 1 - k), headAt (channel, position, delay, k) + offsets[k]);
    }
}

float PitchShiftDelay::readShifted (int channel, double position, double delay, double ratio) noexcept   // audio thread
{
    // An unshifted channel is read directly and its heads stay where they are, which happens when
    // only the other channel is detuned.
    if (std::fabs (ratio - 1.0) <= 1.0e-6)
        return read (channel, position);
    moveHeads (channel, position, delay, ratio);
    const double phase = state->headPhase[channel];
    const double heads[2] = { phase, phase < 0.5 ? phase + 0.5 : phase - 0.5 };
    float sum = 0.0f;
    for (int k = 0; k < 2; ++k)
    {
        const double window = std::sin (M_PI * heads[k]);
        // At phase 0.25 the heads sit at 0.25 and 0.75 and each counts half; at 0 the first is
        // silent and the second alone sounds.
        sum += static_cast<float> (window * window) * read (channel, headAt (channel, position, delay, k));
    }
    return sum;
}

void PitchShiftDelay::updateGrains (double length, double half, double distanceLeft, double distanceRight) noexcept
{
    auto& s = *state;
    const double distances[2] = { distanceLeft, distanceRight };
    for (int c = 0; c < 2; ++c)
    {
        Grain& a = s.grains[c][0];
        Grain& b = s.grains[c][1];
        // Fixed when a grain begins: the place the delay points to at that moment. A later delay
        // change reaches only the grains started after it.
        const double start = static_cast<double> (s.writePosition) - distances[c];
        // A negative phase marks an idle grain. With both idle the pair starts half a grain apart,
        // so their sin² windows add up to one from the first sample.
        if (a.phase < 0.0 && b.phase < 0.0)
        {
            a = { 0.0, start };
            b = { half, start };
            continue;
        }
        for (Grain* g : { &a, &b })
            if (g->phase >= 0.0)
            {
                g->phase += 1.0;
                if (g->phase >= length)
                    g->phase = -1.0;
            }
        // An idle grain restarts once the other is past its middle, taking over the excess as its
        // phase. The half-grain spacing thus holds even when the length is not a whole number.
        if (a.phase < 0.0 && b.phase >= half)
            a = { b.phase - half, start };
        else if (b.phase < 0.0 && a.phase >= half)
            b = { a.phase - half, start };
    }
}

void PitchShiftDelay::stepControls() noexcept   // audio thread
{
    auto& s = *state;
    // The slow step applies only to the two delay times; gains and mix keep the fast one during a
    // glide.
    const float timeStep = s.glide > 0 ? s.slow : s.fast;
    if (s.glide > 0)
        --s.glide;
    s.delay.current += (s.delay.target - s.delay.current) * timeStep;
    s.offset.current += (s.offset.target - s.offset.current) * timeStep;
    for (auto* v : { &s.feedback, &s.cross, &s.wet, &s.dry })
        v->current += (v->target - v->current) * s.fast;
    s.panPhase += s.panIncrement;
    if (s.panPhase >= 2.0 * M_PI)
        s.panPhase -= 2.0 * M_PI;
}

void PitchShiftDelay::ratios (double& left, double& right) const noexcept
{
    // Cents become semitones and are added for the left; with stereo detune they are subtracted
    // for the right. At 20 cents and no pitch shift the ratios are about 1.0116 and 0.9885.
    const double e = limit (static_cast<double> (settings.pdg_detuneCents), -100.0, 100.0) / 100.0;
    const double p = limit (static_cast<double> (settings.pdg_pitchSemis), -12.0, 12.0);
    left = std::exp2 ((p + e) / 12.0);
    right = settings.pdg_stereoDetune ? std::exp2 ((p - e) / 12.0) : left;
}

double PitchShiftDelay::grainLength (double delay) const noexcept
{
    double g = 0.02 * sampleRate;
    // Grains last at least 20 ms and grow to 90 percent of the delay, up to 200 ms. At 48 kHz a
    // delay of 2000 samples gives 1800, 24000 gives 9600, and 1000 stays at 960.
    if (g <= 0.9 * delay)
        g = std::min (0.2 * sampleRate, 0.9 * delay);
    return g;
}

void PitchShiftDelay::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    if (creative::bypass (settings.pdg_bypassed || state == nullptr, inL, inR, outL, outR))
        return;
    auto& s = *state;
    s.dirty = true;
    const double r = sampleRate;

    stepControls();
    double ratioLeft, ratioRight;
    ratios (ratioLeft, ratioRight);
    // The pan swings to 0.7 of full width. The square roots keep the power constant: at m = 0.7
    // the gains are about 0.39 and 0.92, whose squares add up to 1.
    const float m = 0.7f * static_cast<float> (std::sin (s.panPhase));
    const float gainL = std::sqrt (limit ((1.0f - m) * 0.5f, 0.0f, 1.0f));
    const float gainR = std::sqrt (limit ((1.0f + m) * 0.5f, 0.0f, 1.0f));

    const double w = s.writePosition;
    const double delay = s.delay.current;
    // The stereo offset lengthens only the right channel's delay.
    const double both = delay + s.offset.current;
    float wetL, wetR;
    if (settings.pdg_reverse)
    {
        const double g = grainLength (delay);
        updateGrains (g, g * 0.5, delay, both);
        wetL = wetR = 0.0f;
        for (const Grain& grain : s.grains[0])
            if (grain.phase >= 0.0)
            {
                const double window = std::sin (M_PI * grain.phase / g);
                // Starts a grain length after the stored start and walks back from there; the
                // ratio sets how fast, and so the pitch.
                wetL += read (0, grain.start + g - grain.phase * ratioLeft) * static_cast<float> (window * window);
            }
        for (const Grain& grain : s.grains[1])
            if (grain.phase >= 0.0)
            {
                const double window = std::sin (M_PI * grain.phase / g);
                // With stereo reverse the right channel plays its grains forwards while the left
                // still runs backwards.
                const double at = settings.pdg_stereoReverse ? grain.start + grain.phase * ratioRight
                                                             : grain.start + g - grain.phase * ratioRight;
                wetR += read (1, at) * static_cast<float> (window * window);
            }
        // The crossfade is heard only in plain reads but still counts down here, so a stale one
        // does not appear after a change of mode.
        if (s.crossfade > 0)
            --s.crossfade;
    }
    else if (std::fabs (ratioLeft - 1.0) > 1.0e-6 || std::fabs (ratioRight - 1.0) > 1.0e-6)
    {
        wetL = readShifted (0, w - delay, delay, ratioLeft);
        wetR = readShifted (1, w - both, both, ratioRight);
        if (s.crossfade > 0)
            --s.crossfade;
    }
    else
    {
        wetL = read (0, w - delay);
        wetR = read (1, w - both);
        if (s.crossfade > 0)
        {
            // Must equal the count updateBlock starts from: the angle then begins at a quarter
            // turn, all old delay, and falls to zero. Sine and cosine keep the summed power even
            // on the way.
            const int span = std::max (static_cast<int> (0.03 * r), 1);
            const double angle = static_cast<double> (s.crossfade) / span * M_PI / 2.0;
            const auto older = static_cast<float> (std::sin (angle));
            const auto newer = static_cast<float> (std::cos (angle));
            wetL = older * read (0, w - s.oldDelay) + newer * wetL;
            wetR = older * read (1, w - (s.oldDelay + s.oldOffset)) + newer * wetR;
            --s.crossfade;
        }
    }

    const float f = s.feedback.current, c = s.cross.current;
    const float back[2] = { f * wetL + c * wetR, f * wetR + c * wetL };
    // Muting cuts only the feed into the lines: the echoes already there go on, and the dry path
    // below still carries the input.
    const float in[2] = { settings.pdg_inputMute ? 0.0f : inL, settings.pdg_inputMute ? 0.0f : inR };
    float* lines[2] = { s.left.data(), s.right.data() };
    for (int ch = 0; ch < 2; ++ch)
    {
        // Blocks constant offset, which the feedback would otherwise build up on each pass. The
        // previous input is needed here and is replaced only on the next line.
        const float y = back[ch] - s.dcIn[ch] + 0.999f * s.dcOut[ch];
        s.dcIn[ch] = creative::stateValue (back[ch]);
        s.dcOut[ch] = creative::stateValue (y);
        lines[ch][s.writePosition] = creative::lineValue (in[ch] + s.dcOut[ch]);
    }
    if (++s.writePosition >= s.length)
        s.writePosition = 0;

    const float wets[2] = { wetL, wetR };
    float bright[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        // Uses the low pass as it stood before this sample, then updates it.
        bright[ch] = wets[ch] - s.brightLowPass[ch];
        s.brightLowPass[ch] = creative::stateValue (s.brightLowPass[ch] + (wets[ch] - s.brightLowPass[ch]) * s.brightCoefficient);
    }

    if (settings.pdg_listen)
    {
        // Listening gives the bare wet signal, without saturation, pan, mix or dry input.
        outL = wetL;
        outR = wetR;
    }
    else
    {
        constexpr float shape = 0.7f * 2.0f / 3.0f;
        // Together with `shape` and the centre pan gain of 0.707, a quiet low-frequency echo at
        // full mix comes out at 0.7 of its level; the highs get up to 2.5 times that through the
        // bright part.
        const float level = 1.5f * s.wet.current * 1.41421356f;
        outL = std::tanh ((bright[0] * 1.5f + wetL) * shape) * level * gainL + s.dry.current * inL;
        outR = std::tanh ((bright[1] * 1.5f + wetR) * shape) * level * gainR + s.dry.current * inR;
    }
    creative::followTail (tailLevel, wetL, wetR);
}

int PitchShiftDelay::longestHold() const noexcept
{
    if (state == nullptr)
        return 0;
    const auto& s = *state;
    // The largest of current, target and old time, so the answer holds during a glide or crossfade
    // as well.
    const double delay = std::max ({ s.delay.current, s.delay.target, s.oldDelay });
    const double offset = std::max ({ s.offset.current, s.offset.target, s.oldOffset });
    // The pitch heads and the reverse grains read up to their reach beyond the delay.
    const double reach = std::max (s.span + s.spliceSearch + s.spliceMatch, 0.2 * sampleRate);
    return static_cast<int> (std::min (delay + offset + reach, static_cast<double> (s.length))) + 4;
}

void PitchShiftDelay::skipSilentSamples (int n) noexcept   // audio thread
{
    if (state == nullptr || settings.pdg_bypassed || n <= 0)
        return;
    auto& s = *state;
    // Glides, auto-pan, grains, pitch heads and the write position move as processSample moves
    // them, the lines taking the silence, so new input meets them where it would have.
    double ratioLeft, ratioRight;
    // Worked out once, as the settings do not change within the call.
    ratios (ratioLeft, ratioRight);
    const bool shifted = std::fabs (ratioLeft - 1.0) > 1.0e-6 || std::fabs (ratioRight - 1.0) > 1.0e-6;
    for (int i = 0; i < n; ++i)
    {
        // Same order as processSample: controls first, then grains or heads from the new delay,
        // then the write position.
        stepControls();
        const double w = s.writePosition;
        const double delay = s.delay.current;
        const double both = delay + s.offset.current;
        if (settings.pdg_reverse)
        {
            const double g = grainLength (delay);
            updateGrains (g, g * 0.5, delay, both);
        }
        else if (shifted)
        {
            // The same test as in readShifted, so heads move only on channels that would have used
            // them.
            if (std::fabs (ratioLeft - 1.0) > 1.0e-6)
                moveHeads (0, w - delay, delay, ratioLeft);
            if (std::fabs (ratioRight - 1.0) > 1.0e-6)
                moveHeads (1, w - both, both, ratioRight);
        }
        if (s.crossfade > 0)
            --s.crossfade;
        // Writing silence is needed because the write position moves on: old samples left in these
        // slots would be heard again a line length later.
        s.left[static_cast<size_t> (s.writePosition)] = s.right[static_cast<size_t> (s.writePosition)] = 0.0f;
        if (++s.writePosition >= s.length)
            s.writePosition = 0;
    }
    creative::decayTail (tailLevel, n);
}
} // namespace lumivarex

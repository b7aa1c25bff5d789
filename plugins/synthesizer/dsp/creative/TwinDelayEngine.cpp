/*
 * Runs a stereo delay on four interleaved lines in one ring buffer: two hold the incoming signal,
 * two hold the delayed signal with its feedback. prepare sizes the ring, updateBlock turns the
 * settings into ramp targets once per block, and processSample then steps the ramps, writes one
 * frame and reads its taps. Without a state the input passes straight through. skipSilentSamples
 * stands in for a run of processSample calls on silence, so the two must move ramps, write
 * position and input peak alike.
 */
#include "dsp/creative/TwinDelayEngine.h"

#include "dsp/blocks/RingSilence.h"
#include "dsp/creative/CreativeEngineFrame.h"
#include "graph/DisplayBlock.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
using creative::limit;

// At 48000 Hz this gives 96000 + 4 = 96004 frames; rounding up keeps the full two seconds at
// fractional rates.
int TwinDelayEngine::frameCountFor (double rate) noexcept
{
    return static_cast<int> (std::ceil (rate * 2000.0 / 1000.0)) + 4;
}

bool TwinDelayEngine::needsAllocation (double rate) const noexcept
{
    return state == nullptr || ! state->history.isPrepared()
           || creative::needsGrowth (state->frames, 4 * static_cast<size_t> (frameCountFor (rate)));
}

void TwinDelayEngine::prepare (double newSampleRate)
{
    if (creative::beginPrepare (state, sampleRate, newSampleRate) == nullptr)
        return;
    state->frameCount = frameCountFor (newSampleRate);
    creative::zeroBuffer (state->frames, 4 * static_cast<size_t> (state->frameCount));
    state->history.prepare (static_cast<int> (std::lround (newSampleRate / 600.0)));
    // The lines hold nothing written yet, so the flag drops before reset passes it to
    // clearWrittenLines.
    state->dirty = false;
    reset();
}

void TwinDelayEngine::reset() noexcept   // audio thread
{
    tailLevel = 0.0;
    if (state == nullptr)
        return;
    auto& s = *state;
    creative::clearWrittenLines (s.dirty, s.frames);
    s.writeIndex = 0;
    s.lastTapLeft = s.lastTapRight = 0.0f;
    // wetRamp and ownTapGain restart from zero too; updateBlock gives them a constant target of 1,
    // so they act only as a fade-in after a reset.
    for (auto& r : s.ramps)
        r = {};
    s.inputPeak = 0.0f;
    s.history.resetRunning();
}

size_t TwinDelayEngine::memoryBytes() const noexcept
{
    if (state == nullptr)
        return 0;
    return sizeof (State) + creative::sampleBytes (state->frames) + LevelHistory::storageBytes();
}

void TwinDelayEngine::updateBlock (int numSamples) noexcept   // audio thread
{
    if (state == nullptr)
        return;
    auto& s = *state;
    // At least 1, because perSample divides by it.
    s.blockLength = numSamples > 0 ? numSamples : 1;
    const auto& t = settings;
    const double r = sampleRate;
    const auto timeOf = [&] (bool sync, int division, float ms)
    { return sync ? TempoDivisionTable::samples (division, tempo, r) : limit (static_cast<double> (ms), 0.0, 1.0e9) * 0.001 * r; };

    // Two frames short of the ring, 96002 at 48000 Hz, so the older neighbour that readLine also
    // takes, at most 96003 frames back, is still inside it.
    const auto longest = static_cast<float> (s.frameCount - 2);
    float targets[numRamps];
    targets[timeLeft] = limit (static_cast<float> (timeOf (t.tdg_sync, t.tdg_timeLeftDivision, t.tdg_timeLeftMs)), 1.0f, longest);
    targets[timeRight] = limit (static_cast<float> (timeOf (t.tdg_sync, t.tdg_timeRightDivision, t.tdg_timeRightMs)), 1.0f, longest);
    targets[preLeft] = limit (static_cast<float> (timeOf (t.tdg_preSync, t.tdg_preDelayLeftDivision, t.tdg_preDelayLeftMs)), 0.0f, longest);
    targets[preRight] = limit (static_cast<float> (timeOf (t.tdg_preSync, t.tdg_preDelayRightDivision, t.tdg_preDelayRightMs)), 0.0f, longest);
    targets[feedbackLeft] = limit (t.tdg_feedbackLeft, 0.0f, 0.95f);
    targets[feedbackRight] = limit (t.tdg_feedbackRight, 0.0f, 0.95f);
    targets[feedbackCross] = limit (t.tdg_crossFeedback, 0.0f, 0.95f);
    targets[wetRamp] = 1.0f;
    targets[ownTapGain] = 1.0f;
    targets[outputCrossMix] = std::isfinite (t.tdg_crossFeedback) ? t.tdg_crossFeedback : 0.0f;   // unclamped
    const float mix = limit (t.tdg_mix, 0.0f, 1.0f);
    targets[dryGain] = 1.0f - mix;
    // Lowering the mix or muting acts on what enters the lines, so echoes already stored play out
    // at the level they were written with.
    targets[lineInputGain] = t.tdg_inputMute ? 0.0f : mix;

    const auto levelGain = [] (float db)
    {
        // The negated test sends NaN to silence as well as levels of -100 dB and below.
        if (! (db > -100.0f))
            return 0.0f;
        const float g = std::pow (10.0f, db / 20.0f);
        return std::isfinite (g) ? g : 0.0f;
    };
    const float w = limit (t.tdg_width, 0.0f, 1.0f);
    // Balance by example: a width of 0.25 halves the left and keeps the right full, 0.5 keeps both
    // full, 0.75 halves the right.
    targets[outputGainLeft] = levelGain (t.tdg_levelLeftDb) * (w > 0.5f ? 1.0f : 2.0f * w);
    targets[outputGainRight] = levelGain (t.tdg_levelRightDb) * (w > 0.5f ? 2.0f * (1.0f - w) : 1.0f);

    const float perSample = 1.0f / static_cast<float> (s.blockLength);
    for (int i = 0; i < numRamps; ++i)
    {
        auto& ramp = s.ramps[i];
        ramp.target = targets[i];
        // Starts from wherever the ramp stands, so a target changed halfway causes no jump: from
        // 100 to 580 over 480 samples is 1 per sample.
        ramp.increment = (ramp.target - ramp.current) * perSample;
    }
}

// A position before the start of the ring wraps to its end: with 96004 frames, write index 10 and
// delay 100, -90 becomes 95914. A delay of 0 reads the frame at the write index itself.
float TwinDelayEngine::readLine (const State& s, int channel, float delay) const noexcept   // audio thread
{
    const int n = s.frameCount;
    float pos = static_cast<float> (s.writeIndex) - delay;
    if (pos >= static_cast<float> (n))
        pos -= static_cast<float> (n);
    if (pos < 0.0f)
        pos += static_cast<float> (n);
    pos = std::max (pos, 0.0f);
    // Adding n to a tiny negative position can round to n itself in float, one past the last
    // frame.
    if (pos >= static_cast<float> (n))
        pos = static_cast<float> (n - 1);
    const int i = static_cast<int> (pos);
    const float f = pos - static_cast<float> (i);
    const int older = i == 0 ? n - 1 : i - 1;
    const float* x = s.frames.data();
    const float a = x[4 * i + channel];
    return a + (x[4 * older + channel] - a) * f;
}

void TwinDelayEngine::writeMeterRing (float x) noexcept   // audio thread
{
    if (meterRing != nullptr)
        meterRing->push (x);
}

void TwinDelayEngine::meterAndHistory (float inL, float inR, float levelOut, float meterLeft, float meterRight) noexcept
{
    auto& s = *state;
    const float p = std::max (std::fabs (inL), std::fabs (inR));
    s.history.push (p, 1.0f, levelOut);
    // The peak rises at once and falls slowly: from 1.0 it needs about 184,000 samples to sink
    // below 0.0001, so echoes still reach the meter ring after the input stops.
    s.inputPeak = p > s.inputPeak ? p : creative::stateValue (s.inputPeak * 0.99995f);
    if (s.inputPeak > 0.0001f)
        writeMeterRing ((meterLeft + meterRight) * 0.5f);
}

// In bypass the lines, ramps and write position stand still, and stored echoes carry on from there
// when it ends.
void TwinDelayEngine::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    if (settings.tdg_bypassed || state == nullptr)
    {
        outL = inL;
        outR = inR;
        if (state != nullptr)
            meterAndHistory (inL, inR, std::max (std::fabs (inL), std::fabs (inR)), inL, inR);
        return;
    }

    auto& s = *state;
    s.dirty = true;
    float v[numRamps];
    for (int i = 0; i < numRamps; ++i)
        v[i] = s.ramps[i].next();

    // Own and cross feedback together never exceed 0.95 on either side.
    float c = v[feedbackCross], fL = v[feedbackLeft], fR = v[feedbackRight];
    const float m = std::max (c + fL, c + fR);
    if (m > 0.95f)
    {
        // One factor for all three keeps their proportions: cross 0.6 with left 0.7 sums to 1.3,
        // so both shrink by 0.95 / 1.3 to about 0.44 and 0.51.
        const float k = 0.95f / m;
        c *= k;
        fL *= k;
        fR *= k;
    }

    // The index is wrapped here, before use, so between calls it may equal frameCount.
    if (s.writeIndex >= s.frameCount)
        s.writeIndex = 0;
    float* frame = s.frames.data() + 4 * s.writeIndex;
    const float feed = v[wetRamp] * v[lineInputGain];
    const float lineL = creative::lineValue (inL * feed);
    const float lineR = creative::lineValue (inR * feed);
    frame[0] = frame[2] = lineL;
    frame[1] = frame[3] = lineR;

    // Both sides use the taps of the previous sample, so the taps may be refreshed only after both
    // frames are written. The input lines were filled just above, which lets a pre-delay of 0 pick
    // up this very sample.
    frame[0] = creative::lineValue (readLine (s, 2, v[preLeft]) + fL * s.lastTapLeft + c * s.lastTapRight);
    frame[1] = creative::lineValue (readLine (s, 3, v[preRight]) + fR * s.lastTapRight + c * s.lastTapLeft);

    s.lastTapLeft = readLine (s, 0, v[timeLeft]);
    s.lastTapRight = readLine (s, 1, v[timeRight]);
    const float oL = readLine (s, 0, v[preLeft]);
    const float oR = readLine (s, 1, v[preRight]);
    ++s.writeIndex;

    const float wetL = (oL * v[ownTapGain] + oR * v[outputCrossMix]) * v[wetRamp];
    const float wetR = (oR * v[ownTapGain] + oL * v[outputCrossMix]) * v[wetRamp];
    outL = wetL * v[outputGainLeft] + v[dryGain] * inL;
    outR = wetR * v[outputGainRight] + v[dryGain] * inR;
    // Taken before the listen step, so the history keeps the normal output level while the meter
    // ring gets what is actually heard.
    const float levelOut = std::max (std::fabs (outL), std::fabs (outR));
    if (settings.tdg_listen)
        creative::listenRemoved (inL, inR, outL, outR);

    meterAndHistory (inL, inR, levelOut, outL, outR);
    creative::followTail (tailLevel, wetL, wetR);
}

// A ramp may still be on its way, so the larger of its current and target value counts. Pre-delays
// of 480 and times of 24000 give 960 + 24000 + 3 = 24963.
int TwinDelayEngine::longestHold() const noexcept
{
    if (state == nullptr)
        return 0;
    const auto& s = *state;
    const auto most = [&s] (int i) { return std::max (s.ramps[i].current, s.ramps[i].target); };
    // The input waits out the pre-delay twice before it is heard, then an echo's time.
    return static_cast<int> (2.0f * std::max (most (preLeft), most (preRight)) + std::max (most (timeLeft), most (timeRight))) + 3;
}

void TwinDelayEngine::skipSilentSamples (int n) noexcept   // audio thread
{
    if (state == nullptr || n <= 0)
        return;
    auto& s = *state;
    // The editor's history goes on with silence (bypassed too); the meter ring takes only sound.
    for (int i = 0; i < n; ++i)
        s.history.push (0.0f, 1.0f, 0.0f);
    s.inputPeak = creative::stateValue (s.inputPeak * std::pow (0.99995f, static_cast<float> (n)));
    if (settings.tdg_bypassed)
        return;
    // Takes the same steps as processSample but stops once a ramp has arrived or cannot move.
    for (auto& ramp : s.ramps)
        for (int i = 0; i < n && ramp.current != ramp.target && ramp.increment != 0.0f; ++i)
            ramp.next();
    if (s.writeIndex >= s.frameCount)
        s.writeIndex = 0;
    // writeSilence works in floats, four to a frame, hence the scaling in and out.
    s.writeIndex = writeSilence (s.frames.data(), 4 * s.frameCount, 4 * s.writeIndex, 4 * n) / 4;
    s.lastTapLeft = s.lastTapRight = 0.0f;
    creative::decayTail (tailLevel, n);
}
} // namespace lumivarex

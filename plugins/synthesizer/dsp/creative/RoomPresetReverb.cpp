#include "dsp/creative/RoomPresetReverb.h"

#include "dsp/blocks/OnePole.h"
#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
using creative::limit;

namespace
{
constexpr int allpassTotal = 113 + 233 + 379 + 521;

struct Room
{
    float decaySeconds, lowPassHz, highPassHz, diffusion;
};

constexpr Room rooms[RoomPresetReverb::numRooms] = {
    { 1.7f, 7000.0f, 100.0f, 0.65f },  { 2.4f, 6500.0f, 90.0f, 0.70f },   { 3.0f, 6000.0f, 80.0f, 0.72f },
    { 1.2f, 8000.0f, 120.0f, 0.62f },  { 4.0f, 4000.0f, 70.0f, 0.78f },   { 3.5f, 3500.0f, 60.0f, 0.75f },
    { 2.8f, 5500.0f, 80.0f, 0.72f },   { 2.0f, 5000.0f, 110.0f, 0.68f },  { 1.5f, 12000.0f, 200.0f, 0.80f },
    { 1.0f, 9000.0f, 180.0f, 0.78f },  { 2.5f, 11000.0f, 220.0f, 0.82f }, { 0.8f, 14000.0f, 250.0f, 0.75f },
};

int preDelayLengthFor (double rate) noexcept { return std::max (static_cast<int> (std::ceil (0.5 * rate)) + 1, 1); }
int reverseLengthFor (double rate) noexcept { return std::max (static_cast<int> (std::ceil (rate)), 1); }

/** One smoother step that lands on its target once within `snap`. */
void glide (float& current, float target, float step, float snap) noexcept
{
    current += (target - current) * step;
    if (std::fabs (target - current) < snap)
        current = target;
}
} // namespace

int RoomPresetReverb::roomRow (int category, int room) noexcept
{
    return std::clamp (category, 0, 2) * 4 + std::clamp (room, 0, 3);
}

int RoomPresetReverb::lineLengthFor (double rate) noexcept
{
    return std::max (static_cast<int> (std::ceil (0.25 * rate)) + 4, 1);
}

bool RoomPresetReverb::needsAllocation (double rate) const noexcept
{
    const auto reverse = static_cast<size_t> (reverseLengthFor (rate));
    return state == nullptr || creative::needsGrowth (state->preDelay, static_cast<size_t> (preDelayLengthFor (rate)))
           || creative::needsGrowth (state->allpassStore, allpassTotal)
           || creative::needsGrowth (state->lines, 2 * numLines * static_cast<size_t> (lineLengthFor (rate)))
           || creative::needsGrowth (state->reverseA, reverse) || creative::needsGrowth (state->reverseB, reverse);
}

void RoomPresetReverb::prepare (double newSampleRate)
{
    if (creative::beginPrepare (state, sampleRate, newSampleRate) == nullptr)
        return;
    auto& s = *state;
    s.lineLength = lineLengthFor (newSampleRate);
    creative::zeroBuffer (s.preDelay, static_cast<size_t> (preDelayLengthFor (newSampleRate)));
    creative::zeroBuffer (s.allpassStore, allpassTotal);
    creative::zeroBuffer (s.lines, 2 * numLines * static_cast<size_t> (s.lineLength));
    creative::zeroBuffer (s.reverseA, static_cast<size_t> (reverseLengthFor (newSampleRate)));
    creative::zeroBuffer (s.reverseB, static_cast<size_t> (reverseLengthFor (newSampleRate)));
    s.dirty = false;
    reset();
    s.gainFor[0] = s.gainFor[1] = s.gainFor[2] = -1.0f;

    fastStep = static_cast<float> (1.0 - std::exp (-1.0 / (0.005 * newSampleRate)));
    slowStep = static_cast<float> (1.0 - std::exp (-1.0 / (0.06 * newSampleRate)));
    wetCurrent = limit (settings.rfg_wet, 0.0f, 1.0f);
    dryCurrent = limit (settings.rfg_dry, 0.0f, 1.0f);
    inverseSizeCurrent = 1.0f / limit (settings.rfg_size, 0.25f, 4.0f);
    decayCurrent = limit (settings.rfg_decay, 0.0f, 1.0f);
    wetDryStarted = sizeDecayStarted = false;
    applyRoomPreset();
}

size_t RoomPresetReverb::memoryBytes() const noexcept
{
    if (state == nullptr)
        return 0;
    const auto& s = *state;
    return sizeof (State) + creative::sampleBytes (s.preDelay, s.allpassStore, s.lines, s.reverseA, s.reverseB);
}

void RoomPresetReverb::reset() noexcept   // audio thread
{
    tailLevel = 0.0;
    if (state == nullptr)
        return;
    auto& s = *state;
    creative::clearWrittenLines (s.dirty, s.preDelay, s.allpassStore, s.lines, s.reverseA, s.reverseB);
    s.preDelayWrite = s.writeIndex = s.reverseWrite = s.replayCounter = 0;
    for (auto& i : s.allpassIndex)
        i = 0;
    for (auto& d : s.damping)
        d = {};
    s.reverseLevel = 0.0f;
    s.reverseSeen = false;
}

void RoomPresetReverb::applyRoomPreset() noexcept   // audio thread
{
    ++roomPresetUpdates;
    roomRowInUse = roomRow (settings.rfg_irCategory, settings.rfg_irSelector);
    const Room& room = rooms[roomRowInUse];
    roomDecay = room.decaySeconds;
    roomDiffusion = room.diffusion;
    const double r = sampleRate > 1.0 ? sampleRate : 48000.0;
    const double top = 0.475 * r;
    lowPassCoefficient = static_cast<float> (1.0 - std::exp (-2.0 * M_PI * limit (static_cast<double> (room.lowPassHz), 20.0, top) / r));
    highPassCoefficient = static_cast<float> (1.0 - std::exp (-2.0 * M_PI * limit (static_cast<double> (room.highPassHz), 20.0, top) / r));
}

void RoomPresetReverb::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    if (creative::bypass (settings.rfg_bypassed, inL, inR, outL, outR))
        return;
    if (state == nullptr)
    {
        const float dry = limit (settings.rfg_dry, 0.0f, 1.0f);
        outL = dry * inL;
        outR = dry * inR;
        return;
    }
    auto& s = *state;
    s.dirty = true;
    const auto& t = settings;
    const double r = sampleRate;

    // Pre-delay of the mono sum (nothing new while muted).
    const int preLength = static_cast<int> (s.preDelay.size());
    s.preDelay[static_cast<size_t> (s.preDelayWrite)] = t.rfg_mute ? 0.0f : creative::lineValue ((inL + inR) * 0.5f);
    const int preDelay = static_cast<int> (limit (std::round (limit (static_cast<double> (t.rfg_predelayMs), 0.0, 1.0e6) * 0.001 * r),
                                                  0.0, static_cast<double> (preLength - 1)));
    int preRead = s.preDelayWrite - preDelay;
    if (preRead < 0)
        preRead += preLength;
    float x = s.preDelay[static_cast<size_t> (preRead)];
    if (++s.preDelayWrite >= preLength)
        s.preDelayWrite = 0;

    const float g = limit (roomDiffusion, 0.0f, 0.85f);
    int offset = 0;
    for (int k = 0; k < numAllpasses; ++k)
    {
        float& d = s.allpassStore[static_cast<size_t> (offset + s.allpassIndex[k])];
        const float stored = creative::stateValue (x + g * d);
        x = d - g * stored;
        d = stored;
        if (++s.allpassIndex[k] >= allpassLengths[k])
            s.allpassIndex[k] = 0;
        offset += allpassLengths[k];
    }

    glide (inverseSizeCurrent, 1.0f / limit (t.rfg_size, 0.25f, 4.0f), slowStep, 1.0e-7f);
    const float scale = inverseSizeCurrent;
    const float decayTime = std::max (scale * roomDecay, 0.05f);

    // Network A reads line k, network B line k + 3, each damped by the room's low-pass and high-pass.
    const int n = s.lineLength;
    const double longest = n - 1;
    float taps[2][numLines];
    for (int net = 0; net < 2; ++net)
        for (int k = 0; k < numLines; ++k)
        {
            const int length = lineLengths[net == 0 ? k : (k + 3) % numLines];
            const double delay = limit (static_cast<double> (length) * scale, 1.0, longest);
            taps[net][k] = creative::readLinear (s.lines.data() + (net * numLines + k) * n, n, s.writeIndex - delay);
        }
    // The lines hold only finite values, so the damping states need no more than a flush of the tiny.
    const float lowStep = lowPassCoefficient, highStep = highPassCoefficient;
    for (int i = 0; i < 2 * numLines; ++i)
    {
        auto& damp = s.damping[i];
        float& tap = taps[i / numLines][i % numLines];
        const float l = flushTiny (damp.lowPass + (tap - damp.lowPass) * lowStep);
        const float h = flushTiny (damp.highPass + (l - damp.highPass) * highStep);
        damp.lowPass = l;
        damp.highPass = h;
        tap = l - h;
    }

    glide (decayCurrent, limit (t.rfg_decay, 0.0f, 1.0f), slowStep, 1.0e-6f);
    if (scale != s.gainFor[0] || decayTime != s.gainFor[1] || decayCurrent != s.gainFor[2])
    {
        s.loopGain = static_cast<float> (std::pow (0.001, scale * 743.0 / (r * decayTime)) * decayCurrent);
        s.gainFor[0] = scale;
        s.gainFor[1] = decayTime;
        s.gainFor[2] = decayCurrent;
    }

    float e[2];
    for (int net = 0; net < 2; ++net)
    {
        float sum = 0.0f;
        for (float v : taps[net])
            sum += v;
        float* lines = s.lines.data() + net * numLines * n;
        for (int k = 0; k < numLines; ++k)
        {
            taps[net][k] -= 0.25f * sum;
            lines[k * n + s.writeIndex] = creative::lineValue (taps[net][k] * s.loopGain + x);
        }
        const int first = net;   // A sums its even lines, B its odd ones
        e[net] = (taps[net][first] + taps[net][first + 2] + taps[net][first + 4] + taps[net][first + 6]) * 0.25f;
    }
    if (++s.writeIndex >= n)
        s.writeIndex = 0;

    // Reverse: windowed replays of the last second, faded in and out over 30 ms.
    const int reverseLength = static_cast<int> (s.reverseA.size());
    s.reverseA[static_cast<size_t> (s.reverseWrite)] = e[0];
    s.reverseB[static_cast<size_t> (s.reverseWrite)] = e[1];
    if (t.rfg_reverse != s.reverseSeen)
    {
        if (t.rfg_reverse)
            s.replayCounter = 0;
        s.reverseSeen = t.rfg_reverse;
    }
    const float fadeStep = 1.0f / static_cast<float> (std::max (0.03 * r, 1.0));
    s.reverseLevel = t.rfg_reverse ? std::min (1.0f, s.reverseLevel + fadeStep) : std::max (0.0f, s.reverseLevel - fadeStep);
    if (s.reverseLevel > 0.0001f)
    {
        const int half = std::max (reverseLength / 2, 1);
        const int m = s.replayCounter % half;
        int at = s.reverseWrite - reverseLength + 1 + m;
        if (at < 0)
            at += reverseLength;
        const double window = std::sin (M_PI * m / half);
        const auto w = static_cast<float> (window * window);
        const float q = 0.6f * s.reverseLevel;
        e[0] = w * s.reverseA[static_cast<size_t> (at)] * q + (1.0f - q) * e[0];
        e[1] = w * s.reverseB[static_cast<size_t> (at)] * q + (1.0f - q) * e[1];
        if (++s.replayCounter >= (1 << 30))
            s.replayCounter = 0;
    }
    if (++s.reverseWrite >= reverseLength)
        s.reverseWrite = 0;

    const float mono = (1.0f - limit (t.rfg_start, 0.0f, 1.0f)) * (e[0] + e[1]) * 0.5f;
    if (t.rfg_rPos != positionFor)
    {
        const double angle = limit (static_cast<double> (t.rfg_rPos), 0.0, 1.0) * M_PI / 2.0;
        positionGains[0] = static_cast<float> (std::cos (angle));
        positionGains[1] = static_cast<float> (std::sin (angle));
        positionFor = t.rfg_rPos;
    }
    const float reverbL = positionGains[0] * mono;
    const float reverbR = positionGains[1] * mono;

    glide (wetCurrent, limit (t.rfg_wet, 0.0f, 1.0f), fastStep, 1.0e-6f);
    glide (dryCurrent, limit (t.rfg_dry, 0.0f, 1.0f), fastStep, 1.0e-6f);
    outL = dryCurrent * inL + wetCurrent * reverbL;
    outR = dryCurrent * inR + wetCurrent * reverbR;
    if (t.rfg_listen)
        creative::listenRemoved (inL, inR, outL, outR);
    creative::followTail (tailLevel, reverbL, reverbR);
}
} // namespace lumivarex

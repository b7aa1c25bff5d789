#include "dsp/creative/RoomPresetReverb.h"

#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/RingSilence.h"
#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace lumivarex
{
using creative::limit;

namespace
{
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

constexpr double broadbandAllowance = 1.13;   // the damping's best band decays this much slower than the whole

int preDelayLengthFor (double rate) noexcept { return std::max (static_cast<int> (std::ceil (0.5 * rate)) + 1, 1); }
int reverseLengthFor (double rate) noexcept { return std::max (static_cast<int> (std::ceil (rate)), 1); }

/** Largest gain, over the audible band, of the damping in each loop: a one-pole low-pass with
    step a, then the difference of its output and a one-pole low-pass (step b) of it. */
double dampingPeakGain (double a, double b, double rate) noexcept
{
    double best = 0.0;
    for (double f = 20.0; f < 0.45 * rate; f *= 1.02)
    {
        const auto z = std::polar (1.0, -2.0 * M_PI * f / rate);   // one sample of delay
        const auto lowPass = a / (1.0 - (1.0 - a) * z);
        const auto highPass = 1.0 - b / (1.0 - (1.0 - b) * z);
        best = std::max (best, std::abs (lowPass * highPass));
    }
    return best > 0.0 ? best : 1.0;
}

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

float RoomPresetReverb::roomDecaySeconds (int row) noexcept
{
    return rooms[std::clamp (row, 0, numRooms - 1)].decaySeconds;
}

int RoomPresetReverb::lineLengthFor (double rate) noexcept
{
    return std::max (static_cast<int> (std::ceil (0.25 * rate)) + 4, 1);
}

bool RoomPresetReverb::needsAllocation (double rate) const noexcept
{
    const auto reverse = static_cast<size_t> (reverseLengthFor (rate));
    return state == nullptr || creative::needsGrowth (state->preDelay, static_cast<size_t> (preDelayLengthFor (rate)))
           || creative::needsGrowth (state->allpassStore, static_cast<size_t> (creative::scaledSamplesTotal (allpassLengths, rate)))
           || creative::needsGrowth (state->lines, numLines * static_cast<size_t> (lineLengthFor (rate)))
           || creative::needsGrowth (state->reverse, reverse);
}

void RoomPresetReverb::prepare (double newSampleRate)
{
    if (creative::beginPrepare (state, sampleRate, newSampleRate) == nullptr)
        return;
    auto& s = *state;
    s.lineLength = lineLengthFor (newSampleRate);
    creative::zeroBuffer (s.preDelay, static_cast<size_t> (preDelayLengthFor (newSampleRate)));
    for (int k = 0; k < numAllpasses; ++k)
        s.allpassLength[k] = creative::scaledSamples (allpassLengths[k], newSampleRate);
    // Whole samples: at size 1 the reads then need no interpolation, which would dull the
    // treble a little more on every pass at some rates than at others.
    for (int k = 0; k < numLines; ++k)
        s.lengthAtRate[k] = static_cast<double> (std::lround (creative::scaledLength (lineLengths[k], newSampleRate)));
    creative::zeroBuffer (s.allpassStore, static_cast<size_t> (creative::scaledSamplesTotal (allpassLengths, newSampleRate)));
    creative::zeroBuffer (s.lines, numLines * static_cast<size_t> (s.lineLength));
    creative::zeroBuffer (s.reverse, static_cast<size_t> (reverseLengthFor (newSampleRate)));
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
    return sizeof (State) + creative::sampleBytes (s.preDelay, s.allpassStore, s.lines, s.reverse);
}

void RoomPresetReverb::reset() noexcept   // audio thread
{
    tailLevel = networkLevel = 0.0;
    // A reset starts a new sound (a restored state, a new note): the mix, size and decay start at
    // the settings, not on a glide from the sound before, and the next applied settings are taken
    // at once.
    wetCurrent = settings.rfg_wet;
    dryCurrent = settings.rfg_dry;
    inverseSizeCurrent = 1.0f / std::max (settings.rfg_size, 0.25f);
    decayCurrent = settings.rfg_decay;
    wetDryStarted = sizeDecayStarted = false;
    if (state == nullptr)
        return;
    auto& s = *state;
    creative::clearWrittenLines (s.dirty, s.preDelay, s.allpassStore, s.lines, s.reverse);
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
    dampingPeak = static_cast<float> (dampingPeakGain (lowPassCoefficient, highPassCoefficient, r));
    if (state != nullptr)
        state->gainFor[0] = -1.0f;   // the loop gains make up for the new damping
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
        if (++s.allpassIndex[k] >= s.allpassLength[k])
            s.allpassIndex[k] = 0;
        offset += s.allpassLength[k];
    }

    glide (inverseSizeCurrent, 1.0f / limit (t.rfg_size, 0.25f, 4.0f), slowStep, 1.0e-7f);
    const float scale = inverseSizeCurrent;
    const float decayTime = std::max (scale * roomDecay, 0.05f);

    // Each line read at its length (tuned at 48 kHz) times the scale, damped by the room's
    // low-pass and high-pass.
    const int n = s.lineLength;
    const double longest = n - 1;
    float taps[numLines];
    double delays[numLines];
    for (int k = 0; k < numLines; ++k)
    {
        delays[k] = limit (s.lengthAtRate[k] * scale, 1.0, longest);
        taps[k] = creative::readLinear (s.lines.data() + k * n, n, s.writeIndex - delays[k]);
    }
    // The lines hold only finite values, so the damping states need no more than a flush of the tiny.
    const float lowStep = lowPassCoefficient, highStep = highPassCoefficient;
    for (int k = 0; k < numLines; ++k)
    {
        auto& damp = s.damping[k];
        const float l = flushTiny (damp.lowPass + (taps[k] - damp.lowPass) * lowStep);
        const float h = flushTiny (damp.highPass + (l - damp.highPass) * highStep);
        damp.lowPass = l;
        damp.highPass = h;
        taps[k] = l - h;
    }

    glide (decayCurrent, limit (t.rfg_decay, 0.0f, 1.0f), slowStep, 1.0e-6f);
    if (scale != s.gainFor[0] || decayTime != s.gainFor[1] || decayCurrent != s.gainFor[2])
    {
        // -60 dB over the decay time on every path: each line loses its own length's share,
        // and the damping's loss where it passes most is made up. That band would then decay
        // in the room's time and the rest of the spectrum sooner, so the whole reverb would
        // measure about an eighth short; the band is given that much longer, and an impulse's
        // decay (T30) is the room's.
        const double perSample = std::log (0.001) / (r * decayTime * broadbandAllowance);
        for (int k = 0; k < numLines; ++k)
            s.loopGain[k] = static_cast<float> (std::exp (perSample * delays[k]) / dampingPeak * decayCurrent);
        s.gainFor[0] = scale;
        s.gainFor[1] = decayTime;
        s.gainFor[2] = decayCurrent;
    }

    // Householder reflection; the even lines make the output.
    float sum = 0.0f;
    for (float v : taps)
        sum += v;
    for (int k = 0; k < numLines; ++k)
    {
        taps[k] -= 0.25f * sum;
        s.lines[static_cast<size_t> (k * n + s.writeIndex)] = creative::lineValue (taps[k] * s.loopGain[k] + x);
    }
    float e = (taps[0] + taps[2] + taps[4] + taps[6]) * 0.25f;
    if (++s.writeIndex >= n)
        s.writeIndex = 0;

    // Reverse: windowed replays of the last second, faded in and out over 30 ms.
    const int reverseLength = static_cast<int> (s.reverse.size());
    s.reverse[static_cast<size_t> (s.reverseWrite)] = e;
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
        e = w * s.reverse[static_cast<size_t> (at)] * q + (1.0f - q) * e;
        if (++s.replayCounter >= (1 << 30))
            s.replayCounter = 0;
    }
    if (++s.reverseWrite >= reverseLength)
        s.reverseWrite = 0;

    const float mono = (1.0f - limit (t.rfg_start, 0.0f, 1.0f)) * e;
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
    creative::followTail (networkLevel, e, e);
}

int RoomPresetReverb::longestHold() const noexcept
{
    if (state == nullptr)
        return 0;
    const auto& s = *state;
    const double preDelay = std::min (std::round (limit (static_cast<double> (settings.rfg_predelayMs), 0.0, 1.0e6) * 0.001 * sampleRate),
                                      static_cast<double> (s.preDelay.size()) - 1.0);
    int allpasses = 0;
    for (int length : s.allpassLength)
        allpasses += length;
    const double scale = std::max (inverseSizeCurrent, 1.0f / limit (settings.rfg_size, 0.25f, 4.0f));
    const double line = std::min (*std::max_element (std::begin (s.lengthAtRate), std::end (s.lengthAtRate)) * scale,
                                  static_cast<double> (s.lineLength - 1));
    // The reverse replays reach a second back.
    const int replay = settings.rfg_reverse || s.reverseLevel > 0.0f ? static_cast<int> (s.reverse.size()) : 0;
    return static_cast<int> (preDelay + line) + allpasses + replay + 2;
}

void RoomPresetReverb::skipSilentSamples (int n) noexcept   // audio thread
{
    if (state == nullptr || settings.rfg_bypassed || n <= 0)
        return;
    auto& s = *state;
    const auto& t = settings;
    if (t.rfg_reverse != s.reverseSeen)
    {
        if (t.rfg_reverse)
            s.replayCounter = 0;
        s.reverseSeen = t.rfg_reverse;
    }
    // The glides, the reverse fade and the replay move as processSample moves them (until nothing
    // moves any more).
    const float inverseSize = 1.0f / limit (t.rfg_size, 0.25f, 4.0f), decay = limit (t.rfg_decay, 0.0f, 1.0f);
    const float wet = limit (t.rfg_wet, 0.0f, 1.0f), dry = limit (t.rfg_dry, 0.0f, 1.0f);
    const float fadeStep = 1.0f / static_cast<float> (std::max (0.03 * sampleRate, 1.0));
    for (int i = 0; i < n; ++i)
    {
        if (inverseSizeCurrent == inverseSize && decayCurrent == decay && wetCurrent == wet && dryCurrent == dry
            && s.reverseLevel == (t.rfg_reverse ? 1.0f : 0.0f) && s.reverseLevel <= 0.0001f)
            break;
        glide (inverseSizeCurrent, inverseSize, slowStep, 1.0e-7f);
        glide (decayCurrent, decay, slowStep, 1.0e-6f);
        s.reverseLevel = t.rfg_reverse ? std::min (1.0f, s.reverseLevel + fadeStep) : std::max (0.0f, s.reverseLevel - fadeStep);
        if (s.reverseLevel > 0.0001f && ++s.replayCounter >= (1 << 30))
            s.replayCounter = 0;
        glide (wetCurrent, wet, fastStep, 1.0e-6f);
        glide (dryCurrent, dry, fastStep, 1.0e-6f);
    }
    s.preDelayWrite = writeSilence (s.preDelay.data(), static_cast<int> (s.preDelay.size()), s.preDelayWrite, n);
    int offset = 0;
    for (int k = 0; k < numAllpasses; ++k)
    {
        s.allpassIndex[k] = writeSilence (s.allpassStore.data() + offset, s.allpassLength[k], s.allpassIndex[k], n);
        offset += s.allpassLength[k];
    }
    for (int k = 0; k < numLines; ++k)
        writeSilence (s.lines.data() + k * s.lineLength, s.lineLength, s.writeIndex, n);
    s.writeIndex = (s.writeIndex + n) % s.lineLength;
    s.reverseWrite = writeSilence (s.reverse.data(), static_cast<int> (s.reverse.size()), s.reverseWrite, n);
    creative::decayTail (tailLevel, n);
    creative::decayTail (networkLevel, n);
}
} // namespace lumivarex

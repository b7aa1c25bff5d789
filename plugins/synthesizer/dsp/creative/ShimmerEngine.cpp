/*
 * Turns stereo input into a reverb tail that rises in pitch, one sample at a time. Each sample is
 * low-cut, smeared by allpasses and added to eight delay lines that are read, mixed with one
 * another and written back; their mean also goes through a two-head grain shifter whose output
 * re-enters every line, so each round trip shifts it again. prepare() must build the heap state
 * before sound can pass, and it ends by calling reset() and updateFilters(). Later changes to the
 * cut settings need another updateFilters() call, while the other controls are read per sample.
 * skipSilentSamples() advances the same smoothers, phase, heads and write positions as
 * processSample(), so a change to that stepping belongs in both.
 */
#include "dsp/creative/ShimmerEngine.h"

#include "dsp/blocks/RingSilence.h"
#include "dsp/creative/CreativeEngineFrame.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
using creative::limit;

namespace
{
// Lies outside the 0 to 1 range of the smoothed controls, so it cannot be mistaken for a real
// value.
constexpr float unset = -1.0f;
constexpr double smoothingStep = 0.0014;   // per sample at 48 kHz, about 15 ms
constexpr double dcBlockerPole = 0.995;    // at 48 kHz, about 38 Hz
constexpr double swaySamples = 12.0;       // at 48 kHz
constexpr double guardSamples = 32.0;      // at 48 kHz

// Serves as a fade curve: sin² of two angles a quarter turn apart adds up to 1, which lets two
// overlapping heads keep a constant total gain.
float sineSquared (double x) noexcept
{
    const double v = std::sin (x);
    return static_cast<float> (v * v);
}
} // namespace

// At 48 kHz this gives 12004 samples, while the longest read, 2143 plus 12 of sway, needs 2155.
int ShimmerEngine::lineLengthFor (double rate) noexcept
{
    return static_cast<int> (std::ceil (0.25 * rate)) + 4;
}

int ShimmerEngine::grainLengthFor (double rate) noexcept
{
    return static_cast<int> (std::ceil (0.5 * rate));
}

// The three sizes here must match those prepare() passes to zeroBuffer, or the answer no longer
// tells whether prepare() would have to grow a buffer.
bool ShimmerEngine::needsAllocation (double rate) const noexcept
{
    return state == nullptr || creative::needsGrowth (state->lines, numLines * static_cast<size_t> (lineLengthFor (rate)))
           || creative::needsGrowth (state->grains, static_cast<size_t> (grainLengthFor (rate)))
           || creative::needsGrowth (state->allpassStore, 2 * static_cast<size_t> (creative::scaledSamplesTotal (allpassLengths, rate)));
}

void ShimmerEngine::prepare (double newSampleRate)
{
    if (creative::beginPrepare (state, sampleRate, newSampleRate) == nullptr)
        return;
    auto& s = *state;
    s.lineLength = lineLengthFor (newSampleRate);
    creative::zeroBuffer (s.lines, numLines * static_cast<size_t> (s.lineLength));
    creative::zeroBuffer (s.grains, static_cast<size_t> (grainLengthFor (newSampleRate)));
    creative::zeroBuffer (s.allpassStore, 2 * static_cast<size_t> (creative::scaledSamplesTotal (allpassLengths, newSampleRate)));
    // Both channels share one store, cut into consecutive pieces. At 48 kHz the left pieces start
    // at 0, 113, 346 and 725, and the right channel starts at 1246.
    int offset = 0;
    for (auto& channel : s.allpasses)
        for (int k = 0; k < numAllpasses; ++k)
        {
            const int length = creative::scaledSamples (allpassLengths[k], newSampleRate);
            channel[k] = { offset, length, 0 };
            offset += length;
        }
    // The buffers have just been zeroed, so the flag tells the reset() below that nothing has been
    // written since.
    s.dirty = false;
    s.c14 = static_cast<float> (1.0 - std::exp (-2.0 * M_PI * 14000.0 / newSampleRate));
    s.smoothing = static_cast<float> (creative::scaledStep (smoothingStep, newSampleRate));
    s.dcPole = static_cast<float> (creative::scaledPole (dcBlockerPole, newSampleRate));
    // Must be set before audio runs, since delays, sway and the grain guard are all multiplied by
    // it.
    s.atRate = creative::scaledLength (1.0, newSampleRate);
    reset();
    updateFilters();
}

size_t ShimmerEngine::memoryBytes() const noexcept
{
    return state != nullptr ? sizeof (State) + creative::sampleBytes (state->lines, state->grains, state->allpassStore) : 0;
}

void ShimmerEngine::reset() noexcept   // audio thread
{
    tailLevel = 0.0;
    if (state == nullptr)
        return;
    auto& s = *state;
    creative::clearWrittenLines (s.dirty, s.lines, s.grains, s.allpassStore);
    s.writeIndex = 0;
    for (auto& channel : s.allpasses)
        for (auto& a : channel)
            a.index = 0;
    s.grainWrite = 0;
    // The heads start half a ring apart and advance by the same ratio, so they keep that spacing
    // and their fades stay complementary.
    s.heads[0] = 0.0;
    s.heads[1] = 0.5 * static_cast<double> (s.grains.size());
    for (int ch = 0; ch < 2; ++ch)
    {
        s.lowCut[ch].reset();
        s.highCut[ch].reset();
    }
    s.preShift = s.shimmerLeft = s.shimmerRight = 0.0f;
    s.modulationPhase = 0.0;
    // The first sample after a reset then takes its targets directly instead of gliding towards
    // them.
    for (auto& v : s.smoothed)
        v = unset;
    for (auto& v : s.gainFor)
        v = -1.0f;   // the line gain depends on the rate too
    for (int k = 0; k < numLines; ++k)
        s.dcIn[k] = s.dcOut[k] = 0.0f;
}

void ShimmerEngine::updateFilters() noexcept   // audio thread
{
    // Counts calls, including those made before prepare() when there are no filters to set.
    ++filterUpdates;
    if (state == nullptr)
        return;
    const double r = sampleRate > 1.0 ? sampleRate : 48000.0;
    const double low = limit (static_cast<double> (settings.rsg_loCutHz), 20.0, 1000.0);
    // The 0.45 factor keeps the cutoff below half the sample rate: at 32 kHz the ceiling is 14400
    // Hz, at 48 kHz the fixed 18000 Hz applies.
    const double high = limit (static_cast<double> (settings.rsg_hiCutHz), 200.0, std::min (0.45 * r, 18000.0));
    const auto highPass = BiquadCoefficients::highPass (r, low);
    const auto lowPass = BiquadCoefficients::lowPass (r, high);
    for (int ch = 0; ch < 2; ++ch)
    {
        state->lowCut[ch].setCoefficients (highPass);
        state->highCut[ch].setCoefficients (lowPass);
    }
}

// Records x into the ring at normal speed and reads it back at pitchRatio, which changes the
// pitch; the sum of two faded heads hides the jumps. A ring of one sample or less passes x through
// unshifted.
float ShimmerEngine::pitchShift (float x) noexcept   // audio thread
{
    auto& s = *state;
    const int n = static_cast<int> (s.grains.size());
    if (n <= 1)
        return x;
    s.grains[static_cast<size_t> (s.grainWrite)] = x;
    if (++s.grainWrite >= n)
        s.grainWrite = 0;

    // Two heads half a ring apart, each faded by its place in the ring and faded out when it
    // comes within 32 samples of the write position, where the recording jumps.
    const double ring = n, half = 0.5 * ring;
    const double guardSpan = guardSamples * s.atRate;
    float out = 0.0f;
    for (double& head : s.heads)
    {
        const float value = creative::readCubic (s.grains.data(), n, head);
        // Takes the shorter way round the ring. With a ring of 24000, a head at 23990 and the
        // write position at 10, the raw 23980 becomes -20, so the head counts as 20 samples away
        // and is partly faded.
        double distance = head - static_cast<double> (s.grainWrite);
        if (distance < -half)
            distance += ring;
        else if (distance > half)
            distance -= ring;
        const double near = std::fabs (distance);
        // Rises from 0 at the write position to 1 at the edge of the guard span; halfway, 16 of 32
        // samples, it is 0.5.
        const float guard = near < guardSpan ? sineSquared (near / guardSpan * M_PI / 2.0) : 1.0f;
        out += sineSquared (M_PI * head / ring) * value * guard;
        head += pitchRatio;
        // Wraps the head into the ring for any ratio, even if one step spans more than a whole
        // ring.
        head -= ring * std::floor (head / ring);
    }
    return out;
}

void ShimmerEngine::smoothedTargets (float (&targets)[numSmoothed]) const noexcept
{
    const auto& t = settings;
    // The order must follow the Smoothed enum, because the results are picked up by index.
    const float values[numSmoothed] = { limit (t.rsg_size, 0.0f, 1.0f), limit (t.rsg_movement, 0.0f, 1.0f),
                                        limit (t.rsg_shimmer, 0.0f, 1.0f), limit (t.rsg_feedback, 0.0f, 1.0f),
                                        limit (t.rsg_mix, 0.0f, 1.0f) };
    std::copy (std::begin (values), std::end (values), targets);
}

void ShimmerEngine::processSample (float inL, float inR, float& outL, float& outR) noexcept   // audio thread
{
    // A missing state takes this exit too, so the lines below may dereference it.
    if (creative::bypass (settings.rsg_bypassed || state == nullptr, inL, inR, outL, outR))
        return;
    auto& s = *state;
    s.dirty = true;
    const double r = sampleRate;
    const auto& t = settings;

    float targets[numSmoothed];
    smoothedTargets (targets);
    for (int i = 0; i < numSmoothed; ++i)
    {
        if (s.smoothed[i] == unset)
            s.smoothed[i] = targets[i];
        s.smoothed[i] += (targets[i] - s.smoothed[i]) * s.smoothing;
    }

    // Input: low cut, then four allpasses per channel.
    const float g = limit (t.rsg_diffusion * 0.45f + 0.5f, 0.0f, 0.95f);
    float diffused[2] = { s.lowCut[0].processSample (inL), s.lowCut[1].processSample (inR) };
    for (int ch = 0; ch < 2; ++ch)
        for (auto& a : s.allpasses[ch])
        {
            // The slot is read before it is overwritten, so d is the value stored a.length samples
            // ago.
            float& d = s.allpassStore[static_cast<size_t> (a.offset + a.index)];
            const float stored = creative::stateValue (diffused[ch] + g * d);
            diffused[ch] = d - g * stored;
            d = stored;
            if (++a.index >= a.length)
                a.index = 0;
        }

    // Read positions sway by a triangle of up to 12 samples (at 48 kHz), even lines against odd ones.
    const float move = s.smoothed[movement];
    // Movement 0 to 1 sets the sway rate from 0.3 to 1 cycle per second, so a step stays far below
    // 1 and a single subtraction is enough to wrap it.
    s.modulationPhase += (move * 0.7 + 0.3) / r;
    if (s.modulationPhase >= 1.0)
        s.modulationPhase -= 1.0;
    const double phase = s.modulationPhase;
    const double triangle = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
    const double sway = move * swaySamples * s.atRate * triangle;
    // Size 0 to 1 maps to 0.4 to 1: at size 0.5 the factor is 0.7, and the 743-sample line becomes
    // 520.1 samples at 48 kHz.
    const double scale = s.smoothed[size] * 0.6 + 0.4;
    const double lengthScale = scale * s.atRate;
    const int lineLength = s.lineLength;
    // Delays stop two samples short of the line length, and at no less than one, because the slot
    // at writeIndex has not been written yet for this sample.
    const double longest = lineLength - 2;
    float taps[numLines];
    for (int k = 0; k < numLines; ++k)
    {
        const double delay = lineLengths[k] * lengthScale + ((k & 1) == 0 ? -sway : sway);
        taps[k] = creative::readLinear (s.lines.data() + k * lineLength, lineLength,
                                        static_cast<double> (s.writeIndex) - limit (delay, 1.0, longest));
    }
    float sum = 0.0f;
    for (float v : taps)
        sum += v;
    float mixed[numLines];
    float mixedSum = 0.0f;
    for (int k = 0; k < numLines; ++k)
    {
        // With eight lines, taking a quarter of the sum from each preserves the total energy, so
        // decay is set by lineGain and not by the mixing. A lone tap of 1 becomes 0.75 in its own
        // line and -0.25 in the other seven: 0.5625 + 7 × 0.0625 = 1.
        mixed[k] = taps[k] - 0.25f * sum;
        mixedSum += mixed[k];
    }

    const float fb = s.smoothed[feedback];
    const float time = std::max (t.rsg_timeSec, 0.1f);
    const auto scaleF = static_cast<float> (scale);
    // The powers are recomputed only when an input has changed; a gliding size or feedback changes
    // them from sample to sample.
    if (scaleF != s.gainFor[0] || fb != s.gainFor[1] || time != s.gainFor[2])
    {
        // The gain that lets the shortest line fall by 60 dB in the set time, reached at feedback
        // 0.5. With scale 1, 2 s and 48 kHz it is about 0.948; feedback 0 squares it to about
        // 0.899.
        const double base = std::pow (0.001, 743.0 * lengthScale / (static_cast<double> (time) * r));
        // Below the 0.99 threshold the gain is capped at 0.99, so the tail still fades; from there
        // on it is exactly 1 and the tail is held. The threshold sits under 1 because the smoothed
        // feedback only creeps towards its target.
        s.lineGain = fb >= 0.99f ? 1.0f : static_cast<float> (std::min (0.99, std::pow (base, 2.0 * (1.0 - fb))));
        s.gainFor[0] = scaleF;
        s.gainFor[1] = fb;
        s.gainFor[2] = time;
    }
    const float c = s.lineGain;

    // The pitched path: the network's mean and the diffused input, shifted by the interval.
    s.preShift = creative::stateValue (s.preShift + (mixedSum * 0.125f + 0.3f * (diffused[0] + diffused[1]) - s.preShift) * s.c14);
    const float q = pitchShift (s.preShift);

    const float inject = s.smoothed[shimmer] * 0.04f * q;
    for (int k = 0; k < numLines; ++k)
    {
        const float v = c * mixed[k] + 0.5f * diffused[k < 4 ? 0 : 1] + inject;
        // The DC blocker sits inside the loop, since at a gain of 1 even a small offset would
        // otherwise keep circulating.
        const float y = creative::stateValue (v - s.dcIn[k] + s.dcPole * s.dcOut[k]);
        s.dcIn[k] = v;
        s.dcOut[k] = y;
        // The factors 2/3 and 1.5 cancel for quiet signals, which pass almost unchanged, while
        // loud ones are bent towards a limit of 1.5.
        s.lines[static_cast<size_t> (k * lineLength + s.writeIndex)] = creative::lineValue (creative::tanhApprox (y * (2.0f / 3.0f)) * 1.5f);
    }
    if (++s.writeIndex >= lineLength)
        s.writeIndex = 0;

    s.shimmerLeft = creative::stateValue (s.shimmerLeft + (q - s.shimmerLeft) * s.c14);
    // The slightly smaller step makes the right copy a little duller than the left, so the single
    // shifted signal is not identical on both sides.
    s.shimmerRight = creative::stateValue (s.shimmerRight + (q - s.shimmerRight) * 0.95f * s.c14);

    // Even at full shimmer the pitched copy takes 0.55 of the wet signal and the network keeps
    // 0.45.
    const float amount = s.smoothed[shimmer] * 0.55f;
    const float wetL = (mixed[0] + mixed[1] + mixed[4] + mixed[5]) * 0.25f * (1.0f - amount) + s.shimmerLeft * amount;
    const float wetR = (mixed[2] + mixed[3] + mixed[6] + mixed[7]) * 0.25f * (1.0f - amount) + s.shimmerRight * amount;
    const float outWetL = s.highCut[0].processSample (wetL);
    const float outWetR = s.highCut[1].processSample (wetR);

    const float m = s.smoothed[mix];
    outL = outWetL * m + (1.0f - m) * inL;
    outR = outWetR * m + (1.0f - m) * inR;
    if (t.rsg_listen)
        creative::listenRemoved (inL, inR, outL, outR);
    // Follows the wet signal before the mix, so a tail still counts as sounding when mix is 0.
    creative::followTail (tailLevel, outWetL, outWetR, tailDecay);
}

int ShimmerEngine::longestHold() const noexcept
{
    if (state == nullptr)
        return 0;
    const auto& s = *state;
    // Both channels have the same allpass lengths, so one stands for both. At 48 kHz the total is
    // 1246 + 2155 + 24000 + 4 = 27405 samples.
    int allpasses = 0;
    for (const auto& a : s.allpasses[0])
        allpasses += a.length;
    // The longest line at the largest scale (1) and its widest sway, and the grain ring the
    // pitched copy passes through on its way back in.
    const double line = (lineLengths[numLines - 1] + swaySamples) * s.atRate;
    return allpasses + static_cast<int> (line) + static_cast<int> (s.grains.size()) + 4;
}

void ShimmerEngine::skipSilentSamples (int n) noexcept   // audio thread
{
    if (state == nullptr || settings.rsg_bypassed || n <= 0)
        return;
    auto& s = *state;
    float targets[numSmoothed];
    smoothedTargets (targets);
    // Controls, sway and the grain heads move as processSample moves them.
    const int ring = static_cast<int> (s.grains.size());
    // Stepped sample by sample because the sway rate depends on the movement value, which may
    // itself still be gliding.
    for (int k = 0; k < n; ++k)
    {
        for (int i = 0; i < numSmoothed; ++i)
        {
            if (s.smoothed[i] == unset)
                s.smoothed[i] = targets[i];
            s.smoothed[i] += (targets[i] - s.smoothed[i]) * s.smoothing;
        }
        s.modulationPhase += (s.smoothed[movement] * 0.7 + 0.3) / sampleRate;
        if (s.modulationPhase >= 1.0)
            s.modulationPhase -= 1.0;
        if (ring > 1)
            for (double& head : s.heads)
            {
                head += pitchRatio;
                head -= ring * std::floor (head / ring);
            }
    }
    for (int k = 0; k < numLines; ++k)
        writeSilence (s.lines.data() + k * s.lineLength, s.lineLength, s.writeIndex, n);
    // All eight lines share this index, so it moves once, after the loop has used the old value
    // for each of them. The remainder also covers n longer than a line: from 12000 in a line of
    // 12004, 10 samples lead to 6.
    s.writeIndex = (s.writeIndex + n) % s.lineLength;
    for (auto& channel : s.allpasses)
        for (auto& a : channel)
            a.index = writeSilence (s.allpassStore.data() + a.offset, a.length, a.index, n);
    if (ring > 1)
        s.grainWrite = writeSilence (s.grains.data(), ring, s.grainWrite, n);
    creative::decayTail (tailLevel, n, tailDecay);
}
} // namespace lumivarex

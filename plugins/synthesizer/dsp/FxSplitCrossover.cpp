/*
 * Splits a stereo sample into up to three bands, either as copies, as mid and side, or by
 * frequency with cascaded low-pass sections. setFrequencies glides the two split points and
 * redesigns their sections, and split runs the signal through them. prepare comes first because it
 * sets the rate and the glide step; before any design the sections pass their input unchanged.
 */
#include "dsp/FxSplitCrossover.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
void LowpassSection::design (double sr, double f, double q) noexcept
{
    // At or above Nyquist the sine below would be zero or negative, alpha would lose its damping
    // and the section would no longer be stable.
    f = std::clamp (f, 10.0, 0.99 * sr * 0.5);
    const double w = 2.0 * 3.14159265358979323846 * f / sr;
    const double alpha = std::sin (w) / (2.0 * q);
    const double cosw = std::cos (w);
    const double a0 = 1.0 + alpha;
    // Everything is divided by a0 so that process needs no division. The gain at 0 Hz is exactly 1
    // by design, as the low-passed part is subtracted from the input later.
    b0 = (1.0 - cosw) / 2.0 / a0;
    b1 = (1.0 - cosw) / a0;
    b2 = b0;
    a1 = -2.0 * cosw / a0;
    a2 = (1.0 - alpha) / a0;
}

float LowpassSection::process (float x) noexcept   // audio thread
{
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    if (! std::isfinite (y))
        y = 0.0;   // a blown-up section restarts from silence instead of staying stuck
    // A NaN input stays in x1 and then x2, so the output is 0 for that sample and the next two
    // before the section recovers.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = static_cast<float> (y);
    return static_cast<float> (y);
}

void FxSplitCrossover::prepare (double sr) noexcept
{
    // Sections designed at another rate would put every split point somewhere else.
    if (sr != sampleRate)
        designedFc1 = designedFc2 = -1.0f;
    sampleRate = sr;
    // At 48 kHz this is about 0.0042 of the remaining distance per call, so the 5 ms hold when
    // setFrequencies is called once per sample.
    smoothing = static_cast<float> (1.0 - std::exp (-1.0 / (sr * 0.005)));
    initialised = false;
    clearState();
}

void FxSplitCrossover::clearState() noexcept
{
    for (auto& s : point1)
        s.clearState();
    for (auto& s : point2)
        s.clearState();
}

void FxSplitCrossover::designPoint (LowpassSection (&point)[4], float fc) noexcept
{
    for (auto& s : point)
        s.design (sampleRate, fc, butterworthQ);
}

void FxSplitCrossover::setFrequencies (float t1, float t2) noexcept   // audio thread
{
    // The first call after prepare starts at the targets instead of gliding up from old values.
    if (! initialised)
    {
        currentFc1 = t1;
        currentFc2 = t2;
        initialised = true;
    }
    currentFc1 += (t1 - currentFc1) * smoothing;
    currentFc2 += (t2 - currentFc2) * smoothing;
    // The one-pole only creeps towards its target; within 0.1 % it is put there so that the glide
    // ends.
    if (std::abs (t1 - currentFc1) < 0.001f * currentFc1)
        currentFc1 = t1;
    if (std::abs (t2 - currentFc2) < 0.001f * currentFc2)
        currentFc2 = t2;

    // Compared with the last design, not the last step, so slow glides add up until they count.
    // From 1000 Hz towards 2000 Hz at 48 kHz, the first step of about 4 Hz already passes the 1 Hz
    // limit.
    if (designedFc1 < 0.0f || std::abs (currentFc1 - designedFc1) > 0.001f * designedFc1)
    {
        designPoint (point1, currentFc1);
        designedFc1 = currentFc1;
    }
    if (designedFc2 < 0.0f || std::abs (currentFc2 - designedFc2) > 0.001f * designedFc2)
    {
        designPoint (point2, currentFc2);
        designedFc2 = currentFc2;
    }
}

SplitBands FxSplitCrossover::split (float left, float right, int mode) noexcept   // audio thread
{
    SplitBands b;
    switch (mode)
    {
        case 0:
            b.left[0] = b.left[1] = left;
            b.right[0] = b.right[1] = right;
            break;
        case 1:
        {
            // Mid plus side gives back the left input, mid minus side the right.
            const float mid = (left + right) * 0.5f;
            const float side = (left - right) * 0.5f;
            b.left[0] = b.right[0] = mid;
            b.left[1] = b.right[1] = side;
            break;
        }
        case 2:
        case 3:
        {
            // Two Butterworth sections in series fall at 24 dB per octave and are 6 dB down at the
            // split point.
            const float lowL = point1[1].process (point1[0].process (left));
            const float lowR = point1[3].process (point1[2].process (right));
            b.left[0] = lowL;
            b.right[0] = lowR;
            const float restL = left - lowL;
            const float restR = right - lowR;
            if (mode == 2)
            {
                b.left[1] = restL;
                b.right[1] = restR;
                break;
            }
            // The second split works on what the first left over, so mid and high add up to that
            // rest, and with the low band to the input.
            b.left[1] = point2[1].process (point2[0].process (restL));
            b.right[1] = point2[3].process (point2[2].process (restR));
            b.left[2] = restL - b.left[1];
            b.right[2] = restR - b.right[1];
            break;
        }
        default:
            break;
    }
    return b;
}
} // namespace lumivarex

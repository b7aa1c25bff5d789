#pragma once

namespace lumivarex
{
/** A value that moves to its target in equal steps over a fixed number of samples.
    Plain value type; no allocation. */
struct LinearSmoother
{
    float current = 0.0f;
    float target = 0.0f;
    int samplesLeft = 0;
    float step = 0.0f;
    int rampLength = 0;

    /** Sets the ramp length in samples and clears the state. */
    void reset (int rampSamples) noexcept
    {
        rampLength = rampSamples > 0 ? rampSamples : 0;
        current = target = step = 0.0f;
        samplesLeft = 0;
    }

    void jumpTo (float value) noexcept   // audio thread
    {
        current = target = value;
        samplesLeft = 0;
        step = 0.0f;
    }

    /** Starts a ramp from the current value; a ramp length of 0 jumps. */
    void rampTo (float value) noexcept   // audio thread
    {
        if (value == target)
            return;
        if (rampLength <= 0)
        {
            jumpTo (value);
            return;
        }
        target = value;
        samplesLeft = rampLength;
        step = (target - current) / static_cast<float> (rampLength);
    }

    float next() noexcept   // audio thread
    {
        if (samplesLeft > 0)
        {
            current += step;
            if (--samplesLeft == 0)
                current = target;
        }
        return current;
    }

    bool isRamping() const noexcept { return samplesLeft > 0; }
};
} // namespace lumivarex

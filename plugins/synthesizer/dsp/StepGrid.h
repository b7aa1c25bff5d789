#pragma once

#include <algorithm>
#include <cstdint>

namespace lumivarex
{
/** The samples a piece of per-step work covers at once: a node's block work, the move of a
    modulation's phase, an envelope or LFO stepped as a modulation source. Only a StepGrid hands
    one out, so no such work can be given a length the host's blocks decided. */
class GridStep
{
public:
    /** Work that covers no samples: values taken where they stand. */
    static constexpr GridStep none() noexcept { return GridStep (0); }

    constexpr int samples() const noexcept { return length; }

private:
    friend class StepGrid;
    constexpr explicit GridStep (int n) noexcept : length (n) {}
    int length;
};

/** The one place that decides where per-step work falls: steps of a fixed length counted from
    the last restart (a preparation, a restore), whatever the host's blocks are. A host block is
    rendered in runs that each lie within one step; the step's work is done where the step begins,
    and a step the host's block ends inside of carries on in the next block where it stopped. So
    a patch's output is a function of its notes and settings alone. scripts/check-step-grid.py
    finds any count that steps work or modulation and does not come from here. */
class StepGrid
{
public:
    enum class Spacing
    {
        /** The voices, their chains, the mix points, the hosted plug-ins' nodes and the sample
            instruments' chains: 512 samples at every rate, the longest piece a block renders
            at once and the block the modulation's rates were set for. */
        voices,
        /** The master rack: about 2.7 ms, short enough for a knob or a note to land in time,
            long enough that the per-step work stays a small part of the samples' (128 at 44.1
            and 48 kHz, 512 at 192). */
        rack
    };

    static constexpr int voiceStepLength = 512;

    static int stepLength (Spacing spacing, double sampleRate) noexcept
    {
        if (spacing == Spacing::voices)
            return voiceStepLength;
        int length = 32;
        while (length < 512 && length * 375.0 < sampleRate)
            length *= 2;
        return length;
    }

    explicit StepGrid (Spacing s) noexcept : spacing (s), length (stepLength (s, 48000.0)) {}

    /** The step length for the rate; the next sample begins a step. */
    void prepare (double sampleRate) noexcept
    {
        length = stepLength (spacing, sampleRate);
        restart();
    }

    /** The next sample begins a step. */
    void restart() noexcept
    {
        done = 0;
        ++serial;
    }

    int stepLength() const noexcept { return length; }
    /** Samples of the current step already rendered. */
    int position() const noexcept { return done; }
    bool atStepStart() const noexcept { return done == 0; }
    /** Samples from here to the current step's end. */
    int samplesLeft() const noexcept { return length - done; }

    /** A whole step: the work done where a step begins. */
    GridStep step() const noexcept { return GridStep (length); }
    /** From here to the step's end: the work of what arrives within a step. */
    GridStep rest() const noexcept { return GridStep (length - done); }
    /** From `rendered` samples further on to the step's end: the work of what arrives there. */
    GridStep restAfter (int rendered) const noexcept { return GridStep (std::max (0, length - done - std::max (0, rendered))); }
    /** The steps that begin within the next n samples, as one stretch. */
    GridStep stepsWithin (int n) const noexcept { return GridStep (stepsBeginningWithin (n) * length); }

    /** How many steps begin within the next n samples. */
    int stepsBeginningWithin (int n) const noexcept
    {
        return n <= 0 ? 0 : (done + n - 1) / length - (done + length - 1) / length + 1;
    }

    /** Moves on n samples. */
    void advance (int n) noexcept
    {
        const int64_t to = (int64_t) done + std::max (0, n);
        serial += (uint64_t) (to / length);
        done = (int) (to % length);
    }

    /** Moves with every step begun (and every restart), never back: what began its work in the
        current step holds this step's number. */
    uint64_t stepNumber() const noexcept { return serial; }

    /** Calls run (offset, count) for consecutive pieces of n samples, each within one step,
        moving on by each piece after its call. */
    template <typename Run>
    void walk (int n, Run&& run)
    {
        for (int offset = 0; offset < n;)
        {
            const int count = std::min (n - offset, samplesLeft());
            run (offset, count);
            advance (count);
            offset += count;
        }
    }

private:
    Spacing spacing;
    int length;
    int done = 0;
    uint64_t serial = 1;
};
} // namespace lumivarex

/*
 * Limits a source sample by sample through a small state machine, and turns caught runaways into
 * log lines. A block that arrives while the guard is passing and whose peak is within the ceiling
 * returns at once; every other block goes through run, which carries phase and position over from
 * block to block. The guard only returns outcome bits: resetting the source and posting a report
 * are left to the caller. Posted sources travel as packed codes through a small ring that the
 * message thread empties.
 */
#include "engine/RunawayGuard.h"

#include "dsp/blocks/FloatLanes.h"
#include "dsp/blocks/SimdDispatch.h"
#include "graph/NodeType.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumivarex
{
namespace
{
#include "engine/RunawayPeakLanes.inc"
} // namespace

#define LUMIVAREX_WIDE_CODE "engine/RunawayPeakLanes.inc"
#include "dsp/blocks/WidePaths.inc"

void RunawayGuard::prepare (double sampleRate) noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    // At 48000 Hz this gives 240 samples of fade and 12000 of rest. The minimum of 1 keeps run's
    // division by fadeSamples valid at very low rates.
    fadeSamples = std::max (1, (int) std::lround (fadeSeconds * rate));
    restSamples = std::max (1, (int) std::lround (restSeconds * rate));
    clear();
}

float RunawayGuard::peakOf (const float* left, const float* right, int n) noexcept
{
    // The magnitudes are compared as integer bit patterns, which order non-negative floats as
    // their values do and place NaN above infinity. A NaN therefore survives as the peak, where a
    // float maximum could lose it.
    int32_t most = 0;
    LUMIVAREX_BY_LEVEL (largestMagnitudeBits, left, n, most)
    if (right != left)
    {
        LUMIVAREX_BY_LEVEL (largestMagnitudeBits, right, n, most)
    }
    float peak;
    std::memcpy (&peak, &most, sizeof (peak));
    return peak;
}

unsigned RunawayGuard::process (float* left, float* right, int n, float peak) noexcept   // audio thread
{
    // A NaN peak fails this comparison, so it reaches run like a peak that is too large.
    if (phase == Phase::passing && peak <= ceiling)
    {
        lastPeak = peak;
        return passed;
    }
    return run (left, right, n, true);
}

// Differs from process only where the fade ends: the phase becomes silent, which run never leaves,
// so clear or prepare has to be called before sound passes again.
unsigned RunawayGuard::processFinal (float* left, float* right, int n, float peak) noexcept   // audio thread
{
    if (phase == Phase::passing && peak <= ceiling)
    {
        lastPeak = peak;
        return passed;
    }
    return run (left, right, n, false);
}

unsigned RunawayGuard::run (float* left, float* right, int n, bool comesBack) noexcept   // audio thread
{
    const bool mono = right == left;
    const auto within = [] (float x) noexcept { return std::abs (x) <= ceiling; };
    // Held within the ceiling; what is not a number is silence.
    const auto bounded = [] (float x) noexcept { return x != x ? 0.0f : std::clamp (x, -ceiling, ceiling); };
    const float step = 1.0f / (float) fadeSamples;
    unsigned outcome = passed;
    float passedPeak = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        const bool runaway = ! (within (left[i]) && (mono || within (right[i])));
        // A runaway during the fade-out or the rest doesn't restart anything. Since the switch
        // comes after this, the offending sample is already the first one faded. With lastPeak 0.5
        // and 0.8 passed earlier in this block, the level is 0.8.
        if (runaway && (phase == Phase::passing || phase == Phase::fadingIn))
        {
            // From the level it stood at: what passed last, or the fade-in's bound so far.
            level = phase == Phase::passing ? std::min (ceiling, std::max (lastPeak, passedPeak))
                                            : (float) position * step * ceiling;
            position = fadeSamples;
            phase = Phase::fadingOut;
            outcome |= ranAway;
        }
        switch (phase)
        {
            case Phase::passing:
                passedPeak = std::max ({ passedPeak, std::abs (left[i]), std::abs (right[i]) });
                break;
            case Phase::fadingOut:
            {
                // With level 0.8 and 240 fade samples, the bound is 0.8 on the first sample, 0.4
                // once position is 120, and 0.8 / 240 on the last.
                const float bound = level * (float) position * step;
                left[i] = std::clamp (bounded (left[i]), -bound, bound);
                if (! mono)
                    right[i] = std::clamp (bounded (right[i]), -bound, bound);
                if (--position <= 0)
                {
                    // A block longer than the fade can return ranAway and fadedOut together, so
                    // callers must test the bits separately.
                    outcome |= fadedOut;
                    phase = comesBack ? Phase::resting : Phase::silent;
                    position = restSamples;
                }
                break;
            }
            case Phase::resting:
            case Phase::silent:
                left[i] = 0.0f;
                if (! mono)
                    right[i] = 0.0f;
                if (phase == Phase::resting && --position <= 0)
                {
                    phase = Phase::fadingIn;
                    position = 0;
                }
                break;
            case Phase::fadingIn:
            {
                // The gain starts at 0 and ends one step short of 1; the sample after that passes
                // untouched.
                const float g = (float) position * step;
                left[i] = g * left[i];
                if (! mono)
                    right[i] = g * right[i];
                if (++position >= fadeSamples)
                    phase = Phase::passing;
                passedPeak = std::max ({ passedPeak, std::abs (left[i]), std::abs (right[i]) });
                break;
            }
        }
    }
    // Samples held by the fade-out or silenced don't count, so a block made up only of those
    // leaves 0.
    lastPeak = passedPeak;
    return outcome;
}

//==============================================================================

uint32_t RunawaySource::packed() const noexcept
{
    // Kind takes bits 0 to 3, osc 4 to 11, node 12 to 19 and type 20 to 27. Bit 31 keeps every
    // code different from 0, the value of an unused slot. Oscillator 1, node 2, type 5 of kind
    // voiceNode gives 0x80502010.
    return (uint32_t) kind | ((uint32_t) (uint8_t) osc << 4) | ((uint32_t) (uint16_t) (node & 0xff) << 12)
           | ((uint32_t) (uint16_t) (type & 0xff) << 20) | (1u << 31);
}

RunawaySource RunawaySource::unpacked (uint32_t code) noexcept
{
    RunawaySource s;
    s.kind = (Kind) (code & 0xf);
    s.osc = (int8_t) (uint8_t) ((code >> 4) & 0xff);
    // Going through int8_t restores the sign, so 0xff becomes -1 again; node and type survive only
    // within -128 to 127.
    s.node = (int16_t) (int8_t) (uint8_t) ((code >> 12) & 0xff);
    s.type = (int16_t) (int8_t) (uint8_t) ((code >> 20) & 0xff);
    return s;
}

juce::String RunawaySource::describe() const
{
    const juce::String typeName = type >= 0 ? juce::String (" (") + nodeTypeName (type) + ")" : juce::String();
    switch (kind)
    {
        case voiceNode:       return "node " + juce::String (node + 1) + typeName + " in oscillator " + juce::String (osc + 1) + "'s chain";
        case voiceOscillator: return "oscillator " + juce::String (osc + 1);
        case voiceFilter:     return "the voice filter";
        case voices:
            if (node >= 0)
                return "node " + juce::String (node + 1) + typeName + " in oscillator " + juce::String (osc + 1) + "'s chain, all voices together";
            return osc >= 0 ? "oscillator " + juce::String (osc + 1) + ", all voices together" : juce::String ("the voices together");
        case masterRate:
            if (node >= 0)
                return "node " + juce::String (node + 1) + typeName + " in oscillator " + juce::String (osc + 1) + "'s chain, run once for all voices";
            return "the plan's nodes that run once for all voices";
        case masterRack:      return node >= 0 ? "master rack slot " + juce::String (node + 1) + typeName : juce::String ("the master rack");
        case samples:         return "the sample racks and instruments";
        case output:          break;
    }
    return "the output";
}

RunawayReports::RunawayReports()
{
    said.reserve (32);
    startTimer (reportCheckIntervalMs);
}

RunawayReports::~RunawayReports()
{
    stopTimer();
}

void RunawayReports::post (const RunawaySource& source) noexcept   // audio thread
{
    // A plain load and store suffice for a single posting thread; two would overwrite each other's
    // entry. The release store makes the code visible before the count that announces it.
    const uint32_t at = written.load (std::memory_order_relaxed);
    codes[at % ringSize].store (source.packed(), std::memory_order_relaxed);
    written.store (at + 1, std::memory_order_release);
}

void RunawayReports::reportPending()
{
    // The unsigned difference stays right when the counter wraps. With end at 20 and read at 0,
    // reading resumes at 4.
    const uint32_t end = written.load (std::memory_order_acquire);
    // Beyond a ring's worth behind, the oldest were overwritten: those left are enough to name.
    if (end - read > ringSize)
        read = end - ringSize;
    for (; read != end; ++read)
    {
        const uint32_t code = codes[read % ringSize].load (std::memory_order_relaxed);
        // The whole code is compared, so the same position holding another node type is reported
        // anew.
        if (code == 0 || std::find (said.begin(), said.end(), code) != said.end())
            continue;
        said.push_back (code);
        juce::Logger::writeToLog ("Lumivarex: " + RunawaySource::unpacked (code).describe()
                                  + " went beyond +24 dBFS; its sound was faded out and it was reset");
    }
}
} // namespace lumivarex

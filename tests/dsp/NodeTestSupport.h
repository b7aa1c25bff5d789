#pragma once

// Small builders shared by the node processor tests: records, knob modulations and test signals.

#include "dsp/NodeProcessor.h"
#include "graph/NodeRecord.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace lumivarex::test
{
inline NodeRecord makeNode (int type, std::initializer_list<float> params = {})
{
    NodeRecord r;
    r.type = type;
    int i = 0;
    for (float v : params)
        r.p[i++] = v;
    return r;
}

/** A linear custom curve through the given (x, y) points. */
inline KnobModSettings makeCurve (std::initializer_list<KnobModPoint> points, int32_t type = KnobModSettings::typeLfo,
                                  float weight = 1.0f, float intervalMs = 100.0f)
{
    KnobModSettings m;
    m.enabled = true;
    m.type = type;
    m.weight = weight;
    m.intervalMs = intervalMs;
    m.shapeTab = KnobModSettings::shapeCustom;
    int n = 0;
    for (auto p : points)
        m.points[n++] = p;
    m.setPointCount (n);
    return m;
}

/** Deterministic white noise in -amplitude..amplitude. */
class NoiseSource
{
public:
    explicit NoiseSource (uint32_t seed = 12345u) : state (seed) {}
    float next (float amplitude = 1.0f)
    {
        state = state * 1664525u + 1013904223u;
        return amplitude * (static_cast<float> (state >> 8) / 8388608.0f - 1.0f);
    }

private:
    uint32_t state;
};

inline std::vector<float> sine (double frequency, double sampleRate, size_t n, double amplitude = 1.0)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float> (amplitude * std::sin (2.0 * 3.14159265358979323846 * frequency * static_cast<double> (i) / sampleRate));
    return x;
}

/** Runs a stereo signal through a processor in blocks, with beginBlock before each block. */
inline void runBlocks (NodeProcessor& proc, const NodeRecord& record, double sampleRate, std::vector<float>& left,
                       std::vector<float>& right, int blockSize = 256, const float* externalPhases = nullptr,
                       bool noteHeld = true)
{
    for (size_t start = 0; start < left.size(); start += static_cast<size_t> (blockSize))
    {
        const int n = static_cast<int> (std::min (left.size() - start, static_cast<size_t> (blockSize)));
        proc.processBlock (left.data() + start, right.data() + start, n, record, sampleRate, externalPhases, noteHeld);
    }
}

/** Fresh noise into both channels. */
inline void fillNoise (std::vector<float>& left, std::vector<float>& right, NoiseSource& noise, float amplitude)
{
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = noise.next (amplitude);
        right[i] = noise.next (amplitude);
    }
}

/** What a long run of noise left in the output: bad samples, the largest value (overall and in
    each ten seconds, to see a level that grows) and the allocations made while processing. */
struct SoakResult
{
    static constexpr double windowSeconds = 10.0;
    SampleCheck samples;
    double largest = 0.0;
    std::vector<double> windowPeaks;
    size_t allocations = 0;

    /** How far (as a ratio) the loudest later window rose above the first: near 1 for a node
        whose level holds, growing without end for one whose gain runs away. */
    double growth() const
    {
        if (windowPeaks.size() < 2 || windowPeaks.front() <= 0.0)
            return 1.0;
        return *std::max_element (windowPeaks.begin() + 1, windowPeaks.end()) / windowPeaks.front();
    }

    std::string badSamples() const
    {
        return std::to_string (samples.nans) + " NaN, " + std::to_string (samples.infinities) + " inf, "
               + std::to_string (samples.denormals) + " denormal";
    }
};

/** Runs `seconds` of blocks that `fill` writes (left, right, block index) through the node and
    tallies what came out and the heap calls made while processing. */
inline SoakResult soakWith (NodeProcessor& proc, const NodeRecord& record, double sampleRate, int blockSize, double seconds,
                            const std::function<void (std::vector<float>&, std::vector<float>&, int)>& fill)
{
    std::vector<float> left (static_cast<size_t> (blockSize)), right (left.size());
    SoakResult result;
    const int blocks = static_cast<int> (seconds * sampleRate) / blockSize;
    const int blocksPerWindow = std::max (1, static_cast<int> (SoakResult::windowSeconds * sampleRate) / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        if (b % blocksPerWindow == 0)
            result.windowPeaks.push_back (0.0);
        fill (left, right, b);
        {
            ScopedAllocationCounter counter;
            proc.processBlock (left.data(), right.data(), blockSize, record, sampleRate, nullptr, true);
            result.allocations += counter.count();
        }
        for (const auto* channel : { &left, &right })
        {
            const auto check = checkSamples (*channel);
            result.samples.nans += check.nans;
            result.samples.infinities += check.infinities;
            result.samples.denormals += check.denormals;
            result.largest = std::max (result.largest, peak (*channel));
            result.windowPeaks.back() = std::max (result.windowPeaks.back(), peak (*channel));
        }
    }
    return result;
}

/** How a node's output ended once its input stopped: the seconds of silence fed before it fell
    silent for good (below `floor`, and no longer ringing, for a whole second; -1 when that did
    not happen within the limit) and what came out on the way. */
struct Ending
{
    double seconds = -1.0;
    SampleCheck samples;

    bool ended() const { return seconds >= 0.0; }
};

inline Ending runUntilSilent (NodeProcessor& proc, const NodeRecord& record, double sampleRate, int blockSize, double limitSeconds,
                              double floor = 1.0e-6)
{
    std::vector<float> left (static_cast<size_t> (blockSize)), right (left.size());
    Ending ending;
    const auto second = static_cast<size_t> (sampleRate);
    size_t fed = 0, quiet = 0;
    while (fed < static_cast<size_t> (limitSeconds * sampleRate) + second)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        proc.processBlock (left.data(), right.data(), blockSize, record, sampleRate, nullptr, true);
        fed += left.size();
        for (const auto* channel : { &left, &right })
        {
            const auto check = checkSamples (*channel);
            ending.samples.nans += check.nans;
            ending.samples.infinities += check.infinities;
            ending.samples.denormals += check.denormals;
        }
        quiet = peak (left) < floor && peak (right) < floor ? quiet + left.size() : 0;
        if (quiet >= second && ! proc.isRinging (record))
        {
            ending.seconds = static_cast<double> (fed - quiet) / sampleRate;
            break;
        }
    }
    return ending;
}

/** Full-scale noise with silent gaps (so followers and tails fall as well as rise) for `seconds`. */
inline SoakResult soakWithNoise (NodeProcessor& proc, const NodeRecord& record, double sampleRate, int blockSize, double seconds)
{
    NoiseSource noise (777u);
    return soakWith (proc, record, sampleRate, blockSize, seconds, [&] (std::vector<float>& left, std::vector<float>& right, int b)
                     { fillNoise (left, right, noise, (b / 200) % 3 == 2 ? 0.0f : 1.0f); });
}

/** Whether one more second of silence comes out silent (below 1e-6, no bad samples) and the
    node no longer rings. */
inline bool silentForASecond (NodeProcessor& proc, const NodeRecord& record, double sampleRate, int blockSize)
{
    std::vector<float> left (static_cast<size_t> (sampleRate), 0.0f), right (left.size(), 0.0f);
    runBlocks (proc, record, sampleRate, left, right, blockSize);
    return peak (left) < 1e-6 && peak (right) < 1e-6 && checkSamples (left).clean() && checkSamples (right).clean()
           && ! proc.isRinging (record);
}

/** Processors are large (fixed delay lines); keep them off the stack. */
inline std::unique_ptr<NodeProcessor> makeProcessor() { return std::make_unique<NodeProcessor>(); }

/** Both output channels of a run. */
struct Rendered
{
    std::vector<float> left, right;
};

/** Runs `n` samples of `inL`, `inR` (zeros beyond their ends) through the processor and returns
    the outputs. */
inline Rendered render (NodeProcessor& p, const NodeRecord& r, const std::vector<float>& inL, const std::vector<float>& inR,
                        size_t n, double rate = 48000.0, int block = 256)
{
    Rendered out { std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f) };
    for (size_t i = 0; i < n && i < inL.size(); ++i)
        out.left[i] = inL[i];
    for (size_t i = 0; i < n && i < inR.size(); ++i)
        out.right[i] = inR[i];
    runBlocks (p, r, rate, out.left, out.right, block);
    return out;
}

/** A processor prepared on the message thread that has run one second of silence at the given
    host tempo, so block ramps and glides have settled. */
inline std::unique_ptr<NodeProcessor> settled (const NodeRecord& r, double rate = 48000.0, double tempo = 120.0)
{
    auto p = makeProcessor();
    p->prepareForRecord (r, rate, 256);
    p->setHostTempo (tempo);
    render (*p, r, {}, {}, static_cast<size_t> (rate), rate);
    return p;
}

/** One sample of 1 followed by zeros. */
inline std::vector<float> impulse (size_t n = 1)
{
    std::vector<float> x (n, 0.0f);
    x[0] = 1.0f;
    return x;
}
} // namespace lumivarex::test

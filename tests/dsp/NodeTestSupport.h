#pragma once

// Small builders shared by the node processor tests: records, knob modulations and test signals.

#include "dsp/NodeProcessor.h"
#include "graph/NodeRecord.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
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

/** Processors are large (fixed delay lines); keep them off the stack. */
inline std::unique_ptr<NodeProcessor> makeProcessor() { return std::make_unique<NodeProcessor>(); }
} // namespace lumivarex::test

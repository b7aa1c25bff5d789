#pragma once

#include "graph/CountLimits.h"

#include <cstdint>
#include <type_traits>

namespace lumivarex
{

/** One point of a modulation curve: x is the phase 0..100, y the value 0..100. */
struct KnobModPoint
{
    float x = 0.0f;
    float y = 0.0f;
};

/** Settings of one knob modulation: an envelope or LFO curve that moves one parameter.
    A plain fixed-size value, copied whole between threads. */
struct KnobModSettings
{
    static constexpr int maxPoints = 16;
    static constexpr int maxSegments = maxPoints - 1;

    static constexpr int32_t typeEnvelope = 0;
    static constexpr int32_t typeLfo = 1;

    static constexpr int32_t shapeSine = 0;
    static constexpr int32_t shapeTriangle = 1;
    static constexpr int32_t shapeSquare = 2;
    static constexpr int32_t shapeSaw = 3;
    static constexpr int32_t shapeNoise = 4;
    static constexpr int32_t shapeCustom = 5;

    bool enabled = false;
    int32_t type = typeLfo;
    bool activateOnNote = false;
    bool repeat = true;
    bool globalMode = false;
    float bpm = 120.0f;
    float weight = 1.0f;
    float intervalMs = 500.0f;
    bool fromModulationNode = false;
    KnobModPoint points[maxPoints];
    int32_t pointCount = 2;
    int32_t shapeTab = shapeCustom;
    float shapePos = 0.0f;
    uint8_t segmentTypes[maxSegments];
    KnobModPoint ctrlA[maxSegments];
    KnobModPoint ctrlB[maxSegments];

    KnobModSettings() noexcept
    {
        for (auto& s : segmentTypes)
            s = 0;
        points[1].x = 100.0f;
    }

    /** Stores a point count that may come from outside, limited to 0..16. */
    void setPointCount (int count) noexcept
    {
        pointCount = limitCount (count, maxPoints);
    }

    /** The point count limited to 0..16, for readers that index `points` with it. */
    int usedPointCount() const noexcept
    {
        return limitCount (pointCount, maxPoints);
    }

    /** The modulation runs and has a curve to follow. */
    bool isActive() const noexcept
    {
        return enabled && pointCount > 1 && intervalMs > 0.0f;
    }

    /** Text of the curve source as the editor shows it; values outside 0..5 read as "Custom". */
    static const char* shapeTabName (int32_t tab) noexcept
    {
        switch (tab)
        {
            case shapeSine:     return "Sine";
            case shapeTriangle: return "Triangle";
            case shapeSquare:   return "Square";
            case shapeSaw:      return "Saw";
            case shapeNoise:    return "Noise";
            default:            return "Custom";
        }
    }

    /** Text of the modulation kind: "Envelope" for 0, "Lfo" otherwise. */
    static const char* typeName (int32_t t) noexcept
    {
        return t == typeEnvelope ? "Envelope" : "Lfo";
    }
};

static_assert (sizeof (KnobModPoint) == 8, "KnobModPoint is two floats");
static_assert (sizeof (KnobModSettings) == 424, "KnobModSettings has a fixed layout");
static_assert (std::is_trivially_copyable<KnobModSettings>::value, "KnobModSettings is copied as plain bytes");

} // namespace lumivarex

#pragma once

#include "graph/CountLimits.h"

#include <cstdint>
#include <type_traits>

namespace lumivarex
{
/** The drawn waveform of one oscillator: up to 32 points (x 0..1, y -1..1) joined by segments of
    kind 0 linear, 1 quadratic Bezier or 2 cubic Bezier. All zeros is the empty shape. */
struct CustomShapeRecord
{
    static constexpr int maxPoints = 32;
    static constexpr int maxSegments = maxPoints - 1;

    float pointX[maxPoints] {};
    float pointY[maxPoints] {};
    int32_t pointCount = 0;
    uint8_t segmentTypes[maxSegments] {};
    float ctrlAX[maxSegments] {};
    float ctrlAY[maxSegments] {};
    float ctrlBX[maxSegments] {};
    float ctrlBY[maxSegments] {};

    /** The point count limited to 0..32, for readers that index the arrays with it. */
    int usedPointCount() const noexcept
    {
        return limitCount (pointCount, maxPoints);
    }
};

static_assert (std::is_trivially_copyable<CustomShapeRecord>::value, "CustomShapeRecord is copied as plain bytes");
} // namespace lumivarex

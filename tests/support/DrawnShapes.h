#pragma once

#include "graph/CustomShapeRecord.h"

#include <initializer_list>
#include <utility>

namespace lumivarex::test
{
/** A drawn waveform through the given (x, y) points in order, every segment a straight line. */
inline CustomShapeRecord drawnShape (std::initializer_list<std::pair<float, float>> points)
{
    CustomShapeRecord shape;
    int i = 0;
    for (const auto& [x, y] : points)
    {
        shape.pointX[i] = x;
        shape.pointY[i] = y;
        ++i;
    }
    shape.pointCount = i;
    return shape;
}
} // namespace lumivarex::test

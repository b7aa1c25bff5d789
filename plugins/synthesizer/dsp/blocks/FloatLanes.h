#pragma once

// Four floats processed as one value, with the same operations on a single float, so that one
// template gives a per-sample path and a four-samples-at-a-time path that produce the same bits:
// every operation here is an exact IEEE operation, done lane by lane. Eight and sixteen lanes
// serve the AVX2 and AVX-512 paths (SimdDispatch.h).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumivarex::lanes
{
#include "dsp/blocks/LaneMath.inc"
} // namespace lumivarex::lanes

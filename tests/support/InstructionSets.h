#pragma once

#include "dsp/blocks/SimdDispatch.h"

#include <vector>

namespace lumivarex::test
{
/** The instruction-set levels of the wide paths this processor runs, the plain x86-64 one first. */
inline std::vector<simd::Level> instructionSetLevels()
{
    std::vector<simd::Level> levels { simd::Level::baseline };
    for (auto level : { simd::Level::avx2, simd::Level::avx512 })
        if (simd::supported() >= level)
            levels.push_back (level);
    return levels;
}
} // namespace lumivarex::test

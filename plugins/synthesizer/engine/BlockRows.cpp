/*
 * Passes each row operation to the variant for the processor's lane width through
 * LUMIVAREX_BY_LEVEL; the arithmetic lives in BlockRows.inc.
 */
#include "engine/BlockRows.h"

#include "dsp/blocks/FloatLanes.h"
#include "dsp/blocks/SimdDispatch.h"

namespace lumivarex::blockrows
{
#include "engine/BlockRows.inc"

// Names the code for WidePaths.inc, so it has to be defined before that include.
#define LUMIVAREX_WIDE_CODE "engine/BlockRows.inc"
#include "dsp/blocks/WidePaths.inc"

void addInOrder (float* out, const float* first, const float* const* rows, int count, int n) noexcept   // audio thread
{
    LUMIVAREX_BY_LEVEL (addInOrderIn, out, first, rows, count, n)
}

void scale (float* y, const float* x, float gain, const float* amp, int n) noexcept   // audio thread
{
    LUMIVAREX_BY_LEVEL (scaleIn, y, x, gain, amp, n)
}

void scaleEach (float* y, const float* x, const float* gains, const float* amp, int n) noexcept   // audio thread
{
    LUMIVAREX_BY_LEVEL (scaleEachIn, y, x, gains, amp, n)
}
} // namespace lumivarex::blockrows

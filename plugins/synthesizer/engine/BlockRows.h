#pragma once

// The row arithmetic of the voices' block render (summing sources in order, scaling by gains), in
// the widest lanes the processor has (SimdDispatch.h). Each sample takes the same operations in
// the same order on every path, so the results are the same bits.

namespace lumivarex::blockrows
{
/** out = (((first + rows[0]) + rows[1]) + ...) sample by sample, in list order; `first` null
    starts from out itself. out may not overlap the rows or `first`. */
void addInOrder (float* out, const float* first, const float* const* rows, int count, int n) noexcept;   // audio thread

/** y = x * (gain * amp) sample by sample. */
void scale (float* y, const float* x, float gain, const float* amp, int n) noexcept;   // audio thread

/** y = x * (gains * amp) sample by sample. */
void scaleEach (float* y, const float* x, const float* gains, const float* amp, int n) noexcept;   // audio thread
} // namespace lumivarex::blockrows

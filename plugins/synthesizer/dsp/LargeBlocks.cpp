#include "dsp/LargeBlocks.h"

#include <algorithm>
#include <cstdint>

namespace lumivarex
{
void clearSamples (SampleVector& line) noexcept
{
    if (line.written)
    {
        // A page's worth at a time (own-page blocks start on a page): reading a page never
        // written takes no memory, writing it would.
        constexpr size_t stretch = 1024;
        float* samples = line.Base::data();
        const size_t size = line.size();
        for (size_t from = 0; from < size; from += stretch)
        {
            const size_t n = std::min (stretch, size - from);
            uint32_t bits = 0;
            for (size_t i = 0; i < n; ++i)
            {
                uint32_t b;
                std::memcpy (&b, samples + from + i, sizeof b);
                bits |= b;
            }
            if (bits != 0)
                std::memset (static_cast<void*> (samples + from), 0, n * sizeof (float));
        }
    }
    line.written = false;
}
} // namespace lumivarex

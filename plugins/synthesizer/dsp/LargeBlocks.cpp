#include "dsp/LargeBlocks.h"

namespace lumivarex
{
void clearSamples (SampleVector& line) noexcept
{
    if (line.written)
    {
        // Reading a page to see whether it holds anything makes it resident on some systems, so
        // a line on pages of its own is cleared by giving its pages back whole.
        using Allocator = LargeBlockAllocator<float>;
        float* samples = line.Base::data();
        const size_t capacity = line.capacity();
        if (Allocator::onOwnPages (capacity))
            platform::zeroPages (samples, capacity * sizeof (float));
        else if (capacity > 0)
            std::memset (static_cast<void*> (samples), 0, capacity * sizeof (float));
    }
    line.written = false;
}
} // namespace lumivarex

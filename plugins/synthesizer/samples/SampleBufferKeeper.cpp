/*
 * Holds one reference to each decoded buffer, so that the last one is dropped in releaseUnused and
 * not where the buffer was played.
 */
#include "samples/SampleBufferKeeper.h"

#include <algorithm>

namespace lumivarex
{
void SampleBufferKeeper::keep (const SharedSampleBuffer& buffer)
{
    if (buffer == nullptr)
        return;
    const juce::ScopedLock hold (lock);
    // A second entry for the same buffer would hold its use count at 2, and releaseUnused would
    // never let it go.
    if (std::find (kept.begin(), kept.end(), buffer) == kept.end())
        kept.push_back (buffer);
}

void SampleBufferKeeper::put (SharedSampleBuffer& place, SharedSampleBuffer next)
{
    keep (next);
    keep (place);
    std::swap (place, next);
}

void SampleBufferKeeper::releaseUnused()
{
    std::vector<SharedSampleBuffer> unused;
    {
        const juce::ScopedLock hold (lock);
        // A count of 1 is the keeper's own reference: counts 1, 3, 1 leave one buffer kept and two
        // to free.
        const auto end = std::partition (kept.begin(), kept.end(), [] (const SharedSampleBuffer& b) { return b.use_count() > 1; });
        unused.assign (std::make_move_iterator (end), std::make_move_iterator (kept.end()));
        kept.erase (end, kept.end());
    }
    // Freed outside the lock: large buffers take their time to go.
}

size_t SampleBufferKeeper::size() const
{
    const juce::ScopedLock hold (lock);
    return kept.size();
}

size_t SampleBufferKeeper::numHeldElsewhere() const
{
    const juce::ScopedLock hold (lock);
    return (size_t) std::count_if (kept.begin(), kept.end(), [] (const SharedSampleBuffer& b) { return b.use_count() > 1; });
}
} // namespace lumivarex

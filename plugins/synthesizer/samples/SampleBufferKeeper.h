#pragma once

// The owner of decoded sample buffers, and so of the budget charges that live in their
// allocations. Every buffer a place (a rack cell, an instrument, a drum sample slot) or a player
// may hold is kept here from before anything else can see it; it is let go of here, on the message
// side, once nothing else holds it. So the audio thread never frees sample memory, and the charge
// of a sample that left its place comes back as soon as the last voice playing it has stopped and
// releaseUnused has run: the bank runs it whenever a place lets go of its audio, the model's
// message loop while buffers are still played after that.

#include "samples/SampleRecords.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lumivarex
{
class SampleBufferKeeper
{
public:
    SampleBufferKeeper() = default;
    SampleBufferKeeper (const SampleBufferKeeper&) = delete;
    SampleBufferKeeper& operator= (const SampleBufferKeeper&) = delete;

    // Kept until only this keeper holds it. Not the audio thread: it may allocate.
    void keep (const SharedSampleBuffer& buffer);

    // A place takes `next`, kept first, and lets go of what it held: the audio it held stays here,
    // so dropping it there frees nothing, even under a record's spin lock. Not the audio thread.
    void put (SharedSampleBuffer& place, SharedSampleBuffer next);

    // Lets go of the buffers nothing else holds, giving their charges back. Not the audio thread.
    void releaseUnused();

    // Buffers kept, and how many of them something else still holds.
    size_t size() const;
    size_t numHeldElsewhere() const;

private:
    mutable juce::CriticalSection lock;
    std::vector<SharedSampleBuffer> kept;
};
} // namespace lumivarex

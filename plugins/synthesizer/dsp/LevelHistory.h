#pragma once

#include "dsp/LargeBlocks.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace lumivarex
{
/** A history of levels for a node's display: 8192 entries of {peak dB, gain dB, RMS dB}, one per
    `samplesPerEntry` pushed samples. The audio thread writes it; a display may read entries at
    any time, each value whole. The entries are made by prepare() (message thread). */
class LevelHistory
{
public:
    static constexpr int numEntries = 8192;

    struct Entry
    {
        float peakDb, gainDb, rmsDb;
    };

    /** Makes the entries (once) and sets the span of one entry; clears the accumulators. */
    void prepare (int newSamplesPerEntry);
    bool isPrepared() const noexcept { return values != nullptr; }

    /** Running maximum of peak, minimum of gain, sum of level squared; appends an entry every
        samplesPerEntry samples. Nothing before prepare(). */
    void push (float peak, float gain, float level) noexcept;   // audio thread

    /** Clears the write index and the accumulators; stored entries stay. */
    void resetRunning() noexcept;

    int getSamplesPerEntry() const noexcept { return samplesPerEntry; }
    /** Entries written so far (the next entry's index is this modulo numEntries). */
    uint32_t getWriteCount() const noexcept { return writeCount.load (std::memory_order_acquire); }
    Entry getEntry (int index) const noexcept;

    static constexpr size_t storageBytes() noexcept { return sizeof (std::atomic<float>) * 3 * numEntries; }

private:
    static constexpr auto storageSize = static_cast<size_t> (3 * numEntries);
    struct FreeBlock
    {
        void operator() (std::atomic<float>* block) const noexcept { LargeBlockAllocator<std::atomic<float>>().deallocate (block, storageSize); }
    };
    std::unique_ptr<std::atomic<float>[], FreeBlock> values;   // 3 per entry
    std::atomic<uint32_t> writeCount { 0 };
    int samplesPerEntry = 80;
    int count = 0;
    float maxPeak = 0.0f;
    float minGain = 0.0f;   // 0 = none yet
    double sumSquares = 0.0;
};
} // namespace lumivarex

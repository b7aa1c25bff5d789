#pragma once

// The 16-slot table of a sample bank. The message thread and the state-restoring thread change it
// under the bank's critical section; the audio thread reads it without any lock, inside an audio
// pass. A record taken out of its slot is retired, not deleted, until the audio thread has left
// the pass in which it may have seen it; sample buffers are kept alive by the table's
// SampleBufferKeeper until nothing else holds them, so the audio thread never frees a record or
// sample memory, and a place's buffer changes only through putBuffer.

#include "samples/SampleBufferKeeper.h"
#include "samples/SampleRecords.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
template <typename Record>
class SampleSlotTable
{
public:
    static constexpr int numSlots = 16;

    SampleSlotTable() = default;
    SampleSlotTable (const SampleSlotTable&) = delete;
    SampleSlotTable& operator= (const SampleSlotTable&) = delete;

    // The bank's critical section: every change of the table and every write into a record found
    // through it is made while holding it (then the record's own spin lock, never the other way).
    juce::CriticalSection& getLock() const noexcept { return lock; }

    // The record of a slot, null for a free slot or an index outside 0..15. No lock: the message
    // side holds the bank's lock while it uses the result, the audio thread an AudioPass.
    Record* get (int slot) const noexcept
    {
        return isSlot (slot) ? live[(size_t) slot].load (std::memory_order_seq_cst) : nullptr;
    }

    // Bit s set: slot s holds a record. Audio thread or any other.
    uint32_t getUsedMask() const noexcept { return usedMask.load (std::memory_order_acquire); }

    std::vector<int> getUsedSlots() const
    {
        const juce::ScopedLock hold (lock);
        std::vector<int> used;
        for (int s = 0; s < numSlots; ++s)
            if (owned[(size_t) s] != nullptr)
                used.push_back (s);
        return used;
    }

    // Calls fn (slot, record) for each occupied slot in order, under the bank's lock.
    template <typename Fn>
    void forEachRecord (Fn&& fn) const
    {
        const juce::ScopedLock hold (lock);
        for (int s = 0; s < numSlots; ++s)
            if (const auto* record = get (s))
                fn (s, *record);
    }

    // The lowest free slot receives the record; -1 (and the record deleted) when all are taken.
    int claim (std::unique_ptr<Record> record)
    {
        const juce::ScopedLock hold (lock);
        for (int s = 0; s < numSlots; ++s)
        {
            if (owned[(size_t) s] == nullptr)
            {
                place (s, std::move (record));
                return s;
            }
        }
        return -1;
    }

    // Replaces whatever the slot holds (a null record frees it).
    void place (int slot, std::unique_ptr<Record> record)
    {
        if (! isSlot (slot))
            return;
        const juce::ScopedLock hold (lock);
        auto& held = owned[(size_t) slot];
        live[(size_t) slot].store (record.get(), std::memory_order_seq_cst);
        if (record != nullptr)
            usedMask.fetch_or (bit (slot), std::memory_order_acq_rel);
        else
            usedMask.fetch_and (~bit (slot), std::memory_order_acq_rel);
        std::swap (held, record);
        retire (std::move (record));
        releaseUnused();
    }

    void clear()
    {
        const juce::ScopedLock hold (lock);
        for (int s = 0; s < numSlots; ++s)
            place (s, nullptr);
    }

    // Keeps a buffer alive until only the table holds it.
    void keepBuffer (const SharedSampleBuffer& buffer)
    {
        releaseUnused();
        buffers.keep (buffer);
    }

    // The one way a record's place takes a buffer or lets go of one (`next` null), under the
    // bank's lock and the record's spin lock. What it held is let go of by releaseUnused, which
    // the caller runs once it has left the record's lock.
    void putBuffer (SharedSampleBuffer& place, SharedSampleBuffer next) { buffers.put (place, std::move (next)); }

    // Deletes the retired records the audio thread has passed, then the buffers nobody else holds.
    void releaseUnused()
    {
        {
            const juce::ScopedLock hold (lock);
            const auto now = passCounter.load (std::memory_order_seq_cst);
            retired.erase (std::remove_if (retired.begin(), retired.end(),
                                           [now] (const Retired& r) { return (r.pass & 1u) == 0 || r.pass != now; }),
                           retired.end());
        }
        buffers.releaseUnused();
    }

    size_t getNumRetired() const
    {
        const juce::ScopedLock hold (lock);
        return retired.size();
    }

    size_t getNumKeptBuffers() const { return buffers.size(); }

    // The audio thread's read of the table: records it finds through get() stay alive until the
    // pass ends. Passes nest; only one thread reads at a time.
    class AudioPass
    {
    public:
        explicit AudioPass (const SampleSlotTable& t) noexcept : table (t)   // audio thread
        {
            if (table.passDepth++ == 0)
                table.passCounter.fetch_add (1, std::memory_order_seq_cst);
        }

        ~AudioPass()   // audio thread
        {
            if (--table.passDepth == 0)
                table.passCounter.fetch_add (1, std::memory_order_seq_cst);
        }

        AudioPass (const AudioPass&) = delete;
        AudioPass& operator= (const AudioPass&) = delete;

    private:
        const SampleSlotTable& table;
    };

private:
    struct Retired
    {
        std::unique_ptr<Record> record;
        uint64_t pass = 0;   // the pass counter when it left its slot; odd: the audio thread was inside
    };

    static bool isSlot (int slot) noexcept { return slot >= 0 && slot < numSlots; }
    static uint32_t bit (int slot) noexcept { return uint32_t { 1 } << slot; }

    void retire (std::unique_ptr<Record> record)
    {
        if (record == nullptr)
            return;
        // Read after the slot was cleared: a pass that starts later cannot find the record.
        retired.push_back ({ std::move (record), passCounter.load (std::memory_order_seq_cst) });
    }

    mutable juce::CriticalSection lock;
    std::array<std::atomic<Record*>, numSlots> live {};
    std::array<std::unique_ptr<Record>, numSlots> owned;
    std::atomic<uint32_t> usedMask { 0 };
    std::vector<Retired> retired;
    SampleBufferKeeper buffers;
    mutable std::atomic<uint64_t> passCounter { 0 };
    mutable int passDepth = 0;   // audio thread only
};
} // namespace lumivarex

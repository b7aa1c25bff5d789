#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace lumivarex
{

/** Hands a value from one writer thread (the message thread) to one reader thread (the
    audio thread) whole. A triple buffer: the writer fills a back slot and swaps it with the
    shared middle slot; the reader swaps the middle slot with its front slot when a newer
    value is waiting. Neither side ever waits, and the reader never sees a slot that is
    being written because each slot belongs to exactly one side at a time. The reader may
    miss intermediate values but always gets the latest complete one.

    The three slots are allocated at construction; nothing is allocated afterwards.
    Exactly one thread may write and exactly one thread may read at a time. */
template <typename T>
class Published
{
public:
    explicit Published (const T& initial = T {})
        : slots (new T[3] { initial, initial, initial })
    {
    }

    Published (const Published&) = delete;
    Published& operator= (const Published&) = delete;

    /** Calls fn on each of the three slots, e.g. to give every slot storage of its own. Only
        while neither side uses the value yet. */
    template <typename Fn>
    void initialiseEachSlot (Fn&& fn)
    {
        for (uint32_t i = 0; i < 3; ++i)
            fn (slots[i]);
    }

    // ---- writer side (message thread) ----------------------------------------------------

    /** The slot the next `publish()` hands over. It holds an older value (not the latest),
        so fill every field before publishing. Invalidated by `publish()`. */
    T& writeBuffer() noexcept { return slots[backIndex]; }

    /** Makes what was written into `writeBuffer()` the latest value. */
    void publish() noexcept
    {
        // release: the slot's contents become visible with the index; acquire: the slot we
        // get back was released by the reader's last swap, so it is no longer read.
        const auto previous = middle.exchange (backIndex | freshBit, std::memory_order_acq_rel);
        backIndex = previous & indexMask;
    }

    /** Copies `value` into the back slot and publishes it. */
    void publish (const T& value)
    {
        writeBuffer() = value;
        publish();
    }

    /** Whether the reader has taken the latest published value (it reads nothing older from
        its next use on). */
    bool isTaken() const noexcept { return (middle.load (std::memory_order_acquire) & freshBit) == 0; }

    // ---- reader side (audio thread) ------------------------------------------------------

    /** Takes the latest published value if one arrived since the last call; returns
        whether it did. Wait-free. */
    bool acquireLatest() noexcept // audio thread
    {
        if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
            return false;

        // Only the writer sets the fresh bit, so the middle slot is still fresh here.
        const auto previous = middle.exchange (frontIndex, std::memory_order_acq_rel);
        frontIndex = previous & indexMask;
        return true;
    }

    /** The value taken by the last `acquireLatest()` (the initial value before any).
        Stays valid and unchanged until the reader's next `acquireLatest()`. */
    const T& current() const noexcept { return slots[frontIndex]; } // audio thread

    /** `acquireLatest()` then `current()`. */
    const T& read() noexcept // audio thread
    {
        acquireLatest();
        return current();
    }

private:
    static constexpr uint32_t indexMask = 3;
    static constexpr uint32_t freshBit = 4;
    static_assert (std::atomic<uint32_t>::is_always_lock_free, "the index exchange must be lock-free");

    std::unique_ptr<T[]> slots;
    // Each side's index on its own cache line, so the reader's fast path touches only
    // `middle` and its own index.
    alignas (64) uint32_t frontIndex = 0;            // reader's slot
    alignas (64) std::atomic<uint32_t> middle { 1 }; // shared slot index, with freshBit when unread
    alignas (64) uint32_t backIndex = 2;             // writer's slot
};

} // namespace lumivarex

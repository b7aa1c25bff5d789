/*
 * Keeps audio blocks and engine replacements apart with one atomic word: a bit for the running
 * block and, above it, a count of replacements. A block enters only if the word is zero and never
 * waits; a replacement adds itself first, then waits for the running block to end. A small table
 * of replacing threads lets a replacement run blocks of its own.
 */
#include "engine/EngineUseGate.h"

#include <chrono>
#include <thread>

namespace lumivarex
{
namespace
{
std::atomic<int64_t> unguardedCount { 0 };
}

EngineUseGate::Block::Block (EngineUseGate& g) noexcept : gate (g), entry (Entry::refused)   // audio thread
{
    uint32_t expected = 0;
    // On failure the exchange leaves the state it found in expected, which the nesting test below
    // reads.
    if (gate.state.compare_exchange_strong (expected, blockRunning))
    {
        gate.blockThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
        entry = Entry::entered;
        return;
    }
    // Only a replacement on this very thread (its priming blocks) or this thread's own block
    // (a block inside a block) may pass; any other thread's replacement keeps the block silent.
    const auto self = juce::Thread::getCurrentThreadId();
    if (((expected & blockRunning) != 0 && gate.blockThread.load (std::memory_order_relaxed) == self)
        || ((expected & ~blockRunning) != 0 && gate.isReplacingThread (self)))
        entry = Entry::nested;
}

EngineUseGate::Block::~Block()   // audio thread
{
    if (entry != Entry::entered)
        return;
    // Cleared before the bit drops; the other way round, a block entering on another thread could
    // have its id overwritten by this null.
    gate.blockThread.store (nullptr, std::memory_order_relaxed);
    gate.state.fetch_sub (blockRunning);
}

EngineUseGate::Replacement::Replacement (EngineUseGate& g) : gate (g)
{
    const auto self = juce::Thread::getCurrentThreadId();
    slot = gate.enterReplacingThread (self);
    const bool insideOwnBlock = (gate.state.load() & blockRunning) != 0 && gate.blockThread.load (std::memory_order_relaxed) == self;
    // Waiting here would be waiting for itself, so a replacement inside its own block is not
    // counted.
    if (insideOwnBlock)
        return;
    counted = true;
    // Counting comes before waiting: with the word no longer zero, no new block can enter.
    gate.state.fetch_add (replacementUnit);
    // The block that was running when the replacement began ends by itself: no later one starts.
    for (int spins = 0; (gate.state.load() & blockRunning) != 0; ++spins)
    {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}

EngineUseGate::Replacement::~Replacement()
{
    if (counted)
        gate.state.fetch_sub (replacementUnit);
    gate.leaveReplacingThread (slot);
}

bool EngineUseGate::isReplacingThread (juce::Thread::ThreadID thread) const noexcept
{
    for (const auto& t : replacingThreads)
        if (t.load (std::memory_order_relaxed) == thread)
            return true;
    return false;
}

// Gives each thread one slot with a depth, so nested replacements share it. The whole table is
// searched before a free slot is used, since the thread's own slot may lie behind it. Returns -1
// when the table is full, which leaveReplacingThread ignores.
int EngineUseGate::enterReplacingThread (juce::Thread::ThreadID thread) noexcept
{
    const juce::SpinLock::ScopedLockType claim (slotClaim);
    int free = -1;
    for (int i = 0; i < maxReplacingThreads; ++i)
    {
        const auto holder = replacingThreads[(size_t) i].load (std::memory_order_relaxed);
        if (holder == thread)
        {
            ++replacingDepth[(size_t) i];
            return i;
        }
        if (holder == nullptr && free < 0)
            free = i;
    }
    if (free >= 0)
    {
        replacingDepth[(size_t) free] = 1;
        replacingThreads[(size_t) free].store (thread);
    }
    return free;
}

void EngineUseGate::leaveReplacingThread (int slot) noexcept
{
    if (slot < 0)
        return;
    const juce::SpinLock::ScopedLockType claim (slotClaim);
    // Only the outermost replacement frees the slot; with a depth of 2 the first leave just lowers
    // it to 1.
    if (--replacingDepth[(size_t) slot] == 0)
        replacingThreads[(size_t) slot].store (nullptr);
}

bool EngineUseGate::mayReplaceOnThisThread() const noexcept
{
    const auto self = juce::Thread::getCurrentThreadId();
    return isReplacingThread (self)
           || ((state.load() & blockRunning) != 0 && blockThread.load (std::memory_order_relaxed) == self);
}

// Counts and asserts but does not stop the caller; the count is shared by all gates.
void EngineUseGate::expectReplacing() const noexcept
{
    if (mayReplaceOnThisThread())
        return;
    unguardedCount.fetch_add (1);
    jassertfalse;   // engines replaced where a block may be running them
}

int64_t EngineUseGate::unguardedReplacements() noexcept
{
    return unguardedCount.load();
}
} // namespace lumivarex

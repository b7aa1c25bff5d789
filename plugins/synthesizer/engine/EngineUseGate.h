#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace lumivarex
{
/** Keeps the audio thread's blocks and the work that replaces the engines they run (a preparation,
    a restore's hand-over, a rate change) apart, whatever threads and order a host uses. A block
    that finds a replacement under way renders silence and touches nothing of the engines; it never
    waits. A replacement starts once the block that was running has ended; replacements themselves
    take turns through the edit lock, which each holds while it writes, so the gate never makes one
    wait for another and no lock order is added. A replacement made from inside a block (the
    preparation's own priming blocks, a host that restores from its audio callback) is already
    apart from the block on that thread and starts at once. */
class EngineUseGate
{
public:
    /** Held by the block for its whole length; audio thread, never waits. */
    class Block
    {
    public:
        explicit Block (EngineUseGate& g) noexcept;
        ~Block();
        Block (const Block&) = delete;
        Block& operator= (const Block&) = delete;

        /** False when a replacement is under way: the block renders silence. */
        bool entered() const noexcept { return entry != Entry::refused; }

    private:
        enum class Entry
        {
            refused,
            entered,
            nested   // inside this thread's own block or replacement
        };
        EngineUseGate& gate;
        Entry entry;
    };

    /** Held while engines the blocks run are taken out, replaced, prepared or freed. Any thread;
        returns once no block runs. */
    class Replacement
    {
    public:
        explicit Replacement (EngineUseGate& g);
        ~Replacement();
        Replacement (const Replacement&) = delete;
        Replacement& operator= (const Replacement&) = delete;

    private:
        EngineUseGate& gate;
        int slot = -1;          // this thread's place among the replacing threads, -1 when none was free
        bool counted = false;   // false inside this thread's own block, which keeps the others out
    };

    /** Whether this thread may replace engines now: it holds a replacement, or it runs the block. */
    bool mayReplaceOnThisThread() const noexcept;

    /** Called where engines the blocks run are replaced: counts a call made outside a replacement
        (and outside a block of its own thread), which would race the audio thread. */
    void expectReplacing() const noexcept;

    /** Replacements made outside the gate in this process so far; the test run fails on any. */
    static int64_t unguardedReplacements() noexcept;

private:
    // Bit 0: a block runs. Each replacement under way adds replacementUnit.
    static constexpr uint32_t blockRunning = 1, replacementUnit = 2;
    static constexpr int maxReplacingThreads = 16;

    bool isReplacingThread (juce::Thread::ThreadID thread) const noexcept;
    int enterReplacingThread (juce::Thread::ThreadID thread) noexcept;
    void leaveReplacingThread (int slot) noexcept;

    std::atomic<uint32_t> state { 0 };
    // The thread running the block while bit 0 is set, for the replacements it makes itself.
    std::atomic<juce::Thread::ThreadID> blockThread { nullptr };
    // The threads holding a replacement, for the blocks they run themselves (a preparation's priming);
    // each slot's depth is written only by the thread in it.
    std::array<std::atomic<juce::Thread::ThreadID>, maxReplacingThreads> replacingThreads {};
    std::array<int, maxReplacingThreads> replacingDepth {};
    juce::SpinLock slotClaim;   // replacing threads only, never the audio thread
};
} // namespace lumivarex

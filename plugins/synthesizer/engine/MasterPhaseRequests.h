#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace lumivarex
{
/** Changes to the master slots' global-mode modulation phases that edits ask for (a slot moved
    or removed) and the audio thread makes at the start of its next block, so the phases it
    advances have one writer. One producer at a time (edits hold the processor's edit lock);
    when more requests wait than fit, every master phase restarts instead. */
class MasterPhaseRequests
{
public:
    using PhaseRows = std::array<std::array<float, 8>, 8>;

    /** Exchange the phases of slots a and b (0..7). */
    void requestSwap (int a, int b) noexcept;

    /** Restart the phases of the slots from `slot` (0..7) to 7. */
    void requestRestartFrom (int slot) noexcept;

    /** Makes every waiting change, in the order asked. */
    void apply (PhaseRows& phases) noexcept;   // audio thread

private:
    struct Request
    {
        int8_t kind = 0;   // 0 swap, 1 restart from a
        int8_t a = 0, b = 0;
    };
    static constexpr int capacity = 64;

    void push (Request r) noexcept;

    juce::AbstractFifo fifo { capacity };
    std::array<Request, capacity> ring {};
    std::atomic<bool> overflowed { false };
};
} // namespace lumivarex

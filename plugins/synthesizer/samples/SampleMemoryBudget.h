#pragma once

// One budget for the decoded sample memory of all sample slots of a processor (16 drum kits of
// 8 × 3 samples, 16 racks of 16 cells and 16 instruments: 656 slots) and its preview. A decode reserves what its
// buffers will take before it allocates them; the reservation travels with the finished buffer
// and is given back when the last reference to that buffer goes.
//
// A load that replaces a sample counts the replaced one's memory as free for it: the place holds
// the old audio until the new is in, so both live at once only for that moment, and the budget
// may be passed by at most the replaced sample's size until the old audio is let go of.

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace lumivarex
{
class SampleMemoryBudget
{
public:
    // The setting: the budget in MiB, read when the processor is made.
    static constexpr const char* environmentVariable = "LUMIVAREX_SAMPLE_MEMORY_MB";
    static constexpr int64_t defaultLimitBytes = int64_t { 2048 } << 20;
    // 16 TiB, far beyond any machine.
    static constexpr int64_t maxLimitMib = int64_t { 1 } << 24;

    // The limit from the setting (1 MiB to maxLimitMib), or the default when it is unset or holds
    // anything else, which one line says.
    SampleMemoryBudget();
    explicit SampleMemoryBudget (int64_t limitBytes);

    void setLimit (int64_t limitBytes) noexcept;
    int64_t getLimit() const noexcept { return state->limit.load(); }
    int64_t getUsed() const noexcept { return state->used.load(); }

    // Bytes reserved from a budget; given back when the charge is destroyed. Move only.
    class Charge
    {
    public:
        Charge() = default;
        Charge (Charge&& other) noexcept;
        Charge& operator= (Charge&& other) noexcept;
        ~Charge();

        int64_t bytes() const noexcept { return amount; }
        // Reserves `more` bytes on top; false (and nothing reserved) when the budget has no room.
        // A charge of no budget always has room.
        bool grow (int64_t more) noexcept;
        // Gives back what lies above `bytes`.
        void shrinkTo (int64_t bytes) noexcept;
        void release() noexcept;

    private:
        friend class SampleMemoryBudget;
        std::shared_ptr<void> owner;   // keeps the budget's counters alive
        std::atomic<int64_t>* used = nullptr;
        std::atomic<int64_t>* limit = nullptr;
        int64_t allowance = 0;   // what the charge may pass the limit by
        int64_t amount = 0;
    };

    // An empty charge on this budget, to grow as a decode goes.
    Charge open() const;

    // The same budget (its counters shared) for a load that replaces `replacedBytes` of audio:
    // its charges may pass the limit by that much.
    SampleMemoryBudget forReplacing (int64_t replacedBytes) const;

    // "needs 12.5 MiB, 3.0 MiB of 2048 MiB free": for the error of a refused load.
    juce::String describeShortfall (int64_t neededBytes) const;

private:
    struct Counters
    {
        std::atomic<int64_t> used { 0 };
        std::atomic<int64_t> limit { defaultLimitBytes };
    };
    std::shared_ptr<Counters> state = std::make_shared<Counters>();
    int64_t replaced = 0;   // see forReplacing
};
} // namespace lumivarex

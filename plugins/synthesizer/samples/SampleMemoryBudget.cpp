/*
 * Counts the bytes reserved for decoded samples in two atomics, used and limit, which a budget,
 * its copies and their charges share through one shared_ptr. A Charge from open() reserves with
 * grow() and gives bytes back through shrinkTo(), release() or its destructor. Since the charge
 * holds the counters alive, it may outlive the budget that opened it.
 */
#include "samples/SampleMemoryBudget.h"

#include "platform/Environment.h"

namespace lumivarex
{
SampleMemoryBudget::SampleMemoryBudget()
    : SampleMemoryBudget (platform::readEnvironmentNumber (environmentVariable, defaultLimitBytes >> 20, 1, maxLimitMib) << 20)
{
}

SampleMemoryBudget::SampleMemoryBudget (int64_t limitBytes)
{
    setLimit (limitBytes);
}

void SampleMemoryBudget::setLimit (int64_t limitBytes) noexcept
{
    state->limit.store (std::max<int64_t> (limitBytes, 0));
}

SampleMemoryBudget::Charge SampleMemoryBudget::open() const
{
    Charge charge;
    charge.owner = state;
    charge.used = &state->used;
    charge.limit = &state->limit;
    charge.allowance = replaced;
    return charge;
}

SampleMemoryBudget SampleMemoryBudget::forReplacing (int64_t replacedBytes) const
{
    auto view = *this;
    view.replaced = std::max<int64_t> (replacedBytes, 0);
    return view;
}

juce::String SampleMemoryBudget::describeShortfall (int64_t neededBytes) const
{
    const auto mib = [] (int64_t bytes) { return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MiB"; };
    // Clamped at zero because a lowered limit can leave more in use than the limit and the
    // replaced bytes allow.
    const auto free = std::max<int64_t> (getLimit() + replaced - getUsed(), 0);
    return "needs " + mib (neededBytes) + ", " + mib (free) + " of " + mib (getLimit()) + " free"
           + (replaced > 0 ? ", counting the " + mib (replaced) + " of the sample it replaces" : juce::String());
}

//==============================================================================
SampleMemoryBudget::Charge::Charge (Charge&& other) noexcept
    : owner (std::move (other.owner)), used (other.used), limit (other.limit), allowance (other.allowance), amount (other.amount)
{
    // The source must forget its amount, or its destructor would give the same bytes back a second
    // time.
    other.used = nullptr;
    other.limit = nullptr;
    other.amount = 0;
}

SampleMemoryBudget::Charge& SampleMemoryBudget::Charge::operator= (Charge&& other) noexcept
{
    if (this != &other)
    {
        // Released before owner is replaced, because that assignment may destroy the counters used
        // points to.
        release();
        owner = std::move (other.owner);
        used = other.used;
        limit = other.limit;
        allowance = other.allowance;
        amount = other.amount;
        other.used = nullptr;
        other.limit = nullptr;
        other.amount = 0;
    }
    return *this;
}

SampleMemoryBudget::Charge::~Charge()
{
    release();
}

bool SampleMemoryBudget::Charge::grow (int64_t more) noexcept
{
    if (used == nullptr || more <= 0)
        return true;
    auto current = used->load();
    for (;;)
    {
        // A failed exchange reloads current, so the check runs again on the new total. With limit
        // 100, allowance 20 and 90 in use, a request for 30 reaches 120 and passes, while 31 is
        // refused.
        if (current + more > limit->load() + allowance)
            return false;
        if (used->compare_exchange_weak (current, current + more))
            break;
    }
    amount += more;
    return true;
}

void SampleMemoryBudget::Charge::shrinkTo (int64_t bytes) noexcept
{
    const auto excess = amount - std::max<int64_t> (bytes, 0);
    if (excess <= 0)
        return;
    if (used != nullptr)
        used->fetch_sub (excess);
    amount -= excess;
}

void SampleMemoryBudget::Charge::release() noexcept
{
    if (used != nullptr && amount > 0)
        used->fetch_sub (amount);
    amount = 0;
}
} // namespace lumivarex

#include "web/PendingParamMap.h"

#include <algorithm>
#include <cstring>

namespace lumivarex
{
namespace
{
constexpr uint64_t waitingFlag = uint64_t { 1 } << 32;

bool comesBefore (const juce::String& a, const juce::String& b) noexcept
{
    return a.compare (b) < 0;
}
} // namespace

PendingParamMap::PendingParamMap (const juce::StringArray& knownIds, juce::CriticalSection& otherIdsLock)
    : lock (otherIdsLock)
{
    std::vector<juce::String> sorted (knownIds.begin(), knownIds.end());
    std::sort (sorted.begin(), sorted.end(), comesBefore);
    sorted.erase (std::unique (sorted.begin(), sorted.end()), sorted.end());

    numSlots = (int) sorted.size();
    slots.reset (new Slot[(size_t) numSlots]);
    for (int i = 0; i < numSlots; ++i)
        slots[(size_t) i].id = sorted[(size_t) i];
}

int PendingParamMap::findSlot (const juce::String& id) const noexcept
{
    int low = 0, high = numSlots;
    while (low < high)
    {
        const int mid = (low + high) / 2;
        const int order = slots[(size_t) mid].id.compare (id);
        if (order == 0)
            return mid;
        if (order < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return -1;
}

void PendingParamMap::store (const juce::String& id, float value) noexcept
{
    const int index = findSlot (id);
    if (index < 0)
    {
        const juce::ScopedLock guard (lock);
        otherIds[id] = value;
    }
    else
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        slots[(size_t) index].cell.store (waitingFlag | bits);
    }
    // Raised after the value, so a reader that sees it finds the value too. The four operations
    // on the flag and the cells are sequentially consistent, so a value a take misses always
    // leaves the flag raised for the next one.
    anyPending.store (true);
}

bool PendingParamMap::hasPending() const noexcept
{
    return anyPending.load();
}

std::vector<std::pair<juce::String, float>> PendingParamMap::takeAll()
{
    // Lowered first: a value stored while the slots are read raises it again for the next take.
    anyPending.store (false);

    std::map<juce::String, float> others;
    {
        const juce::ScopedLock guard (lock);
        std::swap (others, otherIds);
    }

    std::vector<std::pair<juce::String, float>> taken;
    auto other = others.begin();
    for (int i = 0; i < numSlots; ++i)
    {
        auto& slot = slots[(size_t) i];
        for (; other != others.end() && comesBefore (other->first, slot.id); ++other)
            taken.emplace_back (other->first, other->second);

        const auto cell = slot.cell.exchange (0);
        if ((cell & waitingFlag) == 0)
            continue;

        float value = 0.0f;
        const auto bits = (uint32_t) (cell & 0xffffffffu);
        std::memcpy (&value, &bits, sizeof (value));
        taken.emplace_back (slot.id, value);
    }
    for (; other != others.end(); ++other)
        taken.emplace_back (other->first, other->second);
    return taken;
}
} // namespace lumivarex

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace lumivarex
{
/** Parameter values waiting to be sent to the page, one per id, the latest write winning, taken
    out in id order (characters compared by code point).

    The ids known at construction each have a fixed slot, so storing one of them from any
    thread, the audio thread included, takes no lock and allocates nothing. Any other id goes to
    a small map under the lock the map is given. */
class PendingParamMap
{
public:
    PendingParamMap (const juce::StringArray& knownIds, juce::CriticalSection& otherIdsLock);

    /** Any thread. */
    void store (const juce::String& id, float value) noexcept;

    /** Whether a value may be waiting; message thread. */
    bool hasPending() const noexcept;

    /** Moves every waiting value out, in id order, leaving the map empty; message thread. */
    std::vector<std::pair<juce::String, float>> takeAll();

private:
    struct Slot
    {
        juce::String id;
        // The float's bits and, above them, a flag saying they wait: one exchange takes both.
        std::atomic<uint64_t> cell { 0 };
    };

    std::unique_ptr<Slot[]> slots;
    int numSlots = 0;
    std::atomic<bool> anyPending { false };

    juce::CriticalSection& lock;
    std::map<juce::String, float> otherIds;

    int findSlot (const juce::String& id) const noexcept;
};
} // namespace lumivarex

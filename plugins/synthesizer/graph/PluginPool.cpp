#include "graph/PluginPool.h"

namespace lumivarex
{
namespace
{
// Gives a slot buffer its fixed size, zeroed and marked clear; reallocates only when needed.
void readySlotBuffer (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() != PluginPool::bufferChannels || buffer.getNumSamples() != PluginPool::maxBlockSize)
        buffer.setSize (PluginPool::bufferChannels, PluginPool::maxBlockSize, false, true, false);
    buffer.clear();   // zeroes unless already marked clear, then marks it clear
}

void releaseInstance (juce::AudioPluginInstance& instance)
{
    instance.releaseResources();
}
} // namespace

void PluginPool::disposeInstance (std::unique_ptr<juce::AudioPluginInstance> instance) const
{
    leaving.dispose (std::move (instance));
}

void PluginPool::setDeletionLock (std::shared_ptr<std::recursive_mutex> lock) noexcept
{
    leaving.setLock (std::move (lock));
}

PluginPool::PluginPool() : leaving (&releaseInstance)
{
    // The buffers exist from the start, so the audio path never meets a slot without storage,
    // also before the first prepare.
    for (auto& slot : slots)
    {
        readySlotBuffer (slot.buffer);
        slot.midi.ensureSize ((size_t) midiCapacityBytes);
    }
}

PluginPool::~PluginPool()
{
    leaving.deleteNow();
    std::unique_lock<std::recursive_mutex> sl;
    if (leaving.getLock() != nullptr)
        sl = std::unique_lock<std::recursive_mutex> (*leaving.getLock());
    for (auto& slot : slots)
        delete slot.instance.exchange (nullptr, std::memory_order_acq_rel);
    retired.clear();
}

// audio thread
juce::AudioPluginInstance* PluginPool::getPreparedInstance (int slot) const noexcept
{
    if (! isValidSlot (slot))
        return nullptr;
    // The mark before the instance: a mark set for a new instance comes with that instance.
    const auto& s = slots[(size_t) slot];
    if (s.preparedFor.load (std::memory_order_acquire) != preparation.load (std::memory_order_acquire))
        return nullptr;
    return s.instance.load (std::memory_order_acquire);
}

int PluginPool::claimFreeSlot() noexcept
{
    for (int s = 0; s < numSlots; ++s)
    {
        bool expected = false;
        if (slots[(size_t) s].inUse.compare_exchange_strong (expected, true, std::memory_order_acq_rel))
            return s;
    }
    return -1;
}

bool PluginPool::isInUse (int slot) const noexcept
{
    return isValidSlot (slot) && slots[(size_t) slot].inUse.load (std::memory_order_acquire);
}

bool PluginPool::setInstance (int slot, std::unique_ptr<juce::AudioPluginInstance> newInstance)
{
    if (! isValidSlot (slot) || (newInstance != nullptr && ! isInUse (slot)))
    {
        // Never visible to the audio thread, so it can go at once.
        disposeInstance (std::move (newInstance));
        return false;
    }

    auto& s = slots[(size_t) slot];
    auto* old = s.instance.exchange (newInstance.release(), std::memory_order_acq_rel);
    s.preparedFor.store (preparation.load (std::memory_order_acquire), std::memory_order_release);
    retire (old);
    return true;
}

void PluginPool::retire (juce::AudioPluginInstance* old)
{
    if (old == nullptr)
        return;
    std::unique_ptr<juce::AudioPluginInstance> owned (old);
    const juce::ScopedLock sl (retiredLock);
    retired.push_back ({ std::move (owned), getPassCounter() + retireDelayPasses });
}

void PluginPool::clearSlot (int slot)
{
    if (! isValidSlot (slot))
        return;
    setInstance (slot, nullptr);
    auto& s = slots[(size_t) slot];
    s.wantsMidi.store (false, std::memory_order_release);
    s.inUse.store (false, std::memory_order_release);
}

void PluginPool::setWantsMidi (int slot, bool wants) noexcept
{
    if (isValidSlot (slot))
        slots[(size_t) slot].wantsMidi.store (wants, std::memory_order_release);
}

bool PluginPool::wantsMidi (int slot) const noexcept
{
    return isValidSlot (slot) && slots[(size_t) slot].wantsMidi.load (std::memory_order_acquire);
}

juce::MidiBuffer& PluginPool::getMidiBuffer (int slot) noexcept
{
    return isValidSlot (slot) ? slots[(size_t) slot].midi : noMidi;
}

// audio thread
void PluginPool::fillMidiBuffer (int slot, const juce::MidiBuffer& source, int numSamples) noexcept
{
    auto& midi = getMidiBuffer (slot);
    midi.clear();   // keeps the storage
    if (! isValidSlot (slot))
        return;

    uint64_t dropped = 0;
    for (const auto m : source)
    {
        if (m.samplePosition < 0 || m.samplePosition >= numSamples)
            continue;
        // Events arrive in time order, so each one is appended and the test is exact.
        if (midi.data.size() + midiEventHeaderBytes + m.numBytes > midiCapacityBytes)
        {
            ++dropped;
            continue;
        }
        midi.addEvent (m.data, m.numBytes, m.samplePosition);
    }
    if (dropped > 0)
        droppedMidiEvents.fetch_add (dropped, std::memory_order_relaxed);
}

void PluginPool::prepare (double newSampleRate, int newBlockSize)
{
    const int limitedBlock = juce::jmin (newBlockSize, maxBlockSize);
    const bool changed = getSampleRate() <= 0.0 || newSampleRate != getSampleRate() || limitedBlock != getBlockSize();
    sampleRate.store (newSampleRate, std::memory_order_release);
    blockSize.store (limitedBlock, std::memory_order_release);

    for (auto& slot : slots)
    {
        readySlotBuffer (slot.buffer);
        slot.midi.clear();
    }

    if (! changed)
        return;
    preparation.fetch_add (1, std::memory_order_acq_rel);
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
    {
        prepareInstances();
        return;
    }
    // One message at a time does the latest preparation; prepares that come before it runs
    // add nothing to it.
    if (preparationPosted.exchange (true, std::memory_order_acq_rel))
        return;
    const auto later = [weak = std::weak_ptr<PluginPool*> (self)]
    {
        if (const auto pool = weak.lock())
            (*pool)->prepareInstances();
    };
    if (! juce::MessageManager::callAsync (later))
        prepareInstances();
}

void PluginPool::prepareInstances()
{
    // A preparation that comes from now on posts a message of its own.
    preparationPosted.store (false, std::memory_order_release);
    // Instances are put in and deleted on the message thread, which runs this, so none comes or
    // goes meanwhile; a newer preparation marks them again. An instance marked for the latest
    // preparation may be playing and is already prepared for it; one that is not stays out of
    // the audio thread's blocks until its own prepare has finished.
    const auto latest = preparation.load (std::memory_order_acquire);
    const double rate = getSampleRate();
    const int block = getBlockSize();
    for (auto& slot : slots)
    {
        if (slot.preparedFor.load (std::memory_order_acquire) == latest)
            continue;
        if (auto* instance = slot.instance.load (std::memory_order_acquire))
            instance->prepareToPlay (rate, block);
        slot.preparedFor.store (latest, std::memory_order_release);
    }
}

void PluginPool::collectRetired()
{
    const auto passes = getPassCounter();
    const juce::ScopedLock sl (retiredLock);

    for (auto it = retired.begin(); it != retired.end();)
    {
        if (it->mark > passes)
        {
            ++it;
            continue;
        }
        disposeInstance (std::move (it->instance));
        it = retired.erase (it);
    }
}

int PluginPool::getNumRetired() const
{
    const juce::ScopedLock sl (retiredLock);
    return (int) retired.size();
}
} // namespace lumivarex

#pragma once

#include "graph/MessageThreadDisposal.h"
#include "graph/PluginRoutingTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace lumivarex
{
/** One place for a hosted plug-in instance, with the buffers it is fed through. */
struct PluginPoolSlot
{
    std::atomic<juce::AudioPluginInstance*> instance { nullptr };   // owned by the pool
    // The pool's preparation the instance was last prepared for (see PluginPool::prepare).
    std::atomic<uint32_t> preparedFor { 0 };
    std::atomic<bool> inUse { false };
    std::atomic<bool> wantsMidi { false };
    juce::AudioBuffer<float> buffer;   // the plug-in's input and output
    juce::MidiBuffer midi;             // the MIDI handed to the instance each block
};

/** The 32 hosted plug-in instances. The message thread puts instances in and takes them out
    while the audio thread runs them: pointers are exchanged atomically, and an instance taken
    out waits in the retired list until the audio thread has finished four more passes over the
    slots, so no pass that loaded the old pointer can still be using it.

    An instance leaving the pool is released and deleted on the message thread, in a message of
    its own, never inside the call that lets it go: that call may run on a host's thread or
    under the edit lock, and a VST3 instance's destructor waits for the message thread, which
    may itself be waiting for that lock. The pool's own destruction deletes at once what it
    holds and what is still on its way. */
class PluginPool
{
public:
    static constexpr int numSlots = numPluginSlots;
    static constexpr int maxBlockSize = 4096;
    static constexpr int bufferChannels = 2;
    static constexpr int64_t retireDelayPasses = 4;
    // Each slot's MIDI buffer holds this many three-byte events (fewer longer ones) and never
    // grows: a block that brings more hands the first that fit and counts the rest as dropped.
    static constexpr int maxMidiEvents = 2048;
    static constexpr int midiEventHeaderBytes = 6;   // the buffer's time stamp and size fields
    static constexpr int midiCapacityBytes = maxMidiEvents * (midiEventHeaderBytes + 3);

    PluginPool();
    ~PluginPool();

    PluginPool (const PluginPool&) = delete;
    PluginPool& operator= (const PluginPool&) = delete;

    /** The slot's instance; null when none or for a slot outside 0..31. Inline: an idle block
        asks every slot. */
    juce::AudioPluginInstance* getInstance (int slot) const noexcept   // audio thread
    {
        return isValidSlot (slot) ? slots[(size_t) slot].instance.load (std::memory_order_acquire) : nullptr;
    }

    /** The slot's instance when it is prepared for the pool's rate and block size, else null:
        what the audio thread may run. */
    juce::AudioPluginInstance* getPreparedInstance (int slot) const noexcept;   // audio thread

    /** Claims the first free slot; -1 when all are in use. */
    int claimFreeSlot() noexcept;

    bool isInUse (int slot) const noexcept;

    /** Puts an instance (or none) into a claimed slot; a previous instance is retired. The
        instance has been prepared at the pool's rate and block size. An
        instance for a slot outside 0..31 or a slot that is not claimed (its node was removed
        while the instance was being created) goes to be deleted at once, since nothing would
        ever take it out again; the answer is then false. */
    bool setInstance (int slot, std::unique_ptr<juce::AudioPluginInstance> newInstance);

    /** Retires the slot's instance and frees the slot. */
    void clearSlot (int slot);

    void setWantsMidi (int slot, bool wants) noexcept;
    bool wantsMidi (int slot) const noexcept;   // audio thread

    /** The slot's buffers; for a slot outside 0..31 an empty buffer that holds no samples. */
    juce::AudioBuffer<float>& getBuffer (int slot) noexcept { return isValidSlot (slot) ? slots[(size_t) slot].buffer : noBuffer; }   // audio thread
    juce::MidiBuffer& getMidiBuffer (int slot) noexcept;       // audio thread

    /** Fills the slot's MIDI buffer with the events of `source` in 0..numSamples - 1 that fit
        its fixed room, without allocating; the others count as dropped. */
    void fillMidiBuffer (int slot, const juce::MidiBuffer& source, int numSamples) noexcept;   // audio thread

    /** Events left out of slot MIDI buffers for want of room, since construction. */
    uint64_t getDroppedMidiEventCount() const noexcept { return droppedMidiEvents.load (std::memory_order_relaxed); }

    /** Stores the rate and block size (at most 4096), readies every slot's buffers and, when
        either changed, has every instance prepared again. Any thread, audio stopped. A VST3
        instance prepares only with the message thread's lock, which the caller may keep waiting
        (a host's thread holding the edit lock that the message thread wants): off the message
        thread the instances are prepared in a message of their own, and until then the audio
        thread leaves them out (getPreparedInstance). */
    void prepare (double sampleRate, int blockSize);

    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_acquire); }
    int getBlockSize() const noexcept { return blockSize.load (std::memory_order_acquire); }

    /** Counts one finished pass of the audio thread over the slots. */
    void notePassFinished() noexcept { passCounter.fetch_add (1, std::memory_order_acq_rel); }   // audio thread
    int64_t getPassCounter() const noexcept { return passCounter.load (std::memory_order_acquire); }

    /** Sends the retired instances the audio thread has provably left to be released and
        deleted on the message thread. */
    void collectRetired();

    /** Sends an instance that is in no slot to be released and deleted on the message thread,
        the way the pool deletes its own; on the calling thread only when no message thread
        exists. */
    void disposeInstance (std::unique_ptr<juce::AudioPluginInstance> instance) const;

    /** The lock under which the pool deletes instances from then on (the plug-in host's module
        lock); none by default. Shared, as a deletion on its way may outlive the pool's owner. */
    void setDeletionLock (std::shared_ptr<std::recursive_mutex> lock) noexcept;

    /** Instances taken out and not yet deleted. */
    int getNumRetired() const;

private:
    struct RetiredInstance
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        int64_t mark = 0;
    };

    static bool isValidSlot (int slot) noexcept { return slot >= 0 && slot < numSlots; }
    void retire (juce::AudioPluginInstance* old);
    /** Prepares every instance for the latest preparation. Message thread. */
    void prepareInstances();

    std::array<PluginPoolSlot, numSlots> slots;
    std::vector<RetiredInstance> retired;
    juce::CriticalSection retiredLock;
    std::atomic<int64_t> passCounter { 0 };
    std::atomic<uint64_t> droppedMidiEvents { 0 };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> blockSize { 512 };
    // Counts the preparations whose rate or block size changed; the rate and block size are
    // written before it moves.
    std::atomic<uint32_t> preparation { 0 };
    // A message to prepare the instances is on its way to the message thread.
    std::atomic<bool> preparationPosted { false };
    MessageThreadDisposal<juce::AudioPluginInstance> leaving;
    // Held weakly by the preparations on their way to the message thread.
    std::shared_ptr<PluginPool*> self { std::make_shared<PluginPool*> (this) };

    juce::AudioBuffer<float> noBuffer;
    juce::MidiBuffer noMidi;
};
} // namespace lumivarex

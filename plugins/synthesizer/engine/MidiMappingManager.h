#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

namespace lumivarex
{
/** One parameter bound to a MIDI controller or note. */
struct MidiMapping
{
    static constexpr int sourceControlChange = 0;
    static constexpr int sourceNote = 1;
    static constexpr int takeoverJump = 0;
    static constexpr int takeoverPickup = 1;
    static constexpr int takeoverScale = 2;
    static constexpr int sinkFloat = 0;
    static constexpr int sinkSelect = 1;

    int cc = 0;
    int note = -1;
    int source = sourceControlChange;
    int ch = 0;               // 1..16; 0 answers every channel
    juce::String param;       // parameter id, the table key
    float min = 0.0f;
    float max = 1.0f;
    int takeover = takeoverJump;
    bool toggleState = false;
    int sinkKind = sinkFloat;
    int optionCount = 0;
    int currentIndex = 0;
};

/** MIDI learn and the table of MIDI mappings. The message thread edits; the audio thread
    learns and applies once per block. One critical section guards the table, the learn state
    and the sinks; the audio thread holds it only briefly and never allocates. */
class MidiMappingManager
{
public:
    using FloatSink = std::function<void (float)>;
    using SelectSink = std::function<void (int)>;

    static constexpr const char* stateType = "MidiMappings";

    MidiMappingManager();

    //==============================================================================
    // Message thread

    /** NaN for min or max means the parameter's own range. */
    void armLearn (const juce::String& paramId,
                   float min = std::numeric_limits<float>::quiet_NaN(),
                   float max = std::numeric_limits<float>::quiet_NaN());
    void armLearnSelect (const juce::String& paramId, int optionCount, int currentIndex);
    void disarmLearn();
    /** Empty while disarmed. */
    juce::String getArmedParamId() const;

    void removeMapping (const juce::String& paramId);
    /** Every mapping and every takeover state. */
    void clearAll();
    void updateSelectOptions (const juce::String& paramId, int optionCount);

    std::vector<MidiMapping> listMappings() const;

    /** Calls visit (armed parameter id, "" while disarmed; the table) under the lock, for readers
        that only look: the audio thread may be waiting, so `visit` neither allocates nor locks. */
    template <typename Visit>
    void visitLearnState (Visit&& visit) const
    {
        static const juce::String disarmed;
        const juce::ScopedLock sl (lock);
        visit (armed.load() ? pending.param : disarmed, mappings);
    }
    std::map<juce::String, int> getSelectIndices() const;

    void registerParamSink (const juce::String& paramId, FloatSink sink);
    void unregisterParamSink (const juce::String& paramId);
    void registerSelectSink (const juce::String& paramId, SelectSink sink);
    void unregisterSelectSink (const juce::String& paramId);

    /** Fills `tree` (made a "MidiMappings" tree) with one "Mapping" child per mapping. */
    void writeState (juce::ValueTree& tree) const;
    /** Replaces the table by the mappings of a "MidiMappings" tree; any other tree is ignored. */
    void readState (const juce::ValueTree& tree);

    //==============================================================================
    // Audio thread (test functions may call these from the message thread too)

    /** While armed, the block's first control change or note-on becomes the armed
        parameter's mapping. */
    void learnFromMidi (const juce::MidiBuffer& midi, juce::AudioProcessorValueTreeState& tree) noexcept;   // audio thread

    /** Sends every mapped controller and note of the block to its parameter or sink. */
    void applyMappings (const juce::MidiBuffer& midi, juce::AudioProcessorValueTreeState& tree) noexcept;   // audio thread

private:
    static constexpr int numTakeoverKeys = 128 * 16 + 17;

    mutable juce::CriticalSection lock;
    std::vector<MidiMapping> mappings;   // table order = order of first learning or restore
    std::atomic<int> mappingCount { 0 };
    // Last normalised value per controller × 16 + channel; touched only under the lock.
    std::array<float, numTakeoverKeys> takeoverState {};
    std::unordered_map<juce::String, FloatSink> floatSinks;
    std::unordered_map<juce::String, SelectSink> selectSinks;

    // Learn: the mapping to be made is built when armed, so learning only fills in numbers.
    std::atomic<bool> armed { false };
    MidiMapping pending;
    float armedMin = std::numeric_limits<float>::quiet_NaN();
    float armedMax = std::numeric_limits<float>::quiet_NaN();

    int findMapping (const juce::String& paramId) const noexcept;
    void storeMapping (const MidiMapping& mapping);
    void keepLearnRoom();
    void clearLearnState() noexcept;
    void mappingsChanged() noexcept { mappingCount.store ((int) mappings.size(), std::memory_order_release); }
};
} // namespace lumivarex

/*
 * Binds MIDI controllers and notes to parameters: mappings are learned from incoming events,
 * edited, saved, restored and applied to each block's MIDI. Arming prepares a pending mapping; the
 * next control change or note-on that learnFromMidi() sees completes it, stores it in the table
 * and disarms. applyMappings() then scans the table for each event and drives a select sink, a
 * float sink or a tree parameter. One lock guards the table, the learn state and the sinks, while
 * two atomics let the audio thread leave early without taking it. A change to the number of rows
 * must end in mappingsChanged(), or applyMappings() works from a stale count.
 */
#include "engine/MidiMappingManager.h"

#include "graph/StateBounds.h"
#include "platform/TextReading.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumivarex
{
namespace
{
// The parts of a MIDI message that learning and applying compare with the table; meaningful only
// when decode() returned true.
struct DecodedEvent
{
    bool controlChange = false;
    bool noteOn = false;
    int number = 0;    // controller or note
    int value = 0;     // controller value or velocity
    int channel = 0;   // 1..16, 0 for system messages
};

// Returns true only for a control change or a real note-on. Example: the bytes 0xB2, 7, 127 give
// controller 7, value 127, channel 3. Note-offs give false, so a mapped note acts on the press
// alone.
bool decode (const juce::MidiMessageMetadata& m, DecodedEvent& e) noexcept
{
    // Shorter messages, such as program changes, have no third byte to read below.
    if (m.numBytes < 3)
        return false;
    const int status = m.data[0];
    const int type = status & 0xf0;
    e.controlChange = type == 0xb0;
    // By the MIDI standard a note-on with velocity 0 is a note-off, so it does not count as one
    // here.
    e.noteOn = type == 0x90 && m.data[2] > 0;
    e.number = m.data[1] & 0x7f;
    e.value = m.data[2] & 0x7f;
    e.channel = status < 0xf0 ? (status & 0x0f) + 1 : 0;
    return e.controlChange || e.noteOn;
}

// Index 9 of 4 options becomes 3. Fewer than two options give 0 at once, which also keeps
// std::clamp from getting an upper bound below its lower one when the count is 0.
int clampIndex (int index, int optionCount) noexcept
{
    return optionCount < 2 ? 0 : std::clamp (index, 0, optionCount - 1);
}

// Everything a learned or restored mapping carries except its key.
void copyValues (MidiMapping& to, const MidiMapping& from) noexcept
{
    // The key is left out because both rows already have the same one. Relearning an existing row
    // on the audio thread therefore touches no string.
    to.cc = from.cc;
    to.note = from.note;
    to.source = from.source;
    to.ch = from.ch;
    to.min = from.min;
    to.max = from.max;
    to.takeover = from.takeover;
    to.toggleState = from.toggleState;
    to.sinkKind = from.sinkKind;
    to.optionCount = from.optionCount;
    to.currentIndex = from.currentIndex;
}
} // namespace

MidiMappingManager::MidiMappingManager()
{
    mappings.reserve (64);
}

//==============================================================================
void MidiMappingManager::armLearn (const juce::String& paramId, float min, float max)
{
    // A fresh pending mapping drops whatever an earlier arming left behind, so arming twice simply
    // moves learning to the newer parameter.
    const juce::ScopedLock sl (lock);
    pending = MidiMapping {};
    pending.param = paramId;
    armedMin = min;
    armedMax = max;
    armed.store (true, std::memory_order_release);
    // Has to follow the store above: keepLearnRoom() reserves nothing while learning is disarmed.
    keepLearnRoom();
}

void MidiMappingManager::armLearnSelect (const juce::String& paramId, int optionCount, int currentIndex)
{
    const juce::ScopedLock sl (lock);
    pending = MidiMapping {};
    pending.param = paramId;
    pending.sinkKind = MidiMapping::sinkSelect;
    // At least one option, so that the index arithmetic in applyMappings() never divides by 0 for
    // this mapping.
    pending.optionCount = std::max (optionCount, 1);
    pending.currentIndex = clampIndex (currentIndex, pending.optionCount);
    // NaN makes learnFromMidi() take the range from the tree's parameter, or 0..1 if the tree has
    // none of this id.
    armedMin = armedMax = std::numeric_limits<float>::quiet_NaN();
    armed.store (true, std::memory_order_release);
    keepLearnRoom();
}

void MidiMappingManager::disarmLearn()
{
    const juce::ScopedLock sl (lock);
    clearLearnState();
    pending = MidiMapping {};
}

juce::String MidiMappingManager::getArmedParamId() const
{
    const juce::ScopedLock sl (lock);
    // The pending mapping keeps its id after a successful learn, so the flag decides whether that
    // id still counts.
    return armed.load() ? pending.param : juce::String();
}

// Ends learning but leaves the pending mapping alone: learnFromMidi() calls this on the audio
// thread, where replacing the mapping's string is avoided. The caller holds the lock.
void MidiMappingManager::clearLearnState() noexcept
{
    armed.store (false, std::memory_order_release);
    armedMin = armedMax = std::numeric_limits<float>::quiet_NaN();
}

// Learning on the audio thread appends without growing the table.
void MidiMappingManager::keepLearnRoom()
{
    // Example: 64 rows in a table with capacity 64 grow it to 80 here, on the arming or restoring
    // thread, so that the push_back in learnFromMidi() finds its place ready. The caller holds the
    // lock.
    if (armed.load() && mappings.capacity() < mappings.size() + 1)
        mappings.reserve (mappings.size() + 16);
}

// Linear search by parameter id, -1 if there is none. The caller holds the lock, and the index is
// good only until the lock is released, since another thread may then erase rows.
int MidiMappingManager::findMapping (const juce::String& paramId) const noexcept
{
    for (size_t i = 0; i < mappings.size(); ++i)
        if (mappings[i].param == paramId)
            return (int) i;
    return -1;
}

// Keeps one row per parameter id: a known id gets new values in its old place, an unknown one goes
// to the end. May allocate, and the caller must hold the lock and call mappingsChanged()
// afterwards.
void MidiMappingManager::storeMapping (const MidiMapping& mapping)
{
    const int index = findMapping (mapping.param);
    if (index >= 0)
        copyValues (mappings[(size_t) index], mapping);
    else
        mappings.push_back (mapping);
}

void MidiMappingManager::removeMapping (const juce::String& paramId)
{
    // An unknown id leaves the table as it is. The takeover state of the removed row's controller
    // stays, because it is kept per controller and channel and other rows may use it.
    const juce::ScopedLock sl (lock);
    const int index = findMapping (paramId);
    if (index >= 0)
        mappings.erase (mappings.begin() + index);
    mappingsChanged();
}

void MidiMappingManager::clearAll()
{
    const juce::ScopedLock sl (lock);
    // Clearing a vector keeps its capacity, so room reserved for an armed learn survives. Learning
    // itself stays armed and the sinks stay registered.
    mappings.clear();
    takeoverState.fill (0.0f);
    mappingsChanged();
}

void MidiMappingManager::updateSelectOptions (const juce::String& paramId, int optionCount)
{
    const juce::ScopedLock sl (lock);
    const int index = findMapping (paramId);
    // Float mappings have no options, so only a select mapping is changed.
    if (index < 0 || mappings[(size_t) index].sinkKind != MidiMapping::sinkSelect)
        return;
    auto& m = mappings[(size_t) index];
    m.optionCount = std::max (optionCount, 1);
    // Example: shrinking from 8 options to 3 turns a current index of 6 into 2. The sink is not
    // told about this change.
    m.currentIndex = clampIndex (m.currentIndex, m.optionCount);
}

std::vector<MidiMapping> MidiMappingManager::listMappings() const
{
    const juce::ScopedLock sl (lock);
    // The copy is made before the lock is released, so the caller can read it while the audio
    // thread goes on learning.
    return mappings;
}

std::map<juce::String, int> MidiMappingManager::getSelectIndices() const
{
    const juce::ScopedLock sl (lock);
    std::map<juce::String, int> result;
    for (const auto& m : mappings)
        if (m.sinkKind == MidiMapping::sinkSelect)
            result[m.param] = m.currentIndex;
    return result;
}

void MidiMappingManager::registerParamSink (const juce::String& paramId, FloatSink sink)
{
    // A sink already registered for this id is replaced. applyMappings() calls sinks while holding
    // this lock, so a sink should return quickly.
    const juce::ScopedLock sl (lock);
    floatSinks[paramId] = std::move (sink);
}

void MidiMappingManager::unregisterParamSink (const juce::String& paramId)
{
    // Because sinks are called under the same lock, a call running on another thread has ended
    // before the sink is erased, and none starts afterwards.
    const juce::ScopedLock sl (lock);
    floatSinks.erase (paramId);
}

void MidiMappingManager::registerSelectSink (const juce::String& paramId, SelectSink sink)
{
    const juce::ScopedLock sl (lock);
    selectSinks[paramId] = std::move (sink);
}

void MidiMappingManager::unregisterSelectSink (const juce::String& paramId)
{
    const juce::ScopedLock sl (lock);
    selectSinks.erase (paramId);
}

//==============================================================================
void MidiMappingManager::writeState (juce::ValueTree& tree) const
{
    // The caller's variable is pointed at a new tree if it holds none or one of another type.
    // Otherwise its tree is reused and loses its old children first, so writing twice does not
    // double the mappings.
    if (! tree.isValid() || ! tree.hasType (stateType))
        tree = juce::ValueTree (stateType);
    tree.removeAllChildren (nullptr);

    const juce::ScopedLock sl (lock);
    for (const auto& m : mappings)
    {
        // The toggle state is not stored, so after a restore the first press of a mapped note
        // sends 1.0 again.
        juce::ValueTree child ("Mapping");
        child.setProperty ("cc", m.cc, nullptr);
        child.setProperty ("note", m.note, nullptr);
        child.setProperty ("source", m.source, nullptr);
        child.setProperty ("ch", m.ch, nullptr);
        child.setProperty ("param", m.param, nullptr);
        child.setProperty ("min", (double) m.min, nullptr);
        child.setProperty ("max", (double) m.max, nullptr);
        child.setProperty ("takeover", m.takeover, nullptr);
        child.setProperty ("sinkKind", m.sinkKind, nullptr);
        child.setProperty ("optionCount", m.optionCount, nullptr);
        child.setProperty ("currentIndex", m.currentIndex, nullptr);
        tree.appendChild (child, nullptr);
    }
}

void MidiMappingManager::readState (const juce::ValueTree& tree)
{
    // Returning before the lock and the clear keeps the current table when the tree is of another
    // type.
    if (! tree.hasType (stateType))
        return;

    const juce::ScopedLock sl (lock);
    // The restored table is the whole table: mappings of the previous state do not linger.
    mappings.clear();
    forEachBoundedChild (tree, stateBounds::midiMapping, [this] (const juce::ValueTree& child)
    {
        MidiMapping m;
        // Stored text is read through the stored-value reader; what is not a number keeps the
        // default, and each number stays within what learning can store.
        const auto number = [&child] (const char* name, double fallback)
        {
            const auto v = platform::readStoredValue (child.getProperty (name, fallback), name);
            // NaN and infinities are replaced by the fallback here, because std::clamp would let a
            // NaN through to the casts below.
            return v.has_value() && std::isfinite (*v) ? *v : fallback;
        };
        // Truncates and clamps as a double before the cast, since converting an out-of-range
        // double to int is undefined. For "cc", 1e12 becomes 127 and -3.7 becomes 0.
        const auto whole = [&number] (const char* name, int fallback, int lo, int hi)
        { return (int) std::clamp (std::trunc (number (name, fallback)), (double) lo, (double) hi); };
        // Clamped to what a float can hold for the same reason: the conversion of a larger double
        // is undefined.
        const auto real = [&number] (const char* name, double fallback)
        { return (float) std::clamp (number (name, fallback), -(double) std::numeric_limits<float>::max(), (double) std::numeric_limits<float>::max()); };
        m.cc = whole ("cc", 0, 0, 127);
        m.note = whole ("note", -1, -1, 127);
        m.source = whole ("source", MidiMapping::sourceControlChange, MidiMapping::sourceControlChange, MidiMapping::sourceNote);
        m.ch = whole ("ch", 0, 0, 16);
        m.param = readBoundedText (child, stateBounds::mappingParam);
        m.min = real ("min", 0.0);
        m.max = real ("max", 1.0);
        m.takeover = whole ("takeover", MidiMapping::takeoverJump, MidiMapping::takeoverJump, MidiMapping::takeoverScale);
        m.sinkKind = whole ("sinkKind", MidiMapping::sinkFloat, MidiMapping::sinkFloat, MidiMapping::sinkSelect);
        // A stored select mapping may end up with 0 options; applyMappings() skips such a row
        // before it divides by the count.
        m.optionCount = whole ("optionCount", 0, 0, 1 << 16);
        m.currentIndex = whole ("currentIndex", 0, 0, 1 << 16);
        // Without an id the row could never be looked up, so it is not stored.
        if (m.param.isEmpty())
            return false;
        // A stored option index outside its options would reach the sink as is.
        if (m.sinkKind == MidiMapping::sinkSelect)
            m.currentIndex = clampIndex (m.currentIndex, m.optionCount);
        // If two children name the same parameter, the later one's values win and the row stays
        // where the first one put it.
        storeMapping (m);
        return true;
    });
    // The restored rows may have used up the room reserved by an earlier arming, and learning may
    // still be armed.
    keepLearnRoom();
    mappingsChanged();
}

//==============================================================================
// audio thread
void MidiMappingManager::learnFromMidi (const juce::MidiBuffer& midi, juce::AudioProcessorValueTreeState& tree) noexcept
{
    // Blocks without an armed learn cost one atomic read and no lock.
    if (! armed.load (std::memory_order_acquire))
        return;

    // Decoding needs none of the shared state, so the search for the first usable event runs
    // before the lock is taken.
    DecodedEvent e;
    bool found = false;
    for (const auto m : midi)
        if ((found = decode (m, e)))
            break;
    if (! found)
        return;

    const juce::ScopedLock sl (lock);
    // Checked again because the message thread may have disarmed between the first check and
    // taking the lock; the pending mapping would then be empty.
    if (! armed.load())
        return;

    auto& m = pending;
    if (e.controlChange)
    {
        m.cc = e.number;
        m.note = -1;
        m.source = MidiMapping::sourceControlChange;
        // Pickup keeps a controller from making the parameter jump when it is first moved after
        // learning.
        m.takeover = MidiMapping::takeoverPickup;
    }
    else
    {
        // A note toggles its target, so it does not use a takeover mode; the unused controller
        // number goes back to its default.
        m.cc = 0;
        m.note = e.number;
        m.source = MidiMapping::sourceNote;
        m.takeover = MidiMapping::takeoverJump;
    }
    m.ch = e.channel;
    // Starting at false makes the first press send 1.0.
    m.toggleState = false;

    // One NaN is enough to discard both ends, so the range never mixes an armed end with one of
    // the parameter's own.
    if (std::isnan (armedMin) || std::isnan (armedMax))
    {
        m.min = 0.0f;
        m.max = 1.0f;
        if (auto* p = tree.getParameter (m.param))
        {
            m.min = p->getNormalisableRange().start;
            m.max = p->getNormalisableRange().end;
        }
    }
    else
    {
        m.min = armedMin;
        m.max = armedMax;
    }

    // The table had room reserved when learning was armed; the key string is shared, not copied.
    const int index = findMapping (m.param);
    if (index >= 0)
        copyValues (mappings[(size_t) index], m);
    else
        mappings.push_back (m);

    clearLearnState();
    mappingsChanged();
}

// audio thread
void MidiMappingManager::applyMappings (const juce::MidiBuffer& midi, juce::AudioProcessorValueTreeState& tree) noexcept
{
    // With an empty table the block costs one atomic read and no lock.
    if (mappingCount.load (std::memory_order_acquire) == 0)
        return;

    struct Delivery
    {
        juce::RangedAudioParameter* parameter;
        float value;
    };
    constexpr int maxDeliveries = 32;

    for (const auto event : midi)
    {
        DecodedEvent e;
        if (! decode (event, e))
            continue;

        // The lock covers the table scan only; parameters (and so the host's listeners) are
        // told after it is released, in batches so a long table needs no large scratch.
        size_t next = 0;
        for (bool more = true; more;)
        {
            Delivery deliveries[maxDeliveries];
            int count = 0;
            more = false;
            {
                const juce::ScopedLock sl (lock);
                for (; next < mappings.size(); ++next)
                {
                    // Tested before the row is looked at, so the row that no longer fits is
                    // neither changed nor skipped: the next batch starts with it.
                    if (count == maxDeliveries)
                    {
                        more = true;
                        break;
                    }
                    auto& m = mappings[next];
                    const bool matches = m.source == MidiMapping::sourceControlChange ? (e.controlChange && e.number == m.cc)
                                       : m.source == MidiMapping::sourceNote       ? (e.noteOn && e.number == m.note)
                                                                                   : false;
                    // Channel 0 in the mapping matches every channel.
                    if (! matches || (m.ch != 0 && m.ch != e.channel))
                        continue;

                    if (m.sinkKind == MidiMapping::sinkSelect)
                    {
                        if (m.optionCount < 1)
                            continue;
                        int index = 0;
                        // A note steps to the next option and wraps: with 3 options, index 2 goes
                        // to 0. A controller spreads its range over the options: with 5 options,
                        // value 64 gives 64 / 127 * 4 = 2.02, so index 2, and 127 gives index 4.
                        if (m.source == MidiMapping::sourceNote)
                            index = (((m.currentIndex + 1) % m.optionCount) + m.optionCount) % m.optionCount;
                        else
                            index = std::clamp ((int) std::nearbyint (e.value / 127.0 * (m.optionCount - 1)), 0, m.optionCount - 1);
                        // A controller sends many values that round to the same option; the sink
                        // hears only of a change.
                        if (index == m.currentIndex)
                            continue;
                        // Stored even if no sink is registered, so getSelectIndices() still
                        // reports the choice.
                        m.currentIndex = index;
                        const auto sink = selectSinks.find (m.param);
                        if (sink != selectSinks.end() && sink->second)
                            sink->second (index);
                        continue;
                    }

                    auto* parameter = tree.getParameter (m.param);
                    double value = 0.0;
                    if (m.source == MidiMapping::sourceNote)
                    {
                        // Each press alternates between the two ends, 1.0 first. The velocity
                        // plays no part.
                        value = m.toggleState ? 0.0 : 1.0;
                        m.toggleState = ! m.toggleState;
                    }
                    else
                    {
                        const double w = e.value / 127.0;
                        const double f = parameter != nullptr ? (double) parameter->getValue() : 0.5;
                        // Channels run from 1 to 16 here, so the keys of neighbouring controllers
                        // do not meet: controller 7 on channel 16 has key 128, controller 8 on
                        // channel 1 has 129. The largest is 127 * 16 + 16 = 2048.
                        auto& state = takeoverState[(size_t) (e.number * 16 + e.channel)];
                        // Read before the switch, which overwrites the state with the new
                        // controller position.
                        const double last = state;
                        // Pickup and scale follow the target's current value. A target outside the
                        // tree (a sink's) has none to read here: measured against a fixed middle, its
                        // controller would reach it only while crossing that middle, so it jumps.
                        const int takeover = parameter != nullptr ? m.takeover : MidiMapping::takeoverJump;
                        switch (takeover)
                        {
                            case MidiMapping::takeoverJump:
                                value = w;
                                state = (float) w;
                                break;
                            case MidiMapping::takeoverPickup:
                            {
                                // Stored even when the value is then rejected, so the next message
                                // is compared with where the controller really was.
                                state = (float) w;
                                // Picked up: the parameter still sits where the controller left it, so it
                                // follows both ways; otherwise only a value that reaches or crosses it counts.
                                const bool pickedUp = std::abs (f - last) <= 0.01 + 1.0e-9;
                                // Example: with the parameter at 0.5 and the controller last at
                                // 0.2, a move to 0.4 is ignored, while a move to 0.55 crosses 0.5
                                // and is taken. The 1.0e-9 absorbs rounding at the edge of the
                                // 0.01 tolerance.
                                if (! (pickedUp || std::abs (w - f) <= 0.01 + 1.0e-9 || (f > last && w >= f) || (f <= last && w <= f)))
                                    continue;
                                value = w;
                                break;
                            }
                            case MidiMapping::takeoverScale:
                                state = (float) w;
                                if (w >= f)
                                    value = last >= 1.0 ? f : (w - last) / (1.0 - last) * (1.0 - f) + f;
                                else
                                    value = last <= 0.0 ? f : f - (last - w) / last * f;
                                value = std::clamp (value, 0.0, 1.0);
                                break;
                            default:
                                value = w;
                                break;
                        }
                    }

                    // A registered sink takes precedence over a tree parameter of the same id.
                    // Both get the normalised value, and the sink gets it under the lock.
                    const auto sink = floatSinks.find (m.param);
                    if (sink != floatSinks.end() && sink->second)
                        sink->second ((float) value);
                    else if (parameter != nullptr)
                        deliveries[count++] = { parameter, (float) value };
                }
            }

            // This runs before the next event is decoded, so a second message of the same
            // controller in this block is measured against the value the first one set.
            for (int i = 0; i < count; ++i)
                deliveries[i].parameter->setValueNotifyingHost (deliveries[i].value);
        }
    }
}
} // namespace lumivarex

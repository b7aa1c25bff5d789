#include "engine/MasterFxChain.h"

#include "dsp/LookaheadMaximizer.h"
#include "dsp/SplitJoinNodes.h"
#include "dsp/VintageCompressorEngine.h"
#include "dsp/VintageLimiterEngine.h"
#include "dsp/blocks/RestHash.h"
#include "graph/DisplayBlock.h"
#include "graph/NodeType.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <utility>

namespace lumivarex
{
namespace
{
float levelDb (float x) noexcept
{
    return x <= 1.0e-7f ? -120.0f : 20.0f * std::log10 (x);
}

// A slot's meter row shows the block's values; one the slot shows every block (a meter at rest
// most of all) is written only when they change.
void showRow (std::array<DisplayValue, 3>& row, float left, float right, float reduction) noexcept   // audio thread
{
    for (auto [value, shown] : { std::pair<float, DisplayValue*> { left, &row[0] }, { right, &row[1] }, { reduction, &row[2] } })
        if (shown->load (std::memory_order_relaxed) != value)
            shown->store (value, std::memory_order_relaxed);
}
} // namespace

int MasterFxChain::latencyOf (const MasterFxSlots& slots, double rate) noexcept
{
    if (! (rate > 0.0))
        return 0;
    int total = 0;
    for (int i = 0; i < std::clamp (slots.slotCount, 0, numSlots); ++i)
    {
        const NodeRecord& record = slots.slots[i];
        if (! record.enabled)
            continue;
        if (record.type == NodeType::MaximizerZ && ! record.mz_bypassed)
            total += LookaheadMaximizer::latencyFor (std::min<int> (record.mz_mode, 4), rate);
        else if (record.type == NodeType::VintageLimiterZ && ! record.vlz_bypassed)
            total += VintageLimiterEngine::latencyFor (std::min<int> (record.vlz_mode, 2), rate);
    }
    return total;
}

MasterFxChain::MasterFxChain()
    : processors (new NodeProcessor[numSlots])
{
    // Left holding nothing, so that moves through it on the audio thread free nothing.
    const NodeProcessor emptied (std::move (moveSpace));
}

MasterFxChain::~MasterFxChain() = default;

void MasterFxChain::prepare (double newSampleRate)
{
    const juce::SpinLock::ScopedLockType lock (editLock);
    sampleRate = newSampleRate;
    grid.prepare (newSampleRate);
    for (int i = 0; i < numSlots; ++i)
        resetSlotLocked (i);
    modulationsShownRevision = -1;   // a rack published afresh may count from the start again
    rackGuard.prepare (newSampleRate);
    searching = fadeDone = false;
    slotsRanAway = 0;
    restartPending = false;
}

void MasterFxChain::resetAll()
{
    const juce::SpinLock::ScopedLockType lock (editLock);
    for (int i = 0; i < numSlots; ++i)
        resetSlotLocked (i);
    // The audio thread moves the steps on even when it cannot take the lock: it restarts them itself.
    stepsRestart.store (true, std::memory_order_release);
}

void MasterFxChain::startAfresh()
{
    resetAll();
    const juce::SpinLock::ScopedLockType lock (editLock);
    for (int i = 0; i < numSlots; ++i)
        if (auto& chorus = processors[(size_t) i].kEngines.chorus)
            chorus->restartModulation();
}

void MasterFxChain::prepareForRecords (const MasterFxSlots& slots, int blockSize, const int16_t* runningTypes,
                                       int runningCount)
{
    if (processors == nullptr)
        return;
    const int count = std::clamp (slots.slotCount, 0, numSlots);
    for (int i = 0; i < count; ++i)
    {
        // Slot moves still to be done: the processor that will run the slot.
        const int current = movesPending() ? moveFrom[(size_t) i] : i;
        auto& processor = processors[(size_t) current];
        const auto& record = slots.slots[i];
        if (! processor.isPreparedFor (record.type, sampleRate) && ! NodeProcessor::LeftOutEngines::contains (record))
        {
            const bool running = runningTypes != nullptr && current < runningCount && runningTypes[current] == record.type;
            if (running)
            {
                // The audio thread may be running this very engine unprepared: only after its block.
                const juce::SpinLock::ScopedLockType lock (editLock);
                processor.prepareForRecord (record, sampleRate, blockSize);
                continue;
            }
            auto aside = std::make_unique<NodeProcessor>();
            aside->prepareForType (record.type, sampleRate, blockSize);
            processor.adoptEngine (record.type, *aside);
        }
        processor.prepareForRecord (record, sampleRate, blockSize);
    }
}

void MasterFxChain::releaseUnusedEngines (const int16_t* slotTypes, int slotCount)
{
    if (processors == nullptr)
        return;
    for (int i = 0; i < numSlots; ++i)
        processors[(size_t) i].releaseEnginesExcept (i < slotCount && slotTypes != nullptr ? slotTypes[i] : -1);
}

void MasterFxChain::moveProcessors (const std::array<int8_t, numSlots>& from, uint32_t fresh, int32_t revision)
{
    moveFrom = from;
    moveFresh = fresh;
    movesRevision.store (revision, std::memory_order_release);
}

NodeProcessor& MasterFxChain::slotProcessor (int i) noexcept
{
    return processors[(size_t) (movesPending() ? moveFrom[(size_t) i] : i)];
}

void MasterFxChain::settleMoves()
{
    const juce::SpinLock::ScopedLockType lock (editLock);
    if (movesPending())
        applyMovesLocked();
}

void MasterFxChain::applyMovesLocked() noexcept
{
    // A permutation, done cycle by cycle: each processor is moved whole (pointers and state).
    std::array<bool, numSlots> done {};
    for (int start = 0; start < numSlots; ++start)
    {
        if (done[(size_t) start] || moveFrom[(size_t) start] == start)
            continue;
        moveSpace = std::move (processors[(size_t) start]);
        const int32_t startType = preparedType[(size_t) start];
        int at = start;
        for (int source = moveFrom[(size_t) at]; source != start; source = moveFrom[(size_t) at])
        {
            processors[(size_t) at] = std::move (processors[(size_t) source]);
            preparedType[(size_t) at] = preparedType[(size_t) source];
            done[(size_t) at] = true;
            at = source;
        }
        processors[(size_t) at] = std::move (moveSpace);
        preparedType[(size_t) at] = startType;
        done[(size_t) at] = true;
    }
    for (int i = 0; i < numSlots; ++i)
        if ((moveFresh >> i) & 1u)
            resetSlotLocked (i);
    layoutRevision = movesRevision.load (std::memory_order_relaxed);
    movesRevision.store (0, std::memory_order_release);
}

void MasterFxChain::resetMasterFxSlot (int i)
{
    if (i < 0 || i >= numSlots)
        return;
    const juce::SpinLock::ScopedLockType lock (editLock);
    // With slot moves pending, the processor that is to run the slot.
    resetSlotLocked (movesPending() ? moveFrom[(size_t) i] : i);
}

void MasterFxChain::resetSlotLocked (int i) noexcept
{
    if (processors != nullptr)
        processors[(size_t) i].restart();
    preparedType[(size_t) i] = -1;
}

void MasterFxChain::swapMasterFxProcessors (int a, int b)
{
    if (processors == nullptr || a == b || a < 0 || b < 0 || a >= numSlots || b >= numSlots)
        return;
    const juce::SpinLock::ScopedLockType lock (editLock);
    std::swap (processors[(size_t) a], processors[(size_t) b]);
    std::swap (preparedType[(size_t) a], preparedType[(size_t) b]);
}

void MasterFxChain::syncSplitRack (int i, Published<SplitRack>& feed, const SplitRack& latest)
{
    if (processors == nullptr || i < 0 || i >= numSlots)
        return;
    // No edit lock: new processors and a new engine appear whole through atomic pointers, and the
    // records arrive through the publication, so the chain keeps sounding meanwhile.
    SplitJoinNodes::syncSplitRack (slotProcessor (i), feed, latest, sampleRate);
}

void MasterFxChain::setTempo (double bpm) noexcept   // audio thread
{
    const juce::SpinLock::ScopedTryLockType lock (editLock);
    if (! lock.isLocked() || processors == nullptr)
        return;   // an edit holds the processors; the next block sets the tempo
    const double tempo = bpm > 0.0 ? bpm : defaultTempo;
    if (tempo != lastTempo)
        ++wakeCount;   // resting nodes take it at their next step
    lastTempo = tempo;
    for (int i = 0; i < numSlots; ++i)
    {
        processors[(size_t) i].kEngines.setDelayTempo (tempo);
        processors[(size_t) i].setHostTempo (tempo);
    }
}

void MasterFxChain::setHeldNotes (const int32_t* notes, int count) noexcept   // audio thread
{
    heldListFromTable = false;
    heldNoteCount = notes != nullptr ? std::clamp (count, 0, NodeProcessor::maxHeldNotes) : 0;
    std::copy (notes, notes + heldNoteCount, heldNotes.begin());
    held.fill (false);
    for (int i = 0; i < heldNoteCount; ++i)
        if (heldNotes[(size_t) i] >= 0 && heldNotes[(size_t) i] < 128)
            held[(size_t) heldNotes[(size_t) i]] = true;
    heldChangeCount = heldChangesTaken = 0;
    ++wakeCount;   // the harmony types sing at them
}

void MasterFxChain::setHeldNotes (const bool* held128) noexcept   // audio thread
{
    heldChangeCount = heldChangesTaken = 0;
    // Most blocks begin with the notes the last one ended with; the list is made from the table.
    if (heldListFromTable && std::memcmp (held128, held.data(), held.size()) == 0)
        return;
    heldListFromTable = true;
    std::copy (held128, held128 + 128, held.begin());
    heldNoteCount = 0;
    for (int note = 127; note >= 0 && heldNoteCount < NodeProcessor::maxHeldNotes; --note)
        if (held[(size_t) note])
            heldNotes[(size_t) heldNoteCount++] = note;
    heldChangeCount = heldChangesTaken = 0;
    ++wakeCount;
}

void MasterFxChain::addHeldNoteChange (int position, int note, bool on) noexcept   // audio thread
{
    // Past the table's end a change waits for the next block, which starts from every note held.
    if (note < 0 || note > 127 || heldChangeCount >= maxHeldNoteChanges)
        return;
    heldChanges[(size_t) heldChangeCount++] = { position, (int8_t) note, on };
}

void MasterFxChain::takeHeldNoteChangesUpTo (int position) noexcept   // audio thread
{
    if (heldChangesTaken >= heldChangeCount || heldChanges[(size_t) heldChangesTaken].position > position)
        return;
    for (; heldChangesTaken < heldChangeCount && heldChanges[(size_t) heldChangesTaken].position <= position; ++heldChangesTaken)
        held[(size_t) heldChanges[(size_t) heldChangesTaken].note] = heldChanges[(size_t) heldChangesTaken].on;
    heldNoteCount = 0;
    for (int note = 127; note >= 0 && heldNoteCount < NodeProcessor::maxHeldNotes; --note)
        if (held[(size_t) note])
            heldNotes[(size_t) heldNoteCount++] = note;
    ++wakeCount;
}

void MasterFxChain::beginSlotStep (int i, const NodeRecord& record, const GridStep& span) noexcept   // audio thread
{
    NodeProcessor& processor = processors[(size_t) i];
    if (preparedType[(size_t) i] != record.type)
    {
        processor.resetFor (record.type);
        preparedType[(size_t) i] = record.type;
    }
    processor.setHeldNotes (heldNotes.data(), heldNoteCount);   // the harmony types sing at them
    processor.beginBlock (span.samples(), record, sampleRate);
}

void MasterFxChain::advanceGlobalPhases (const MasterFxSlots& slots, PhaseRows& phases, const GridStep& steps) const noexcept   // audio thread
{
    const int count = std::clamp (slots.slotCount, 0, numSlots);
    for (int slot = 0; slot < count && steps.samples() > 0; ++slot)
        for (int i = 0; i < numNodeParams; ++i)
            ParameterSlots::advanceGlobalPhase (slots.slots[slot].paramMods[i], phases[(size_t) slot][(size_t) i],
                                                steps.samples(), sampleRate);
}

void MasterFxChain::process (juce::AudioBuffer<float>& buffer, const MasterFxSlots& slots, PhaseRows& phases,
                             DisplayBlock* display) noexcept   // audio thread
{
    const int numSamples = buffer.getNumSamples();
    const int slotCount = std::min (slots.slotCount, numSlots);
    if (stepsRestart.load (std::memory_order_relaxed) && stepsRestart.exchange (false, std::memory_order_acquire))
        grid.restart();
    // A block that runs no slot still moves the steps on, so that they stay where time puts them,
    // and the global phases with them: one step's worth at each step's beginning.
    const auto passDry = [this, numSamples, &slots, &phases]
    {
        const int n = std::max (0, numSamples);
        advanceGlobalPhases (slots, phases, grid.stepsWithin (n));
        grid.advance (n);
        takeHeldNoteChangesUpTo (std::numeric_limits<int>::max());
    };
    if (processors == nullptr || numSamples <= 0 || buffer.getNumChannels() < 2 || slotCount <= 0)
        return passDry();

    const juce::SpinLock::ScopedTryLockType lock (editLock);
    if (! lock.isLocked())
        return passDry();   // an edit is exchanging or resetting processors: this block passes dry

    // Slots an edit shifted take their processors along before its rack first runs; a rack
    // older than the processors' places (they were moved without a block) passes dry.
    if (const auto moves = movesRevision.load (std::memory_order_acquire); moves != 0 && slots.revision >= moves)
        applyMovesLocked();
    if (slots.revision < layoutRevision)
        return passDry();

    if (restartPending)
    {
        for (int i = 0; i < slotCount; ++i)
            if (slots.slots[i].enabled)
                processors[(size_t) i].restartFor (slots.slots[i].type);
        restartPending = false;
    }

    // The rack at rest on a silent block: a flag test and one advance per slot, and the block
    // passes as it came, marked clear if it came so (what follows then skips its zeros too).
    if (restsThroughBlock (slots, slotCount, phases, buffer))
    {
        if (display != nullptr)
            publishDisplays (slots, slotCount, phases, *display);
        return;
    }

    buffer.setNotClear();
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    for (int done = 0; done < numSamples;)
    {
        const bool stepBegins = grid.atStepStart();
        if (stepBegins)
        {
            takeHeldNoteChangesUpTo (done);
            advanceGlobalPhases (slots, phases, grid.step());
            begunThisStep = 0;
        }
        const uint64_t restStamp = restStampFor (slots);
        const int n = std::min (numSamples - done, grid.samplesLeft());
        // Whether the input the next slot gets is known to be +0: looked at only when a resting
        // slot asks, and kept while slots rest.
        bool inputKnown = false, inputSilent = false;
        for (int i = 0; i < slotCount; ++i)
        {
            const NodeRecord& record = slots.slots[i];
            if (! record.enabled)
                continue;   // neither processed nor reset: enabling it again continues its state
            NodeProcessor& processor = processors[(size_t) i];
            const auto bit = (uint8_t) (1u << i);

            // A resting slot costs a flag test while its input stays +0; nothing but the stamp can
            // have changed what it reads, and that is looked at when its step begins, where its
            // beginBlock would take the change.
            if (processor.isSkippingSilence() && preparedType[(size_t) i] == record.type
                && (! stepBegins || processor.restsUnder (restStamp, sampleRate)))
            {
                if (! inputKnown)
                {
                    inputSilent = holdsOnlyZeros (left + done, (size_t) n) && holdsOnlyZeros (right + done, (size_t) n);
                    inputKnown = true;
                }
                if (inputSilent)
                {
                    processor.advanceAtRest (record, n);
                    continue;
                }
            }

            // A node that arrives or wakes within a step takes the rest of it.
            if ((begunThisStep & bit) == 0 || preparedType[(size_t) i] != record.type)
            {
                beginSlotStep (i, record, grid.rest());
                begunThisStep = (uint8_t) (begunThisStep | bit);
            }
            // A slot whose tail has died away on silent input costs nothing until input returns.
            const bool rested = processor.processInPlace (left + done, right + done, n, record, sampleRate,
                                                          phases[(size_t) i].data(), true, restStamp);
            inputKnown = rested;   // resting leaves the +0 input as it was
            inputSilent = rested;

            // Which slot went beyond first is known only while it is there to measure.
            if ((slotsBeyond & (1u << i)) == 0 && ! (RunawayGuard::peakOf (left + done, right + done, n) <= RunawayGuard::ceiling))
                slotsBeyond = (uint8_t) (slotsBeyond | (1u << i));
        }
        grid.advance (n);
        done += n;
    }
    takeHeldNoteChangesUpTo (std::numeric_limits<int>::max());

    if (display != nullptr)
        publishDisplays (slots, slotCount, phases, *display);

    const uint8_t beyond = std::exchange (slotsBeyond, (uint8_t) 0);
    const float peak = RunawayGuard::peakOf (left, right, numSamples);
    if (peak <= RunawayGuard::ceiling && ! rackGuard.acting())
        return;
    const bool searched = searching;
    const unsigned outcome = rackGuard.process (left, right, numSamples, peak);
    if ((outcome & RunawayGuard::ranAway) != 0)
        searching = true;   // its slots are measured one by one until the fade is done
    if (searching)
        for (int i = 0; i < slotCount; ++i)
            if ((beyond & (1u << i)) != 0 && (slotsRanAway & (1u << i)) == 0)
            {
                if (slotsRanAway == 0 && runawayReports != nullptr)   // the first in the rack's order ran away
                    runawayReports->post ({ RunawaySource::masterRack, -1, (int16_t) i, (int16_t) slots.slots[i].type });
                slotsRanAway = (uint8_t) (slotsRanAway | (1u << i));
            }
    fadeDone = fadeDone || (outcome & RunawayGuard::fadedOut) != 0;
    if ((searched || slotsRanAway != 0) && fadeDone)
    {
        // Silent now, and its slots measured: those that ran away (all, where none stood out) restart.
        if (slotsRanAway == 0 && runawayReports != nullptr)
            runawayReports->post ({ RunawaySource::masterRack, -1, -1, -1 });
        for (int i = 0; i < slotCount; ++i)
            if (slotsRanAway == 0 || (slotsRanAway & (1u << i)) != 0)
                processors[(size_t) i].restartFor (slots.slots[i].type);
        searching = fadeDone = false;
        slotsRanAway = 0;
    }
}

bool MasterFxChain::restsThroughBlock (const MasterFxSlots& slots, int slotCount, PhaseRows& phases,
                                       const juce::AudioBuffer<float>& buffer) noexcept   // audio thread
{
    const int numSamples = buffer.getNumSamples();
    // Notes that change within the block, a guard at work: the steps take them one by one.
    if (heldChangesTaken < heldChangeCount || searching || rackGuard.acting())
        return false;
    const uint64_t restStamp = restStampFor (slots);
    bool any = false;
    for (int i = 0; i < slotCount; ++i)
    {
        const NodeRecord& record = slots.slots[i];
        if (! record.enabled)
            continue;
        if (preparedType[(size_t) i] != record.type || ! processors[(size_t) i].restsUnder (restStamp, sampleRate))
            return false;
        any = true;
    }
    const auto n = static_cast<size_t> (numSamples);
    if (! any || ! (buffer.hasBeenCleared()
                    || (holdsOnlyZeros (buffer.getReadPointer (0), n) && holdsOnlyZeros (buffer.getReadPointer (1), n))))
        return false;

    for (int i = 0; i < slotCount; ++i)
        if (slots.slots[i].enabled)
            processors[(size_t) i].advanceAtRest (slots.slots[i], numSamples);
    // The steps move on as the block's would have, and the global phases with them (a disabled
    // slot's among them); a step begun within it has no slot's beginBlock.
    advanceGlobalPhases (slots, phases, grid.stepsWithin (numSamples));
    if (numSamples >= grid.samplesLeft())
        begunThisStep = 0;
    grid.advance (numSamples);
    return true;
}

void MasterFxChain::publishDisplays (const MasterFxSlots& slots, int slotCount, const PhaseRows& phases,
                                     DisplayBlock& display) noexcept   // audio thread
{
    // What each slot shows, taken once per publication: the records are large, and looking through
    // every slot's modulations every block would cost more than a resting slot.
    if (slots.revision != modulationsShownRevision)
    {
        slotsShowing = 0;
        for (int i = 0; i < numSlots; ++i)
        {
            modulationsShown[(size_t) i] = 0;
            if (i >= slotCount)
                continue;
            const NodeRecord& record = slots.slots[i];
            for (int p = 0; p < numNodeParams; ++p)
                if (record.paramMods[p].enabled)
                    modulationsShown[(size_t) i] = (uint8_t) (modulationsShown[(size_t) i] | (1u << p));
            if (modulationsShown[(size_t) i] != 0 || record.type == NodeType::VintageCompressorZ
                || record.type == NodeType::VintageLimiterZ)
                slotsShowing = (uint8_t) (slotsShowing | (1u << i));
        }
        modulationsShownRevision = slots.revision;
    }
    uint16_t shown = 0;
    for (int i = 0; i < slotCount; ++i)
        if ((slotsShowing & (1u << i)) != 0 && slots.slots[i].enabled)
            shown = (uint16_t) (shown | publishDisplay (i, slots.slots[i], phases[(size_t) i].data(), display));
    // A row no slot shows any more goes back to its floor with the others at the next block's start.
    if ((metersShown & ~shown) != 0)
        display.masterMetersRaised.store (true, std::memory_order_relaxed);
    metersShown = shown;
}

uint16_t MasterFxChain::publishDisplay (int i, const NodeRecord& record, const float* phases, DisplayBlock& display) noexcept   // audio thread
{
    const NodeProcessor& processor = processors[(size_t) i];
    const float* effective = processor.getParams();
    auto& modulation = display.modulation;
    for (int p = 0; p < numNodeParams; ++p)
    {
        if ((modulationsShown[(size_t) i] & (1u << p)) == 0)
            continue;
        modulation.masterFxPhase[(size_t) i][(size_t) p].store (phases[p], std::memory_order_relaxed);
        modulation.masterFxEffective[(size_t) i][(size_t) p].store (effective[p], std::memory_order_relaxed);
    }

    if (record.type == NodeType::VintageCompressorZ && processor.zEngines.compressor != nullptr)
    {
        const auto& c = *processor.zEngines.compressor;
        showRow (display.vczMasterMeters[(size_t) i], levelDb (c.getInputPeakLeft()), levelDb (c.getInputPeakRight()),
                 std::max (0.0f, c.getGainReductionDb()));
        return (uint16_t) (1u << i);
    }
    else if (record.type == NodeType::VintageLimiterZ && processor.zEngines.limiter != nullptr)
    {
        const auto& l = *processor.zEngines.limiter;
        showRow (display.vlimMasterMeters[(size_t) i], levelDb (l.getInputPeakLeft()), levelDb (l.getInputPeakRight()),
                 std::max (0.0f, -l.getGainReductionDb()));
        return (uint16_t) (1u << (numSlots + i));
    }
    return 0;
}
} // namespace lumivarex

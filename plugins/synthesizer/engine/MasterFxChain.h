#pragma once

#include "dsp/NodeProcessor.h"
#include "dsp/StepGrid.h"
#include "engine/RunawayGuard.h"
#include "graph/MasterFxSlots.h"
#include "graph/NodeRecord.h"
#include "graph/Published.h"
#include "graph/SplitRack.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace lumivarex
{
struct DisplayBlock;

/** Runs the master rack: up to 8 slots applied in order, in place, to the stereo output, each
    by its own node processor. The only place where the host tempo reaches "Delay - K".

    The editing operations (message thread) and process/setTempo (audio thread) meet at one
    spin lock that only the editing side waits for: the audio thread tries it and, while an edit
    holds it, leaves that one block unprocessed instead of running a processor that is being
    exchanged or reset. */
class MasterFxChain
{
public:
    static constexpr int numSlots = MasterFxSlots::maxSlots;
    static constexpr double defaultTempo = 120.0;
    using PhaseRows = std::array<std::array<float, numNodeParams>, numSlots>;

    MasterFxChain();
    ~MasterFxChain();

    /** Samples by which the rack's enabled look-ahead nodes delay the output at a rate, as the
        host is to be told. The branches of an FX Split are not counted. */
    static int latencyOf (const MasterFxSlots& slots, double sampleRate) noexcept;

    /** Stores the rate, resets the 8 processors and marks every slot unprepared. */
    void prepare (double newSampleRate);

    /** Resets the 8 processors and marks every slot unprepared (after a state restore). */
    void resetAll();

    /** resetAll, and the modulation that runs on through a reset starts over too: the rack is as
        just prepared, whatever the blocks run since (the priming blocks of a preparation). */
    void startAfresh();

    /** Readies the processors of the slots in use for their records. A missing engine is made
        and prepared aside, then handed to the slot's processor by pointer, while the audio thread
        keeps running the slot's previous node (it reaches no engine but that node's). Only a slot
        whose running node (runningTypes, as last published) already has that type waits for the
        audio thread at the edit lock. Message thread. */
    void prepareForRecords (const MasterFxSlots& slots, int blockSize, const int16_t* runningTypes, int runningCount);

    /** Frees the engines each slot's processor holds for types other than its node's (all of
        them past the slot count). Message thread, once the audio thread runs these slots. */
    void releaseUnusedEngines (const int16_t* slotTypes, int slotCount);

    /** Resets slot i's processor and marks it unprepared; other indices do nothing. */
    void resetMasterFxSlot (int i);

    /** Exchanges the processors (whole engine state) and prepared marks of two different slots
        0..7; anything else does nothing. */
    void swapMasterFxProcessors (int a, int b);

    /** A rack edit that shifts slots hands each moving node's processor (its engines and the sound
        inside them) to the slot the node goes to: once the moves are done, slot i runs the
        processor slot from[i] ran, and the slots in the `fresh` mask start from silence. The
        audio thread does them when it first runs the rack publication stamped `revision` or a
        later one. Message thread, with no moves pending. */
    void moveProcessors (const std::array<int8_t, numSlots>& from, uint32_t fresh, int32_t revision);

    /** Whether moves wait for the audio thread. */
    bool movesPending() const noexcept { return movesRevision.load() != 0; }

    /** Does the pending moves on this thread; a block that took an older rack then passes dry.
        Message thread, once the audio thread had its chance to do them. */
    void settleMoves();

    /** The processor that runs slot i once pending moves are done (0..7). */
    NodeProcessor& slotProcessor (int i) noexcept;

    /** Hands an FX Split slot its published rack: the branch processors for `latest` are made
        and prepared while the audio thread keeps running the chain, then the slot follows `feed`
        by pointer. Other indices do nothing. */
    void syncSplitRack (int i, Published<SplitRack>& feed, const SplitRack& latest);

    /** The notes held when the block about to run begins (at most 16, highest first): every
        slot gets them, harmony nodes sing at them and an FX Split hands them to its branches.
        Clears the block's note changes. */
    void setHeldNotes (const int32_t* notes, int count) noexcept;   // audio thread

    /** The same from a table of the 128 notes, held or not. */
    void setHeldNotes (const bool* held128) noexcept;   // audio thread

    /** A note of the block about to run starts or ends at sample `position`: the slots take it
        from the first of their steps (see process) that begins at or after it; positions come in
        order. Beyond 64 in a block the rest wait for the next block's notes. */
    void addHeldNoteChange (int position, int note, bool on) noexcept;   // audio thread

    /** Every slot starts afresh in the next block: something after the rack ran away, and its
        input may have been beyond the ceiling too. */
    void restartAfterRunaway() noexcept { restartPending = true; }   // audio thread
    /** Where a slot that runs away is named. */
    RunawayReports* runawayReports = nullptr;

    /** Every processor's "Delay - K" tempo: bpm when above 0, else 120. */
    void setTempo (double bpm) noexcept;   // audio thread

    /** Runs the enabled slots below slots.slotCount on a stereo buffer, in place. The slots take
        their values, held notes and per-block work at steps of a fixed length counted from
        preparation, wherever the host's blocks begin, so the rack sounds alike at every block
        size. phases holds
        each slot's 8 global-mode modulation phases, moved on by one step at each step's
        beginning, as the slots' own phases are; display, when given, receives the slots'
        phases, effective values and the vintage compressor and limiter meters. */
    void process (juce::AudioBuffer<float>& buffer, const MasterFxSlots& slots, PhaseRows& phases,
                  DisplayBlock* display) noexcept;   // audio thread
    void process (juce::AudioBuffer<float>& buffer, const MasterFxSlots& slots, PhaseRows& phases,
                  DisplayBlock& display) noexcept   // audio thread
    {
        process (buffer, slots, phases, &display);
    }

    /** Samples from one start of the slots' per-block work to the next. */
    int getStepLength() const noexcept { return grid.stepLength(); }

    double sampleRate = 48000.0;
    // One heap block, made once at construction.
    std::unique_ptr<NodeProcessor[]> processors;
    std::array<int32_t, numSlots> preparedType { -1, -1, -1, -1, -1, -1, -1, -1 };

private:
    juce::SpinLock editLock;
    std::array<int8_t, numSlots> moveFrom {};
    uint32_t moveFresh = 0;
    std::atomic<int32_t> movesRevision { 0 };
    // The rack revision the processors' places belong to; an older rack is not run on them.
    int32_t layoutRevision = 0;
    // Where a processor waits while the others move, so no block holds one on its stack.
    NodeProcessor moveSpace;
    std::array<int32_t, NodeProcessor::maxHeldNotes> heldNotes {};
    int heldNoteCount = 0;
    // The rack's output: when it runs away it is faded out, the slots beyond the ceiling (found in
    // the blocks of the fade) restart, and it fades back in. One guard at the end, not one per
    // slot: a slot after the one that ran away would otherwise amplify its fade into a step.
    RunawayGuard rackGuard;
    bool searching = false;
    bool fadeDone = false;
    uint8_t slotsRanAway = 0;   // bit i: slot i went beyond the ceiling during the fade
    uint8_t slotsBeyond = 0;    // bit i: slot i went beyond the ceiling in this block
    bool restartPending = false;

    // The notes as the next step will take them, and the block's changes still to come.
    struct HeldNoteChange
    {
        int position;
        int8_t note;
        bool on;
    };
    static constexpr int maxHeldNoteChanges = 64;
    std::array<bool, 128> held {};
    bool heldListFromTable = false;   // heldNotes is what the table above gives
    std::array<HeldNoteChange, maxHeldNoteChanges> heldChanges {};
    int heldChangeCount = 0;
    int heldChangesTaken = 0;

    // Where the slots' steps fall, counted from preparation.
    StepGrid grid { StepGrid::Spacing::rack };
    uint8_t begunThisStep = 0;   // bit i: slot i has run its step's beginBlock

    // Counts what the slots read besides their records and input (the held notes, the tempo):
    // with the rack's revision it makes the stamp a resting node wakes on.
    uint32_t wakeCount = 0;
    double lastTempo = 0.0;
    uint64_t restStampFor (const MasterFxSlots& slots) const noexcept
    {
        return (uint64_t (uint32_t (slots.revision)) << 32) | (wakeCount & 0x7fffffffu);
    }
    std::atomic<bool> stepsRestart { false };   // set by resetAll, taken by the next block

    void applyMovesLocked() noexcept;
    void takeHeldNoteChangesUpTo (int position) noexcept;
    void advanceGlobalPhases (const MasterFxSlots& slots, PhaseRows& phases, const GridStep& steps) const noexcept;
    void beginSlotStep (int i, const NodeRecord& record, const GridStep& span) noexcept;
    bool restsThroughBlock (const MasterFxSlots& slots, int slotCount, PhaseRows& phases,
                            const juce::AudioBuffer<float>& buffer) noexcept;
    void resetSlotLocked (int i) noexcept;
    // The slot's modulation and meter row; returns the meter row it showed (bit i: its compressor
    // row, bit 8 + i: its limiter row).
    uint16_t publishDisplay (int i, const NodeRecord& record, const float* phases, DisplayBlock& display) noexcept;
    void publishDisplays (const MasterFxSlots& slots, int slotCount, const PhaseRows& phases, DisplayBlock& display) noexcept;
    uint16_t metersShown = 0;   // the meter rows the last published block showed
    std::array<uint8_t, numSlots> modulationsShown {};   // bit p: the slot's modulation p is enabled
    uint8_t slotsShowing = 0;                            // bit i: slot i shows modulations or meters
    int64_t modulationsShownRevision = -1;               // the rack revision they were taken from

    JUCE_DECLARE_NON_COPYABLE (MasterFxChain)
};
} // namespace lumivarex

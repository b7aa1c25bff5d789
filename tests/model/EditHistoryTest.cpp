// The undo history: where its transactions of parameter values end, what an undo takes back, and
// the memory the history can hold however long a session changes parameters; then the steps of
// the patch, and how they and the values keep their order.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumivarex
{
namespace
{
using test::ProcessorRig;

struct UndoRig : ProcessorRig
{
    juce::UndoManager& history() const { return processor->undoManager; }

    float value (const char* id) const { return processor->parameters.getParameter (id)->getValue(); }
    void set (const char* id, float normalised) const { processor->parameters.getParameter (id)->setValueNotifyingHost (normalised); }

    /** What the parameter tree's timer does: writes changed values into its state, which records
        them; then the history hears of it, as it would at the next turn of the message loop. */
    void flush() const
    {
        processor->parameters.copyState();
        history().dispatchPendingMessages();
    }
};

TEST (EditHistoryOfParameters, APauseEndsTheTransactionSoAnUndoTakesBackOnlyTheLaterChange)
{
    UndoRig rig;
    rig.set ("osc_1_level", 0.2f);
    rig.flush();
    rig.set ("osc_1_level", 0.3f);   // the same drag: merged into one action
    rig.flush();
    EXPECT_EQ (rig.history().getNumActionsInCurrentTransaction(), 1);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return rig.history().getNumActionsInCurrentTransaction() == 0; },
                                          4 * EditHistory::pauseMs));

    rig.set ("flt_1_cutoff", 0.9f);
    rig.flush();
    ASSERT_TRUE (rig->undoHistory.undo());
    EXPECT_FLOAT_EQ (rig.value ("osc_1_level"), 0.3f);
    EXPECT_NE (rig.value ("flt_1_cutoff"), 0.9f);
    ASSERT_TRUE (rig->undoHistory.undo());
    EXPECT_NEAR (rig.value ("osc_1_level"), 0.7f, 1e-6f);   // the default
    EXPECT_FALSE (rig->undoHistory.undo());
}

TEST (EditHistoryOfParameters, UndoFirstRecordsAValueNotYetWrittenIntoTheTree)
{
    UndoRig rig;
    rig.set ("master_volume", 0.1f);
    ASSERT_EQ (rig.history().getNumActionsInCurrentTransaction(), 0);   // still waiting for the tree's timer
    ASSERT_TRUE (rig->undoHistory.undo());
    EXPECT_NE (rig.value ("master_volume"), 0.1f);
    ASSERT_TRUE (rig->undoHistory.redo());
    EXPECT_FLOAT_EQ (rig.value ("master_volume"), 0.1f);
}

// Two parameters moving together without a pause (host automation, say) never merge into one action:
// the transaction is cut so the history stays within the manager's limits.
TEST (EditHistoryOfParameters, ChangesWithoutAPauseStayWithinTheHistorysMemoryBound)
{
    UndoRig rig;
    rig.set ("osc_1_level", 0.0f);
    rig.flush();
    const int unitsPerAction = rig.history().getNumberOfUnitsTakenUpByStoredCommands();
    ASSERT_GT (unitsPerAction, 0);

    constexpr int steps = 3000;
    for (int i = 1; i <= steps; ++i)
    {
        rig.set ("osc_1_level", (float) i / steps);
        rig.set ("osc_1_fine", (float) (i % 2));
        rig.flush();
    }

    // The manager keeps at least 30 transactions, dropping older ones beyond 30,000 units.
    constexpr int actionsPerFlush = 2;
    const int largestTransaction = (EditHistory::maxActionsPerTransaction + actionsPerFlush) * unitsPerAction;
    EXPECT_LE (rig.history().getNumberOfUnitsTakenUpByStoredCommands(), std::max (30000 + largestTransaction, 30 * largestTransaction));

    // One undo takes back one transaction: the last few steps, not the whole session.
    const float last = rig.value ("osc_1_level");
    ASSERT_TRUE (rig->undoHistory.undo());
    const float stepsTakenBack = (last - rig.value ("osc_1_level")) * steps;
    EXPECT_GT (stepsTakenBack, 0.5f);
    EXPECT_LE (stepsTakenBack, EditHistory::maxActionsPerTransaction / actionsPerFlush + 1.5f);
}

// Transactions of one action each: the oldest go once the stored actions pass 30,000 units, and an
// undo reaches back exactly as far as the transactions kept.
TEST (EditHistoryOfParameters, TheDepthIsLimitedByTheStoredUnits)
{
    UndoRig rig;
    constexpr int transactions = 600;
    auto valueOf = [] (int i) { return (float) (i + 1) / (transactions + 1); };
    int unitsPerTransaction = 0;
    for (int i = 0; i < transactions; ++i)
    {
        rig.set ("osc_1_fine", valueOf (i));
        rig.flush();
        rig->undoHistory.endTransaction();
        if (i == 0)
            unitsPerTransaction = rig.history().getNumberOfUnitsTakenUpByStoredCommands();
    }
    ASSERT_GT (unitsPerTransaction, 0);
    const int kept = std::min (transactions, std::max (30, 30000 / unitsPerTransaction));
    ASSERT_LT (kept, transactions);

    int depth = 0;
    while (rig->undoHistory.undo())
        ++depth;
    EXPECT_EQ (depth, kept);
    EXPECT_FLOAT_EQ (rig.value ("osc_1_fine"), valueOf (transactions - kept - 1));
}

TEST (EditHistoryOfParameters, RestoringAStateEmptiesTheHistory)
{
    UndoRig rig;
    juce::MemoryBlock state;
    rig->getStateInformation (state);
    rig.set ("osc_1_pitch", 0.75f);
    rig.flush();
    ASSERT_TRUE (rig.history().canUndo());

    rig->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (rig.history().canUndo());
    EXPECT_FALSE (rig->undoHistory.undo());
}
} // namespace
} // namespace lumivarex

namespace lumivarex
{
namespace
{
using test::ProcessorRig;

// Appends a node of `type` to oscillator 0's chain as an editor does, inside an edit.
void addNode (SynthProcessor& processor, int type)
{
    const EditHistory::Edit edit (processor.undoHistory);
    const ChainEditSession session (processor.model(), { type });
    auto chain = std::make_unique<NodeChain> (getChainForEdit (processor.model(), 0));
    chain->nodes[chain->nodeCount++] = makeNewChainNode (type);
    commitChainEdit (processor.model(), 0, *chain);
}

void setCutoff (SynthProcessor& processor, float hz)
{
    const EditHistory::Edit edit (processor.undoHistory);
    const ChainEditSession session (processor.model());
    auto chain = std::make_unique<NodeChain> (getChainForEdit (processor.model(), 0));
    chain->nodes[0].p[0] = hz;
    commitChainEdit (processor.model(), 0, *chain);
}

TEST (EditHistoryOfThePatch, AValueIsNamedAfterItsParameterAndJoinsNoEditOfThePatch)
{
    ProcessorRig rig;
    rig->undoManager.clearUndoHistory();
    addNode (*rig.processor, NodeType::Filter);
    auto* pitch = rig->parameters.getParameter ("osc_2_pitch");
    pitch->setValueNotifyingHost (0.75f);
    rig->parameters.copyState();
    EXPECT_EQ (rig->undoHistory.getUndoDescription(), pitch->getName (64));

    ASSERT_TRUE (rig->undoHistory.undo());
    EXPECT_NE (pitch->getValue(), 0.75f);
    EXPECT_EQ (rig->model().chains[0].usedNodeCount(), 1) << "the value's undo took the node along";
    EXPECT_EQ (rig->undoHistory.getUndoDescription(), "Add Filter");
}

// A value set inside an edit of the patch (the native "+ Add Oscillator" turns the new oscillator
// up) is part of its step.
TEST (EditHistoryOfThePatch, AValueSetInsideAnEditIsPartOfItsStep)
{
    ProcessorRig rig;
    rig->undoManager.clearUndoHistory();
    auto* level = rig->parameters.getParameter ("osc_2_level");
    const float quiet = level->getValue();
    {
        const EditHistory::Edit edit (rig->undoHistory);
        rig->model().visibleOscCount = 2;
        level->setValueNotifyingHost (0.7f);
    }
    EXPECT_EQ (rig->undoHistory.getUndoDescription(), "Add oscillator");
    ASSERT_TRUE (rig->undoHistory.undo());
    EXPECT_EQ (rig->model().visibleOscCount, 1);
    EXPECT_EQ (level->getValue(), quiet);
    EXPECT_FALSE (rig->undoHistory.canUndo());
}

// A value dragged for a long time stays one step, of the size of the node it changes.
TEST (EditHistoryOfThePatch, ALongDragIsOneStepOfBoundedSize)
{
    ProcessorRig rig;
    addNode (*rig.processor, NodeType::Filter);
    rig->undoHistory.endTransaction();
    const int unitsBefore = rig->undoManager.getNumberOfUnitsTakenUpByStoredCommands();
    for (int i = 0; i < 2000; ++i)
        setCutoff (*rig.processor, 100.0f + (float) i);
    const int units = rig->undoManager.getNumberOfUnitsTakenUpByStoredCommands() - unitsBefore;
    EXPECT_LE (units, (int) (3 * sizeof (NodeRecord) / 1024)) << "every tick of the drag is kept";

    ASSERT_TRUE (rig->undoHistory.undo());
    EXPECT_EQ (rig->model().chains[0].nodes[0].p[0], 8000.0f);
    ASSERT_TRUE (rig->undoHistory.undo());
    EXPECT_EQ (rig->model().chains[0].usedNodeCount(), 0);
}

// A state restored while an edit is under way (a host on its own thread, a preset loaded by the
// edit itself) empties the history; the edit then records nothing against the new state.
TEST (EditHistoryOfThePatch, AStateRestoredDuringAnEditLeavesTheHistoryEmpty)
{
    ProcessorRig rig;
    juce::MemoryBlock state;
    rig->getStateInformation (state);
    {
        const EditHistory::Edit edit (rig->undoHistory);
        addNode (*rig.processor, NodeType::Reverb);
        rig->setStateInformation (state.getData(), (int) state.getSize());
        addNode (*rig.processor, NodeType::Gain);
    }
    EXPECT_FALSE (rig->undoHistory.canUndo());
}

// A gesture over several edits is one step; an undo ends a gesture left open first.
TEST (EditHistoryOfThePatch, AGestureIsOneStepAndUndoEndsOneLeftOpen)
{
    ProcessorRig rig;
    rig->undoManager.clearUndoHistory();
    rig->undoHistory.beginGesture();
    addNode (*rig.processor, NodeType::Gain);
    addNode (*rig.processor, NodeType::Filter);
    EXPECT_FALSE (rig->undoHistory.canUndo());
    ASSERT_TRUE (rig->undoHistory.undo());
    EXPECT_EQ (rig->model().chains[0].usedNodeCount(), 0);
    EXPECT_FALSE (rig->undoHistory.canUndo());
    EXPECT_EQ (rig->undoHistory.getRedoDescription(), "Add 2 nodes");
}
} // namespace
} // namespace lumivarex

// The undo history of parameter values: where its transactions end, what an undo takes back, and
// the memory the history can hold however long a session changes parameters.

#include "engine/ProcessorTestRig.h"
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

TEST (ParameterUndoHistory, APauseEndsTheTransactionSoAnUndoTakesBackOnlyTheLaterChange)
{
    UndoRig rig;
    rig.set ("osc_1_level", 0.2f);
    rig.flush();
    rig.set ("osc_1_level", 0.3f);   // the same drag: merged into one action
    rig.flush();
    EXPECT_EQ (rig.history().getNumActionsInCurrentTransaction(), 1);
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return rig.history().getNumActionsInCurrentTransaction() == 0; },
                                          4 * ParameterUndoHistory::pauseMs));

    rig.set ("flt_1_cutoff", 0.9f);
    rig.flush();
    ASSERT_TRUE (rig->undoHistory.undo());
    EXPECT_FLOAT_EQ (rig.value ("osc_1_level"), 0.3f);
    EXPECT_NE (rig.value ("flt_1_cutoff"), 0.9f);
    ASSERT_TRUE (rig->undoHistory.undo());
    EXPECT_NEAR (rig.value ("osc_1_level"), 0.7f, 1e-6f);   // the default
    EXPECT_FALSE (rig->undoHistory.undo());
}

TEST (ParameterUndoHistory, UndoFirstRecordsAValueNotYetWrittenIntoTheTree)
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
TEST (ParameterUndoHistory, ChangesWithoutAPauseStayWithinTheHistorysMemoryBound)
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
    const int largestTransaction = (ParameterUndoHistory::maxActionsPerTransaction + actionsPerFlush) * unitsPerAction;
    EXPECT_LE (rig.history().getNumberOfUnitsTakenUpByStoredCommands(), std::max (30000 + largestTransaction, 30 * largestTransaction));

    // One undo takes back one transaction: the last few steps, not the whole session.
    const float last = rig.value ("osc_1_level");
    ASSERT_TRUE (rig->undoHistory.undo());
    const float stepsTakenBack = (last - rig.value ("osc_1_level")) * steps;
    EXPECT_GT (stepsTakenBack, 0.5f);
    EXPECT_LE (stepsTakenBack, ParameterUndoHistory::maxActionsPerTransaction / actionsPerFlush + 1.5f);
}

// Transactions of one action each: the oldest go once the stored actions pass 30,000 units, and an
// undo reaches back exactly as far as the transactions kept.
TEST (ParameterUndoHistory, TheDepthIsLimitedByTheStoredUnits)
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

TEST (ParameterUndoHistory, RestoringAStateEmptiesTheHistory)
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

#include "engine/MasterPhaseRequests.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
MasterPhaseRequests::PhaseRows numberedRows()
{
    MasterPhaseRequests::PhaseRows rows {};
    for (size_t slot = 0; slot < rows.size(); ++slot)
        rows[slot].fill (0.1f * (float) (slot + 1));
    return rows;
}

TEST (MasterPhaseRequests, ChangesArriveInTheOrderAskedAtTheAudioThreadsTurn)
{
    MasterPhaseRequests requests;
    auto rows = numberedRows();
    requests.requestSwap (0, 3);
    requests.requestRestartFrom (5);
    requests.requestSwap (3, 6);   // slot 6 was restarted first, so slot 3 gets 0
    requests.requestSwap (2, 2);   // ignored, as are slots outside 0..7
    requests.requestRestartFrom (8);
    EXPECT_EQ (rows[0][0], 0.1f);   // nothing moves before the audio thread applies

    requests.apply (rows);
    EXPECT_EQ (rows[0][7], 0.4f);
    EXPECT_EQ (rows[3][0], 0.0f);
    EXPECT_EQ (rows[6][0], 0.1f);
    EXPECT_EQ (rows[2][0], 0.3f);
    EXPECT_EQ (rows[5][0], 0.0f);
    EXPECT_EQ (rows[7][0], 0.0f);

    auto again = rows;
    requests.apply (rows);   // each change is made once
    EXPECT_EQ (rows, again);
}

TEST (MasterPhaseRequests, MoreWaitingThanFitsRestartsEveryPhase)
{
    MasterPhaseRequests requests;
    auto rows = numberedRows();
    for (int i = 0; i < 200; ++i)
        requests.requestSwap (i % 8, (i + 1) % 8);
    requests.apply (rows);
    for (const auto& row : rows)
        EXPECT_EQ (row[0], 0.0f);

    rows = numberedRows();
    requests.requestSwap (1, 2);   // and the queue works again
    requests.apply (rows);
    EXPECT_EQ (rows[1][0], 0.3f);
    EXPECT_EQ (rows[2][0], 0.2f);
}
} // namespace
} // namespace lumivarex

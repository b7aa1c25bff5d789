/*
 * Checks node records and chains as plain values: what a new one holds, what a copy keeps, how one
 * block is reset alone and how counts are kept within their arrays. Most defaults come from
 * nodeRecordFieldTable, and the arrays it leaves out are walked here. The count checks go through
 * the setters and also write the raw fields, because setting and reading each have to clamp.
 */
#include "graph/NodeChain.h"
#include "graph/NodeRecord.h"

#include "graph/NodeRecordFieldTable.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{

TEST (NodeRecordTest, NewRecordHasEveryBlockAtItsDefaults)
{
    const NodeRecord rec;
    for (const auto& c : nodeRecordFieldTable())
        EXPECT_EQ (c.read (rec), c.expected) << c.name;
}

TEST (NodeRecordTest, NewRecordHasDisabledTwoPointLfosNoScopeAndFreeBandSlots)
{
    const NodeRecord rec;
    EXPECT_EQ (rec.scopeRing, nullptr);
    for (const auto& m : rec.paramMods)
    {
        EXPECT_FALSE (m.enabled);
        EXPECT_EQ (m.type, KnobModSettings::typeLfo);
        EXPECT_EQ (m.pointCount, 2);
        EXPECT_EQ (m.points[0].x, 0.0f);
        EXPECT_EQ (m.points[1].x, 100.0f);
        EXPECT_EQ (m.points[1].y, 0.0f);
    }
    for (const auto& b : rec.bands)
        EXPECT_FALSE (b.enabled);
    for (const auto& bm : rec.bandKnobMods)
    {
        // A free slot is marked in bandIdx, so that member must be looked at before the other two
        // mean anything.
        EXPECT_EQ (bm.bandIdx, EqzBandKnobMod::freeSlot);
        EXPECT_EQ (bm.field, 0);
        EXPECT_FALSE (bm.settings.enabled);
    }
}

TEST (NodeRecordTest, NewRecordsGetDifferentIdsAndCopiesKeepTheirs)
{
    NodeRecord a;
    const NodeRecord b;
    EXPECT_FALSE (a.id.isNull());
    EXPECT_NE (a.id, b.id);

    ScopeTapBuffer scope;
    // The record holds a bare pointer. A copy therefore refers to the same buffer, which has to
    // outlive both records.
    a.scopeRing = &scope;
    a.p[3] = 0.25f;
    a.mz_thresholdDb = -12.0f;

    // Copying does not draw a new id, so the copy and its source are the same node as far as ids
    // go.
    const NodeRecord copy (a);
    EXPECT_EQ (copy.id, a.id);
    EXPECT_EQ (copy.scopeRing, &scope);
    EXPECT_EQ (copy.p[3], 0.25f);
    EXPECT_EQ (copy.mz_thresholdDb, -12.0f);

    NodeRecord assigned;
    assigned = a;
    EXPECT_EQ (assigned.id, a.id);
}

TEST (NodeRecordTest, OneBlockCanBeReplacedWithoutTouchingTheOthers)
{
    NodeRecord rec;
    rec.mz_thresholdDb = -20.0f;
    rec.tdg_mix = 0.9f;
    rec.p[0] = 3.0f;

    // The block is a base class of the record. The cast limits the assignment to that part, so its
    // threshold returns from -20 to the default -6 while the other blocks keep their values.
    static_cast<MaximizerZBlock&> (rec) = MaximizerZBlock();

    EXPECT_EQ (rec.mz_thresholdDb, -6.0f);
    EXPECT_EQ (rec.tdg_mix, 0.9f);
    EXPECT_EQ (rec.p[0], 3.0f);
}

TEST (NodeRecordTest, OutsideCountsAreClampedWhereSetAndWhereRead)
{
    NodeRecord rec;
    rec.setBandCount (12);
    EXPECT_EQ (rec.bandCount, 8);
    rec.setBandCount (-3);
    EXPECT_EQ (rec.bandCount, 0);
    // Written past the setter, so the reader's own clamp has to bring 99 down to 8.
    rec.bandCount = 99;
    EXPECT_EQ (rec.usedBandCount(), 8);

    rec.setBandKnobModCount (40);
    EXPECT_EQ (rec.bandKnobModCount, 32);
    rec.bandKnobModCount = 200;
    EXPECT_EQ (rec.usedBandKnobModCount(), 32);

    NodeChain chain;
    EXPECT_EQ (chain.nodeCount, 0);
    chain.setNodeCount (65);
    EXPECT_EQ (chain.nodeCount, 64);
    chain.setNodeCount (-1);
    EXPECT_EQ (chain.nodeCount, 0);
    chain.nodeCount = 1000;
    EXPECT_EQ (chain.usedNodeCount(), 64);
    chain.nodeCount = -5;
    EXPECT_EQ (chain.usedNodeCount(), 0);
}

TEST (NodeRecordTest, EmptyChainIsSharedWithDefaultRecords)
{
    const auto& empty = getEmptyNodeChain();
    EXPECT_EQ (&empty, &getEmptyNodeChain());
    EXPECT_EQ (empty.nodeCount, 0);
    EXPECT_EQ (empty.nodes[63].type, 0);
    EXPECT_EQ (empty.nodes[63].bandCount, 4);
    EXPECT_NE (empty.nodes[0].id, empty.nodes[1].id);
}

} // namespace
} // namespace lumivarex

// The page's functions for the master effect rack, the branches of FX Split nodes and the modes
// and flags of FX Split and FX Join nodes: errors in the order the page relies on, what each
// change does to the records, engines, markers and edges of the rack, the settings of new
// effects, what is heard, and rack edits made while the audio thread renders through the rack
// (run under ThreadSanitizer with scripts/sanitize.sh thread 'MasterRack*').

#include "graph/NodeFactories.h"
#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/DefaultEffectNode.h"
#include "model/GraphEditOps.h"
#include "support/JsonInspection.h"
#include "support/NodeSettingsPage.h"
#include "support/SignalAnalysis.h"
#include "web/ChainNodeJson.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace lumivarex
{
namespace
{
using namespace test;

// Each test gets its own page. Edits go in through page.call, as the web page makes them, and
// results are read straight from the model and engine behind the page, so a reply of ok is never
// the only evidence.
class MasterRack : public ::testing::Test
{
protected:
    NodeSettingsPage page;

    // The reference is to the live model, so it shows each edit at once. A reference to slots[1]
    // stays with the place, not with the record that was in it.
    const MasterFxSlots& rack() const { return page->model().masterFxSlots; }

    // Replaces the whole rack, so loops call it before each case to start from a known one.
    void fillRack (std::vector<NodeRecord> nodes) { page.setChain (masterRackChainIndex, nodes); }

    // Gives each edge as "id:from>to" in stored order, so comparing one joined string checks the
    // number of edges, their order and both ends.
    juce::StringArray edgeEnds() const
    {
        juce::StringArray ends;
        for (const auto& e : page->model().graphModel.edges)
            ends.add (e.id + ":" + e.fromId + ">" + e.toId);
        return ends;
    }
};

// Needs no page: only the registry is read. The branch and split functions refresh the chains too,
// since they also take "oscIdx" and "nodeIdx" and may change a node in an oscillator chain.
TEST (MasterRackTable, FunctionsAreRegisteredWithTheirWrappers)
{
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    const std::map<juce::String, NativeWrapperKind> expected {
        { "masterFxAddNode", NativeWrapperKind::RefreshMasterFx },
        { "masterFxRemoveNode", NativeWrapperKind::RefreshMasterFx },
        { "masterFxMoveNode", NativeWrapperKind::RefreshMasterFx },
        { "masterFxSetNodeParam", NativeWrapperKind::RefreshMasterFx },
        { "masterFxSetNodeEnabled", NativeWrapperKind::RefreshMasterFx },
        { "masterFxSplitAddBranchNode", NativeWrapperKind::RefreshMasterFxAndChains },
        { "masterFxSplitRemoveBranchNode", NativeWrapperKind::RefreshMasterFxAndChains },
        { "masterFxSplitSetBranchNodeParam", NativeWrapperKind::RefreshMasterFxAndChains },
        { "masterFxSplitSetMode", NativeWrapperKind::RefreshMasterFxAndChains },
        { "masterFxSplitSetBranchFlag", NativeWrapperKind::RefreshMasterFxAndChains },
        { "fxJoinSetMode", NativeWrapperKind::Plain },
        { "fxJoinSetInputFlag", NativeWrapperKind::Plain },
    };
    // Counting catches both mistakes: a name that was not registered reads as 0 below, and one
    // registered twice reads as 2.
    std::map<juce::String, int> seen;
    // Functions outside the expected map are passed over, so adding others to the table does not
    // disturb this test.
    for (const auto& entry : table.getEntries())
        if (const auto it = expected.find (entry.name); it != expected.end())
        {
            ++seen[entry.name];
            EXPECT_EQ (entry.kind, it->second) << entry.name;
        }
    for (const auto& [name, kind] : expected)
        EXPECT_EQ (seen[name], 1) << name;
}

//==============================================================================
// Errors, in the order they are tested; nothing changes after any of them.
TEST_F (MasterRack, ErrorsComeInTheirOrderAndChangeNothing)
{
    // Slots 0 to 7 exist and only slot 3 is a split. Index 8 is therefore the first one out of
    // range, and slots 0 and 2 reach the "not an FxSplit node" answer.
    std::vector<NodeRecord> full (8, makeGainNode ({ 0.5f }));
    full[3] = makeFxSplitNode();
    // One refused call. The flag chooses between the rack of eight above and a rack of three Gain
    // nodes, for which index 3 is the first out of range.
    struct Case
    {
        const char* function;
        NativeArgs args;
        const char* error;
        bool fullRack;
    };
    // Rows that break two rules at once fix the order. Type 39 on a full rack answers with the
    // type, not "rack full"; fromSlot 5 and toSlot 9 are both outside three slots, and fromSlot is
    // named. An omitted "branchIdx" passes the range check, so those rows reach the later errors.
    const std::vector<Case> cases {
        { "masterFxAddNode", NativeArgs {}, "missing args", false },
        { "masterFxAddNode", NativeArgs { juce::var ("text") }, "missing args", false },
        { "masterFxAddNode", argsOf ({ { "typeId", 39 } }), "type not allowed at master", true },
        { "masterFxAddNode", argsOf ({ { "typeId", 15 } }), "type not allowed at master", false },
        { "masterFxAddNode", argsOf ({ { "typeId", 47 } }), "type not allowed at master", false },
        { "masterFxAddNode", argsOf ({ { "typeId", -1 } }), "type not allowed at master", false },
        { "masterFxAddNode", argsOf ({ { "typeId", 24 } }), "rack full", true },
        { "masterFxRemoveNode", argsOf ({ { "slotIdx", 3 } }), "slotIdx out of range", false },   // equal to the count
        { "masterFxRemoveNode", argsOf ({ { "slotIdx", -1 } }), "slotIdx out of range", false },
        { "masterFxMoveNode", argsOf ({ { "fromSlot", 5 }, { "toSlot", 9 } }), "fromSlot out of range", false },
        { "masterFxMoveNode", argsOf ({ { "fromSlot", 0 }, { "toSlot", 3 } }), "toSlot out of range", false },
        { "masterFxSetNodeParam", argsOf ({ { "slotIdx", 3 }, { "value", 1 } }), "slotIdx out of range", false },
        { "masterFxSetNodeEnabled", argsOf ({ { "slotIdx", 8 } }), "slotIdx out of range", true },
        // Branch functions: the branch, then the type (before the node is looked at), then the node.
        { "masterFxSplitAddBranchNode", argsOf ({ { "slotIdx", 9 }, { "branchIdx", 3 }, { "typeId", 37 } }), "branchIdx out of range", false },
        { "masterFxSplitAddBranchNode", argsOf ({ { "slotIdx", 9 }, { "typeId", 37 } }), "no nested splits", false },
        { "masterFxSplitAddBranchNode", argsOf ({ { "slotIdx", 9 }, { "typeId", 15 } }), "type not allowed", false },
        { "masterFxSplitAddBranchNode", argsOf ({ { "slotIdx", 0 }, { "typeId", 1 } }), "not an FxSplit node", false },
        { "masterFxSplitRemoveBranchNode", argsOf ({ { "slotIdx", 3 }, { "branchIdx", -1 } }), "branchIdx out of range", true },
        { "masterFxSplitRemoveBranchNode", argsOf ({ { "slotIdx", 2 } }), "not an FxSplit node", true },
        { "masterFxSplitRemoveBranchNode", argsOf ({ { "slotIdx", 3 } }), "subIdx out of range", true },   // a split with no rack
        { "masterFxSplitSetBranchNodeParam", argsOf ({ { "slotIdx", 3 }, { "subIdx", 0 } }), "subIdx out of range", true },
        { "masterFxSplitSetMode", argsOf ({ { "slotIdx", 8 } }), "nodeIdx out of range", true },
        { "masterFxSplitSetMode", argsOf ({ { "slotIdx", 0 } }), "not an FxSplit node", true },
        { "masterFxSplitSetBranchFlag", argsOf ({ { "slotIdx", 0 }, { "branchIdx", 3 }, { "flag", "gain" } }), "branchIdx out of range", true },
        { "masterFxSplitSetBranchFlag", argsOf ({ { "slotIdx", 8 }, { "flag", "gain" } }), "nodeIdx out of range", true },
        { "masterFxSplitSetBranchFlag", argsOf ({ { "slotIdx", 0 }, { "flag", "gain" } }), "not an FxSplit node", true },
        { "masterFxSplitSetBranchFlag", argsOf ({ { "slotIdx", 3 }, { "flag", "Mute" }, { "value", 1 } }), "unknown flag", true },
        { "fxJoinSetMode", argsOf ({ { "slotIdx", 0 } }), "not an FxJoin node", true },
        { "fxJoinSetInputFlag", argsOf ({ { "slotIdx", 0 }, { "inputIdx", 3 } }), "inputIdx out of range", true },
        { "fxJoinSetInputFlag", argsOf ({ { "slotIdx", 9 } }), "nodeIdx out of range", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + oneLineJson (c.args.isEmpty() ? juce::var() : c.args[0]));
        // The rack is built again for each row, so a call that wrongly changed it cannot spoil the
        // rows after it.
        fillRack (c.fullRack ? full : std::vector<NodeRecord> { makeGainNode(), makeGainNode(), makeGainNode() });
        // Taken after the fill and compared as JSON, so a change to any setting that
        // serializeChain writes shows up, not only a change in the number of slots.
        const auto before = oneLineJson (serializeChain (getChainForEdit (page->model(), masterRackChainIndex)));
        EXPECT_EQ (replyError (page.call (c.function, c.args)), c.error);
        EXPECT_EQ (oneLineJson (serializeChain (getChainForEdit (page->model(), masterRackChainIndex))), before);
    }
}

//==============================================================================
// The settings each new effect starts with, for every type the rack takes: generic parameters
// from the table of defaults, or the settings block of the type.
TEST_F (MasterRack, EachNewEffectHasItsDefaultSettings)
{
    // Each list holds the leading parameters, and those after it must be 0: type 2 expects p[0] =
    // 0.5 and 0 in the rest, and an empty list expects 0 everywhere.
    const std::map<int, std::vector<float>> params {
        { 0, { 1 } }, { 1, { 8000, 0.5f } }, { 2, { 0.5f } }, { 3, {} }, { 4, { -18, 4, 0.01f, 0.1f } }, { 5, {} },
        { 6, { 0.3f, 1.8f, 0.9f, 15, 0.55f, 0.2f, 0.3f, 1 } }, { 7, { 300, 0.55f, 0.45f } }, { 8, { 10, 0.5f } },
        { 9, { 1.2f, 0.6f, 0.5f } }, { 10, { 0.3f, 0, 6, 0.2f, 0, 0, 0, 0.5f } }, { 11, { 0.5f, 0.5f, 0.3f, 1, 0.5f, 0.3f } },
        { 12, { 0.5f } }, { 13, { 0, 0, 0, 220, 2200 } }, { 14, { 7, 0.8f, 0.5f, 1, 0.5f, 0 } },
        { 16, { 1, 10, 0.1f, 0.5f, 0.5f, 1, 0, 1 } }, { 17, { 3, 0, 0.3f, 0, 0.7f, 1 } }, { 18, { 0, 0, -24, 1, -6, 1, 6, 1 } },
        { 19, { 0.5f, 0, 0, 0, 1 } }, { 20, { 0, 1000, 0.707f, 0, 1 } }, { 21, { 1, 3, 0.3f, 0, 0, 0.2f, 0.5f, 0 } },
        // Settings-block types keep their parameters at 0.
        { 27, {} }, { 29, {} }, { 30, {} }, { 31, {} }, { 32, {} }, { 33, {} }, { 35, {} }, { 36, {} },
    };
    // A few values of each block, as the page reads them, checked against the values a new effect must have.
    const std::map<int, std::vector<std::pair<const char*, juce::var>>> blocks {
        { 27, { { "vlimZ.thresholdDb", -6.0 }, { "vlimZ.ceilingDb", -0.3 }, { "vlimZ.character", 5.0 }, { "vlimZ.mode", 1 }, { "vlimZ.truePeak", true } } },
        { 29, { { "rshimG.timeSec", 1.0 }, { "rshimG.feedback", 0.25 }, { "rshimG.mix", 0.4 }, { "rshimG.hiCutHz", 7000.0 }, { "rshimG.intervalSt", 12 } } },
        { 30, { { "reflektG.decay", 1.0 }, { "reflektG.dry", 0.7 }, { "reflektG.rPos", 0.5 } } },
        { 31, { { "traktrvG.size", 0.5 }, { "traktrvG.mix", 0.35 }, { "traktrvG.lpHz", 20000.0 } } },
        { 32, { { "hsynthG.sqrMix", 0.3 }, { "hsynthG.startHz", 200.0 }, { "hsynthG.stopHz", 10000.0 }, { "hsynthG.rateMs", 50.0 } } },
        { 33, { { "pdlyG.timeMs", 375.0 }, { "pdlyG.stereoDelayMs", 125.0 }, { "pdlyG.tempoSync", true }, { "pdlyG.timeDivision", 11 }, { "pdlyG.stereoDetune", true } } },
        { 35, { { "rgrG.timeMs", 375.0 }, { "rgrG.hiCutHz", 8000.0 }, { "rgrG.timeDivision", 11 }, { "rgrG.stereoEnabled", true } } },
        { 36, { { "mullG.drive", 0.35 }, { "mullG.mix", 1.0 }, { "mullG.gateOn", true } } },
    };
    // Types whose node maker gives the settings: the new effect is that node but for its id and mix point.
    const std::map<int, NodeRecord (*)()> makers {
        { 24, makeEqualizerZNode }, { 25, makeMaximizerZNode }, { 26, makeVintageCompressorZNode }, { 28, makeTwinDelayGNode },
        { 34, makeTapeEchoGNode }, { 37, makeFxSplitNode }, { 41, makeHarmonizerNode }, { 42, makeHumanHarmonyNode },
        { 45, makeModulatedFdnReverbGNode },
    };

    // Counts the types that were accepted, for the check after the loop.
    int added = 0;
    // The range starts below 0 and takes in type numbers the rack refuses, so each number gets one
    // of two checks: refused with nothing written, or added with the right settings.
    for (int type = -2; type <= 48; ++type)
    {
        SCOPED_TRACE (type);
        // One Gain node is there first, so the new effect must land in slot 1 and its id can be
        // compared with a neighbour's.
        fillRack ({ makeGainNode() });
        const auto reply = page.call ("masterFxAddNode", argsOf ({ { "typeId", type } }));
        if (! isRackableNodeType (type))
        {
            EXPECT_EQ (replyError (reply), "type not allowed at master");
            // The function that makes default effects must refuse the type as well, and must do so
            // before it writes. The 123 is a mark that would be lost if the record had been reset
            // or partly filled.
            NodeRecord untouched;
            untouched.p[0] = 123.0f;
            EXPECT_FALSE (makeDefaultEffectNode (type, untouched));
            EXPECT_FLOAT_EQ (untouched.p[0], 123.0f);
            continue;
        }
        ++added;
        // Stops here on failure, because the checks below read slot 1 and would otherwise report
        // on a record that was not added.
        ASSERT_EQ (oneLineJson (at (reply, "data")), R"({"slotIdx": 1})") << oneLineJson (reply);
        ASSERT_EQ (rack().slotCount, 2);
        const auto& node = rack().slots[1];
        EXPECT_EQ (node.type, type);
        EXPECT_TRUE (node.enabled);
        EXPECT_FALSE (node.useMixPoint);
        EXPECT_NE (node.id, rack().slots[0].id);

        if (const auto maker = makers.find (type); maker != makers.end())
        {
            // Comparing the JSON of the two nodes covers each field serializeChainNode writes, so
            // these types need no list of values. The maker is called anew for each type, and the
            // two fields meant to differ are levelled first.
            auto made = maker->second();
            made.id = node.id;
            made.useMixPoint = false;
            EXPECT_EQ (oneLineJson (serializeChainNode (node)), oneLineJson (serializeChainNode (made)));
            continue;
        }
        // A type that becomes rackable must be entered in one of the maps. Without this check
        // params.at would throw instead of naming the type through the trace.
        ASSERT_TRUE (params.count (type) == 1);
        const auto& expected = params.at (type);
        // Runs over the whole parameter array, so a value left in a parameter the type does not
        // list fails too.
        for (int i = 0; i < numNodeParams; ++i)
            EXPECT_FLOAT_EQ (node.p[i], i < (int) expected.size() ? expected[(size_t) i] : 0.0f) << "p" << i;
        if (const auto block = blocks.find (type); block != blocks.end())
        {
            // Read through the node's JSON, not the record, so the names the page uses are checked
            // along with the values. A path such as "vlimZ.mode" goes into the settings block and
            // then to its field.
            const auto json = page.nodeJson (masterRackChainIndex, 1);
            for (const auto& [path, value] : block->second)
            {
                const auto actual = at (json, path);
                // Numbers get a tolerance because a value that has passed through a float is not
                // quite the double written in the table: 0.35 is off by about 6e-9.
                if (value.isBool())
                    EXPECT_EQ ((bool) actual, (bool) value) << path;
                else
                    EXPECT_NEAR ((double) actual, (double) value, 1.0e-6) << path;
            }
        }
    }
    // The 29 types in params and the 9 in makers make 38. Without this total, a type that
    // isRackableNodeType wrongly turned down would pass the loop as a correct refusal.
    EXPECT_EQ (added, 38);

    // Without "typeId" the rack gets a Gain node.
    fillRack ({});
    // An object without the key is accepted, unlike a call with no object at all, which answers
    // "missing args".
    EXPECT_EQ (oneLineJson (at (page.call ("masterFxAddNode", "{}"), "data")), R"({"slotIdx": 0})");
    EXPECT_EQ (rack().slots[0].type, (int) NodeType::Gain);
    EXPECT_FLOAT_EQ (rack().slots[0].p[0], 1.0f);
}

// An FX Split node goes into the last free slot; the rack is then full.
TEST_F (MasterRack, AddFillsTheRackUpToEight)
{
    // Seven nodes leave index 7 as the one free slot.
    fillRack (std::vector<NodeRecord> (7, makeGainNode()));
    EXPECT_EQ (oneLineJson (at (page.call ("masterFxAddNode", R"({"typeId": 37})"), "data")), R"({"slotIdx": 7})");
    EXPECT_EQ (rack().slots[7].type, (int) NodeType::FxSplit);
    // Type 1 is allowed in the rack, so only the number of slots can be the reason for this
    // refusal.
    EXPECT_EQ (replyError (page.call ("masterFxAddNode", R"({"typeId": 1})")), "rack full");
    EXPECT_EQ (rack().slotCount, 8);
}

//==============================================================================
// Removing a slot closes the gap: records move down, the freed record becomes a plain Gain
// node, edges follow their records (those to the removed slot go), and the later slots take
// their engines (and running state) down with them; the removed slot's engine starts afresh.
TEST_F (MasterRack, RemoveClosesTheGapAndRenumbersEdges)
{
    // Three different types, so the engine markers show which slot's engine went where.
    const auto a = makeFilterNode ({ 500.0f }), b = makeDelayNode ({ 200.0f }), c = makeChorusNode ({ 1.0f });
    fillRack ({ a, b, c });
    page->model().graphModel.edges.clear();   // the rig's own edge from oscillator 0
    // One edge for each outcome: m0 ends at the slot to be removed, m1 ends at a later slot, and
    // m2 starts from a later slot. Both ends of an edge must be renumbered.
    for (const auto& [id, from, to] : { std::tuple { "m0", "osc-0", "master-fx-0" }, { "m1", "osc-0", "master-fx-1" },
                                        { "m2", "master-fx-2", "master-out" } })
    {
        GraphEdge edge;
        edge.id = id;
        edge.fromId = from;
        edge.toId = to;
        page->model().graphModel.addEdge (edge);
    }
    page.renderSeconds (0.05);   // the engines have run their slots
    // Confirms that rendering has set the markers. The checks after the removal would mean little
    // if no engine had been prepared yet.
    ASSERT_EQ (page->engine().masterFx.preparedType[1], (int) NodeType::Delay);

    ASSERT_TRUE (isOkReply (page.call ("masterFxRemoveNode", R"({"slotIdx": 0})")));
    EXPECT_EQ (rack().slotCount, 2);
    EXPECT_EQ (rack().slots[0].id, b.id);
    EXPECT_EQ (rack().slots[1].id, c.id);
    // Slot 2 now lies past the count. Its record needs an id of its own, or the id of c would
    // stand in both slot 1 and slot 2.
    EXPECT_EQ (rack().slots[2].type, (int) NodeType::Gain);
    EXPECT_NE (rack().slots[2].id, c.id);
    // Nothing is rendered between the call and these checks, so the markers were moved by the
    // removal itself and not set again by the audio code.
    EXPECT_EQ (page->engine().masterFx.preparedType[0], (int) NodeType::Delay);
    EXPECT_EQ (page->engine().masterFx.preparedType[1], (int) NodeType::Chorus);
    // Slot 2 is included although it ran the chorus before: its marker went down to slot 1 and
    // must not stay behind as well.
    for (int slot = 2; slot < 8; ++slot)
        EXPECT_EQ (page->engine().masterFx.preparedType[(size_t) slot], -1) << slot;
    // m0 is gone, the end of m1 went from slot 1 to 0, and the start of m2 from slot 2 to 1.
    EXPECT_EQ (edgeEnds().joinIntoString (" "), "m1:osc-0>master-fx-0 m2:master-fx-1>master-out");
}

// A move exchanges two slots whole: records, engines with their state and markers, and the ids
// edges name; the slots between stay.
TEST_F (MasterRack, MoveExchangesRecordsEnginesAndEdges)
{
    const auto a = makeFilterNode ({ 500.0f }), b = makeDelayNode ({ 200.0f }), c = makeTwinDelayGNode();
    fillRack ({ a, b, c });
    page->model().graphModel.edges.clear();   // the rig's own edge from oscillator 0
    GraphEdge edge;
    edge.id = "to-c";
    edge.fromId = "osc-0";
    edge.toId = "master-fx-2";
    edge.toParamIdx = 1;
    page->model().graphModel.addEdge (edge);
    page.renderSeconds (0.05);
    // The address is kept to compare later, while the two markers are copied, since the move
    // changes what the engine holds.
    const auto* engine0 = &page->engine().masterFx.processors[0];
    const auto markerA = page->engine().masterFx.preparedType[0];
    const auto markerC = page->engine().masterFx.preparedType[2];
    // If both slots had the same marker, an exchange could not be told from no exchange.
    ASSERT_NE (markerA, markerC);
    // Despite its name this is the record of slot 1 as JSON, not the running state of its delay
    // engine.
    const auto delayState = oneLineJson (serializeChainNode (rack().slots[1]));

    ASSERT_TRUE (isOkReply (page.call ("masterFxMoveNode", R"({"fromSlot": 0, "toSlot": 2})")));
    EXPECT_EQ (rack().slots[0].id, c.id);
    EXPECT_EQ (rack().slots[2].id, a.id);
    EXPECT_EQ (oneLineJson (serializeChainNode (rack().slots[1])), delayState);
    EXPECT_EQ (page->engine().masterFx.preparedType[0], markerC);
    EXPECT_EQ (page->engine().masterFx.preparedType[2], markerA);
    EXPECT_EQ (&page->engine().masterFx.processors[0], engine0);   // the block stays; its contents moved
    // The edge named slot 2, where c was, and must now name slot 0, where c went.
    EXPECT_EQ (edgeEnds().joinIntoString (" "), "to-c:osc-0>master-fx-0");

    // The same slot twice changes nothing.
    const auto before = oneLineJson (serializeChain (getChainForEdit (page->model(), masterRackChainIndex)));
    EXPECT_TRUE (isOkReply (page.call ("masterFxMoveNode", R"({"fromSlot": 1, "toSlot": 1})")));
    EXPECT_EQ (oneLineJson (serializeChain (getChainForEdit (page->model(), masterRackChainIndex))), before);
    EXPECT_EQ (page->engine().masterFx.preparedType[0], markerC);
}

// A parameter index outside 0 to 7 is brought to the nearest end, not refused: 12 writes p[7] and
// -3 writes p[0].
TEST_F (MasterRack, ParametersAndEnabledFlag)
{
    fillRack ({ makeDelayNode ({ 200.0f, 0.5f, 0.5f }) });
    EXPECT_TRUE (isOkReply (page.call ("masterFxSetNodeParam", R"({"slotIdx": 0, "paramIdx": 12, "value": 5000})")));
    EXPECT_FLOAT_EQ (rack().slots[0].p[7], 5000.0f);
    EXPECT_TRUE (isOkReply (page.call ("masterFxSetNodeParam", R"({"slotIdx": 0, "paramIdx": -3, "value": 350})")));
    EXPECT_FLOAT_EQ (rack().slots[0].p[0], 350.0f);
    for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        // Passed as values because JSON text cannot express NaN or infinity. The call answers ok
        // but leaves the parameter at the 350 set just before.
        EXPECT_TRUE (isOkReply (page.call ("masterFxSetNodeParam", argsOf ({ { "slotIdx", 0 }, { "paramIdx", 0 }, { "value", bad } }))));
        EXPECT_FLOAT_EQ (rack().slots[0].p[0], 350.0f);
    }
    // With "enabled" left out, a slot that is on is switched off.
    EXPECT_TRUE (isOkReply (page.call ("masterFxSetNodeEnabled", R"({"slotIdx": 0})")));
    EXPECT_FALSE (rack().slots[0].enabled);
    EXPECT_TRUE (isOkReply (page.call ("masterFxSetNodeEnabled", R"({"slotIdx": 0, "enabled": true})")));
    EXPECT_TRUE (rack().slots[0].enabled);
}

// What the rack functions change is heard at the output: a Gain slot at 0 silences the synth,
// switching it off brings the sound back, removing it keeps the sound.
TEST_F (MasterRack, EditsAreHeard)
{
    // The note is never released, so it sounds through all the measurements below.
    page.render (juce::MidiMessage::noteOn (1, 60, 1.0f));
    const double open = rms (page.renderSeconds (0.1));
    // The later checks are ratios to this level and would prove nothing if the synth were silent.
    ASSERT_GT (open, 1.0e-3);

    ASSERT_TRUE (isOkReply (page.call ("masterFxAddNode", R"({"typeId": 0})")));
    ASSERT_TRUE (isOkReply (page.call ("masterFxSetNodeParam", R"({"slotIdx": 0, "paramIdx": 0, "value": 0})")));
    // A short stretch is rendered and dropped after each edit, so the measurement does not include
    // sound from before it.
    page.renderSeconds (0.05);
    // A thousandth of the open level is 60 dB down. The checks for returning sound ask only for
    // half the level, which leaves room for the held note to change as it goes on.
    EXPECT_LT (rms (page.renderSeconds (0.1)), open * 1.0e-3);

    ASSERT_TRUE (isOkReply (page.call ("masterFxSetNodeEnabled", R"({"slotIdx": 0, "enabled": false})")));
    page.renderSeconds (0.05);
    EXPECT_GT (rms (page.renderSeconds (0.1)), open * 0.5);

    // The slot, still at gain 0, is switched on again before it is removed. Otherwise it would
    // already be letting sound through and the removal would show nothing.
    ASSERT_TRUE (isOkReply (page.call ("masterFxSetNodeEnabled", R"({"slotIdx": 0, "enabled": true})")));
    ASSERT_TRUE (isOkReply (page.call ("masterFxRemoveNode", R"({"slotIdx": 0})")));
    page.renderSeconds (0.05);
    EXPECT_GT (rms (page.renderSeconds (0.1)), open * 0.5);
}

//==============================================================================
// FX Split branches: addressed by "slotIdx" in the rack or by "oscIdx" and "nodeIdx" in a chain.
TEST_F (MasterRack, BranchNodesAreAddedRemovedAndSet)
{
    fillRack ({ makeGainNode(), makeGainNode(), makeFxSplitNode() });
    // The branches of a split are looked up by the node's id, not by its slot.
    const auto splitId = rack().slots[2].id;
    // Adding types 0 to 7 in order makes each node's type equal to its index, so the shift after
    // the removal below can be read from the types.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (oneLineJson (at (page.call ("masterFxSplitAddBranchNode", argsOf ({ { "slotIdx", 2 }, { "branchIdx", 1 }, { "typeId", i } })), "data")),
                   "{\"subIdx\": " + juce::String (i) + "}");
    EXPECT_EQ (replyError (page.call ("masterFxSplitAddBranchNode", R"({"slotIdx": 2, "branchIdx": 1, "typeId": 1})")), "branch full");
    // Branch 0 still takes a node while branch 1 is full, so the limit of eight is for each
    // branch.
    EXPECT_EQ (oneLineJson (at (page.call ("masterFxSplitAddBranchNode", R"({"slotIdx": 2, "branchIdx": 0, "typeId": 29})"), "data")),
               R"({"subIdx": 0})");
    // Kept as a reference, so the checks below see what each later call did to the same stored
    // branches.
    const auto& stored = findSplitRack (page->model(), splitId);
    EXPECT_EQ (stored.nodeCount[1], 8);
    EXPECT_EQ (stored.branches[1][3].type, 3);
    EXPECT_FALSE (stored.branches[0][0].useMixPoint);
    EXPECT_EQ (stored.branches[0][0].rsg_intervalSt, 12);

    // The nodes after index 0 move down one: types 0 to 7 become 1 to 7. The freed last place is
    // blank, with p[0] = 0, unlike a newly added Gain node, which starts at 1.
    EXPECT_TRUE (isOkReply (page.call ("masterFxSplitRemoveBranchNode", R"({"slotIdx": 2, "branchIdx": 1, "subIdx": 0})")));
    EXPECT_EQ (stored.nodeCount[1], 7);
    EXPECT_EQ (stored.branches[1][0].type, 1);
    EXPECT_EQ (stored.branches[1][1].type, 2);
    EXPECT_EQ (stored.branches[1][7].type, 0);
    EXPECT_FLOAT_EQ (stored.branches[1][7].p[0], 0.0f);
    // Index 7 was valid before the removal and now equals the count.
    EXPECT_EQ (replyError (page.call ("masterFxSplitRemoveBranchNode", R"({"slotIdx": 2, "branchIdx": 1, "subIdx": 7})")), "subIdx out of range");

    // Branch parameters limit the index as rack slots do: 9 writes p[7].
    EXPECT_TRUE (isOkReply (page.call ("masterFxSplitSetBranchNodeParam", R"({"slotIdx": 2, "branchIdx": 1, "subIdx": 1, "paramIdx": 9, "value": 77})")));
    EXPECT_FLOAT_EQ (stored.branches[1][1].p[7], 77.0f);

    // In an oscillator chain.
    page.setChain (3, { makeGainNode(), makeGainNode(), makeGainNode(), makeGainNode(), makeGainNode(), makeFxSplitNode() });
    EXPECT_TRUE (isOkReply (page.call ("masterFxSplitAddBranchNode", R"({"oscIdx": 3, "nodeIdx": 5, "branchIdx": 2, "typeId": 36})")));
    EXPECT_EQ (findSplitRack (page->model(), page->model().chains[3].nodes[5].id).branches[2][0].type, (int) NodeType::MulhollandDriveG);
    // Node 4 is a Gain node right before the split, so this shows that "nodeIdx" is followed and
    // not the first split found in the chain.
    EXPECT_EQ (replyError (page.call ("masterFxSplitAddBranchNode", R"({"oscIdx": 3, "nodeIdx": 4, "typeId": 36})")), "not an FxSplit node");
}

TEST_F (MasterRack, SplitAndJoinModesAndFlags)
{
    // A split node with only its type changed. Setting the mode works on both split types, but the
    // branch flags are refused for this one.
    auto v2 = makeFxSplitNode();
    v2.type = NodeType::FxSplitV2;
    NodeRecord join;
    join.type = NodeType::FxJoin;
    page.setChain (1, { makeFxSplitNode(), v2, join });
    // Returns a copy of the record, so it must be called again after each edit to see the change.
    auto node = [&] (int i) { return page->model().chains[1].nodes[i]; };
    // Sends the calls to chain 1, node 0 unless the JSON names another "nodeIdx".
    auto call = [&] (const char* function, const char* json) { return page.call (function, argumentsAt (json, 1, 0)); };

    // Modes are limited, not refused: 7 becomes 3 and -1 becomes 0.
    EXPECT_TRUE (isOkReply (call ("masterFxSplitSetMode", R"({"mode": 7})")));
    EXPECT_EQ (node (0).fxs_mode, 3);
    EXPECT_TRUE (isOkReply (call ("masterFxSplitSetMode", R"({"mode": -1})")));
    EXPECT_EQ (node (0).fxs_mode, 0);
    EXPECT_TRUE (isOkReply (call ("masterFxSplitSetMode", R"({"nodeIdx": 1, "mode": 2})")));
    EXPECT_EQ (node (1).fxs_mode, 2);
    EXPECT_EQ (replyError (call ("masterFxSplitSetBranchFlag", R"({"nodeIdx": 1, "flag": "gain"})")), "not an FxSplit node");

    // Gains are limited at both ends: 3.5 becomes 2 here, and -1 becomes 0 for the join input
    // below.
    EXPECT_TRUE (isOkReply (call ("masterFxSplitSetBranchFlag", R"({"branchIdx": 1, "flag": "gain", "value": 3.5})")));
    EXPECT_FLOAT_EQ (node (0).fxs_gain[1], 2.0f);
    EXPECT_TRUE (isOkReply (call ("masterFxSplitSetBranchFlag", R"({"branchIdx": 2, "flag": "mute", "value": 1})")));
    EXPECT_TRUE (node (0).fxs_mute[2]);
    EXPECT_TRUE (isOkReply (call ("masterFxSplitSetBranchFlag", R"({"branchIdx": 2, "flag": "mute"})")));
    EXPECT_FALSE (node (0).fxs_mute[2]);
    // Any number but 0 turns a flag on, even a negative one, while a missing value turned mute off
    // just above.
    EXPECT_TRUE (isOkReply (call ("masterFxSplitSetBranchFlag", R"({"branchIdx": 0, "flag": "solo", "value": -2})")));
    EXPECT_TRUE (node (0).fxs_solo[0]);
    EXPECT_EQ (replyError (call ("masterFxSplitSetBranchFlag", R"({"flag": "Mute", "value": 1})")), "unknown flag");
    // NaN is answered with ok but not stored: branch 0, whose gain no earlier call has set, still
    // reads 1. The call leaves out "nodeIdx" and "branchIdx", and both count as 0.
    EXPECT_TRUE (isOkReply (page.call ("masterFxSplitSetBranchFlag",
                                       argsOf ({ { "oscIdx", 1 }, { "flag", "gain" }, { "value", std::numeric_limits<double>::quiet_NaN() } }))));
    EXPECT_FLOAT_EQ (node (0).fxs_gain[0], 1.0f);

    // A join has a lower top mode than a split: 2 becomes 1.
    EXPECT_TRUE (isOkReply (call ("fxJoinSetMode", R"({"nodeIdx": 2, "mode": 2})")));
    EXPECT_EQ (node (2).fxj_mode, 1);
    EXPECT_TRUE (isOkReply (call ("fxJoinSetInputFlag", R"({"nodeIdx": 2, "inputIdx": 2, "flag": "gain", "value": -1})")));
    EXPECT_FLOAT_EQ (node (2).fxj_gain[2], 0.0f);
    EXPECT_TRUE (isOkReply (call ("fxJoinSetInputFlag", R"({"nodeIdx": 2, "inputIdx": 1, "flag": "solo", "value": true})")));
    EXPECT_TRUE (node (2).fxj_solo[1]);
    EXPECT_EQ (replyError (call ("fxJoinSetMode", R"({"nodeIdx": 0})")), "not an FxJoin node");
}

// A branch parameter reaches the FX Split engine: both branches of a mode-0 split in the rack
// hold a Gain node, and setting both to 0 silences the output.
TEST_F (MasterRack, BranchParametersAreHeard)
{
    auto split = makeFxSplitNode();
    split.fxs_mode = 0;
    fillRack ({ split });
    // The added Gain nodes start at 1, so the level measured next is that of both branches open.
    for (int branch = 0; branch < 2; ++branch)
        ASSERT_TRUE (isOkReply (page.call ("masterFxSplitAddBranchNode", argsOf ({ { "slotIdx", 0 }, { "branchIdx", branch }, { "typeId", 0 } }))));
    page.render (juce::MidiMessage::noteOn (1, 60, 1.0f));
    page.renderSeconds (0.05);
    const double open = rms (page.renderSeconds (0.1));
    ASSERT_GT (open, 1.0e-3);

    // "paramIdx" is left out and counts as 0, the gain. Both branches must be set, since one left
    // at 1 would still be heard.
    for (int branch = 0; branch < 2; ++branch)
        ASSERT_TRUE (isOkReply (page.call ("masterFxSplitSetBranchNodeParam",
                                           argsOf ({ { "slotIdx", 0 }, { "branchIdx", branch }, { "subIdx", 0 }, { "value", 0.0 } }))));
    page.renderSeconds (0.05);
    EXPECT_LT (rms (page.renderSeconds (0.1)), open * 1.0e-3);
}

//==============================================================================
// Rack edits in a loop while the audio thread renders notes through the rack.
TEST (MasterRackWhileRendering, EditsNeverMeetTheAudioThread)
{
    NodeSettingsPage page;
    // Declared after the page it renders, so it is destroyed first and the page outlives the audio
    // thread.
    BackgroundAudio audio (*page, page.block);
    // All of these are allowed in the rack, so an add can be refused only because the rack is
    // full.
    const int types[] { 0, 6, 7, 10, 24, 25, 28, 29, 33, 34, 35, 37, 45 };
    int calls = 0;
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    // Makes at least 300 calls, then goes on until 50 blocks have been rendered or 1.5 seconds
    // have passed, so a slow machine still gets some overlap but cannot hang the test.
    while (calls < 300 || (juce::Time::getMillisecondCounter() < until && audio.blocks.load() < 50))
    {
        const int count = page->model().masterFxSlots.slotCount;
        juce::var reply;
        // Five calls make a round of two adds, a move, a parameter and a removal, so the rack
        // grows by one each round. Once a round starts with seven slots, the first add makes
        // eight, the second answers "rack full", and the removal brings it back to seven. The max
        // with 1 avoids a remainder by zero when the rack is empty.
        switch (calls % 5)
        {
            case 0:
            case 1: reply = page.call ("masterFxAddNode", argsOf ({ { "typeId", types[(size_t) (calls / 5) % std::size (types)] } })); break;
            case 2: reply = page.call ("masterFxMoveNode", argsOf ({ { "fromSlot", calls % std::max (1, count) }, { "toSlot", 0 } })); break;
            case 3: reply = page.call ("masterFxSetNodeParam", argsOf ({ { "slotIdx", 0 }, { "paramIdx", calls % 8 }, { "value", 0.5 } })); break;
            default: reply = page.call ("masterFxRemoveNode", argsOf ({ { "slotIdx", (calls * 7) % std::max (1, count) } })); break;
        }
        // With no slots, a move, parameter or removal has nothing to act on, so its reply is not
        // checked.
        if (count > 0 || calls % 5 < 2)
            ASSERT_TRUE (isOkReply (reply) || replyError (reply) == "rack full") << oneLineJson (reply);
        ++calls;
    }
    // The audio is stopped before the totals are read, so they no longer change between the
    // checks.
    audio.stop();

    // Without enough rendered blocks the edits would hardly have run alongside the audio, and a
    // count of no bad blocks would say little.
    EXPECT_GT (audio.blocks.load(), 10);
    EXPECT_EQ (audio.badBlocks.load(), 0);
}
} // namespace
} // namespace lumivarex

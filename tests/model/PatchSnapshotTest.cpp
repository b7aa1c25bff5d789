// What counts as a change of the patch: records that hold the same values are the same, whatever
// their padding bytes hold.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeType.h"
#include "model/PatchSnapshot.h"
#include "support/RecordPadding.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace lumivarex
{
namespace
{
const NodeUuid& fixedId()
{
    static const NodeUuid id = NodeUuid::generate();
    return id;
}

// A Filter node made over memory that held `fill`: the same values whatever `fill` is.
NodeRecord& filterOver (NodeRecord& place, unsigned char fill)
{
    test::remakeOver (place, fill);
    place.id = fixedId();
    place.type = NodeType::Filter;
    place.p[0] = 900.0f;
    return place;
}

PatchSnapshot::Records& oneNode (std::optional<PatchSnapshot::Records>& part, unsigned char fill)
{
    part.emplace();
    part->count = 1;
    filterOver (part->nodes[0], fill);
    return *part;
}

struct PaddingCase
{
    const char* label;
    // Puts the part into the snapshot, made over memory that held `fill`.
    void (*place) (PatchSnapshot& s, unsigned char fill);
};

void PrintTo (const PaddingCase& c, std::ostream* os) { *os << c.label; }

class PatchChangeOfPaddingOnly : public ::testing::TestWithParam<PaddingCase>
{
};

TEST_P (PatchChangeOfPaddingOnly, IsNoChange)
{
    PatchSnapshot before, after;
    GetParam().place (before, 0xAA);
    GetParam().place (after, 0x55);
    EXPECT_EQ (findPatchChange (before, after), nullptr) << "an edit that changed no value would be an undo step";
}

INSTANTIATE_TEST_SUITE_P (
    Parts,
    PatchChangeOfPaddingOnly,
    ::testing::Values (
        PaddingCase { "ChainNode", [] (PatchSnapshot& s, unsigned char fill) { oneNode (s.chains[2], fill); } },
        PaddingCase { "MasterRackNode", [] (PatchSnapshot& s, unsigned char fill) { oneNode (s.masterRack, fill); } },
        PaddingCase { "SplitRackNode",
                      [] (PatchSnapshot& s, unsigned char fill)
                      {
                          auto& branch = s.splitRacks[fixedId()][1];
                          filterOver (branch.emplace_back(), fill);
                      } },
        PaddingCase { "MidiNode",
                      [] (PatchSnapshot& s, unsigned char fill)
                      {
                          auto& node = test::remakeOver (s.midiNodes.emplace (1).front(), fill);
                          node.id = fixedId();
                      } },
        PaddingCase { "ModulationNodeCurve",
                      [] (PatchSnapshot& s, unsigned char fill)
                      {
                          auto& node = s.modulationNodes.emplace (1).front();
                          node.id = "mod-1";
                          test::remakeOver (node.settings, fill);
                      } },
        PaddingCase { "OscillatorModulations",
                      [] (PatchSnapshot& s, unsigned char fill)
                      {
                          for (auto& m : s.oscMods[3])
                              test::remakeOver (m, fill);
                      } },
        PaddingCase { "DrawnWave", [] (PatchSnapshot& s, unsigned char fill) { test::remakeOver (s.oscShapes[5], fill); } }),
    [] (const auto& c) { return std::string (c.param.label); });

// One value moved: the step is named after it, not after the node's modulations, whose padding
// alone differs.
TEST (PatchChangeName, AMovedValueIsNamedAfterItEvenWhenTheModulationsPaddingDiffers)
{
    test::ProcessorRig rig;
    PatchSnapshot before, after;
    oneNode (before.chains[0], 0xAA);
    oneNode (after.chains[0], 0x55).nodes.at (0).p[0] = 1200.0f;
    const auto change = findPatchChange (before, after);
    ASSERT_NE (change, nullptr);
    const auto label = describePatchChange (*change, rig->model());
    EXPECT_EQ (label.name, "Filter Cutoff");
    EXPECT_TRUE (label.key.endsWith ("/0")) << label.key;
}
} // namespace
} // namespace lumivarex

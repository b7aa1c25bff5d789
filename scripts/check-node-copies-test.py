#!/usr/bin/env python3
"""Runs check-node-copies.py on small source trees: a copy into a new node around the one place,
and a one place that leaves a slot field (also one added later) as the source's, must fail it;
records made afresh and copies through the one place must not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-node-copies.py")

RECORD = """struct NodeCommonFields
{
    NodeUuid id;
    int32_t pluginSlot = -1;
    int32_t sampleRackSlot = -1;
};
struct EqZBand
{
    static constexpr uint8_t freeSlot = 255;
};
"""

ONE_PLACE = """void takeOwnHoldings (SynthModel& model, NodeRecord& copy)
{
    copy.sampleRackSlot = model.sampleRackBank.claimCopyOf (copy.sampleRackSlot, copy.id);
    copy.pluginSlot = -1;
}
"""

USES = """NodeRecord makeBaseNode (int32_t type)
{
    NodeRecord rec;
    rec.id = NodeUuid::generate();
    return rec;
}

NativeReply duplicateNode (SynthProcessor& processor, int node)
{
    auto& copy = chain->nodes[node + 1];
    copy = chain->nodes[node];
    copy.id = NodeUuid::generate();
    takeOwnHoldings (processor.model(), copy);
}
"""


class NodeCopies(PlantedTree):
    CHECK = CHECK

    def plant_tree(self, record=RECORD, one_place=ONE_PLACE, uses=USES):
        self.write("graph/NodeRecord.h", record)
        self.write("model/ChainNodeEdits.cpp", one_place)
        self.write("web/functions/ChainNodeFunctions.cpp", uses)

    def test_copies_through_the_one_place_pass(self):
        self.plant_tree()
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertIn("2 slot fields", out)

    def test_every_copy_keeping_a_place_fails(self):
        cases = {
            "a chain node copied around the one place": (RECORD, ONE_PLACE, USES.replace(
                "    takeOwnHoldings (processor.model(), copy);\n", ""), "duplicateNode copies a record"),
            "records copied in a loop": (RECORD, ONE_PLACE, USES + """
int duplicateOscillator (SynthModel& model, int source)
{
    auto chain = std::make_unique<NodeChain> (getChainForEdit (model, source));
    for (int k = 0; k < count; ++k)
        chain->nodes[k].id = NodeUuid::generate();
}
""", "duplicateOscillator copies a record"),
            "a copy made from an existing record": (RECORD, ONE_PLACE, USES + """
void pasteNode (SynthModel& model, const NodeRecord& source)
{
    NodeRecord pasted = source;
    pasted.id = NodeUuid::generate();
}
""", "pasteNode copies a record"),
            "the one place leaving a slot": (RECORD, ONE_PLACE.replace("    copy.pluginSlot = -1;\n", ""), USES,
                                             "leaves pluginSlot as the source's"),
            "a slot kind added later": (RECORD.replace("    int32_t sampleRackSlot = -1;\n",
                                                       "    int32_t sampleRackSlot = -1;\n    int32_t granularSlot = -1;\n"),
                                        ONE_PLACE, USES, "leaves granularSlot as the source's"),
        }
        for label, (record, one_place, uses, expected) in cases.items():
            with self.subTest(label):
                self.tearDown()
                self.setUp()
                self.plant_tree(record, one_place, uses)
                code, out = self.run_check()
                self.assertNotEqual(code, 0, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()

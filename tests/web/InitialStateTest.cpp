// The snapshot the page asks for first: its keys, the parameters with the oscillator switches, the
// chains and master rack in their event forms, drawn waveforms in percent and the editor values.

#include "engine/ParamDefs.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "web/ChainNodeJson.h"
#include "web/GraphJson.h"
#include "web/InitialState.h"
#include "web/LibraryJson.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using test::at;
using test::keysOf;
using test::oneLineJson;

class InitialState : public test::FunctionPageTest
{
protected:
    // Clears the recorder first so the sequence check sees this call alone, and passes an argument
    // that must not disturb the reply. The checks are EXPECT and not ASSERT because a gtest ASSERT
    // returns without a value, which a method returning juce::var can't do.
    juce::var snapshot()
    {
        rig.page.clear();
        const auto reply = rig.page.callAndWait ("getInitialState", "{\"ignored\": 1}");
        EXPECT_EQ (keysOf (reply), juce::StringArray ({ "ok", "data" }));
        // Plain: the reply is all the page gets.
        EXPECT_EQ (rig.page.sequence(), juce::StringArray ({ "reply getInitialState" }));
        return reply["data"];
    }
};

TEST_F (InitialState, HoldsEveryPartInItsOrderWithTheParametersAndSwitchesLast)
{
    // Just two of the eight switches are on, so a reply that sent one constant for all of them
    // would fail the loop further down.
    for (int osc = 0; osc < 8; ++osc)
        synth().model().setOscEnabled (osc, osc == 0 || osc == 5);
    synth().model().visibleOscCount = 3;
    synth().engine().keyboardNotesEnabled = false;
    synth().parameters.getParameter ("master_volume")->setValueNotifyingHost (0.3f);

    const auto state = snapshot();
    EXPECT_EQ (keysOf (state), juce::StringArray ({ "params", "chains", "masterFx", "sampleRacks", "sampleInstruments", "drums", "mods",
                                                    "pluginNodes", "pluginMetadataVersion", "customShapes", "presets", "midiLearn",
                                                    "masterVolume", "visibleOscCount", "maxOscCount", "graph", "keyboardNotesEnabled",
                                                    "descriptions" }));
    EXPECT_EQ (keysOf (state["descriptions"]), juce::StringArray ({ "params", "nodeTypes" }));

    const auto params = keysOf (state["params"]);
    // 187 keys are the 179 defined parameters plus eight switches. Both sizes are asserted first
    // because the loops index by these numbers.
    ASSERT_EQ (getParamDefs().size(), 179u);
    ASSERT_EQ (params.size(), 187);
    for (int i = 0; i < 179; ++i)
        EXPECT_EQ (params[i], getParamDefs()[(size_t) i].id) << i;
    for (int osc = 0; osc < 8; ++osc)
    {
        // Ids count oscillators from one while the model counts from zero: index 5 is
        // "osc_6_enabled" and stands at position 184.
        const auto key = "osc_" + juce::String (osc + 1) + "_enabled";
        EXPECT_EQ (params[179 + osc], key);
        // The switch has to be a JSON integer, 1 or 0. A boolean would convert to the same number
        // in the next check, so the type is tested by itself.
        EXPECT_TRUE (state["params"][key.toRawUTF8()].isInt()) << key;
        EXPECT_EQ ((int) state["params"][key.toRawUTF8()], osc == 0 || osc == 5 ? 1 : 0) << key;
    }
    EXPECT_FLOAT_EQ ((float) (double) state["params"]["amp_level"], synth().parameters.getParameter ("amp_level")->getValue());
    EXPECT_EQ ((double) state["masterVolume"], (double) state["params"]["master_volume"]);
    EXPECT_FLOAT_EQ ((float) (double) state["masterVolume"], 0.3f);

    EXPECT_EQ (state["chains"].size(), 8);
    EXPECT_EQ (oneLineJson (state["sampleRacks"]), "[]");
    EXPECT_EQ (oneLineJson (state["sampleInstruments"]), "[]");
    EXPECT_EQ (oneLineJson (state["drums"]), "[]");
    EXPECT_EQ (oneLineJson (state["pluginNodes"]), "[]");
    ASSERT_EQ (state["mods"].size(), 8);
    // Reading the last entry of the last row shows that the 8 by 12 table is filled to its far
    // corner.
    EXPECT_EQ (state["mods"][7].size(), 12);
    EXPECT_EQ (at (state, "mods.7.11.shapeTab").toString(), "Custom");
    EXPECT_EQ ((int) state["visibleOscCount"], 3);
    EXPECT_EQ ((int) state["maxOscCount"], 8);
    EXPECT_FALSE ((bool) state["keyboardNotesEnabled"]);
    EXPECT_EQ ((int) state["pluginMetadataVersion"], synth().model().pluginMetadataVersion.load());
    EXPECT_EQ (keysOf (state["presets"]), juce::StringArray ({ "banks", "presets", "currentBankId", "currentPresetId" }));
    EXPECT_EQ ((int) at (state, "presets.currentBankId"), 0);
    EXPECT_EQ (oneLineJson (state["midiLearn"]), oneLineJson (serializeMidiLearnState (synth())));

    // The graph in the snapshot's own form: the view and window size come last.
    const auto graphKeys = keysOf (state["graph"]);
    EXPECT_EQ (graphKeys[graphKeys.size() - 2], "viewport");
    EXPECT_EQ (graphKeys[graphKeys.size() - 1], "windowSize");
    EXPECT_EQ (oneLineJson (state["graph"]), oneLineJson (serializeGraph (synth(), GraphJsonForm::initialState)));
}

TEST_F (InitialState, ChainsAndMasterRackCarryTheirSplitBranchesAndLimitedCounts)
{
    // The node in slot 3 has to exist before its split rack is asked for, since the rack is found
    // by that node's id. commitChainEdit comes last, after the nodes and the branch are filled in.
    auto& chain = getChainForEdit (synth().model(), 2);
    chain.nodeCount = 4;
    for (int i = 0; i < 3; ++i)
        chain.nodes[i] = makeGainNode();
    chain.nodes[3] = makeFxSplitNode();
    auto& rack = getOrCreateSplitRack (synth().model(), chain.nodes[3].id);
    rack.nodeCount[1] = 1;
    rack.branches[1][0] = makeTapeEchoGNode();
    commitChainEdit (synth().model(), 2, chain);

    const auto state = snapshot();
    EXPECT_EQ (at (state, "chains.2.nodes.3.branches.1.0.type").toString(), "Tape Echo - G");
    EXPECT_TRUE (at (state, "chains.2.nodes.2.branches").isVoid());
    for (int osc = 0; osc < 8; ++osc)
        EXPECT_EQ (oneLineJson (state["chains"][osc]), oneLineJson (serializeOscillatorChain (synth(), osc))) << osc;

    struct Case
    {
        int stored;
        int slots;
    };
    // The stored count is limited to 0 to 8 on its way out: 9 gives eight slots, -1 gives none and
    // 2 stays 2. The slots array has to follow the limited number, not the stored one.
    for (const auto& c : { Case { 9, 8 }, Case { -1, 0 }, Case { 2, 2 } })
    {
        synth().model().masterFxSlots.slotCount = c.stored;
        const auto master = snapshot()["masterFx"];
        EXPECT_EQ (keysOf (master), juce::StringArray ({ "slotCount", "slots" }));
        EXPECT_EQ ((int) master["slotCount"], c.slots) << c.stored;
        EXPECT_EQ (master["slots"].size(), c.slots) << c.stored;
    }
}

TEST_F (InitialState, DrawnWaveformsComeInPercentAndShapesOfFewerThanTwoPointsAsNull)
{
    // Record values are fractions and the page's are percent: y -1 becomes -100 and ctrlBY 0.125
    // becomes 12.5. Point 0 isn't set, so the expected [0, 0] rests on the record's defaults. Two
    // points span one segment, hence one entry in each segment list.
    CustomShapeRecord shape;
    shape.pointCount = 2;
    shape.pointX[1] = 0.5f;
    shape.pointY[1] = -1.0f;
    shape.segmentTypes[0] = 2;
    shape.ctrlAX[0] = 0.25f;
    shape.ctrlBY[0] = 0.125f;
    synth().model().oscData.setOscCustomShape (1, shape);
    CustomShapeRecord single;
    single.pointCount = 1;
    synth().model().oscData.setOscCustomShape (2, single);

    const auto shapes = snapshot()["customShapes"];
    ASSERT_EQ (shapes.size(), 8);
    // Oscillator 0 was given no shape here and oscillator 2 has a single point, which spans no
    // segment; both have to come out as null.
    EXPECT_TRUE (shapes[0].isVoid());
    EXPECT_TRUE (shapes[2].isVoid());
    EXPECT_EQ (oneLineJson (shapes[1]),
               "{\"points\": [[0.0, 0.0], [50.0, -100.0]], \"pointCount\": 2, \"segmentTypes\": [2], "
               "\"ctrlA\": [[25.0, 0.0]], \"ctrlB\": [[0.0, 12.5]]}");

    // What the page draws comes back as it was drawn, to float precision.
    const auto drawn = juce::JSON::parse ("{\"points\": [[0, 10], [40, -30], [100, 0]], \"segmentTypes\": [1, 2], "
                                          "\"ctrlA\": [[20, 50], [60, -50]], \"ctrlB\": [[30, 25], [80, 75]]}");
    // substring (1) drops the opening brace of the drawn object so its keys can follow oscIdx
    // inside one object.
    rig.page.callAndWait ("oscSetCustomWaveform", "{\"oscIdx\": 3, " + oneLineJson (drawn).substring (1));
    const auto back = snapshot()["customShapes"][3];
    EXPECT_EQ ((int) back["pointCount"], 3);
    EXPECT_EQ (oneLineJson (back["segmentTypes"]), "[1, 2]");
    // Percent values pass through float fractions, so 30 is kept as 0.3f and returns as about
    // 30.000001. An exact comparison would fail, a tolerance of 1e-4 does not.
    for (const char* key : { "points", "ctrlA", "ctrlB" })
        for (int i = 0; i < drawn[key].size(); ++i)
            for (int k = 0; k < 2; ++k)
                EXPECT_NEAR ((double) back[key][i][k], (double) drawn[key][i][k], 1.0e-4) << key << i << k;
}
} // namespace
} // namespace lumivarex

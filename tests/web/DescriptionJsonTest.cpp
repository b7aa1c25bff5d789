// What the page is told each value is: every host parameter and every value of every node type
// with a name, a range, a unit, a skew and, for stepped choices, a name for each step; values kept
// in a settings block point at the node object's key that holds them.

#include "dsp/NodeParamInfo.h"
#include "engine/ParamDefs.h"
#include "graph/NodeType.h"
#include "model/ChainNodeEdits.h"
#include "web/ChainNodeJson.h"
#include "web/DescriptionJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace lumivarex
{
namespace
{
TEST (DescriptionJson, EveryHostParameterIsDescribedWithAUniqueTitleAndANameForEachStep)
{
    const auto described = serializeParamDescriptions();
    const auto& defs = getParamDefs();
    ASSERT_EQ (described.size(), (int) defs.size());

    std::set<juce::String> titles;
    for (int i = 0; i < described.size(); ++i)
    {
        const auto& d = described[i];
        const auto& def = defs[(size_t) i];
        SCOPED_TRACE (def.id);
        EXPECT_EQ (d["id"].toString(), def.id);
        EXPECT_EQ (d["name"].toString(), def.name);
        EXPECT_FLOAT_EQ ((float) (double) d["min"], def.min);
        EXPECT_FLOAT_EQ ((float) (double) d["max"], def.max);
        EXPECT_FLOAT_EQ ((float) (double) d["skew"], def.stepped ? 1.0f : skewForCurveKind (def.curveKind));
        EXPECT_TRUE (titles.insert (d["title"].toString()).second) << "a second " << d["title"].toString();
        EXPECT_TRUE (d["title"].toString().endsWith (def.name));
        if (d.hasProperty ("choices"))
        {
            EXPECT_TRUE (def.stepped);
            EXPECT_EQ (d["choices"].size(), (int) (def.max - def.min) + 1);
        }
    }

    // The values a person picks by name: the wave, both warp modes and sources.
    const auto choicesOf = [&] (const char* id)
    {
        for (const auto& d : *described.getArray())
            if (d["id"].toString() == id)
                return juce::JSON::toString (d["choices"], true);
        return juce::String();
    };
    EXPECT_EQ (choicesOf ("osc_1_shapeTab"), R"(["Sine", "Triangle", "Square", "Saw", "Noise", "Drawn"])");
    EXPECT_TRUE (choicesOf ("osc_2_warp1Mode").startsWith (R"(["None", "Sync",)")) << choicesOf ("osc_2_warp1Mode");
    EXPECT_TRUE (choicesOf ("osc_2_warp1Mode").endsWith (R"("FM", "PM", "AM", "Ring"])"));
    EXPECT_TRUE (choicesOf ("osc_8_warp2Source").startsWith (R"(["Osc 1", "Osc 2",)"));
    EXPECT_EQ (choicesOf ("osc_1_phaseRand"), R"(["Off", "On"])");
}

TEST (DescriptionJson, EveryNodeTypesValuesAreDescribedWhereTheNodeObjectHoldsThem)
{
    const auto types = serializeNodeTypeDescriptions();
    ASSERT_EQ (types.size(), numNodeTypes);
    int blockValues = 0;
    for (int type = firstNodeType; type <= lastNodeType; ++type)
    {
        const auto& t = types[type];
        SCOPED_TRACE (webNodeTypeName (type));
        EXPECT_EQ (t["type"].toString(), webNodeTypeName (type));
        const auto& params = getNodeTypeParams (type);
        ASSERT_EQ (t["params"].size(), params.count());

        // A node of the type with each value set through its description shows the value where
        // the description says.
        auto record = makeNewChainNode (type);
        for (const auto& p : *t["params"].getArray())
        {
            const int index = p["index"];
            const auto& info = params.params[index];
            EXPECT_EQ (p["name"].toString(), info.name);
            EXPECT_LT ((double) p["min"], (double) p["max"]);
            if (p.hasProperty ("choices"))
            {
                EXPECT_TRUE ((bool) p["whole"]);
                EXPECT_EQ (p["choices"].size(), (int) ((double) p["max"] - (double) p["min"]) + 1);
            }
            writeNodeParam (record, index, (float) (double) p["max"]);
        }
        const auto node = serializeChainNode (record);
        for (const auto& p : *t["params"].getArray())
        {
            const auto shown = p.hasProperty ("block") ? node[p["block"].toString().toRawUTF8()][p["key"].toString().toRawUTF8()]
                                                       : node["params"][(int) p["index"]];
            EXPECT_FLOAT_EQ ((float) (double) shown, (float) (double) p["max"]) << p["name"].toString();
            blockValues += p.hasProperty ("block") ? 1 : 0;
        }
    }
    EXPECT_GT (blockValues, 60);

    // A Filter's kind is one of its values, picked by name; a cutoff turns by ratios.
    const auto& filter = types[NodeType::Filter]["params"];
    EXPECT_EQ (juce::JSON::toString (filter[2]["choices"], true), R"(["LP", "HP", "BP"])");
    EXPECT_NEAR ((double) filter[0]["skew"], std::log (0.5) / std::log ((std::sqrt (20.0 * 20000.0) - 20.0) / 19980.0), 1e-4);
    EXPECT_EQ ((double) filter[1]["skew"], 1.0);
}
} // namespace
} // namespace lumivarex

#include "dsp/NodeParamInfo.h"

#include "dsp/ParameterSlots.h"
#include "graph/NodeType.h"
#include "model/ChainNodeEdits.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lumivarex
{
namespace
{
// Types whose settings are no values: a scope, a hosted plug-in, samples, a plain joiner.
bool hasNoValues (int type)
{
    return type == NodeType::Oscilloscope || type == NodeType::Vst3Plugin || type == NodeType::SampleRack
        || type == NodeType::SampleInstrument || type == NodeType::Joiner || type == NodeType::Drums;
}

TEST (NodeParamInfo, EveryTypeWithValuesDescribesThemWithARangeHoldingItsNewNodesValue)
{
    for (int type = firstNodeType; type <= lastNodeType; ++type)
    {
        SCOPED_TRACE (nodeTypeName (type));
        const auto& params = getNodeTypeParams (type);
        EXPECT_EQ (params.count() == 0, hasNoValues (type));

        const auto fresh = makeNewChainNode (type);
        for (int i = 0; i < numNodeParams; ++i)
        {
            if (! params.uses (i))
                continue;
            const auto& p = params.params[i];
            SCOPED_TRACE (p.name);
            EXPECT_GT (std::strlen (p.name), 0u);
            EXPECT_LE (std::strlen (p.name), 10u) << "too long for a knob's caption";
            EXPECT_LT (p.minimum, p.maximum);
            // Chorus - K stores its voice count as a code: anything below 3 is two voices.
            if (type == NodeType::ChorusK && i == 5)
                continue;
            EXPECT_GE (readNodeParam (fresh, i), p.minimum);
            EXPECT_LE (readNodeParam (fresh, i), p.maximum);
        }
    }
    EXPECT_EQ (getNodeTypeParams (99).count(), 0);
    EXPECT_EQ (getNodeTypeParams (-1).count(), 0);
}

// What an editor writes through the description is what the engine loads into the slot it
// modulates and plays, for every type: the description and the engine's slot maps agree.
TEST (NodeParamInfo, AValueWrittenThroughTheDescriptionIsTheValueTheEngineLoads)
{
    for (int type = firstNodeType; type <= lastNodeType; ++type)
    {
        // Its slots stand in for the block's values only while set: the knobs edit the block.
        if (type == NodeType::EqualizerZ)
            continue;
        SCOPED_TRACE (nodeTypeName (type));
        const auto& params = getNodeTypeParams (type);
        for (int i = 0; i < numNodeParams; ++i)
        {
            if (! params.uses (i))
                continue;
            auto record = makeNewChainNode (type);
            const auto& p = params.params[i];
            const float v = p.whole ? p.minimum + 1.0f : p.minimum + 0.37f * (p.maximum - p.minimum);
            writeNodeParam (record, i, v);
            EXPECT_FLOAT_EQ (readNodeParam (record, i), v) << p.name;

            float slots[numNodeParams] {};
            ParameterSlots::loadFromRecord (record, slots);
            EXPECT_FLOAT_EQ (slots[i], v) << p.name;
        }
    }

    // The equalizer's knobs move its block values.
    auto eq = makeNewChainNode (NodeType::EqualizerZ);
    writeNodeParam (eq, 3, -6.0f);
    EXPECT_FLOAT_EQ (eq.outputGainDb, -6.0f);
    EXPECT_FLOAT_EQ (eq.p[3], 0.0f);
}

TEST (NodeParamInfo, IndexesOutsideTheEightChangeNothing)
{
    auto record = makeNewChainNode (NodeType::Delay);
    const auto before = record;
    writeNodeParam (record, 8, 5.0f);
    writeNodeParam (record, -1, 5.0f);
    for (int i = 0; i < numNodeParams; ++i)
        EXPECT_EQ (record.p[i], before.p[i]);
    EXPECT_EQ (readNodeParam (record, 8), 0.0f);
}
} // namespace
} // namespace lumivarex

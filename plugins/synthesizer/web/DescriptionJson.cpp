#include "web/DescriptionJson.h"

#include "dsp/NodeParamInfo.h"
#include "engine/ParamDefs.h"
#include "engine/ParameterReads.h"
#include "graph/NodeType.h"
#include "web/ChainNodeJson.h"
#include "web/JsonValues.h"

#include <memory>

namespace lumivarex
{
namespace
{
juce::var choicesJson (const juce::StringArray& names)
{
    juce::Array<juce::var> list;
    for (const auto& name : names)
        list.add (name);
    return list;
}

// The settings block and key under which the node object shows the field of value `index`: found
// by writing a mark into the field and looking for it, so the names stay those of the node object.
std::pair<juce::String, juce::String> blockKeyOf (int type, int index)
{
    constexpr float mark = -98765.25f;   // exact in a float, and in no field's range
    auto record = std::make_unique<NodeRecord>();
    record->type = type;
    writeNodeParam (*record, index, mark);
    const auto node = serializeChainNode (*record);
    for (const auto& block : node.getDynamicObject()->getProperties())
        if (auto* fields = block.value.getDynamicObject())
            for (const auto& f : fields->getProperties())
                if (f.value.isDouble() && (float) (double) f.value == mark)
                    return { block.name.toString(), f.name.toString() };
    return {};
}
} // namespace

juce::var serializeParamDescriptions()
{
    juce::Array<juce::var> rows;
    for (const auto& def : getParamDefs())
    {
        JsonObjectWriter row;
        row.add ("id", def.id)
            .add ("name", def.name)
            .add ("title", getParamTitle (def))
            .add ("group", def.group)
            .add ("min", def.min)
            .add ("max", def.max)
            .add ("def", def.def)
            .add ("skew", def.stepped ? 1.0f : skewForCurveKind (def.curveKind))
            .add ("unit", def.unit != nullptr ? def.unit : "")
            .add ("stepped", def.stepped)
            .add ("read", engineReadsParameter (def.id));
        if (const auto choices = getParamChoices (def); ! choices.isEmpty())
            row.add ("choices", choicesJson (choices));
        rows.add (row.toVar());
    }
    return rows;
}

namespace
{
juce::var buildNodeTypeDescriptions()
{
    juce::Array<juce::var> types;
    for (int type = firstNodeType; type <= lastNodeType; ++type)
    {
        const auto& described = getNodeTypeParams (type);
        juce::Array<juce::var> params;
        for (int i = 0; i < numNodeParams; ++i)
        {
            if (! described.uses (i))
                continue;
            const auto& info = described.params[i];
            JsonObjectWriter p;
            p.add ("index", (int32_t) i)
                .add ("name", info.name)
                .add ("min", info.minimum)
                .add ("max", info.maximum)
                .add ("unit", info.unit)
                .add ("whole", info.whole)
                .add ("skew", juce::var (nodeParamSkew (info)));
            if (const int n = numNodeParamChoices (info); n > 0)
                p.add ("choices", choicesJson (juce::StringArray (info.choices, n)));
            // A generic value may show in the block as well (an FX Split's crossovers): the
            // page then edits it there, once.
            if (const auto [block, key] = blockKeyOf (type, i); block.isNotEmpty())
                p.add ("block", block).add ("key", key);
            params.add (p.toVar());
        }
        types.add (makeJsonObject ({ { "type", webNodeTypeName (type) }, { "params", std::move (params) } }));
    }
    return types;
}
} // namespace

juce::var serializeNodeTypeDescriptions()
{
    // The same for the whole process: built once.
    static const juce::var described = buildNodeTypeDescriptions();
    return described;
}
} // namespace lumivarex

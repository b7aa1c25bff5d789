/*
 * Lets tests set a chain, call page functions on its nodes and read back the committed result.
 * Arguments are built either from values or from JSON text, and a table ties each function prefix
 * to the node it edits and the reply to expect when that node is not found.
 */
#include "support/NodeSettingsPage.h"

#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "web/ChainNodeJson.h"

namespace lumivarex::test
{
void NodeSettingsPage::setChain (int chainIndex, const std::vector<NodeRecord>& nodes)
{
    // Edits a copy, so the chain changes only through the commit.
    auto chain = std::make_unique<NodeChain> (getChainForEdit (processor->model(), chainIndex));
    chain->setNodeCount ((int) nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        chain->nodes[i] = nodes[i];
    commitChainEdit (processor->model(), chainIndex, *chain);
}

NodeRecord NodeSettingsPage::committedNode (int chainIndex, int nodeIndex) const
{
    return getChainForEdit (processor->model(), chainIndex).nodes[nodeIndex];
}

juce::var NodeSettingsPage::nodeJson (int chainIndex, int nodeIndex) const
{
    return serializeChainNode (committedNode (chainIndex, nodeIndex));
}

NativeArgs argsOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The var takes shared ownership of the object, so nothing deletes it here. No JSON text is
    // involved, which lets NaN through.
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        object->setProperty (key, value);
    return NativeArgs { juce::var (object) };
}

NativeArgs argumentsAt (const char* json, int oscIdx, int nodeIdx)
{
    auto object = juce::JSON::parse (json);
    // Indices already in the text win: {"oscIdx": 3} keeps 3 and gains nodeIdx 0. JSON that is not
    // an object passes through unchanged.
    if (auto* o = object.getDynamicObject())
    {
        if (! o->hasProperty ("oscIdx"))
            o->setProperty ("oscIdx", oscIdx);
        if (! o->hasProperty ("nodeIdx"))
            o->setProperty ("nodeIdx", nodeIdx);
    }
    return NativeArgs { object };
}

const std::vector<NodeSettingsFamilyCase>& nodeSettingsFamilies()
{
    static const std::vector<NodeSettingsFamilyCase> families {
        { "eqz", makeEqualizerZNode, "eqZ", "EQ-Z node not found", 21 },
        { "maxz", makeMaximizerZNode, "maxZ", "MaxZ node not found", 23 },
        { "vcz", makeVintageCompressorZNode, "vcz", "VC-Z node not found", 18 },
        { "vlim", makeVintageLimiterZNode, "vlimZ", "VLim-Z node not found", 12 },
        { "tdly", makeTwinDelayGNode, "tdlyG", "Twin Delay - G node not found", 20 },
        { "rshim", makeShimmerGNode, "rshimG", "Zadizad Shimmer - G node not found", 13 },
        { "pdly", makePsycheDelayGNode, "pdlyG", "Psyche Delay - G node not found", 17 },
        { "tape", makeTapeEchoGNode, "tapeG", "Tape Echo - G node not found", 18 },
        { "rgr", makeCharacterDelayGNode, "rgrG", "Zadizad GR - G node not found", 17 },
    };
    return families;
}

const NodeSettingsFamilyCase* nodeSettingsFamilyOf (const juce::String& functionName)
{
    // The first match wins. No prefix here begins another, so order doesn't matter; a new one that
    // does would have to stand after the longer one.
    for (const auto& family : nodeSettingsFamilies())
        if (functionName.startsWith (family.prefix))
            return &family;
    return nullptr;
}
} // namespace lumivarex::test

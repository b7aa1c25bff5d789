#include "library/ChainNodeElement.h"

#include "dsp/NodeParamInfo.h"
#include "graph/NodeType.h"
#include "graph/StateBounds.h"
#include "library/KnobModTree.h"
#include "library/NodeAttributeFamilies.h"
#include "library/StateNumbers.h"
#include "library/StateTree.h"
#include "model/ChainNodeEdits.h"

#include <algorithm>
#include <array>
#include <vector>
#include <memory>
#include <optional>

namespace lumivarex
{
namespace
{
const juce::Identifier eqzType ("EqZ");
const juce::Identifier eqzBandType ("EqZBand");
const juce::Identifier typeId ("type");
const juce::Identifier enabledId ("enabled");
const juce::Identifier useMixPointId ("useMixPoint");
const juce::Identifier toggleAwareId ("mixPointToggleAware");
const juce::Identifier sampleRackSlotId ("sampleRackSlot");
const juce::Identifier sampleInstrumentSlotId ("sampleInstrumentSlot");
const juce::Identifier drumsSlotId ("drumsSlot");

constexpr int numBankSlots = 16;

const juce::Identifier& paramId (int i)
{
    static const juce::Identifier ids[numNodeParams] { "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7" };
    return ids[i];
}

bool mixPointOnByDefault (int type)
{
    return type == NodeType::ReverbK || type == NodeType::MaximizerZ || type == NodeType::VintageCompressorZ
        || type == NodeType::VintageLimiterZ;
}

// The bank slot attribute of the node types that claim one, or null.
const juce::Identifier* slotAttributeFor (int type)
{
    switch (type)
    {
        case NodeType::SampleRack:       return &sampleRackSlotId;
        case NodeType::SampleInstrument: return &sampleInstrumentSlotId;
        case NodeType::Drums:            return &drumsSlotId;
        default:                         return nullptr;
    }
}

int32_t& slotFieldFor (NodeRecord& r, int type)
{
    return type == NodeType::SampleRack ? r.sampleRackSlot
         : type == NodeType::SampleInstrument ? r.sampleInstrumentSlot
                                               : r.drumsSlot;
}

// The values a new node of each type starts from: the range a value is read in takes them in too.
const std::array<float, numNodeParams>& freshParams (int type)
{
    static const auto table = []
    {
        std::vector<std::array<float, numNodeParams>> t ((size_t) numNodeTypes);
        for (int k = 0; k < numNodeTypes; ++k)
        {
            const auto fresh = std::make_unique<NodeRecord> (makeNewChainNode (k));
            std::copy (std::begin (fresh->p), std::end (fresh->p), t[(size_t) k].begin());
        }
        return t;
    }();
    return table[(size_t) std::clamp (type, 0, numNodeTypes - 1)];
}

// A value no knob of the type turns is kept, within what any knob turns over.
constexpr double unusedParamExtent = 1.0e6;

// A generic parameter within the range its knob turns over: the value a new node of the type starts
// from when missing, none when it is not a finite number. FX Split and Join keep 0, with which a
// parameter hands over to the block's own value.
std::optional<float> readNodeParamValue (const juce::ValueTree& node, int type, int index)
{
    const auto* stored = node.getPropertyPointer (paramId (index));
    if (stored == nullptr)
        return freshParams (type)[(size_t) index];
    const auto value = readStoredNumber (*stored, paramId (index).toString());
    if (! value.has_value())
        return std::nullopt;
    // A value kept in a field of the type's block is carried by the block's own attribute.
    const auto& params = getNodeTypeParams (type);
    if (! params.uses (index) || params.params[index].field != nullptr)
        return static_cast<float> (std::clamp (*value, -unusedParamExtent, unusedParamExtent));
    const auto& info = params.params[index];
    const bool zeroHandsOver = type == NodeType::FxSplit || type == NodeType::FxSplitV2 || type == NodeType::FxJoin;
    const double fresh = freshParams (type)[(size_t) index];
    const double lo = std::min ({ (double) info.minimum, fresh, zeroHandsOver ? 0.0 : fresh });
    const double hi = std::max ((double) info.maximum, fresh);
    return static_cast<float> (std::clamp (*value, lo, hi));
}

void writeEqZ (const NodeRecord& record, juce::ValueTree& node)
{
    juce::ValueTree eq (eqzType);
    writeNodeAttributes (getEqZGlobalAttributes(), record, eq);
    for (int k = 0; k < EqualizerZBlock::maxBands; ++k)
    {
        juce::ValueTree band (eqzBandType);
        band.setProperty (stateIds::idx, k, nullptr);
        writeNodeAttributes (getEqZBandAttributes (k), record, band);
        eq.appendChild (band, nullptr);
    }
    node.appendChild (eq, nullptr);
}

void readEqZ (const juce::ValueTree& node, NodeRecord& record)
{
    const auto eq = node.getChildWithName (eqzType);
    if (! eq.isValid())
        return;
    readNodeAttributes (getEqZGlobalAttributes(), eq, record);
    for (int k = 0; k < EqualizerZBlock::maxBands; ++k)
    {
        const auto band = findFirstChildWithIdx (eq, k);
        if (band.isValid())
            readNodeAttributes (getEqZBandAttributes (k), band, record);
    }
}
} // namespace

juce::ValueTree writeChainNode (const NodeRecord& record, int index)
{
    juce::ValueTree node (stateIds::oscChainNode);
    node.setProperty (stateIds::idx, index, nullptr);
    node.setProperty (typeId, static_cast<int> (record.type), nullptr);
    node.setProperty (enabledId, record.enabled, nullptr);
    node.setProperty (useMixPointId, record.useMixPoint, nullptr);
    node.setProperty (toggleAwareId, true, nullptr);
    node.setProperty (stateIds::id, record.id.toDashedString(), nullptr);
    for (int i = 0; i < numNodeParams; ++i)
        node.setProperty (paramId (i), static_cast<double> (record.p[i]), nullptr);

    // The knob modulations come first: later children (hosted plug-in parameters) also carry
    // "idx", and the reader takes the first child with a given index.
    for (int i = 0; i < numNodeParams; ++i)
        node.appendChild (writeKnobMod (record.paramMods[i], i), nullptr);

    if (const auto* slotId = slotAttributeFor (record.type))
        node.setProperty (*slotId, static_cast<int> (slotFieldFor (const_cast<NodeRecord&> (record), record.type)), nullptr);

    if (record.type == NodeType::EqualizerZ)
        writeEqZ (record, node);
    else if (const auto* family = getNodeAttributeFamily (record.type))
        writeNodeAttributes (*family, record, node);

    return node;
}

void readChainNodeInto (const juce::ValueTree& node, NodeRecord& record)
{
    record = NodeRecord();

    const auto idText = readBoundedText (node, stateBounds::nodeId);
    if (idText.isNotEmpty())
        record.id = NodeUuid::fromJuceUuid (juce::Uuid (idText));

    // A type no engine has is not taken: the node keeps its place (so the ids of the nodes after it
    // stay the same) as a new Gain, which passes its input unchanged, and is saved as one.
    const int type = readStateInt (node, typeId, 0);
    if (! isValidNodeType (type))
    {
        const auto id = record.id;
        record = makeNewChainNode (NodeType::Gain);
        record.id = id;
        record.enabled = readStateFlag (node, enabledId, true);
        return;
    }
    record.type = type;
    record.enabled = readStateFlag (node, enabledId, true);
    const bool toggleAware = readStateFlag (node, toggleAwareId, false);
    record.useMixPoint = readStateFlag (node, useMixPointId, mixPointOnByDefault (type));

    std::unique_ptr<NodeRecord> fresh;
    for (int i = 0; i < numNodeParams; ++i)
    {
        if (const auto value = readNodeParamValue (node, type, i))
        {
            record.p[i] = *value;
            continue;
        }
        // Not a number: the value a new node of the type starts from.
        if (fresh == nullptr)
            fresh = std::make_unique<NodeRecord> (makeNewChainNode (type));
        record.p[i] = fresh->p[i];
    }

    bool anyModEnabled = false;
    for (int i = 0; i < numNodeParams; ++i)
    {
        const auto child = findFirstChildWithIdx (node, i);
        if (child.isValid())
            record.paramMods[i] = readKnobMod (child);
        anyModEnabled = anyModEnabled || record.paramMods[i].enabled;
    }

    if (type == NodeType::MaximizerZ || type == NodeType::VintageCompressorZ || type == NodeType::VintageLimiterZ)
    {
        if (anyModEnabled)
            record.useMixPoint = false;
        else if (! toggleAware)
            record.useMixPoint = true;
    }

    if (const auto* slotId = slotAttributeFor (type))
    {
        // A slot outside the 16-slot bank names no slot.
        const int slot = readStateInt (node, *slotId, -1);
        slotFieldFor (record, type) = (slot >= 0 && slot < numBankSlots) ? slot : -1;
    }

    if (type == NodeType::EqualizerZ)
        readEqZ (node, record);
    else if (const auto* family = getNodeAttributeFamily (type))
        readNodeAttributes (*family, node, record);
}

NodeRecord readChainNode (const juce::ValueTree& node)
{
    NodeRecord record;
    readChainNodeInto (node, record);
    return record;
}
} // namespace lumivarex

#pragma once

#include "graph/NodeRecord.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <vector>

namespace lumivarex
{
/** A field of a node record as the state sees it: its width decides how it is written
    (float as a real, 32-bit and 8-bit integers as int, flags as bool). */
struct NodeFieldRef
{
    enum class Width { real32, int32, uint8, flag };

    Width width = Width::real32;
    void* field = nullptr;
};

/** One attribute of a node type's family: name, record field, the reader's default and limits.
    `index` is handed to the locator for grouped fields (branch, detector band, EQ band). */
struct NodeAttribute
{
    using Locator = NodeFieldRef (*) (NodeRecord&, int index);

    juce::Identifier name;
    Locator locate = nullptr;
    int index = 0;
    bool hasReaderDefault = false;   // false: a missing attribute leaves the new record's value
    double readerDefault = 0.0;
    bool limited = false;
    double minValue = 0.0;
    double maxValue = 0.0;
};

using NodeAttributeFamily = std::vector<NodeAttribute>;

/** The attributes carried on the "OscChainNode" element for a node type, in writing order;
    null for types without a family (Equalizer - Z travels as its "EqZ" child instead). */
const NodeAttributeFamily* getNodeAttributeFamily (int nodeType);

/** The 16 attributes of "EqZ" and the 20 of each "EqZBand" (index = band). */
const NodeAttributeFamily& getEqZGlobalAttributes();
const NodeAttributeFamily& getEqZBandAttributes (int band);

/** Sets every attribute of `family` on `element` from `record`, in table order. */
void writeNodeAttributes (const NodeAttributeFamily& family, const NodeRecord& record, juce::ValueTree& element);

/** Reads every attribute of `family` from `element` into `record`, with defaults and limits. */
void readNodeAttributes (const NodeAttributeFamily& family, const juce::ValueTree& element, NodeRecord& record);
} // namespace lumivarex

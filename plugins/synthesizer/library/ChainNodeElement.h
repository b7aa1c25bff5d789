#pragma once

#include "graph/NodeRecord.h"

#include <juce_data_structures/juce_data_structures.h>

namespace lumivarex
{
/** The "OscChainNode" element of one node record: common attributes, eight "KnobMod"
    children, the type's attribute family (or the "EqZ" child of an Equalizer - Z node). */
juce::ValueTree writeChainNode (const NodeRecord& record, int index);

/** A complete record from an "OscChainNode" element. Never fails: what is missing takes its
    default, counts, selectors, slots and the node type are limited to what the engines accept. */
NodeRecord readChainNode (const juce::ValueTree& element);

/** As readChainNode, into `record` (which is overwritten whole). */
void readChainNodeInto (const juce::ValueTree& element, NodeRecord& record);
} // namespace lumivarex

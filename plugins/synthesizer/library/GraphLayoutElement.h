#pragma once

#include "graph/GraphModel.h"
#include "library/GroupLibrary.h"
#include "library/PresetLibraryService.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace lumivarex
{
/** "GraphLayout": the canvas view, positions, sizes, edges, modulation and MIDI nodes, names,
    warp panel flags, placed groups and the sample browser's panel layout. */
juce::ValueTree writeGraphLayout (const GraphModel& model, const CanvasView& canvas);

/** Reads into `model`, which the caller has just emptied. The canvas values are changed only
    where the element carries them. "GroupDef" children of older states are collected into
    `carriedGroups` for the caller to offer to the group library. Places, sizes and edges are kept
    only for nodes the graph has, with the chain and rack nodes `counts` gives. */
void readGraphLayout (const juce::ValueTree& element, GraphModel& model, CanvasView& canvas,
                      std::vector<GroupDefinition>& carriedGroups, const GraphNodeCounts& counts);
} // namespace lumivarex

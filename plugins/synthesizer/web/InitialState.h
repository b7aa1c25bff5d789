#pragma once

// The initial-state snapshot: everything the page needs to draw itself, answered to its first call
// "getInitialState"; events keep it up to date afterwards.

#include "graph/CustomShapeRecord.h"
#include "web/NativeFunctionTypes.h"

namespace lumivarex
{
/** {"params", "chains", "masterFx", "sampleRacks", "sampleInstruments", "drums", "mods",
    "pluginNodes", "pluginMetadataVersion", "customShapes", "presets", "midiLearn",
    "masterVolume", "visibleOscCount", "maxOscCount", "graph", "keyboardNotesEnabled",
    "descriptions"}, the last {"params", "nodeTypes"} (DescriptionJson.h). Built
    under the processor's edit lock, so a host's state restore waits for it. Message thread. */
juce::var serializeInitialState (SynthProcessor& processor);

/** {"points", "pointCount", "segmentTypes", "ctrlA", "ctrlB"} in percent (x 0..100, y -100..100);
    null for fewer than two points. */
juce::var serializeCustomShape (const CustomShapeRecord& shape);

/** The handler of "getInitialState": the snapshot under "data"; never an error. */
NativeReply getInitialState (SynthProcessor& processor, const NativeArgs& args);
} // namespace lumivarex

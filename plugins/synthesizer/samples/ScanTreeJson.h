#pragma once

#include "samples/SampleFolderScan.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{
// A scanned tree as JSON: every node an object with "isFolder", "path", "name", "sizeBytes" and
// "children" (present also when empty), in that order.
juce::var scanTreeToJson (const ScannedTreeNode& node);
// Multi-line JSON text, numbers with at most 15 decimal places.
juce::String scanTreeToJsonText (const ScannedTreeNode& node);

// A missing member reads as false, empty text or 0; anything but an object is a childless file node
// with empty texts, and so is text that does not parse.
ScannedTreeNode scanTreeFromJson (const juce::var& json);
ScannedTreeNode scanTreeFromJsonText (const juce::String& text);
} // namespace lumivarex

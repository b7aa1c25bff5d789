#pragma once

// Reading the JSON values the bridge builds: keys in their order, one-line text, paths into objects.

#include <juce_core/juce_core.h>

namespace lumivarex::test
{
/** The object's keys in insertion order; empty for anything that is no object. */
juce::StringArray keysOf (const juce::var& object);

/** The value as one line of JSON text, as the page receives it. */
juce::String oneLineJson (const juce::var& value);

/** The value at a path of keys and array indices, e.g. "chain.nodes.3.branches"; void where the
    path leads nowhere. */
juce::var at (const juce::var& root, const juce::String& path);
} // namespace lumivarex::test

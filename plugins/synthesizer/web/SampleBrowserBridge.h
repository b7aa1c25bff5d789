#pragma once

// The sample browser's two functions whose work outlives the call: the folder dialog that chooses
// the root ("sampleBrowserChooseRoot") and the background scan of the root
// ("sampleBrowserRefreshTree"). Both answer at once; what follows arrives as events.

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
void addSampleBrowserBridgeFunctions (NativeFunctionRegistry& table);

/** The file the preview plays while it plays, else empty: what "state/sampleBrowserPreviewActive"
    announces. */
juce::String currentPreviewPath (const SynthProcessor& processor);
} // namespace lumivarex

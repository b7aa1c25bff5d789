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

/** Hands each report of the sample loader (progress, then the result) to `send` as the payload of
    a "state/sampleLoad" event: {id, path, target, finished, ok, progress, error, data}; and lets
    go of an ended preview's audio. */
void sendSampleLoadReports (SynthProcessor& processor, const std::function<void (const juce::var&)>& send);
} // namespace lumivarex

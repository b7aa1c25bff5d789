#pragma once

// The hosted plug-ins as the page sees them: one object per plug-in node, carried by
// "state/pluginNodes" and the initial state.

#include "model/HostedPluginNodes.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{
class SynthProcessor;
/** {"nodeUuid", "identifier", "displayName", "isInstrument", "ready", "paramInfos"}; each
    parameter {"index", "name", "label", "isBoolean", "isDiscrete", "numSteps", "defaultNorm",
    "currentNorm", "currentText", "exposed"}. */
juce::var serializeHostedPlugin (const HostedPluginSnapshot& plugin);

/** The "paramInfos" array of one plug-in, in the order given. */
juce::var serializeHostedParams (const std::vector<HostedParamInfo>& params);

/** One object per hosted plug-in, in the order of snapshotHostedPlugins. Message thread. */
juce::var serializeHostedPlugins (const SynthProcessor& processor);
} // namespace lumivarex

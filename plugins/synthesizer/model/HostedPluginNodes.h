#pragma once

#include "graph/HostedPluginEntry.h"
#include "graph/NodeRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace lumivarex
{
class SynthModel;

// The "VST3 Plugin" nodes of the oscillator chains and the plug-ins they host. Message thread.

/** The key of a node's hosted entry: its id in the dashed 8-4-4-4-12 form. */
juce::String hostedPluginKey (const NodeRecord& node);

using HostedPluginLoadCompletion = std::function<void (bool ok, const juce::String& message)>;

/** Ties the node to a pool slot and starts creating the plug-in named by `identifier`, which
    must be in the known-plug-in list. The completion runs on the message thread when the
    instance arrived or failed, or at once for the refusals ("bad oscIdx", "bad nodeIdx", "node
    is not a Plugin type", "unknown plugin identifier: " + identifier, "plugin pool full"). */
void loadHostedPluginIntoNode (SynthModel& model, int oscillator, int nodeIndex, const juce::String& identifier,
                               HostedPluginLoadCompletion completion);

/** Unloads the node's plug-in and frees its slot; bad places and other node types are ignored. */
void removeHostedPluginFromNode (SynthModel& model, int oscillator, int nodeIndex);

/** The entry of the node whose id text is `nodeId`, or null. */
HostedPluginEntry* findHostedPlugin (SynthModel& model, const juce::String& nodeId);
const HostedPluginEntry* findHostedPlugin (const SynthModel& model, const juce::String& nodeId);

/** What the editor lists of one hosted plug-in. */
struct HostedPluginSnapshot
{
    juce::String nodeId;
    juce::String identifier;
    juce::String displayName;
    bool isInstrument = false;
    bool ready = false;
    std::vector<HostedParamInfo> params;
};

std::vector<HostedPluginSnapshot> snapshotHostedPlugins (const SynthModel& model);

/** Sets a parameter of the node's plug-in (value limited to 0..1); a modulated parameter takes
    the value as the base of its modulation. */
void setHostedPluginParam (SynthModel& model, const juce::String& nodeId, int parameterIndex, float value);

void setHostedParamExposed (SynthModel& model, const juce::String& nodeId, int parameterIndex, bool exposed);

/** Moves the values the plug-ins reported into the entries' parameter caches; true when any
    cached value changed. */
bool pollHostedPluginParams (SynthModel& model);

/** Shows the node's plug-in editor in a window of its own (the same window on every open). */
void openEditorWindow (SynthModel& model, int oscillator, int nodeIndex);

void attachParamListener (PluginParamListener& listener, juce::AudioProcessor& instance);
void detachParamListener (PluginParamListener& listener, juce::AudioProcessor& instance);

int32_t getPluginMetadataVersion (const SynthModel& model) noexcept;

/** The state writer's step: on the message thread, each loaded plug-in's own state into its
    entry's pendingState. On another thread it does nothing and never waits: the entries hold the
    states as the message thread read them after their latest changes (SynthModel::HostedStateReader). */
void refreshHostedPluginStates (SynthModel& model);

/** The state reader's first step: detaches every listener, closes the editor windows, clears
    all 32 slots, forgets the entries and publishes an empty routing table. */
void unloadAllHostedPlugins (SynthModel& model);

/** Frees what belongs to plug-in nodes that left the oscillator chains, however they left (a
    chain edit, a graph edit, a replaced chain): their entries with listener and editor window,
    and every claimed slot that no plug-in node names any more, with its instance. Part of
    rebuilding the plug-in routing, which follows every such change. */
void releaseDepartedHostedPlugins (SynthModel& model);

/** Loads the plug-in of every type-15 node that has an entry (after a restore); the identifier
    is resolved through the known-plug-in list like any other load. */
void loadAllHostedPlugins (SynthModel& model);
} // namespace lumivarex

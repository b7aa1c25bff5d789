/*
 * Ties plug-in nodes of the oscillator chains to slots of the plug-in pool and to entries of
 * hostedPlugins, keyed by the node's id string. Loading claims a slot and stamps the entry with a
 * generation number; the instance arrives later in finishHostedPluginLoad, which installs it if
 * node, slot and generation still match. Editing functions hold the edit lock, a re-entrant one,
 * as loadAllHostedPlugins takes it and then calls a function that takes it again. Listeners come
 * off and editor windows close before the pool lets an instance go. A version counter tells
 * readers when plug-in metadata has changed.
 */
#include "graph/HostedPluginNodes.h"

#include "engine/SynthProcessor.h"
#include "graph/ChainEditing.h"
#include "graph/NodeType.h"
#include "graph/PluginEditorWindow.h"
#include "graph/PluginRouting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

namespace lumivarex
{
namespace
{
constexpr const char* removedWhileLoadingText = "plugin node removed while loading";
constexpr const char* supersededText = "plugin load superseded";

// Result of a lookup by key. `record` points into the processor's chain, so it must not be kept
// beyond the edit in progress; null means that no node was found.
struct NodePlace
{
    int oscillator = -1;
    int node = -1;
    NodeRecord* record = nullptr;
};

/** The type-15 node whose key is `key`, searching the oscillator chains in order. */
NodePlace findPluginNode (SynthProcessor& processor, const juce::String& key)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& chain = processor.chains[(size_t) o];
        for (int n = 0; n < chain.usedNodeCount(); ++n)
        {
            auto& record = chain.nodes[n];
            if (record.type == NodeType::Vst3Plugin && hostedPluginKey (record) == key)
                return { o, n, &record };
        }
    }
    return {};
}

// Returns null for an index out of range and for a node of another type, so callers need one test
// instead of three.
NodeRecord* pluginNodeAt (SynthProcessor& processor, int oscillator, int nodeIndex)
{
    if (oscillator < 0 || oscillator >= numOscillators)
        return nullptr;
    auto& chain = processor.chains[(size_t) oscillator];
    if (nodeIndex < 0 || nodeIndex >= chain.usedNodeCount())
        return nullptr;
    auto& record = chain.nodes[nodeIndex];
    return record.type == NodeType::Vst3Plugin ? &record : nullptr;
}

// A node without a plug-in has slot -1 and gets null here without the pool being asked.
juce::AudioPluginInstance* instanceOfSlot (SynthProcessor& processor, int slot)
{
    return slot >= 0 && slot < numPluginSlots ? processor.pluginPool.getInstance (slot) : nullptr;
}

// Pairs with the acquire load in getPluginMetadataVersion: a reader that sees the new number also
// sees what was written before it.
void bumpMetadataVersion (SynthProcessor& processor)
{
    processor.pluginMetadataVersion.fetch_add (1, std::memory_order_acq_rel);
}

// Needed after a node's pluginSlot changes: the plan's steps carry a copy of the slot number, so
// publishing the chain alone would leave the old number in the plan.
void republishNode (SynthProcessor& processor, int oscillator)
{
    publishChain (processor, oscillator);
    processor.compileGraphPlan();
    rebuildPluginRouting (processor);
    bumpMetadataVersion (processor);
}

/** Stereo on the first bus of each direction, every other bus off; a plug-in refusing that
    keeps its own layout of the first buses and loses the others one by one. */
void requestStereoLayout (juce::AudioPluginInstance& instance)
{
    // Starts from the current layout to keep the number of buses, which a layout request cannot
    // change.
    auto layout = instance.getBusesLayout();
    for (int i = 0; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = i == 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = i == 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    if (instance.setBusesLayout (layout))
        return;

    // Counts from 1, so the first bus of each direction is never touched.
    for (const bool isInput : { true, false })
        for (int i = 1; i < instance.getBusCount (isInput); ++i)
            if (auto* bus = instance.getBus (isInput, i))
                bus->enable (false);
}

// The length passed to a plug-in's getName or getText is a request that it may exceed, so results
// are cut here as well.
juce::String limitText (const juce::String& text, int length)
{
    return text.length() > length ? text.substring (0, length) : text;
}

// Reads the parameters from the instance but carries the `exposed` flags over from `previous` by
// index. An index not found there is exposed if it is below 16, so a plug-in of 40 parameters seen
// for the first time shows 0 to 15. Parameters from 1024 on are left out.
std::vector<HostedParamInfo> describeParameters (juce::AudioPluginInstance& instance, const std::vector<HostedParamInfo>& previous)
{
    const auto& parameters = instance.getParameters();
    const int count = std::min (parameters.size(), HostedPluginEntry::maxParameters);
    std::vector<HostedParamInfo> params ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        auto* p = parameters.getUnchecked (i);
        auto& info = params[(size_t) i];
        info.index = i;
        info.name = limitText (p->getName (HostedParamInfo::maxNameLength), HostedParamInfo::maxNameLength);
        info.label = p->getLabel();
        info.isBoolean = p->isBoolean();
        info.isDiscrete = p->isDiscrete() || info.isBoolean;
        info.numSteps = info.isBoolean ? 2 : p->getNumSteps();
        info.defaultNorm = p->getDefaultValue();
        info.currentNorm = p->getValue();
        info.currentText = limitText (p->getText (info.currentNorm, HostedParamInfo::maxTextLength), HostedParamInfo::maxTextLength);

        const auto before = std::find_if (previous.begin(), previous.end(), [i] (const HostedParamInfo& old) { return old.index == i; });
        info.exposed = before != previous.end() ? before->exposed : i < HostedPluginEntry::defaultExposedBelow;
    }
    return params;
}

/** Takes the entry's listener off every instance of the pool, whichever slot it was attached
    for: an entry whose node is gone no longer tells which slot that was. */
void detachFromEveryInstance (SynthProcessor& processor, HostedPluginEntry& entry)
{
    if (entry.listener == nullptr || ! entry.listener->attached)
        return;
    // Removing a listener from a parameter that does not hold it does nothing, so the sweep may
    // visit instances of other entries.
    for (int s = 0; s < numPluginSlots; ++s)
        if (auto* instance = processor.pluginPool.getInstance (s))
            for (auto* p : instance->getParameters())
                p->removeListener (entry.listener.get());
    entry.listener->attached = false;
}

// Second half of a load. It checks that the request is still current, prepares the instance
// completely while nobody else can reach it, and then swaps it into the slot. The completion is
// called on every path, with the edit lock still held.
void finishHostedPluginLoad (SynthProcessor& processor, const juce::String& key, int slot, uint64_t generation,
                             std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                             const HostedPluginLoadCompletion& completion)
{
    const juce::ScopedLock lock (processor.getEditLock());
    const auto done = [&completion] (bool ok, const juce::String& message)
    {
        if (completion)
            completion (ok, message);
    };

    // The entry stays not ready and the node keeps its slot, so a later load into the same node
    // reuses it.
    if (instance == nullptr)
    {
        done (false, error.isNotEmpty() ? error : juce::String ("load failed"));
        return;
    }

    // The node may have been removed, given another slot or asked for another plug-in while
    // this one was created; then the instance is not wanted and goes before the pool sees it.
    const auto found = processor.hostedPlugins.find (key.toStdString());
    const auto place = findPluginNode (processor, key);
    if (found == processor.hostedPlugins.end() || place.record == nullptr || place.record->pluginSlot != slot
        || ! processor.pluginPool.isInUse (slot))
    {
        processor.pluginPool.disposeInstance (std::move (instance));
        done (false, removedWhileLoadingText);
        return;
    }
    auto& entry = found->second;
    // Slot and key cannot reveal a second request for the same node. If one load took number 7 and
    // the next took 8, the instance of the first finds 8 in the entry and is disposed of, even if
    // it arrives last.
    if (entry.loadGeneration != generation)
    {
        processor.pluginPool.disposeInstance (std::move (instance));
        done (false, supersededText);
        return;
    }

    // The layout is settled before prepareToPlay, so that the plug-in prepares for its final
    // channel count.
    requestStereoLayout (*instance);
    instance->prepareToPlay (processor.pluginPool.getSampleRate(), processor.pluginPool.getBlockSize());
    // Marks plug-ins that take MIDI and have no audio input. The channel count is read after the
    // layout request, so it reflects the buses that were really left on.
    if (slot >= 0 && slot < numPluginSlots)
        processor.pluginPool.setWantsMidi (slot, instance->acceptsMidi() && instance->getTotalNumInputChannels() == 0);

    // The saved state goes in before the parameters are read and before the audio thread can
    // run the instance, so both see the restored values.
    if (! entry.pendingState.isEmpty())
        instance->setStateInformation (entry.pendingState.getData(), (int) entry.pendingState.getSize());

    // Passing the old list keeps the exposed flags when the same plug-in is loaded again.
    auto params = describeParameters (*instance, entry.params);
    auto listener = std::make_unique<PluginParamListener>();
    // Attached before the instance enters the pool, so changes made once it is running are not
    // missed.
    attachParamListener (*listener, *instance);

    // The old instance leaves everything that refers to it before the pool retires it: its
    // window shows its editor, and it may still report parameter changes until it is deleted.
    if (auto* previous = instanceOfSlot (processor, slot))
    {
        closePluginEditorWindow (processor.pluginHost, key);
        if (entry.listener != nullptr)
            detachParamListener (*entry.listener, *previous);
    }

    // `instance` is empty after this move; whatever needs the new plug-in directly has to come
    // before.
    processor.pluginPool.setInstance (slot, std::move (instance));

    entry.params = std::move (params);
    // This assignment destroys the old listener. Parameters hold plain pointers to their
    // listeners, which is why the old one was detached from the previous instance above.
    entry.listener = std::move (listener);
    entry.ready = true;

    bumpMetadataVersion (processor);
    publishPluginParamMods (processor);
    done (true, {});
}
} // namespace

//==============================================================================
juce::String hostedPluginKey (const NodeRecord& node)
{
    // The same string keys hostedPlugins and the editor windows, and it stays with the node when
    // its position in the chain changes.
    return node.id.toDashedString();
}

// First half of a load: it validates the target, claims a slot, resets the entry and starts the
// creation. Errors found here reach the completion before the function returns; later ones come
// through finishHostedPluginLoad.
void loadHostedPluginIntoNode (SynthProcessor& processor, int oscillator, int nodeIndex, const juce::String& identifier,
                               HostedPluginLoadCompletion completion)
{
    const juce::ScopedLock lock (processor.getEditLock());
    // Holds the completion by reference, so it must not be used after the completion has been
    // moved into the callback below.
    const auto fail = [&completion] (const juce::String& message)
    {
        if (completion)
            completion (false, message);
    };

    if (oscillator < 0 || oscillator >= numOscillators)
        return fail ("bad oscIdx");
    auto& chain = processor.chains[(size_t) oscillator];
    if (nodeIndex < 0 || nodeIndex >= chain.usedNodeCount())
        return fail ("bad nodeIdx");
    auto& record = chain.nodes[nodeIndex];
    if (record.type != NodeType::Vst3Plugin)
        return fail ("node is not a Plugin type");

    // Only the known list names a plug-in: an identifier is never opened as a path.
    const auto description = processor.pluginHost.findDescription (identifier);
    if (! description.has_value())
        return fail ("unknown plugin identifier: " + identifier);

    // A node that already has a slot keeps it, and the instance in it stays until the new one
    // replaces it.
    if (record.pluginSlot < 0)
    {
        const int slot = processor.pluginPool.claimFreeSlot();
        if (slot < 0)
            return fail ("plugin pool full");
        record.pluginSlot = slot;
    }
    const int slot = record.pluginSlot;

    const auto key = hostedPluginKey (record);
    // Creates an entry on the first load; on a reload it returns the existing one with its saved
    // state and flags.
    auto& entry = processor.hostedPlugins[key.toStdString()];
    // A state, exposed flags or knob modulations kept for another plug-in must never reach this
    // one: its parameter indices mean something else. Modulation-node copies follow the edges.
    if (entry.identifier != identifier)
    {
        entry.pendingState.reset();
        entry.params.clear();
        // erase returns the element after the removed one, so the loop header has no increment.
        for (auto it = entry.paramMods.begin(); it != entry.paramMods.end();)
            it = it->second.fromModulationNode ? std::next (it) : entry.paramMods.erase (it);
    }
    entry.identifier = identifier;
    entry.displayName = description->name;
    entry.isInstrument = description->isInstrument;
    entry.ready = false;
    // The counter is shared by all nodes, so a number is not reused even if the entry is erased
    // and created again.
    const uint64_t generation = ++processor.pluginLoadCounter;
    entry.loadGeneration = generation;

    // Publishes the slot number before its new instance exists; the slot is empty or still holds
    // the previous plug-in until the load finishes.
    republishNode (processor, oscillator);

    // The fallbacks of 48000 and 512 apply while the processor has no rate or block size yet. The
    // finishing step prepares the instance again with the pool's own values.
    const double rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
    const int block = processor.blockSize >= 1 ? processor.blockSize : 512;
    auto* target = &processor;
    auto alive = processor.pluginRouting.getLifetimeToken();
    // The callback captures the key rather than the record or its indices, because the chains can
    // be edited while the plug-in is being created.
    processor.pluginHost.createInstanceAsync (
        identifier, rate, block,
        [target, alive, key, slot, generation, completion = std::move (completion)] (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                                    const juce::String& error)
        {
            // A processor destroyed meanwhile takes nothing; the instance goes with this call.
            if (alive.expired())
                return;
            finishHostedPluginLoad (*target, key, slot, generation, std::move (instance), error, completion);
        });
}

// Takes the plug-in away but leaves the node in its chain, without a slot.
void removeHostedPluginFromNode (SynthProcessor& processor, int oscillator, int nodeIndex)
{
    const juce::ScopedLock lock (processor.getEditLock());
    auto* record = pluginNodeAt (processor, oscillator, nodeIndex);
    if (record == nullptr)
        return;

    const auto key = hostedPluginKey (*record);
    const auto found = processor.hostedPlugins.find (key.toStdString());
    const int slot = record->pluginSlot;
    // The listener dies with the entry erased below, so it has to leave the instance's parameters
    // first.
    if (auto* instance = instanceOfSlot (processor, slot); instance != nullptr && found != processor.hostedPlugins.end()
                                                            && found->second.listener != nullptr)
        detachParamListener (*found->second.listener, *instance);

    // An editor belongs to its instance and has to be gone before the slot gives that instance up.
    closePluginEditorWindow (processor.pluginHost, key);

    if (slot >= 0)
    {
        processor.pluginPool.clearSlot (slot);
        record->pluginSlot = -1;
    }
    // Erasing the entry also cancels a load in progress: its finishing step no longer finds the
    // key and disposes of the instance.
    if (found != processor.hostedPlugins.end())
        processor.hostedPlugins.erase (found);

    // Comes after pluginSlot was set to -1, so the rebuilt plan no longer names the cleared slot.
    republishNode (processor, oscillator);
}

// `nodeId` is the string made by hostedPluginKey. The result points into hostedPlugins and ends
// with its entry; it is null for a node that has none.
HostedPluginEntry* findHostedPlugin (SynthProcessor& processor, const juce::String& nodeId)
{
    const auto found = processor.hostedPlugins.find (nodeId.toStdString());
    return found != processor.hostedPlugins.end() ? &found->second : nullptr;
}

const HostedPluginEntry* findHostedPlugin (const SynthProcessor& processor, const juce::String& nodeId)
{
    const auto found = processor.hostedPlugins.find (nodeId.toStdString());
    return found != processor.hostedPlugins.end() ? &found->second : nullptr;
}

// Copies the strings and parameter lists, so the result stays valid when plug-ins are loaded or
// removed later. It takes no lock itself: the caller must keep the map from changing during the
// call.
std::vector<HostedPluginSnapshot> snapshotHostedPlugins (const SynthProcessor& processor)
{
    std::vector<HostedPluginSnapshot> list;
    list.reserve (processor.hostedPlugins.size());
    for (const auto& [key, entry] : processor.hostedPlugins)
        list.push_back ({ juce::String (key), entry.identifier, entry.displayName, entry.isInstrument, entry.ready, entry.params });
    return list;
}

void setHostedPluginParam (SynthProcessor& processor, const juce::String& nodeId, int parameterIndex, float value)
{
    const juce::ScopedLock lock (processor.getEditLock());
    const auto place = findPluginNode (processor, nodeId);
    // NaN is refused before the clamp, because its comparisons are all false and jlimit would pass
    // it on to the plug-in.
    if (place.record == nullptr || ! std::isfinite (value))
        return;
    auto* instance = instanceOfSlot (processor, place.record->pluginSlot);
    if (instance == nullptr || parameterIndex < 0 || parameterIndex >= instance->getParameters().size())
        return;

    const float v = juce::jlimit (0.0f, 1.0f, value);
    // The notification also reaches the attached PluginParamListener, and the next
    // pollHostedPluginParams takes the value into the entry's parameter list.
    instance->getParameters().getUnchecked (parameterIndex)->setValueNotifyingHost (v);

    if (auto* entry = findHostedPlugin (processor, nodeId))
        if (const auto mod = entry->paramMods.find (parameterIndex); mod != entry->paramMods.end())
        {
            // A modulated parameter moves around baseNorm. With the old base kept, modulation
            // would pull the parameter back from the value just set.
            mod->second.baseNorm = v;
            publishPluginParamMods (processor);
        }
}

void setHostedParamExposed (SynthProcessor& processor, const juce::String& nodeId, int parameterIndex, bool exposed)
{
    const juce::ScopedLock lock (processor.getEditLock());
    auto* entry = findHostedPlugin (processor, nodeId);
    if (entry == nullptr)
        return;
    auto info = std::find_if (entry->params.begin(), entry->params.end(),
                              [parameterIndex] (const HostedParamInfo& p) { return p.index == parameterIndex; });
    // Setting the flag to what it already is leaves the version alone, so readers do not refresh
    // for nothing.
    if (info == entry->params.end() || info->exposed == exposed)
        return;
    info->exposed = exposed;
    bumpMetadataVersion (processor);
}

// Brings currentNorm and currentText up to date with what the listeners cached, and returns
// whether anything changed.
bool pollHostedPluginParams (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    bool changed = false;
    for (auto& [key, entry] : processor.hostedPlugins)
    {
        if (entry.listener == nullptr)
            continue;
        const auto place = findPluginNode (processor, juce::String (key));
        if (place.record == nullptr)
            continue;
        auto* instance = instanceOfSlot (processor, place.record->pluginSlot);
        // The instance is tested first, so the flag stays raised while there is no instance to ask
        // for texts. It is cleared before the values are read: a change arriving during the loop
        // raises it again and is picked up by the next poll.
        if (instance == nullptr || ! entry.listener->dirty.exchange (false, std::memory_order_acq_rel))
            continue;

        const auto& parameters = instance->getParameters();
        const int count = std::min ({ (int) entry.params.size(), parameters.size(), PluginParamListener::maxParameters });
        for (int i = 0; i < count; ++i)
        {
            const float v = entry.listener->getValue (i);
            auto& info = entry.params[(size_t) i];
            // NaN means that nothing was reported for the index. Differences below a millionth are
            // ignored: going from 0.5 to 0.5000005 asks for no new text, going to 0.50001 does.
            if (std::isnan (v) || std::abs (v - info.currentNorm) < 1.0e-6f)
                continue;
            info.currentNorm = v;
            info.currentText = limitText (parameters.getUnchecked (i)->getText (v, HostedParamInfo::maxTextLength),
                                          HostedParamInfo::maxTextLength);
            changed = true;
        }
    }
    // One step of the version covers all parameters changed in this poll.
    if (changed)
        bumpMetadataVersion (processor);
    return changed;
}

void openEditorWindow (SynthProcessor& processor, int oscillator, int nodeIndex)
{
    const juce::ScopedLock lock (processor.getEditLock());
    auto* record = pluginNodeAt (processor, oscillator, nodeIndex);
    if (record == nullptr)
        return;
    auto* instance = instanceOfSlot (processor, record->pluginSlot);
    if (instance == nullptr)
        return;

    const auto key = hostedPluginKey (*record);
    const auto* entry = findHostedPlugin (processor, key);
    const auto title = entry != nullptr && entry->displayName.isNotEmpty() ? entry->displayName : juce::String ("VST3 Plugin");
    // The key passed here is the one that removal and reloading later use to close this window.
    showPluginEditorWindow (processor.pluginHost, key, *instance, title);
}

// Connects a listener to the first 1024 parameters of one instance. The single `attached` flag
// cannot tell instances apart, so a listener has to be detached before it serves another one.
void attachParamListener (PluginParamListener& listener, juce::AudioProcessor& instance)
{
    if (! listener.attached)
    {
        const auto& parameters = instance.getParameters();
        const int count = std::min (parameters.size(), PluginParamListener::maxParameters);
        for (int i = 0; i < count; ++i)
        {
            auto* p = parameters.getUnchecked (i);
            // The starting value is stored before the listener is added; the other way round, it
            // could overwrite a newer value reported in between.
            listener.values[(size_t) i].store (p->getValue(), std::memory_order_relaxed);
            p->addListener (&listener);
        }
    }
    // Raised without any change having been reported, so that the next poll compares all the
    // values stored here.
    listener.dirty.store (true, std::memory_order_release);
    listener.attached = true;
}

// Uses the same limit as attachParamListener and so visits the same parameters. Clearing the flag
// makes a second call do nothing.
void detachParamListener (PluginParamListener& listener, juce::AudioProcessor& instance)
{
    if (! listener.attached)
        return;
    const auto& parameters = instance.getParameters();
    const int count = std::min (parameters.size(), PluginParamListener::maxParameters);
    for (int i = 0; i < count; ++i)
        parameters.getUnchecked (i)->removeListener (&listener);
    listener.attached = false;
}

// Readers compare the number with the one they saw last and fetch the metadata again when it
// differs.
int32_t getPluginMetadataVersion (const SynthProcessor& processor) noexcept
{
    return processor.pluginMetadataVersion.load (std::memory_order_acquire);
}

// Asks each live instance for its state and keeps it as pendingState, the same block that
// finishHostedPluginLoad hands to a new instance.
void refreshHostedPluginStates (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& chain = processor.chains[(size_t) o];
        for (int n = 0; n < chain.usedNodeCount(); ++n)
        {
            const auto& record = chain.nodes[n];
            if (record.type != NodeType::Vst3Plugin)
                continue;
            auto* entry = findHostedPlugin (processor, hostedPluginKey (record));
            auto* instance = instanceOfSlot (processor, record.pluginSlot);
            // A node whose plug-in is still being created has no instance, so the state waiting to
            // be restored into it is not overwritten.
            if (entry == nullptr || instance == nullptr)
                continue;
            juce::MemoryBlock state;
            instance->getStateInformation (state);
            entry->pendingState = std::move (state);
        }
    }
}

// The order matters: listeners come off while the instances still exist, windows close before
// their plug-ins go, and the entries that own the listeners are cleared after that. Loads still in
// progress then find no entry and dispose of their instance.
void unloadAllHostedPlugins (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    for (auto& [key, entry] : processor.hostedPlugins)
        detachFromEveryInstance (processor, entry);

    closeAllPluginEditorWindows (processor.pluginHost);
    for (int s = 0; s < numPluginSlots; ++s)
        processor.pluginPool.clearSlot (s);
    for (auto& chain : processor.chains)
        for (int n = 0; n < chain.usedNodeCount(); ++n)
            if (chain.nodes[n].type == NodeType::Vst3Plugin)
                chain.nodes[n].pluginSlot = -1;
    processor.hostedPlugins.clear();

    // Publishes empty tables, so that neither routing nor parameter modulation refers to the
    // cleared slots.
    processor.pluginRouting.releaseAllFollowers();
    processor.pluginRouting.publish (PluginRoutingTable(), PluginParamModLists());
    bumpMetadataVersion (processor);
}

// Cleans up after edits that removed nodes without going through removeHostedPluginFromNode. It
// first collects the keys and slots the chains still name, then drops entries and slots that are
// not among them. If a node with slot 3 was deleted, its entry goes in the first loop and slot 3
// is cleared in the second.
void releaseDepartedHostedPlugins (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    std::unordered_set<std::string> present;
    std::array<bool, numPluginSlots> named {};
    for (const auto& chain : processor.chains)
        for (int n = 0; n < chain.usedNodeCount(); ++n)
            if (const auto& record = chain.nodes[n]; record.type == NodeType::Vst3Plugin)
            {
                present.insert (hostedPluginKey (record).toStdString());
                if (record.pluginSlot >= 0 && record.pluginSlot < numPluginSlots)
                    named[(size_t) record.pluginSlot] = true;
            }

    bool changed = false;
    for (auto it = processor.hostedPlugins.begin(); it != processor.hostedPlugins.end();)
    {
        if (present.count (it->first) != 0)
        {
            ++it;
            continue;
        }
        // Has to run before the slots are cleared below, since it finds the instances through the
        // pool.
        detachFromEveryInstance (processor, it->second);
        closePluginEditorWindow (processor.pluginHost, juce::String (it->first));
        it = processor.hostedPlugins.erase (it);
        changed = true;
    }

    // A slot no node names is never run again: its instance goes (once the audio thread has
    // left it) and the slot is free for the next node.
    for (int s = 0; s < numPluginSlots; ++s)
        if (! named[(size_t) s] && processor.pluginPool.isInUse (s))
        {
            processor.pluginPool.clearSlot (s);
            changed = true;
        }

    if (changed)
        bumpMetadataVersion (processor);
}

// Starts a load for each plug-in node that has an entry; nodes without one are skipped. The
// entry's own identifier is passed, so the load sees the same plug-in and keeps its pending state,
// exposed flags and modulations. The empty completion means that failures are not reported to
// anyone.
void loadAllHostedPlugins (SynthProcessor& processor)
{
    const juce::ScopedLock lock (processor.getEditLock());
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = processor.chains[(size_t) o];
        for (int n = 0; n < chain.usedNodeCount(); ++n)
        {
            const auto& record = chain.nodes[n];
            if (record.type != NodeType::Vst3Plugin)
                continue;
            if (const auto* entry = findHostedPlugin (processor, hostedPluginKey (record)))
                loadHostedPluginIntoNode (processor, o, n, entry->identifier, {});
        }
    }
}
} // namespace lumivarex

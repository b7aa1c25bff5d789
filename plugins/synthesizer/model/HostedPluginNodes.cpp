#include "model/HostedPluginNodes.h"

#include "graph/NodeType.h"
#include "graph/PluginEditorWindow.h"
#include "model/ChainEditing.h"
#include "model/PluginRoutingRebuild.h"
#include "model/SynthModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <unordered_set>

namespace lumivarex
{
namespace
{
constexpr const char* removedWhileLoadingText = "plugin node removed while loading";
constexpr const char* supersededText = "plugin load superseded";
// How often the message thread looks for parameter changes made on other threads (the host's, the
// plug-in's own, the audio thread's modulation) to read the changed plug-ins' states again.
constexpr int changesElsewhereTickMs = 250;

struct NodePlace
{
    int oscillator = -1;
    int node = -1;
    NodeRecord* record = nullptr;
};

/** The type-15 node whose key is `key`, searching the oscillator chains in order. */
NodePlace findPluginNode (SynthModel& model, const juce::String& key)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& chain = model.chains[(size_t) o];
        for (int n = 0; n < chain.usedNodeCount(); ++n)
        {
            auto& record = chain.nodes[n];
            if (record.type == NodeType::Vst3Plugin && hostedPluginKey (record) == key)
                return { o, n, &record };
        }
    }
    return {};
}

NodeRecord* pluginNodeAt (SynthModel& model, int oscillator, int nodeIndex)
{
    if (oscillator < 0 || oscillator >= numOscillators)
        return nullptr;
    auto& chain = model.chains[(size_t) oscillator];
    if (nodeIndex < 0 || nodeIndex >= chain.usedNodeCount())
        return nullptr;
    auto& record = chain.nodes[nodeIndex];
    return record.type == NodeType::Vst3Plugin ? &record : nullptr;
}

juce::AudioPluginInstance* instanceOfSlot (SynthModel& model, int slot)
{
    return slot >= 0 && slot < numPluginSlots ? model.pluginPool.getInstance (slot) : nullptr;
}

void bumpMetadataVersion (SynthModel& model)
{
    model.pluginMetadataVersion.fetch_add (1, std::memory_order_acq_rel);
}

void republishNode (SynthModel& model, int oscillator)
{
    publishChain (model, oscillator);
    model.compileGraphPlan();
    rebuildPluginRouting (model);
    bumpMetadataVersion (model);
}

/** Stereo on the first bus of each direction, every other bus off; a plug-in refusing that
    keeps its own layout of the first buses and loses the others one by one. */
void requestStereoLayout (juce::AudioPluginInstance& instance)
{
    auto layout = instance.getBusesLayout();
    for (int i = 0; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = i == 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = i == 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    if (instance.setBusesLayout (layout))
        return;

    for (const bool isInput : { true, false })
        for (int i = 1; i < instance.getBusCount (isInput); ++i)
            if (auto* bus = instance.getBus (isInput, i))
                bus->enable (false);
}

juce::String limitText (const juce::String& text, int length)
{
    return text.length() > length ? text.substring (0, length) : text;
}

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
void detachFromEveryInstance (SynthModel& model, HostedPluginEntry& entry)
{
    if (entry.listener == nullptr || ! entry.listener->attached)
        return;
    for (int s = 0; s < numPluginSlots; ++s)
        if (auto* instance = model.pluginPool.getInstance (s))
            for (auto* p : instance->getParameters())
                p->removeListener (entry.listener.get());
    entry.listener->attached = false;
}

void finishHostedPluginLoad (SynthModel& model, const juce::String& key, int slot, uint64_t generation,
                             std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                             const HostedPluginLoadCompletion& completion)
{
    const juce::ScopedLock lock (model.getEditLock());
    const auto done = [&completion] (bool ok, const juce::String& message)
    {
        if (completion)
            completion (ok, message);
    };

    if (instance == nullptr)
    {
        done (false, error.isNotEmpty() ? error : juce::String ("load failed"));
        return;
    }

    // The node may have been removed, given another slot or asked for another plug-in while
    // this one was created; then the instance is not wanted and goes before the pool sees it.
    const auto found = model.hostedPlugins.find (key.toStdString());
    const auto place = findPluginNode (model, key);
    if (found == model.hostedPlugins.end() || place.record == nullptr || place.record->pluginSlot != slot
        || ! model.pluginPool.isInUse (slot))
    {
        model.pluginPool.disposeInstance (std::move (instance));
        done (false, removedWhileLoadingText);
        return;
    }
    auto& entry = found->second;
    if (entry.loadGeneration != generation)
    {
        model.pluginPool.disposeInstance (std::move (instance));
        done (false, supersededText);
        return;
    }

    requestStereoLayout (*instance);
    instance->prepareToPlay (model.pluginPool.getSampleRate(), model.pluginPool.getBlockSize());
    if (slot >= 0 && slot < numPluginSlots)
        model.pluginPool.setWantsMidi (slot, instance->acceptsMidi() && instance->getTotalNumInputChannels() == 0);

    // The saved state goes in before the parameters are read and before the audio thread can
    // run the instance, so both see the restored values.
    if (! entry.pendingState.isEmpty())
        instance->setStateInformation (entry.pendingState.getData(), (int) entry.pendingState.getSize());

    auto params = describeParameters (*instance, entry.params);
    auto listener = std::make_unique<PluginParamListener>();
    attachParamListener (*listener, *instance);
    // The copy kept for saving is the instance's own from now on, read as it changes.
    listener->stateReader = &model.hostedStateReader;
    listener->stateChanged.store (true);
    model.hostedStateReader.triggerAsyncUpdate();
    model.hostedStateReader.startTimer (changesElsewhereTickMs);

    // The old instance leaves everything that refers to it before the pool retires it: its
    // window shows its editor, and it may still report parameter changes until it is deleted.
    if (auto* previous = instanceOfSlot (model, slot))
    {
        closePluginEditorWindow (model.pluginHost, key);
        if (entry.listener != nullptr)
            detachParamListener (*entry.listener, *previous);
    }

    model.pluginPool.setInstance (slot, std::move (instance));

    entry.params = std::move (params);
    entry.listener = std::move (listener);
    entry.ready = true;

    bumpMetadataVersion (model);
    publishPluginParamMods (model);
    done (true, {});
}
} // namespace

//==============================================================================
juce::String hostedPluginKey (const NodeRecord& node)
{
    return node.id.toDashedString();
}

void loadHostedPluginIntoNode (SynthModel& model, int oscillator, int nodeIndex, const juce::String& identifier,
                               HostedPluginLoadCompletion completion)
{
    const juce::ScopedLock lock (model.getEditLock());
    const auto fail = [&completion] (const juce::String& message)
    {
        if (completion)
            completion (false, message);
    };

    if (oscillator < 0 || oscillator >= numOscillators)
        return fail ("bad oscIdx");
    auto& chain = model.chains[(size_t) oscillator];
    if (nodeIndex < 0 || nodeIndex >= chain.usedNodeCount())
        return fail ("bad nodeIdx");
    auto& record = chain.nodes[nodeIndex];
    if (record.type != NodeType::Vst3Plugin)
        return fail ("node is not a Plugin type");

    // Only the known list names a plug-in: an identifier is never opened as a path.
    const auto description = model.pluginHost.findDescription (identifier);
    if (! description.has_value())
        return fail ("unknown plugin identifier: " + identifier);

    if (record.pluginSlot < 0)
    {
        const int slot = model.pluginPool.claimFreeSlot();
        if (slot < 0)
            return fail ("plugin pool full");
        record.pluginSlot = slot;
    }
    const int slot = record.pluginSlot;

    const auto key = hostedPluginKey (record);
    auto& entry = model.hostedPlugins[key.toStdString()];
    // A state, exposed flags or knob modulations kept for another plug-in must never reach this
    // one: its parameter indices mean something else. Modulation-node copies follow the edges.
    if (entry.identifier != identifier)
    {
        entry.pendingState.reset();
        entry.params.clear();
        for (auto it = entry.paramMods.begin(); it != entry.paramMods.end();)
            it = it->second.fromModulationNode ? std::next (it) : entry.paramMods.erase (it);
    }
    entry.identifier = identifier;
    entry.displayName = description->name;
    entry.isInstrument = description->isInstrument;
    entry.ready = false;
    const uint64_t generation = ++model.pluginLoadCounter;
    entry.loadGeneration = generation;

    republishNode (model, oscillator);

    const double rate = model.sampleRate() > 0.0 ? model.sampleRate() : 48000.0;
    const int block = model.engine.blockSize >= 1 ? model.engine.blockSize : 512;
    auto* target = &model;
    auto alive = model.pluginRouting.getLifetimeToken();
    model.pluginHost.createInstanceAsync (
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

void removeHostedPluginFromNode (SynthModel& model, int oscillator, int nodeIndex)
{
    const juce::ScopedLock lock (model.getEditLock());
    auto* record = pluginNodeAt (model, oscillator, nodeIndex);
    if (record == nullptr)
        return;

    const auto key = hostedPluginKey (*record);
    const auto found = model.hostedPlugins.find (key.toStdString());
    const int slot = record->pluginSlot;
    if (auto* instance = instanceOfSlot (model, slot); instance != nullptr && found != model.hostedPlugins.end()
                                                            && found->second.listener != nullptr)
        detachParamListener (*found->second.listener, *instance);

    closePluginEditorWindow (model.pluginHost, key);

    if (slot >= 0)
    {
        model.pluginPool.clearSlot (slot);
        record->pluginSlot = -1;
    }
    if (found != model.hostedPlugins.end())
        model.hostedPlugins.erase (found);

    republishNode (model, oscillator);
}

HostedPluginEntry* findHostedPlugin (SynthModel& model, const juce::String& nodeId)
{
    const auto found = model.hostedPlugins.find (nodeId.toStdString());
    return found != model.hostedPlugins.end() ? &found->second : nullptr;
}

const HostedPluginEntry* findHostedPlugin (const SynthModel& model, const juce::String& nodeId)
{
    const auto found = model.hostedPlugins.find (nodeId.toStdString());
    return found != model.hostedPlugins.end() ? &found->second : nullptr;
}

std::vector<HostedPluginSnapshot> snapshotHostedPlugins (const SynthModel& model)
{
    std::vector<HostedPluginSnapshot> list;
    list.reserve (model.hostedPlugins.size());
    for (const auto& [key, entry] : model.hostedPlugins)
        list.push_back ({ juce::String (key), entry.identifier, entry.displayName, entry.isInstrument, entry.ready, entry.params });
    return list;
}

void setHostedPluginParam (SynthModel& model, const juce::String& nodeId, int parameterIndex, float value)
{
    const juce::ScopedLock lock (model.getEditLock());
    const auto place = findPluginNode (model, nodeId);
    if (place.record == nullptr || ! std::isfinite (value))
        return;
    auto* instance = instanceOfSlot (model, place.record->pluginSlot);
    if (instance == nullptr || parameterIndex < 0 || parameterIndex >= instance->getParameters().size())
        return;

    const float v = juce::jlimit (0.0f, 1.0f, value);
    instance->getParameters().getUnchecked (parameterIndex)->setValueNotifyingHost (v);

    if (auto* entry = findHostedPlugin (model, nodeId))
        if (const auto mod = entry->paramMods.find (parameterIndex); mod != entry->paramMods.end())
        {
            mod->second.baseNorm = v;
            publishPluginParamMods (model);
        }
}

void setHostedParamExposed (SynthModel& model, const juce::String& nodeId, int parameterIndex, bool exposed)
{
    const juce::ScopedLock lock (model.getEditLock());
    auto* entry = findHostedPlugin (model, nodeId);
    if (entry == nullptr)
        return;
    auto info = std::find_if (entry->params.begin(), entry->params.end(),
                              [parameterIndex] (const HostedParamInfo& p) { return p.index == parameterIndex; });
    if (info == entry->params.end() || info->exposed == exposed)
        return;
    info->exposed = exposed;
    bumpMetadataVersion (model);
}

bool pollHostedPluginParams (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    bool changed = false;
    for (auto& [key, entry] : model.hostedPlugins)
    {
        if (entry.listener == nullptr)
            continue;
        const auto place = findPluginNode (model, juce::String (key));
        if (place.record == nullptr)
            continue;
        auto* instance = instanceOfSlot (model, place.record->pluginSlot);
        if (instance == nullptr || ! entry.listener->dirty.exchange (false, std::memory_order_acq_rel))
            continue;

        const auto& parameters = instance->getParameters();
        const int count = std::min ({ (int) entry.params.size(), parameters.size(), PluginParamListener::maxParameters });
        for (int i = 0; i < count; ++i)
        {
            const float v = entry.listener->getValue (i);
            auto& info = entry.params[(size_t) i];
            if (std::isnan (v) || std::abs (v - info.currentNorm) < 1.0e-6f)
                continue;
            info.currentNorm = v;
            info.currentText = limitText (parameters.getUnchecked (i)->getText (v, HostedParamInfo::maxTextLength),
                                          HostedParamInfo::maxTextLength);
            changed = true;
        }
    }
    if (changed)
        bumpMetadataVersion (model);
    return changed;
}

void openEditorWindow (SynthModel& model, int oscillator, int nodeIndex)
{
    const juce::ScopedLock lock (model.getEditLock());
    auto* record = pluginNodeAt (model, oscillator, nodeIndex);
    if (record == nullptr)
        return;
    auto* instance = instanceOfSlot (model, record->pluginSlot);
    if (instance == nullptr)
        return;

    const auto key = hostedPluginKey (*record);
    const auto* entry = findHostedPlugin (model, key);
    const auto title = entry != nullptr && entry->displayName.isNotEmpty() ? entry->displayName : juce::String ("VST3 Plugin");
    showPluginEditorWindow (model.pluginHost, key, *instance, title);
}

void attachParamListener (PluginParamListener& listener, juce::AudioProcessor& instance)
{
    if (! listener.attached)
    {
        const auto& parameters = instance.getParameters();
        const int count = std::min (parameters.size(), PluginParamListener::maxParameters);
        for (int i = 0; i < count; ++i)
        {
            auto* p = parameters.getUnchecked (i);
            listener.values[(size_t) i].store (p->getValue(), std::memory_order_relaxed);
            p->addListener (&listener);
        }
        instance.addListener (&listener);
    }
    listener.dirty.store (true, std::memory_order_release);
    listener.attached = true;
}

void detachParamListener (PluginParamListener& listener, juce::AudioProcessor& instance)
{
    if (! listener.attached)
        return;
    const auto& parameters = instance.getParameters();
    const int count = std::min (parameters.size(), PluginParamListener::maxParameters);
    for (int i = 0; i < count; ++i)
        parameters.getUnchecked (i)->removeListener (&listener);
    instance.removeListener (&listener);
    listener.attached = false;
}

int32_t getPluginMetadataVersion (const SynthModel& model) noexcept
{
    return model.pluginMetadataVersion.load (std::memory_order_acquire);
}

namespace
{
// Calls `visit` with the entry and instance of every loaded plug-in node. With the edit lock held.
void forEachLoadedPlugin (SynthModel& model, const std::function<void (HostedPluginEntry&, juce::AudioPluginInstance&)>& visit)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& chain = model.chains[(size_t) o];
        for (int n = 0; n < chain.usedNodeCount(); ++n)
        {
            const auto& record = chain.nodes[n];
            if (record.type != NodeType::Vst3Plugin)
                continue;
            auto* entry = findHostedPlugin (model, hostedPluginKey (record));
            auto* instance = instanceOfSlot (model, record.pluginSlot);
            if (entry != nullptr && instance != nullptr)
                visit (*entry, *instance);
        }
    }
}

// Reads the states of the loaded plug-ins (only of those that changed since their last read, when
// `changedOnly`) into their entries. Answers whether any plug-in is loaded. Message thread.
bool readHostedPluginStates (SynthModel& model, bool changedOnly)
{
    const juce::ScopedLock lock (model.getEditLock());
    bool any = false;
    forEachLoadedPlugin (model, [changedOnly, &any] (HostedPluginEntry& entry, juce::AudioPluginInstance& instance)
    {
        any = true;
        // While another plug-in loads into the node, the slot still holds the one before: its state
        // must never become the copy the new one is given.
        if (! entry.ready)
            return;
        const bool changed = entry.listener != nullptr && entry.listener->stateChanged.exchange (false);
        if (changedOnly && ! changed)
            return;
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        entry.pendingState = std::move (state);
    });
    return any;
}
} // namespace

void SynthModel::HostedStateReader::handleAsyncUpdate()
{
    readHostedPluginStates (model, true);
}

void SynthModel::HostedStateReader::timerCallback()
{
    if (! readHostedPluginStates (model, true))
        stopTimer();
}

void refreshHostedPluginStates (SynthModel& model)
{
    // Elsewhere the entries' copies stand, kept current by the message thread: a VST3 instance
    // answers only with the message thread's lock, which a host saving with its editor open holds
    // for the whole save.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
        readHostedPluginStates (model, false);
}

void unloadAllHostedPlugins (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    for (auto& [key, entry] : model.hostedPlugins)
        detachFromEveryInstance (model, entry);

    closeAllPluginEditorWindows (model.pluginHost);
    for (int s = 0; s < numPluginSlots; ++s)
        model.pluginPool.clearSlot (s);
    for (auto& chain : model.chains)
        for (int n = 0; n < chain.usedNodeCount(); ++n)
            if (chain.nodes[n].type == NodeType::Vst3Plugin)
                chain.nodes[n].pluginSlot = -1;
    model.hostedPlugins.clear();

    model.pluginRouting.releaseAllFollowers();
    model.pluginRouting.publish (PluginRoutingTable(), PluginParamModLists());
    bumpMetadataVersion (model);
}

void releaseDepartedHostedPlugins (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    std::unordered_set<std::string> present;
    std::array<bool, numPluginSlots> named {};
    for (const auto& chain : model.chains)
        for (int n = 0; n < chain.usedNodeCount(); ++n)
            if (const auto& record = chain.nodes[n]; record.type == NodeType::Vst3Plugin)
            {
                present.insert (hostedPluginKey (record).toStdString());
                if (record.pluginSlot >= 0 && record.pluginSlot < numPluginSlots)
                    named[(size_t) record.pluginSlot] = true;
            }

    bool changed = false;
    for (auto it = model.hostedPlugins.begin(); it != model.hostedPlugins.end();)
    {
        if (present.count (it->first) != 0)
        {
            ++it;
            continue;
        }
        detachFromEveryInstance (model, it->second);
        closePluginEditorWindow (model.pluginHost, juce::String (it->first));
        it = model.hostedPlugins.erase (it);
        changed = true;
    }

    // A slot no node names is never run again: its instance goes (once the audio thread has
    // left it) and the slot is free for the next node.
    for (int s = 0; s < numPluginSlots; ++s)
        if (! named[(size_t) s] && model.pluginPool.isInUse (s))
        {
            model.pluginPool.clearSlot (s);
            changed = true;
        }

    if (changed)
        bumpMetadataVersion (model);
}

void loadAllHostedPlugins (SynthModel& model)
{
    const juce::ScopedLock lock (model.getEditLock());
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = model.chains[(size_t) o];
        for (int n = 0; n < chain.usedNodeCount(); ++n)
        {
            const auto& record = chain.nodes[n];
            if (record.type != NodeType::Vst3Plugin)
                continue;
            const auto* entry = findHostedPlugin (model, hostedPluginKey (record));
            if (entry == nullptr)
                continue;
            // A plug-in that cannot be loaded (not in the known list, failing to start, no free
            // slot) leaves its node silent: said once, on the error output and in the editor's
            // status line. The node and its identifier stay in the state for a later load.
            const auto& identifier = entry->identifier;
            const auto shown = identifier.substring (0, 200);
            const auto name = (entry->displayName.isNotEmpty() ? entry->displayName : shown).substring (0, 200);
            auto* target = &model;
            loadHostedPluginIntoNode (model, o, n, identifier, [target, name, shown] (bool ok, const juce::String& message)
            {
                if (! ok && message != removedWhileLoadingText && message != supersededText)
                    target->postNotice ("the hosted plug-in " + name.quoted() + " (" + shown + ") could not be loaded ("
                                        + message.substring (0, 400) + "); its node plays nothing and keeps it in the state");
            });
        }
    }
}
} // namespace lumivarex

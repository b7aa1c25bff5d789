#include "library/StateSaveRestore.h"

#include "model/ModulationRouting.h"

#include "dsp/EngineStock.h"
#include "graph/NodeType.h"
#include "graph/StateBeyondBounds.h"
#include "graph/StateBounds.h"
#include "library/GraphLayoutElement.h"
#include "library/NodeGroupTree.h"
#include "library/StateNumbers.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "model/PluginRoutingRebuild.h"
#include "model/SynthModel.h"
#include "platform/TextReading.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace lumivarex
{
namespace
{
const juce::Identifier connType ("Conn");

juce::ValueTree writeModMatrix (const std::vector<ModConnection>& connections)
{
    juce::ValueTree el (stateIds::modMatrix);
    for (const auto& c : connections)
    {
        juce::ValueTree conn (connType);
        conn.setProperty ("src", c.source, nullptr);
        conn.setProperty ("target", c.target, nullptr);
        conn.setProperty ("depth", (double) c.amount, nullptr);
        conn.setProperty ("curve", (int) c.curve, nullptr);
        conn.setProperty ("bipol", c.bipolar ? 1 : 0, nullptr);
        el.appendChild (conn, nullptr);
    }
    return el;
}

void readModMatrix (std::vector<ModConnection>& connections, const juce::ValueTree& el)
{
    connections.clear();
    forEachBoundedChild (el, stateBounds::modConnection, [&connections] (const juce::ValueTree& child)
    {
        ModConnection c;
        c.source = (int) (uint16_t) readStateInt (child, "src", 0);
        c.target = readStateInt (child, "target", 0);
        // A depth of 1 already sweeps a target over its whole range.
        c.amount = readStateReal (child, "depth", 0.0f, -1.0, 1.0);
        c.curve = (uint8_t) readStateInt (child, "curve", 0);
        c.bipolar = readStateInt (child, "bipol", 0) != 0;
        connections.push_back (c);
        return true;
    });
}

juce::String hostedKey (const NodeRecord& node)
{
    return hostedPluginKey (node);
}

void appendHostedPluginParts (const SynthModel& model, juce::ValueTree& oscChains)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = model.chains[(size_t) o];
        auto chainEl = findFirstChildOfTypeWithIdx (oscChains, stateIds::oscChain, o);
        for (int m = 0; m < chain.usedNodeCount(); ++m)
        {
            if (chain.nodes[m].type != NodeType::Vst3Plugin)
                continue;
            const auto found = model.hostedPlugins.find (hostedKey (chain.nodes[m]).toStdString());
            if (found == model.hostedPlugins.end())
                continue;
            // pendingState holds the instance's own state (refreshHostedPluginStates ran first).
            const auto& entry = found->second;
            HostedPluginState plugin;
            plugin.identifier = entry.identifier;
            plugin.displayName = entry.displayName;
            plugin.isInstrument = entry.isInstrument;
            plugin.stateBlock = entry.pendingState;
            for (const auto& info : entry.params)
                if (info.index >= 0)
                    plugin.exposedFlags.emplace_back (info.index, info.exposed);
            for (const auto& [index, mod] : entry.paramMods)
                plugin.paramMods.push_back ({ index, (double) mod.baseNorm, mod.settings });
            auto nodeEl = findFirstChildOfTypeWithIdx (chainEl, stateIds::oscChainNode, m);
            if (nodeEl.isValid())
                writeHostedPluginPart (nodeEl, plugin);
        }
    }
}

UiStateValues currentUiState (const SynthModel& model)
{
    UiStateValues ui;
    ui.visibleOscCount = model.visibleOscCount;
    for (int o = 0; o < numOscillators; ++o)
    {
        ui.oscEnabled[(size_t) o] = model.oscEnabled[(size_t) o].load();
        ui.oscExpanded[(size_t) o] = model.oscData.isOscModExpanded (o);
        for (int n = 0; n < maxChainNodes; ++n)
            ui.chainExpanded[(size_t) o][(size_t) n] = model.oscData.isChainModExpanded (o, n);
    }
    return ui;
}

/** Everything a restore reads, built before anything the audio thread uses is touched. The
    records are megabytes, so the whole set lives on the heap. */
struct StagedState
{
    std::array<NodeChain, numOscillators> chains;
    SplitRackMap racks;
    MasterFxSlots masterRack;
    OscillatorGraphData oscData;
    std::optional<UiStateValues> ui;
    GraphModel model;
    CanvasView canvas;
    std::vector<GroupDefinition> carriedGroups;
    std::vector<std::pair<std::string, HostedPluginState>> hostedPlugins;
};

void stageHostedPlugins (const juce::ValueTree& oscChains, StagedState& staged)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& chain = staged.chains[(size_t) o];
        const auto chainEl = findFirstChildOfTypeWithIdx (oscChains, stateIds::oscChain, o);
        for (int m = 0; m < chain.usedNodeCount(); ++m)
        {
            auto& node = chain.nodes[m];
            if (node.type != NodeType::Vst3Plugin)
                continue;
            // Pool slots belong to the running instance, never to a saved state.
            node.pluginSlot = -1;
            if (auto plugin = readHostedPluginPart (findFirstChildOfTypeWithIdx (chainEl, stateIds::oscChainNode, m)))
                staged.hostedPlugins.emplace_back (hostedKey (node).toStdString(), std::move (*plugin));
        }
    }
}

void stage (const juce::ValueTree& state, const CanvasView& currentCanvas, StagedState& staged)
{
    if (const auto el = findLastChildOfType (state, stateIds::oscChains); el.isValid())
    {
        readOscChains (el, staged.chains, staged.racks);
        stageHostedPlugins (el, staged);
    }
    if (const auto el = findLastChildOfType (state, stateIds::masterFx); el.isValid())
        readMasterFx (el, staged.masterRack, staged.racks);
    if (const auto el = findLastChildOfType (state, stateIds::oscParamMods); el.isValid())
        readOscParamMods (el, staged.oscData);
    if (const auto el = findLastChildOfType (state, stateIds::uiState); el.isValid())
        staged.ui = readUiState (el);
    if (const auto el = findLastChildOfType (state, stateIds::customShapes); el.isValid())
        readCustomShapes (el, staged.oscData);

    staged.canvas = currentCanvas;
    if (const auto el = findLastChildOfType (state, stateIds::graphLayout); el.isValid())
    {
        GraphNodeCounts counts;
        for (int o = 0; o < numOscillators; ++o)
            counts.chainNodeCount[o] = staged.chains[(size_t) o].usedNodeCount();
        counts.masterSlotCount = staged.masterRack.slotCount;
        readGraphLayout (el, staged.model, staged.canvas, staged.carriedGroups, counts);
    }
}

void unloadHostedPlugins (SynthModel& model)
{
    unloadAllHostedPlugins (model);
}

// The restored chains start on processors as after preparation, each keeping only the engine of
// its restored node. This runs here, on the restoring thread, while audio blocks leave the voices'
// processors alone, so the first notes of the restored state do not pay for clearing the previous
// state's lines. Only when a running block does not end in time (or the restore runs inside one)
// does each voice restart its nodes at its next note instead.
void restartVoiceProcessors (SynthModel& model, const StagedState& staged)
{
    model.engine.engineUse.expectReplacing();
    if (! model.engine.holdVoiceProcessors (250.0))
    {
        model.engine.requestChainRestart();
        return;
    }
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = staged.chains[(size_t) o];
        std::array<int16_t, maxChainNodes> types {};
        const int count = chain.usedNodeCount();
        for (int n = 0; n < count; ++n)
            types[(size_t) n] = static_cast<int16_t> (chain.nodes[n].type);
        for (int v = 0; v < VoiceManager::numVoices; ++v)
            if (auto* voice = model.engine.voiceManager.getVoice (v))
                voice->restartProcessors (o, types.data(), count);
    }
    model.engine.releaseVoiceProcessors();
}

// The staged chains, racks and modulations go out through the publications the audio thread
// takes them from; nothing it is reading is written in place.
void publishStaged (SynthModel& model, StagedState& staged)
{
    model.splitRacks = std::move (staged.racks);
    for (const auto& [id, rack] : model.splitRacks)
    {
        juce::ignoreUnused (rack);
        publishSplitRack (model, id);
    }

    for (int o = 0; o < numOscillators; ++o)
    {
        model.chains[(size_t) o] = staged.chains[(size_t) o];
        publishChain (model, o);

        model.oscData.setOscParamMods (o, staged.oscData.getOscParamMods (o));
        model.oscData.setOscCustomShape (o, staged.oscData.getOscCustomShape (o));
    }

    for (auto& [key, plugin] : staged.hostedPlugins)
    {
        if (plugin.identifier.isEmpty())
            continue;
        HostedPluginEntry entry;
        entry.identifier = plugin.identifier;
        entry.displayName = plugin.displayName;
        entry.isInstrument = plugin.isInstrument;
        entry.ready = false;
        entry.pendingState = plugin.stateBlock;
        for (const auto& [index, exposed] : plugin.exposedFlags)
        {
            HostedParamInfo info;
            info.index = index;
            info.exposed = exposed;
            entry.params.push_back (info);
        }
        for (const auto& mod : plugin.paramMods)
        {
            PluginParamModRecord record;
            record.settings = mod.settings;
            record.baseNorm = (float) mod.baseNorm;
            entry.paramMods[mod.paramIdx] = record;
        }
        model.hostedPlugins[key] = std::move (entry);
    }
    // The saved identifiers are resolved through the known-plug-in list like any other load.
    loadAllHostedPlugins (model);
    model.getChainRebuildHooks().rebuildPluginRouting();
    updateUsedSampleSlots (model);
    rebuildSampleInstrumentChains (model);

    // The slot processors are reset under the chain's own lock, which the audio thread only tries.
    model.engine.masterFx.resetAll();
    setMasterFxSlots (model, staged.masterRack.slotCount, staged.masterRack.slots);
}

// The processor's three sample banks as the state reader and writer see them; the rack and
// instrument banks take relative sample paths from their import roots. A restore queues the
// saved samples on the loader: they arrive after it returned, and their places are silent until
// then (an instrument gets its voices as its sample arrives).
class SampleBanksOfModel
{
public:
    explicit SampleBanksOfModel (SynthModel& p)
        : loads { &p.sampleLoader, [&p] { p.sampleInstrumentEngine.syncVoices (p.sampleInstrumentBank); } },
          racks ([&p] (const juce::File& f) { return p.sampleRackBank.writeState (f); },
                 [&p, this] (const juce::ValueTree& t, const juce::File& f) { p.sampleRackBank.readState (t, f, loads); },
                 [&p] { p.sampleRackBank.freeAllSlots(); }),
          instruments ([&p] (const juce::File& f) { return p.sampleInstrumentBank.writeState (f); },
                       [&p, this] (const juce::ValueTree& t, const juce::File& f) { p.sampleInstrumentBank.readState (t, f, loads); },
                       [&p] { p.sampleInstrumentBank.freeAllSlots(); }),
          drums ([&p] (const juce::File&) { return p.drumKitBank.writeState(); },
                 [&p, this] (const juce::ValueTree& t, const juce::File&) { p.drumKitBank.readState (t, loads); },
                 [&p] { p.drumKitBank.freeAllSlots(); }),
          rackFolder (p.sampleRackBank.getImportRoot()),
          instrumentFolder (p.sampleInstrumentBank.getImportRoot())
    {
    }

    SampleBankStates states() { return { &racks, &instruments, &drums, rackFolder, instrumentFolder }; }

private:
    class Bank final : public SampleBankStateSource
    {
    public:
        Bank (std::function<juce::ValueTree (const juce::File&)> w,
              std::function<void (const juce::ValueTree&, const juce::File&)> r, std::function<void()> c)
            : write (std::move (w)), read (std::move (r)), clear (std::move (c))
        {
        }

        juce::ValueTree writeBankState (const juce::File& folder) override { return write (folder); }
        void readBankState (const juce::ValueTree& element, const juce::File& folder) override { read (element, folder); }
        void clearBankState() override { clear(); }

    private:
        std::function<juce::ValueTree (const juce::File&)> write;
        std::function<void (const juce::ValueTree&, const juce::File&)> read;
        std::function<void()> clear;
    };

    SavedSampleLoads loads;
    Bank racks, instruments, drums;
    juce::File rackFolder, instrumentFolder;
};

void applyUiState (SynthModel& model, const StagedState& staged)
{
    const auto ui = staged.ui.value_or (UiStateValues());
    model.visibleOscCount = ui.visibleOscCount;
    for (int o = 0; o < numOscillators; ++o)
    {
        model.oscEnabled[(size_t) o].exchange (ui.oscEnabled[(size_t) o]);
        model.oscData.setOscModExpanded (o, ui.oscExpanded[(size_t) o]);
        for (int n = 0; n < maxChainNodes; ++n)
            model.oscData.setChainModExpanded (o, n, ui.chainExpanded[(size_t) o][(size_t) n]);
    }
}
} // namespace

void saveProcessorState (SynthModel& model, juce::MemoryBlock& destination)
{
    // The hosted plug-ins' own states first, outside the lock (they are read on the message thread).
    refreshHostedPluginStates (model);
    // A restore or an edit on another thread never changes what is being written; the text is
    // made from the finished tree after the lock is let go, so an editor never waits for it.
    juce::ValueTree state;
    {
        const juce::ScopedLock lock (model.getEditLock());
        state = model.parameters.copyState();

        removeWrittenChildren (state);

        state.appendChild (writeModMatrix (model.modConnections), nullptr);
        juce::ValueTree mappings (stateIds::midiMappings);
        model.engine.midiMappings.writeState (mappings);
        state.appendChild (mappings, nullptr);

        auto oscChains = writeOscChains (model.chains, model.splitRacks);
        appendHostedPluginParts (model, oscChains);
        state.appendChild (oscChains, nullptr);

        if (auto master = writeMasterFx (model.masterFxSlots, model.splitRacks); master.isValid())
            state.appendChild (master, nullptr);

        state.appendChild (writeOscParamMods (model.oscData), nullptr);
        state.appendChild (writeUiState (currentUiState (model)), nullptr);
        state.appendChild (writeCustomShapes (model.oscData), nullptr);
        state.appendChild (writeGraphLayout (model.graphModel, model.canvas), nullptr);

        SampleBanksOfModel banks (model);
        appendSampleBankElements (state, banks.states());

        // Back where they came from, after what was read; a place gone since (a group deleted)
        // takes its list along.
        putBackBeyondBounds (state);
    }

    destination = makeStateBlock (state);
}

std::vector<int> nodeTypesInState (const void* data, int sizeInBytes)
{
    const auto state = parseStateBlockWithinBounds (data, sizeInBytes);
    if (! state.isValid())
        return {};
    auto staged = std::make_unique<StagedState>();
    // A look ahead: what it finds is said by the restore that follows.
    const platform::StoredNumberNotes unsaid;
    stage (state, CanvasView {}, *staged);
    return nodeTypesIn (staged->chains, staged->masterRack, staged->racks);
}

bool restoreProcessorState (SynthModel& model, const void* data, int sizeInBytes)
{
    juce::String refusal;
    auto state = parseStateBlockWithinBounds (data, sizeInBytes, &refusal);
    if (! state.isValid())
    {
        // The host or the preset goes on with the state before; the person learns why, once.
        juce::Logger::writeToLog ("Lumivarex: state refused: " + refusal);
        return false;
    }

    // Stored texts that are no number take their defaults, and are said once, after the restore.
    const platform::StoredNumberNotes notNumbers;

    // What lies past a bound is not read, but it is the person's: it is kept whole and saved back
    // with the next save (the host's project), and said once.
    std::vector<ChildrenBeyondBound> beyond;
    if (fillsPastABound (state))
    {
        const auto whole = parseStateBlock (data, sizeInBytes);
        beyond = childrenBeyondBounds (whole);
        size_t count = 0;
        for (const auto& list : beyond)
            count += list.children.size();
        if (count > 0)
            juce::Logger::writeToLog ("Lumivarex: the restored state holds " + describeBoundExcess (whole) + " (" + juce::String ((juce::int64) count)
                                      + " elements past their bounds): they are not used, and are kept as they are and saved back with the state");
    }

    // Read everything first, off to the side, so a half-read state never reaches the engine.
    CanvasView canvas;
    {
        const juce::ScopedLock lock (model.getEditLock());
        canvas = model.canvas;
    }
    auto staged = std::make_unique<StagedState>();
    stage (state, canvas, *staged);

    // A state whose effects take more memory than the budget allows at this rate is taken whole all
    // the same: as at a preparation, the nodes whose engines do not fit keep their place (and the
    // saved state keeps them) but pass their input, and the notice says so.
    auto overBudget = findEnginesOverBudget (model, staged->chains, staged->masterRack, staged->racks, "restored");

    // The engines it needs are made next, still without the lock; the writes hand them over.
    const auto engines = makeEnginesForState (model, staged->chains, staged->masterRack, staged->racks, overBudget.leftOut);

    {
        // Then every write, in one turn: edits on the message thread wait, the audio thread never does
        // (once it has moved the engines an edit shifted, if it has not yet).
        const juce::ScopedLock lock (model.getEditLock());
        const EngineStock::ScopedUse use (*engines);
        // A restore a page function starts publishes as it goes.
        const PublishingAtOnce atOnce (model);
        model.settleEngineMoves();
        // The audio thread stays out while the old engines go and the state's are handed over:
        // its blocks meanwhile are silent, and every note ends with the restore anyway.
        const EngineUseGate::Replacement replacing (model.engine.engineUse);
        model.enginesLeftOut = std::move (overBudget.leftOut);

        // Notes of the old state end at the audio thread's next block, with the global-mode phases.
        model.engine.requestEndAllNotes();

        unloadHostedPlugins (model);

        if (const auto el = findLastChildOfType (state, stateIds::modMatrix); el.isValid())
        {
            readModMatrix (model.modConnections, el);
            model.publishModConnections();
        }
        if (const auto el = findLastChildOfType (state, stateIds::midiMappings); el.isValid())
            model.engine.midiMappings.readState (el);

        // The banks take their settings here and queue their samples on the loader, so no decode runs
        // under the edit lock; the audio thread keeps reading the records it had until it has passed them.
        SampleBanksOfModel banks (model);
        readSampleBankElements (state, banks.states());
        // The loaded kits start silent, with their hi-hats closed.
        model.drumVoiceEngine.resetVoices();
        model.sampleInstrumentEngine.resetVoices();
        model.sampleInstrumentEngine.syncVoices (model.sampleInstrumentBank);

        // The graph first, so the chains are published against the model they belong to.
        model.graphModel = std::move (staged->model);
        model.canvas = staged->canvas;
        model.midiNodePool.publishAllMidiNodes();

        restartVoiceProcessors (model, *staged);
        publishStaged (model, *staged);
        applyUiState (model, *staged);

        model.compileGraphPlan();
        compileModulation (model);
        updateUsedSampleSlots (model);
        rebuildSampleInstrumentChains (model);
        // The previous state's racks go, their publications once the audio thread has passed them.
        releaseGoneSplitRacks (model);
        releaseUnusedEngines (model);

        convertOldWaveformParams (state);
        dropNonFiniteParamValues (state);
        auto kept = keepParameterValues (state, [&model] (const juce::String& id)
        {
            return dynamic_cast<const juce::RangedAudioParameter*> (model.parameters.getParameter (id));
        });
        // A parameter the state does not name (or names by an id beyond its bound) is set to its
        // default too, after those it names: left out, the parameter tree would add it without a
        // value, and the next save would differ from the first.
        for (auto* each : model.parameters.processor.getParameters())
            if (const auto* parameter = dynamic_cast<const juce::RangedAudioParameter*> (each))
                if (! kept.getChildWithProperty (stateIds::id, parameter->getParameterID()).isValid())
                {
                    juce::ValueTree param (stateIds::param);
                    param.setProperty (stateIds::id, parameter->getParameterID(), nullptr);
                    param.setProperty (stateIds::value, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
                    kept.appendChild (param, nullptr);
                }
        // Kept beside the parameters, which every save copies: a new restore replaces it.
        if (auto element = beyondBoundsElement (beyond); element.isValid())
            kept.appendChild (element, nullptr);
        model.parameters.replaceState (kept);

        if (! staged->ui.has_value())
            model.visibleOscCount = visibleOscCountFromLevels ([&model] (int n)
            {
                auto* level = model.parameters.getParameter ("osc_" + juce::String (n) + "_level");
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (level);
                return ranged != nullptr ? ranged->convertFrom0to1 (ranged->getValue()) : 0.0f;
            });

        // A note that started while the restore ran played a half-restored synthesiser.
        model.engine.requestEndAllNotes();
    }

    // Groups the state carries go into the person's library file after the lock is let go, so no
    // edit waits for the file.
    if (! staged->carriedGroups.empty())
        model.groupLibrary.addRestoredGroupDefinitions (staged->carriedGroups);

    if (overBudget.notice.isNotEmpty())
        model.postNotice (overBudget.notice);
    if (notNumbers.count() > 0)
        model.postNotice ("the restored state holds text where numbers belong (" + notNumbers.describe()
                          + "); the defaults are used");
    return true;
}

void convertOldWaveformParams (juce::ValueTree& state)
{
    static constexpr int table[] = { 0, 3, 2, 1, 4, 5 };
    for (int n = 1; n <= numOscillators; ++n)
    {
        const auto prefix = "osc_" + juce::String (n);
        const auto waveform = readParamChild (state, prefix + "_waveform");
        if (! waveform.isValid() || readParamChild (state, prefix + "_shapeTab").isValid())
            continue;

        const int truncated = readStateInt (waveform, stateIds::value, 0, 0, 5);
        juce::ValueTree param (stateIds::param);
        param.setProperty (stateIds::id, prefix + "_shapeTab", nullptr);
        param.setProperty (stateIds::value, table[truncated], nullptr);
        state.appendChild (param, nullptr);
    }
}
void dropNonFiniteParamValues (juce::ValueTree& state)
{
    forEachBoundedChild (state, stateBounds::param, [] (juce::ValueTree child)
    {
        if (const auto* value = child.getPropertyPointer (stateIds::value);
            value != nullptr && ! readStoredNumber (*value, readBoundedText (child, stateBounds::paramId)).has_value())
            child.removeProperty (stateIds::value, nullptr);
        return true;
    });
}
} // namespace lumivarex

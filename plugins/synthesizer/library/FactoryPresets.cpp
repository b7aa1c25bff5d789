/*
 * Builds a handful of fixed synthesiser graphs directly into the live model and stores them as
 * presets through the database, which saves whatever the synthesiser holds at that moment.
 * Building therefore always comes before saving, and the paths that must not lose the current
 * sound take a whole-state snapshot first and put it back later. One table ties each factory
 * preset's name and category to its builder and drives both the single-preset and the restore-all
 * paths. The remaining functions tell factory presets from other ones and choose the bank a save
 * goes into, keeping such saves out of the factory bank.
 */
#include "library/FactoryPresets.h"

#include "engine/ParamDefs.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "library/WholeSynthState.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "model/SynthModel.h"
#include "library/PresetLibraryLock.h"
#include "platform/UserFileLock.h"

#include <optional>
#include <algorithm>
#include <memory>

namespace lumivarex
{
namespace
{
// Joins port 0 to port 0; the parameter index of -1 means that no parameter of the target is
// addressed.
GraphEdge audioEdge (const char* id, const juce::String& from, const juce::String& to)
{
    GraphEdge edge;
    edge.id = id;
    edge.fromId = from;
    edge.fromPort = 0;
    edge.toId = to;
    edge.toPort = 0;
    edge.toParamIdx = -1;
    return edge;
}

// The new model replaces the old one whole, so modulation nodes, MIDI nodes, names and groups
// of whatever was live are gone; the MIDI node engine must forget the old MIDI nodes too.
void replaceGraphModel (SynthModel& synth, GraphModel graph)
{
    // The model has to be in place first, because the publish and the rebuild both work on the
    // synthesiser, not on the argument, which is empty-handed after the move.
    synth.graphModel = std::move (graph);
    synth.midiNodePool.publishAllMidiNodes();
    runFullGraphRebuild (synth);
}

constexpr const char* factoryAuthor = "Factory";
constexpr const char* factoryKind = "synthesizer";
constexpr int64_t factoryBankId = 1;   // the literal id the "Factory" bank gets in a new database

// The list does not own its numbers. They live as long as the table because its entries are
// brace-initialised at namespace scope; an entry built inside a function and returned would point
// at dead storage.
struct FactoryPreset
{
    const char* name;
    const char* category;
    void (*build) (SynthModel&);
    std::initializer_list<int> nodeTypes; // what build puts in the chains, master slots and racks
};

// The ensure functions pick entries by position (0, 1, 2), so add new ones at the end. The node
// types are kept in step with the builders by hand.
const FactoryPreset factoryPresets[] {
    { "Simple Sine", "Init", buildDefaultGraph, {} },
    { "Multiband Split Routing", "FX Routing", buildMultibandSplitRouting,
      { NodeType::FxSplit, NodeType::CompressorK, NodeType::ThreeBandEqK, NodeType::DistortionK } },
    { "Vocal Humanoid", "Vocal", buildVocalHumanoid, { NodeType::AudioIn, NodeType::Harmonizer } },
};

// The match is exact and case-sensitive, the first bank wins, and 0 means there is none.
int64_t bankIdNamed (PresetDatabase& database, const juce::String& name)
{
    for (const auto& bank : database.listBanks())
        if (bank.name == name)
            return bank.id;
    return 0;
}

// Found by exact name (not among the first rows of a listing), so a library of any size still
// finds its factory presets.
int64_t ensureFactoryPreset (WholeSynthState& synth, PresetDatabase& database, const FactoryPreset& preset)
{
    // A preset already in the library is returned without touching the synthesiser; past this
    // point the build replaces the live graph, and it is not put back here.
    if (const auto found = database.findPresetByName (factoryKind, preset.name); found.id > 0)
        return found.id;

    preset.build (synth.model());

    if (! database.savePreset (synth, LibraryName::of (preset.name), factoryAuthor, preset.category, {}, factoryKind, factoryBankId))
        return -1;

    // The save reports only success or failure, so the id is looked up again by name.
    const auto saved = database.findPresetByName (factoryKind, preset.name);
    return saved.id > 0 ? saved.id : -1;
}

// Values fill the parameters from index 0 and any left over keep their defaults. Nothing checks
// the length, so a list must not exceed numNodeParams.
NodeRecord branchNode (int32_t type, std::initializer_list<float> params)
{
    NodeRecord record;   // default record with a fresh id
    record.type = type;
    int i = 0;
    for (float v : params)
        record.p[i++] = v;
    return record;
}
} // namespace

// Replaces only the graph: parameters, chains and master slots stay as they were, unlike in
// buildNewPreset.
void buildDefaultGraph (SynthModel& synth)
{
    GraphModel model;
    model.setNodePosition (makeOscNodeId (0), 40.0f, 40.0f);
    model.setNodePosition (masterOutNodeId, 820.0f, 40.0f);
    model.addEdge (audioEdge ("edge-default-osc0-master", makeOscNodeId (0), masterOutNodeId));
    replaceGraphModel (synth, std::move (model));
}

void buildNewPreset (SynthModel& synth)
{
    // One edit: a restore on a host thread meets the old synthesiser or the new one, never a mix.
    const juce::ScopedLock lock (synth.getEditLock());

    // Both the default and the value set are in the normalised 0 to 1 range, so no conversion is
    // needed. Ids without a parameter are skipped.
    for (const auto& def : getParamDefs())
        if (auto* param = synth.parameters.getParameter (def.id))
            param->setValueNotifyingHost (param->getDefaultValue());

    // All oscillators lose their chain and modulations, but only the first stays enabled, matching
    // the visible count of 1 and the single oscillator node placed below.
    for (int osc = 0; osc < numOscillators; ++osc)
    {
        commitChainEdit (synth, osc, getEmptyNodeChain());
        synth.oscData.setOscParamMods (osc, {});
        synth.setOscEnabled (osc, osc == 0);
    }
    synth.visibleOscCount = 1;

    // Records are large; the rack form lives on the heap.
    const auto rack = std::make_unique<MasterFxSlots>();
    setMasterFxSlots (synth, 0, rack->slots);

    GraphModel model;
    model.setNodePosition (makeOscNodeId (0), 40.0f, 40.0f);
    model.setNodePosition (masterOutNodeId, 820.0f, 40.0f);
    // The edge is added to the live model, so it must follow the replacement, which would
    // otherwise discard it.
    replaceGraphModel (synth, std::move (model));
    addGraphEdge (synth, "edge-new-osc0-master", makeOscNodeId (0), 0, masterOutNodeId, 0, -1, {});
}

void buildMultibandSplitRouting (SynthModel& synth)
{
    buildDefaultGraph (synth);

    // Records are large; the rack form lives on the heap.
    auto form = std::make_unique<MasterFxSlots>();
    auto split = makeFxSplitNode();
    // Each split frequency is held twice, in the block's own field and in a generic parameter;
    // change both together, as with 200 in fxs_fc1 and p[0].
    split.fxs_fc1 = 200.0f;
    split.p[0] = 200.0f;
    split.fxs_fc2 = 2500.0f;
    split.p[1] = 2500.0f;
    form->slots[0] = split;
    form->slotCount = 1;

    // The rack is found by the split node's id, which the copy in slot 0 shares. It is emptied
    // first because the call may return a rack that already exists.
    auto& rack = getOrCreateSplitRack (synth, split.id);
    rack = getEmptySplitRack();
    const NodeRecord branchNodes[SplitRack::numBranches] {
        branchNode (NodeType::CompressorK, { 1.0f, 10.0f, 0.1f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f }),
        branchNode (NodeType::ThreeBandEqK, { 0.0f, 0.0f, 0.0f, 220.0f, 2200.0f, 0.0f, 0.0f, 0.0f }),
        branchNode (NodeType::DistortionK, { 3.0f, 0.0f, 0.3f, 0.0f, 0.7f, 1.0f, 0.0f, 0.0f }),
    };
    // Each branch gets one node at position 0, and its count must say so: 1 here, whatever the
    // branch can hold.
    for (int b = 0; b < SplitRack::numBranches; ++b)
    {
        rack.branches[b][0] = branchNodes[b];
        rack.nodeCount[b] = 1;
    }
    publishSplitRack (synth, split.id);

    // Publishes the rack and hands the split node its branches.
    setMasterFxSlots (synth, form->slotCount, form->slots);
}

// The graph has no oscillator node: audio input feeds the harmonizer, which feeds the master
// output.
void buildVocalHumanoid (SynthModel& synth)
{
    // These ids are made from oscillator and chain position, so they must agree with nodes[0] and
    // nodes[1] of the chain committed to oscillator 0 below.
    const auto audioIn = makeChainNodeId (0, 0);
    const auto harmonizer = makeChainNodeId (0, 1);

    GraphModel model;
    model.setNodePosition (audioIn, 80.0f, 60.0f);
    model.setNodePosition (harmonizer, 380.0f, 60.0f);
    model.setNodePosition (masterOutNodeId, 800.0f, 60.0f);
    model.addEdge (audioEdge ("edge-vh-audioin-harm", audioIn, harmonizer));
    model.addEdge (audioEdge ("edge-vh-harm-master", harmonizer, masterOutNodeId));
    replaceGraphModel (synth, std::move (model));

    auto chain = std::make_unique<NodeChain> (getEmptyNodeChain());
    NodeRecord input;
    input.type = NodeType::AudioIn;
    input.p[0] = 1.0f;
    auto harmony = makeHarmonizerNode();
    harmony.hz_tuningMode = 0;
    harmony.hz_tuningKey = 0;
    harmony.hz_tuningScale = 0;
    chain->nodes[0] = input;
    chain->nodes[1] = harmony;
    chain->setNodeCount (2);
    commitChainEdit (synth, 0, *chain);

    // The value is normalised, so 0 is the bottom of the parameter's range.
    if (auto* level = synth.parameters.getParameter ("osc_1_level"))
        level->setValueNotifyingHost (0.0f);
}

// Replaces the live sound with an empty preset and saves it under the name. If the save fails, the
// earlier state and preset id come back and the result is -1.
int64_t makeNewPreset (WholeSynthState& synth, PresetDatabase& database, const LibraryName& name, int64_t bankId)
{
    auto& model = synth.model();
    juce::MemoryBlock previousState;
    synth.saveWholeState (previousState);
    const auto previousId = model.currentPresetId;

    buildNewPreset (model);
    // The new sound has no library entry yet, so the previous id must not stay attached to it.
    model.setCurrentPresetId (-1);

    if (! database.savePreset (synth, name, {}, {}, {}, factoryKind, bankId))
    {
        synth.restoreWholeState (previousState.getData(), (int) previousState.getSize());
        model.setCurrentPresetId (previousId);
        return -1;
    }
    // The id comes from the path the name saves to. Without such a path it is -1, yet the new
    // preset stays live, as the save itself succeeded.
    const auto file = database.fileForSaving (factoryKind, name);
    const auto id = file == juce::File() ? -1 : database.findPresetIdByPath (file.getFullPathName());
    model.setCurrentPresetId (id);
    return id;
}

int64_t ensureFactorySimpleSine (WholeSynthState& synth, PresetDatabase& database)
{
    return ensureFactoryPreset (synth, database, factoryPresets[0]);
}

int64_t ensureFactoryMultibandSplit (WholeSynthState& synth, PresetDatabase& database)
{
    return ensureFactoryPreset (synth, database, factoryPresets[1]);
}

int64_t ensureFactoryVocalHumanoid (WholeSynthState& synth, PresetDatabase& database)
{
    return ensureFactoryPreset (synth, database, factoryPresets[2]);
}

// Origin is judged by the stored author text alone, so that text must stay the same as the one the
// factory saves use.
bool isFactoryPreset (const PresetInfo& preset)
{
    return preset.id > 0 && preset.author == factoryAuthor;
}

// Gives an empty PresetInfo when the name yields no file or the preset at that path is not a
// factory one.
PresetInfo factoryPresetSavedAs (PresetDatabase& database, const juce::String& name)
{
    const auto file = database.fileForSaving (factoryKind, name);
    if (file == juce::File())
        return {};
    const auto preset = database.getPreset (database.findPresetIdByPath (file.getFullPathName()));
    return isFactoryPreset (preset) ? preset : PresetInfo {};
}

// Types are joined in table order with duplicates kept: 0, 4 and 2 entries give 6.
std::vector<int> factoryPresetNodeTypes()
{
    std::vector<int> types;
    for (const auto& preset : factoryPresets)
        types.insert (types.end(), preset.nodeTypes.begin(), preset.nodeTypes.end());
    return types;
}

// Returns how many presets were saved, which is 0 for a closed database.
int restoreFactoryPresets (WholeSynthState& synth, PresetDatabase& database)
{
    if (! database.isOpen())
        return 0;
    database.ensureFactoryBank();
    // Looked up by name, so this path does not rely on the literal id.
    const auto bank = bankIdNamed (database, factoryBankName);

    // Each is built into the live synthesiser to be saved; what was playing comes back after.
    juce::MemoryBlock live;
    synth.saveWholeState (live);
    const auto current = synth.model().currentPresetId;

    int written = 0;
    for (const auto& preset : factoryPresets)
    {
        const auto file = presetFileFor (factoryKind, preset.name);
        const auto owner = database.getPreset (database.findPresetIdByPath (file.getFullPathName()));
        // A preset by another author at the same path is left alone and not counted; a missing or
        // factory-authored one is written again. With one of the three paths taken, the result is
        // at most 2.
        if (owner.id > 0 && ! isFactoryPreset (owner))
            continue;
        preset.build (synth.model());
        if (database.savePreset (synth, LibraryName::of (preset.name), factoryAuthor, preset.category, {}, factoryKind, bank))
            ++written;
    }

    synth.restoreWholeState (live.getData(), (int) live.getSize());
    synth.model().currentPresetId = current;
    return written;
}

namespace
{
// A bank a person's preset may go into: one that exists, and not the "Factory" bank.
bool isBankForPersonsPresets (PresetDatabase& database, int64_t id)
{
    // Testing for positive ids first matters: a missing factory bank is reported as 0, which then
    // cannot match.
    if (id <= 0 || id == bankIdNamed (database, factoryBankName))
        return false;
    const auto banks = database.listBanks();
    return std::any_of (banks.begin(), banks.end(), [id] (const BankInfo& b) { return b.id == id; });
}
} // namespace

// Returns 0 when the database is closed or the library lock cannot be had.
int64_t bankForSaving (PresetDatabase& database, const juce::String& name, int64_t requestedBankId, int64_t currentPresetId)
{
    // The bank is chosen against the library as the save that follows finds it.
    std::optional<platform::UserFileLock> library;
    if (database.isOpen())
        library.emplace (presetLibraryLockFile());
    if (library.has_value() && library->status.failed())
        return 0;
    if (! database.isOpen())
        return 0;
    // Saving over an existing preset keeps it in its own bank, even when another was requested. If
    // that bank is not eligible, such as the factory bank, the choice falls through to the rules
    // for a new preset.
    if (const auto file = database.fileForSaving (factoryKind, name); file != juce::File())
        if (const auto bank = database.getPreset (database.findPresetIdByPath (file.getFullPathName())).bankId;
            isBankForPersonsPresets (database, bank))
            return bank;
    return bankForNewPreset (database, requestedBankId, currentPresetId);
}

// Tries the requested bank, then the current preset's, then the user bank, which is created if
// absent; 0 means none could be found or made.
int64_t bankForNewPreset (PresetDatabase& database, int64_t requestedBankId, int64_t currentPresetId)
{
    if (! database.isOpen())
        return 0;
    if (isBankForPersonsPresets (database, requestedBankId))
        return requestedBankId;
    if (const auto bank = database.getPreset (currentPresetId).bankId; isBankForPersonsPresets (database, bank))
        return bank;
    if (const auto user = bankIdNamed (database, userBankName); user > 0)
        return user;
    const auto made = database.createBank (LibraryName::of (userBankName));
    return made > 0 ? made : 0;
}
} // namespace lumivarex

/*
 * Converts MIDI mappings, group definitions, banks and presets into JSON, and remembers for each
 * preset database which preset ids were last listed for the page. serializePresetLibrary builds
 * the lists and stores those ids, serializePresetsState adds the current selection on top, and
 * wasShownToPage answers from the stored ids. That record is shared by the whole process and
 * guarded by a mutex, and it is empty until a first list has been built or noted.
 */
#include "web/LibraryJson.h"

#include "engine/SynthProcessor.h"
#include "web/JsonValues.h"
#include "web/PresetsShownToPage.h"

#include <map>
#include <mutex>
#include <set>

namespace lumivarex
{
// Both numbers are sent whatever the source is; "source" tells the two kinds apart. The two text
// fields are two-way choices: everything but a control change reads "Note", and everything but a
// select sink reads "Float", so a further kind would need its own text here.
juce::var serializeMidiMapping (const MidiMapping& m)
{
    return makeJsonObject ({
        { "ccNumber", m.cc },
        { "noteNumber", m.note },
        { "source", m.source == MidiMapping::sourceControlChange ? "CC" : "Note" },
        { "channel", m.ch },
        { "parameterId", m.param },
        { "minValue", floatJson (m.min) },
        { "maxValue", floatJson (m.max) },
        { "takeoverMode", m.takeover },
        { "sinkKind", m.sinkKind == MidiMapping::sinkSelect ? "Select" : "Float" },
        { "optionCount", m.optionCount },
        { "currentIndex", m.currentIndex },
    });
}

// The sizes are cast because size_t matches none of var's number constructors exactly and the call
// would be ambiguous.
juce::var serializeGroupDefinition (const GroupDefinition& group)
{
    return makeJsonObject ({
        { "id", group.id },
        { "name", group.name },
        { "boundsW", floatJson (group.boundsW) },
        { "boundsH", floatJson (group.boundsH) },
        { "memberCount", static_cast<int> (group.members.size()) },
        { "edgeCount", static_cast<int> (group.edges.size()) },
    });
}

// The cast picks var's 64-bit constructor; where int64_t is a long, the plain id would be
// ambiguous.
juce::var serializeBank (const BankInfo& bank)
{
    return makeJsonObject ({ { "id", static_cast<juce::int64> (bank.id) }, { "name", bank.name } });
}

juce::var serializePreset (const PresetInfo& preset)
{
    juce::Array<juce::var> tags;
    for (const auto& tag : preset.tags)
        tags.add (tag);

    // Kept in a local because one more key may follow. "fileMissing" is present only when true, so
    // its absence means the file was not found missing.
    auto json = makeJsonObject ({
        { "id", static_cast<juce::int64> (preset.id) },
        { "bankId", static_cast<juce::int64> (preset.bankId) },
        { "name", preset.name },
        { "author", preset.author },
        { "category", preset.category },
        { "filePath", preset.filePath },
        { "plugin", preset.plugin },
        { "tags", std::move (tags) },
    });
    // Its file was removed by hand: still listed, so the person sees it is gone and can delete it.
    if (preset.fileMissing)
        json.getDynamicObject()->setProperty ("fileMissing", true);
    return json;
}

juce::var serializeMidiLearnState (const SynthProcessor& processor)
{
    const auto& manager = processor.engine().midiMappings;

    juce::Array<juce::var> mappings;
    for (const auto& mapping : manager.listMappings())
        mappings.add (serializeMidiMapping (mapping));

    // An object keyed by parameter id, handed over to the var that wraps it below.
    auto* selectIndices = new juce::DynamicObject();
    for (const auto& [paramId, index] : manager.getSelectIndices())
        selectIndices->setProperty (paramId, index);

    return makeJsonObject ({ { "armedParamId", manager.getArmedParamId() },
                             { "mappings", std::move (mappings) },
                             { "selectIndices", juce::var (selectIndices) } });
}

namespace
{
std::mutex shownLock;
// The address serves only as a key and is never read through. Every access must hold shownLock.
std::map<const PresetDatabase*, std::set<int64_t>> shownByDatabase;
} // namespace

// Replaces the database's earlier set instead of adding to it: after {1, 2, 3} and then {2, 3},
// preset 1 no longer counts as shown.
void notePresetsShownToPage (const PresetDatabase& database, std::set<int64_t> ids)
{
    const std::lock_guard<std::mutex> hold (shownLock);
    shownByDatabase[&database] = std::move (ids);
}

bool wasShownToPage (const PresetDatabase& database, int64_t presetId)
{
    const std::lock_guard<std::mutex> hold (shownLock);
    // find, unlike operator[], adds no entry for a database that was only asked about; such a
    // database answers false.
    const auto found = shownByDatabase.find (&database);
    return found != shownByDatabase.end() && found->second.count (presetId) > 0;
}

// Banks are listed in full, presets only for this plug-in's kind. The ids are collected in the
// same loop that writes the presets, so the record matches the list exactly.
juce::var serializePresetLibrary (SynthProcessor& processor)
{
    auto& database = presetDatabaseOf (processor.getPresetLibrary());
    juce::Array<juce::var> banks, presets;
    for (const auto& bank : database.listBanks())
        banks.add (serializeBank (bank));
    // Every list goes to the page: what it holds is what the page may ask to replace.
    std::set<int64_t> shown;
    for (const auto& preset : database.listPresetsForPlugin (SynthProcessor::pluginKind))
    {
        presets.add (serializePreset (preset));
        shown.insert (preset.id);
    }
    // Stored before the list is returned, so the ids are known by the time the page can refer to
    // them.
    notePresetsShownToPage (database, std::move (shown));

    return makeJsonObject ({ { "banks", std::move (banks) }, { "presets", std::move (presets) } });
}

// Extends the library object in place, since the pointer refers to the object that state holds.
// The bank id is always 0 here; only the preset id comes from the model. "databaseProblem" is
// absent when there is no outage.
juce::var serializePresetsState (SynthProcessor& processor)
{
    auto state = serializePresetLibrary (processor);
    auto* object = state.getDynamicObject();
    object->setProperty ("currentBankId", static_cast<juce::int64> (0));
    object->setProperty ("currentPresetId", static_cast<juce::int64> (processor.model().currentPresetId));
    // Only while the database is out: the page says why on its status line.
    if (const auto outage = presetDatabaseOutage (processor.getPresetLibrary()); outage.isNotEmpty())
        object->setProperty ("databaseProblem", outage);
    return state;
}
} // namespace lumivarex

/*
 * Joins the database, the progression store, the session files and the preset files behind the one
 * interface the processor uses. The default library owns both connections and mostly forwards to
 * free functions, handing its database to those that make factory presets. The accessors below it
 * let callers work with a library that has no database or store.
 */
#include "library/PresetLibraryService.h"

#include "library/FactoryPresets.h"
#include "library/PresetFiles.h"

namespace lumivarex
{
namespace
{
// The preset library of the user's folders: the preset database's and the progression store's
// connections to "lumivarex.db", closed with the processor that owns this object.
class UserPresetLibrary final : public PresetLibraryService
{
public:
    bool openPresetDatabase() override { return database.open(); }

    bool openProgressionStore() override { return progressions.open(); }

    // The namespace is needed: unqualified, the name would find this method and call it forever.
    void readCanvasSession (CanvasView& view) override { lumivarex::readCanvasSession (view); }

    void readLastSession (int64_t& bankId, int64_t& presetId) override
    {
        lumivarex::readLastSession (bankId, presetId);
    }

    PresetInfo findPreset (int64_t presetId) override { return database.getPreset (presetId); }

    PresetLoadResult loadPresetFile (WholeSynthState& synth, const juce::File& file) override
    {
        const int code = lumivarex::loadPresetFile (synth, file.getFullPathName());
        // PresetLoadResult ends at 3, so lpresetRefused (4) arrives as unreadable; the model's
        // refusal still holds the reason.
        return code >= 0 && code <= 3 ? static_cast<PresetLoadResult> (code) : PresetLoadResult::unreadable;
    }

    int64_t ensureFactorySimpleSine (WholeSynthState& synth) override
    {
        return lumivarex::ensureFactorySimpleSine (synth, database);
    }

    int64_t ensureFactoryMultibandSplit (WholeSynthState& synth) override
    {
        return lumivarex::ensureFactoryMultibandSplit (synth, database);
    }

    int64_t ensureFactoryVocalHumanoid (WholeSynthState& synth) override
    {
        return lumivarex::ensureFactoryVocalHumanoid (synth, database);
    }

    PresetDatabase* getPresetDatabase() override { return &database; }

    ProgressionStore* getProgressionStore() override { return &progressions; }

private:
    // Members are destroyed in reverse order, so the progression store waits for its worker before
    // the database goes.
    PresetDatabase database;
    ProgressionStore progressions;
};
} // namespace

PresetDatabase& presetDatabaseOf (PresetLibraryService& library)
{
    // Shared by every library without a database, so nobody may open it.
    static PresetDatabase neverOpened;
    auto* database = library.getPresetDatabase();
    return database != nullptr ? *database : neverOpened;
}

ProgressionStore& progressionStoreOf (PresetLibraryService& library)
{
    static ProgressionStore neverOpened;
    auto* store = library.getProgressionStore();
    return store != nullptr ? *store : neverOpened;
}

juce::String presetDatabaseOutage (PresetLibraryService& library)
{
    const auto* database = library.getPresetDatabase();
    // A database that is closed with no recorded problem also gives no message.
    if (database == nullptr || database->isOpen() || database->getOpenProblem().isEmpty())
        return {};
    return database->getOpenProblem() + ". New presets are saved as files only, in "
           + presetKindFolder (synthesizerPresetKind).getFullPathName() + ".";
}

std::unique_ptr<PresetLibraryService> createDefaultPresetLibrary()
{
    return std::make_unique<UserPresetLibrary>();
}
} // namespace lumivarex

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

struct sqlite3;

namespace lumivarex
{
class WholeSynthState;

// A preset row as the rest of the system sees it. A NULL text column reads as empty text, a NULL
// bank as 0; id 0 means "no such preset".
struct PresetInfo
{
    int64_t id = 0;
    int64_t bankId = 0;
    juce::String name;
    juce::String author;
    juce::String category;
    juce::String filePath;
    juce::String plugin;
    juce::StringArray tags;
};

struct BankInfo
{
    int64_t id = 0;
    juce::String name;
};

// "lumivarex.db" in the application-data folder.
juce::File databasePath();

// Lower-case hex of the 64-bit hash h = h * 101 + c over the text's code points ("0" when empty).
juce::String presetPayloadHash (const juce::String& payload);

// The preset database: one SQLite connection used on the message thread only. Every operation
// returns its failure result at once while no connection is held. Preset files are kept in step
// with their rows: a file is written to a temporary file first and only replaces the old one once
// the row is stored, so a failure leaves the files that were there intact.
class PresetDatabase
{
public:
    static constexpr int listLimit = 500;
    static constexpr int defaultBusyTimeoutMs = 5000;

    // The busy timeout is how long a statement waits for another connection's lock.
    explicit PresetDatabase (int busyTimeoutMs = defaultBusyTimeoutMs);
    ~PresetDatabase();

    PresetDatabase (const PresetDatabase&) = delete;
    PresetDatabase& operator= (const PresetDatabase&) = delete;

    // Opens databasePath(), runs the schema and ensures the "Factory" bank. A held connection is
    // replaced. On failure no connection is held, the file is left as it was, and getOpenProblem
    // says why ("the preset database <path> cannot be opened: <SQLite's reason>").
    bool open();
    void close();
    bool isOpen() const { return db != nullptr; }
    // Why the last open failed; empty when it succeeded or none was tried.
    const juce::String& getOpenProblem() const noexcept { return openProblem; }

    std::vector<BankInfo> listBanks();
    int64_t createBank (const juce::String& name);               // new id, or -1
    bool renameBank (int64_t id, const juce::String& name);
    // The bank's presets move to "no bank"; bank ids are never reused.
    bool deleteBank (int64_t id);
    bool ensureFactoryBank();

    // Up to 500 rows ordered by name. A bank id of 0 or less lists the presets without bank.
    std::vector<PresetInfo> listPresetsInBank (int64_t bankId);
    // Up to 500 rows ordered by name; an empty kind lists every kind.
    std::vector<PresetInfo> listPresetsForPlugin (const juce::String& kind);

    // The row with that id, or a PresetInfo whose id is 0.
    PresetInfo getPreset (int64_t id);
    // The id of the row with exactly that path, or -1.
    int64_t findPresetIdByPath (const juce::String& filePath);
    // The lowest-id row of that kind whose name equals `name` exactly, or a PresetInfo whose id is 0.
    PresetInfo findPresetByName (const juce::String& kind, const juce::String& name);

    // Inserts the row of info.filePath or updates it in place (id, created and plugin stay; the
    // bank changes only for a bank id above 0).
    bool upsertPreset (const PresetInfo& info, const juce::String& payload, int64_t bankId);

    // The file a save of the preset `name` of `kind` writes: the file of the preset of exactly that
    // name when there is one; else the name's own file, unless a preset of another name holds it
    // (file names map several characters to "_"), then that file name with " 2", " 3", ...
    // File() when the kind has no folder or no file is free.
    juce::File fileForSaving (const juce::String& kind, const juce::String& name);
    // Why preset `id` cannot be renamed to `name` (a preset of that name, or another one holding
    // the name's file), or empty.
    juce::String renameProblem (int64_t id, const juce::String& name);

    // Saves the current sound as the preset `name` of `kind` (only "synthesizer" is accepted), in
    // the file fileForSaving gives: only a preset of the same name is replaced.
    bool savePreset (WholeSynthState& synth, const juce::String& name, const juce::String& author,
                     const juce::String& category, const juce::StringArray& tags, const juce::String& kind,
                     int64_t bankId);

    bool overwritePreset (int64_t id, WholeSynthState& synth);
    // The copy's id, or -1. A name whose file is taken gets " 2", " 3", ... appended. The copy goes
    // into `bankId` when it is above 0, else into the source's bank.
    int64_t duplicatePreset (int64_t id, const juce::String& newName, int64_t bankId = 0);
    bool renamePreset (int64_t id, const juce::String& newName);
    bool deletePreset (int64_t id);
    // The installed preset's id, or -1. A name whose file is taken gets " 2", " 3", ... appended.
    int64_t installPresetFromJson (const juce::String& jsonText, const juce::String& name, int64_t bankId,
                                   const juce::String& kind);
    juce::String readPresetFileText (int64_t id);

private:
    class Transaction;

    bool execute (const char* sql);
    bool storeFileAndRow (const juce::File& target, const juce::String& fileText, const PresetInfo& info,
                          const juce::String& payload, int64_t bankId);
    int64_t writeNewPreset (PresetInfo info, const juce::String& payload, const juce::String& version,
                            int64_t bankId);
    // The name of the preset another than `name` whose file `file` is (its row's, or for a file
    // without a row the name inside it); empty when the file is free for `name`.
    juce::String otherPresetAt (const juce::File& file, const juce::String& name);

    sqlite3* db = nullptr;
    int busyTimeoutMs;
    juce::String openProblem;
};
} // namespace lumivarex

#pragma once

#include "library/LibraryNames.h"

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
    bool fileMissing = false;   // the listings' own look: the row's file is not there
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
    int64_t createBank (const LibraryName& name);               // new id, or -1
    bool renameBank (int64_t id, const LibraryName& name);
    // Why bank `bankId` (0 for a new one) cannot be named `name`: no name, or another bank has it
    // (compared as sameLibraryName does); empty when it can.
    juce::String bankNameProblem (const LibraryName& name, int64_t bankId = 0);
    // The id of the bank of that name (compared as sameLibraryName does), or -1.
    int64_t findBankByName (const juce::String& name);
    // The bank's presets move to "no bank"; bank ids are never reused.
    bool deleteBank (int64_t id);
    bool ensureFactoryBank();

    // Up to 500 rows ordered by name, with their tags, each marked when its file is gone. A bank
    // id of 0 or less lists the presets without bank.
    std::vector<PresetInfo> listPresetsInBank (int64_t bankId);
    // Up to 500 rows ordered by name, as listPresetsInBank gives them; an empty kind lists every kind.
    std::vector<PresetInfo> listPresetsForPlugin (const juce::String& kind);

    // The row with that id and its tags, or a PresetInfo whose id is 0.
    PresetInfo getPreset (int64_t id);
    // The id of the row with exactly that path, or -1.
    int64_t findPresetIdByPath (const juce::String& filePath);
    // The lowest-id row of that kind whose name is `name` (compared as sameLibraryName does), or a
    // PresetInfo whose id is 0.
    PresetInfo findPresetByName (const juce::String& kind, const juce::String& name);

    // `base` when no preset of the kind has that name, else the first free of "base 2", "base 3",
    // ...: the name substituted where none was given, which must replace nothing.
    LibraryName freePresetName (const juce::String& kind, const LibraryName& base);
    // The same among the banks.
    LibraryName freeBankName (const LibraryName& base);

    // The preset's tags as the library keeps them, in the order they were given.
    juce::StringArray getPresetTags (int64_t id);
    // The library takes the tags the preset's file holds (it was loaded, or written by hand).
    bool takeTagsFromFile (int64_t id);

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
    juce::String renameProblem (int64_t id, const LibraryName& name);

    // Saves the current sound as the preset `name` of `kind` (only "synthesizer" is accepted), in
    // the file fileForSaving gives: only a preset of the same name is replaced.
    bool savePreset (WholeSynthState& synth, const LibraryName& name, const juce::String& author,
                     const juce::String& category, const juce::StringArray& tags, const juce::String& kind,
                     int64_t bankId);

    // The file is written anew with the current sound; name, bank and tags stay.
    bool overwritePreset (int64_t id, WholeSynthState& synth);
    // The copy's id, or -1. A name whose file is taken gets " 2", " 3", ... appended. The copy goes
    // into `bankId` when it is above 0, else into the source's bank, with the source's tags.
    int64_t duplicatePreset (int64_t id, const LibraryName& newName, int64_t bankId = 0);
    // False, changing nothing, when the preset's file is gone.
    bool renamePreset (int64_t id, const LibraryName& newName);
    bool deletePreset (int64_t id);
    // The installed preset's id, or -1. Without a name given (no name), the file's own, when the
    // name rule accepts it, else "Imported". A name whose file is taken gets " 2", " 3", ... appended.
    int64_t installPresetFromJson (const juce::String& jsonText, const LibraryName& name, int64_t bankId,
                                   const juce::String& kind);
    juce::String readPresetFileText (int64_t id);

private:
    class Transaction;

    bool execute (const char* sql);
    bool replaceTags (int64_t id, const juce::StringArray& tags);
    void fillTagsAndFiles (std::vector<PresetInfo>& presets);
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

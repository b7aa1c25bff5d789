#pragma once

#include "library/PresetDatabase.h"
#include "library/ProgressionStore.h"
#include "library/SessionFiles.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace lumivarex
{
class WholeSynthState;

// Result codes of loading a preset file.
enum class PresetLoadResult
{
    ok = 0,
    missing = 1,
    unreadable = 2,
    tooNew = 3,
};

// What the processor needs of the preset library at start-up: the database and progression store
// connections, the session files, loading a preset file and the factory presets. One object, so
// tests can stand in a fake. Message thread only.
class PresetLibraryService
{
public:
    virtual ~PresetLibraryService() = default;

    virtual bool openPresetDatabase() = 0;
    virtual bool openProgressionStore() = 0;
    virtual void readCanvasSession (CanvasView& view) = 0;
    virtual void readLastSession (int64_t& bankId, int64_t& presetId) = 0;

    /** The preset row with that id, or one whose id is 0. */
    virtual PresetInfo findPreset (int64_t presetId) = 0;
    virtual PresetLoadResult loadPresetFile (WholeSynthState& synth, const juce::File& file) = 0;

    /** Each returns the factory preset's id, made (built into the live state and saved) when
        missing; -1 when it can be neither found nor made. */
    virtual int64_t ensureFactorySimpleSine (WholeSynthState& synth) = 0;
    virtual int64_t ensureFactoryMultibandSplit (WholeSynthState& synth) = 0;
    virtual int64_t ensureFactoryVocalHumanoid (WholeSynthState& synth) = 0;

    /** The preset database the library works on; none for a library without one. */
    virtual PresetDatabase* getPresetDatabase() { return nullptr; }

    /** The chord-progression store; none for a library without one. */
    virtual ProgressionStore* getProgressionStore() { return nullptr; }
};

// The library's preset database and progression store; for a library without one, a connection
// that was never opened, on which every operation fails or answers empty. Message thread.
PresetDatabase& presetDatabaseOf (PresetLibraryService& library);
ProgressionStore& progressionStoreOf (PresetLibraryService& library);

// What the person is told while the library's preset database is out: why it could not be opened
// (naming the file), and that presets are still saved, as files. Empty while it is open, and for
// a library without one.
juce::String presetDatabaseOutage (PresetLibraryService& library);

// The library a processor uses when none is given: "lumivarex.db", the session files and the
// preset files of the user's folders.
std::unique_ptr<PresetLibraryService> createDefaultPresetLibrary();
} // namespace lumivarex

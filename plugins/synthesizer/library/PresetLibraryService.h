#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
class SynthProcessor;

// A preset row as the rest of the system sees it.
struct PresetInfo
{
    int64_t id = -1;
    juce::String bankId;
    juce::String name;
    juce::String category;
    juce::String pluginKind;
    juce::String filePath;
};

// The editor canvas view remembered between sessions.
struct CanvasView
{
    float zoom = 1.0f;
    float panX = 0.0f;
    float panY = 0.0f;
    int winW = 1000;
    int winH = 560;
};

// Result codes of loadPresetFile.
enum class PresetLoadResult
{
    ok = 0,
    missing = 1,
    unreadable = 2,
    tooNew = 3,
};

// What the processor needs of the preset library at start-up: the database and progression store
// connections, the session files and the factory presets. One object, so tests can stand in a fake.
class PresetLibraryService
{
public:
    virtual ~PresetLibraryService() = default;

    virtual bool openPresetDatabase() = 0;
    virtual bool openProgressionStore() = 0;
    virtual void readCanvasSession (CanvasView& view) = 0;
    virtual void readLastSession (juce::String& bankId, int64_t& presetId) = 0;
    virtual std::vector<PresetInfo> listPresetsForPlugin (const juce::String& pluginKind) = 0;
    virtual PresetLoadResult loadPresetFile (SynthProcessor& processor, const juce::File& file) = 0;
    virtual int64_t ensureFactorySimpleSine (SynthProcessor& processor) = 0;
    virtual void ensureFactoryMultibandSplit (SynthProcessor& processor) = 0;
    virtual void ensureFactoryVocalHumanoid (SynthProcessor& processor) = 0;
};

// The library a processor uses when none is given.
std::unique_ptr<PresetLibraryService> createDefaultPresetLibrary();
} // namespace lumivarex

#pragma once

// A fresh per-user folder, an open preset database and a blank processor for the preset tests,
// with helpers that read files and rows back without going through the code under test.

#include "engine/ProcessorTestRig.h"
#include "library/PresetDatabase.h"
#include "library/PresetFiles.h"
#include "support/DatabaseQueries.h"
#include "support/FileSystemFaults.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>

namespace lumivarex::test
{
// Waits for another connection's lock only briefly, so the locked-database cases stay quick.
constexpr int shortBusyTimeoutMs = 150;

inline juce::File synthFolder()
{
    return getTestHome().getChildFile ("Documents/Lumivarex/Presets/synthesizer");
}

// The preset's file in the synthesizer folder, joined as text so that no name is ever read as a
// path of its own.
inline juce::File presetFile (const juce::String& name)
{
    return juce::File (synthFolder().getFullPathName() + "/" + presetFileName (name));
}

inline juce::var readJson (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

inline juce::var metadataOf (const juce::File& file, const char* key)
{
    return readJson (file).getProperty ("metadata", {}).getProperty (key, {});
}

// Path -> content of every file below the home folder except the database's own files.
inline std::map<juce::String, juce::String> userFiles()
{
    std::map<juce::String, juce::String> files;
    for (const auto& f : allFilesBelow (getTestHome()))
        if (! f.getFileName().startsWith ("lumivarex.db"))
            files[f.getFullPathName()] = f.loadFileAsString();
    return files;
}

inline float masterVolume (SynthProcessor& p)
{
    return p.parameters.getRawParameterValue ("master_volume")->load();
}

class PresetLibraryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearTestHome();
        rig = std::make_unique<ProcessorRig>();
        ASSERT_TRUE (db.open());
    }

    void TearDown() override
    {
        db.close();
        rig.reset();
        clearTestHome();
    }

    SynthProcessor& processor() { return **rig; }

    int64_t save (const juce::String& name, int64_t bankId = 0, const juce::StringArray& tags = {})
    {
        if (! db.savePreset (processor(), LibraryName::of (name), "Ann", "Bass", tags, "synthesizer", bankId))
            return -1;
        return db.findPresetIdByPath (presetFile (name).getFullPathName());
    }

    std::unique_ptr<ProcessorRig> rig;
    PresetDatabase db { shortBusyTimeoutMs };
};
} // namespace lumivarex::test

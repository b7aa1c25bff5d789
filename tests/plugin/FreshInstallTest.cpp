/*
 * Loads the built VST3 bundle in a test host under an empty HOME and checks what the plug-in
 * leaves on disk and what it plays. Each case redirects HOME first, may write a session file, then
 * creates the instance. The test next opens the preset database itself and compares its rows with
 * the preset files. Last, it renders a held note and measures level, pitch and sample quality.
 */
#include "library/PresetDatabase.h"
#include "library/SessionFiles.h"
#include "platform/UserFolders.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
struct FreshInstallCase
{
    // Becomes part of the gtest name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* label;
    bool lastSessionNamesDeletedPreset;
};

class Vst3FreshInstall : public ::testing::TestWithParam<FreshInstallCase> {};

// A host creates the plug-in for a user who never ran it: HOME is an empty folder, so there is
// no database, no preset file and (unless the case writes one) no session file.
TEST_P (Vst3FreshInstall, MakesTheFactoryPresetsAndPlaysSimpleSine)
{
    const auto home = test::getTestHome().getChildFile ("fresh-install");
    // A failed ASSERT returns before the cleanup at the end, so leftovers of an earlier run are
    // removed here too.
    home.deleteRecursively();
    ASSERT_TRUE (home.createDirectory().wasOk());
    {
        test::ScopedEnvironment freshHome ("HOME", home.getFullPathName().toStdString());
        test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", std::nullopt);
        test::ScopedEnvironment headless ("LUMIVAREX_HEADLESS", std::nullopt);
        // Stops before anything is written if the redirected HOME is not in effect, which protects
        // the real user's folder.
        ASSERT_TRUE (platform::getApplicationDataFolder().isAChildOf (home));

        // Has to come before the plug-in is loaded. No database exists yet, so id 7 names no
        // preset.
        if (GetParam().lastSessionNamesDeletedPreset)
            writeLastSession (7);

        test::Vst3Host host;
        auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
        ASSERT_NE (instance, nullptr) << host.error;

        PresetDatabase db;
        ASSERT_TRUE (db.open());
        const auto rows = db.listPresetsInBank (1);
        ASSERT_EQ (rows.size(), 3u);
        EXPECT_EQ (db.listPresetsForPlugin ("").size(), 3u);

        // Made in this order, so their ids rise in this order.
        const char* const names[] { "Simple Sine", "Multiband Split Routing", "Vocal Humanoid" };
        const auto presetFolder = platform::getDocumentsFolder().getChildFile ("Presets").getChildFile ("synthesizer");
        // Starting at 0 makes the first id positive as well; the exact numbers are left open.
        int64_t previousId = 0;
        for (const auto* name : names)
        {
            const auto info = db.findPresetByName ("synthesizer", name);
            ASSERT_GT (info.id, previousId) << name;
            previousId = info.id;
            EXPECT_EQ (info.author, "Factory") << name;
            EXPECT_EQ (info.bankId, 1) << name;
            const auto file = presetFolder.getChildFile (juce::String (name) + ".lpreset");
            EXPECT_EQ (info.filePath, file.getFullPathName());
            EXPECT_TRUE (file.existsAsFile()) << name;
            EXPECT_TRUE (file.loadFileAsString().contains ("\"lpreset\"")) << name;
        }

        // "Simple Sine" is loaded: a note 69 sounds at 440 Hz.
        instance->prepareToPlay (48000.0, 512);
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, 512);
        for (int b = 0; b < 40; ++b)
        {
            // The buffer is reused, so without this the last block's output would be the next
            // block's input.
            buffer.clear();
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 69, 0.9f), 0);
            instance->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
        instance->releaseResources();
        instance.reset();

        // 40 blocks of 512 give 20480 samples; dropping the first 4096 skips the note's onset and
        // leaves 16384.
        const test::Signal held (out.begin() + 4096, out.end());
        EXPECT_GT (test::rms (held), 0.05);
        EXPECT_NEAR (test::frequencyByFft (held, 48000.0), 440.0, 0.5);
        EXPECT_NEAR (test::frequencyByZeroCrossings (held, 48000.0), 440.0, 1.0);
        // Covers the whole output, including the start that the checks above skip.
        EXPECT_TRUE (test::checkSamples (out).clean());
    }
    home.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Cases, Vst3FreshInstall,
                          ::testing::Values (FreshInstallCase { "NoSession", false },
                                             FreshInstallCase { "LastSessionNamesDeletedPreset", true }),
                          [] (const auto& testCase) { return std::string (testCase.param.label); });
} // namespace
} // namespace lumivarex

#endif

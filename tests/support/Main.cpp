#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    // Every run gets a fresh HOME before anything asks for a per-user folder.
    char pattern[] = "/tmp/lumivarex-test-home-XXXXXX";
    const char* home = ::mkdtemp (pattern);
    if (home == nullptr)
        return 2;
    ::setenv ("HOME", home, 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("XDG_DOCUMENTS_DIR");
    for (const char* name : { "LUMIVAREX_BLANK_INIT", "LUMIVAREX_HEADLESS", "LUMIVAREX_LEGACY_UI", "LUMIVAREX_TEST_MODE" })
        ::unsetenv (name);
    // GLib's settings in memory: its default backend writes ".cache/dconf" into the home folder
    // at any moment, from this process and from the web view helpers it starts, under the tests
    // that check which files appear there.
    ::setenv ("GSETTINGS_BACKEND", "memory", 1);

    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        // This thread is the message thread for the whole run.
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}

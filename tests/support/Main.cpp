#include "engine/EngineUseGate.h"
#include "platform/SystemText.h"
#include "support/PluginTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Engines a block may be running are replaced only through the engine gate: any test during which
// code went around it fails the run, whatever the test itself checked.
class UnguardedReplacementCheck final : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart (const ::testing::TestInfo&) override { before = lumivarex::EngineUseGate::unguardedReplacements(); }

    void OnTestEnd (const ::testing::TestInfo& test) override
    {
        if (lumivarex::EngineUseGate::unguardedReplacements() == before)
            return;
        std::fprintf (stderr, "%s.%s replaced engines outside the engine gate\n", test.test_suite_name(), test.name());
        failed = true;
    }

    bool failed = false;

private:
    int64_t before = 0;
};
} // namespace

int main (int argc, char** argv)
{
    // Every run gets a fresh HOME before anything asks for a per-user folder. A case run in a
    // process of its own (PluginTestSupport.h) has one its parent made, and removes; a test's own
    // processes that share its per-user files take its HOME and leave it to the test.
    const bool childCase = std::getenv (lumivarex::test::childCaseVariable) != nullptr;
    char pattern[] = "/tmp/lumivarex-test-home-XXXXXX";
    const char* given = std::getenv (lumivarex::test::sharedHomeVariable);
    const std::string shared = given != nullptr ? given : "";
    const bool ownHome = shared.empty() && ! childCase;
    const char* home = childCase ? std::getenv ("HOME") : (ownHome ? ::mkdtemp (pattern) : shared.c_str());
    if (home == nullptr)
        return 2;
    ::setenv ("HOME", home, 1);
    ::unsetenv (lumivarex::test::sharedHomeVariable);
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("XDG_DOCUMENTS_DIR");
    for (const char* name : { "LUMIVAREX_BLANK_INIT", "LUMIVAREX_HEADLESS", "LUMIVAREX_LEGACY_UI", "LUMIVAREX_TEST_MODE" })
        ::unsetenv (name);
    // GLib's settings in memory: its default backend writes ".cache/dconf" into the home folder
    // at any moment, from this process and from the web view helpers it starts, under the tests
    // that check which files appear there.
    ::setenv ("GSETTINGS_BACKEND", "memory", 1);

    ::testing::InitGoogleTest (&argc, argv);
    auto* unguarded = new UnguardedReplacementCheck();
    ::testing::UnitTest::GetInstance()->listeners().Append (unguarded);

    int result = 0;
    {
        // This thread is the message thread for the whole run.
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (unguarded->failed)
        result = 1;

    if (ownHome)
        juce::File (lumivarex::platform::textFromSystem (home)).deleteRecursively();
    return result;
}

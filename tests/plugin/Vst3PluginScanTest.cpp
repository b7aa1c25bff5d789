// The built bundle in a host scanning a folder of plug-ins, as its page asks: each file is read by
// the probe program the bundle ships, executed from its start in a process of its own, and what
// it finds reaches the page; the plug-in that crashes is left out, and the page is told why. The
// bundle lies in a folder whose name is not ASCII, as a person's folders often are.

#include "fixtures/plugins/FixtureInfo.h"
#include "graph/PluginHostManager.h"
#include "support/JsonInspection.h"
#include "support/PluginTestSupport.h"
#include "support/ProcessTrace.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"
#include "support/Vst3PageRelay.h"

#include <gtest/gtest.h>

#include <csignal>

#if defined(LUMIVAREX_VST3_BUNDLE) && defined(LUMIVAREX_FIXTURE_GAIN_VST3) && defined(LUMIVAREX_FIXTURE_TONE_VST3) \
    && defined(LUMIVAREX_FIXTURE_CRASH_VST3)

namespace lumivarex
{
namespace
{
TEST (Vst3PluginScan, EveryFileIsReadByTheProbeTheBundleShips)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    const juce::StringArray fixtures { LUMIVAREX_FIXTURE_GAIN_VST3, LUMIVAREX_FIXTURE_TONE_VST3, LUMIVAREX_FIXTURE_CRASH_VST3 };
    constexpr const char* tracedRun = "LUMIVAREX_TEST_TRACED_BUNDLE_SCAN";
    if (juce::SystemStats::getEnvironmentVariable (tracedRun, {}) == "1")
    {
        // The host: the bundle with its page, scanning the person's own VST3 folder.
        test::clearTestHome();
        const auto folder = test::getTestHome().getChildFile (".vst3");
        ASSERT_TRUE (folder.createDirectory());
        for (const auto& bundle : fixtures)
            ASSERT_TRUE (juce::File (bundle).createSymbolicLink (folder.getChildFile (juce::File (bundle).getFileName()), true));
        test::Vst3PageRelay relay (juce::String::fromUTF8 ("PluginScan n\xc3\xb6n \xc3\xb1"), juce::File (LUMIVAREX_VST3_BUNDLE));
        test::Vst3Host host;
        auto instance = host.load (relay.bundle().getFullPathName());
        ASSERT_NE (instance, nullptr) << host.error;
        auto page = relay.open (*instance);
        ASSERT_NE (page, nullptr);
        const auto ok = [] (const juce::var& reply) { return (bool) reply.getProperty ("ok", false); };
        ASSERT_TRUE (ok (page->call ("setVst3SearchPaths", "{\"paths\": [\"" + folder.getFullPathName() + "\"]}")));
        const auto scan = [&]
        {
            juce::var known;
            EXPECT_TRUE (ok (page->call ("scanVst3")));
            EXPECT_TRUE (test::pumpMessagesUntil ([&]
            {
                known = page->call ("getKnownPlugins");
                return ! (bool) test::at (known, "data.scanning");
            }, test::pluginScanWaitMs));
            return known;
        };
        const auto known = scan();
        juce::StringArray names;
        for (const auto& plugin : *test::at (known, "data.plugins").getArray())
            names.add (plugin["name"].toString());
        names.sort (false);
        EXPECT_EQ (names.joinIntoString (", "), juce::String (fixture::gainName) + ", " + fixture::toneName);
        const auto crashed = folder.getChildFile (juce::File (LUMIVAREX_FIXTURE_CRASH_VST3).getFileName()).getFullPathName();
        EXPECT_EQ (juce::JSON::toString (test::at (known, "data.unlisted"), true),
                   juce::JSON::toString (juce::JSON::parse ("[{\"file\": " + juce::JSON::toString (crashed) + ", \"outcome\": \"crashed\", "
                                                            "\"problem\": \"the probe ended on signal " + juce::String (SIGABRT) + "\"}]"), true));
        EXPECT_EQ (test::at (known, "data.scanError").toString(), "");

        // Without its probe the bundle scans nothing, and says so.
        const auto probe = relay.bundle().getChildFile ("Contents/x86_64-linux/LumivarexPluginProbe");
        ASSERT_TRUE (probe.moveFileTo (probe.getSiblingFile ("moved-away")));
        const auto without = scan();
        EXPECT_TRUE (test::at (without, "data.scanError").toString().startsWith ("no plug-in can be scanned: the plug-in probe "
                                                                                 + probe.getFullPathName() + " cannot start ("))
            << juce::JSON::toString (without);
        EXPECT_EQ (test::at (without, "data.unlisted").size(), 3);
        page->close();
        instance.reset();
        return;
    }

    const auto trace = test::getTestHome().getChildFile ("bundle-scan.trace");
    juce::String output;
    const auto ended = test::runCurrentTestInFreshProcess (tracedRun, 300000, output, test::processTraceLauncher (trace));
    ASSERT_TRUE (ended.has_value()) << output;
    EXPECT_EQ (*ended, 0) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;

    // Every process below the host executed a program before anything else (the page's stand-in
    // helper and what its shell runs too); the bundle's probe read each plug-in file once.
    juce::StringArray probed;
    for (const auto& p : test::readProcessTrace (trace))
    {
        SCOPED_TRACE ("process " + std::to_string (p.pid) + ", " + p.program.toStdString());
        EXPECT_TRUE (p.executedFirst) << "it ran on as a copy of the process that made it";
        if (p.program.endsWith ("/Lumivarex Synthesizer.vst3/Contents/x86_64-linux/LumivarexPluginProbe"))
            probed.add (juce::File (p.arguments[p.arguments.size() - 1]).getFileName());
    }
    probed.sort (false);
    juce::StringArray expected;
    for (const auto& bundle : fixtures)
        expected.add (juce::File (bundle).getFileName());
    expected.sort (false);
    EXPECT_EQ (probed.joinIntoString (", "), expected.joinIntoString (", "));
}
} // namespace
} // namespace lumivarex

#endif

// The web view got ready while a plug-in instance lives: one helper, started ahead of the editor,
// resting until an editor takes it, and gone with the last instance.

#include "engine/SynthProcessor.h"
#include "platform/LinuxWebView.h"
#include "platform/WarmWebView.h"
#include "support/ComponentTestSupport.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/WebViewProcesses.h"
#include "web/NativeReplies.h"
#include "web/SynthEditor.h"
#include "web/WebResourceProvider.h"
#include "web/WebViewStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>

#include <unistd.h>

namespace lumivarex
{
namespace
{
const juce::Colour pageColour (0xff1f9d55);


std::vector<int> pageProcessesOf (int helper)
{
    std::vector<int> found;
    for (const auto pid : test::descendantsOf (helper))
        if (test::processName (pid) == "WebKitWebProces")
            found.push_back (pid);
    return found;
}

// A page all in the page colour, which tells the function "testLoaded" that it has loaded.
juce::File writeGreenPage (const char* folderName)
{
    return test::writeWebPage (folderName,
                               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script src=\"app.js\"></script></head>"
                               "<body style=\"margin:0;background:#1f9d55\"></body></html>",
                               "window.lumivarex.call(\"testLoaded\");");
}

std::unique_ptr<platform::WebViewWarmth> makeWarmth()
{
    return std::make_unique<platform::WebViewWarmth> (WebBridge::makePageOptions (devServerPort), test::builtWebViewHelper());
}

TEST (WarmWebViewOnScreen, AnEditorTakesTheRestingHelperStartedAheadOfItAndOneIsKeptOnlyWhileAnInstanceHasNoEditor)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    const auto pageFolder = writeGreenPage ("warm-page");
    const auto helperProgram = test::builtWebViewHelper();
    // Only this test's own helpers count: tests running beside it start helpers of the same program.
    // A helper's own fork, for the moment before it runs one of its page's processes, has the
    // helper's program too: it is not a helper.
    const auto helpersNow = [&]
    {
        const auto own = test::descendantsOf ((int) getpid());
        const auto all = test::processesOf (helperProgram);
        const auto isHelper = [&all] (int pid) { return std::find (all.begin(), all.end(), pid) != all.end(); };
        int count = 0;
        for (const auto& p : test::allProcesses())
            if (isHelper (p.pid) && ! isHelper (p.parent) && std::find (own.begin(), own.end(), p.pid) != own.end())
                ++count;
        return count;
    };
    // Under load a helper that is going may take a moment to be gone.
    const auto settlesAt = [&helpersNow] (int expected)
    {
        test::pumpMessagesUntil ([&] { return helpersNow() == expected; }, 5000);
        return helpersNow();
    };

    // Two instances: one helper between them, its page's process running before any editor opens.
    auto first = makeWarmth();
    auto second = makeWarmth();
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return platform::warm::processId() > 0 && ! pageProcessesOf (platform::warm::processId()).empty(); }, 30000))
        << "no helper was started ahead of the editor";
    const int warmHelper = platform::warm::processId();
    const auto warmPage = pageProcessesOf (warmHelper);
    EXPECT_EQ (settlesAt (1), 1);

    // Resting, it costs next to nothing: once its start is over (a second without any CPU time),
    // at most 3 % of one core, where a view drawing all the time takes a core or more.
    long long ticks = test::cpuTicksOfTree (warmHelper);
    ASSERT_TRUE (test::pumpMessagesUntil ([&]
                                          {
                                              test::pumpMessagesFor (1000);
                                              const auto now = test::cpuTicksOfTree (warmHelper);
                                              return std::exchange (ticks, now) == now;
                                          }, 30000))
        << "the warm helper never came to rest";
    constexpr int restMs = 3000;
    test::pumpMessagesFor (restMs);
    const double share = (double) (test::cpuTicksOfTree (warmHelper) - ticks) / (double) ::sysconf (_SC_CLK_TCK) / (restMs / 1000.0);
    EXPECT_LE (share, 0.03) << "the resting helper and its processes took " << share * 100.0 << " % of a core";

    auto processor = std::make_unique<SynthProcessor>();
    int loads = 0;
    platform::LinuxWebView* view = nullptr;
    WebBridge::Services services;
    services.createWebView = test::realWebViewOf (pageFolder, view, helperProgram);
    services.addFunctions = [&loads] (NativeFunctionRegistry& table)
    {
        table.add ("testLoaded", NativeWrapperKind::Plain, [&loads] (SynthProcessor&, const NativeArgs&) { ++loads; return makeOkReply(); });
    };

    std::vector<int> helpers { warmHelper };
    {
        // The editor takes that helper, and its page runs in the process already there, once.
        const auto opened = juce::Time::getMillisecondCounterHiRes();
        SynthEditor editor (*processor, std::move (services));
        editor.setSize (640, 400);
        test::ScreenWindow window (editor, { 40, 40 });
        ASSERT_NE (view, nullptr);
        EXPECT_EQ (view->getHelperProcessId(), warmHelper);
        const auto pageShows = [] (const juce::Image& s) { return test::countNear (s, s.getBounds(), pageColour, 12) > s.getWidth() * s.getHeight() / 2; };
        const auto shot = window.captureWhen (pageShows, 30000);
        std::cout << "[ first frame ] the page showed " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - opened)
                  << " ms after the editor opened, from the helper started ahead of it" << std::endl;
        test::saveScreenshot (shot, "web-editor-from-warm-helper");
        EXPECT_TRUE (pageShows (shot)) << "the page never showed";
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return loads >= 1; }, 10000));
        EXPECT_EQ (pageProcessesOf (warmHelper), warmPage) << "the page did not run in the process started ahead of it";

        // The other instance has no editor: a helper is got ready for it, one.
        ASSERT_TRUE (test::pumpMessagesUntil ([] { return platform::warm::processId() > 0; }, 10000));
        helpers.push_back (platform::warm::processId());
        EXPECT_NE (helpers[1], warmHelper);
        EXPECT_EQ (settlesAt (2), 2);

        // That instance goes: its helper goes with it.
        second.reset();
        test::pumpMessagesFor (100);
        EXPECT_EQ (platform::warm::processId(), -1);
        EXPECT_EQ (test::waitForGroupsToEmpty ({ helpers[1] }, 5000), 0);
        test::pumpMessagesFor (platform::WebViewWarmth::startDelayMs * 2);
        EXPECT_EQ (platform::warm::processId(), -1) << "a helper was started for an instance that shows its editor";
        EXPECT_EQ (loads, 1) << "the page was loaded more than once";
    }

    // The editor closed: its instance gets a helper again, and none is left once it has gone.
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return platform::warm::processId() > 0; }, 10000));
    helpers.push_back (platform::warm::processId());
    first.reset();
    test::pumpMessagesFor (100);
    EXPECT_EQ (platform::warm::processId(), -1);
    EXPECT_EQ (test::waitForGroupsToEmpty (helpers, 5000), 0);
    EXPECT_EQ (helpersNow(), 0);
}

// Where the web view fails twice, the window shows the native editor: no helper is kept ready for
// that instance afterwards, which would only hold memory.
TEST (WarmWebViewOnScreen, NoHelperIsKeptReadyForAnInstanceWhoseEditorFellBackToTheNativeEditor)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    const auto pageFolder = writeGreenPage ("fallback-page");
    auto processor = std::make_unique<SynthProcessor>();
    auto warmth = std::make_unique<platform::WebViewWarmth> (WebBridge::makePageOptions (devServerPort), test::builtWebViewHelper(),
                                                             processor.get());
    ASSERT_TRUE (test::pumpMessagesUntil ([] { return platform::warm::processId() > 0; }, 30000)) << "no helper was started ahead of the editor";

    platform::LinuxWebView* view = nullptr;
    WebBridge::Services services;
    services.createWebView = test::realWebViewOf (pageFolder, view);
    int loads = 0;
    services.addFunctions = [&loads] (NativeFunctionRegistry& table)
    {
        table.add ("testLoaded", NativeWrapperKind::Plain, [&loads] (SynthProcessor&, const NativeArgs&) { ++loads; return makeOkReply(); });
    };

    std::vector<int> helpers;
    {
        SynthEditor editor (*processor, std::move (services));
        editor.setSize (640, 400);
        test::ScreenWindow window (editor, { 40, 40 });
        ASSERT_NE (view, nullptr);
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return loads == 1; }, 30000));

        // The helper dies, is started again and dies once more: the native editor takes over.
        helpers.push_back (view->getHelperProcessId());
        ::kill (helpers.back(), SIGKILL);
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return view->getRestarts() == 1 && view->getHelperProcessId() > 0; }, 15000));
        helpers.push_back (view->getHelperProcessId());
        ::kill (helpers.back(), SIGKILL);
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editor.getNativeEditor() != nullptr; }, 15000));

        test::pumpMessagesFor (platform::WebViewWarmth::startDelayMs * 4);
        EXPECT_EQ (platform::warm::processId(), -1) << "a helper was started for an instance whose editor fell back";
    }
    test::pumpMessagesFor (platform::WebViewWarmth::startDelayMs * 4);
    EXPECT_EQ (platform::warm::processId(), -1) << "nor once its native editor closed";
    warmth.reset();
    EXPECT_EQ (test::waitForGroupsToEmpty (helpers, 5000), 0);
}
} // namespace
} // namespace lumivarex

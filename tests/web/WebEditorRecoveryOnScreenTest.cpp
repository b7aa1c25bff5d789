// The web editor when its processes die under it: the page's process, then the helper. The window
// starts the helper once more and shows the page again; after a second failure it shows the
// native editor instead, in the same window.

#include "engine/SynthProcessor.h"
#include "platform/LinuxWebView.h"
#include "support/ComponentTestSupport.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/WebViewProcesses.h"
#include "ui/Palette.h"
#include "web/NativeReplies.h"
#include "web/SynthEditor.h"
#include "web/WebResourceProvider.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

namespace lumivarex
{
namespace
{
// The same colour as the #2a7de1 background in both pages' HTML below; change one and the pixel
// counts stop finding the page.
const juce::Colour pageColour (0xff2a7de1);

// Each load calls testLoaded once with a null echo, and each test/echo event calls it again with
// that event's marker. The two cases can therefore be told apart in the recorded list: an empty
// string for a load, the marker for an event.
const char* const pageScript = R"JS(
const api = window.lumivarex;
api.addEventListener("test/echo", (p) => api.call("testLoaded", { echo: p.marker }));
api.call("testLoaded", { echo: null });
)JS";

juce::File writeRecoveryPage()
{
    return test::writeWebPage ("recovery-page",
                               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script src=\"app.js\"></script></head>"
                               "<body style=\"margin:0;background:#2a7de1;color:white;font:32px sans-serif\"><div style=\"padding:40px\">"
                               "The editor page</div></body></html>",
                               pageScript);
}

// "testLoaded": what each load of the page reported, its "echo".
void addLoadRecorder (NativeFunctionRegistry& table, juce::StringArray& loads)
{
    // The lambda keeps only a reference to the caller's array, so that array has to outlive the
    // editor whose bridge calls it. Both tests declare it before the block that holds the editor.
    table.add ("testLoaded", NativeWrapperKind::Plain, [&loads] (SynthProcessor&, const NativeArgs& args)
               {
                   // A call without arguments still adds an entry, an empty string, so the size of
                   // the list counts calls and not just the ones that carried text.
                   loads.add (args.isEmpty() ? juce::String() : args[0]["echo"].toString());
                   return makeOkReply();
               });
}

int countNear (const juce::Image& image, juce::Colour colour)
{
    return test::countNear (image, image.getBounds(), colour, 12);
}

// The recorded list is the thread through this test: an empty string for the first load, a second
// one after the restart, then "after" from the event. The waits and the final size check depend on
// exactly that order.
TEST (WebEditorRecoveryOnScreen, APageProcessThatDiesComesBackAndASecondFailureShowsTheNativeEditor)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    auto processor = std::make_unique<SynthProcessor>();
    const auto pageFolder = writeRecoveryPage();

    // Still null here; it is filled in when the editor asks for its web view, which is why it is
    // checked only after the editor exists.
    platform::LinuxWebView* view = nullptr;
    juce::StringArray loads;   // what each load of the page reported
    WebBridge::Services services;
    services.createWebView = test::realWebViewOf (pageFolder, view);
    services.addFunctions = [&loads] (NativeFunctionRegistry& table) { addLoadRecorder (table, loads); };

    // Declared outside the inner block so that the process ids survive the editor and can be
    // checked once it has been destroyed.
    std::vector<int> helpers;
    {
        SynthEditor editor (*processor, std::move (services));
        editor.setSize (640, 400);
        test::ScreenWindow window (editor, { 40, 40 });
        ASSERT_NE (view, nullptr);
        // More than half the pixels must have the page's colour: for a 640 by 400 shot that is
        // over 128000 of 256000, which leaves room for the text.
        const auto pageShows = [] (const juce::Image& s) { return countNear (s, pageColour) > s.getWidth() * s.getHeight() / 2; };

        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return loads.size() == 1; }, 30000));
        auto shot = window.captureWhen (pageShows);
        ASSERT_TRUE (pageShows (shot)) << "the page never showed";
        // Taken before anything is killed, because after a restart the view reports the new
        // helper's id.
        helpers.push_back (view->getHelperProcessId());

        // The page's process dies: the helper is started again and the page comes back, alive.
        std::vector<int> pageProcesses;
        // Linux keeps at most 15 characters of a process name, so the 16 letters of
        // WebKitWebProcess appear without the last "s". Comparing with the full name would find
        // nothing.
        for (const auto pid : test::descendantsOf (helpers[0]))
            if (test::processName (pid) == "WebKitWebProces")
                pageProcesses.push_back (pid);
        // Exactly one is required, since the next step kills entry 0: an empty list would have no
        // such entry, and a second page process would leave it unclear which one showed the page.
        ASSERT_EQ (pageProcesses.size(), 1u);
        ::kill (pageProcesses[0], SIGKILL);

        // The script runs from the start in the new process, so a second entry proves a fresh load
        // and not merely a living helper.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return loads.size() == 2; }, 30000)) << "the page did not come back";
        EXPECT_EQ (view->getRestarts(), 1);
        EXPECT_NE (view->getHelperProcessId(), helpers[0]);
        helpers.push_back (view->getHelperProcessId());
        // Checked while the editor is still open: the restart itself has to clear away the old
        // helper's process group, not the editor's destructor.
        EXPECT_EQ (test::waitForGroupsToEmpty ({ helpers[0] }, 5000), 0) << "the first helper is gone with its processes";
        // A full round trip through the restarted bridge: the event reaches the page's listener,
        // which calls testLoaded with the marker, and "after" becomes the third entry.
        editor.getBridge().getWebView()->emitEventIfBrowserIsVisible ("test/echo", juce::JSON::parse (R"({"marker": "after"})"));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return loads.contains ("after"); }, 10000)) << "the page no longer hears events";
        shot = window.captureWhen (pageShows);
        test::saveScreenshot (shot, "web-editor-after-page-process-died");
        EXPECT_TRUE (pageShows (shot)) << "the page did not show again";
        EXPECT_EQ (editor.getNativeEditor(), nullptr);

        // The helper itself dies as well: the same window now holds the native editor.
        ::kill (helpers[1], SIGKILL);
        // The one restart is already used up, so this time the wait is for the native editor and
        // not for another load.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editor.getNativeEditor() != nullptr; }, 15000))
            << "no native editor after the second failure";
        EXPECT_EQ (editor.getNativeEditor()->getBounds(), editor.getLocalBounds());
        EXPECT_EQ (editor.getBridge().getWebView(), nullptr);
        // Three conditions together: no pixel of the page's colour is left, over 200 are in the
        // sunken colour, and more than a quarter are in the surface colour. An empty or
        // half-replaced window fails at least one of them.
        const auto nativeShows = [] (const juce::Image& s)
        {
            return countNear (s, pageColour) == 0 && countNear (s, juce::Colour (palette::sunken)) > 200
                   && countNear (s, juce::Colour (palette::surface)) > s.getWidth() * s.getHeight() / 4;
        };
        shot = window.captureWhen (nativeShows);
        test::saveScreenshot (shot, "web-editor-replaced-by-native-editor");
        EXPECT_TRUE (nativeShows (shot)) << "the window does not show the native editor";
        // Two loads and one echoed event make three; a further load would have added a fourth
        // entry.
        EXPECT_EQ (loads.size(), 3) << "no page was loaded a third time";
    }
    // By now the editor is destroyed, so neither the first helper's group nor the second's may
    // have a process left.
    EXPECT_EQ (test::waitForGroupsToEmpty (helpers, 5000), 0);
}

// A page whose script never returns freezes its window: after some seconds without an answer it
// is ended like a page whose process died, and the page comes back.
const char* const loopingPageScript = R"JS(
const api = window.lumivarex;
api.call("testShouldLoop", {}).then((reply) => {
  if (reply.data) for (;;) {}
  document.getElementById("said").textContent = "The editor page, back after a script that never ended";
  api.call("testLoaded", { echo: "recovered" });
});
)JS";

TEST (WebEditorRecoveryOnScreen, APageStuckInAScriptLoopIsStartedAgain)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    auto processor = std::make_unique<SynthProcessor>();
    const auto pageFolder = test::writeWebPage ("looping-page",
                                                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script src=\"app.js\"></script></head>"
                                                "<body style=\"margin:0;background:#2a7de1;color:white;font:28px sans-serif\">"
                                                "<div id=\"said\" style=\"padding:40px\">The editor page</div></body></html>",
                                                loopingPageScript);

    platform::LinuxWebView* view = nullptr;
    // Counts the page's questions and decides the answer. The first call raises it to 1 and
    // replies true, so that load loops; the second raises it to 2 and replies false, so the page
    // goes on to report "recovered".
    int loopsAsked = 0;
    juce::StringArray loads;
    WebBridge::Services services;
    services.createWebView = test::realWebViewOf (pageFolder, view);
    services.addFunctions = [&] (NativeFunctionRegistry& table)
    {
        // Only the first load of the page loops.
        table.add ("testShouldLoop", NativeWrapperKind::Plain, [&loopsAsked] (SynthProcessor&, const NativeArgs&)
                   { return makeOkDataReply (++loopsAsked == 1); });
        // The looping load is stuck before its testLoaded call, so only a load that was told not
        // to loop adds an entry.
        addLoadRecorder (table, loads);
    };

    std::vector<int> helpers;
    {
        SynthEditor editor (*processor, std::move (services));
        editor.setSize (640, 400);
        test::ScreenWindow window (editor, { 40, 40 });
        ASSERT_NE (view, nullptr);
        // The question arrives just before the page gets its answer and starts looping, so this is
        // the last moment to note the first helper's id and start the clock.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return loopsAsked == 1; }, 30000));
        helpers.push_back (view->getHelperProcessId());
        const auto looping = juce::Time::getMillisecondCounter();

        // The long limit has to cover the silence before the page is given up, the restart and the
        // second load.
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return loads.contains ("recovered"); }, 60000)) << "the page did not come back";
        std::cout << "[ script loop ] the page came back " << juce::roundToInt ((juce::Time::getMillisecondCounter() - looping) / 1000.0)
                  << " s after it began looping" << std::endl;
        EXPECT_EQ (view->getRestarts(), 1);
        EXPECT_EQ (loopsAsked, 2);
        EXPECT_NE (view->getHelperProcessId(), helpers[0]);
        helpers.push_back (view->getHelperProcessId());
        EXPECT_EQ (test::waitForGroupsToEmpty ({ helpers[0] }, 5000), 0) << "the looping page's processes are gone";
        EXPECT_EQ (editor.getNativeEditor(), nullptr);

        // The white pixels stand for the text. Background alone would pass the first condition, so
        // over 300 of them are needed to show that the page's content was drawn too.
        const auto pageShows = [] (const juce::Image& s)
        { return countNear (s, pageColour) > s.getWidth() * s.getHeight() / 2 && countNear (s, juce::Colours::white) > 300; };
        const auto shot = window.captureWhen (pageShows);
        test::saveScreenshot (shot, "web-editor-after-script-loop");
        EXPECT_TRUE (pageShows (shot)) << "the page does not show again";
    }
    EXPECT_EQ (test::waitForGroupsToEmpty (helpers, 5000), 0);
}
} // namespace
} // namespace lumivarex

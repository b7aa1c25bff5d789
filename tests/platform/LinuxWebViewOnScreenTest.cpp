// The real web view (WebKitGTK in its helper process) behind the bridge, with a test page served
// by the resource provider. Each launch costs WebKit's start-up, so the page does much per launch.

#include "platform/LinuxWebView.h"
#include "support/ComponentTestSupport.h"
#include "support/LoopbackPorts.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/WebPageRecorder.h"
#include "support/WebViewProcesses.h"
#include "web/NativeReplies.h"
#include "web/SynthEditor.h"
#include "web/WebResourceProvider.h"
#include "web/WebViewStartup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace lumivarex
{
namespace
{
const juce::Colour pageColour (0xff2a7de1), doneColour (0xff1e9e4a);

// What the test page and the web view did, as the test sees it.
struct PageLog
{
    std::vector<juce::var> reports;                 // the page's "testReport" arguments, in order
    std::vector<std::pair<juce::String, bool>> asked;   // navigations and the bridge's answers
    std::vector<std::pair<juce::String, bool>> failed;  // load errors and whether an error page was wanted
    juce::StringArray finished;                         // loads that finished
    std::vector<NativeCompletion> held;             // completions of "testHold", never answered
    std::vector<int> helperGroups;                  // one per launch
    int calls = 0;                                  // calls of any test function

    const juce::var* report (const juce::String& what) const
    {
        for (const auto& r : reports)
            if (r["what"].toString() == what)
                return &r;
        return nullptr;
    }

    juce::StringArray echoedMarkers() const
    {
        juce::StringArray markers;
        for (const auto& r : reports)
            if (r["what"].toString() == "echo")
                markers.add (r["data"]["marker"].toString());
        return markers;
    }
};

// The real web view, created with the page's folder behind the provider, in front of which a
// recorder notes every navigation the bridge is asked about.
class RecordedWebView final : public platform::WebViewHost, private platform::WebViewHost::PageListener
{
public:
    RecordedWebView (platform::WebViewOptions options, platform::WebViewHost::PageListener& bridgeSide, const juce::File& pageFolder, PageLog& l)
        : bridge (bridgeSide), log (l)
    {
        options.resourceProvider = [pageFolder] (const juce::String& path) { return serveUiResource (pageFolder, path); };
        juce::String error;
        view = platform::LinuxWebView::create (std::move (options), *this, test::builtWebViewHelper(), error);
        if (view == nullptr)
        {
            ADD_FAILURE() << "the web view did not start: " << error;
            return;
        }
        log.helperGroups.push_back (view->getHelperProcessId());
        addAndMakeVisible (*view);
    }

    void resized() override
    {
        if (view != nullptr)
            view->setBounds (getLocalBounds());
    }

    void goToURL (const juce::String& address) override
    {
        if (view != nullptr)
            view->goToURL (address);
    }

    bool isPageVisible() const override { return view != nullptr && view->isPageVisible(); }

    void emitEvent (const juce::String& name, const juce::var& payload) override
    {
        if (view != nullptr)
            view->emitEvent (name, payload);
    }

    platform::LinuxWebView* real() const { return view.get(); }

private:
    bool pageAboutToLoad (const juce::String& address) override
    {
        const bool answer = bridge.pageAboutToLoad (address);
        log.asked.emplace_back (address, answer);
        return answer;
    }

    void pageFinishedLoading (const juce::String& address) override
    {
        log.finished.add (address);
        bridge.pageFinishedLoading (address);
    }

    bool pageLoadHadNetworkError (const juce::String& text) override
    {
        const bool errorPage = bridge.pageLoadHadNetworkError (text);
        log.failed.emplace_back (text, errorPage);
        return errorPage;
    }

    platform::WebViewHost::PageListener& bridge;
    PageLog& log;
    std::unique_ptr<platform::LinuxWebView> view;
};

// The functions the test pages call.
void addTestFunctions (NativeFunctionRegistry& table, PageLog& log)
{
    table.add ("testEcho", NativeWrapperKind::Plain, [&log] (SynthProcessor&, const NativeArgs& args)
               { ++log.calls; return makeOkDataReply (args.isEmpty() ? juce::var() : args[0]); });
    table.add ("testFail", NativeWrapperKind::Plain, [&log] (SynthProcessor&, const NativeArgs&)
               { ++log.calls; return makeErrorReply ("failed on purpose"); });
    table.add ("testReport", NativeWrapperKind::Plain, [&log] (SynthProcessor&, const NativeArgs& args)
               {
                   log.reports.push_back (args.isEmpty() ? juce::var() : args[0]);
                   return makeOkReply();
               });
    table.addRefreshAll ("testRefreshAll", true, [&log] (SynthProcessor&, const NativeArgs&)
                         { ++log.calls; return makeOkDataReply ("refreshed"); });
    table.addCustom ("testDrop", [&log] (SynthProcessor&, WebBridge&, const NativeArgs&, NativeCompletion) { ++log.calls; });
    table.addCustom ("testTwice", [&log] (SynthProcessor&, WebBridge&, const NativeArgs&, NativeCompletion completion)
                     {
                         ++log.calls;
                         completion (makeOkDataReply ("first"));
                         completion (makeOkDataReply ("second"));
                     });
    table.addCustom ("testHold", [&log] (SynthProcessor&, WebBridge&, const NativeArgs&, NativeCompletion completion)
                     {
                         ++log.calls;
                         log.held.push_back (std::move (completion));
                     });
}

juce::File writePage (const juce::String& name, const juce::String& script)
{
    const auto folder = test::getTestHome().getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    // A module script with crossorigin, as page builds write it: the provider makes it a deferred
    // classic script, which this web view must run.
    folder.getChildFile ("index.html").replaceWithText (
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>test page</title>"
        "<script type=\"module\" crossorigin src=\"/app.js?v=1\"></script></head>"
        "<body style=\"margin:0;background:#2a7de1;color:white;font:32px sans-serif\">"
        "<div id=\"status\" style=\"padding:40px\">Loading</div></body></html>");
    folder.getChildFile ("app.js").replaceWithText (script);
    return folder;
}

// A web editor with the real web view on `processor`, on screen; the bridge's timer is stopped
// so that only the test's own calls send events.
struct RealWebEditor
{
    std::unique_ptr<SynthEditor> editor;
    std::unique_ptr<test::ScreenWindow> window;

    RealWebEditor (SynthProcessor& processor, const juce::File& pageFolder, PageLog& log, int devServerPortToTry = devServerPort)
    {
        WebBridge::Services services;
        services.devServerPort = devServerPortToTry;
        services.createWebView = [pageFolder, &log] (platform::WebViewOptions options, platform::WebViewHost::PageListener& listener)
        { return std::make_unique<RecordedWebView> (std::move (options), listener, pageFolder, log); };
        services.addFunctions = [&log] (NativeFunctionRegistry& table) { addTestFunctions (table, log); };
        editor = std::make_unique<SynthEditor> (processor, std::move (services));
        editor->getBridge().stopTimer();
        editor->setSize (640, 400);
        window = std::make_unique<test::ScreenWindow> (*editor, juce::Point<int> { 40, 40 });
    }

    ~RealWebEditor()
    {
        window.reset();
        editor.reset();
    }

    RecordedWebView& view() const
    {
        return *dynamic_cast<RecordedWebView*> (editor->getBridge().getWebView()->getChildComponent (0));
    }

    void emit (const juce::String& name, const juce::var& payload) const
    {
        editor->getBridge().getWebView()->emitEventIfBrowserIsVisible (name, payload);
    }
};

// A blank synthesiser in a fresh HOME, and what its web views' pages did.
struct WebViewOnScreen : ::testing::Test
{
    std::unique_ptr<SynthProcessor> processor;
    PageLog log;

    void SetUp() override
    {
        LUMIVAREX_REQUIRE_WINDOWS();
        test::clearTestHome();
        test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        processor = std::make_unique<SynthProcessor>();
    }
};

int countNear (const juce::Image& image, juce::Colour colour, int tolerance)
{
    return test::countNear (image, image.getBounds(), colour, tolerance);
}

juce::String json (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

const char* const mainPageScript = R"JS(
const api = window.lumivarex;
const report = (what, data) => api.call("testReport", { what: what, data: data });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const refreshEvents = ["state/params", "state/chain", "state/graph", "state/visibleOscCount", "state/presets",
                       "state/midiLearn", "state/sampleRacks", "state/sampleInstruments", "state/drums", "state/masterFx"];
let order = null;
for (const name of refreshEvents)
  api.addEventListener(name, () => { if (order) order.push("event " + name); });

api.addEventListener("test/echo", (payload) => report("echo", payload));
const dropped = api.addEventListener("test/echo", () => report("removed listener ran", null));
dropped();

api.addEventListener("test/calls", async () => {
  let dropped;
  try { await api.call("testDrop", {}); dropped = "resolved"; }
  catch (e) { dropped = "rejected: " + e.message; }
  let answers = 0, first = null;
  api.call("testTwice", {}).then((reply) => { ++answers; first = reply; });
  await sleep(200);
  report("calls", { dropped: dropped, answers: answers, first: first });
});

api.addEventListener("test/refresh", async () => {
  order = [];
  const reply = await api.call("testRefreshAll", {});
  order.push("reply testRefreshAll");
  const seen = order;
  order = null;
  report("order", { sequence: seen, reply: reply });
});

api.addEventListener("test/leave", async (payload) => {
  const before = location.href;
  for (const address of payload.addresses) {
    location.href = address;
    await sleep(300);
  }
  const opened = window.open("lumivarex://editor/other.html");
  await sleep(300);
  report("stayed", { href: location.href, before: before, windowOpened: opened !== null });
});

api.addEventListener("test/goTo", (payload) => { location.href = payload.address; });

api.addEventListener("test/store", () => {
  localStorage.setItem("kept", "x".repeat(4096));
  const done = document.createElement("div");
  done.style.cssText = "position:fixed;left:0;right:0;bottom:0;height:45%;background:#1e9e4a;padding:40px";
  done.textContent = "Test page: 4096 characters kept in local storage";
  document.body.appendChild(done);
  report("stored", localStorage.getItem("kept").length);
});

(async function () {
  const text = "quote \" backslash \\ newline \n accents \u00e9\u2603 separator \u2028 </script>";
  const echoed = await api.call("testEcho", { text: text, n: 1.5, list: [1, null, true] });
  const failed = await api.call("testFail", {});
  let unknown;
  try { await api.call("noSuchFunction", {}); unknown = "resolved"; }
  catch (e) { unknown = "rejected: " + e.message; }
  document.getElementById("status").textContent = "Test page: native calls answered";
  report("ready", { echoed: echoed, failed: failed, unknown: unknown, origin: location.origin });
})();
)JS";

TEST_F (WebViewOnScreen, ThePageCallsNativeFunctionsHearsEventsInTheBridgesOrderAndStaysOnItsOrigin)
{
    const auto page = writePage ("page", mainPageScript);

    // The development server is allowed but nothing listens there, which the page finds out last.
    test::ScopedEnvironment devServer ("LUMIVAREX_WEB_DEV_SERVER", "1");
    const int closedPort = test::closedLoopbackPort();
    {
        RealWebEditor editor (*processor, page, log, closedPort);
        EXPECT_EQ (editor.editor->getBridge().getStartUrl(), "lumivarex://editor/");
        ASSERT_NE (editor.view().real(), nullptr);
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("ready") != nullptr; }, 30000))
            << "the page never reported; navigations asked: " << log.asked.size();

        // Replies in both shapes, with their data intact; an unknown name rejects the promise.
        const auto& ready = (*log.report ("ready"))["data"];
        EXPECT_TRUE ((bool) ready["echoed"]["ok"]);
        EXPECT_EQ (ready["echoed"]["data"]["text"].toString(),
                   juce::String::fromUTF8 ("quote \" backslash \\ newline \n accents \xc3\xa9\xe2\x98\x83 separator \xe2\x80\xa8 </script>"));
        EXPECT_EQ (json (ready["echoed"]["data"]["list"]), "[1, null, true]");
        EXPECT_EQ ((double) ready["echoed"]["data"]["n"], 1.5);
        EXPECT_EQ (json (ready["failed"]), R"({"ok": false, "error": "failed on purpose"})");
        EXPECT_EQ (ready["unknown"].toString(), "rejected: no native function named noSuchFunction");
        EXPECT_EQ (ready["origin"].toString(), "lumivarex://editor");
        EXPECT_TRUE (editor.editor->getBridge().isPageLoaded());

        // An event reaches the page's listener with its payload intact; a removed listener hears nothing.
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("paramId", juce::String::fromUTF8 ("odd \"id\"\n\xe2\x80\xa8 \xc3\xa9"));
        payload->setProperty ("value", 0.25);
        const juce::var sent (payload);
        editor.emit ("test/echo", sent);
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("echo") != nullptr; }, 10000));
        EXPECT_EQ (json ((*log.report ("echo"))["data"]), json (sent));
        EXPECT_EQ (log.report ("removed listener ran"), nullptr);

        // Each call is answered once: a function that drops its completion rejects the call, and a
        // second answer goes nowhere.
        editor.emit ("test/calls", juce::var (new juce::DynamicObject()));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("calls") != nullptr; }, 10000));
        const auto& calls = (*log.report ("calls"))["data"];
        EXPECT_EQ (calls["dropped"].toString(), "rejected: the native function ended without a reply");
        EXPECT_EQ ((int) calls["answers"], 1);
        EXPECT_EQ (json (calls["first"]), R"({"ok": true, "data": "first"})");

        // Events reach the page only while the window shows it.
        editor.editor->setVisible (false);
        editor.emit ("test/echo", juce::JSON::parse (R"({"marker": "hidden"})"));
        editor.editor->setVisible (true);
        editor.emit ("test/echo", juce::JSON::parse (R"({"marker": "shown"})"));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.echoedMarkers().contains ("shown"); }, 10000));
        EXPECT_FALSE (log.echoedMarkers().contains ("hidden"));

        // A refreshing call: the events and the reply reach the page in the order the bridge sent them.
        editor.emit ("test/refresh", juce::var (new juce::DynamicObject()));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("order") != nullptr; }, 10000));
        const auto& order = (*log.report ("order"))["data"];
        EXPECT_EQ (json (order["reply"]), R"({"ok": true, "data": "refreshed"})");

        test::WebEditorRig headless;
        headless.open ([this] (NativeFunctionRegistry& table) { addTestFunctions (table, log); });
        headless.page.clear();
        headless.page.call ("testRefreshAll", "{}");
        headless.page.pump();
        juce::StringArray seen;
        for (const auto& step : *order["sequence"].getArray())
            seen.add (step.toString());
        EXPECT_EQ (seen, headless.page.sequence());
        EXPECT_EQ (seen[seen.size() - 1], "reply testRefreshAll");
        EXPECT_GE (seen.size(), 10);

        // Away from its own origin the page goes nowhere, and it opens no window.
        auto* leave = new juce::DynamicObject();
        leave->setProperty ("addresses", juce::Array<juce::var> { "https://example.com/", "lumivarex://other/page.html", "file:///etc/hostname" });
        log.asked.clear();
        editor.emit ("test/leave", juce::var (leave));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("stayed") != nullptr; }, 15000));
        const auto& stayed = (*log.report ("stayed"))["data"];
        EXPECT_EQ (stayed["href"].toString(), stayed["before"].toString());
        EXPECT_TRUE (stayed["href"].toString().startsWith ("lumivarex://editor/"));
        EXPECT_FALSE ((bool) stayed["windowOpened"]);
        juce::StringArray refused;
        for (const auto& [address, allowed] : log.asked)
        {
            EXPECT_FALSE (allowed) << address;
            refused.add (address);
        }
        EXPECT_TRUE (refused.contains ("https://example.com/")) << refused.joinIntoString (", ");
        EXPECT_TRUE (refused.contains ("lumivarex://other/page.html")) << refused.joinIntoString (", ");

        // The page's own data lands in the per-user data folder, which only its owner may enter.
        editor.emit ("test/store", juce::var (new juce::DynamicObject()));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("stored") != nullptr; }, 10000));
        EXPECT_EQ ((int) (*log.report ("stored"))["data"], 4096);
        const auto dataFolder = webViewDataFolder();
        struct stat info {};
        ASSERT_EQ (::lstat (dataFolder.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISDIR (info.st_mode));
        EXPECT_EQ (info.st_mode & 0777, 0700u);
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return dataFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0; }, 10000))
            << "WebKit kept nothing in " << dataFolder.getFullPathName();

        // What a person sees: the page fills the window, its last state drawn over it.
        const auto shows = [] (const juce::Image& s)
        {
            const int all = s.getWidth() * s.getHeight();
            return countNear (s, pageColour, 12) > all / 3 && countNear (s, doneColour, 12) > all / 4;
        };
        const auto shot = editor.window->captureWhen (shows);
        test::saveScreenshot (shot, "web-view-test-page");
        EXPECT_TRUE (shows (shot));
        EXPECT_GT (countNear (shot, juce::Colours::white, 60), 500) << "no text drawn on the page";

        // A load that fails shows the error in a page of its own, which counts as the page.
        const auto unreachable = devServerRoot (closedPort);
        log.finished.clear();
        auto* goTo = new juce::DynamicObject();
        goTo->setProperty ("address", unreachable);
        editor.emit ("test/goTo", juce::var (goTo));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.finished.contains (unreachable); }, 15000))
            << "finished: " << log.finished.joinIntoString (", ");
        ASSERT_EQ (log.failed.size(), 1u);
        EXPECT_EQ (log.failed[0].first, "Error code: 12");
        EXPECT_TRUE (log.failed[0].second);
        EXPECT_TRUE (editor.editor->getBridge().isPageLoaded());
        EXPECT_FALSE (editor.editor->getBridge().isPageLoading());

        // While it runs, WebKit's own processes share the helper's group, so the count below sees them.
        EXPECT_GE (test::countProcessesInGroups (log.helperGroups), 3);
    }

    EXPECT_EQ (test::waitForGroupsToEmpty (log.helperGroups, 5000), 0);
}

const char* const busyPageScript = R"JS(
const api = window.lumivarex;
const calls = [];
for (let i = 0; i < 3; ++i) calls.push(api.call("testHold", {}));
for (let i = 0; i < 200; ++i) calls.push(api.call("testRefreshAll", { i: i }));
)JS";

// Closed at every stage of its life: before the helper answered, once its window was embedded,
// once the page loaded, and while the page's calls were still in flight (some never answered,
// some waiting for their refresh). Nothing crashes, nothing arrives late, no process is left.
TEST_F (WebViewOnScreen, OpenedAndClosedTwentyTimesWithCallsInFlightLeavesNoHelperBehind)
{
    const auto page = writePage ("busy-page", busyPageScript);

    constexpr int launches = 20;
    for (int launch = 0; launch < launches; ++launch)
    {
        SCOPED_TRACE ("launch " + juce::String (launch));
        const auto heldBefore = log.held.size();
        int callsAtClose = 0;
        {
            RealWebEditor editor (*processor, page, log);
            ASSERT_NE (editor.view().real(), nullptr);
            auto& view = *editor.view().real();
            switch (launch % 4)
            {
                case 1:
                    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return view.isShowingPage(); }, 15000));
                    break;
                case 2:
                    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editor.editor->getBridge().isPageLoaded(); }, 15000));
                    if (launch == 18)
                    {
                        // The helper dies under the open editor: the window says so, nothing crashes.
                        ::kill (view.getHelperProcessId(), SIGKILL);
                        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return view.getStopReason().isNotEmpty(); }, 10000));
                        EXPECT_EQ (view.getStopReason(), "the web view's process ended");
                        EXPECT_FALSE (view.isPageVisible());
                        editor.emit ("state/params", juce::var (new juce::DynamicObject()));
                    }
                    break;
                case 3:
                    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.held.size() > heldBefore; }, 15000));
                    if (launch == 3)
                        EXPECT_GE (test::countProcessesInGroups ({ view.getHelperProcessId() }), 3);
                    break;
                default:
                    break;
            }
            callsAtClose = log.calls;
        }

        // Nothing the page sent reaches a function once the editor is gone, and answers given
        // now go nowhere.
        test::pumpMessagesFor (100);
        EXPECT_EQ (log.calls, callsAtClose);
        for (auto i = heldBefore; i < log.held.size(); ++i)
            log.held[i] (makeOkReply());
        test::pumpMessagesFor (20);
    }

    ASSERT_EQ (log.helperGroups.size(), (size_t) launches);
    EXPECT_EQ (test::waitForGroupsToEmpty (log.helperGroups, 5000), 0);
}
} // namespace
} // namespace lumivarex

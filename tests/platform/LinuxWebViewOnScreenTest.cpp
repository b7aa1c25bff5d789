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
#include <iostream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivarex
{
namespace
{
const juce::Colour pageColour (0xff2a7de1), doneColour (0xff1e9e4a);

// How long a wait for the helper or its page may take before it counts as never: a web engine
// starting on a machine busy with other work can take many seconds.
constexpr int helperWaitMs = 60000;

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
    std::size_t maxCallBytes = platform::WebViewOptions().maxCallBytes;   // what the web views are made with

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
        options.maxCallBytes = log.maxCallBytes;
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
    // About the size of the initial-state snapshot, and far beyond what the helper's connection holds.
    table.add ("testLarge", NativeWrapperKind::Plain, [&log] (SynthProcessor&, const NativeArgs&)
               { ++log.calls; return makeOkDataReply (juce::String (std::string (90 * 1024, 'x'))); });
    table.add ("testHuge", NativeWrapperKind::Plain, [&log] (SynthProcessor&, const NativeArgs&)
               { ++log.calls; return makeOkDataReply (juce::String (std::string (70 * 1024 * 1024, 'x'))); });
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

    // The editor shows its page in the real web view, and the page has said it loaded.
    bool showsLoadedPage (const RealWebEditor& editor)
    {
        return editor.view().real() != nullptr && test::pumpMessagesUntil ([&] { return log.report ("loaded") != nullptr; }, 30000);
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
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("echo") != nullptr; }, helperWaitMs));
        EXPECT_EQ (json ((*log.report ("echo"))["data"]), json (sent));
        EXPECT_EQ (log.report ("removed listener ran"), nullptr);

        // Each call is answered once: a function that drops its completion rejects the call, and a
        // second answer goes nowhere.
        editor.emit ("test/calls", juce::var (new juce::DynamicObject()));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("calls") != nullptr; }, helperWaitMs));
        const auto& calls = (*log.report ("calls"))["data"];
        EXPECT_EQ (calls["dropped"].toString(), "rejected: the native function ended without a reply");
        EXPECT_EQ ((int) calls["answers"], 1);
        EXPECT_EQ (json (calls["first"]), R"({"ok": true, "data": "first"})");

        // Events reach the page only while the window shows it.
        editor.editor->setVisible (false);
        editor.emit ("test/echo", juce::JSON::parse (R"({"marker": "hidden"})"));
        editor.editor->setVisible (true);
        editor.emit ("test/echo", juce::JSON::parse (R"({"marker": "shown"})"));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.echoedMarkers().contains ("shown"); }, helperWaitMs));
        EXPECT_FALSE (log.echoedMarkers().contains ("hidden"));

        // A refreshing call: the events and the reply reach the page in the order the bridge sent them.
        editor.emit ("test/refresh", juce::var (new juce::DynamicObject()));
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("order") != nullptr; }, helperWaitMs));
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
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("stayed") != nullptr; }, helperWaitMs));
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
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("stored") != nullptr; }, helperWaitMs));
        EXPECT_EQ ((int) (*log.report ("stored"))["data"], 4096);
        const auto dataFolder = webViewDataFolder();
        struct stat info {};
        ASSERT_EQ (::lstat (dataFolder.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISDIR (info.st_mode));
        EXPECT_EQ (info.st_mode & 0777, 0700u);
        EXPECT_TRUE (test::pumpMessagesUntil ([&] { return dataFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0; }, helperWaitMs))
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
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.finished.contains (unreachable); }, helperWaitMs))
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

// A page that tries every way out: to the editor's socket through WebKit's own processes, to a
// listener on the loopback interface through every kind of request, and to the native side
// through calls too deep or too large to be read.
const char* const hostilePageScript = R"JS(
const api = window.lumivarex;
const report = (what, data) => api.call("testReport", { what: what, data: data });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const settled = (promise, ms) => Promise.race([promise.then(() => "loaded", (e) => "refused: " + (e && e.message || e)),
                                              sleep(ms).then(() => "no answer")]);

api.addEventListener("test/probe", async (p) => {
  const http = "http://127.0.0.1:" + p.port, ws = "ws://127.0.0.1:" + p.port;
  const tried = {};
  tried.fetch = await settled(fetch(http + "/fetch", { mode: "no-cors" }), 2000);
  tried.xhr = await settled(new Promise((ok, fail) => {
    const x = new XMLHttpRequest(); x.open("GET", http + "/xhr"); x.onload = ok; x.onerror = () => fail("error"); x.send(); }), 2000);
  const element = (tag, properties) => {
    const e = Object.assign(document.createElement(tag), properties);
    return new Promise((ok, fail) => { e.onload = ok; e.onerror = () => fail("error"); document.body.appendChild(e); });
  };
  tried.image = await settled(element("img", { src: http + "/image.png" }), 2000);
  tried.styleSheet = await settled(new Promise((ok, fail) => {
    const l = Object.assign(document.createElement("link"), { rel: "stylesheet", href: http + "/style.css" });
    l.onload = ok; l.onerror = () => fail("error"); document.head.appendChild(l); }), 2000);
  tried.script = await settled(element("script", { src: http + "/script.js" }), 2000);
  tried.frame = await settled(element("iframe", { src: http + "/frame.html" }), 1000);
  tried.beacon = String(navigator.sendBeacon(http + "/beacon", "x"));
  tried.webSocket = await settled(new Promise((ok, fail) => {
    try { const w = new WebSocket(ws + "/socket"); w.onopen = ok; w.onerror = () => fail("error"); } catch (e) { fail(e); } }), 2000);
  tried.eventSource = await settled(new Promise((ok, fail) => {
    try { const e = new EventSource(http + "/events"); e.onopen = ok; e.onerror = () => fail("error"); } catch (e) { fail(e); } }), 2000);
  tried.font = await settled(new FontFace("probe", "url(" + http + "/font.woff2)").load(), 2000);
  const box = document.createElement("div");
  box.style.backgroundImage = "url(" + http + "/background.png)";
  document.body.appendChild(box);
  tried.worker = await settled(new Promise((ok, fail) => {
    try { const w = new Worker(http + "/worker.js"); w.onerror = () => fail("error"); setTimeout(ok, 500); } catch (e) { fail(e); } }), 2000);
  await sleep(500);
  report("probed", tried);
});

api.addEventListener("test/deep", async () => {
  let nested = 1;
  for (let i = 0; i < 1000; ++i) nested = [nested];
  const deep = await api.call("testEcho", nested);
  const large = await api.call("testEcho", { text: "x".repeat(100000) });
  const after = await api.call("testEcho", { text: "still answered" });
  report("deep", { deep: deep, large: large, after: after });
});
report("loaded", null);
)JS";

// Every descriptor of a process, as its link text ("socket:[123]", a path, ...).
juce::StringArray descriptorsOf (int pid)
{
    juce::StringArray links;
    for (const auto& fd : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false, "*",
                                                                                          juce::File::FollowSymlinks::no))
        links.add (fd.getLinkedTarget().getFileName());
    return links;
}

// Whether bubblewrap can make the namespaces WebKit's sandbox asks for on this machine.
bool sandboxPossibleHere()
{
    juce::ChildProcess probe;
    return probe.start (juce::StringArray { "/usr/bin/bwrap", "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "/bin/true" })
           && probe.waitForProcessToFinish (10000) && probe.getExitCode() == 0;
}

// A page that listens to thousands of names, some of them long: the helper passes on a bounded
// list of short names (the first ones), so nothing the page does grows what crosses the socket.
const char* const manyListenersScript = R"JS(
const api = window.lumivarex;
api.addEventListener("test/probe", () => {});
for (let i = 0; i < 3000; i++) api.addEventListener("short/" + i, () => {});
api.addEventListener("long/" + "x".repeat(1000), () => {});
api.call("testReport", { what: "loaded", data: 0 });
)JS";

TEST_F (WebViewOnScreen, ThePageHasABoundedListOfShortListenerNamesPassedOn)
{
    const auto page = writePage ("many-listeners", manyListenersScript);
    RealWebEditor editor (*processor, page, log);
    ASSERT_TRUE (showsLoadedPage (editor));
    auto& view = *editor.view().real();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return view.isListeningTo ("test/probe"); }, helperWaitMs));
    EXPECT_TRUE (view.isListeningTo ("short/100"));
    EXPECT_FALSE (view.isListeningTo ("short/2999"));
    EXPECT_FALSE (view.isListeningTo ("long/" + juce::String::repeatedString ("x", 1000)));
}

TEST_F (WebViewOnScreen, ThePageReachesNothingButItsOwnOriginAndTheHelpersSocketStaysWithTheHelper)
{
    const auto page = writePage ("hostile-page", hostilePageScript);
    test::LoopbackListener listener (0);
    ASSERT_TRUE (listener.listening);
    log.maxCallBytes = 64 * 1024;

    RealWebEditor editor (*processor, page, log);
    ASSERT_TRUE (showsLoadedPage (editor));
    auto& view = *editor.view().real();
    // The page tells what it listens to after its script has run, so after its first call.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return view.isListeningTo ("test/probe"); }, helperWaitMs));
    EXPECT_FALSE (view.isListeningTo ("stream/scope")) << "nobody listens to it";

    // Only the helper holds its end of the editor's socket; WebKit's processes, which run the
    // page, hold no copy of it. Where the system allows it, they run in WebKit's sandbox.
    const int helper = view.getHelperProcessId();
    const auto socket = juce::File ("/proc/" + juce::String (helper) + "/fd/3").getLinkedTarget().getFileName();
    ASSERT_TRUE (socket.startsWith ("socket:[")) << socket;
    const auto children = test::descendantsOf (helper);
    ASSERT_GE (children.size(), 2u) << "WebKit's processes run below the helper";
    juce::StringArray names;
    for (const auto pid : children)
    {
        names.add (test::processName (pid));
        EXPECT_FALSE (descriptorsOf (pid).contains (socket)) << test::processName (pid) << " " << pid << " holds the editor's socket";
    }
    if (sandboxPossibleHere())
        EXPECT_TRUE (names.contains ("bwrap")) << "no sandbox: " << names.joinIntoString (", ");

    // What the sandbox lets the page's process write, as its own mount table tells: of the user's
    // cache folder, only this web view's own data folder.
    const auto userCache = test::getTestHome().getChildFile (".cache");
    for (const auto pid : children)
    {
        if (test::processName (pid) != "WebKitWebProces")
            continue;
        // "id parent device root mount-point options ...": a writable mount says "rw" first.
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/mountinfo").loadFileAsString()))
        {
            const auto fields = juce::StringArray::fromTokens (line, " ", "");
            const juce::File mounted (fields[4]);
            if (fields.size() > 5 && fields[5].startsWith ("rw") && (mounted == userCache || mounted.isAChildOf (userCache)))
                EXPECT_TRUE (mounted == webViewDataFolder() || mounted.isAChildOf (webViewDataFolder()))
                    << mounted.getFullPathName() << " of the user's cache folder is writable in the page's sandbox";
        }
    }

    // Nothing the helper starts can inherit a socket of the helper's, the editor's above all.
    const juce::File helperFds ("/proc/" + juce::String (helper) + "/fdinfo");
    for (const auto& info : helperFds.findChildFiles (juce::File::findFiles, false))
    {
        const int fd = info.getFileName().getIntValue();
        const auto target = juce::File ("/proc/" + juce::String (helper) + "/fd/" + juce::String (fd)).getLinkedTarget().getFileName();
        if (fd <= STDERR_FILENO || ! target.startsWith ("socket:"))
            continue;
        const auto flags = info.loadFileAsString().fromFirstOccurrenceOf ("flags:", false, false).trim().upToFirstOccurrenceOf ("\n", false, false);
        constexpr int closeOnExec = 02000000;
        EXPECT_NE (std::strtol (flags.toRawUTF8(), nullptr, 8) & closeOnExec, 0)
            << "descriptor " << fd << " (" << target << ") would be inherited";
    }

    // Every kind of request to a listener on the loopback interface: none arrives there.
    editor.emit ("test/probe", juce::JSON::parse ("{\"port\": " + juce::String (listener.port()) + "}"));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("probed") != nullptr; }, 60000));
    const auto& probed = (*log.report ("probed"))["data"];
    const auto tried = json (probed);
    // A refused frame still fires its load (it shows an empty page) and a beacon only says it was
    // queued: for those the listener alone tells.
    for (const auto* kind : { "fetch", "xhr", "image", "styleSheet", "script", "webSocket", "eventSource", "font", "worker" })
        EXPECT_TRUE (probed[kind].toString().startsWith ("refused")) << kind << ": " << probed[kind].toString();
    pollfd pending { listener.socket.getRawSocketHandle(), POLLIN, 0 };
    EXPECT_EQ (::poll (&pending, 1, 200), 0) << "a connection reached the listener; the page tried " << tried;

    // Calls nested too deep or larger than the limit are answered with the bridge's error and
    // reach no function; the page goes on.
    const int callsBefore = log.calls;
    editor.emit ("test/deep", juce::var (new juce::DynamicObject()));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("deep") != nullptr; }, 30000));
    const auto& deep = (*log.report ("deep"))["data"];
    EXPECT_EQ (json (deep["deep"]), R"({"ok": false, "error": "call nested too deeply: at most 64 levels"})");
    EXPECT_EQ (json (deep["large"]), R"({"ok": false, "error": "call too large: at most 65536 bytes"})");
    EXPECT_EQ (deep["after"]["data"]["text"].toString(), "still answered");
    EXPECT_EQ (log.calls, callsBefore + 1);
    EXPECT_TRUE (view.getStopReason().isEmpty()) << view.getStopReason();

    const auto shot = editor.window->captureWhen ([] (const juce::Image& s) { return countNear (s, pageColour, 12) > s.getWidth() * s.getHeight() / 3; });
    test::saveScreenshot (shot, "web-view-hostile-page");
    EXPECT_GT (countNear (shot, pageColour, 12), shot.getWidth() * shot.getHeight() / 3) << "the page no longer shows";
}

// A page whose process stops reading: what waits for it stays bounded, and once it reads again it
// gets the latest value of everything.
const char* const stoppingPageScript = R"JS(
const api = window.lumivarex;
const report = (what, data) => api.call("testReport", { what: what, data: data });
const last = {};
let heard = 0;
api.addEventListener("test/stream", (p) => { ++heard; last.stream = p.n; });
api.addEventListener("state/params", (p) => { ++heard; Object.assign(last, p.patch); });
api.addEventListener("test/tell", () => report("heard", { heard: heard, last: last }));
report("loaded", null);
)JS";

long long residentKilobytes (int pid)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}

TEST_F (WebViewOnScreen, APageThatStopsReadingCostsABoundedAmountAndThenGetsTheLatestOfEverything)
{
    const auto page = writePage ("stopping-page", stoppingPageScript);
    RealWebEditor editor (*processor, page, log);
    ASSERT_TRUE (showsLoadedPage (editor));
    auto& view = *editor.view().real();

    const int helper = view.getHelperProcessId();
    std::vector<int> pageProcesses;
    for (const auto pid : test::descendantsOf (helper))
        if (test::processName (pid) == "WebKitWebProces")
            pageProcesses.push_back (pid);
    ASSERT_EQ (pageProcesses.size(), 1u);
    const int pageProcess = pageProcesses[0];

    // Stopped as a debugger or a hung script would stop it, and let go whatever happens here.
    ::kill (pageProcess, SIGSTOP);
    struct Resume
    {
        int pid;
        ~Resume() { ::kill (pid, SIGCONT); }
    } resume { pageProcess };

    const auto helperBefore = residentKilobytes (helper);
    const juce::String padding (std::string (200000, 'x'));
    constexpr int rounds = 600, parameters = 50;
    for (int round = 0; round < rounds; ++round)
    {
        editor.emit ("test/stream", juce::JSON::parse ("{\"n\": " + juce::String (round) + ", \"padding\": \"" + padding + "\"}"));
        editor.emit ("state/params", juce::JSON::parse ("{\"patch\": {\"p" + juce::String (round % parameters) + "\": " + juce::String (round) + "}}"));
        test::pumpMessagesFor (5);
    }
    test::pumpMessagesFor (500);
    const auto grownKilobytes = residentKilobytes (helper) - helperBefore;
    const auto* outbox = view.getOutbox();
    ASSERT_NE (outbox, nullptr);
    EXPECT_LE (outbox->heldEntries(), 2u) << "one stream and one patch are held, whatever was sent";
    EXPECT_LE (outbox->waitingBytes(), platform::PageOutbox::maxWaitingBytes + 300000u);
    EXPECT_LT (grownKilobytes, 40 * 1024) << "the helper grew by " << grownKilobytes << " kB for a page that read nothing";

    ::kill (pageProcess, SIGCONT);
    editor.emit ("test/tell", juce::var (new juce::DynamicObject()));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("heard") != nullptr; }, 30000));
    const auto& heard = (*log.report ("heard"))["data"];
    EXPECT_EQ ((int) heard["last"]["stream"], rounds - 1);
    for (int p = 0; p < parameters; ++p)
        EXPECT_EQ ((int) heard["last"][juce::Identifier ("p" + juce::String (p))], rounds - parameters + p) << "p" << p;
    EXPECT_LT ((int) heard["heard"], rounds) << "what was held went out once, with its latest value";
    EXPECT_TRUE (view.getStopReason().isEmpty()) << view.getStopReason();
}

// A page that counts the streams it is handed and hears every controller move.
const char* const streamingPageScript = R"JS(
const api = window.lumivarex;
const report = (what, data) => api.call("testReport", { what: what, data: data });
let streams = 0, newest = null, reported = false;
const moves = [];
// Once the last stream and every move have come, whichever comes last.
const tell = () => {
  if (reported || !newest || newest.n !== newest.last || moves.length < newest.moves) return;
  reported = true;
  report("streamed", { streams: streams, moves: moves, text: newest.text });
};
api.addEventListener("stream/midiCc", (p) => { moves.push(p.cc); tell(); });
api.addEventListener("stream/test", (p) => { ++streams; newest = p; tell(); });
report("loaded", null);
)JS";

// A stream is a snapshot of what the page draws: sent faster than the page draws, only the newest
// reaches it, intact, while controller moves are each heard, in order.
TEST_F (WebViewOnScreen, StreamsSentFasterThanThePageDrawsReachItAsTheNewestOnly)
{
    const auto page = writePage ("streaming-page", streamingPageScript);
    RealWebEditor editor (*processor, page, log);
    ASSERT_TRUE (showsLoadedPage (editor));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editor.view().real()->isListeningTo ("stream/test"); }, helperWaitMs));

    const auto text = juce::String::fromUTF8 ("quote \" backslash \\ newline \n accents \xc3\xa9\xe2\x98\x83 separator \xe2\x80\xa8 </script>");
    constexpr int sent = 60;
    for (int n = 0; n < sent; ++n)
    {
        editor.emit ("stream/test", juce::JSON::parse ("{\"n\": " + juce::String (n) + ", \"last\": " + juce::String (sent - 1)
                                                       + ", \"moves\": " + juce::String (sent) + ", \"text\": " + juce::JSON::toString (text) + "}"));
        editor.emit ("stream/midiCc", juce::JSON::parse ("{\"cc\": " + juce::String (n) + ", \"ch\": 1, \"value\": 64}"));
    }
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("streamed") != nullptr; }, 30000)) << "the newest stream never came";

    const auto& streamed = (*log.report ("streamed"))["data"];
    EXPECT_LE ((int) streamed["streams"], sent / 6) << "streams sent at once each reached the page: " << json (streamed);
    EXPECT_GE ((int) streamed["streams"], 1);
    EXPECT_EQ (streamed["text"].toString(), text);
    juce::Array<juce::var> everyMove;
    for (int n = 0; n < sent; ++n)
        everyMove.add (n);
    EXPECT_EQ (json (streamed["moves"]), json (juce::var (everyMove))) << "controller moves are events, not snapshots";
}

// A page that calls without waiting for its answers, calls that cannot be read and a reply too
// large for the helper's connection.
const char* const floodingPageScript = R"JS(
const api = window.lumivarex;
const report = (what, data) => api.call("testReport", { what: what, data: data });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const settled = (promise, ms) => Promise.race([promise.then((r) => r, (e) => "rejected: " + e.message), sleep(ms).then(() => "no answer")]);

api.addEventListener("test/flood", async (p) => {
  const counts = { answered: 0, refused: 0, other: [] };
  const all = [];
  const started = performance.now();
  for (let i = 0; i < p.calls; ++i)
    all.push(api.call("testLarge", {}).then((r) => {
      if (r.ok) ++counts.answered;
      else if (r.error === "too many calls waiting") ++counts.refused;
      else counts.other.push(r.error);
    }, (e) => counts.other.push(e.message)));
  const flooded = performance.now();
  // A later call is answered as soon as the bridge has room for it again.
  let laterMs = null;
  while (laterMs === null) {
    const reply = await api.call("testEcho", { text: "later" });
    if (reply.ok) laterMs = performance.now() - flooded;
    else await sleep(5);
  }
  await Promise.all(all);
  report("flooded", { loopMs: flooded - started, laterMs: laterMs, counts: counts });
});

api.addEventListener("test/odd", async () => {
  const nul = await settled(api.call("testEcho", { text: "a\u0000b" }), 10000);
  const huge = await settled(api.call("testHuge", {}), 60000);
  const after = await settled(api.call("testEcho", { text: "after" }), 10000);
  report("odd", { nul: nul, huge: huge, after: after });
});
report("loaded", null);
)JS";

TEST_F (WebViewOnScreen, APageThatCallsWithoutWaitingHoldsABoundedAmountAndEveryCallIsAnswered)
{
    const auto page = writePage ("flooding-page", floodingPageScript);
    RealWebEditor editor (*processor, page, log);
    ASSERT_TRUE (showsLoadedPage (editor));
    auto& view = *editor.view().real();

    // 5,000 calls, each answered with 90 kB: unbounded, the host would hold 450 MB of replies and
    // run every call before the next one. The host's window goes on being served meanwhile.
    const auto hostBefore = residentKilobytes ((int) ::getpid());
    auto hostPeak = hostBefore;
    double longestTurnMs = 0.0, lastTurn = juce::Time::getMillisecondCounterHiRes();
    editor.emit ("test/flood", juce::JSON::parse (R"({"calls": 5000})"));
    ASSERT_TRUE (test::pumpMessagesUntil ([&]
                                          {
                                              const auto now = juce::Time::getMillisecondCounterHiRes();
                                              longestTurnMs = std::max (longestTurnMs, now - std::exchange (lastTurn, now));
                                              hostPeak = std::max (hostPeak, residentKilobytes ((int) ::getpid()));
                                              return log.report ("flooded") != nullptr;
                                          }, 120000));
    const auto& flooded = (*log.report ("flooded"))["data"];
    const auto& counts = flooded["counts"];
    std::cout << "[ flood ] 5000 calls posted in " << (int) (double) flooded["loopMs"] << " ms: " << (int) counts["answered"]
              << " answered, " << (int) counts["refused"] << " refused; a later call answered after " << (int) (double) flooded["laterMs"]
              << " ms; the host grew by " << (hostPeak - hostBefore) / 1024 << " MB, its longest turn " << (int) longestTurnMs << " ms" << std::endl;
    EXPECT_EQ ((int) counts["answered"] + (int) counts["refused"], 5000) << json (counts["other"]);
    EXPECT_GT ((int) counts["answered"], 0);
    EXPECT_GT ((int) counts["refused"], 0);
    EXPECT_LT ((double) flooded["laterMs"], 2000.0) << "a loaded machine may take twice the second a person waits";
    EXPECT_LT (hostPeak - hostBefore, 100 * 1024) << "kB the host grew by";
    EXPECT_LT (longestTurnMs, 1000.0) << "the host's message thread was held";

    // A call that cannot be read is answered under its id; a reply larger than the connection
    // holds is refused, and the page goes on.
    editor.emit ("test/odd", juce::var (new juce::DynamicObject()));
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.report ("odd") != nullptr; }, 120000));
    const auto& odd = (*log.report ("odd"))["data"];
    EXPECT_EQ (json (odd["nul"]), R"({"ok": false, "error": "call could not be read"})");
    EXPECT_EQ (json (odd["huge"]), R"({"ok": false, "error": "reply too large"})");
    EXPECT_EQ (odd["after"]["data"]["text"].toString(), "after");
    EXPECT_EQ (view.getRestarts(), 0);
    EXPECT_TRUE (view.getStopReason().isEmpty()) << view.getStopReason();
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
                    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return view.isShowingPage(); }, helperWaitMs));
                    break;
                case 2:
                    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return editor.editor->getBridge().isPageLoaded(); }, helperWaitMs));
                    if (launch == 18)
                    {
                        // The helper dies under the open editor: it is started once more, and nothing crashes.
                        const int first = view.getHelperProcessId();
                        ::kill (first, SIGKILL);
                        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return view.getRestarts() == 1 && view.getHelperProcessId() > 0; }, helperWaitMs));
                        EXPECT_NE (view.getHelperProcessId(), first);
                        log.helperGroups.push_back (view.getHelperProcessId());
                        editor.emit ("state/params", juce::var (new juce::DynamicObject()));
                    }
                    break;
                case 3:
                    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return log.held.size() > heldBefore; }, helperWaitMs));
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

    ASSERT_EQ (log.helperGroups.size(), (size_t) launches + 1);
    EXPECT_EQ (test::waitForGroupsToEmpty (log.helperGroups, 5000), 0);
}
} // namespace
} // namespace lumivarex

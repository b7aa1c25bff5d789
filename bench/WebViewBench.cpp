// The editor's web view as the page feels it: the round trip of a native call that does nothing,
// and how many events a second reach the page's listeners. Needs a display (run it under
// scripts/with-display.sh); the page runs in the real helper process.

#include <benchmark/benchmark.h>

#include "platform/LinuxWebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>

namespace juce
{
// The message loop's own step (juce_events): waits in poll for the next message, where
// runDispatchLoopUntil sleeps a millisecond between looks and would add that to each round trip.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace lumivarex;

namespace
{
// The script calls benchReady last, so once the host sees it, all three listeners are registered.
// The bench/calls listener awaits each benchEmpty before it starts the next, so its time covers
// count round trips in a row, measured by the page's own clock. expected starts at -1, which heard
// can never equal, so an event that comes before any bench/expect reports nothing.
const char* const benchPage = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script>
const api = window.lumivarex;
api.addEventListener("bench/calls", async (p) => {
  const started = performance.now();
  for (let i = 0; i < p.count; ++i) await api.call("benchEmpty");
  api.call("benchDone", { ms: performance.now() - started });
});
let heard = 0, expected = -1;
api.addEventListener("bench/expect", (p) => { heard = 0; expected = p.count; });
api.addEventListener("bench/event", (p) => { if (++heard === expected) api.call("benchDone", { ms: 0 }); });
api.call("benchReady");
</script></body></html>)HTML";

// Lets the page load from its own origin and nowhere else.
struct OwnOriginOnly final : platform::WebViewHost::PageListener
{
    bool pageAboutToLoad (const juce::String& address) override { return address.startsWith ("lumivarex://editor/"); }
    void pageFinishedLoading (const juce::String&) override {}
    bool pageLoadHadNetworkError (const juce::String&) override { return false; }
};

// Member order matters: the JUCE initialiser comes first and is destroyed last, and the listener
// outlives the view that was given it. The native functions capture this, so the object must stay
// at one address, which the static in sharedView ensures.
struct BenchView
{
    juce::ScopedJuceInitialiser_GUI juce;
    OwnOriginOnly listener;
    std::unique_ptr<platform::LinuxWebView> view;
    bool ready = false;
    bool done = false;
    double pageMs = 0.0;
    juce::String error;

    // Failure is reported through members, not by an exception. Either view stays null, or view
    // exists and error says that the page did not load, so a caller has to test both.
    BenchView()
    {
        platform::WebViewOptions options;
        options.userDataFolder = juce::File::createTempFile ("lumivarex-bench-webview");
        options.userDataFolder.createDirectory();
        options.backgroundColour = juce::Colours::white;
        options.allowedOrigin = "lumivarex://editor";
        options.resourceProvider = [] (const juce::String& path) -> std::optional<platform::WebResource>
        {
            if (path != "/")
                return std::nullopt;
            const auto* text = reinterpret_cast<const std::byte*> (benchPage);
            // The range ends at strlen, so the terminating zero is not served as part of the page.
            return platform::WebResource { { text, text + std::strlen (benchPage) }, "text/html" };
        };
        options.nativeFunctions["benchEmpty"] = [] (const juce::Array<juce::var>&, auto completion) { completion (juce::var()); };
        options.nativeFunctions["benchReady"] = [this] (const juce::Array<juce::var>&, auto completion)
        {
            ready = true;
            completion (juce::var());
        };
        // Stores the time before it sets done, the flag that the benchmarks wait on. A call
        // without arguments counts as 0 ms; the event benchmark ignores the value and uses its own
        // clock.
        options.nativeFunctions["benchDone"] = [this] (const juce::Array<juce::var>& args, auto completion)
        {
            pageMs = args.isEmpty() ? 0.0 : (double) args[0]["ms"];
            done = true;
            completion (juce::var());
        };

        view = platform::LinuxWebView::create (std::move (options), listener, juce::File (LUMIVAREX_WEBVIEW_HELPER), error);
        if (view == nullptr)
            return;
        view->setBounds (40, 40, 400, 300);
        view->addToDesktop (0);
        view->setVisible (true);
        view->goToURL ("lumivarex://editor/");
        // ready is set by benchReady while pumpUntil dispatches messages, so this wait has to run
        // the loop and not merely sleep. It also asks for visibility, so the benchmarks start with
        // a page that is shown.
        if (! pumpUntil ([this] { return ready && view->isPageVisible(); }, 30000))
            error = "the page did not load";
    }

    // Runs the message loop on the calling thread until the condition holds, and returns false on
    // timeout. The condition is tested first, so one that already holds dispatches nothing. The
    // time is looked at once per loop step, so a timeout may be noticed later than timeoutMs.
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;
            juce::dispatchNextMessageOnSystemQueue (false);
        }
        return true;
    }

    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        // The var made below holds a counted reference to the object, so nothing here deletes it.
        auto* o = new juce::DynamicObject();
        for (const auto& [name, value] : properties)
            o->setProperty (name, value);
        return juce::var (o);
    }
};

// Returns null after it has already marked the benchmark as skipped, so callers just return.
BenchView* sharedView (benchmark::State& state)
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
    {
        state.SkipWithError ("no display: run under scripts/with-display.sh");
        return nullptr;
    }
    // Built on the first call that gets past the display test, so JUCE's GUI is not started
    // without a display. Both benchmarks share this one page, and a failed start is kept and
    // reported to each of them.
    static BenchView bench;
    if (bench.view == nullptr || bench.error.isNotEmpty())
    {
        state.SkipWithError (bench.error.toRawUTF8());
        return nullptr;
    }
    return &bench;
}

// One iteration: the page makes `calls` empty calls one after another, each waiting for its answer.
void BM_WebViewEmptyCallRoundTrip (benchmark::State& state)
{
    auto* bench = sharedView (state);
    if (bench == nullptr)
        return;
    const int calls = (int) state.range (0);
    double totalMs = 0.0;
    for (auto _ : state)
    {
        // Cleared before the event goes out: the true left by the iteration before would end the
        // wait at once.
        bench->done = false;
        bench->view->emitEvent ("bench/calls", BenchView::object ({ { "count", calls } }));
        if (! BenchView::pumpUntil ([bench] { return bench->done; }, 60000))
        {
            state.SkipWithError ("the page stopped answering");
            return;
        }
        totalMs += bench->pageMs;
        // Uses the page's time, so the way of the bench/calls event to the page and of benchDone
        // back are not counted. Manual time is in seconds, hence the division.
        state.SetIterationTime (bench->pageMs / 1000.0);
    }
    state.SetItemsProcessed (state.iterations() * calls);
    // With 1000 calls and 5 iterations of 200 ms each, totalMs is 1000 and this gives 1000 * 1000
    // / 5000 = 200 microseconds per call.
    state.counters["us_per_call"] = totalMs * 1000.0 / ((double) calls * (double) state.iterations());
}
BENCHMARK (BM_WebViewEmptyCallRoundTrip)->Arg (1000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

// One iteration: `events` events with a state-sized payload, sent back to back, until the page's
// listener has heard the last.
void BM_WebViewEventThroughput (benchmark::State& state)
{
    auto* bench = sharedView (state);
    if (bench == nullptr)
        return;
    const int events = (int) state.range (0);

    auto* patch = new juce::DynamicObject();
    // The index at the end keeps all twelve names distinct although the first number repeats: p =
    // 0 gives osc_1_param_0 and p = 8 gives osc_1_param_8.
    for (int p = 0; p < 12; ++p)
        patch->setProperty ("osc_" + juce::String (p % 8 + 1) + "_param_" + juce::String (p), 0.123456789 * p);
    const auto payload = BenchView::object ({ { "patch", juce::var (patch) } });

    double totalSeconds = 0.0;
    for (auto _ : state)
    {
        bench->done = false;
        // Sent ahead of the events and before the clock starts. It resets the page's count, so it
        // has to be heard before the first bench/event or the total would not come out at events.
        bench->view->emitEvent ("bench/expect", BenchView::object ({ { "count", events } }));
        const auto started = juce::Time::getHighResolutionTicks();
        for (int e = 0; e < events; ++e)
            bench->view->emitEvent ("bench/event", payload);
        if (! BenchView::pumpUntil ([bench] { return bench->done; }, 60000))
        {
            state.SkipWithError ("the page stopped hearing events");
            return;
        }
        // Covers sending all events, the page hearing them, and the benchDone call that comes
        // back.
        const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started);
        totalSeconds += seconds;
        state.SetIterationTime (seconds);
    }
    state.SetItemsProcessed (state.iterations() * events);
    // Five iterations of 0.5 s with 10000 events each give 2.5e6 / 50000 = 50 microseconds per
    // event.
    state.counters["us_per_event"] = totalSeconds * 1.0e6 / ((double) events * (double) state.iterations());
}
BENCHMARK (BM_WebViewEventThroughput)->Arg (10000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace

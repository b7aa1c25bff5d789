// What an open web editor costs and how soon it shows: the real editor (helper process, WebKit and
// the page from the checkout) on a synthesizer in a fresh HOME, on screen. Needs a display: run
// under scripts/with-display.sh, e.g.
//   bash scripts/with-display.sh build/bench/lumivarex_bench --benchmark_filter=WebEditor
//
// BM_WebEditorFirstFrame: milliseconds from the editor's construction until its window shows the
// page's own panels; /0 with nothing started before (a host that makes no warm helper), /1 as the
// plug-in runs: its instance has had the web view made ready ahead of the editor (and "warm_idle_pct"
// is what that ready helper and its processes cost meanwhile, in % of one core). BM_WebEditorIdleCost: with no note playing, the share of one core that the
// plug-in (this process), the helper and WebKit's processes use, sampled from /proc/<pid>/stat over
// LUMIVAREX_IDLE_SECONDS (default 20), and the bytes per second over the bridge's socket; once right
// after the page showed, and again ("settled_") over the next as many seconds.

#include <benchmark/benchmark.h>

#include "engine/SynthProcessor.h"
#include "platform/LinuxWebView.h"
#include "platform/WarmWebView.h"
#include "support/ComponentTestSupport.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/WebViewProcesses.h"
#include "web/SynthEditor.h"
#include "web/WebResourceProvider.h"
#include "web/WebViewStartup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>
#include <unistd.h>

using namespace lumivarex;

namespace
{
const juce::Colour panelColour (0xfff6f8fb);   // the page's panels: the bridge itself never paints it
constexpr int stripCount = 8;

// The editor as a host opens it, with the page from the checkout.
struct OpenEditor
{
    std::unique_ptr<SynthProcessor> processor;
    platform::LinuxWebView* view = nullptr;
    juce::Component hostWindow;
    std::unique_ptr<SynthEditor> editor;
    std::unique_ptr<test::ScreenWindow> window;
    double firstFrameMs = -1.0;

    OpenEditor()
    {
        processor = std::make_unique<SynthProcessor>();
        processor->prepareToPlay (48000.0, 512);

        WebBridge::Services services;
        services.createWebView = [this] (platform::WebViewOptions options, platform::WebViewHost::PageListener& listener)
            -> std::unique_ptr<platform::WebViewHost>
        {
            const juce::File pageFolder (LUMIVAREX_WEB_UI_SOURCE);
            options.resourceProvider = [pageFolder] (const juce::String& path) { return serveUiResource (pageFolder, path); };
            juce::String error;
            auto created = platform::LinuxWebView::create (std::move (options), listener, juce::File (LUMIVAREX_WEBVIEW_HELPER), error);
            view = created.get();
            return created;
        };

        const auto started = juce::Time::getMillisecondCounterHiRes();
        editor = std::make_unique<SynthEditor> (*processor, std::move (services));
        hostWindow.setSize (editor->getWidth(), editor->getHeight());
        hostWindow.addAndMakeVisible (*editor);
        window = std::make_unique<test::ScreenWindow> (hostWindow, juce::Point<int> { 20, 20 });

        // A few strips across the window, not all of it: a full capture every few milliseconds
        // would hold up the very message thread that serves the page its files and first state.
        const auto screen = hostWindow.getScreenBounds();
        const auto pageShows = [&]
        {
            int panel = 0, seen = 0;
            for (int strip = 1; strip <= stripCount; ++strip)
            {
                const auto shot = test::captureScreen (screen.withTrimmedTop (screen.getHeight() * strip / (stripCount + 1)).withHeight (2));
                panel += test::countNear (shot, shot.getBounds(), panelColour, 3);
                seen += shot.getWidth() * shot.getHeight();
            }
            return panel > seen / 5;
        };
        if (test::pumpMessagesUntil ([&] { test::pumpMessagesFor (5); return pageShows(); }, 30000))
            firstFrameMs = juce::Time::getMillisecondCounterHiRes() - started;
        else
            test::saveScreenshot (test::captureScreen (screen), "bench-web-editor-never-showed");
    }

    ~OpenEditor()
    {
        editor.reset();
        window.reset();
    }
};

// Runs the message loop as a host does, asleep until something happens. The framework's timed
// loop, which the tests use, polls every millisecond: that would be counted against the editor.
// Calls `every` after each `ms` of it, twice, then stops it for good.
void runHostLoopFor (int ms, std::function<void()> every)
{
    auto* messages = juce::MessageManager::getInstance();
    for (int round = 1; round <= 2; ++round)
        juce::Timer::callAfterDelay (round * ms, [messages, every, round]
                                     {
                                         every();
                                         if (round == 2)
                                             messages->stopDispatchLoop();
                                     });
    messages->runDispatchLoop();
}

bool haveDisplay (benchmark::State& state)
{
    const char* display = std::getenv ("DISPLAY");
    if (display != nullptr && *display != 0)
        return true;
    state.SkipWithError ("no display: run under scripts/with-display.sh");
    return false;
}

// Every run in a HOME of its own, as a person's first session.
struct FreshHome
{
    juce::File folder;

    FreshHome()
    {
        char pattern[] = "/tmp/lumivarex-bench-home-XXXXXX";
        if (const char* made = ::mkdtemp (pattern))
        {
            folder = juce::File (made);
            ::setenv ("HOME", made, 1);
        }
    }

    ~FreshHome() { folder.deleteRecursively(); }
};

// Waits until the warm helper has started its page's process and rests (no CPU time over half a
// second); answers its share of one core over the next second, or -1 when it never came to rest.
double waitForWarmHelperToRest()
{
    const auto ticksPerSecond = (double) ::sysconf (_SC_CLK_TCK);
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    long long last = -1;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        const int pid = platform::warm::processId();
        if (pid < 0 || test::descendantsOf (pid).empty())
            continue;
        const auto now = test::cpuTicksOfTree (pid);
        if (now == last)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
            return 100.0 * (double) (test::cpuTicksOfTree (pid) - now) / ticksPerSecond;
        }
        last = now;
    }
    return -1.0;
}

void BM_WebEditorFirstFrame (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juce;
    const FreshHome home;
    const bool warm = state.range (0) != 0;
    double total = 0.0, worst = 0.0, warmIdle = 0.0;
    std::vector<double> times;
    for (auto _ : state)
    {
        double ms = -1.0;
        {
            std::unique_ptr<platform::WebViewWarmth> warmth;
            if (warm)
            {
                warmth = std::make_unique<platform::WebViewWarmth> (WebBridge::makePageOptions (devServerPort), juce::File (LUMIVAREX_WEBVIEW_HELPER));
                warmIdle = std::max (warmIdle, waitForWarmHelperToRest());
            }
            OpenEditor open;
            ms = open.firstFrameMs;
        }
        if (ms < 0.0)
        {
            state.SkipWithError ("the page never showed");
            return;
        }
        total += ms;
        worst = std::max (worst, ms);
        times.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
    std::sort (times.begin(), times.end());
    state.counters["first_frame_ms"] = total / (double) state.iterations();
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["worst_ms"] = worst;
    if (warm)
        state.counters["warm_idle_pct"] = warmIdle;
}
BENCHMARK (BM_WebEditorFirstFrame)->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_WebEditorIdleCost (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juce;
    const FreshHome home;
    const char* secondsText = std::getenv ("LUMIVAREX_IDLE_SECONDS");
    const int seconds = secondsText != nullptr && std::atoi (secondsText) > 0 ? std::atoi (secondsText) : 20;
    const double ticksPerSecond = (double) ::sysconf (_SC_CLK_TCK);

    for (auto _ : state)
    {
        OpenEditor open;
        if (open.firstFrameMs < 0.0 || open.view == nullptr)
        {
            state.SkipWithError ("the page never showed");
            return;
        }
        // Let the page finish its first state before the quiet part is sampled.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2000);

        const int self = (int) ::getpid(), helper = open.view->getHelperProcessId();
        struct Sample
        {
            std::map<int, long long> ticks;
            decltype (open.view->getBridgeBytes()) bytes;
            double at;
        };
        const auto take = [&]
        {
            Sample sample { {}, open.view->getBridgeBytes(), juce::Time::getMillisecondCounterHiRes() };
            for (const auto& p : test::allProcesses())
                sample.ticks[p.pid] = p.cpuTicks;
            return sample;
        };

        // Two windows in a row: the editor just opened (WebKit still settling after its load),
        // and the same editor left open.
        std::vector<Sample> samples { take() };
        runHostLoopFor (seconds * 1000, [&] { samples.push_back (take()); });
        const auto report = [&] (const Sample& before, const Sample& after, const std::string& prefix)
        {
            const double elapsed = (after.at - before.at) / 1000.0;
            const auto share = [&] (int pid)
            {
                const auto b = before.ticks.find (pid), a = after.ticks.find (pid);
                if (b == before.ticks.end() || a == after.ticks.end())
                    return 0.0;
                return 100.0 * (double) (a->second - b->second) / ticksPerSecond / elapsed;
            };
            double webkit = 0.0;
            for (const auto pid : test::descendantsOf (helper))
                webkit += share (pid);

            const double plugin = share (self), helperShare = share (helper);
            state.counters[prefix + "plugin_pct"] = plugin;
            state.counters[prefix + "helper_pct"] = helperShare;
            state.counters[prefix + "webkit_pct"] = webkit;
            state.counters[prefix + "total_pct"] = plugin + helperShare + webkit;
            state.counters[prefix + "bridge_kB_per_s"] = (double) ((after.bytes.sent - before.bytes.sent) + (after.bytes.received - before.bytes.received))
                                                         / 1000.0 / elapsed;
            return elapsed;
        };
        const double elapsed = report (samples[0], samples[1], "");
        report (samples[1], samples[2], "settled_");
        state.counters["first_frame_ms"] = open.firstFrameMs;
        state.SetIterationTime (elapsed);
    }
}
BENCHMARK (BM_WebEditorIdleCost)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);
} // namespace

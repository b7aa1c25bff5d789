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
//
// BM_WebEditorPlayingCostThroughBundle: the same three figures with the built VST3 bundle loaded as a
// host loads it (JUCE's VST3 hosting) and its own editor opened, the web one and then, by
// "LUMIVAREX_LEGACY_UI", the native one; the whole process tree is counted (host, plug-in and every
// helper below it).
//
// BM_WebEditorPlayingCost: a host renders audio in real time (512-sample blocks at 48 kHz) while
// 8 notes are held, and the same share of one core is taken over LUMIVAREX_PLAYING_SECONDS
// (default 10) for: the native editor ("native_pct", this process alone: it has no helper), the
// web editor with no note held ("idle_pct") and the web editor with the 8 notes ("playing_pct",
// with its parts and the bridge's bytes per second). "playing_per_native" is the ratio of the two
// playing figures, "playing_over_idle_pct" what the notes add to the open web editor.
//
// BM_EditorCostUnderAutomation: the 8 notes held while the host also automates four parameters
// (Master Volume, Osc 1 Level, Filter 1 Cutoff, Amp Level) every block from its audio thread, as a
// host's automation lanes do, over LUMIVAREX_PLAYING_SECONDS: the native editor on a row of cards
// (OSC 1 -> Filter -> Reverb, the Filter's modulation panels open), "native_pct" for this process
// and "native_message_pct" for its message thread alone (the host's own thread, which the editor
// shares with the host), then the web editor, "web_pct" for the whole tree ("web_webkit_pct"
// WebKit's processes, "web_helper_pct" the helper), "web_message_pct" for this process's message
// thread and "web_per_native" the ratio of the two totals. Then "web_unseen_pct", what the helper
// and WebKit's processes use with four values of the eighth oscillator automated, whose card lies
// out of view, and "web_unseen_still_pct" the same with the automation stopped. Before the notes,
// each editor's message thread with the automation alone: "native_quiet_message_pct" and
// "web_quiet_message_pct".

#include <benchmark/benchmark.h>

#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "model/GraphEditOps.h"
#include "platform/Environment.h"
#include "platform/LinuxWebView.h"
#include "platform/WarmWebView.h"
#include "support/ComponentTestSupport.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/WebViewProcesses.h"
#include "ui/SynthEditorLegacy.h"
#if defined(LUMIVAREX_VST3_BUNDLE)
#include "support/Vst3Host.h"
#endif
#include "web/SynthEditor.h"
#include "web/WebResourceProvider.h"
#include "web/WebViewStartup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace lumivarex;

namespace juce
{
// The framework's own step of its message loop (declared in its message manager's source): waits
// for the next message and dispatches it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
const juce::Colour panelColour (0xfff6f8fb);   // the page's panels: the bridge itself never paints it
constexpr int stripCount = 8;

// The editor as a host opens it, with the page from the checkout.
struct OpenEditor
{
    std::unique_ptr<SynthProcessor> ownProcessor;
    platform::LinuxWebView* view = nullptr;
    juce::Component hostWindow;
    std::unique_ptr<SynthEditor> editor;
    std::unique_ptr<test::ScreenWindow> window;
    double firstFrameMs = -1.0;

    OpenEditor() : OpenEditor (makePreparedProcessor()) {}

    static std::unique_ptr<SynthProcessor> makePreparedProcessor()
    {
        auto made = std::make_unique<SynthProcessor>();
        made->prepareToPlay (48000.0, 512);
        return made;
    }

    explicit OpenEditor (std::unique_ptr<SynthProcessor> own) : OpenEditor (*own) { ownProcessor = std::move (own); }

    explicit OpenEditor (SynthProcessor& processor)
    {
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
        editor = std::make_unique<SynthEditor> (processor, std::move (services));
        hostWindow.setSize (editor->getWidth(), editor->getHeight());
        hostWindow.addAndMakeVisible (*editor);
        window = std::make_unique<test::ScreenWindow> (hostWindow, juce::Point<int> { 20, 20 });
        firstFrameMs = msUntilThePageShows (hostWindow, started);
    }

    // Milliseconds from `started` until the window shows the page's panels; -1 when it never did.
    static double msUntilThePageShows (const juce::Component& hostWindow, double started)
    {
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
            return juce::Time::getMillisecondCounterHiRes() - started;
        test::saveScreenshot (test::captureScreen (screen), "bench-web-editor-never-showed");
        return -1.0;
    }

    ~OpenEditor()
    {
        editor.reset();
        window.reset();
    }
};

// Runs the message loop as a host does, asleep until something happens. The framework's timed
// loop, which the tests use, polls every millisecond: that would be counted against the editor;
// its untimed loop cannot be run again once stopped. Calls `every` after each `ms` of it,
// `rounds` times.
void runHostLoopFor (int ms, const std::function<void()>& every, int rounds = 2)
{
    for (int round = 1; round <= rounds; ++round)
    {
        auto done = std::make_shared<bool> (false);
        juce::Timer::callAfterDelay (ms, [done] { *done = true; });
        while (! *done)
            juce::dispatchNextMessageOnSystemQueue (false);
        every();
    }
}

// A host playing in real time: 512-sample blocks at 48 kHz, each when its time has come, under the
// processor's callback lock as JUCE's wrappers take it, with the first `heldNotes` notes of a
// spread chord held.
class RealTimeHost
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    explicit RealTimeHost (juce::AudioProcessor& p) : processor (p)
    {
        processor.prepareToPlay (sampleRate, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~RealTimeHost()
    {
        stopping = true;
        thread.join();
    }

    void hold (int notes) { heldNotes = notes; }

    // Four parameters moved every block, as automation lanes move them: by default the master
    // volume, the first oscillator's level, the first filter's cutoff and the amp's level.
    void automate (bool on, const juce::StringArray& lanes = { "master_volume", "osc_1_level", "flt_1_cutoff", "amp_level" })
    {
        automating = false;
        // The audio thread reads the list only while automating: it is replaced while it does not.
        const juce::ScopedLock sl (processor.getCallbackLock());
        automated.clear();
        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                if (lanes.contains (withId->paramID))
                    automated.push_back (parameter);
        jassert (automated.size() == (size_t) lanes.size());
        automating = on;
    }

private:
    void run()
    {
        static constexpr std::array<int, 8> chord { 48, 52, 55, 60, 64, 67, 72, 76 };
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        int sounding = 0;
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
        auto due = std::chrono::steady_clock::now();
        while (! stopping)
        {
            midi.clear();
            const int wanted = std::clamp (heldNotes.load(), 0, (int) chord.size());
            for (; sounding < wanted; ++sounding)
                midi.addEvent (juce::MidiMessage::noteOn (1, chord[(size_t) sounding], (juce::uint8) 100), 0);
            for (; sounding > wanted; --sounding)
                midi.addEvent (juce::MidiMessage::noteOff (1, chord[(size_t) sounding - 1]), 0);
            buffer.clear();
            {
                const juce::ScopedLock sl (processor.getCallbackLock());
                if (automating)
                {
                    lanePhase += blockSize / sampleRate;
                    for (size_t k = 0; k < automated.size(); ++k)
                    {
                        const auto value = (float) (0.5 + 0.3 * std::sin (lanePhase * (1.0 + (double) k)));
                        automated[k]->setValue (value);
                        automated[k]->sendValueChangedMessageToListeners (value);
                    }
                }
                processor.processBlock (buffer, midi);
            }
            due += period;
            std::this_thread::sleep_until (due);
        }
    }

    juce::AudioProcessor& processor;
    std::vector<juce::AudioProcessorParameter*> automated;
    std::atomic<bool> automating { false };
    double lanePhase = 0.0;
    std::atomic<int> heldNotes { 0 };
    std::atomic<bool> stopping { false };
    std::thread thread;
};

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

// What every process has used so far, and the bridge's bytes, at one moment.
struct CostSample
{
    std::map<int, long long> ticks;
    platform::WebViewHelperProcess::Traffic bytes;
    double at = 0.0;

    static CostSample take (const platform::LinuxWebView* view)
    {
        CostSample sample;
        if (view != nullptr)
            sample.bytes = view->getBridgeBytes();
        sample.at = juce::Time::getMillisecondCounterHiRes();
        for (const auto& p : test::allProcesses())
            sample.ticks[p.pid] = p.cpuTicks;
        return sample;
    }
};

// Shares of one core, in %, between two samples: this process (the plug-in, with the host's audio
// thread), the helper and the processes below it (WebKit's), and the bridge's kB/s.
struct EditorCost
{
    double plugin = 0.0, helper = 0.0, webkit = 0.0, bridgeKBPerSecond = 0.0, seconds = 0.0;

    double total() const { return plugin + helper + webkit; }

    EditorCost (const CostSample& before, const CostSample& after, int helperPid)
    {
        static const double ticksPerSecond = (double) ::sysconf (_SC_CLK_TCK);
        seconds = (after.at - before.at) / 1000.0;
        const auto share = [&] (int pid)
        {
            const auto b = before.ticks.find (pid), a = after.ticks.find (pid);
            if (b == before.ticks.end() || a == after.ticks.end())
                return 0.0;
            return 100.0 * (double) (a->second - b->second) / ticksPerSecond / seconds;
        };
        plugin = share ((int) ::getpid());
        if (helperPid > 0)
        {
            helper = share (helperPid);
            for (const auto pid : test::descendantsOf (helperPid))
                webkit += share (pid);
        }
        bridgeKBPerSecond = (double) ((after.bytes.sent - before.bytes.sent) + (after.bytes.received - before.bytes.received)) / 1000.0 / seconds;
    }

    void report (benchmark::State& state, const std::string& prefix) const
    {
        state.counters[prefix + "plugin_pct"] = plugin;
        state.counters[prefix + "helper_pct"] = helper;
        state.counters[prefix + "webkit_pct"] = webkit;
        state.counters[prefix + "total_pct"] = total();
        state.counters[prefix + "bridge_kB_per_s"] = bridgeKBPerSecond;
    }
};

int secondsFromEnvironment (const char* name, int fallback)
{
    return (int) platform::readEnvironmentNumber (name, fallback, 1, 24 * 3600);
}

void BM_WebEditorIdleCost (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juce;
    const FreshHome home;
    const int seconds = secondsFromEnvironment ("LUMIVAREX_IDLE_SECONDS", 20);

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

        // Two windows in a row: the editor just opened (WebKit still settling after its load),
        // and the same editor left open.
        const int helper = open.view->getHelperProcessId();
        std::vector<CostSample> samples { CostSample::take (open.view) };
        runHostLoopFor (seconds * 1000, [&] { samples.push_back (CostSample::take (open.view)); });
        const EditorCost opened (samples[0], samples[1], helper), settled (samples[1], samples[2], helper);
        opened.report (state, "");
        settled.report (state, "settled_");
        state.counters["first_frame_ms"] = open.firstFrameMs;
        state.SetIterationTime (opened.seconds);
    }
}
BENCHMARK (BM_WebEditorIdleCost)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);

// The cost of one window over `seconds`, from a moment after `hold` notes were set to play.
EditorCost measure (RealTimeHost& host, int notes, int seconds, const platform::LinuxWebView* view)
{
    host.hold (notes);
    // The notes' attack and the page's first redraws pass before the sampling starts.
    runHostLoopFor (1500, [] {}, 1);
    const auto before = CostSample::take (view);
    CostSample after;
    runHostLoopFor (seconds * 1000, [&] { after = CostSample::take (view); }, 1);
    return EditorCost (before, after, view != nullptr ? view->getHelperProcessId() : -1);
}

void BM_WebEditorPlayingCost (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juce;
    const FreshHome home;
    const int seconds = secondsFromEnvironment ("LUMIVAREX_PLAYING_SECONDS", 10);
    constexpr int chordNotes = 8;

    for (auto _ : state)
    {
        // Too large for the stack.
        const auto owned = std::make_unique<SynthProcessor>();
        auto& processor = *owned;
        RealTimeHost host (processor);

        auto open = std::make_unique<OpenEditor> (processor);
        if (open->firstFrameMs < 0.0 || open->view == nullptr)
        {
            state.SkipWithError ("the page never showed");
            return;
        }
        const auto idle = measure (host, 0, seconds, open->view);
        const auto playing = measure (host, chordNotes, seconds, open->view);
        // Two looks at the playing page, half a second apart: its scope and meters move.
        for (const auto* name : { "bench-web-editor-playing-1", "bench-web-editor-playing-2" })
        {
            runHostLoopFor (500, [] {}, 1);
            test::saveScreenshot (test::captureScreen (open->hostWindow.getScreenBounds()), name);
        }

        // The web editor is closed before the native one opens: one editor at a time, as a host has it.
        open.reset();
        double nativePct = 0.0;
        {
            SynthEditorLegacy native (processor);
            test::ScreenWindow window (native, { 20, 20 });
            nativePct = measure (host, chordNotes, seconds, nullptr).total();
        }

        state.counters["native_pct"] = nativePct;
        state.counters["idle_pct"] = idle.total();
        state.counters["idle_bridge_kB_per_s"] = idle.bridgeKBPerSecond;
        playing.report (state, "playing_");
        state.counters["playing_per_native"] = playing.total() / std::max (nativePct, 0.01);
        state.counters["playing_over_idle_pct"] = playing.total() - idle.total();
        state.SetIterationTime (playing.seconds);
    }
}
BENCHMARK (BM_WebEditorPlayingCost)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);

// The CPU time of the calling thread, in seconds.
double threadSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// OSC 1 through a Filter and a Reverb into the output, the Filter's modulation panels open: a row
// of cards as a person builds one.
void buildCardRow (SynthProcessor& processor)
{
    auto& model = processor.model();
    auto chain = std::make_unique<NodeChain> (getChainForEdit (model, 0));
    chain->nodes[0] = makeNewChainNode (NodeType::Filter);
    chain->nodes[1] = makeNewChainNode (NodeType::Reverb);
    chain->nodeCount = 2;
    commitChainEdit (model, 0, *chain);
    auto& edges = model.graphModel.edges;
    edges.erase (std::remove_if (edges.begin(), edges.end(), [] (const GraphEdge& e) { return e.fromId == "osc-0"; }), edges.end());
    addGraphEdge (model, {}, "osc-0", 0, "chain-0-0", 0, -1, {});
    addGraphEdge (model, {}, "chain-0-0", 0, "chain-0-1", 0, -1, {});
    addGraphEdge (model, {}, "chain-0-1", 0, "master-out", 0, -1, {});
    model.oscData.setChainModExpanded (0, 0, true);
}

// The message thread's share of one core, in %, while `notes` play (none: only the automation
// moves, and the scopes have nothing new to show).
double messageThreadShare (RealTimeHost& host, int notes, int seconds, const platform::LinuxWebView* view)
{
    const auto thread = threadSeconds();
    const auto cost = measure (host, notes, seconds, view);
    return 100.0 * (threadSeconds() - thread) / (cost.seconds + 1.5);
}

void BM_EditorCostUnderAutomation (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juce;
    const FreshHome home;
    const int seconds = secondsFromEnvironment ("LUMIVAREX_PLAYING_SECONDS", 10);
    constexpr int chordNotes = 8;

    for (auto _ : state)
    {
        const auto owned = std::make_unique<SynthProcessor>();
        auto& processor = *owned;
        buildCardRow (processor);
        RealTimeHost host (processor);
        host.automate (true);

        double nativePct = 0.0, nativeMessagePct = 0.0, nativeQuietMessagePct = 0.0;
        {
            SynthEditorLegacy native (processor);
            test::ScreenWindow window (native, { 20, 20 });
            runHostLoopFor (1000, [] {}, 1);
            nativeQuietMessagePct = messageThreadShare (host, 0, seconds, nullptr);
            const auto thread = threadSeconds();
            const auto cost = measure (host, chordNotes, seconds, nullptr);
            nativeMessagePct = 100.0 * (threadSeconds() - thread) / (cost.seconds + 1.5);
            nativePct = cost.total();
            test::saveScreenshot (test::captureScreen (native.getScreenBounds()), "bench-native-editor-automated");
        }

        double webPct = 0.0, webMessagePct = 0.0, webQuietMessagePct = 0.0, webkitPct = 0.0, helperPct = 0.0;
        {
            host.hold (0);
            auto open = std::make_unique<OpenEditor> (processor);
            if (open->firstFrameMs < 0.0 || open->view == nullptr)
            {
                state.SkipWithError ("the page never showed");
                return;
            }
            webQuietMessagePct = messageThreadShare (host, 0, seconds, open->view);
            const auto thread = threadSeconds();
            const auto cost = measure (host, chordNotes, seconds, open->view);
            webMessagePct = 100.0 * (threadSeconds() - thread) / (cost.seconds + 1.5);
            webPct = cost.total();
            webkitPct = cost.webkit;
            helperPct = cost.helper;
            test::saveScreenshot (test::captureScreen (open->hostWindow.getScreenBounds()), "bench-web-editor-automated");
        }

        // All eight oscillators shown and the last one's values automated: its card lies far below
        // what the panel shows, so nothing a person sees moves.
        double webUnseenPct = 0.0, webUnseenStillPct = 0.0;
        {
            host.hold (0);
            processor.model().visibleOscCount = numOscillators;
            host.automate (true, { "osc_8_level", "osc_8_pitch", "osc_8_fine", "osc_8_shapePos" });
            auto open = std::make_unique<OpenEditor> (processor);
            if (open->firstFrameMs < 0.0 || open->view == nullptr)
            {
                state.SkipWithError ("the page never showed");
                return;
            }
            const auto moving = measure (host, chordNotes, seconds, open->view);
            host.automate (false);
            const auto still = measure (host, chordNotes, seconds, open->view);
            webUnseenPct = moving.helper + moving.webkit;
            webUnseenStillPct = still.helper + still.webkit;
            test::saveScreenshot (test::captureScreen (open->hostWindow.getScreenBounds()), "bench-web-editor-automated-unseen");
        }

        state.counters["native_pct"] = nativePct;
        state.counters["native_message_pct"] = nativeMessagePct;
        state.counters["web_pct"] = webPct;
        state.counters["web_message_pct"] = webMessagePct;
        state.counters["web_webkit_pct"] = webkitPct;
        state.counters["web_helper_pct"] = helperPct;
        state.counters["web_per_native"] = webPct / std::max (nativePct, 0.01);
        state.counters["web_unseen_pct"] = webUnseenPct;
        state.counters["web_unseen_still_pct"] = webUnseenStillPct;
        state.counters["native_quiet_message_pct"] = nativeQuietMessagePct;
        state.counters["web_quiet_message_pct"] = webQuietMessagePct;
        state.SetIterationTime ((double) seconds);
    }
}
BENCHMARK (BM_EditorCostUnderAutomation)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);

#if defined(LUMIVAREX_VST3_BUNDLE)
// The share of one core, in %, that this process and every process below it use over `seconds`,
// from a moment after `notes` were set to play.
double treeShare (RealTimeHost& host, int notes, int seconds)
{
    static const double ticksPerSecond = (double) ::sysconf (_SC_CLK_TCK);
    host.hold (notes);
    runHostLoopFor (1500, [] {}, 1);
    const auto self = (int) ::getpid();
    const auto before = test::cpuTicksOfTree (self);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    long long after = before;
    runHostLoopFor (seconds * 1000, [&] { after = test::cpuTicksOfTree (self); }, 1);
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return 100.0 * (double) (after - before) / ticksPerSecond / elapsed;
}

// The bundle's editor in a host's window, for as long as it lives.
struct HostedEditor
{
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component hostWindow;
    std::unique_ptr<test::ScreenWindow> window;

    explicit HostedEditor (juce::AudioPluginInstance& instance) : editor (instance.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        hostWindow.setSize (editor->getWidth(), editor->getHeight());
        hostWindow.addAndMakeVisible (*editor);
        window = std::make_unique<test::ScreenWindow> (hostWindow, juce::Point<int> { 20, 20 });
    }

    ~HostedEditor()
    {
        editor.reset();
        window.reset();
    }
};

void BM_WebEditorPlayingCostThroughBundle (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;
    const juce::ScopedJuceInitialiser_GUI juce;
    const FreshHome home;
    const int seconds = secondsFromEnvironment ("LUMIVAREX_PLAYING_SECONDS", 10);
    constexpr int chordNotes = 8;
    ::unsetenv ("LUMIVAREX_LEGACY_UI");

    for (auto _ : state)
    {
        test::Vst3Host vst3;
        auto instance = vst3.load (LUMIVAREX_VST3_BUNDLE, RealTimeHost::sampleRate, RealTimeHost::blockSize);
        if (instance == nullptr)
        {
            state.SkipWithError (("the bundle did not load: " + vst3.error).toRawUTF8());
            return;
        }
        double idle = 0.0, playing = 0.0, native = 0.0;
        {
            RealTimeHost host (*instance);
            {
                const auto started = juce::Time::getMillisecondCounterHiRes();
                HostedEditor web (*instance);
                if (web.editor == nullptr || OpenEditor::msUntilThePageShows (web.hostWindow, started) < 0.0)
                {
                    state.SkipWithError ("the bundle's web editor never showed its page");
                    return;
                }
                idle = treeShare (host, 0, seconds);
                playing = treeShare (host, chordNotes, seconds);
                test::saveScreenshot (test::captureScreen (web.hostWindow.getScreenBounds()), "bench-bundle-web-editor-playing");
            }
            // One editor at a time, as a host has it; the native one as a person chooses it.
            ::setenv ("LUMIVAREX_LEGACY_UI", "1", 1);
            {
                HostedEditor legacy (*instance);
                runHostLoopFor (1000, [] {}, 1);
                test::saveScreenshot (test::captureScreen (legacy.hostWindow.getScreenBounds()), "bench-bundle-native-editor-playing");
                native = treeShare (host, chordNotes, seconds);
            }
            ::unsetenv ("LUMIVAREX_LEGACY_UI");
        }
        instance.reset();

        state.counters["native_pct"] = native;
        state.counters["idle_pct"] = idle;
        state.counters["playing_pct"] = playing;
        state.counters["playing_per_native"] = playing / std::max (native, 0.01);
        state.counters["playing_over_idle_pct"] = playing - idle;
        state.SetIterationTime ((double) seconds);
    }
}
BENCHMARK (BM_WebEditorPlayingCostThroughBundle)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);
#endif
} // namespace

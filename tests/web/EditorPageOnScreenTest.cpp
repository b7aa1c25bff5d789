// The editor page in the real web view, on a synthesizer opened on a fresh profile: a session
// script run in the page works it as a person would (its selects, buttons, form and keyboard),
// and at each step waits while the test listens to what the synthesizer plays.

#include "engine/ParamDefs.h"
#include "engine/ParameterReads.h"
#include "engine/SynthProcessor.h"
#include "graph/NodeIds.h"
#include "graph/NodeType.h"
#include "library/PresetFiles.h"
#include "library/PresetLibraryService.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "model/HostedPluginNodes.h"
#include "platform/LinuxWebView.h"
#include "support/ComponentTestSupport.h"
#include "support/PluginTestSupport.h"
#include "support/SampleFixtures.h"
#include "support/ScreenSupport.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"
#include "support/WavParsing.h"
#include "support/WebViewProcesses.h"
#include "ui/SynthEditorLegacy.h"
#include "web/HostedPluginJson.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/SynthEditor.h"
#include "web/WebResourceProvider.h"
#include "web/functions/NativeFunctionTable.h"

#if defined(LUMIVAREX_FIXTURE_GAIN_VST3)
 #include "fixtures/plugins/FixtureInfo.h"
#endif

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

namespace lumivarex
{
namespace
{
// Drives the real editor page from injected scripts and checks it three ways: by what the page
// reports, what the engine's model holds, and what is seen on screen or heard. PageSession serves
// the page with a session script added; the script's step() leaves a pending completion in steps,
// which the test takes with next() or expect(). The script waits until that completion is called,
// so a step's checks and rendering must come before its resume. Recordings are armed before a step
// and stopped after it, which makes the render in between the captured sound. Each test starts
// from a cleared test home.
const juce::File pageFolder (LUMIVAREX_WEB_UI_SOURCE);
// Rendering, the analysis of recordings and the expected frequencies share this rate. Several
// figures further down are worked out from it, such as the 24000 samples of a beat at 120 a minute
// and the 57600-sample tone that lasts 1200 ms, so a change here moves those numbers as well.
constexpr double sampleRate = 48000.0;
// The block render() hands to the processor. Lengths are rounded up to whole blocks: one second is
// 48000 / 512 = 93.75, so 94 blocks or 48128 frames are rendered, which is why the analysis reads
// windows inside the recording and doesn't count on an exact end.
constexpr int blockSize = 512;

// Turns a reported value into text so that whole lists and objects can be compared in one
// expectation and printed when they differ. As a text comparison it also holds the order of array
// elements, which is why the scripts sort lists such as the edges before they report them.
juce::String json (const juce::var& v)
{
    // The second argument asks for everything on one line, the form in which the expected lists
    // here are written, with a space after each comma. In the indented form equal data would no
    // longer match those texts.
    return juce::JSON::toString (v, true);
}

// One step of the session: what the page reported, and the completion that lets it go on.
struct Step
{
    // The name the script gave to step(). Tests compare it before they read the data, because a
    // script that threw an exception reports "failed" in place of the step that was due.
    juce::String what;
    // Its shape depends on the step, and it is null where the script passed nothing. A "failed"
    // step carries the exception's text and stack here, which is why the assertions on the step's
    // name print this value.
    juce::var data;
    // Answers the page's pending sessionStep call; the reply becomes the result of the script's
    // await. Until it is called the script stands still, so the model can be read and audio
    // rendered without the script making further edits. Replies can carry data too, such as the
    // sample folder's path that the browser sessions read as opened.data.root.
    NativeCompletion resume;
};

// The page from `folder` (the checkout's), with the session script after its own scripts.
std::optional<platform::WebResource> servePageWithSession (const juce::File& folder, const juce::String& path, const juce::String& session)
{
    // Answered from the string in memory before the folder is looked at. A session can therefore
    // be any text a test puts together, such as shared tools joined to a script or a line that
    // sets a global, with no file written beside the page.
    if (path == "/session.js")
    {
        platform::WebResource script;
        const auto bytes = session.toStdString();
        // The size is the length in UTF-8 bytes, not in characters, and it is set before the copy
        // because memcpy writes into storage that has to exist already.
        script.data.resize (bytes.size());
        std::memcpy (script.data.data(), bytes.data(), bytes.size());
        script.mimeType = "application/javascript";
        return script;
    }

    // Other paths come from the folder as they are. A path with no resource stays an empty
    // optional and is passed on as such, so a file deleted from a copied page is really missing
    // for the page; the module-loading test depends on that. The has_value check comes first in
    // the condition so that the type is read only when there is a resource.
    auto resource = serveUiResource (folder, path);
    if (resource.has_value() && resource->mimeType == "text/html")
    {
        // The data is a plain run of bytes, so its length is passed along with the pointer;
        // reading it as UTF-8 keeps the page's accented and symbol characters intact through the
        // edit and back.
        auto html = juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()), (int) resource->data.size());
        // The tag goes just before the closing body tag, so the page's elements and ordinary
        // scripts come ahead of it. Module scripts are deferred by the browser and can still run
        // later, which is why the sessions await page.ready before they touch the page's state.
        // With no such closing tag the replace changes nothing, and the test would time out
        // waiting for its first step.
        const auto bytes = html.replace ("</body>", "<script src=\"session.js\"></script>\n</body>").toStdString();
        // The edited page is longer than the one that was read, by the inserted tag. The buffer is
        // resized to the new byte count first, so the copy fits and no old bytes are left at the
        // end.
        resource->data.resize (bytes.size());
        std::memcpy (resource->data.data(), bytes.data(), bytes.size());
    }
    return resource;
}

// What every session script may use: a step reported to the test (resolved when the test lets the
// page go on), and a wait for something the page shows.
const char* const sessionTools = R"JS(
const step = (what, data) => window.lumivarex.call("sessionStep", { what: what, data: data || null });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, what) => {
  for (let i = 0; i < 800; i++) { if (test()) return; await sleep(25); }   // 20 s: a loaded machine
  throw new Error("timed out waiting for " + what);
};
// Where a value of a node type sits along its slider in the node's form, by the type's description.
const sliderAt = (type, index, value) => {
  const p = window.lumivarexPage.describeNodeType(type).find((x) => x.index === index);
  return String(Math.pow((value - p.min) / (p.max - p.min), p.skew));
};
// Where the graph's node boxes sit on screen, by node id, and the graph's own area.
const graphBoxes = () => {
  const rectOf = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const nodes = {};
  document.querySelectorAll("#graphNodes g.node").forEach((g) => { nodes[g.dataset.node] = rectOf(g.querySelector("rect")); });
  return { area: rectOf(document.getElementById("graph")), nodes: nodes };
};
)JS";

// The web editor with the real web view, on screen at a person's size, and the session's steps.
struct PageSession
{
    // Grows as the page reports. next() returns a pointer into this vector, and a later push_back
    // can move the elements, so such a pointer holds only until the next step arrives. The tests
    // keep it while the page waits on that same step, and take a new one after resuming.
    std::vector<Step> steps;
    juce::Component hostWindow;   // keeps the editor at its size whatever the window manager makes of the window
    // Making the editor visible in hostWindow links it as a child without handing over ownership,
    // so this pointer decides when it is destroyed. The tests also reach the bridge through it, to
    // send parameter patches at moments of their choosing.
    std::unique_ptr<SynthEditor> editor;
    // Puts hostWindow on the screen, takes the captures and turns window points into screen points
    // for the mouse. It is made last, when the content and its size are settled, and released
    // after the editor.
    std::unique_ptr<test::ScreenWindow> window;

    // `adjustFunctions` may replace a function of the table, to hold back what the test times itself.
    PageSession (SynthProcessor& processor, const juce::String& sessionScript, int width, int height,
                 std::function<void (NativeFunctionRegistry&)> adjustFunctions = {}, const juce::File& folder = pageFolder)
    {
        // The tools have to come first in the text: the session's function starts running as soon
        // as it is read and uses step, sleep and until, which are const arrow functions and don't
        // exist before their own lines have run.
        const auto session = juce::String (sessionTools) + sessionScript;
        WebBridge::Services services;
        // The script and folder are captured by value because the lambda is moved into the editor
        // together with the services; references to this constructor's own variables would dangle
        // once it returns.
        services.createWebView = [session, folder] (platform::WebViewOptions options, platform::WebViewHost::PageListener& listener)
        {
            // Copied once more, since the provider travels on inside the options and is asked for
            // files while the page loads, after this call is over. Passing another folder lets a
            // test serve an altered copy of the page through the same route.
            options.resourceProvider = [session, folder] (const juce::String& path) { return servePageWithSession (folder, path, session); };
            return platform::createWebViewHostWithHelper (std::move (options), listener, test::builtWebViewHelper());
        };
        // Captures this, because sessionStep writes into steps. The session object therefore has
        // to stay at one address while the page can call; the tests build it in place on the stack
        // or behind a unique_ptr, and its destructor takes the editor down before steps goes.
        services.addFunctions = [this, adjustFunctions] (NativeFunctionRegistry& table)
        {
            // The order matters. The regular functions are entered first, so that adjustFunctions
            // can look one up by name, keep it and put a wrapper in its place. The session's own
            // function is added last, after any such replacement.
            addNativeFunctions (table);
            if (adjustFunctions)
                adjustFunctions (table);
            // The completion is stored and not called, which is what keeps the script's promise
            // pending. The page can go on answering its own events meanwhile, but the session
            // script makes no further move until the test resumes the step.
            table.addCustom ("sessionStep", [this] (SynthProcessor&, WebBridge&, const NativeArgs& args, NativeCompletion completion)
                             {
                                 // A call without arguments gives an empty value, and reading
                                 // "what" from that yields an empty text. Such a report then shows
                                 // up as a step with the wrong name and fails in the test's check
                                 // of the name.
                                 const auto step = args.isEmpty() ? juce::var() : args[0];
                                 steps.push_back ({ step["what"].toString(), step["data"], std::move (completion) });
                             });
        };
        // The services are moved in once all of their callbacks are set, since the editor may use
        // them while it is being built; nothing may be added to the local object after this line.
        editor = std::make_unique<SynthEditor> (processor, std::move (services));
        editor->setSize (width, height);
        // The host window takes exactly the editor's size, with the editor at its origin. The
        // tests use boxes the page reports from getBoundingClientRect directly as areas of a
        // capture, and that works only while page, editor and window coordinates coincide.
        hostWindow.setSize (width, height);
        hostWindow.addAndMakeVisible (*editor);
        window = std::make_unique<test::ScreenWindow> (hostWindow, juce::Point<int> { 20, 20 });
    }

    ~PageSession()
    {
        // The editor lets go of the web view's window while its own is still on screen.
        editor.reset();
        // Left to the language, members would be destroyed in reverse order and the window would
        // go before the editor; the two explicit resets turn that round. The steps vector,
        // declared first, goes last, so completions still waiting in it outlive the editor.
        window.reset();
    }

    // Waits for the page's next step; null when none came in time.
    Step* next (int timeoutMs = 60000)
    {
        // Counts from the present size, so it waits for a step that has not arrived yet and
        // doesn't return one already there. That suits a script which cannot report again before
        // its last step is resumed. A test that pumps messages before looking, as the one about
        // steady frames does, has to walk through steps itself.
        const auto seen = steps.size();
        // The page's calls are delivered by this thread's message loop, so the wait has to pump
        // it. Simply sleeping would hold back the very report being waited for. The generous
        // default of a minute leaves room for the script's own waits, which give up after about 20
        // seconds and then report a failure with its reason.
        if (! test::pumpMessagesUntil ([&] { return steps.size() > seen; }, timeoutMs))
            return nullptr;
        return &steps.back();
    }

    // The page's next step, which must be `what`; null otherwise.
    Step* expect (const char* what)
    {
        // Uses the default timeout. Both ways of going wrong give null, but they are reported
        // differently: a timeout leaves the failure to the caller's ASSERT_NE, while a wrong step
        // name is recorded here.
        auto* step = next();
        if (step != nullptr && step->what != what)
        {
            // Prints the step's data because the usual wrong step is "failed", whose data holds
            // the script's error and stack. Null is returned as well, so the caller's assertion
            // stops the test before it reads fields that this step doesn't have.
            ADD_FAILURE() << "expected " << what << ", got " << step->what << ": " << json (step->data);
            return nullptr;
        }
        return step;
    }
};

// Every chain node of the processor has a box of its own inside the graph's area, clear of every
// other box: a node a person cannot see, they cannot select or wire.
void expectEveryChainNodeShown (const SynthProcessor& processor, const juce::var& graph)
{
    // The page sends a box as left, top, right and bottom in window pixels, the order graphBoxes
    // builds it in. The values stay doubles, as layout positions can fall between whole pixels and
    // rounding could make neighbours appear to touch.
    const auto rectOf = [] (const juce::var& b)
    { return juce::Rectangle<double>::leftTopRightBottom ((double) b[0], (double) b[1], (double) b[2], (double) b[3]); };
    const auto area = rectOf (graph["area"]);
    auto* boxes = graph["nodes"].getDynamicObject();
    // A fatal assertion in a helper returns from the helper alone; the calling test carries on.
    // Here it keeps the loops from reading boxes through a null pointer when the page sent no
    // object.
    ASSERT_NE (boxes, nullptr) << json (graph);
    // The walk follows the engine's chains and not the list of boxes the page sent, so a node that
    // the page failed to draw is noticed. Walking the boxes could only judge what is already
    // there.
    for (int o = 0; o < (int) processor.model().chains.size(); ++o)
        for (int k = 0; k < processor.model().chains[(size_t) o].usedNodeCount(); ++k)
        {
            // Builds the name the page uses in data-node: chain number, then position in the
            // chain, both from zero. The second node of the first oscillator's chain is chain-0-1.
            const auto id = makeChainNodeId (o, k);
            if (! boxes->hasProperty (id))
            {
                ADD_FAILURE() << id << " has no box: " << json (graph);
                // Without a box there is no position to check, but the loop goes on, so one run
                // reports each missing or misplaced node and not just the first.
                continue;
            }
            // The node's box is held against all the boxes the page reported, oscillators and the
            // master output included, and skips just its own, which would trivially overlap
            // itself. Boxes that merely share an edge don't count as intersecting. Two chain nodes
            // that overlap are reported twice, once from each side.
            const auto box = rectOf (boxes->getProperty (id));
            EXPECT_TRUE (area.contains (box)) << id << " lies outside the graph: " << json (graph);
            for (const auto& other : boxes->getProperties())
                if (other.name.toString() != id)
                    EXPECT_FALSE (box.intersects (rectOf (other.value))) << id << " and " << other.name.toString() << " cover each other: " << json (graph);
        }
}

// The host's audio thread over `seconds`: the page's notes arrive through the processor's own
// note queue, and its recording captures what comes out.
void render (SynthProcessor& processor, double seconds)
{
    // One stereo buffer and one MIDI buffer serve the whole run, so no memory is set up per block.
    // The MIDI buffer stays empty here, because the notes come from the page.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Rounded up so that at least the asked time is rendered: 2.5 s is 234.375 blocks and becomes
    // 235, 3.5 s is 328.125 and becomes 329. Zero seconds would render nothing.
    const int blocks = (int) std::ceil (seconds * sampleRate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        // The buffer still holds the output of the block before, and processBlock receives it as
        // its input too, so it is emptied on each round.
        buffer.clear();
        midi.clear();
        // Runs on the test's own thread, one block after another as fast as the machine allows,
        // with no messages handled in between. For the page, the whole render happens in a single
        // pause between two of its messages.
        processor.processBlock (buffer, midi);
    }
}

// A synthesizer as a fresh install opens it ("Simple Sine"), ready to play.
std::unique_ptr<SynthProcessor> freshSynthesizer()
{
    // Clearing comes before construction because the synthesizer opens its preset library while it
    // is being built; the test with a damaged database relies on the same order. Cleared
    // afterwards, files from another test could already have been read.
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    // Prepared with the same rate and block size that render() uses, so the tests that take their
    // processor from here can render at once.
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

// Pitch and level of a recording the page made, over its tail once the envelope has settled.
juce::var heard (const juce::String& wavBase64)
{
    // Decodes the recording from the text the page got back from recordingStop. Going through the
    // page's own recording means a check also covers the path by which the page obtains it, not
    // just the engine's output.
    const auto wav = test::parseWavBase64 (wavBase64);
    // A recording that can't be parsed or holds fewer than 16384 frames gives an empty value. Its
    // fields then read as 0, so the checks for a pitch of 440 Hz or a level above 0.01 fail
    // instead of the program reading before the start of the samples.
    if (! wav.has_value() || wav->frames() < 16384)
        return {};
    const auto& left = wav->samples[0];
    // The last 16384 frames are 0.34 s at 48 kHz. A window of this length can tell frequencies
    // about 48000 / 16384 = 2.9 Hz apart, well within the 6 Hz the pitch checks allow, and it
    // starts long after the attack of a note held for one second.
    const test::Signal tail (left.end() - 16384, left.end());
    // The object is reference counted, and the value made in the return statement takes it over;
    // there is no early return between the two, so it isn't left without an owner.
    auto* result = new juce::DynamicObject();
    result->setProperty ("peakHz", test::frequencyByFft (tail, sampleRate));
    result->setProperty ("rms", test::rms (tail));
    // Probes A4 itself, then its second and third harmonics in the next two lines. These tell the
    // waves apart: a sine has little at 1320 Hz, while a square has a third of its fundamental
    // there and next to nothing at 880 Hz. Ratios of this value between two recordings also give
    // the gain between them, undisturbed by other frequencies.
    result->setProperty ("at440", test::amplitudeAt (tail, sampleRate, 440.0));
    result->setProperty ("at880", test::amplitudeAt (tail, sampleRate, 880.0));
    result->setProperty ("at1320", test::amplitudeAt (tail, sampleRate, 1320.0));
    return juce::var (result);
}

// A played sample tone's amplitude at `hz`, over frames [from, from + 8192) of a page recording.
double toneIn (const juce::var& wavBase64, size_t from, double hz)
{
    const auto wav = test::parseWavBase64 (wavBase64.toString());
    // Below any possible amplitude, -1 marks a recording that is unreadable or ends before the
    // window does, so it can't pass for a quiet tone in the checks that expect one. The length is
    // tested first because the analysis reads 8192 frames from the raw pointer.
    if (! wav.has_value() || wav->frames() < from + 8192)
        return -1.0;
    // The window is 8192 frames, 171 ms. Starting at frame 1024 it covers 21 ms to 192 ms, which
    // lies just before a sample's end set at 200 ms; starting at 32768 it covers 0.68 s to 0.85 s,
    // well after it.
    return test::amplitudeAt (wav->samples[0].data() + from, 8192, sampleRate, hz);
}

// The notes a recording the page made plays, one a window of 8192 samples every 2048 over its
// loud part (within 0.3 of the loudest window), in time order; empty when it is silent.
std::vector<int> notesByWindow (const juce::String& wavBase64)
{
    // Windows of 171 ms start every 43 ms and so overlap by three quarters. A change of note falls
    // inside at most four windows in a row, while a note of half a second fills many more, which
    // is what lets noteRuns tell real notes from the blur between them.
    constexpr size_t window = 8192, hop = 2048;
    const auto wav = test::parseWavBase64 (wavBase64);
    if (! wav.has_value())
        return {};
    const auto& left = wav->samples[0];
    double loudest = 0.0;
    // The first pass finds the loudest window, which the second needs as its yardstick. The loop's
    // bound keeps the whole window within the recording; one shorter than 8192 samples gives no
    // windows, leaves the level at 0 and ends in an empty list.
    for (size_t at = 0; at + window <= left.size(); at += hop)
        loudest = std::max (loudest, test::rms (left.data() + at, window));
    std::vector<int> notes;
    // An absolute floor under the relative one. In a silent recording the loudest window is just
    // residue, and 0.3 of almost nothing would still let windows through and turn noise into
    // notes.
    if (loudest < 0.01)
        return notes;
    // The frequency becomes a MIDI note by 69 + 12 x log2(f / 440), rounded to the nearest: 493.9
    // Hz gives 71, B4. Rounding forgives an error of up to half a semitone. Windows below 0.3 of
    // the loudest are skipped, so fades and gaps add no notes, and a gap leaves no mark in the
    // list.
    for (size_t at = 0; at + window <= left.size(); at += hop)
        if (test::rms (left.data() + at, window) > 0.3 * loudest)
            notes.push_back ((int) std::lround (69.0 + 12.0 * std::log2 (test::frequencyByFft (left.data() + at, window, sampleRate) / 440.0)));
    return notes;
}

// The session: the fresh editor as it opens, a Filter put between the oscillator and the output
// through the graph's controls, note 69 played on the keyboard, the cutoff lowered in the node's
// form, and the sound saved as a new preset through the preset bar's dialog.
const char* const firstSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value, kind) => { el.value = value; el.dispatchEvent(new Event(kind || "change", { bubbles: true })); };
  const edges = () => page.state.graph.edges.map((e) => e.fromId + ">" + e.toId).sort();
  try {
    await page.ready;
    const preset = document.getElementById("presetSelect");
    await step("opened", {
      preset: preset.options[preset.selectedIndex] ? preset.options[preset.selectedIndex].text : "",
      oscillatorCards: document.querySelectorAll("#oscList .osc").length,
      graphNodes: Array.from(document.querySelectorAll("#graphNodes [data-node]")).map((g) => g.dataset.node),
      edges: edges(),
    });

    // A Filter on the connection from the oscillator to the output.
    const wire = page.state.graph.edges.find((e) => e.fromId === "osc-0" && e.toId === "master-out");
    set(document.getElementById("edgeSelect"), wire.id);
    set(document.getElementById("addType"), String(LX_NODE_TYPES.findIndex((t) => t[0] === "Filter")));
    document.getElementById("insertNode").click();
    await until(() => edges().join() === "chain-0-0>master-out,osc-0>chain-0-0" && page.state.chains[0].nodes.length === 1
                     && document.querySelector('#graphNodes [data-node="chain-0-0"]'), "the inserted Filter");

    // Note 69 from the keyboard, with the letter a person types for it.
    const keyboard = document.getElementById("keyboard");
    keyboard.focus();
    await lx.call("recordingArm");
    keyboard.dispatchEvent(new KeyboardEvent("keydown", { key: "h", bubbles: true }));
    await step("playing", { edges: edges(), filter: page.state.chains[0].nodes[0] });
    const open = await lx.call("recordingStop");

    // The cutoff, lowered in the selected node's form.
    page.selectNode("chain-0-0");
    const row = Array.from(document.querySelectorAll("#nodeForm .param")).find((r) => r.querySelector("label").textContent === "Cutoff");
    const slider = row.querySelector("input");
    set(slider, sliderAt("Filter", 0, 200), "input");
    await until(() => page.openCalls() === 0, "the cutoff call");
    await lx.call("recordingArm");
    await step("filtered", { cutoffShown: row.querySelector("output").textContent, params: page.state.chains[0].nodes[0].params });
    const filtered = await lx.call("recordingStop");
    keyboard.dispatchEvent(new KeyboardEvent("keyup", { key: "h", bubbles: true }));

    // Saved as a new preset through the preset bar's dialog.
    document.getElementById("presetSaveAs").click();
    await until(() => !document.getElementById("dialog").classList.contains("hidden"), "the dialog");
    document.getElementById("dialogInput").value = "Filtered Sine";
    document.getElementById("dialogOk").click();
    await until(() => preset.options[preset.selectedIndex] && preset.options[preset.selectedIndex].text === "Filtered Sine", "the saved preset");

    await until(() => page.openCalls() === 0, "every call answered");
    await step("done", { problems: page.problems(), openCalls: page.openCalls(), open: open.wavBase64, filtered: filtered.wavBase64 });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// These repeat colours from the page's own styling, and the screen checks count pixels close to
// them. A change of style there must be followed here, or the counts drop to zero while the page
// works. The accent serves several purposes: the frame of a selected node or rack slot, sliders
// and ticked boxes, the drawn curve and a sample's waveform.
const juce::Colour blackKey (0xff2b3038), oscillatorBox (0xffe6eefc), accent (0xff3b6fe0);
// The graph's white under the veil a dialog lays over the page.
const juce::Colour dimmedGraph (0xffadafb2);

// Looks over the whole image, which is enough when a colour is peculiar to the thing looked for.
// Where the accent could come from several places, the tests call the support function themselves
// with the box the page reported.
int countNear (const juce::Image& image, juce::Colour colour)
{
    // The tolerance of 6 accepts small rounding in the painted colour but not the blended pixels
    // at edges of text and curves, so the thresholds in the tests count solid paint.
    return test::countNear (image, image.getBounds(), colour, 6);
}

// The editor opened again on the same synthesizer: what the preset bar and the chain show.
const char* const secondSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  await page.ready;
  const preset = document.getElementById("presetSelect");
  window.lumivarex.call("sessionStep", { what: "reopened", data: {
    selected: preset.options[preset.selectedIndex] ? preset.options[preset.selectedIndex].text : "",
    names: Array.from(preset.options).map((o) => o.text),
    nodes: page.state.chains[0].nodes.map((n) => n.type),
    problems: page.problems() } });
})();
)JS";

// A modulation node made with the page's button and connected to an oscillator's pitch with the
// connect row, as a person would with the keyboard; then a second oscillator, and MIDI learn armed
// on its level from the parameter's context menu.
const char* const modulationSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (id, value) => { const el = document.getElementById(id); el.value = value; el.dispatchEvent(new Event("change", { bubbles: true })); };
  try {
    await page.ready;
    document.getElementById("addMod").click();
    await until(() => page.state.graph.modulationNodes.length === 1, "the modulation node");
    const mod = page.state.graph.modulationNodes[0].id;
    await until(() => document.querySelector('#connectFrom option[value="' + mod + '"]'), "the node in the connect row");
    set("connectFrom", mod);
    set("connectTo", "osc-0");
    set("connectParam", "1");
    const offered = Array.from(document.getElementById("connectParam").options).map((o) => o.text);
    document.getElementById("connect").click();
    await until(() => page.state.graph.edges.some((e) => e.fromId === mod), "the modulation route");
    page.selectNode(mod);

    // A second oscillator, wired to the output at once; its level learns a MIDI controller.
    document.getElementById("oscAdd").click();
    await until(() => page.state.graph.edges.some((e) => e.fromId === "osc-1" && e.toId === "master-out"), "the new oscillator's wire");
    // The cards are drawn again as the new oscillator's values arrive: read the row afresh each time.
    const levelRow = () => document.querySelector('#oscList .param[data-param="osc_2_level"]');
    await until(() => levelRow(), "the new oscillator's level");
    levelRow().dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    await until(() => levelRow() && levelRow().classList.contains("learning"), "learning armed");
    await until(() => page.openCalls() === 0, "every call answered");
    // The toolbar's height with the status shown and without it.
    const status = document.getElementById("status"), shownStatus = status.textContent, barHeight = () => document.getElementById("bar").getBoundingClientRect().height;
    const withStatus = barHeight();
    status.textContent = "";
    const withoutStatus = barHeight();
    status.textContent = shownStatus;
    await step("routed", { status: shownStatus, bar: [withStatus, withoutStatus], offered: offered, routes: Array.from(document.querySelectorAll("#nodeForm .row span")).map((e) => e.textContent),
                           edge: page.state.graph.edges.find((e) => e.fromId === mod), problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// The master rack worked from its panel: a Gain and a Filter added from the type list, the Filter
// moved above the Gain and switched off, A4 played, the Gain lowered in the slot's form and A4
// played again, then the Filter removed.
const char* const masterRackSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value, kind) => { el.value = value; el.dispatchEvent(new Event(kind || "change", { bubbles: true })); };
  const slots = () => page.state.masterFx.slots.map((n) => n.type + (n.enabled ? "" : " off"));
  const shown = () => Array.from(document.querySelectorAll("#rackList li .slotName")).map((b) => b.textContent);
  const press = (title) => document.querySelector('#rackList button[title="' + title + '"]').click();
  const box = (selector) => { const r = document.querySelector(selector).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  try {
    await page.ready;
    const types = Array.from(document.getElementById("rackType").options).map((o) => o.text);
    for (const type of ["Gain", "Filter"]) {
      set(document.getElementById("rackType"), String(LX_NODE_TYPES.findIndex((t) => t[0] === type)));
      document.getElementById("rackAdd").click();
      await until(() => slots().includes(type), "the " + type + " slot");
    }
    press("Move slot 2 up");
    await until(() => slots().join() === "Filter,Gain", "the Filter moved up");
    const on = document.querySelector('#rackList li[data-slot="0"] input[type="checkbox"]');
    on.checked = false;
    on.dispatchEvent(new Event("change", { bubbles: true }));
    await until(() => slots().join() === "Filter off,Gain" && page.openCalls() === 0, "the Filter switched off");

    const keyboard = document.getElementById("keyboard");
    keyboard.focus();
    keyboard.dispatchEvent(new KeyboardEvent("keydown", { key: "h", bubbles: true }));
    await lx.call("recordingArm");
    await step("playing", { slots: slots() });
    const loud = await lx.call("recordingStop");

    press("Edit slot 2");
    const row = Array.from(document.querySelectorAll("#rackForm .param")).find((r) => r.querySelector("label").textContent === "Gain");
    set(row.querySelector("input"), "0.125", "input");
    await until(() => page.openCalls() === 0 && page.state.masterFx.slots[1].params[0] === 0.25, "the lowered gain");
    await lx.call("recordingArm");
    await step("lowered", { slots: slots(), shown: shown(), gainShown: row.querySelector("output").textContent,
                            legend: document.querySelector("#rackForm legend").textContent, frame: box("#rackList li.selected") });
    const quiet = await lx.call("recordingStop");
    keyboard.dispatchEvent(new KeyboardEvent("keyup", { key: "h", bubbles: true }));

    press("Remove slot 1");
    await until(() => slots().join() === "Gain" && page.openCalls() === 0, "the Filter removed");
    await step("done", { types: types, slots: slots(), shown: shown(), problems: page.problems(), loud: loud.wavBase64, quiet: quiet.wavBase64 });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// An FX Split node's form (in the element `formId`) worked while A4 sounds: its mode set to give
// each branch the whole signal, a Gain put in the first branch and lowered, the second branch
// muted, the first branch's own gain raised, the second soloed, the Gain removed. `split()` is the
// page's state of the node; `wavs` gathers what each step recorded.
const char* const splitTools = R"JS(
const set = (el, value, kind) => { el.value = value; el.dispatchEvent(new Event(kind || "change", { bubbles: true })); };
const typeId = (name) => String(LX_NODE_TYPES.findIndex((t) => t[0] === name));
const field = (scope, name) => Array.from(scope.querySelectorAll(".param")).find((r) => r.querySelector("label").textContent === name);
// A step heard: every call answered, then the recording runs while the test renders.
const heard = async (what, data) => {
  await until(() => window.lumivarexPage.openCalls() === 0, "every call before " + what);
  await lx.call("recordingArm");
  await step(what, data);
  return (await lx.call("recordingStop")).wavBase64;
};
// A4 held from the keyboard once the page is ready, and recorded as the dry sound.
const holdA4 = async (wavs) => {
  await window.lumivarexPage.ready;
  const keyboard = document.getElementById("keyboard");
  keyboard.focus();
  keyboard.dispatchEvent(new KeyboardEvent("keydown", { key: "h", bubbles: true }));
  wavs.dry = await heard("dry", {});
  return keyboard;
};
const workSplit = async (formId, split, wavs) => {
  const page = window.lumivarexPage;
  const form = document.getElementById(formId);
  const branch = (b) => form.querySelector('.branch[data-branch="' + b + '"]');
  const legends = () => Array.from(form.querySelectorAll(".branch legend")).map((e) => e.textContent);
  const shownNodes = (b) => Array.from(branch(b).querySelectorAll(".branchNodes li[data-sub] span")).map((e) => e.textContent);
  const flagBox = (b, name) => Array.from(branch(b).querySelectorAll(".row")).find((r) => r.querySelector("label") && r.querySelector("label").textContent === name).querySelector("input");
  const tick = (box) => { box.checked = true; box.dispatchEvent(new Event("change", { bubbles: true })); };
  const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };

  await until(() => split() && split().type === "FX Split" && branch(0), "the FX Split node's form");
  const modeSelect = form.querySelector('select[data-key="split-mode"]');
  const firstLegends = legends();
  set(modeSelect, "0");
  await until(() => split().fxSplit.mode === 0 && legends().join() === "Branch 1,Branch 2", "the whole-signal mode");
  wavs.both = await heard("both", { firstLegends: firstLegends, legends: legends(),
                                    modes: Array.from(form.querySelector('select[data-key="split-mode"]').options).map((o) => o.text) });

  set(branch(0).querySelector('select[data-key="split-0-type"]'), typeId("Gain"));
  branch(0).querySelector('button[data-key="split-0-add"]').click();
  await until(() => shownNodes(0).join() === "1. Gain", "the Gain in the first branch");
  set(field(branch(0).querySelector(".branchNodes"), "Gain").querySelector("input"), "0.125", "input");
  await until(() => page.openCalls() === 0 && split().branches[0][0].params[0] === 0.25, "the branch's Gain lowered");
  tick(flagBox(1, "Mute"));
  await until(() => split().fxSplit.branchMute[1] === true && flagBox(1, "Mute").checked, "the second branch muted");
  form.scrollIntoView();
  wavs.quarter = await heard("quarter", { shown: shownNodes(0), gainShown: field(branch(0).querySelector(".branchNodes"), "Gain").querySelector("output").textContent,
                                          frame: box(branch(0)), mute: box(flagBox(1, "Mute")) });

  const ownGain = Array.from(branch(0).children).find((e) => e.matches(".param"));
  set(ownGain.querySelector("input"), "1", "input");
  await until(() => page.openCalls() === 0 && split().fxSplit.branchGain[0] === 2, "the first branch's gain raised");
  wavs.half = await heard("half", {});

  tick(flagBox(1, "Solo"));
  await until(() => split().fxSplit.branchSolo[1] === true, "the second branch soloed");
  wavs.soloed = await heard("soloed", {});

  branch(0).querySelector('button[data-key="split-0-remove-0"]').click();
  await until(() => split().branches[0].length === 0 && shownNodes(0).length === 0, "the Gain removed");
  await until(() => page.openCalls() === 0, "the removal answered");
  await step("removed", { hint: branch(0).querySelector(".branchNodes").textContent });
};
)JS";

// An FX Split slot worked from the master rack panel; then a Vintage Compressor - Z slot whose
// output gain is lowered in its generated settings form.
const char* const splitSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const wavs = {};
  try {
    const keyboard = await holdA4(wavs);

    set(document.getElementById("rackType"), typeId("FX Split"));
    document.getElementById("rackAdd").click();
    await workSplit("rackForm", () => page.state.masterFx.slots[0], wavs);

    // A master effect's settings block, edited through the form generated for node settings.
    set(document.getElementById("rackType"), typeId("Vintage Compressor - Z"));
    document.getElementById("rackAdd").click();
    const block = () => document.querySelector('#rackForm fieldset[data-block="vcz"]');
    await until(() => page.state.masterFx.slots.length === 2 && block(), "the compressor's settings");
    wavs.compressed = await heard("compressed", { legend: block().querySelector("legend").textContent });
    set(field(block(), "Output").querySelector("input"), "0.25", "input");
    await until(() => page.openCalls() === 0, "the output gain call");
    wavs.quieter = await heard("quieter", { shown: field(block(), "Output").querySelector("output").textContent });
    keyboard.dispatchEvent(new KeyboardEvent("keyup", { key: "h", bubbles: true }));

    await step("done", { problems: page.problems(), wavs: wavs });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// An FX Split node put on the oscillator's connection to the output with the graph's controls,
// selected, and worked in the selected node's form.
const char* const chainSplitSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const wavs = {};
  try {
    const keyboard = await holdA4(wavs);

    const wire = page.state.graph.edges.find((e) => e.fromId === "osc-0" && e.toId === "master-out");
    set(document.getElementById("edgeSelect"), wire.id);
    set(document.getElementById("addType"), typeId("FX Split"));
    document.getElementById("insertNode").click();
    await until(() => page.state.chains[0].nodes.length === 1 && document.querySelector('#graphNodes [data-node="chain-0-0"]'), "the inserted FX Split");
    page.selectNode("chain-0-0");
    await workSplit("nodeForm", () => page.state.chains[0].nodes[0], wavs);
    keyboard.dispatchEvent(new KeyboardEvent("keyup", { key: "h", bubbles: true }));

    // As a person with the keyboard: the focused Add button adds again and keeps the focus.
    const add = document.querySelector('#nodeForm button[data-key="split-0-add"]');
    add.focus();
    add.click();
    await until(() => document.querySelector('#nodeForm .branch[data-branch="0"] .branchNodes li[data-sub="0"]'), "the effect added from the focused button");
    await until(() => page.openCalls() === 0, "the addition answered");
    await step("refocused", { focused: document.activeElement.dataset.key || "" });

    await step("done", { problems: page.problems(), wavs: wavs });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// A file of the sample browser loaded into a Sample Rack's third cell and a Drums node's open
// hi-hat (piece 4, sample 2), each node made and selected in the page and its target chosen beside
// the browser.
const char* const sampleLoadSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value) => { el.value = value; el.dispatchEvent(new Event("change", { bubbles: true })); };
  const loadButton = () => Array.from(document.querySelectorAll("#browserList li")).filter((li) => li.textContent.includes("loop.wav"))
                                .map((li) => li.querySelector(".loadButton"))[0];
  try {
    await page.ready;
    const opened = await step("opened", { target: document.getElementById("loadTarget").textContent });
    await lx.call("sampleBrowserSetRoot", { rootPath: opened.data.root });
    document.getElementById("browserRefresh").click();
    // Listed before the scan has stored its tree: the file comes with the scan's end.
    await until(() => page.openCalls() === 0, "the folder listed");
    await step("listed", { entries: document.querySelectorAll("#browserList li").length });
    await until(() => loadButton() && loadButton().disabled, "the file, not loadable yet");

    await page.addNode(LX_NODE_TYPES.findIndex((t) => t[0] === "Sample Rack"), 0);
    await page.addNode(LX_NODE_TYPES.findIndex((t) => t[0] === "Drums"), 0);
    const types = () => page.state.chains[0].nodes.map((n) => n.type).join();
    await until(() => types() === "Sample Rack,Drums,Gain", "the rack, and the kit with its Gain");
    page.selectNode("chain-0-0");
    set(document.querySelector('#loadTarget select[data-load="cellIdx"]'), "2");
    loadButton().click();
    await until(() => page.openCalls() === 0, "the rack's load");
    const rackTarget = document.getElementById("loadTarget").textContent;

    page.selectNode("chain-0-1");
    set(document.querySelector('#loadTarget select[data-load="piece"]'), "3");
    set(document.querySelector('#loadTarget select[data-load="sampleSlot"]'), "1");
    loadButton().click();
    await until(() => page.openCalls() === 0, "the kit's load");
    await until(() => Object.keys(graphBoxes().nodes).filter((id) => id.startsWith("chain-0-")).length === page.state.chains[0].nodes.length,
                "a box for every node of the chain");
    // The loads ran in the background; the line under the browser tells how they ended.
    await until(() => document.getElementById("sampleLoad").textContent === "Loaded loop.wav", "the load's status line");
    const hint = document.querySelector("#browserList li.hint");
    await step("loaded", { rackTarget: rackTarget, drumsTarget: document.getElementById("loadTarget").textContent, graph: graphBoxes(),
                           status: document.getElementById("sampleLoad").textContent, problems: page.problems(),
                           unlisted: hint ? hint.textContent : "" });

    // A path that names no file to read: the status lines name it and say why.
    const { selectForNode } = await import(new URL("page/samples.js", document.baseURI).href);
    selectForNode({ kind: "rack", nodeIdx: 0, cellIdx: 3, path: opened.data.root + "/link-loop.wav" });
    const named = (id) => document.getElementById(id).textContent.startsWith("link-loop.wav");
    await until(() => named("sampleLoad") && named("status"), "the refusal in the status lines");
    await step("refused", { loadStatus: document.getElementById("sampleLoad").textContent, status: document.getElementById("status").textContent });
  } catch (e) {
    await step("failed", { nodes: (page.state.chains[0] || {nodes: []}).nodes.map((n) => n.type), error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// What the MIDI node sessions share: the node's form, its fields by key, and a wait until the page's
// calls are answered and the state it shows has come.
const char* const midiNodeTools = R"JS(
const page = window.lumivarexPage;
const set = (el, value) => { el.value = value; el.dispatchEvent(new Event("change", { bubbles: true })); };
const form = document.getElementById("nodeForm");
const field = (key) => form.querySelector('[data-key="' + key + '"]');
const node = () => page.state.graph.midiNodes[0];
const settled = (test, what) => until(() => page.openCalls() === 0 && test(), what);
)JS";

// A MIDI node wired to the oscillator, set through its form: a down, then an up arpeggio a beat a
// step over C4 E4 G4 held on the keyboard, scale steps, an octave arpeggio, a chord on A4, its device.
const char* const midiSettingsSession = R"JS(
(async function () {
  const chord = (i) => node().chordSlots[i];
  const keyboard = document.getElementById("keyboard");
  const keys = (type, letters) => letters.split("").forEach((k) => keyboard.dispatchEvent(new KeyboardEvent(type, { key: k, bubbles: true })));
  const legends = () => Array.from(form.querySelectorAll("legend")).map((l) => l.textContent);
  const wavs = {};
  try {
    await page.ready;
    document.getElementById("addMidi").click();
    await settled(() => page.state.graph.midiNodes.length === 1 && field("mode"), "the new MIDI node's form");
    const id = node().id;
    await until(() => field("device").options.length === 3, "the MIDI inputs offered");
    set(document.getElementById("connectFrom"), id);
    set(document.getElementById("connectTo"), "osc-0");
    document.getElementById("connect").click();
    await settled(() => page.state.graph.edges.some((e) => e.fromId === id && e.toId === "osc-0"), "the node's wire to the oscillator");
    page.selectNode(id);
    await until(() => field("mode") && !field("unrouted"), "the MIDI node's form");

    set(field("mode"), "0");
    await settled(() => node().mode === 0 && field("direction") && !field("stepCount") && !field("octaves"), "Arpeggio mode");
    set(field("direction"), "1");
    await settled(() => node().arpDirection === 1, "down");
    set(field("stepTicks"), "96");
    await settled(() => node().stepDurationTicks === 96, "a beat a step");
    set(field("stepVelocity"), "110");
    await settled(() => node().stepVelocity === 110 && field("stepVelocity").value === "110", "the step velocity");
    keyboard.focus();
    keys("keydown", "adg");
    await lx.call("recordingArm");
    await step("down", { legends: legends() });
    wavs.down = (await lx.call("recordingStop")).wavBase64;

    set(field("direction"), "0");
    await settled(() => node().arpDirection === 0, "up");
    await lx.call("recordingArm");
    await step("up", { shown: field("direction").selectedOptions[0].textContent });
    wavs.up = (await lx.call("recordingStop")).wavBase64;
    keys("keyup", "adg");

    set(field("mode"), "1");
    await settled(() => node().mode === 1 && field("stepCount") && !field("octaves"), "Scale steps mode");
    set(field("stepCount"), "4");
    await settled(() => node().stepCount === 4, "four scale steps");
    set(field("noteLength"), "48");
    await settled(() => node().noteLengthTicks === 48, "half-beat notes");
    set(field("reaction"), "2");
    await settled(() => node().arpReactionMode === 2, "latch");
    await step("scale steps", { legends: legends(), reactionTitle: field("reaction").title });

    set(field("mode"), "3");
    await settled(() => node().mode === 3 && field("octaves") && !field("stepCount"), "Octave arpeggio mode");
    set(field("octaves"), "9");
    await settled(() => node().octaveRange === 3 && field("octaves").value === "3", "at most three octaves");
    set(field("octaves"), "2");
    await settled(() => node().octaveRange === 2, "two octaves");
    set(field("gate"), "50");
    await settled(() => node().gatePercent === 50, "half the step");
    field("inclusive").click();
    await settled(() => node().upDownInclusive === false && !field("inclusive").checked, "turning notes once");
    await step("octaves", { legends: legends() });

    set(field("tab"), "2");
    await settled(() => node().activeTab === 2 && field("addChord") && !field("chordsWhere"), "the Chords engine");
    const chordsFirst = legends()[0];
    for (let i = 0; i < 2; i++) {
      field("addChord").click();
      await settled(() => node().chordSlots.length === i + 1 && field("chordKey:" + i), "chord " + (i + 1));
    }
    set(field("chordKey:0"), "69");
    await settled(() => chord(0).learnedNote === 69, "the chord's key");
    const chordNotes = [69, 76, 81];
    for (let j = 0; j < chordNotes.length; j++) {
      set(field("chordNote:0:" + j), String(chordNotes[j]));
      await settled(() => chord(0).notes.length === j + 1 && field("chordNote:0:" + (j + 1)), "chord note " + (j + 1));
    }
    set(field("chordVelocity:0"), "90");
    await settled(() => chord(0).velocity === 90, "the chord's velocity");
    set(field("chordKey:1"), "60");
    await settled(() => chord(1).learnedNote === 60, "the second chord's key");
    set(field("chordNote:1:0"), "48");
    await settled(() => chord(1).notes.join() === "48", "the second chord's note");
    const namesShown = Array.from(form.querySelectorAll(".chordNotes .hint")).map((n) => n.textContent).filter((t) => t);
    set(field("chordNote:0:1"), "");
    await settled(() => chord(0).notes.join() === "69,81", "E5 taken out");
    field("chordRemove:1").click();
    await settled(() => node().chordSlots.length === 1 && !field("chordKey:1"), "the second chord removed");
    keyboard.focus();
    keys("keydown", "h");
    await lx.call("recordingArm");
    await step("chords", { chordsFirst: chordsFirst, namesShown: namesShown, box: (() => { const r = field("chordKey:0").closest("fieldset").getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })() });
    wavs.chord = (await lx.call("recordingStop")).wavBase64;
    keys("keyup", "h");

    const offered = Array.from(field("device").options).map((o) => o.value);
    set(field("device"), "Pads B");
    await settled(() => node().deviceFilter === "Pads B", "the device");
    await step("device", { offered: offered });
    set(field("device"), "");
    await settled(() => node().deviceFilter === "" && field("device").value === "", "any device");
    await step("done", { problems: page.problems(), wavs: wavs });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// A MIDI node made with the graph's button, chosen in the graph and given a pattern in its form with
// the keyboard: Pattern mode, quarter-note steps, four of them, then B, D and F above a held A in
// C major on the first three beats, the last one softer and shorter; a fourth note clicked in and
// out again. Connected to the oscillator from the connect row, the node plays while A4 is held.
const char* const midiPatternSession = R"JS(
(async function () {
  const press = (key) => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: key, bubbles: true, cancelable: true }));
  const pattern = () => node().notes.map((n) => [n.pitch, n.startTicks, n.lengthTicks, n.velocity].join(" "));
  const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  try {
    await page.ready;
    document.getElementById("addMidi").click();
    await settled(() => page.state.graph.midiNodes.length === 1 && field("mode"), "the new MIDI node's form");
    const id = node().id;
    // Chosen in the graph: the oscillator's box first, then the MIDI node's takes the focus.
    document.querySelector('#graphNodes [data-node="osc-0"]').focus();
    await until(() => !field("mode"), "the oscillator's form");
    document.querySelector('#graphNodes [data-node="' + id + '"]').focus();
    await until(() => field("mode") && document.getElementById("nodeTitle").textContent === "MIDI", "the MIDI node's form again");
    const hintBefore = field("where") !== null && field("unrouted") !== null;

    set(field("mode"), "2");
    await settled(() => node().mode === 2 && !field("where"), "Pattern mode");
    set(field("grid"), "1");
    await settled(() => node().gridDivision === 1 && field("steps").value === "16", "quarter-note steps");
    set(field("steps"), "4");
    await settled(() => node().loopEndTicks === 384 && form.querySelectorAll('.cell[data-pitch="0"]').length === 4, "four steps");

    field("cell:0:0").focus();
    const moves = [["ArrowUp"], ["ArrowRight", "ArrowUp", "ArrowUp"], ["ArrowRight", "ArrowUp", "ArrowUp"]];
    for (let i = 0; i < moves.length; i++) {
      moves[i].forEach(press);
      press(" ");
      await settled(() => node().notes.length === i + 1, "note " + (i + 1));
    }
    const focused = document.activeElement.dataset.key;
    set(field("velocity"), "90");
    await settled(() => node().notes[2].velocity === 90, "the softer note");
    set(field("length"), "72");
    await settled(() => node().notes[2].lengthTicks === 72, "the shorter note");

    field("cell:7:3").click();
    await settled(() => node().notes.length === 4, "the clicked note");
    const clickedIn = pattern();
    field("cell:7:3").click();
    await settled(() => node().notes.length === 3, "the clicked note removed");

    set(document.getElementById("connectFrom"), id);
    const offered = Array.from(document.getElementById("connectTo").options).map((o) => o.value);
    set(document.getElementById("connectTo"), "osc-0");
    document.getElementById("connect").click();
    await settled(() => page.state.graph.edges.some((e) => e.fromId === id && e.toId === "osc-0"), "the node's wire to the oscillator");
    page.selectNode(id);
    const unroutedAfter = field("unrouted") !== null;
    field("cell:5:2").click();   // selects the softer note again, so its row shows
    await until(() => field("velocity") && field("velocity").value === "90", "the softer note selected");

    const keyboard = document.getElementById("keyboard");
    keyboard.focus();
    keyboard.dispatchEvent(new KeyboardEvent("keydown", { key: "h", bubbles: true }));
    await lx.call("recordingArm");
    await step("playing", { id: id, hintBefore: hintBefore, unroutedAfter: unroutedAfter, focused: focused, clickedIn: clickedIn, pattern: pattern(), offered: offered,
                            on: form.querySelectorAll(".cell.on").length, tails: form.querySelectorAll(".cell.tail").length,
                            sub: document.querySelector('#graphNodes [data-node="' + id + '"] text:nth-of-type(2)').textContent,
                            grid: box(form.querySelector(".gridScroll")) });
    const played = await lx.call("recordingStop");
    keyboard.dispatchEvent(new KeyboardEvent("keyup", { key: "h", bubbles: true }));
    await settled(() => true, "every call answered");
    await step("done", { problems: page.problems(), played: played.wavBase64 });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// A Filter put after the oscillator and its cutoff set; the oscillator and the Filter gathered in
// the graph (with Shift+Space, then again with a click and a Shift+click) and saved as a group through its dialog; then a copy of
// the group inserted from the group row.
const char* const groupSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value, kind) => { el.value = value; el.dispatchEvent(new Event(kind || "change", { bubbles: true })); };
  const settled = (test, what) => until(() => page.openCalls() === 0 && test(), what);
  const nodeBox = (id) => document.querySelector('#graphNodes [data-node="' + id + '"]');
  const press = (id, shift) => nodeBox(id).dispatchEvent(new PointerEvent("pointerdown", { button: 0, shiftKey: shift, bubbles: true, cancelable: true }));
  const release = () => window.dispatchEvent(new PointerEvent("pointerup", { button: 0, bubbles: true }));
  const edges = () => page.state.graph.edges.map((e) => e.fromId + ">" + e.toId).sort();
  try {
    await page.ready;
    const wire = page.state.graph.edges.find((e) => e.fromId === "osc-0" && e.toId === "master-out");
    set(document.getElementById("edgeSelect"), wire.id);
    set(document.getElementById("addType"), String(LX_NODE_TYPES.findIndex((t) => t[0] === "Filter")));
    document.getElementById("insertNode").click();
    await settled(() => page.state.chains[0] && page.state.chains[0].nodes.length === 1 && nodeBox("chain-0-0"), "the Filter");
    const cutoff = Array.from(document.querySelectorAll("#nodeForm .param")).find((r) => r.querySelector("label").textContent === "Cutoff");
    set(cutoff.querySelector("input"), sliderAt("Filter", 0, 1000), "input");
    await settled(() => Math.abs(page.state.chains[0].nodes[0].params[0] - 1000) < 10, "the cutoff");

    // Gathered with the keyboard: Shift+Space on the oscillator's box, the focus on to the Filter's, Shift+Space.
    const shiftSpace = () => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: " ", shiftKey: true, bubbles: true, cancelable: true }));
    const shownPicked = () => Array.from(document.querySelectorAll("#graphNodes .node.picked")).map((g) => g.dataset.node);
    nodeBox("osc-0").focus();
    shiftSpace();
    nodeBox("chain-0-0").focus();
    shiftSpace();
    await until(() => document.getElementById("groupPicked").textContent === "2 nodes gathered", "two nodes gathered by keyboard");
    const byKeyboard = shownPicked();
    // With the mouse: a plain click ends the gathering, a Shift+click gathers again.
    press("osc-0", false); release();
    const afterClick = document.getElementById("groupPicked").textContent;
    press("chain-0-0", true);
    await until(() => document.getElementById("groupPicked").textContent === "2 nodes gathered", "two nodes gathered by mouse");
    const gathered = shownPicked();
    document.getElementById("groupSave").click();
    await until(() => !document.getElementById("dialog").classList.contains("hidden"), "the dialog");
    document.getElementById("dialogInput").value = "Filtered oscillator";
    document.getElementById("dialogOk").click();
    await settled(() => (page.state.graph.groupDefinitions || []).some((g) => g.name === "Filtered oscillator")
                        && page.state.graph.activeGroups.length === 1, "the saved group");
    const select = document.getElementById("groupSelect");
    const offered = Array.from(select.options).map((o) => o.text);

    document.getElementById("groupInsert").click();
    await settled(() => page.state.graph.activeGroups.length === 2 && page.state.chains[1] && page.state.chains[1].nodes.length === 1
                        && nodeBox("osc-1") && nodeBox("chain-1-0"), "the inserted copy");
    await step("inserted", { byKeyboard: byKeyboard, afterClick: afterClick, gathered: gathered, offered: offered, edges: edges(), frames: page.state.graph.activeGroups,
                             framesShown: Array.from(document.querySelectorAll("#graphGroups rect")).map((r) => {
                               const b = r.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; }),
                             picked: Array.from(page.state.picked).sort(), problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// An oscillator switched to the drawn wave with its Shape Tab chooser; the test's mouse then draws a
// square in the page's wave editor, A4 is played on it, and the keyboard and the point row make the
// first segment a cubic curve, move the second point and remove the last.
const char* const drawnWaveSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value, kind) => { el.value = value; el.dispatchEvent(new Event(kind || "change", { bubbles: true })); };
  const editor = () => document.querySelector('#oscList .drawnWave[data-osc="0"]');
  const points = () => Array.from(editor().querySelectorAll(".wavePoint"));
  const field = (name) => editor().querySelector('[data-wave="' + name + '"]');
  const key = (k, shift) => document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey: !!shift, bubbles: true, cancelable: true }));
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const keyboard = document.getElementById("keyboard");
  const play = () => { keyboard.focus(); keyboard.dispatchEvent(new KeyboardEvent("keydown", { key: "h", bubbles: true })); };
  try {
    await page.ready;
    play();
    await lx.call("recordingArm");
    await step("sine", { editorHidden: editor().classList.contains("hidden") });
    const sine = await lx.call("recordingStop");

    set(document.querySelector('#oscList select[data-param="osc_1_shapeTab"]'), "5");   // the sixth choice, "Drawn"
    await until(() => !editor().classList.contains("hidden") && page.openCalls() === 0, "the wave editor");
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    await step("draw", { plot: box(editor().querySelector(".waveFrame")), points: points().length });
    await until(() => points().length === 4 && page.openCalls() === 0, "the four drawn points");

    play();
    await lx.call("recordingArm");
    await step("square", { shape: page.state.shapes[0], svg: box(editor().querySelector("svg")) });
    const square = await lx.call("recordingStop");
    keyboard.dispatchEvent(new KeyboardEvent("keyup", { key: "h", bubbles: true }));

    points()[0].focus();
    set(field("kind"), "2");
    points()[1].focus();
    key("ArrowDown", true);
    key("ArrowLeft");
    const moved = [field("x").value, field("y").value];
    points()[3].focus();
    key("Delete");
    await until(() => points().length === 3 && page.openCalls() === 0, "the edits");
    await step("edited", { shape: page.state.shapes[0], moved: moved, shown: [field("x").value, field("y").value],
                           kindDisabled: field("kind").disabled, controls: editor().querySelectorAll(".waveCtrl").length,
                           focused: document.activeElement.getAttribute("aria-label"),
                           problems: page.problems(), sine: sine.wavBase64, square: square.wavBase64 });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// The page opened again: the oscillator's drawn wave as the synthesizer holds it; then the
// oscillator duplicated, whose copy shows the same wave.
const char* const drawnWaveReopenSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const editor = (i) => document.querySelector('#oscList .drawnWave[data-osc="' + i + '"]');
  const seen = (i) => editor(i) && !editor(i).classList.contains("hidden") ? editor(i).querySelectorAll(".wavePoint").length : -1;
  try {
    await page.ready;
    const reopened = { hidden: editor(0).classList.contains("hidden"), points: seen(0),
                       controls: editor(0).querySelectorAll(".waveCtrl").length, shape: page.state.shapes[0] };
    document.querySelector('#oscList button[aria-label="Duplicate OSC 1"]').click();
    await until(() => seen(1) === 3 && page.openCalls() === 0, "the copy's drawn wave");
    await step("reopened", Object.assign(reopened, { copy: page.state.shapes[1], problems: page.problems() }));
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// A file whose first half swings between -0.8 and 0.8 and second half is silent, loaded into a Sample Rack cell, a
// Drums node's hi-hat (piece 4, sample 2) and a Sample Instrument; beside the browser the page
// draws each target's waveform, and names an empty target instead.
const char* const sampleWaveSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value) => { el.value = value; el.dispatchEvent(new Event("change", { bubbles: true })); };
  const loadButton = () => Array.from(document.querySelectorAll("#browserList li")).filter((li) => li.textContent.includes("half.wav"))
                                .map((li) => li.querySelector(".loadButton"))[0];
  const caption = () => document.getElementById("sampleWaveText").textContent;
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const drawn = async (what) => {
    await until(() => caption().includes("half") && page.state.sampleWave && page.state.sampleWave.peaks && page.openCalls() === 0, what);
    return { caption: caption(), peaks: page.state.sampleWave.peaks, canvas: box(document.getElementById("sampleWave")),
             width: document.getElementById("sampleWave").width };
  };
  try {
    await page.ready;
    const opened = await step("opened", {});
    await lx.call("sampleBrowserSetRoot", { rootPath: opened.data.root });
    document.getElementById("browserRefresh").click();
    await until(() => loadButton(), "the file");
    for (const type of ["Sample Rack", "Drums", "Sample Instrument"]) await page.addNode(LX_NODE_TYPES.findIndex((t) => t[0] === type), 0);
    await until(() => page.state.chains[0].nodes.length === 4, "the three sample nodes and the kit's Gain");
    const at = (type) => "chain-0-" + page.state.chains[0].nodes.findIndex((n) => n.type === type);

    page.selectNode(at("Sample Rack"));
    set(document.querySelector('#loadTarget select[data-load="cellIdx"]'), "2");
    const empty = caption();
    loadButton().click();
    await step("rack", await drawn("the cell's waveform"));
    set(document.querySelector('#loadTarget select[data-load="cellIdx"]'), "0");
    const otherCell = caption();

    page.selectNode(at("Drums"));
    set(document.querySelector('#loadTarget select[data-load="piece"]'), "3");
    set(document.querySelector('#loadTarget select[data-load="sampleSlot"]'), "1");
    loadButton().click();
    const drums = await drawn("the hi-hat's waveform");

    page.selectNode(at("Sample Instrument"));
    loadButton().click();
    const instrument = await drawn("the instrument's waveform");
    await step("done", { empty: empty, otherCell: otherCell, drums: drums, instrument: instrument, problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// The settings of a Sample Rack cell, a drum kit's Kick and a Sample Instrument, each loaded with a
// 1 kHz tone from the browser and edited in the form under its waveform while the keyboard plays.
const char* const sampleEditSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value, kind) => { el.value = value; el.dispatchEvent(new Event(kind || "change", { bubbles: true })); };
  const tick = (box, on) => { box.checked = on; box.dispatchEvent(new Event("change", { bubbles: true })); };
  const field = (key) => document.querySelector('#sampleForm [data-key="' + key + '"]');
  const shown = (key) => field(key).closest(".param").querySelector("output").textContent;
  const legends = () => Array.from(document.querySelectorAll("#sampleForm legend")).map((e) => e.textContent);
  const loadButton = () => Array.from(document.querySelectorAll("#browserList li")).filter((li) => li.textContent.includes("tone.wav"))
                                .map((li) => li.querySelector(".loadButton"))[0];
  const banks = () => page.state.sampleBanks;   // the page's state is there once its modules have run
  const node = (type) => page.state.chains[0].nodes.find((n) => n.type === type);
  const cell = () => banks().sampleRacks.find((r) => r.slot === node("Sample Rack").sampleRackSlotIndex).cells[1];
  const kick = () => banks().drums.find((r) => r.slot === node("Drums").drumsSlotIndex).pieces[0];
  const instrument = () => banks().sampleInstruments.find((r) => r.slot === node("Sample Instrument").sampleInstrumentSlotIndex);
  const settled = (test, what) => until(() => page.openCalls() === 0 && test(), what);
  const at = (type) => "chain-0-" + page.state.chains[0].nodes.findIndex((n) => n.type === type);
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const caption = () => document.getElementById("sampleWaveText").textContent;
  // A step heard: the note (if any) held while the test renders and the recording runs.
  const heard = async (what, note, data) => {
    await until(() => page.openCalls() === 0, "every call before " + what);
    if (note !== null) page.noteOn(note);
    await lx.call("recordingArm");
    await step(what, data);
    const wav = (await lx.call("recordingStop")).wavBase64;
    if (note !== null) page.noteOff(note);
    return wav;
  };
  const wavs = {};
  try {
    await page.ready;
    const opened = await step("opened", {});
    // The folder set and scanned from outside the page: its list follows the finished scan.
    await lx.call("sampleBrowserSetRoot", { rootPath: opened.data.root });
    await lx.call("sampleBrowserRefreshTree");
    await until(() => loadButton(), "the file");
    for (const type of ["Sample Rack", "Drums", "Sample Instrument"]) await page.addNode(LX_NODE_TYPES.findIndex((t) => t[0] === type), 0);
    await until(() => page.state.chains[0].nodes.length === 4, "the three sample nodes and the kit's Gain");
    // The rack and the instrument wired to the output from the connect row (the kit comes wired).
    for (const type of ["Sample Rack", "Sample Instrument"]) {
      await until(() => document.querySelector('#connectFrom option[value="' + at(type) + '"]'), "the node in the connect row");
      set(document.getElementById("connectFrom"), at(type));
      set(document.getElementById("connectTo"), "master-out");
      document.getElementById("connect").click();
      await settled(() => page.state.graph.edges.some((e) => e.fromId === at(type) && e.toId === "master-out"), "the wire to the output");
    }

    // The rack's second cell: filled from the browser it has its own note, C#2; played by E4 once
    // the form gives it that note, then 12 dB quieter, then by no note at all.
    page.selectNode(at("Sample Rack"));
    set(document.querySelector('#loadTarget select[data-load="cellIdx"]'), "1");
    loadButton().click();
    await settled(() => cell().loaded && field("midiNote"), "the loaded cell's form");
    const given = shown("midiNote");
    set(field("midiNote"), "64");
    await settled(() => cell().midiNote === 64, "the cell's note");
    wavs.rackLoud = await heard("rack note", 64, { legends: legends(), given: given, note: shown("midiNote"), end: shown("endMs") });
    set(field("volumeDb"), String(48 / 72), "input");
    await settled(() => Math.abs(cell().volumeDb + 12) < 0.05 && field("midiNote").value === "64", "the cell's volume");
    wavs.rackQuiet = await heard("rack quieter", 64, { volume: shown("volumeDb") });
    set(field("midiNote"), "-1");
    await settled(() => cell().midiNote === -1, "the cell's note taken away");
    wavs.rackNone = await heard("rack no note", 64, { note: shown("midiNote") });
    field("preview").click();
    wavs.rackPreview = await heard("rack preview", null, {});
    const beforeClear = JSON.parse(JSON.stringify(banks().sampleRacks));
    field("clear").click();
    await settled(() => !cell().loaded && caption() === "Cell 2: no sample", "the cell cleared");
    const cleared = { disabled: [field("preview").disabled, field("clear").disabled], volume: shown("volumeDb") };
    // The cell drawn again from a copy taken before the clear, as between a clear and the bank's next word.
    const current = banks().sampleRacks;
    banks().sampleRacks = beforeClear;
    const cellChoice = document.querySelector('#loadTarget select[data-load="cellIdx"]');
    set(cellChoice, "0");
    set(cellChoice, "1");
    await settled(() => caption() === "Cell 2: no sample", "the stale cell's waveform refused");
    banks().sampleRacks = current;
    await step("rack cleared", Object.assign(cleared, { problems: page.problems() }));

    // The Kick's first sample: played by D4, cut at 200 ms, then muted.
    page.selectNode(at("Drums"));
    set(document.querySelector('#loadTarget select[data-load="piece"]'), "0");
    set(document.querySelector('#loadTarget select[data-load="sampleSlot"]'), "0");
    loadButton().click();
    await settled(() => kick().samples[0].loaded && field("note"), "the loaded kick's form");
    const kickNotes = shown("note");
    set(field("note"), "62");
    set(field("endMs"), "200");
    set(field("fadeOutMs"), "5");
    tick(field("sendToMix"), false);
    set(field("mixVolumeDb"), String(54 / 72), "input");
    await settled(() => kick().samples[0].endMs === 200 && kick().samples[0].fadeOutMs === 5 && !kick().sendToMix
                        && kick().notes.some((m) => m.note === 62), "the kick's settings");
    field("endMs").scrollIntoView({ block: "center" });
    wavs.kick = await heard("kick", 62, { legends: legends(), defaultNotes: kickNotes, note: shown("note"),
                                          end: field("endMs").value, mix: shown("mixVolumeDb"),
                                          wave: box(document.getElementById("sampleWave")) });
    field("preview").click();
    wavs.kickPreview = await heard("kick preview", null, {});
    tick(field("muted"), true);
    await settled(() => kick().muted && field("muted").checked, "the kick muted");
    wavs.kickMuted = await heard("kick muted", 62, {});
    field("clear").click();
    await settled(() => !kick().samples[0].loaded && caption() === "Kick sample 1: no sample", "the kick's sample cleared");
    await step("kick cleared", { end: field("endMs").value, disabled: field("preview").disabled });

    // The instrument: C3 played at half speed from C4, then at the tone's own pitch once C3 is its
    // original pitch, 12 dB quieter and to its end.
    page.selectNode(at("Sample Instrument"));
    loadButton().click();
    await settled(() => instrument() && instrument().loaded && field("originalPitch"), "the loaded instrument's form");
    wavs.low = await heard("instrument", 48, { legends: legends(), pitch: shown("originalPitch") });
    set(field("originalPitch"), "48");
    set(field("volumeDb"), String(48 / 72), "input");
    set(field("noteMode"), "one-shot");
    await settled(() => instrument().originalPitch === 48 && instrument().noteMode === "one-shot" && Math.abs(instrument().volumeDb + 12) < 0.05,
                  "the instrument's settings");
    wavs.pitched = await heard("instrument pitched", 48, { pitch: shown("originalPitch"), mode: field("noteMode").value });
    field("preview").click();
    wavs.instrumentPreview = await heard("instrument preview", null, {});
    field("clear").click();
    await settled(() => !instrument().loaded && instrument().originalPitch === 60 && caption() === "The instrument: no sample", "the instrument cleared");
    await step("instrument cleared", { pitch: shown("originalPitch"), mode: field("noteMode").value, disabled: field("preview").disabled });
    await step("done", { wavs: wavs, problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// Where the page put its controls, once it has laid itself out in the window.
const char* const layoutSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  await page.ready;
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  window.lumivarex.call("sessionStep", { what: "layout", data: {
    w: innerWidth, h: innerHeight,
    scrollW: document.documentElement.scrollWidth, scrollH: document.documentElement.scrollHeight,
    fontPx: parseFloat(getComputedStyle(document.documentElement).fontSize),
    presetSelect: box("presetSelect"), undo: box("undo"), keyboard: box("keyboard"), scope: box("scope"), graph: box("graph"),
    problems: page.problems() } });
})();
)JS";

// Goes from a fresh editor to a saved preset in one session, then opens a second page on the same
// synthesizer. The first part proves that the page's controls reach the engine and are heard; the
// second, that what was saved is found again by a page that shares nothing with the first but the
// processor and the library.
TEST (EditorPageOnScreen, APersonMakesPlaysAndSavesASoundInThePage)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto synth = std::make_unique<SynthProcessor>();   // too large for the stack
    auto& processor = *synth;
    // Comes before the page opens, since the test renders in the middle of the script's steps and
    // the processor has to be ready for audio by then.
    processor.prepareToPlay (sampleRate, blockSize);

    {
        // The surrounding braces end this page before the second is opened. The reopened page can
        // then have its preset and Filter from the synthesizer alone, not from anything the first
        // page still holds.
        PageSession session (processor, firstSession, 1200, 760);
        auto* step = session.next();
        // These two assertions recur at the steps of these tests, in this order. Null means that
        // nothing came in time and must stop the test before the pointer is used; a wrong name is
        // mostly "failed", and the printed data then says why.
        ASSERT_NE (step, nullptr) << "the page never reached its first step";
        ASSERT_EQ (step->what, "opened") << json (step->data);
        EXPECT_EQ (step->data["preset"].toString(), "Simple Sine");
        EXPECT_EQ ((int) step->data["oscillatorCards"], 1);
        EXPECT_EQ (json (step->data["edges"]), R"(["osc-0>master-out"])");
        EXPECT_EQ (json (step->data["graphNodes"]), R"(["osc-0", "master-out"])");
        // On screen once the web view has painted: the keyboard's black keys and the oscillator's box.
        const auto shot = session.window->captureWhen ([] (const juce::Image& s)
                                                       { return countNear (s, blackKey) > 2000 && countNear (s, oscillatorBox) > 800; }, 20000);
        // Saved before the expectations, so that a failing count leaves the picture that explains
        // it. The counts are taken again on this image because the capture comes back after its
        // time limit too.
        test::saveScreenshot (shot, "editor-page-opened");
        EXPECT_GT (countNear (shot, blackKey), 2000) << "no keyboard on screen";
        EXPECT_GT (countNear (shot, oscillatorBox), 800) << "no oscillator in the graph";
        // Resumed once the capture is done: the script goes straight on to insert a Filter, and
        // the untouched graph would no longer be there to look at.
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "playing") << json (step->data);
        EXPECT_EQ (step->data["filter"]["type"].toString(), "Filter");
        // The script armed its recording before reporting this step and stops it after the answer,
        // so this second is the whole of the recording later read as "open".
        render (processor, 1.0);
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "filtered") << json (step->data);
        // The cutoff travels as a position along the slider, bent by the parameter's skew, and is
        // turned back into hertz on arrival. The 2 Hz of tolerance cover that conversion; the text
        // beside the slider is rounded and compared exactly.
        EXPECT_NEAR ((double) step->data["params"][0], 200.0, 2.0);
        EXPECT_EQ (step->data["cutoffShown"].toString(), "200 Hz");
        render (processor, 1.0);
        // The selected Filter framed in the accent colour.
        const auto framed = session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, accent) > 700; }, 20000);
        test::saveScreenshot (framed, "editor-page-filter-selected");
        EXPECT_GT (countNear (framed, accent), 700) << "the selected node is not framed";
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "done") << json (step->data);

        // The page's recordings: A4 before and after the filter; the filter at 200 Hz takes most of it away.
        const auto open = heard (step->data["open"].toString());
        const auto filtered = heard (step->data["filtered"].toString());
        // Checked on both recordings before the levels are compared: the filter should weaken the
        // note and not replace it, so the strongest frequency has to remain A4.
        EXPECT_NEAR ((double) open["peakHz"], 440.0, 6.0);
        EXPECT_NEAR ((double) filtered["peakHz"], 440.0, 6.0);
        EXPECT_GT ((double) open["rms"], 0.01) << "nothing heard through the open filter";
        // The note lies a little more than an octave above the cutoff, log2(440 / 200) = 1.14.
        // Asking for less than half the amplitude demands a clear drop without tying the test to
        // the filter's exact slope. The amplitude at 440 Hz is used so that other sound can't hide
        // the loss.
        EXPECT_LT ((double) filtered["at440"], (double) open["at440"] * 0.5) << json (open) << json (filtered);
        EXPECT_EQ (json (step->data["problems"]), "[]");
        EXPECT_EQ ((int) step->data["openCalls"], 0);
        step->resume (makeOkReply());
    }

    // A smaller window on the same processor, with no preset loaded by the test. The selected
    // name, the list and the chain's Filter must all come from what the synthesizer and its
    // library hold.
    PageSession again (processor, secondSession, 800, 500);
    // The script makes this report without waiting for an answer and does nothing afterwards, so
    // the step is left without a resume.
    const auto* step = again.next();
    ASSERT_NE (step, nullptr);
    EXPECT_EQ (step->data["selected"].toString(), "Filtered Sine") << json (step->data);
    EXPECT_TRUE (step->data["names"].getArray()->contains ("Simple Sine")) << json (step->data);
    EXPECT_EQ (json (step->data["nodes"]), R"(["Filter"])");
    EXPECT_EQ (json (step->data["problems"]), "[]");
}

// Reads the results from the model and the MIDI mapping, with no audio rendered; that is why the
// processor isn't prepared here. One session covers three separate edits, and the script waits for
// all calls to be answered before it reports them together.
TEST (EditorPageOnScreen, ModulationOscillatorsAndMidiLearnFromThePageReachTheEngine)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    PageSession session (*processor, modulationSession, 1000, 560);
    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "routed") << json (step->data);
    // The position in this list is the parameter number a route stores. The script picks the value
    // "1", so the edge's toParamIdx and the engine's entry 1 further down must both mean Pitch;
    // inserting a name before it would shift that meaning.
    EXPECT_EQ (json (step->data["offered"]), R"(["Level", "Pitch", "Fine", "Shape", "Unison", "Warp"])");
    EXPECT_EQ (step->data["edge"]["toId"].toString(), "osc-0");
    EXPECT_EQ ((int) step->data["edge"]["toParamIdx"], 1);
    // The backslash is meant literally in this raw string: the value has been turned into JSON
    // text, where the middle dot is written as an escape, and the comparison is with that text.
    EXPECT_EQ (json (step->data["routes"]), R"(["OSC 1 \u00b7 Pitch"])");
    EXPECT_EQ (json (step->data["problems"]), "[]");

    // The route reached the engine: the oscillator's pitch modulation follows the node.
    const auto& mods = processor->model().oscData.getOscParamMods (0);
    EXPECT_TRUE (mods[1].enabled && mods[1].fromModulationNode);
    // Entry 0, the level, has to stay off. A route that reached the engine with its parameter
    // number lost would most likely land there, and the check of entry 1 alone wouldn't show it.
    EXPECT_FALSE (mods[0].enabled);

    // The numbering differs by layer: the second oscillator is index 1 in the model and osc-1 in
    // the graph, while its parameters start with osc_2. The checks here cross that boundary, so an
    // error of one would show.
    EXPECT_TRUE (processor->model().isOscEnabled (1));
    EXPECT_EQ (processor->model().visibleOscCount, 2);
    EXPECT_EQ (processor->engine().midiMappings.getArmedParamId(), "osc_2_level");
    EXPECT_EQ (step->data["status"].toString(), "Move a MIDI controller for osc2 Level (Esc stops)");
    // The status does not push the toolbar onto a second row.
    EXPECT_NEAR ((double) step->data["bar"][0], (double) step->data["bar"][1], 0.5);
    // The added oscillator is heard: it starts at the first oscillator's level, not silent.
    EXPECT_NEAR (processor->parameters.getRawParameterValue ("osc_2_level")->load(), 0.7f, 1.0e-3f);
    step->resume (makeOkReply());
}

// Each edit in the master rack panel reaches the engine's rack, and the slot's Gain is heard.
TEST (EditorPageOnScreen, TheMasterRackPanelEditsTheEnginesRack)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    // A reference into the live model, not a copy. After each step it shows the rack as the page's
    // latest edits left it, so the same name can be checked again without being fetched anew.
    const auto& rack = processor->model().masterFxSlots;
    PageSession session (*processor, masterRackSession, 1200, 760);

    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "playing") << json (step->data);
    ASSERT_EQ (rack.slotCount, 2);
    // The script added the Gain first and the Filter second, moved the Filter up and then switched
    // it off. A disabled Filter in slot 0 with an enabled Gain after it shows that the move took
    // effect and that the switch acted on the slot's new position.
    EXPECT_EQ (rack.slots[0].type, (int) NodeType::Filter);
    EXPECT_FALSE (rack.slots[0].enabled);
    EXPECT_EQ (rack.slots[1].type, (int) NodeType::Gain);
    EXPECT_TRUE (rack.slots[1].enabled);
    // Captured as the loud recording, with the Filter bypassed and the Gain still as it was added.
    // It is the reference against which the lowered Gain is measured at the end.
    render (*processor, 1.0);
    step->resume (makeOkReply());

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "lowered") << json (step->data);
    // The script puts the slider at 0.125 of its travel and waits for a gain of 0.25, which fits a
    // straight range from 0 to 2. A quarter is exact in binary, and the script can therefore wait
    // for equality.
    EXPECT_FLOAT_EQ (rack.slots[1].p[0], 0.25f);
    EXPECT_EQ (json (step->data["shown"]), R"(["1. Filter", "2. Gain"])");
    EXPECT_EQ (step->data["legend"].toString(), juce::String::fromUTF8 ("Slot 2 \u00b7 Gain"));
    // Rendered ahead of the capture; the recording is already armed, and the screen shows the same
    // frame before and after the sound.
    render (*processor, 1.0);
    // The selected slot (the Gain) framed in the accent colour, where the page says its row is.
    const auto& b = step->data["frame"];
    // The box's corners are cut to whole pixels, then widened by three on each side. That takes in
    // a border painted on or just outside the row's edge, which the cut could otherwise lose.
    const auto row = juce::Rectangle<int>::leftTopRightBottom ((int) b[0], (int) b[1], (int) b[2], (int) b[3]).expanded (3);
    const auto framedInRow = [row] (const juce::Image& s) { return test::countNear (s, row, accent, 6); };
    // Counts within the row's own area and not over the window, because the same accent is used on
    // other controls. The wait allows for the web view painting some time after the page has
    // changed its elements.
    const auto shot = session.window->captureWhen ([&] (const juce::Image& s) { return framedInRow (s) > 600; }, 20000);
    test::saveScreenshot (shot, "editor-page-master-rack");
    EXPECT_GT (framedInRow (shot), 600) << "the selected slot is not framed: " << json (b);
    step->resume (makeOkReply());

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "done") << json (step->data);
    // Removing the slot titled 1 takes the Filter out, and the Gain moves from index 1 to index 0.
    // Its value must come along, or the removal would have shifted the types but not their
    // settings.
    ASSERT_EQ (rack.slotCount, 1);
    EXPECT_EQ (rack.slots[0].type, (int) NodeType::Gain);
    EXPECT_FLOAT_EQ (rack.slots[0].p[0], 0.25f);
    EXPECT_EQ (json (step->data["shown"]), R"(["1. Gain"])");
    // Only the types a master slot takes are offered.
    EXPECT_TRUE (step->data["types"].getArray()->contains ("Reverb"));
    EXPECT_FALSE (step->data["types"].getArray()->contains ("Sample Rack"));
    EXPECT_EQ (json (step->data["problems"]), "[]");

    // A4 through the switched-off Filter, then the Gain at a quarter: the same pitch, a quarter of the level.
    const auto loud = heard (step->data["loud"].toString());
    const auto quiet = heard (step->data["quiet"].toString());
    EXPECT_NEAR ((double) loud["peakHz"], 440.0, 6.0);
    EXPECT_NEAR ((double) quiet["peakHz"], 440.0, 6.0);
    EXPECT_GT ((double) loud["rms"], 0.01) << "nothing heard through the rack";
    // The Filter is off in both recordings and the same key is held, so the Gain is the one
    // difference. A ratio near 0.25 shows that the value is applied to the sound and not merely
    // stored.
    EXPECT_NEAR ((double) quiet["at440"] / (double) loud["at440"], 0.25, 0.03) << json (loud) << json (quiet);
    step->resume (makeOkReply());
}

// The steps of `workSplit` (after "dry", up to "removed"), the engine's split node `node()` and its
// branches checked at each one and the form looked at on screen once the first branch holds a Gain.
void followSplitForm (PageSession& session, SynthProcessor& processor, const std::function<const NodeRecord&()>& node,
                      const char* screenshotName)
{
    // Looked up by the node's id whenever it is called, so that the counts are those of the
    // moment. The split doesn't exist yet when this helper starts, and for the same reason the
    // node itself is passed in as a function and not as a record taken beforehand.
    const auto branches = [&] { return findSplitRack (processor.model(), node().id); };
    Step* step = nullptr;
    // The assignment inside the assertion replaces the pointer with the new step, as the old one
    // may be stale once the page has reported again. If it is null, just this helper returns; the
    // callers ask HasFatalFailure afterwards.
    ASSERT_NE (step = session.expect ("both"), nullptr);
    ASSERT_EQ (node().type, (int) NodeType::FxSplit);
    EXPECT_EQ ((int) node().fxs_mode, 0);
    // A new split uses three bands; the whole-signal mode feeds two branches.
    EXPECT_EQ (json (step->data["firstLegends"]), R"(["Low", "Mid", "High"])");
    EXPECT_EQ (json (step->data["legends"]), R"(["Branch 1", "Branch 2"])");
    // Four modes are offered, of which the script chooses value 0, where both branches are fed the
    // whole signal. The ratios in expectSplitHeard depend on that choice.
    EXPECT_EQ (step->data["modes"].size(), 4);
    render (processor, 1.0);
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("quarter"), nullptr);
    // An assertion, since the lines that follow read the first entry of branch 0. The second
    // branch must still be empty, which shows that the button's branch number reached the engine.
    ASSERT_EQ (branches().nodeCount[0], 1);
    EXPECT_EQ (branches().nodeCount[1], 0);
    EXPECT_EQ (branches().branches[0][0].type, (int) NodeType::Gain);
    EXPECT_FLOAT_EQ (branches().branches[0][0].p[0], 0.25f);
    // Both flags are read, so a mute applied to the wrong branch or to both would be caught.
    EXPECT_TRUE (node().fxs_mute[1]);
    EXPECT_FALSE (node().fxs_mute[0]);
    EXPECT_EQ (json (step->data["shown"]), R"(["1. Gain"])");
    EXPECT_EQ (step->data["gainShown"].toString(), "0.25");
    render (processor, 1.0);
    // Once painted where the page says they are: the first branch's sliders and the second
    // branch's ticked Mute box, both in the controls' blue.
    const auto areaOf = [&] (const char* key)
    {
        // Cuts the page's fractional corners to whole pixels, which is close enough for counting a
        // colour inside a control.
        const auto& b = step->data[key];
        return juce::Rectangle<int>::leftTopRightBottom ((int) b[0], (int) b[1], (int) b[2], (int) b[3]);
    };
    // The tolerance of 40 is wider than elsewhere. Sliders and a tick box are small and their
    // edges are smoothed, so few of their pixels have exactly the accent colour; the narrow areas
    // keep this looseness from counting other things.
    const auto blueIn = [] (const juce::Image& s, juce::Rectangle<int> area) { return test::countNear (s, area, accent, 40); };
    // Both controls have to be painted in the same capture. Waiting for one alone could accept a
    // frame taken while the other was still being drawn.
    const auto painted = [&] (const juce::Image& s) { return blueIn (s, areaOf ("frame")) > 100 && blueIn (s, areaOf ("mute")) > 20; };
    const auto shot = session.window->captureWhen (painted, 20000);
    test::saveScreenshot (shot, screenshotName);
    EXPECT_GT (blueIn (shot, areaOf ("frame")), 100) << "the branch's sliders are not on screen: " << json (step->data["frame"]);
    EXPECT_GT (blueIn (shot, areaOf ("mute")), 20) << "the second branch is not shown muted: " << json (step->data["mute"]);
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("half"), nullptr);
    // The branch's own gain goes to 2, on top of the Gain effect at 0.25 inside it. Their product,
    // 0.5, is the level expected of this step's recording. The other branch has to keep its gain
    // of 1.
    EXPECT_FLOAT_EQ (node().fxs_gain[0], 2.0f);
    EXPECT_FLOAT_EQ (node().fxs_gain[1], 1.0f);
    render (processor, 1.0);
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("soloed"), nullptr);
    // Solo doesn't clear mute: the second branch has both flags set at once. The recording of this
    // step must nevertheless have the full dry level, so solo has the last word over mute.
    EXPECT_TRUE (node().fxs_solo[1]);
    EXPECT_TRUE (node().fxs_mute[1]);
    render (processor, 1.0);
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("removed"), nullptr);
    // With the Gain removed the first branch is empty again and the form says so. No sound is
    // taken at this step; the session goes straight on from the answer.
    EXPECT_EQ (branches().nodeCount[0], 0);
    EXPECT_TRUE (step->data["hint"].toString().startsWith ("No effects")) << json (step->data);
    step->resume (makeOkReply());
}

// What `workSplit`'s steps recorded against the dry A4: each branch gets the whole signal, so both
// branches add up; the Gain at a quarter with the second muted; the branch's own gain doubling
// that; the soloed second branch alone though muted.
void expectSplitHeard (const juce::var& wavs)
{
    const auto dry = heard (wavs["dry"].toString());
    EXPECT_NEAR ((double) dry["peakHz"], 440.0, 6.0);
    // The ratios divide by the dry recording's level at 440 Hz. Silence there would make them
    // meaningless, so the helper stops here.
    ASSERT_GT ((double) dry["rms"], 0.01) << "nothing heard";
    // With the dry level as 1: both branches give 1 + 1 = 2; the first through its Gain gives
    // 0.25; the branch's own gain makes that 0.25 x 2 = 0.5; the soloed second branch passes the
    // signal unchanged, 1.
    const std::pair<const char*, double> expected[] { { "both", 2.0 }, { "quarter", 0.25 }, { "half", 0.5 }, { "soloed", 1.0 } };
    for (const auto& [name, ratio] : expected)
    {
        const auto got = heard (wavs[name].toString());
        EXPECT_NEAR ((double) got["peakHz"], 440.0, 6.0) << name;
        // The tolerance is 5 % of the expected ratio, so the small ones are judged as strictly as
        // the large: 0.1 around 2.0, but 0.0125 around 0.25.
        EXPECT_NEAR ((double) got["at440"] / (double) dry["at440"], ratio, ratio * 0.05) << name << json (got) << json (dry);
    }
}

// The FX Split slot's branches, flags and mode, and a master effect's settings block, each set in
// the master rack panel, reach the engine's rack and are heard.
TEST (EditorPageOnScreen, TheMasterRackPanelEditsSplitBranchesAndEffectSettings)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    const auto& rack = processor->model().masterFxSlots;
    // Two texts are joined because the branch-editing steps are shared with the chain version of
    // this test. The tools go first, since the session calls holdA4 and workSplit from them.
    PageSession session (*processor, juce::String (splitTools) + splitSession, 1200, 760);

    auto* step = session.expect ("dry");
    ASSERT_NE (step, nullptr);
    // The dry note is recorded while the rack is still empty. It is the reference for the later
    // recordings, so nothing may have been added before it.
    EXPECT_EQ (rack.slotCount, 0);
    render (*processor, 1.0);
    step->resume (makeOkReply());

    // Passes a function that returns the first slot as it stands at each call. The same helper
    // serves a node in an oscillator's chain, where the record lives elsewhere in the model.
    followSplitForm (session, *processor, [&]() -> const NodeRecord& { return rack.slots[0]; }, "editor-page-master-split");
    // A fatal failure inside the helper ended just the helper. Going on would mean waiting a
    // minute at a time for steps that the halted script isn't going to send.
    if (HasFatalFailure())
        return;
    EXPECT_EQ (rack.slotCount, 1);

    ASSERT_NE (step = session.expect ("compressed"), nullptr);
    ASSERT_EQ (rack.slotCount, 2);
    EXPECT_EQ (rack.slots[1].type, (int) NodeType::VintageCompressorZ);
    EXPECT_EQ (step->data["legend"].toString(), "Vintage Compressor - Z settings");
    // Recorded after the compressor was added but before its output gain is touched. The
    // comparison at the end uses this recording and not the dry one, so whatever the compressor
    // does to the level by itself drops out.
    render (*processor, 1.0);
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("quieter"), nullptr);
    EXPECT_FLOAT_EQ (rack.slots[1].vz_outputGainDb, -12.0f);
    EXPECT_EQ (step->data["shown"].toString(), "-12.0 dB");
    render (*processor, 1.0);
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("done"), nullptr);
    EXPECT_EQ (json (step->data["problems"]), "[]");
    // The script gathers its recordings in one object and sends them with the last step, so the
    // sound is analysed here, after the last edit has been checked.
    const auto& wavs = step->data["wavs"];
    expectSplitHeard (wavs);
    // The compressor's output gain at -12 dB: a quarter of the level it had.
    const auto compressed = heard (wavs["compressed"].toString());
    const auto quieter = heard (wavs["quieter"].toString());
    EXPECT_GT ((double) compressed["rms"], 0.01);
    // -12 dB is a factor of 10^(-12 / 20) = 0.251. The gain acts on the compressor's output, so
    // the input level and the compression are the same in both recordings and the ratio shows the
    // gain alone.
    EXPECT_NEAR ((double) quieter["at440"] / (double) compressed["at440"], std::pow (10.0, -12.0 / 20.0), 0.02) << json (compressed) << json (quieter);
    step->resume (makeOkReply());
}

// The same branch editor in the selected chain node's form: an FX Split node in the oscillator's
// chain gets its mode, flags and branch effects from it, and the oscillator sounds accordingly.
TEST (EditorPageOnScreen, TheSelectedChainSplitNodesFormEditsItsBranches)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    // Stays bound to the first oscillator's chain in the model, so the node that the script
    // inserts later is visible through it.
    const auto& chain = processor->model().chains[0];
    PageSession session (*processor, juce::String (splitTools) + chainSplitSession, 1200, 760);

    auto* step = session.expect ("dry");
    ASSERT_NE (step, nullptr);
    // The oscillator is wired directly to the output at this point. The script needs that wire, as
    // it inserts the split on the connection between the two.
    EXPECT_EQ (chain.usedNodeCount(), 0);
    render (*processor, 1.0);
    step->resume (makeOkReply());

    // The same steps and the same expected engine state as in the master rack, with the record
    // taken from the chain. The split's branches are found through the node's id in both cases.
    followSplitForm (session, *processor, [&]() -> const NodeRecord& { return chain.nodes[0]; }, "editor-page-chain-split");
    if (HasFatalFailure())
        return;
    EXPECT_EQ (chain.usedNodeCount(), 1);
    EXPECT_EQ (processor->model().masterFxSlots.slotCount, 0) << "the chain's split edited the master rack";

    // The form drawn again around the focused button that changed the branch, the focus kept.
    ASSERT_NE (step = session.expect ("refocused"), nullptr);
    // The removal step left this branch with none, so one effect means that the focused button
    // added exactly once.
    EXPECT_EQ (findSplitRack (processor->model(), chain.nodes[0].id).nodeCount[0], 1);
    // The form is rebuilt after a change to the branch, which gives it new elements. The key of
    // the focused element shows that the focus was put on the new copy of the same button, so that
    // a person using the keyboard can press it again.
    EXPECT_EQ (step->data["focused"].toString(), "split-0-add");
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("done"), nullptr);
    EXPECT_EQ (json (step->data["problems"]), "[]");
    expectSplitHeard (step->data["wavs"]);
    step->resume (makeOkReply());
}

// A browser file reaches the rack cell and the drum slot the page's target row names. The refresh's
// scan is held back until the page has listed the folder, as a large folder or a busy machine
// makes it: the list shows the file once the scan has stored it.
TEST (EditorPageOnScreen, TheSampleBrowserLoadsAFileIntoTheSelectedNode)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const auto root = test::getTestHome().getChildFile ("Samples");
    const auto file = test::writeAudioFile (root.getChildFile ("loop.wav"), { ".wav", 1, 48000.0, 4800, 16 });
    // A Latin-1 name from an old disk: not listed, but the list says so.
    const auto latin1 = (root.getFullPathName() + "/caf").toStdString() + "\xe9.wav";
    // The POSIX calls are used because the name has a lone 0xE9 byte, which isn't valid UTF-8, and
    // a juce::File would hold its path as Unicode text. The result is 0 only if both calls worked,
    // since closing the -1 of a failed open fails as well.
    ASSERT_EQ (::close (::open (latin1.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    auto processor = std::make_unique<SynthProcessor>();
    // Collects the scans that the page asked for, to be started by hand. It is declared before the
    // session, so that the wrapper in the function table, which refers to it, is gone before it
    // is.
    std::vector<std::function<void()>> heldScans;
    const auto holdScans = [&heldScans] (NativeFunctionRegistry& table)
    {
        // The original function is copied out of the table before an entry of the same name takes
        // its place; afterwards a lookup would find the wrapper itself.
        const auto scan = table.find ("sampleBrowserRefreshTree")->custom;
        table.addCustom ("sampleBrowserRefreshTree",
                         [&heldScans, scan] (SynthProcessor& p, WebBridge& bridge, const NativeArgs& args, NativeCompletion completion)
                         {
                             // The processor and the bridge live as long as the session and are
                             // kept by reference, but the arguments belong to this call and are
                             // copied. The scan gets an empty completion because the page's own
                             // call has been answered by the time it runs.
                             heldScans.push_back ([&p, &bridge, args, scan] { scan (p, bridge, args, [] (const juce::var&) {}); });
                             // Answers at once as if a scan had begun. The page then lists the
                             // folder while nothing has been stored for it, which is the order of
                             // events this test is about.
                             completion (makeJsonObject ({ { "ok", true }, { "scanning", true } }));
                         });
    };
    PageSession session (*processor, sampleLoadSession, 1200, 760, holdScans);

    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "opened") << json (step->data);
    EXPECT_TRUE (step->data["target"].toString().startsWith ("Select a Sample Rack")) << json (step->data);
    // The folder's path goes to the script inside the reply. The script can't know it beforehand,
    // as the test home is decided on this side.
    step->resume (makeOkDataReply (makeJsonObject ({ { "root", root.getFullPathName() } })));

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "listed") << json (step->data);
    // Zero entries prove that the folder was listed before the scan. Without this the later
    // success might just mean that the listing happened to come second.
    EXPECT_EQ ((int) step->data["entries"], 0) << "the folder was listed from a tree stored before";
    ASSERT_EQ (heldScans.size(), 1u);
    // The scan runs here, while the page waits in its "listed" step. The script doesn't press
    // Refresh again, so the file can appear in the list only through what the page is told about
    // the scan.
    heldScans[0]();
    step->resume (makeOkReply());

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "loaded") << json (step->data);
    EXPECT_TRUE (step->data["rackTarget"].toString().startsWith ("Into ")) << json (step->data);
    EXPECT_EQ (step->data["status"].toString(), "Loaded loop.wav");
    EXPECT_EQ (step->data["unlisted"].toString(), "1 entry here not shown: the name is not UTF-8 text; rename to load");
    // Once painted: the selected Drums node framed in the accent colour.
    const auto shot = session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, accent) > 700; }, 20000);
    test::saveScreenshot (shot, "editor-page-sample-load");
    EXPECT_GT (countNear (shot, accent), 700) << "the selected node is not framed";
    EXPECT_EQ (json (step->data["problems"]), "[]");
    const auto& chain = processor->model().chains[0];
    // The script adds two nodes and the chain holds three, because a Drums node comes with a Gain
    // of its own. The order matters to the lines below: the rack is node 0 and the kit node 1.
    ASSERT_EQ (chain.usedNodeCount(), 3);
    expectEveryChainNodeShown (*processor, step->data["graph"]);
    // The node record holds just a slot number; the cells and their files live in a bank of the
    // model. The kit further down is reached in the same way.
    const auto* rack = processor->model().sampleRackBank.getRack (chain.nodes[0].sampleRackSlot);
    ASSERT_NE (rack, nullptr);
    // The page's choice "2" is the third cell, counted from zero. Cell 0 is checked as well,
    // because a load that lost its cell number would most likely end there.
    EXPECT_EQ (rack->cells[2].filePath, file.getFullPathName());
    EXPECT_TRUE (rack->cells[0].filePath.isEmpty());
    const auto* kit = processor->model().drumKitBank.getKit (chain.nodes[1].drumsSlot);
    ASSERT_NE (kit, nullptr);
    // Piece 3 and sample 1, counted from zero, are the ones the script chose. The name is the
    // file's without its extension, and the audio must be present in that sample slot while the
    // one before it stays empty.
    EXPECT_EQ (kit->pieces[3].displayName[1], "loop");
    EXPECT_NE (kit->slotAudio[3][1], nullptr);
    EXPECT_EQ (kit->slotAudio[3][0], nullptr);
    const auto linkA = root.getChildFile ("link-loop.wav"), linkB = root.getChildFile ("link-loop-back.wav");
    // Two links that name each other, so following them leads to no file. They are made now, after
    // the folder was scanned and its list checked, and so have no part in the count of hidden
    // entries above.
    ASSERT_TRUE (linkA.createSymbolicLink (linkB, true) && linkB.createSymbolicLink (linkA, true));
    step->resume (makeOkReply());

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "refused") << json (step->data);
    // The reason is shown twice: under the browser, where the load was asked for, and on the
    // general status line. Both must name the file, since a bare reason wouldn't tell which of
    // several loads was refused.
    EXPECT_EQ (step->data["loadStatus"].toString(), "link-loop.wav cannot be loaded: its links lead round in a loop");
    EXPECT_EQ (step->data["status"].toString(), "link-loop.wav cannot be loaded: its links lead round in a loop");
    // Once painted: the status line's error text, longer with the file's name, reaches left of
    // where the call's own refusal began.
    const juce::Colour bad (0xffd64545);
    // The tolerance of 40 is for text: thin strokes are smoothed into the background, and few
    // pixels of a letter have the full error colour.
    const auto statusLeft = [bad] (const juce::Image& s) { return test::countNear (s, { 0, 0, 925, 80 }, bad, 40); };
    const auto refusedShot = session.window->captureWhen ([&] (const juce::Image& s) { return statusLeft (s) > 50; }, 20000);
    test::saveScreenshot (refusedShot, "editor-page-sample-refused");
    EXPECT_GT (statusLeft (refusedShot), 50) << "the status line does not show the named refusal";
    step->resume (makeOkReply());
}

// The graph as the page first draws it, once both nodes of chain 0 have their boxes.
const char* const firstGraphSession = R"JS(
(async function () {
  const chainBoxes = () => Object.keys(graphBoxes().nodes).filter((id) => id.startsWith("chain-0-")).length;
  try {
    await window.lumivarexPage.ready;
    await until(() => chainBoxes() === 2, "the chain's boxes");
    await step("drawn", { graph: graphBoxes() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack) });
  }
})();
)JS";

// Builds the chain directly in the model, so the nodes reach the page without a position on the
// canvas, and then checks that the page finds room for them by itself, also around a box that
// stands in the way.
TEST (EditorPageOnScreen, ChainNodesWithoutAStoredPlaceGetBoxesOfTheirOwn)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    // A chain made outside the page: its nodes have no place on the canvas, and the master output
    // was moved to where the first of them would go.
    auto& chain = getChainForEdit (processor->model(), 0);
    // The two nodes are filled in and counted by hand on the record from getChainForEdit, and the
    // change is then handed back through commitChainEdit. Nothing here gives them a place in the
    // graph, which is the situation wanted.
    chain.nodes[0] = makeNewChainNode (NodeType::Filter);
    chain.nodes[1] = makeNewChainNode (NodeType::Gain);
    chain.nodeCount = 2;
    commitChainEdit (processor->model(), 0, chain);
    // Set before the page opens, so that its very first drawing has to deal with the conflict and
    // no later move can hide it.
    processor->model().graphModel.setNodePosition (masterOutNodeId, 250.0f, 40.0f);
    PageSession session (*processor, firstGraphSession, 1200, 760);

    auto* step = session.expect ("drawn");
    ASSERT_NE (step, nullptr);
    // Also compares against the boxes of the oscillator and the output, and so covers the moved
    // output too; the next line makes sure that the output was among the boxes at all.
    expectEveryChainNodeShown (*processor, step->data["graph"]);
    EXPECT_TRUE (step->data["graph"]["nodes"].hasProperty (masterOutNodeId)) << json (step->data);
    // For a person to look at, once the graph is painted.
    const auto shot = session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, oscillatorBox) > 800; }, 20000);
    test::saveScreenshot (shot, "editor-page-unplaced-nodes");
    step->resume (makeOkReply());
}

// The host prepares at a rate at which the effects no longer fit: no call of the page's was
// refused, and still the status line says what was left out.
const char* const noticeSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const status = () => document.getElementById("status");
  try {
    await page.ready;
    await step("opened", {});
    await until(() => status().textContent.startsWith("prepared at"), "the notice in the status line");
    await step("noticed", { status: status().textContent, error: status().className === "error" });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// The message here doesn't follow from anything the page did. The page is opened first and the
// host's preparation comes while it waits, so the text must be brought to a page that is already
// running.
TEST (EditorPageOnScreen, TheStatusLineSaysWhichEffectsAPreparationLeftOut)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    auto& chain = getChainForEdit (processor->model(), 0);
    // A chain with a single Delay, put in place before the page opens. It is the effect that the
    // small memory budget will leave no room for.
    chain.nodes[0] = makeNewChainNode (NodeType::Delay);
    chain.nodeCount = 1;
    commitChainEdit (processor->model(), 0, chain);
    PageSession session (*processor, noticeSession, 1200, 760);

    auto* step = session.expect ("opened");
    ASSERT_NE (step, nullptr);
    processor->model().setMemoryBudget (size_t { 4 } << 20);   // the Delay in every voice takes more
    // The budget of 4 x 2^20 bytes, 4 MiB, is set first because the effects are fitted into it
    // during the preparation. In the other order the preparation would go by the larger budget and
    // leave nothing out.
    processor->prepareToPlay (48000.0, 512);
    step->resume (makeOkReply());

    step = session.expect ("noticed");
    ASSERT_NE (step, nullptr) << "the page never showed the notice";
    // Compared with the model's own notice, so the wording may change freely as long as it starts
    // with "prepared at", the words the script waits for.
    EXPECT_EQ (step->data["status"].toString(), processor->model().latestNotice().text);
    EXPECT_TRUE ((bool) step->data["error"]);
    const auto shot = session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, oscillatorBox) > 800; }, 20000);
    test::saveScreenshot (shot, "editor-page-effects-left-out");
    step->resume (makeOkReply());
}

// A folder whose scan outlasts the page's Refresh: the list is filled when the scan ends.
const char* const slowScanSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const listed = () => document.querySelectorAll("#browserList li").length;
  try {
    await page.ready;
    const opened = await step("opened", {});
    await lx.call("sampleBrowserSetRoot", { rootPath: opened.data.root });
    document.getElementById("browserRefresh").click();
    await until(() => listed() > 0 && page.openCalls() === 0, "the folder's files");
    await step("listed", { listed: listed(), first: document.querySelector("#browserList li").textContent, problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// Uses the regular refresh with a folder large enough to keep it busy, where the test with the
// held scan controls the moment by hand. The page must fill its list when the scan ends, without a
// second press of Refresh.
TEST (EditorPageOnScreen, TheSampleBrowserListsAFolderWhoseScanEndsAfterTheRefresh)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const auto root = test::getTestHome().getChildFile ("Samples");
    // Enough files that the scan is still running when the page asks for the folder.
    for (int i = 0; i < 3000; ++i)
        root.getChildFile ("Pack " + juce::String (i / 100)).getChildFile ("hit" + juce::String (i) + ".wav").create();
    // The files are in place before the synthesizer is built, so their creation doesn't run
    // alongside the scan.
    auto processor = std::make_unique<SynthProcessor>();
    PageSession session (*processor, slowScanSession, 1200, 760);

    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "opened") << json (step->data);
    step->resume (makeOkDataReply (makeJsonObject ({ { "root", root.getFullPathName() } })));

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "listed") << json (step->data);
    // 3000 files at a hundred a folder, by i / 100, make the folders Pack 0 to Pack 29. The list
    // shows the top level of the folder, hence 30 and not 3000.
    EXPECT_EQ ((int) step->data["listed"], 30) << "one entry a pack folder";
    // Tests the end of the text, as the entry may show something before the folder's name.
    EXPECT_TRUE (step->data["first"].toString().endsWith ("Pack 0")) << json (step->data);
    EXPECT_EQ (json (step->data["problems"]), "[]");
    step->resume (makeOkReply());
}

// The pattern a person makes in the page is the node's pattern in the engine, and the oscillator the
// node drives plays it over the held note: B4, D5 and F5 over A4 in C major, never the A itself.
TEST (EditorPageOnScreen, AMidiNodePatternMadeInThePageIsPlayed)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    PageSession session (*processor, juce::String (midiNodeTools) + midiPatternSession, 1200, 760);

    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "playing") << json (step->data);
    // Refers into the stored step and is used until that step is resumed. The part after the next
    // report reads its data through the new pointer.
    const auto& d = step->data;
    EXPECT_TRUE ((bool) d["hintBefore"]) << "a new node says where its pattern plays and that it is not connected";
    EXPECT_FALSE ((bool) d["unroutedAfter"]);
    EXPECT_EQ (d["focused"].toString(), "cell:5:2") << "the grid lost the keyboard's place";
    // Each text is pitch, start, length and velocity, with 96 ticks to a beat. Pitches count scale
    // steps above the held note: over A in C major, 1, 3 and 5 are B, D and F. The clicked fourth
    // note took the length 72 and velocity 90 of the note edited just before it, where the first
    // two still have 96 and 100.
    EXPECT_EQ (json (d["clickedIn"]), R"(["1 0 96 100", "3 96 96 100", "5 192 72 90", "7 288 72 90"])");
    EXPECT_EQ (json (d["pattern"]), R"(["1 0 96 100", "3 96 96 100", "5 192 72 90"])");
    EXPECT_EQ (json (d["offered"]), R"(["osc-0"])") << "a MIDI node's notes go to what plays notes";
    // Three cells are lit for three notes. No cell is marked as a continuation, because the
    // longest note is 96 ticks and so fits its quarter-note cell.
    EXPECT_EQ ((int) d["on"], 3);
    EXPECT_EQ ((int) d["tails"], 0);
    EXPECT_EQ (d["sub"].toString(), "MIDI pattern");

    const auto& model = processor->model().graphModel;
    // The pattern is then read from the engine's record, so a form that shows the right notes but
    // didn't send them would fail here.
    ASSERT_EQ (model.midiNodes.size(), 1u);
    const auto& record = model.midiNodes[0];
    // The page's id is the engine's id in hexadecimal behind a prefix. Comparing the two makes
    // sure that the node edited in the form is the record examined here.
    EXPECT_EQ (d["id"].toString(), "midi-" + record.id.toHexString());
    EXPECT_EQ ((int) record.activeTab, 1);
    EXPECT_EQ ((int) record.mode, 2);
    EXPECT_EQ ((int) record.gridDivision, 1);
    EXPECT_EQ ((int) record.loopStartTicks, 0);
    // Four steps of a quarter note at 96 ticks each: 4 x 96 = 384, the end of the loop.
    EXPECT_EQ ((int) record.loopEndTicks, 384);
    struct Expected { int pitch, start, length, velocity; };
    const Expected expected[] = { { 1, 0, 96, 100 }, { 3, 96, 96, 100 }, { 5, 192, 72, 90 } };
    // The loop below reads three notes, so a shorter pattern has to stop the test first. A longer
    // one fails too: the note that was clicked in and out again must not remain.
    ASSERT_EQ (record.usedArpNoteCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ ((int) record.arpNotes[i].pitch, expected[i].pitch);
        EXPECT_EQ ((int) record.arpNotes[i].startTicks, expected[i].start);
        EXPECT_EQ ((int) record.arpNotes[i].lengthTicks, expected[i].length);
        EXPECT_EQ ((int) record.arpNotes[i].velocity, expected[i].velocity);
    }
    EXPECT_TRUE (std::any_of (model.edges.begin(), model.edges.end(),
                              [&] (const GraphEdge& e) { return e.fromId == d["id"].toString() && e.toId == "osc-0"; }));

    // At 120 beats a minute the four-beat loop lasts 2 s, so 2.5 s hold it once in full and the
    // start of its repeat.
    render (*processor, 2.5);
    // On screen: the grid with its two notes at velocity 100, the accent over white at 86 %.
    const auto& g = d["grid"];
    const auto grid = juce::Rectangle<int>::leftTopRightBottom ((int) g[0], (int) g[1], (int) g[2], (int) g[3]);
    // The page lets a note's strength follow its velocity: 0.35 + 0.65 x 100 / 127 = 0.862. The
    // colour on screen is therefore the accent moved 0.138 of the way to white, and this line
    // rebuilds it so that it can be counted.
    const auto loudNote = accent.interpolatedWith (juce::Colours::white, 1.0f - (0.35f + 0.65f * 100.0f / 127.0f));
    const auto notesShown = [&] (const juce::Image& s) { return test::countNear (s, grid, loudNote, 8); };
    const auto shot = session.window->captureWhen ([&] (const juce::Image& s) { return notesShown (s) > 200; }, 20000);
    test::saveScreenshot (shot, "editor-page-midi-pattern");
    EXPECT_GT (notesShown (shot), 200) << "no pattern notes on screen in " << json (g);
    step->resume (makeOkReply());

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "done") << json (step->data);
    EXPECT_EQ (json (step->data["problems"]), "[]");

    // The notes heard, window by window over the loud part of the recording.
    const auto windows = notesByWindow (step->data["played"].toString());
    // An empty list means that the recording was silent, and is told apart from wrong notes, which
    // the next assertions report.
    ASSERT_FALSE (windows.empty()) << "the node played nothing";
    std::map<int, int> notes;
    for (const int note : windows)
        ++notes[note];
    // Lists what was heard with the number of windows, such as "71 x9", for the messages of the
    // checks below; a bare mismatch in the count would say little about the sound.
    juce::String heardNotes;
    for (const auto& [note, windows] : notes)
        heardNotes << note << " x" << windows << "  ";
    // Exactly three different notes: a fourth would appear if the held A4, note 69, sounded as
    // well. This has to come before the loop below, because looking up a missing key in the map
    // would insert it and change the size.
    ASSERT_EQ (notes.size(), 3u) << heardNotes;
    // 71, 74 and 77 are B4, D5 and F5. Two windows are asked of each, so that a single misread
    // window at a change of note doesn't count as having heard it.
    for (const int note : { 71, 74, 77 })
        EXPECT_GE (notes[note], 2) << note << " not heard: " << heardNotes;
    step->resume (makeOkReply());
}

// Consecutive windows of one note as one run: the notes in the order they sounded, each with its
// number of windows; runs shorter than two windows (a change of note inside one) are left out.
std::vector<std::pair<int, int>> noteRuns (const std::vector<int>& windows)
{
    std::vector<std::pair<int, int>> runs;
    for (const int note : windows)
    {
        // Extends the current run while the note stays the same. The emptiness check comes first,
        // as back() on an empty vector is undefined.
        if (! runs.empty() && runs.back().first == note)
            ++runs.back().second;
        else
            runs.push_back ({ note, 1 });
    }
    // The short runs are removed after all runs are built, and what lies on either side isn't
    // joined up again: 60 60 62 60 60 gives two runs of 60 with two windows each. Two equal notes
    // in a row therefore remain visible as two.
    runs.erase (std::remove_if (runs.begin(), runs.end(), [] (const auto& r) { return r.second < 2; }), runs.end());
    return runs;
}

// The arpeggio, scale-step, octave, chord and device settings a person makes in the MIDI node's form
// are the node's in the engine, and the sound follows: over C4 E4 G4 held, a down and then an up
// arpeggio a beat a step; the chord on A4 plays A4 and A5 in its place.
TEST (EditorPageOnScreen, TheMidiNodeFormSetsArpeggioStepsChordsAndDevice)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    // Given to the model before the page opens. Together with "Any device" these make the three
    // choices that the script waits for in the form.
    processor->model().midiInputDeviceNames = { "Keys A", "Pads B" };
    PageSession session (*processor, juce::String (midiNodeTools) + midiSettingsSession, 1200, 760);
    const auto& model = processor->model().graphModel;
    // Besides the step's name this asks for exactly one MIDI node in the engine at each step,
    // because the checks read the vector's first entry and a stray second node would be a fault of
    // the form.
    const auto nextStep = [&] (const char* what) -> Step*
    {
        auto* step = session.next();
        if (step == nullptr || step->what != what || model.midiNodes.size() != 1)
        {
            ADD_FAILURE() << "expected " << what << ", got " << (step != nullptr ? step->what + " " + json (step->data) : juce::String ("nothing"));
            return nullptr;
        }
        return step;
    };
    Step* step = nullptr;

    ASSERT_NE (step = nextStep ("down"), nullptr);
    // Taken once the node exists, and kept through the test: the script makes no further MIDI node
    // and removes none, so the vector's storage isn't disturbed and the reference goes on showing
    // the current settings.
    const auto& record = model.midiNodes[0];
    EXPECT_EQ ((int) record.activeTab, 1);
    // The numbers are the values of the form's choices: mode 0 is the arpeggio, direction 1 is
    // down, and 96 ticks make a step of one beat. The note length stays 0, as this part of the
    // script doesn't touch it.
    EXPECT_EQ ((int) record.mode, 0);
    EXPECT_EQ ((int) record.arpDirection, 1);
    EXPECT_EQ ((int) record.stepDurationTicks, 96);
    EXPECT_EQ ((int) record.stepVelocity, 110);
    EXPECT_EQ ((int) record.noteLengthTicks, 0);
    EXPECT_EQ (json (step->data["legends"]), R"(["Arpeggio settings", "Pattern: scale steps above the held note, named as over C", "Chords: a key plays its chord in place of itself"])");
    // With a step every half second, 3.5 s give about seven notes. That is enough for each of the
    // three held keys to come round twice and for the five runs asked for below.
    render (*processor, 3.5);
    step->resume (makeOkReply());

    ASSERT_NE (step = nextStep ("up"), nullptr);
    EXPECT_EQ ((int) record.arpDirection, 0);
    EXPECT_EQ (step->data["shown"].toString(), "Up");
    render (*processor, 3.5);
    step->resume (makeOkReply());

    ASSERT_NE (step = nextStep ("scale steps"), nullptr);
    // This step and the next check stored settings alone and render nothing; the sound of the
    // modes is covered by the arpeggio before them and the chord after.
    EXPECT_EQ ((int) record.mode, 1);
    EXPECT_EQ ((int) record.stepCount, 4);
    EXPECT_EQ ((int) record.noteLengthTicks, 48);
    EXPECT_EQ ((int) record.arpReactionMode, 2);
    EXPECT_EQ (step->data["legends"][0].toString(), "Scale steps settings");
    EXPECT_TRUE (step->data["reactionTitle"].toString().startsWith ("Released keys keep playing")) << json (step->data);
    step->resume (makeOkReply());

    ASSERT_NE (step = nextStep ("octaves"), nullptr);
    EXPECT_EQ ((int) record.mode, 3);
    // The script first typed 9, which came back as 3, the most the node takes, and then chose 2.
    // The engine therefore has to hold the last value and not the limit.
    EXPECT_EQ ((int) record.octaveRange, 2);
    EXPECT_EQ ((int) record.gatePercent, 50);
    EXPECT_FALSE (record.upDownInclusive);
    EXPECT_EQ (step->data["legends"][0].toString(), "Octave arpeggio settings");
    step->resume (makeOkReply());

    ASSERT_NE (step = nextStep ("chords"), nullptr);
    EXPECT_EQ ((int) record.activeTab, 2);
    EXPECT_EQ (step->data["chordsFirst"].toString(), "Chords: a key plays its chord in place of itself");
    // Names shown before anything was taken out: 69, 76 and 81 of the first chord, then 48 of the
    // second. They also fix the octave naming, in which 69 is A4 and 48 is C3.
    EXPECT_EQ (json (step->data["namesShown"]), R"(["A4", "E5", "A5", "C3"])");
    ASSERT_EQ (record.usedChordSlotCount(), 1);
    const auto& chord = record.chordSlots[0];
    EXPECT_EQ ((int) chord.learnedNote, 69);
    EXPECT_EQ ((int) chord.velocity, 90);
    // The middle note, 76, was removed from 69, 76, 81, and the last has moved up to index 1, so
    // the used notes stay without a gap between them.
    ASSERT_EQ (chord.usedNoteCount(), 2);
    EXPECT_EQ ((int) chord.notes[0], 69);
    EXPECT_EQ ((int) chord.notes[1], 81);
    EXPECT_EQ ((int) record.chordSlots[1].learnedNote, -1) << "the removed chord stays in the engine";
    EXPECT_EQ (record.chordSlots[1].usedNoteCount(), 0);
    // Heard as a chord on a single key: the page holds A4 while the node's chord slot has A4 and
    // A5 for that key.
    render (*processor, 1.0);
    // On screen: the chord editor, the selected MIDI node framed in the accent colour.
    const auto& b = step->data["box"];
    const auto chordsBox = juce::Rectangle<int>::leftTopRightBottom ((int) b[0], (int) b[1], (int) b[2], (int) b[3]);
    const auto shot = session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, accent) > 700; }, 20000);
    test::saveScreenshot (shot, "editor-page-midi-settings");
    EXPECT_GT (countNear (shot, accent), 700) << "the selected node is not framed";
    EXPECT_GT (chordsBox.getHeight(), 40) << json (b);
    step->resume (makeOkReply());

    ASSERT_NE (step = nextStep ("device"), nullptr);
    EXPECT_EQ (json (step->data["offered"]), R"(["", "Keys A", "Pads B"])");
    // Compares characters. The device name is kept as a C string, for which a plain equality check
    // would compare addresses.
    EXPECT_STREQ (record.deviceFilter, "Pads B");
    step->resume (makeOkReply());

    ASSERT_NE (step = nextStep ("done"), nullptr);
    EXPECT_STREQ (record.deviceFilter, "") << "\"Any device\" clears the node's device";
    EXPECT_EQ (json (step->data["problems"]), "[]");

    // Each arpeggio's notes in the order heard: after the first run (the note sounding when the
    // recording began), every note is the next of C4 E4 G4 in the arpeggio's direction, a beat long.
    const std::vector<int> chordHeld { 60, 64, 67 };
    // One loop serves both arpeggios; the direction is the step taken through the held notes, -1
    // down and +1 up.
    for (const auto& [name, direction] : { std::pair<const char*, int> { "down", -1 }, { "up", 1 } })
    {
        SCOPED_TRACE (name);
        const auto runs = noteRuns (notesByWindow (step->data["wavs"][name].toString()));
        juce::String heardRuns;
        for (const auto& [note, windows] : runs)
            heardRuns << note << " x" << windows << "  ";
        // At least five runs, so that the order is followed through more than one round of the
        // three keys and a chance match in two or three notes isn't enough.
        ASSERT_GE (runs.size(), 5u) << heardRuns;
        // Starts at the second run, because each note is judged by the one before it. Where in the
        // cycle the recording began is left open and doesn't matter.
        for (size_t i = 1; i < runs.size(); ++i)
        {
            const auto at = std::find (chordHeld.begin(), chordHeld.end(), runs[i - 1].first);
            ASSERT_NE (at, chordHeld.end()) << heardRuns;
            // Adding 3 before the remainder keeps the index from going negative. Going down from
            // C4, index 0, it is (0 - 1 + 3) % 3 = 2, so G4 comes next; going up from G4, index 2,
            // it is (2 + 1 + 3) % 3 = 0, C4 again.
            const int expected = chordHeld[(size_t) ((at - chordHeld.begin()) + direction + 3) % 3];
            EXPECT_EQ (runs[i].first, expected) << "run " << i << ": " << heardRuns;
            // A beat at 120 a minute is 24000 samples, about 11.7 hops of 2048.
            if (i + 1 < runs.size())
                EXPECT_NEAR (runs[i].second, 11.7, 2.5) << "run " << i << ": " << heardRuns;
        }
    }

    // The chord in place of A4: A4 and A5 alike, the E5 taken out silent.
    const auto wav = test::parseWavBase64 (step->data["wavs"]["chord"].toString());
    // The chord needs its own analysis, as notes sounding together can't be read as one strongest
    // frequency per window.
    ASSERT_TRUE (wav.has_value());
    ASSERT_GT (wav->frames(), 16384);
    const test::Signal tail (wav->samples[0].end() - 16384, wav->samples[0].end());
    // A4 and A5 are the notes the chord kept. E5, at 659.255 Hz, is the one taken out, and it is
    // measured to show that the removal reached the sound and not just the form.
    const double a4 = test::amplitudeAt (tail, sampleRate, 440.0), a5 = test::amplitudeAt (tail, sampleRate, 880.0);
    const double e5 = test::amplitudeAt (tail, sampleRate, 659.255);
    EXPECT_GT (a4, 0.01) << "the chord is silent";
    EXPECT_NEAR (a5 / a4, 1.0, 0.3) << a4 << " " << a5;
    // Judged relative to A4, so the limit doesn't depend on how loud the patch plays.
    EXPECT_LT (e5, 0.1 * a4) << a4 << " " << e5;
    step->resume (makeOkReply());
}

// The group saved in the page is the library's, with the oscillator, the Filter and their wire, and
// its copy is new nodes in the engine: the next free oscillator, enabled and with the same values,
// and a Filter with the same cutoff in that oscillator's chain, wired as before and framed.
TEST (EditorPageOnScreen, ANodeGroupSavedInThePageIsInsertedAsNewNodes)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    // Compares the model before and after an insertion, so nothing is rendered and the processor
    // isn't prepared.
    PageSession session (*processor, groupSession, 1200, 760);

    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "inserted") << json (step->data);
    const auto& d = step->data;
    EXPECT_EQ (json (d["byKeyboard"]), R"(["osc-0", "chain-0-0"])");
    EXPECT_EQ (d["afterClick"].toString(), "Shift+click or Shift+Space gathers nodes");
    EXPECT_EQ (json (d["gathered"]), R"(["osc-0", "chain-0-0"])");
    EXPECT_EQ (json (d["offered"]), R"(["Filtered oscillator"])");
    // The copy has the wire between its own two nodes but none to the output. The Filter's wire to
    // the master wasn't between members of the group, and so isn't part of what was saved.
    EXPECT_EQ (json (d["edges"]), R"(["chain-0-0>master-out", "osc-0>chain-0-0", "osc-1>chain-1-0"])");
    // After the insertion the new nodes are the ones gathered, in place of the originals, so that
    // a person can go on working with the copy. The script sorts the list, hence the Filter's id
    // ahead of the oscillator's.
    EXPECT_EQ (json (d["picked"]), R"(["chain-1-0", "osc-1"])");
    // Asserted, since the check of the screen further down reads both entries.
    ASSERT_EQ (d["framesShown"].size(), 2) << json (d);
    EXPECT_EQ (json (d["problems"]), "[]");

    const auto groups = processor->model().groupLibrary.getDefinitions();
    ASSERT_EQ (groups.size(), 1u);
    const auto& group = groups[0];
    EXPECT_EQ (group.name, "Filtered oscillator");
    ASSERT_EQ (group.members.size(), 2u);
    EXPECT_EQ (group.members[0].kind, GroupMemberDef::kindOscillator);
    EXPECT_EQ (group.members[1].kind, GroupMemberDef::kindChainNode);
    EXPECT_EQ (group.members[1].type, "Filter");
    ASSERT_EQ (group.edges.size(), 1u);
    // The wire refers to members by ids local to the group and not by graph ids such as osc-0. The
    // same definition can then be inserted again with new nodes in the same places.
    EXPECT_EQ (group.edges[0].from, group.members[0].localId);
    EXPECT_EQ (group.edges[0].to, group.members[1].localId);
    // -1 marks an ordinary audio wire. A number from 0 up would name the parameter that a
    // modulation wire leads to; the scripts tell the two kinds apart in the same way.
    EXPECT_EQ (group.edges[0].toParamIdx, -1);
    // The members sit inside the frame the page gave the group.
    for (const auto& member : group.members)
        EXPECT_TRUE (member.dx > 0 && member.dy > 0 && member.dx + 150 < group.boundsW && member.dy + 44 < group.boundsH)
            << member.dx << ", " << member.dy << " in " << group.boundsW << " x " << group.boundsH;

    EXPECT_TRUE (processor->model().isOscEnabled (1));
    // Reads the normalised value from 0 to 1, which is enough to show that the copy took over the
    // original's setting whatever its unit.
    const auto level = [&] (const char* id) { return processor->parameters.getParameter (id)->getValue(); };
    EXPECT_FLOAT_EQ (level ("osc_2_level"), level ("osc_1_level"));
    ASSERT_EQ (processor->model().chains[1].usedNodeCount(), 1);
    EXPECT_EQ (processor->model().chains[1].nodes[0].type, NodeType::Filter);
    EXPECT_NEAR (processor->model().chains[0].nodes[0].p[0], 1000.0f, 10.0f) << "the original stays";
    // The copy is compared with the original and not with 1000 Hz. The slider gives a value near
    // 1000, hence the tolerance one line up, but the copy must have exactly that same value.
    EXPECT_FLOAT_EQ (processor->model().chains[1].nodes[0].p[0], processor->model().chains[0].nodes[0].p[0]);

    const auto& frames = processor->model().graphModel.activeGroups;
    ASSERT_EQ (frames.size(), 2u);
    EXPECT_EQ (frames[1].name, "Filtered oscillator");
    // Frame 0 is the one made around the originals when the group was saved, frame 1 belongs to
    // the copy. Each must list its own nodes; a copied frame that still named osc-0 would move the
    // wrong ones.
    EXPECT_EQ (frames[1].memberNodeIds, (std::vector<juce::String> { "osc-1", "chain-1-0" }));
    EXPECT_FLOAT_EQ (frames[1].bw, group.boundsW);
    EXPECT_EQ (frames[0].memberNodeIds, (std::vector<juce::String> { "osc-0", "chain-0-0" }));

    // On screen: both frames where the page says they are, tinted in the group's blue over the graph's white.
    const auto frameTint = juce::Colour (0xff3b6fe0).interpolatedWith (juce::Colours::white, 0.94f);
    // Gives the tinted share of a frame's area. Half is enough, because the node boxes and wires
    // lie on top of the tint.
    const auto tinted = [&] (const juce::Image& s, int i)
    {
        const auto& b = d["framesShown"][i];
        // Three pixels are taken off each side to leave out the frame's border line. The division
        // below is guarded with at least 1, so an empty box gives 0 and no division by zero.
        const auto area = juce::Rectangle<int>::leftTopRightBottom ((int) b[0], (int) b[1], (int) b[2], (int) b[3]).reduced (3);
        return (double) test::countNear (s, area, frameTint, 3) / juce::jmax (1, area.getWidth() * area.getHeight());
    };
    const auto shot = session.window->captureWhen ([&] (const juce::Image& s) { return tinted (s, 0) > 0.5 && tinted (s, 1) > 0.5; }, 20000);
    test::saveScreenshot (shot, "editor-page-node-groups");
    EXPECT_GT (tinted (shot, 0), 0.5) << "the saved group is not framed";
    EXPECT_GT (tinted (shot, 1), 0.5) << "the inserted copy is not framed";
    step->resume (makeOkReply());
}

// The page's drawn wave editor, worked with the mouse and the keyboard, sets the engine's drawn
// waveform, and A4 played on it has a square's spectrum.
TEST (EditorPageOnScreen, ADrawnWaveMadeInThePageIsTheOscillatorsShapeAndSound)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto synth = std::make_unique<SynthProcessor>();
    auto& processor = *synth;
    processor.prepareToPlay (sampleRate, blockSize);
    // The engine's own shape, looked at through a reference while the mouse is used. The clicks
    // wait on its point count, so each one is known to have gone through the page to the engine.
    const auto& shape = processor.model().oscData.getOscCustomShape (0);
    {
        PageSession session (processor, drawnWaveSession, 1200, 760);
        auto* step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "sine") << json (step->data);
        EXPECT_TRUE ((bool) step->data["editorHidden"]) << "the wave editor shows on the sine tab";
        // Recorded with the original sine before the wave is changed. It is the counterpart to the
        // drawn square and shows that the harmonics found there come from the drawing.
        render (processor, 1.0);
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "draw") << json (step->data);
        EXPECT_EQ ((int) step->data["points"], 0);
        // Clicks just outside the plot reach its edges: (0, 100), (100, -100), then (50, 100) and (50, -100).
        const auto& b = step->data["plot"];
        // Rounds outward and then goes a few pixels further, so the clicks land beyond the plot on
        // purpose. The page brings them back to the edge, which gives exact corner values that a
        // click aimed inside could miss by a pixel.
        const int left = (int) std::floor ((double) b[0]) - 3, top = (int) std::floor ((double) b[1]) - 3;
        const int right = (int) std::ceil ((double) b[2]) + 2, bottom = (int) std::ceil ((double) b[3]) + 2;
        const int middle = (int) std::lround (((double) b[0] + (double) b[2]) / 2.0);
        // The mouse works in screen coordinates and the boxes are relative to the window, so the
        // window's place has to be added. A result of (0, 0) is taken as no useful answer, and the
        // window's own conversion of its corner is used instead.
        auto origin = test::windowOnScreen (session.hostWindow).getPosition();
        if (origin.isOrigin())
            origin = session.window->toScreen ({});
        // The points aren't drawn from left to right; the page has to sort them by their
        // horizontal place. The two at the middle share it, and their order, top before bottom,
        // makes the wave fall there.
        const juce::Point<int> clicks[] = { { left, top }, { right, bottom }, { middle, top }, { middle, bottom } };
        for (int c = 0; c < 4; ++c)
        {
            test::moveMouseTo (origin + clicks[c]);
            // Messages are handled between moving, pressing and releasing, so that the web view
            // receives each as an event of its own at the right place.
            test::pumpMessagesFor (60);
            test::pressMouseButton (1);
            test::pumpMessagesFor (40);
            test::releaseMouseButton (1);
            // Waits for the engine's count to reach this click's number before the next one.
            // Clicks sent too quickly could be taken as one gesture, and a lost one would be
            // noticed much later.
            ASSERT_TRUE (test::pumpMessagesUntil ([&] { return shape.pointCount == c + 1; }, 20000))
                << "click " << c << " drew no point: " << shape.pointCount << " points";
        }
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "square") << json (step->data);
        // The engine keeps positions from 0 to 1 and heights from -1 to 1, while the page works in
        // percent, as the text compared below shows: 50 there is 0.5 here.
        const float squareX[] = { 0.0f, 0.5f, 0.5f, 1.0f }, squareY[] = { 1.0f, 1.0f, -1.0f, -1.0f };
        ASSERT_EQ (shape.pointCount, 4);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ (shape.pointX[i], squareX[i]) << i;
            EXPECT_FLOAT_EQ (shape.pointY[i], squareY[i]) << i;
            // Type 0 is the kind that new points start with. The script later sets the first
            // segment to type 2, the cubic, and the others must stay at 0.
            EXPECT_EQ (shape.segmentTypes[i], 0) << i;
        }
        EXPECT_EQ (json (step->data["shape"]["points"]), "[[0, 100], [50, 100], [50, -100], [100, -100]]");
        render (processor, 1.0);
        // On screen: the curve along the top of the left half and the bottom of the right half, and
        // nothing of it in the other two quarters.
        const auto& s = step->data["svg"];
        const auto frame = juce::Rectangle<int>::leftTopRightBottom ((int) (double) s[0], (int) (double) s[1], (int) (double) s[2], (int) (double) s[3]);
        // Gives one quarter of the plot. Each half is cut 8 pixels short of the middle, which
        // leaves a strip 16 pixels wide unexamined: the wave's vertical fall runs there and would
        // otherwise be counted in the two quarters that have to be empty.
        const auto quarter = [&frame] (bool rightHalf, bool lowerHalf)
        {
            auto q = frame.reduced (2);
            q = rightHalf ? q.removeFromRight (q.getWidth() / 2 - 8) : q.removeFromLeft (q.getWidth() / 2 - 8);
            return lowerHalf ? q.removeFromBottom (q.getHeight() / 2 - 8) : q.removeFromTop (q.getHeight() / 2 - 8);
        };
        // The flags are right half and lower half. For the drawn square the curve has to be in the
        // upper left and the lower right.
        const auto curveIn = [&] (const juce::Image& shot, bool r, bool l) { return test::countNear (shot, quarter (r, l), accent, 6); };
        const auto shot = session.window->captureWhen ([&] (const juce::Image& i) { return curveIn (i, false, false) > 150 && curveIn (i, true, true) > 150; }, 20000);
        test::saveScreenshot (shot, "editor-page-drawn-square");
        EXPECT_GT (curveIn (shot, false, false), 150) << "no curve along the top of the first half";
        EXPECT_GT (curveIn (shot, true, true), 150) << "no curve along the bottom of the second half";
        // A few pixels are allowed in the empty quarters, since smoothed edges near the strip may
        // come close to the accent. The real curve gives more than 150.
        EXPECT_LT (curveIn (shot, true, false), 20);
        EXPECT_LT (curveIn (shot, false, true), 20);
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "edited") << json (step->data);
        EXPECT_EQ (json (step->data["problems"]), "[]");
        // Shift+Down and Left moved the second point to (49, 90); Delete took the last point.
        EXPECT_EQ (json (step->data["moved"]), R"(["49", "90"])");
        // After the deletion the point row shows the point that is now last, (50, -100), the third
        // of the four that were drawn.
        EXPECT_EQ (json (step->data["shown"]), R"(["50", "-100"])");
        EXPECT_TRUE ((bool) step->data["kindDisabled"]) << "the last point has no segment after it";
        EXPECT_EQ ((int) step->data["controls"], 2);
        EXPECT_EQ (step->data["focused"].toString(), "Point 3: 50 %, -100 %");
        ASSERT_EQ (shape.pointCount, 3);
        // The second point moved from 50 to 49 percent and from 100 to 90. Its neighbour at 0.5
        // stays, so the former vertical fall now has a slight slope.
        const float editedX[] = { 0.0f, 0.49f, 0.5f }, editedY[] = { 1.0f, 0.9f, -1.0f };
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_FLOAT_EQ (shape.pointX[i], editedX[i]) << i;
            EXPECT_FLOAT_EQ (shape.pointY[i], editedY[i]) << i;
        }
        EXPECT_EQ (shape.segmentTypes[0], 2);
        EXPECT_EQ (shape.segmentTypes[1], 0);
        EXPECT_EQ (shape.segmentTypes[2], 0);
        // The cubic's handles start at a third and two thirds of its span, level with its ends, and
        // keep their places along it when its end moves.
        EXPECT_NEAR (shape.ctrlAX[0], 0.49f / 3.0f, 1e-4f);
        EXPECT_FLOAT_EQ (shape.ctrlAY[0], 1.0f);
        EXPECT_NEAR (shape.ctrlBX[0], 0.98f / 3.0f, 1e-4f);
        // Still 1.0 although the segment's end has gone down to 0.9. The handles were set level
        // when both ends were at the top; moving the end shifts their place along the segment but
        // not their height.
        EXPECT_FLOAT_EQ (shape.ctrlBY[0], 1.0f);
        // Once painted: the cubic's two handles in their own colour.
        const auto handlesIn = [&frame] (const juce::Image& shot) { return test::countNear (shot, frame, juce::Colour (0xfffbf1e6), 6); };
        const auto edited = session.window->captureWhen ([&] (const juce::Image& i) { return handlesIn (i) > 40; }, 20000);
        test::saveScreenshot (edited, "editor-page-drawn-edited");
        EXPECT_GT (handlesIn (edited), 40) << "no curve handles on screen";

        // A4 on the sine, then on the drawn square: odd harmonics at a third, no even ones, and a
        // square's level, pi/4 of its fundamental's amplitude (a sine's is 1/sqrt 2).
        const auto sine = heard (step->data["sine"].toString());
        const auto square = heard (step->data["square"].toString());
        EXPECT_NEAR ((double) sine["peakHz"], 440.0, 6.0);
        EXPECT_NEAR ((double) square["peakHz"], 440.0, 6.0);
        EXPECT_LT ((double) sine["at1320"], (double) sine["at440"] * 0.05) << json (sine);
        EXPECT_NEAR ((double) square["at1320"] / (double) square["at440"], 1.0 / 3.0, 0.05) << json (square);
        EXPECT_LT ((double) square["at880"], (double) square["at440"] * 0.05) << json (square);
        EXPECT_NEAR ((double) sine["rms"] / (double) sine["at440"], std::sqrt (0.5), 0.02) << json (sine);
        // A square of height A has the level A and a fundamental of 4A / pi, which gives pi / 4 =
        // 0.785, against 0.707 for a sine. The tolerance of 0.04 is narrow enough to keep the two
        // apart.
        EXPECT_NEAR ((double) square["rms"] / (double) square["at440"], juce::MathConstants<double>::pi / 4.0, 0.04) << json (square);
        step->resume (makeOkReply());
    }

    // The earlier page is gone, so its drawing has to come from the synthesizer. This script then
    // duplicates the oscillator in the same session.
    PageSession again (processor, drawnWaveReopenSession, 1000, 700);
    const auto* step = again.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "reopened") << json (step->data);
    EXPECT_FALSE ((bool) step->data["hidden"]) << json (step->data);
    EXPECT_EQ ((int) step->data["points"], 3);
    EXPECT_EQ ((int) step->data["controls"], 2);
    EXPECT_EQ (json (step->data["shape"]["points"]), "[[0, 100], [49, 90], [50, -100]]");
    // Two types for three points: the page lists one for each segment between points, while the
    // engine's array has an entry for the last point as well.
    EXPECT_EQ (json (step->data["shape"]["types"]), "[2, 0]");
    EXPECT_EQ (json (step->data["copy"]["points"]), "[[0, 100], [49, 90], [50, -100]]");
    EXPECT_EQ (json (step->data["problems"]), "[]");
    // The copy is also read from the engine, so the second wave isn't merely the page's own
    // picture of a duplicate.
    EXPECT_EQ (processor.model().oscData.getOscCustomShape (1).pointCount, 3);
}

// Each sample target's waveform in the page is the loaded file's: its bins sound over the first
// half and are silent over the second, on screen as in the peaks the page was given.
TEST (EditorPageOnScreen, ThePageDrawsTheSelectedSamplesWaveform)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const auto root = test::getTestHome().getChildFile ("Samples");
    juce::AudioBuffer<float> signal (1, 4800);
    // Neighbouring samples swing between the two extremes, so a bin of two samples or more holds
    // both and its peaks are known exactly. The second half is silent, which makes a wave drawn
    // from the wrong part or stretched in time easy to notice.
    for (int i = 0; i < 4800; ++i)
        signal.setSample (0, i, i < 2400 ? (i % 2 == 0 ? 0.8f : -0.8f) : 0.0f);
    ASSERT_TRUE (test::writeSignalFile (root.getChildFile ("half.wav"), signal).existsAsFile());
    auto processor = std::make_unique<SynthProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    PageSession session (*processor, sampleWaveSession, 1200, 760);

    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "opened") << json (step->data);
    step->resume (makeOkDataReply (makeJsonObject ({ { "root", root.getFullPathName() } })));

    // Loud bins (peaks near 0.8 either way) over the first half, silent ones over the second.
    const auto checkPeaks = [] (const juce::var& drawn, const juce::String& what)
    {
        // Names the target in the messages, as the same checks run for the cell, the hi-hat and
        // the instrument.
        SCOPED_TRACE (what.toStdString());
        EXPECT_EQ (drawn["caption"].toString(), what + ": half \u00b7 100 ms");
        const auto* peaks = drawn["peaks"].getArray();
        ASSERT_NE (peaks, nullptr);
        // The list holds pairs of lowest and highest value, so it has half as many bins as
        // entries.
        const int bins = peaks->size() / 2;
        // The page asks for as many bins as its canvas has pixel columns, and the limits of 16 and
        // 4096 apply to that width here too.
        EXPECT_EQ (bins, juce::jlimit (16, 4096, (int) drawn["width"])) << "one bin per pixel column";
        int loud = 0, silentAfterHalf = 0;
        for (int i = 0; i < bins; ++i)
        {
            const double low = (*peaks)[2 * i], high = (*peaks)[2 * i + 1];
            // The file's peaks are 0.8 either way. A limit of 0.75 leaves room for rounding when
            // the file was written, but not for a wave that has been scaled.
            if (high > 0.75 && low < -0.75)
                ++loud;
            // Passes over the bins at the middle, where one may hold both sound and silence. From
            // there on the values have to be exactly zero.
            if (i > bins / 2 + 1 && high == 0.0 && low == 0.0)
                ++silentAfterHalf;
        }
        EXPECT_NEAR (loud, bins / 2, 2);
        // The loop counts from bins / 2 + 2 to the end. With 200 bins that is 102 to 199, or 98,
        // the same as 200 - 100 - 2; a single bin with sound in the silent half makes the number
        // too small.
        EXPECT_EQ (silentAfterHalf, bins - bins / 2 - 2);
    };

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "rack") << json (step->data);
    checkPeaks (step->data, "Cell 3");
    // On screen: the wave fills the canvas's left half from top to bottom, and only the centre line
    // crosses its right half.
    const auto& c = step->data["canvas"];
    const auto canvas = juce::Rectangle<int>::leftTopRightBottom ((int) (double) c[0], (int) (double) c[1], (int) (double) c[2], (int) (double) c[3]).reduced (3);
    // Leaves four pixels on both sides of the middle out of the count, where the loud half ends.
    const auto waveIn = [&canvas] (const juce::Image& shot, bool rightHalf)
    {
        auto half = canvas;
        half = rightHalf ? half.removeFromRight (canvas.getWidth() / 2 - 4) : half.removeFromLeft (canvas.getWidth() / 2 - 4);
        return test::countNear (shot, half, accent, 6);
    };
    // The loud half fills about half of the canvas, so a quarter of the whole area is roughly half
    // of what is expected there. A thin outline of the wave wouldn't reach it.
    const auto shot = session.window->captureWhen ([&] (const juce::Image& i) { return waveIn (i, false) > canvas.getWidth() * canvas.getHeight() / 4; }, 20000);
    test::saveScreenshot (shot, "editor-page-sample-wave");
    EXPECT_GT (waveIn (shot, false), canvas.getWidth() * canvas.getHeight() / 4) << "no waveform over the first half";
    EXPECT_EQ (waveIn (shot, true), 0) << "the silent half is drawn";
    step->resume (makeOkReply());

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "done") << json (step->data);
    EXPECT_EQ (json (step->data["problems"]), "[]");
    // These captions were noted before the load and after choosing another cell. They show that an
    // empty target is named and that the waveform of the cell before isn't left standing under a
    // new name.
    EXPECT_EQ (step->data["empty"].toString(), "Cell 3: no sample");
    EXPECT_EQ (step->data["otherCell"].toString(), "Cell 1: no sample");
    checkPeaks (step->data["drums"], "Hi-Hat sample 2");
    checkPeaks (step->data["instrument"], "The instrument");
}

// The form under a sample's waveform edits the engine's rack cell, kit piece and instrument, and
// what they play follows: the cell's note and volume, the kick's note, end and mute, the
// instrument's original pitch and volume; each previewed without a note, then cleared.
TEST (EditorPageOnScreen, ThePageEditsTheSelectedSamplesSettings)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const auto root = test::getTestHome().getChildFile ("Samples");
    // 57600 samples at 48 kHz are 1.2 s, longer than the second rendered per step. The tone is
    // therefore still sounding in the late analysis window unless an end was set, and the forms
    // show an end at 1200 ms.
    const auto file = test::writeSignalFile (root.getChildFile ("tone.wav"), test::sineSignal (1000.0, 57600, sampleRate));
    ASSERT_TRUE (file.existsAsFile());
    auto processor = std::make_unique<SynthProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    PageSession session (*processor, sampleEditSession, 1200, 760);
    const auto& chain = processor->model().chains[0];
    // Uses non-fatal checks, because GoogleTest's fatal ones need a function that returns nothing.
    // Null is returned for a missing or wrong step, and the caller's assertion stops the test.
    const auto nextStep = [&] (const char* what)
    {
        auto* step = session.next();
        EXPECT_NE (step, nullptr) << "no step " << what;
        if (step != nullptr)
            EXPECT_EQ (step->what, what) << json (step->data);
        return step != nullptr && step->what == what ? step : nullptr;
    };
    // Renders the second that the script is recording and then lets it go on. It is called after
    // the step's checks, since resuming allows the next edits to change the same records.
    const auto heardStep = [&] (Step* step)
    {
        render (*processor, 1.0);
        step->resume (makeOkReply());
    };

    auto* step = nextStep ("opened");
    ASSERT_NE (step, nullptr);
    step->resume (makeOkDataReply (makeJsonObject ({ { "root", root.getFullPathName() } })));

    ASSERT_NE (step = nextStep ("rack note"), nullptr);
    // Fetched at the first step that has a filled cell. The reference to the cell stays in use for
    // the steps that follow and shows the engine's current values.
    const auto* rack = processor->model().sampleRackBank.getRack (chain.nodes[0].sampleRackSlot);
    ASSERT_NE (rack, nullptr);
    const auto& cell = rack->cells[1];
    EXPECT_EQ (json (step->data["legends"]), R"(["Cell 2 settings"])");
    EXPECT_EQ (step->data["given"].toString(), "C#2") << "the cell's own note, 36 + 1, given as the file filled it";
    EXPECT_EQ (step->data["note"].toString(), "E4");
    EXPECT_EQ (cell.midiNote, 64);
    EXPECT_EQ (cell.filePath, file.getFullPathName()) << "the cell lost its sample";
    // 57600 samples at 48 kHz are 1200 ms. Changing the note sends one field of the cell, and the
    // end, volume and file must come through unchanged.
    EXPECT_NEAR (cell.endMs, 1200.0f, 1.0f) << "the other numbers went with the note";
    EXPECT_EQ (cell.volumeDb, 0.0f);
    // The neighbouring cell still has no note, -1, so the edit went to the chosen cell.
    EXPECT_EQ (rack->cells[0].midiNote, -1);
    heardStep (step);

    ASSERT_NE (step = nextStep ("rack quieter"), nullptr);
    // The script puts the slider at 48 / 72. On a range 72 dB wide that starts at -60 this is -12
    // dB; the kit's mix volume at 54 / 72 comes to -6 dB in the same way.
    EXPECT_NEAR (cell.volumeDb, -12.0f, 0.05f);
    EXPECT_EQ (cell.midiNote, 64);
    EXPECT_EQ (step->data["volume"].toString(), juce::String (cell.volumeDb, 1) + " dB");
    // Kept as a number for the comparison of levels at the end. The cell is a live reference, and
    // clearing it later puts its volume back to 0.
    const float rackDb = cell.volumeDb;
    heardStep (step);

    ASSERT_NE (step = nextStep ("rack no note"), nullptr);
    // -1 means that no note plays the cell; the form shows it as "none". The volume set before has
    // to survive this change.
    EXPECT_EQ (cell.midiNote, -1);
    EXPECT_NEAR (cell.volumeDb, -12.0f, 0.05f);
    EXPECT_EQ (step->data["note"].toString(), "none");
    heardStep (step);

    // Nothing in the model changes at this step, so there is nothing to check but the sound. No
    // key is held; the form's preview button plays the sample.
    ASSERT_NE (step = nextStep ("rack preview"), nullptr);
    heardStep (step);

    ASSERT_NE (step = nextStep ("rack cleared"), nullptr);
    // Clearing removes the file, the audio and the cell's settings together, and the form must
    // show the volume it went back to. A drum sample behaves differently further down, where its
    // times stay.
    EXPECT_TRUE (cell.filePath.isEmpty());
    EXPECT_EQ (rack->cellAudio[1], nullptr);
    EXPECT_EQ (cell.volumeDb, 0.0f);
    EXPECT_EQ (step->data["volume"].toString(), "0.0 dB");
    EXPECT_EQ (json (step->data["disabled"]), "[true, true]") << "an empty cell offers to play or clear";
    EXPECT_EQ (json (step->data["problems"]), "[]") << "a waveform asked for from the page's copy before the bank's next word";
    step->resume (makeOkReply());

    ASSERT_NE (step = nextStep ("kick"), nullptr);
    const auto* kit = processor->model().drumKitBank.getKit (chain.nodes[1].drumsSlot);
    ASSERT_NE (kit, nullptr);
    const auto& kick = kit->pieces[0];
    EXPECT_EQ (json (step->data["legends"]), R"(["Kick", "Kick sample 1", "Kit"])");
    EXPECT_EQ (step->data["defaultNotes"].toString(), "C2");
    EXPECT_EQ (step->data["note"].toString(), "D4");
    // The kick came with a single note, C2. Choosing D4 replaced it and didn't add a second, so
    // one note is left, and it still plays the first sample slot.
    EXPECT_EQ (kick.noteCount, 1);
    EXPECT_EQ (kick.notes[0], 62);
    EXPECT_EQ (kick.noteSlots[0], 0);
    EXPECT_EQ (kick.endMs[0], 200.0f);
    EXPECT_EQ (kick.fadeOutMs[0], 5.0f);
    EXPECT_EQ (kick.startMs[0], 0.0f);
    // These two flags belong to the piece and were sent separately from the sample's times. Mix
    // sending was switched off by the script; the mute comes in a later step.
    EXPECT_FALSE (kick.sendToMix);
    EXPECT_FALSE (kick.muted);
    // Read with load() because the mix volume is an atomic.
    EXPECT_NEAR (kit->mixVolumeDb.load(), -6.0f, 0.05f);
    EXPECT_EQ (step->data["mix"].toString(), juce::String (kit->mixVolumeDb.load(), 1) + " dB");
    // Once painted with the panel scrolled to the form: the tone's waveform, a band half the canvas high.
    const auto& w = step->data["wave"];
    const auto wave = juce::Rectangle<int>::leftTopRightBottom ((int) (double) w[0], (int) (double) w[1], (int) (double) w[2], (int) (double) w[3]).reduced (3);
    // A steady tone fills a band of the canvas and not a thin line, so a third of the area is a
    // sure sign of the waveform and can't come from a frame or the controls nearby.
    const auto waveShown = [&wave] (const juce::Image& s) { return test::countNear (s, wave, accent, 6) > wave.getWidth() * wave.getHeight() / 3; };
    const auto shot = session.window->captureWhen (waveShown, 20000);
    test::saveScreenshot (shot, "editor-page-sample-settings");
    EXPECT_TRUE (waveShown (shot)) << "the waveform is not where the page put it: " << json (w);
    heardStep (step);

    ASSERT_NE (step = nextStep ("kick preview"), nullptr);
    heardStep (step);

    ASSERT_NE (step = nextStep ("kick muted"), nullptr);
    EXPECT_TRUE (kick.muted);
    // Muting must leave the piece's other flags alone, so solo stays off and the earlier choice
    // about the mix is kept.
    EXPECT_FALSE (kick.soloed);
    EXPECT_FALSE (kick.sendToMix);
    heardStep (step);

    ASSERT_NE (step = nextStep ("kick cleared"), nullptr);
    EXPECT_EQ (kit->slotAudio[0][0], nullptr);
    EXPECT_TRUE (kick.filePath[0].isEmpty());
    EXPECT_EQ (kick.endMs[0], 200.0f) << "clearing a drum sample keeps its times";
    EXPECT_EQ (step->data["end"].toString(), "200");
    EXPECT_TRUE ((bool) step->data["disabled"]);
    step->resume (makeOkReply());

    ASSERT_NE (step = nextStep ("instrument"), nullptr);
    // The instrument is node 3: the rack is 0, the drums 1, and the Gain that came with the drums
    // takes 2.
    const auto* instrument = processor->model().sampleInstrumentBank.getInstrument (chain.nodes[3].sampleInstrumentSlot);
    ASSERT_NE (instrument, nullptr);
    EXPECT_EQ (json (step->data["legends"]), R"(["Instrument settings"])");
    EXPECT_EQ (step->data["pitch"].toString(), "C4");
    heardStep (step);

    ASSERT_NE (step = nextStep ("instrument pitched"), nullptr);
    const auto& settings = instrument->settings;
    // Original pitch, mode and volume were set one after another and are checked together, along
    // with the file and the end, to show that none of these edits undid another.
    EXPECT_EQ (settings.originalPitch, 48);
    EXPECT_EQ (settings.noteMode, SampleInstrumentSettings::oneShotMode);
    EXPECT_NEAR (settings.volumeDb, -12.0f, 0.05f);
    EXPECT_EQ (settings.filePath, file.getFullPathName());
    EXPECT_NEAR (settings.endMs, 1200.0f, 1.0f);
    EXPECT_EQ (step->data["pitch"].toString(), "C3");
    // Taken before the script clears the instrument, as the comparison of levels comes after that.
    const float instrumentDb = settings.volumeDb;
    heardStep (step);

    ASSERT_NE (step = nextStep ("instrument preview"), nullptr);
    heardStep (step);

    ASSERT_NE (step = nextStep ("instrument cleared"), nullptr);
    EXPECT_EQ (instrument->sampleAudio, nullptr);
    // Clearing puts the instrument's settings back as well: C4 as its original pitch and the
    // classic mode. The form has to follow, so its texts are checked next to the engine's values.
    EXPECT_EQ (settings.originalPitch, 60);
    EXPECT_EQ (settings.noteMode, SampleInstrumentSettings::classicMode);
    EXPECT_EQ (step->data["pitch"].toString(), "C4");
    EXPECT_EQ (step->data["mode"].toString(), "classic");
    EXPECT_TRUE ((bool) step->data["disabled"]);
    step->resume (makeOkReply());

    ASSERT_NE (step = nextStep ("done"), nullptr);
    EXPECT_EQ (json (step->data["problems"]), "[]");
    const auto& wavs = step->data["wavs"];
    constexpr size_t head = 1024, tail = 32768;   // 21 ms in, and from 0.68 s to 0.85 s
    // The cell at its volume: the tone at a quarter of its level, then not at all without a note.
    const double loud = toneIn (wavs["rackLoud"], tail, 1000.0);
    // This level is the measure for the cell's other recordings, so it is checked on its own
    // first; a silent reference would make the comparisons below worthless.
    EXPECT_GT (loud, 0.1) << "the cell did not play its note";
    // The expected factor is computed from the volume the engine really took and not from -12. The
    // slider's rounding is thereby left out, and the tolerance of 0.02 is for the sound alone.
    EXPECT_NEAR (toneIn (wavs["rackQuiet"], tail, 1000.0) / loud, std::pow (10.0, rackDb / 20.0), 0.02);
    EXPECT_LT (toneIn (wavs["rackNone"], tail, 1000.0), loud * 0.01);
    // Previewed without a note: at the preview's velocity, above the quieter cell's level for 100.
    EXPECT_GT (toneIn (wavs["rackPreview"], tail, 1000.0), toneIn (wavs["rackQuiet"], tail, 1000.0) * 0.95) << "the cell's preview";
    // The kick on its new note until its end at 200 ms, and silent once muted.
    const double kickHead = toneIn (wavs["kick"], head, 1000.0);
    EXPECT_GT (kickHead, 0.05) << "the kick did not play its note";
    // The early window lies before the end at 200 ms and the late one after it, in the same
    // recording. Sound in the first and silence in the second shows that the end was obeyed.
    EXPECT_LT (toneIn (wavs["kick"], tail, 1000.0), kickHead * 0.01) << "the kick played past its end";
    EXPECT_LT (toneIn (wavs["kickMuted"], head, 1000.0), kickHead * 0.01) << "the muted kick played";
    EXPECT_GT (toneIn (wavs["kickPreview"], head, 1000.0), kickHead * 0.95) << "the kick's preview";
    EXPECT_LT (toneIn (wavs["kickPreview"], tail, 1000.0), kickHead * 0.01) << "the preview played past the end";
    // C3 on the instrument: an octave below the tone from C4, the tone itself from C3, 12 dB down.
    const double low = toneIn (wavs["low"], tail, 500.0);
    // Key 48 on a sample whose pitch is 60 plays it 12 semitones lower, at 2^(-12 / 12) = half
    // speed. The 1000 Hz tone is then heard at 500 Hz, which is why that frequency is probed.
    EXPECT_GT (low, 0.1) << "the instrument did not play";
    EXPECT_LT (toneIn (wavs["low"], tail, 1000.0), low * 0.05);
    // With the original pitch set to 48, the same key plays the sample unshifted: 500 Hz is gone,
    // and the next line looks for the tone at 1000 Hz.
    EXPECT_LT (toneIn (wavs["pitched"], tail, 500.0), low * 0.05);
    // Compares the two recordings at different frequencies, each at its own tone. Both are the
    // same sample at the same velocity, so the volume setting is what is left of the difference.
    EXPECT_NEAR (toneIn (wavs["pitched"], tail, 1000.0) / low, std::pow (10.0, instrumentDb / 20.0), 0.03);
    // The preview plays the sample as it is, whatever the original pitch.
    EXPECT_GT (toneIn (wavs["instrumentPreview"], tail, 1000.0), toneIn (wavs["pitched"], tail, 1000.0) * 0.95) << "the instrument's preview";
    EXPECT_LT (toneIn (wavs["instrumentPreview"], tail, 500.0), low * 0.05);
    step->resume (makeOkReply());
}

// From the smallest window to the largest the page fits: nothing spills past the window, the
// preset bar, undo, keyboard and scope stay in view and the text grows with the window.
TEST (EditorPageOnScreen, ThePageFitsEveryWindowSize)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();

    // Collects the base text size for each window in the order they are opened, smallest first, so
    // the first and last can be compared after the loop.
    std::vector<double> fonts;
    for (const auto size : { juce::Point<int> { 400, 300 }, juce::Point<int> { 1000, 560 }, juce::Point<int> { 4000, 4000 } })
    {
        SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y));
        PageSession session (*processor, layoutSession, size.x, size.y);
        // The script reports once and doesn't wait for an answer, so the step isn't resumed; the
        // session ends with the loop's round.
        const auto* step = session.next();
        ASSERT_NE (step, nullptr);
        const auto& d = step->data;
        // After a load the view is laid out again by a one-pixel resize and back, which may still be
        // on its way to the page when it measures.
        EXPECT_NEAR ((int) d["w"], size.x, 1);
        EXPECT_EQ ((int) d["h"], size.y);
        // The page's scroll size is what it would need to show everything. When that is no larger
        // than the window, nothing lies beyond its edge. The tests of the controls below are
        // needed as well, because content that is clipped doesn't add to this size.
        EXPECT_LE ((int) d["scrollW"], size.x) << json (d);
        EXPECT_LE ((int) d["scrollH"], size.y) << json (d);
        for (const auto* control : { "presetSelect", "undo", "keyboard", "scope" })
        {
            // Being inside the window isn't enough: a control squeezed to nothing would pass, so
            // it must also be more than 10 pixels wide and high.
            const auto& b = d[control];
            EXPECT_TRUE ((double) b[0] >= 0 && (double) b[1] >= 0 && (double) b[2] <= size.x && (double) b[3] <= size.y
                         && (double) b[2] - (double) b[0] > 10 && (double) b[3] - (double) b[1] > 10)
                << control << " out of view: " << json (b);
        }
        EXPECT_EQ (json (d["problems"]), "[]");
        fonts.push_back ((double) d["fontPx"]);
        if (size.x == 400)
            test::saveScreenshot (session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, blackKey) > 200; }, 20000),
                                  "editor-page-400x300");
    }
    // Compares the 400 by 300 window with the 4000 by 4000 one. The size in between is left free,
    // so the growth may stop at limits as long as the ends differ.
    EXPECT_LT (fonts.front(), fonts.back()) << "the text does not grow with the window";
}

#if defined(LUMIVAREX_FIXTURE_GAIN_VST3)
// A "VST3 Plugin" node put on the connection to the output (after a Gain node at unity, so the
// plug-in node is not the chain's first), the gain test plug-in
// found with the form's Scan button, loaded with its Load button, heard at unity and then at the
// gain the form's slider sets, its window opened and the plug-in removed, all through the form.
const char* const pluginSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value, kind) => { el.value = value; el.dispatchEvent(new Event(kind || "change", { bubbles: true })); };
  const form = () => document.getElementById("nodeForm");
  const control = (key) => form().querySelector('[data-key="' + key + '"]');
  const paramRow = (name) => Array.from(form().querySelectorAll(".plugin-params .param")).find((r) => r.querySelector("label").textContent === name);
  const gainRow = () => paramRow("Gain");
  const keyboard = document.getElementById("keyboard");
  try {
    await page.ready;
    // A Gain node first (at unity, added at the end of the signal path), so the plug-in node is
    // the chain's second: a call missing its node index would reach the first.
    const typeIndex = (name) => String(LX_NODE_TYPES.findIndex((t) => t[0] === name));
    set(document.getElementById("addType"), typeIndex("Gain"));
    document.getElementById("addNode").click();
    await until(() => page.state.chains[0].nodes.length === 1 && page.openCalls() === 0
                      && page.state.graph.edges.some((e) => e.fromId === "chain-0-0" && e.toId === "master-out"), "the Gain node");
    const wire = page.state.graph.edges.find((e) => e.fromId === "chain-0-0" && e.toId === "master-out");
    set(document.getElementById("edgeSelect"), wire.id);
    set(document.getElementById("addType"), typeIndex("VST3 Plugin"));
    document.getElementById("insertNode").click();
    await until(() => page.state.chains[0].nodes.length === 2 && page.state.chains[0].nodes[1].id && document.querySelector('#graphNodes [data-node="chain-0-1"]'), "the plug-in node");
    page.selectNode("chain-0-1");
    await until(() => control("plugin-scan"), "the plug-in form");
    control("plugin-scan").click();
    await step("scanning");
    await until(() => Array.from(control("plugin-pick").options).some((o) => o.text.startsWith("Lumivarex Fixture Gain")), "the gain plug-in listed");
    const pick = control("plugin-pick");
    set(pick, Array.from(pick.options).find((o) => o.text.startsWith("Lumivarex Fixture Gain")).value);
    control("plugin-load").click();
    await step("loading", { identifier: pick.value });
    await until(() => gainRow(), "the plug-in's parameters");

    keyboard.focus();
    keyboard.dispatchEvent(new KeyboardEvent("keydown", { key: "h", bubbles: true }));
    await lx.call("recordingArm");
    await step("unity", { shown: form().querySelector(".plugin-name").textContent });
    const unity = await lx.call("recordingStop");

    set(gainRow().querySelector("input[type=range]"), "1", "input");
    await until(() => page.openCalls() === 0, "the gain call");
    // The plug-in's own text for the value it took comes back to the form (twice unity: "2.0...").
    await until(() => gainRow() && gainRow().querySelector("output").textContent.startsWith("2"), "the new gain shown");
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));   // painted, for the screenshot
    await lx.call("recordingArm");
    await step("doubled");
    const doubled = await lx.call("recordingStop");
    keyboard.dispatchEvent(new KeyboardEvent("keyup", { key: "h", bubbles: true }));

    // A parameter after the first, so the value reaches the one the slider is for.
    set(paramRow("Mode").querySelector("input[type=range]"), "1", "input");
    await until(() => paramRow("Mode") && paramRow("Mode").querySelector("output").textContent === "Dark", "the mode shown");
    // The mute and the mode withdrawn from the host's knobs, and the mode offered again.
    const offered = (name) => paramRow(name).querySelector("input[type=checkbox]");
    offered("Mute").click();
    await until(() => page.openCalls() === 0 && !offered("Mute").checked, "the mute withdrawn");
    offered("Mode").click();
    await until(() => page.openCalls() === 0 && !offered("Mode").checked, "the mode withdrawn");
    offered("Mode").click();
    await until(() => page.openCalls() === 0 && offered("Mode").checked, "the mode offered");

    control("plugin-open").click();
    await until(() => page.openCalls() === 0, "the window call");
    await step("window");
    control("plugin-remove").click();
    await until(() => page.openCalls() === 0 && !control("plugin-remove") && control("plugin-pick"), "the plug-in removed");
    await step("done", { problems: page.problems(), unity: unity.wavBase64, doubled: doubled.wavBase64 });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems(), plugins: page.state.pluginNodes, node: page.state.chains[0].nodes[0], form: form().innerHTML });
  }
})();
)JS";

// Takes a hosted plug-in through its whole life from the page's form: scan, load, play, set, open
// its window and remove it. At each step the engine's own records are checked, and the test waits
// here for the slow parts, scanning and loading, before it lets the script continue.
TEST (EditorPageOnScreen, TheVst3PluginNodesFormLoadsSetsOpensAndRemovesAHostedPlugin)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    // Points the scan at a folder made for the test with just the gain plug-in in it. What is
    // installed on the machine then neither slows the scan nor appears in the list.
    processor->model().pluginHost.setSearchPaths ({ test::makePluginFolder ("page-plugins", { LUMIVAREX_FIXTURE_GAIN_VST3 }).getFullPathName() });
    const auto& chain = processor->model().chains[0];
    // Gives null until the chain has both nodes, since the plug-in node is the second and reading
    // it earlier would look at an unused entry. It is called again for each check because the
    // entry appears with the load and goes with the removal.
    const auto hosted = [&]() -> const HostedPluginEntry* {
        return chain.usedNodeCount() == 2 ? findHostedPlugin (processor->model(), hostedPluginKey (chain.nodes[1])) : nullptr;
    };
    // The removal meets a plug-in list the bridge sent just before it (a value the plug-in
    // reported, a flag the page changed): the page draws the form from that list once more.
    const auto listThenRemove = [] (NativeFunctionRegistry& table)
    {
        // This entry is a plain handler that returns its reply, unlike the sample scan, which
        // takes a completion. The wrapper therefore calls it and passes the result on.
        const auto remove = table.find ("removePluginFromNode")->handler;
        table.addCustom ("removePluginFromNode",
                         [remove] (SynthProcessor& p, WebBridge& bridge, const NativeArgs& args, NativeCompletion completion)
                         {
                             // Sends the list while the plug-in is still in it, directly before
                             // the removal. The page must cope with drawing the old form once more
                             // and still end up with the plug-in gone.
                             bridge.getWebView()->emitEventIfBrowserIsVisible (
                                 "state/pluginNodes", makeJsonObject ({ { "pluginNodes", serializeHostedPlugins (p) },
                                                                        { "version", (int) getPluginMetadataVersion (p.model()) } }));
                             completion (remove (p, args));
                         });
    };
    PageSession session (*processor, pluginSession, 1200, 760, listThenRemove);

    auto* step = session.expect ("scanning");
    ASSERT_NE (step, nullptr);
    // Pumps messages here until the scan is over. The script would otherwise spend its own waiting
    // time on it, and a slow scan couldn't be told from a missing entry.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! processor->model().pluginHost.isScanning(); }, test::pluginScanWaitMs));
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("loading"), nullptr);
    ASSERT_EQ (chain.usedNodeCount(), 2);
    EXPECT_EQ (chain.nodes[1].type, NodeType::Vst3Plugin);
    EXPECT_EQ (chain.nodes[0].type, NodeType::Gain);
    // The entry alone isn't enough; the plug-in also has to be ready, as the page shows its
    // parameters from the loaded instance.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return hosted() != nullptr && hosted()->ready; }, test::pluginScanWaitMs))
        << "the page's Load did not load " << json (step->data);
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("unity"), nullptr);
    EXPECT_EQ (step->data["shown"].toString(), fixture::gainName);
    // Owned by the pool. The pointer is used up to the step that opens the window and no longer,
    // since the next thing the script does is to remove the plug-in.
    auto* instance = processor->model().pluginPool.getInstance (chain.nodes[1].pluginSlot);
    ASSERT_NE (instance, nullptr) << "the node holds no plug-in";
    EXPECT_EQ (instance->getName(), fixture::gainName);
    EXPECT_FLOAT_EQ (instance->getParameters()[fixture::gainParamIndex]->getValue(), fixture::gainDefaultNorm);
    render (*processor, 1.0);
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("doubled"), nullptr);
    // The page's slider at its top has to arrive as the normalised value 1 in the plug-in itself,
    // not just in the page's copy of the parameter.
    EXPECT_FLOAT_EQ (instance->getParameters()[fixture::gainParamIndex]->getValue(), 1.0f) << "the slider did not reach the plug-in";
    // What a person sees: the node's form with the loaded plug-in and its parameters.
    const auto shot = session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, accent) > 700; }, 20000);
    test::saveScreenshot (shot, "editor-page-hosted-plugin");
    render (*processor, 1.0);
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("window"), nullptr);
    // The mode was set after the gain. Both are read from the plug-in, so a value sent to the
    // wrong parameter number would show in one or the other.
    EXPECT_FLOAT_EQ (instance->getParameters()[fixture::modeParamIndex]->getValue(), 1.0f);
    EXPECT_FLOAT_EQ (instance->getParameters()[fixture::gainParamIndex]->getValue(), 1.0f);
    // Checked before the entries are used by index. The mute was withdrawn and stays so, the mode
    // was withdrawn and offered again, and the gain was not touched.
    ASSERT_GT (hosted()->params.size(), (size_t) fixture::modeParamIndex);
    EXPECT_FALSE (hosted()->params[fixture::muteParamIndex].exposed);
    EXPECT_TRUE (hosted()->params[fixture::modeParamIndex].exposed);
    EXPECT_TRUE (hosted()->params[fixture::gainParamIndex].exposed);
    // The key is taken while the node still holds its plug-in. After the removal it is needed to
    // ask whether the window has closed, and the node could no longer supply it.
    const auto key = hostedPluginKey (chain.nodes[1]);
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return processor->model().pluginHost.findEditorWindow (key) != nullptr; }))
        << "the plug-in's window did not open";
    step->resume (makeOkReply());

    ASSERT_NE (step = session.expect ("done"), nullptr);
    EXPECT_EQ (json (step->data["problems"]), "[]");
    // The node itself remains in the chain, with -1 for no plug-in. The hosted entry and the
    // editor window must be gone with the plug-in.
    EXPECT_EQ (chain.nodes[1].pluginSlot, -1) << "the plug-in was not removed";
    EXPECT_EQ (hosted(), nullptr);
    EXPECT_EQ (processor->model().pluginHost.findEditorWindow (key), nullptr);
    // The page's recordings: the gain slider at its top doubles the level the plug-in passed at unity.
    const auto unity = heard (step->data["unity"].toString());
    const auto doubled = heard (step->data["doubled"].toString());
    EXPECT_NEAR ((double) unity["peakHz"], 440.0, 6.0);
    EXPECT_GT ((double) unity["rms"], 0.01) << "nothing heard through the plug-in";
    // The expected ratio comes from the plug-in's own gain law at the two settings, the top of the
    // slider against the default, so the test doesn't depend on a number copied from it.
    EXPECT_NEAR ((double) doubled["rms"] / (double) unity["rms"], fixture::linearGainForNorm (1.0f) / fixture::linearGainForNorm (fixture::gainDefaultNorm), 0.1)
        << json (unity) << json (doubled);
    step->resume (makeOkReply());
}
#endif

#ifdef LUMIVAREX_VST3_BUNDLE
// The plug-in as built: its bundle carries the page, so a host asking for the editor gets it.
TEST (EditorPageOnScreen, TheBuiltPlugInGivesItsHostThePage)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    // Declared before the instance it loads, so it is destroyed after it.
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;
    {
        // createEditorIfNeeded passes ownership to the caller, hence the unique_ptr. The instance
        // must outlive the editor, which the inner block and the resets at the end see to.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        juce::Component hostWindow;
        // Takes the size the editor chose for itself, as a host does. The thresholds below are
        // lower than in the other tests because this may be a smaller window.
        hostWindow.setSize (editor->getWidth(), editor->getHeight());
        hostWindow.addAndMakeVisible (*editor);
        test::ScreenWindow window (hostWindow, { 40, 40 });
        const auto shot = window.captureWhen ([] (const juce::Image& s)
                                              { return countNear (s, blackKey) > 1000 && countNear (s, oscillatorBox) > 400; }, 30000);
        test::saveScreenshot (shot, "editor-page-hosted");
        EXPECT_GT (countNear (shot, blackKey), 1000) << "no keyboard: not the page";
        EXPECT_GT (countNear (shot, oscillatorBox), 400) << "no oscillator in the graph";
        // The editor goes while its window is still on screen, the same order that PageSession
        // keeps. Leaving the block would destroy the window first.
        editor.reset();
    }
    instance.reset();
}
#endif

//==============================================================================
// A musician's first minutes: "Add node" puts a Filter into the oscillator's signal path and its
// cutoff at 82 Hz is heard; a click on a key lets the letters play; a node unplugged from every
// wire says so and is drawn clear of the wires.
const char* const addNodeSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value, kind) => { el.value = value; el.dispatchEvent(new Event(kind || "change", { bubbles: true })); };
  const audio = () => page.state.graph.edges.filter((e) => !(e.toParamIdx >= 0)).map((e) => e.fromId + ">" + e.toId).sort();
  const keyboard = document.getElementById("keyboard");
  try {
    await page.ready;
    // A4 clicked on the keyboard, then played from its letter.
    const a4 = keyboard.querySelector('[data-note="69"]');
    a4.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true, pointerId: 1 }));
    a4.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerId: 1 }));
    const focusedAfterClick = document.activeElement === keyboard;
    keyboard.dispatchEvent(new KeyboardEvent("keydown", { key: "h", bubbles: true }));
    await lx.call("recordingArm");
    await step("open", { focusedAfterClick: focusedAfterClick });
    const open = (await lx.call("recordingStop")).wavBase64;

    set(document.getElementById("addType"), String(LX_NODE_TYPES.findIndex((t) => t[0] === "Filter")));
    set(document.getElementById("addOsc"), "0");
    document.getElementById("addNode").click();
    await until(() => audio().join() === "chain-0-0>master-out,osc-0>chain-0-0" && page.openCalls() === 0, "the Filter in the signal path");

    // The cutoff lowered to 82 Hz in the node's form, along its own skew.
    await until(() => document.getElementById("nodeTitle").textContent.startsWith("Filter"), "the Filter's form");
    const row = Array.from(document.querySelectorAll("#nodeForm .param")).find((r) => r.querySelector("label").textContent === "Cutoff");
    set(row.querySelector("input"), sliderAt("Filter", 0, 82), "input");
    await until(() => page.openCalls() === 0, "the cutoff call");
    await lx.call("recordingArm");
    await step("filtered", { cutoffShown: row.querySelector("output").textContent, params: page.state.chains[0].nodes[0].params });
    const filtered = (await lx.call("recordingStop")).wavBase64;
    keyboard.dispatchEvent(new KeyboardEvent("keyup", { key: "h", bubbles: true }));

    // Unplugged from both sides, the node plays nothing and says so, off every wire.
    for (const e of page.state.graph.edges.filter((x) => x.fromId === "chain-0-0" || x.toId === "chain-0-0"))
      await lx.call("graphRemoveEdge", { edgeId: e.id });
    await lx.call("graphAddEdge", { fromId: "osc-0", fromPort: 0, toId: "master-out", toPort: 0 });
    await until(() => document.querySelector('#graphNodes g.node.unconnected[data-node="chain-0-0"]'), "the node marked unconnected");
    const marked = document.querySelector('#graphNodes g.node.unconnected[data-node="chain-0-0"]');
    await step("done", { edges: audio(), problems: page.problems(), open: open, filtered: filtered,
                         markedSub: marked.querySelectorAll("text")[1].textContent, graph: graphBoxes(),
                         wire: (() => { const r = document.querySelector("#graphEdges path").getBBox(); return [r.x, r.y, r.width, r.height]; })(),
                         box: (() => { const r = marked.getBBox(); const t = marked.transform.baseVal.consolidate().matrix; return [t.e, t.f, r.width, r.height]; })() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems(), edges: audio() });
  }
})();
)JS";

// Follows a node added with a single button from the click to the sound, then takes its wires away
// to see how the page shows a node that plays nothing. Each recording is made in the middle of the
// script, so the two levels come from the same held key.
TEST (EditorPageOnScreen, AddNodePutsTheNodeInTheSignalPathAndItsFilterIsHeard)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    auto processor = freshSynthesizer();
    PageSession session (*processor, addNodeSession, 1200, 760);

    auto* step = session.expect ("open");
    ASSERT_NE (step, nullptr);
    // The script clicks a key with the pointer and asks at once whether the keyboard element has
    // the focus. Without the focus the letter keys would go elsewhere, which a person would take
    // for a silent synthesizer.
    EXPECT_TRUE ((bool) step->data["focusedAfterClick"]) << "a click on a key leaves the letter keys silent";
    render (*processor, 1.0);
    step->resume (makeOkReply());

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "filtered") << json (step->data);
    // Narrower than the 2 Hz allowed at a cutoff of 200, since the text beside the slider has to
    // read 82.0 and not a neighbouring value.
    EXPECT_NEAR ((double) step->data["params"][0], 82.0, 0.5);
    EXPECT_EQ (step->data["cutoffShown"].toString(), "82.0 Hz");
    render (*processor, 1.0);
    step->resume (makeOkReply());

    step = session.expect ("done");
    ASSERT_NE (step, nullptr);
    EXPECT_EQ (json (step->data["problems"]), "[]");
    const auto open = heard (step->data["open"].toString());
    const auto filtered = heard (step->data["filtered"].toString());
    EXPECT_NEAR ((double) open["peakHz"], 440.0, 6.0);
    EXPECT_GT ((double) open["rms"], 0.01) << "nothing heard before the Filter";
    // A4 lies log2(440 / 82) = 2.4 octaves above the cutoff, so a much stronger drop is asked for
    // than at 200 Hz: the whole level, not just the part at 440 Hz, has to fall below a quarter.
    EXPECT_LT ((double) filtered["rms"], (double) open["rms"] * 0.25) << "the Filter at 82 Hz left the level as it was: " << json (open) << json (filtered);

    EXPECT_EQ (step->data["markedSub"].toString(), "Not connected");
    const auto& w = step->data["wire"];
    const auto& b = step->data["box"];
    // A level wire has a box of zero height, and a rectangle without area doesn't intersect
    // anything. Two units above and below give it a body, so a node lying on the wire is noticed.
    const auto wire = juce::Rectangle<double> ((double) w[0], (double) w[1], (double) w[2], (double) w[3]).expanded (0.0, 2.0);
    // Position from the node's transform and size from its own box, both in the drawing's
    // coordinates. The wire's box is in the same coordinates, so the two compare directly whatever
    // the zoom.
    const auto box = juce::Rectangle<double> ((double) b[0], (double) b[1], (double) b[2], (double) b[3]);
    EXPECT_FALSE (box.intersects (wire)) << "the unconnected node is drawn on a wire: " << json (step->data["graph"]);
    step->resume (makeOkReply());
}

// A Gain and a Filter added after the oscillator, C4 held, the Gain selected and Delete pressed:
// the path closes around it and the note goes on sounding through the Filter; Undo brings the
// Gain back in its place and the note sounds as before.
const char* const removeMiddleNodeSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value, kind) => { el.value = value; el.dispatchEvent(new Event(kind || "change", { bubbles: true })); };
  const audio = () => page.state.graph.edges.filter((e) => !(e.toParamIdx >= 0)).map((e) => e.fromId + ">" + e.toId).sort();
  const keyboard = document.getElementById("keyboard");
  try {
    await page.ready;
    set(document.getElementById("addOsc"), "0");
    for (const type of ["Gain", "Filter"]) {
      set(document.getElementById("addType"), String(LX_NODE_TYPES.findIndex((t) => t[0] === type)));
      document.getElementById("addNode").click();
      await until(() => page.state.chains[0].nodes.length === (type === "Gain" ? 1 : 2) && page.openCalls() === 0, "the " + type);
    }
    await until(() => audio().join() === "chain-0-0>chain-0-1,chain-0-1>master-out,osc-0>chain-0-0", "Gain and Filter in the path");

    keyboard.focus();
    keyboard.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    await lx.call("recordingArm");
    await step("before", { edges: audio() });
    const before = (await lx.call("recordingStop")).wavBase64;

    // The Gain's box selected, then the Delete key on it.
    const gain = document.querySelector('#graphNodes [data-node="chain-0-0"]');
    gain.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true, button: 0, pointerId: 1 }));
    window.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerId: 1 }));
    await until(() => page.state.selected === "chain-0-0", "the Gain selected");
    document.querySelector('#graphNodes [data-node="chain-0-0"]').dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
    await until(() => page.state.chains[0].nodes.length === 1 && page.openCalls() === 0
                     && document.querySelector('#graphNodes [data-node="chain-0-0"]')
                     && !document.querySelector('#graphNodes [data-node="chain-0-1"]'), "the Gain gone");
    // The click on the box took the focus from the keyboard, which let the note go: played again.
    keyboard.focus();
    keyboard.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    await lx.call("recordingArm");
    await step("after", { edges: audio(), left: page.state.chains[0].nodes.map((n) => n.type), graph: graphBoxes() });
    const after = (await lx.call("recordingStop")).wavBase64;

    // Undo, the note still held: the Gain comes back between the oscillator and the Filter.
    const undo = document.getElementById("undo");
    const undoSaid = undo.getAttribute("aria-label");
    undo.click();
    await until(() => page.state.chains[0].nodes.length === 2 && page.openCalls() === 0
                     && audio().join() === "chain-0-0>chain-0-1,chain-0-1>master-out,osc-0>chain-0-0", "the Gain back");
    await lx.call("recordingArm");
    await step("undone", { undoSaid: undoSaid, left: page.state.chains[0].nodes.map((n) => n.type) });
    const undone = (await lx.call("recordingStop")).wavBase64;
    keyboard.dispatchEvent(new KeyboardEvent("keyup", { key: "a", bubbles: true }));
    await until(() => page.openCalls() === 0, "every call answered");
    await step("done", { problems: page.problems(), before: before, after: after, undone: undone });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems(), edges: audio() });
  }
})();
)JS";

// Records the same key before the removal, after it and after Undo. The comparison shows that
// taking out a middle node leaves the sound going, and that Undo restores the sound itself and not
// just the list of nodes.
TEST (EditorPageOnScreen, RemovingAMiddleNodeClosesThePathAroundItAndTheNoteSoundsOn)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    auto processor = freshSynthesizer();
    PageSession session (*processor, removeMiddleNodeSession, 1200, 760);

    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "before") << json (step->data);
    render (*processor, 1.0);
    step->resume (makeOkReply());

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "after") << json (step->data);
    // The expected list is parsed and printed by the same function as the reported one, so the
    // spacing of the text can't make a difference.
    EXPECT_EQ (json (step->data["left"]), json (juce::JSON::parse ("[\"Filter\"]")));
    EXPECT_EQ (json (step->data["edges"]), json (juce::JSON::parse ("[\"chain-0-0>master-out\", \"osc-0>chain-0-0\"]")))
        << "the oscillator is left without a wire";
    // After the removal the Filter has moved to the first place and taken over the id chain-0-0.
    // This makes sure that it has a box under its new id and doesn't cover another.
    expectEveryChainNodeShown (*processor, step->data["graph"]);
    // Rendered before the capture, while the script's recording is armed; the second belongs to
    // the "after" recording.
    render (*processor, 1.0);
    const auto shot = session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, oscillatorBox) > 400; }, 20000);
    test::saveScreenshot (shot, "editor-page-middle-node-removed");
    step->resume (makeOkReply());

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "undone") << json (step->data);
    EXPECT_EQ (step->data["undoSaid"].toString(), "Undo Remove Gain");
    // The order counts: the Gain must come back ahead of the Filter. Added at the end, it would
    // give the same set of nodes but a different path.
    EXPECT_EQ (json (step->data["left"]), json (juce::JSON::parse ("[\"Gain\", \"Filter\"]")));
    render (*processor, 1.0);
    step->resume (makeOkReply());

    step = session.expect ("done");
    ASSERT_NE (step, nullptr);
    EXPECT_EQ (json (step->data["problems"]), "[]");
    const auto before = heard (step->data["before"].toString());
    const auto after = heard (step->data["after"].toString());
    // C4 is nine semitones below A4: 440 x 2^(-9 / 12) = 261.6 Hz.
    EXPECT_NEAR ((double) before["peakHz"], 261.6, 6.0) << json (before);
    EXPECT_GT ((double) before["rms"], 0.01) << "nothing heard through the Gain and the Filter";
    EXPECT_NEAR ((double) after["peakHz"], 261.6, 6.0) << json (after);
    // Asks for half the former level and not for equality, as the point is that the note didn't
    // die away with the broken path. The exact return of the level is asked of Undo, within a
    // tenth.
    EXPECT_GT ((double) after["rms"], (double) before["rms"] * 0.5) << "the note went quiet once the Gain was removed: " << json (before) << json (after);
    const auto undone = heard (step->data["undone"].toString());
    // The three levels in the test's XML report, for a reader comparing them.
    ::testing::Test::RecordProperty ("levels", (json (before) + json (after) + json (undone)).toStdString());
    EXPECT_NEAR ((double) undone["peakHz"], 261.6, 6.0) << json (undone);
    EXPECT_NEAR ((double) undone["rms"], (double) before["rms"], (double) before["rms"] * 0.1) << "Undo did not bring back the sound before the removal: " << json (before) << json (undone);
    step->resume (makeOkReply());
}

// OSC 1 Pitch set to +7, a Filter added with "Add node" and its cutoff dragged down: the Undo
// button says what it would take back, and each click takes back the last edit, the drag first.
const char* const undoSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const set = (el, value, kind) => { el.value = value; el.dispatchEvent(new Event(kind || "change", { bubbles: true })); };
  const audio = () => page.state.graph.edges.filter((e) => !(e.toParamIdx >= 0)).map((e) => e.fromId + ">" + e.toId).sort();
  const undo = document.getElementById("undo"), redo = document.getElementById("redo");
  const buttons = () => ({ undo: undo.title, undoLabel: undo.getAttribute("aria-label"), undoOff: undo.disabled,
                           redo: redo.title, redoOff: redo.disabled });
  const chain = () => page.state.chains[0].nodes;
  try {
    await page.ready;
    await until(() => undo.title === "Undo (Ctrl+Z)" && undo.disabled, "Undo resting");
    const fresh = buttons();

    set(document.getElementById("p-osc_1_pitch"), String(31 / 48), "input");
    await until(() => page.openCalls() === 0 && !undo.disabled && undo.title !== "Undo (Ctrl+Z)", "the pitch in the history");
    const pitched = buttons();

    set(document.getElementById("addType"), String(LX_NODE_TYPES.findIndex((t) => t[0] === "Filter")));
    set(document.getElementById("addOsc"), "0");
    document.getElementById("addNode").click();
    await until(() => audio().join() === "chain-0-0>master-out,osc-0>chain-0-0" && page.openCalls() === 0
                     && undo.title === "Undo Add Filter (Ctrl+Z)", "the Filter added as one step");
    await until(() => document.getElementById("nodeTitle").textContent.startsWith("Filter"), "the Filter's form");
    const slider = Array.from(document.querySelectorAll("#nodeForm .param")).find((r) => r.querySelector("label").textContent === "Cutoff").querySelector("input");
    for (const hz of [4000, 2000, 825]) set(slider, sliderAt("Filter", 0, hz), "input");
    await until(() => page.openCalls() === 0 && undo.title === "Undo Filter Cutoff (Ctrl+Z)", "the drag in the history");
    const r = undo.getBoundingClientRect();
    await step("titled", { fresh: fresh, pitched: pitched, dragged: buttons(), cutoff: chain()[0].params[0], undoAt: [r.left, r.top, r.width, r.height] });

    undo.click();
    await until(() => chain().length === 1 && Math.abs(chain()[0].params[0] - 8000) < 1 && undo.title === "Undo Add Filter (Ctrl+Z)", "the drag undone");
    const afterOne = { buttons: buttons(), pitch: page.state.params["osc_1_pitch"], nodes: chain().length, edges: audio() };
    undo.click();
    await until(() => chain().length === 0 && audio().join() === "osc-0>master-out" && page.openCalls() === 0, "the Filter undone");
    const afterTwo = { buttons: buttons(), pitch: page.state.params["osc_1_pitch"] };
    undo.click();
    await until(() => undo.disabled && page.openCalls() === 0, "the pitch undone");
    await until(() => Math.abs(page.state.params["osc_1_pitch"] - 0.5) < 1e-6, "the pitch shown back at 0");
    await step("done", { problems: page.problems(), afterOne: afterOne, afterTwo: afterTwo, afterThree: buttons() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems(), buttons: buttons(), edges: audio() });
  }
})();
)JS";

// A node's form closes once the node is gone, whatever took it (its add undone, New): its controls
// would otherwise act on a node that is not there.
const char* const formGoneSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const title = () => document.getElementById("nodeTitle").textContent;
  const nodes = () => page.state.chains[0].nodes;
  const seen = {};
  try {
    await page.ready;
    for (const how of ["undo", "new"]) {
      await page.addNode(1, 0);
      await until(() => nodes().length === 1 && nodes()[0].id && page.openCalls() === 0, "the Filter");
      page.selectNode("chain-0-0");
      await until(() => title().startsWith("Filter"), "the Filter's form");
      if (how === "undo") {
        await until(() => !document.getElementById("undo").disabled, "Undo lit for the add");
        document.getElementById("undo").click();
      }
      else await lx.send("presetNew", { name: "Blank" });
      await until(() => nodes().length === 0 && page.openCalls() === 0, "the Filter gone by " + how);
      await new Promise((done) => setTimeout(done, 300));
      seen[how] = { title: title(), controls: document.querySelectorAll("#nodeForm input, #nodeForm select").length };
    }
    await step("done", { seen: seen, problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), seen: seen, problems: page.problems() });
  }
})();
)JS";

// Reaches the same end in two ways in one session: undoing the node's addition, and starting a new
// preset. In both the node vanishes without the form having asked for it, and the form must notice
// by itself.
TEST (EditorPageOnScreen, ANodesFormClosesWithTheNode)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    auto processor = freshSynthesizer();
    PageSession session (*processor, formGoneSession, 1200, 760);
    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "done") << json (step->data);
    EXPECT_EQ (json (step->data["problems"]), "[]");
    for (const auto* how : { "undo", "new" })
    {
        // "Selected node" is the heading the panel has when nothing is chosen. The count of
        // controls is checked too, because a reset heading over live sliders would still let a
        // person edit a node that isn't there.
        EXPECT_EQ (step->data["seen"][how]["title"].toString(), "Selected node") << how << ": " << json (step->data);
        EXPECT_EQ ((int) step->data["seen"][how]["controls"], 0) << how;
    }
    step->resume (makeOkReply());
}

// Makes three edits of different kinds, a host parameter, an added node and a dragged node value,
// and then undoes them one at a time. The names on the buttons are checked at each stage, which
// shows that both kinds of edit share one history in the right order.
TEST (EditorPageOnScreen, UndoTakesBackTheLastEditAndItsButtonSaysWhich)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    auto processor = freshSynthesizer();
    // The name is asked of the parameter, with room for 64 characters, so the expected button
    // texts follow the synthesizer's own naming and aren't written out here.
    const auto pitchName = processor->parameters.getParameter ("osc_1_pitch")->getName (64);
    PageSession session (*processor, undoSession, 1200, 760);

    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "titled") << json (step->data);
    const auto& fresh = step->data["fresh"];
    EXPECT_EQ (fresh["redo"].toString(), "Redo (Ctrl+Shift+Z)");
    EXPECT_TRUE ((bool) fresh["redoOff"]);
    // The title includes the keyboard shortcut, while the label read aloud leaves it out. Both
    // have to name the edit.
    EXPECT_EQ (step->data["pitched"]["undo"].toString(), "Undo " + pitchName + " (Ctrl+Z)");
    EXPECT_EQ (step->data["pitched"]["undoLabel"].toString(), "Undo " + pitchName);
    EXPECT_EQ (step->data["dragged"]["undoLabel"].toString(), "Undo Filter Cutoff");
    // 825 Hz is the last of three values the script sent as one drag. A single Undo later goes
    // straight back to 8000 Hz, so the drag counts as one step and not three.
    EXPECT_NEAR ((double) step->data["cutoff"], 825.0, 0.5);
    EXPECT_NEAR (processor->model().chains[0].nodes[0].p[0], 825.0f, 0.5f);

    // The pointer rests on Undo until its title shows, as a person would see it.
    const auto& at = step->data["undoAt"];
    // An image of the page as it is now, accepted without a condition. The next capture is
    // compared with it to find out when something new has appeared.
    const auto before = session.window->captureWhen ([] (const juce::Image&) { return true; }, 1000);
    // This box was sent as left, top, width and height, unlike the others, so the centre is the
    // corner plus half the size. The point is then turned into screen coordinates for the mouse.
    test::moveMouseTo (session.window->toScreen ({ (int) ((double) at[0] + (double) at[2] / 2), (int) ((double) at[1] + (double) at[3] / 2) }));
    const auto hovered = session.window->captureWhen ([&] (const juce::Image& s)
    {
        int changed = 0;
        // Looks at the strip just under the button, down to 80 pixels below its top and 400 pixels
        // wide, where a tooltip opens. The bounds are held to the image's size. More than 200
        // changed pixels mean that something of that kind has come up; the picture is saved for a
        // person, and nothing is asserted from it.
        for (int y = (int) (double) at[1] + (int) (double) at[3]; y < std::min (s.getHeight(), (int) (double) at[1] + 80); ++y)
            for (int x = 0; x < std::min (s.getWidth(), 400); ++x)
                changed += s.getPixelAt (x, y) != before.getPixelAt (x, y) ? 1 : 0;
        return changed > 200;
    }, 5000);
    test::saveScreenshot (hovered, "editor-page-undo-title");
    step->resume (makeOkReply());

    step = session.expect ("done");
    ASSERT_NE (step, nullptr);
    EXPECT_EQ (json (step->data["problems"]), "[]");
    const auto& one = step->data["afterOne"];
    EXPECT_EQ (one["buttons"]["undo"].toString(), "Undo Add Filter (Ctrl+Z)");
    EXPECT_EQ (one["buttons"]["redo"].toString(), "Redo Filter Cutoff (Ctrl+Shift+Z)");
    EXPECT_FALSE ((bool) one["buttons"]["redoOff"]);
    // A pitch of +7 on a range from -24 to 24 is (7 + 24) / 48 = 31 / 48 of the way. It must be
    // unchanged after the first Undo, which is meant to take back the newer cutoff alone.
    EXPECT_NEAR ((double) one["pitch"], 31.0 / 48.0, 1e-4) << "Undo took back the pitch, an older edit";
    EXPECT_EQ ((int) one["nodes"], 1);
    EXPECT_EQ (step->data["afterTwo"]["buttons"]["undo"].toString(), "Undo " + pitchName + " (Ctrl+Z)");
    EXPECT_NEAR ((double) step->data["afterTwo"]["pitch"], 31.0 / 48.0, 1e-4);
    EXPECT_EQ (step->data["afterThree"]["undo"].toString(), "Undo (Ctrl+Z)");
    // After three steps back Undo has nothing left, and Redo offers the edit undone last, the
    // pitch. This shows that the two lists mirror each other.
    EXPECT_EQ (step->data["afterThree"]["redo"].toString(), "Redo " + pitchName + " (Ctrl+Shift+Z)");
    EXPECT_EQ (processor->model().chains[0].usedNodeCount(), 0);
    auto* pitch = processor->parameters.getParameter ("osc_1_pitch");
    // The middle of the range, 0.5, is a pitch of 0. The value is read from the engine and
    // compared exactly, as Undo should restore the former value and not something near it.
    EXPECT_EQ (pitch->convertFrom0to1 (pitch->getValue()), 0.0f);
    step->resume (makeOkReply());
}

// Every value of every node type shows with its name in the node's form, none as "Param N"; stepped
// choices (a Filter's type, the oscillator's wave, the warp modes and sources) are picked by name.
// The editor at its default size, with a Reverb selected, is what the screenshot shows.
const char* const namedValuesSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  try {
    await page.ready;
    const forms = {};
    for (let t = 0; t < LX_NODE_TYPES.length; t++) {
      const type = LX_NODE_TYPES[t][0];
      const before = page.state.chains[0].nodes.length;
      await page.addNode(t, 0);
      // The node as the synthesizer sends it (the page's own stand-in has no id or settings).
      await until(() => page.state.chains[0].nodes.length > before && page.state.chains[0].nodes[before].id, "the " + type + " node");
      page.selectNode("chain-0-" + before);
      await until(() => document.getElementById("nodeTitle").textContent.includes(type), "the " + type + " form");
      const form = document.getElementById("nodeForm");
      const labels = Array.from(form.querySelectorAll("label, legend, summary")).map((e) => e.textContent.trim());
      const choosers = Array.from(form.querySelectorAll(".param select")).map((s) => Array.from(s.options).map((o) => o.text).join("|"));
      // A name cut short, and the names of the values that can be changed.
      const cut = Array.from(form.querySelectorAll(".param label, .row label, legend")).filter((e) => e.scrollWidth > e.clientWidth + 1 || e.textContent.includes("\u2026")).map((e) => e.textContent);
      const editable = Array.from(form.querySelectorAll(".param, .row")).filter((r) => { const c = r.querySelector("input, select"); return c && !c.disabled; })
                         .map((r) => (r.querySelector("label") || {}).textContent);
      forms[type] = { title: document.getElementById("nodeTitle").textContent, labels: labels, choosers: choosers, cut: cut, editable: editable, expected: (page.describeNodeType ? page.describeNodeType(type) : []).map((p) => p.name) };
    }
    const reverb = page.state.chains[0].nodes.findIndex((n) => n.type === "Reverb");
    page.selectNode("chain-0-" + reverb);
    await until(() => document.getElementById("nodeTitle").textContent.includes("Reverb"), "the Reverb's form");
    document.getElementById("nodeForm").scrollIntoView();
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const options = (id) => { const s = document.querySelector('#oscList select[data-param="' + id + '"]'); return s ? Array.from(s.options).map((o) => o.text) : null; };
    await step("named", { forms: forms, connections: Array.from(document.getElementById("edgeSelect").options).map((o) => o.text), wave: options("osc_1_shapeTab"), sound: Array.from(document.querySelectorAll("#paramGroups .param")).map((r) => r.dataset.param), warpMode: options("osc_1_warp1Mode"), warpSource: options("osc_1_warp1Source"), warpFm: options("osc_1_warp1FmScaling"),
                          reverb: Array.from(document.querySelectorAll("#nodeForm .param")).map((r) => r.querySelector("label").textContent + " " + (r.querySelector("output") || {}).textContent),
                          problems: page.problems() });
    // The forms whose settings blocks a person sets, each shown in turn.
    for (const type of ["Twin Delay - G", "Harmonizer", "Zadizad Shimmer - G", "FX Split v2", "Maximizer - Z", "Rovivivid - G", "Equalizer - Z"]) {
      page.selectNode("chain-0-" + page.state.chains[0].nodes.findIndex((n) => n.type === type));
      await until(() => document.getElementById("nodeTitle").textContent.startsWith(type), "the " + type + " form");
      const block = document.querySelector("#nodeForm fieldset[data-block]");
      (block || document.getElementById("nodeForm")).scrollIntoView();
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      await step("shown", { type: type });
    }
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// Puts a node of each type into a chain in turn and reads its form from the page. The descriptions
// that the page was given are compared with what the form really shows, so a value that is
// described but not drawn is found without listing the types here.
TEST (EditorPageOnScreen, EveryNodeTypesFormNamesItsValues)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    PageSession session (*processor, namedValuesSession, 1000, 560);
    // Three minutes, because the script adds and opens a node of each type before it reports for
    // the first time.
    auto* step = session.next (180000);
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "named") << json (step->data);
    EXPECT_EQ (json (step->data["problems"]), "[]");

    const auto& forms = step->data["forms"];
    // The forms are stored under the type's name, so a type that is missing or shares its name
    // with another makes the number come out too small.
    ASSERT_EQ (forms.getDynamicObject()->getProperties().size(), numNodeTypes) << json (forms);
    for (const auto& form : forms.getDynamicObject()->getProperties())
    {
        SCOPED_TRACE (form.name.toString().toStdString());
        const auto* labels = form.value["labels"].getArray();
        for (const auto& label : *labels)
            EXPECT_FALSE (label.toString().matchesWildcard ("Param *", false)) << json (form.value);
        // The expected names come from the page's own description of the type, and the labels from
        // the elements of the form.
        for (const auto& name : *form.value["expected"].getArray())
            EXPECT_TRUE (labels->contains (name)) << name.toString() << " is not shown: " << json (form.value);
        EXPECT_EQ (json (form.value["cut"]), "[]") << "names cut short";
    }
    const auto offers = [&] (const char* type, const char* choices)
    {
        // The script joined the choices of each selector with a bar, so one text stands for a
        // complete list in its order. A missing type gives no array and so the answer false.
        const auto* list = forms[type]["choosers"].getArray();
        return list != nullptr && list->contains (choices);
    };
    // A node is named by its name and place, not by an internal id.
    EXPECT_EQ (forms["Filter"]["title"].toString(), "Filter (OSC 1, node 2)");
    // Checks the texts of the connection list for the internal ids, which start with "chain-". The
    // line after it makes sure that the list isn't empty, in which case the first check would say
    // nothing.
    EXPECT_FALSE (json (step->data["connections"]).contains ("chain-")) << json (step->data["connections"]);
    EXPECT_GT (step->data["connections"].size(), 5);
    // Settings kept in a block are set there, by name, their choices named.
    const auto editable = [&] (const char* type, const char* name) { return forms[type]["editable"].getArray()->contains (name); };
    for (const auto* name : { "Time left", "Time right", "Pre delay left", "Pre delay right" })
        EXPECT_TRUE (editable ("Twin Delay - G", name)) << name << ": " << json (forms["Twin Delay - G"]);
    EXPECT_TRUE (editable ("Zadizad Shimmer - G", "Interval")) << json (forms["Zadizad Shimmer - G"]);
    EXPECT_TRUE (editable ("Harmonizer", "Tuning key")) << json (forms["Harmonizer"]);
    EXPECT_TRUE (editable ("FX Split v2", "Low X")) << json (forms["FX Split v2"]);
    EXPECT_TRUE (offers ("Harmonizer", "Major|Natural minor|Chromatic")) << json (forms["Harmonizer"]);
    EXPECT_TRUE (offers ("Harmonizer", "Nearest note of the scale|Fixed note|Held MIDI notes")) << json (forms["Harmonizer"]);
    EXPECT_TRUE (offers ("Zadizad Shimmer - G", "Two octaves down|Octave down|Fifth down|Fifth up|Octave up|Two octaves up"));
    // Stepped settings by name, wherever the node keeps them.
    EXPECT_TRUE (offers ("FX Split v2", "Full signal|Mid / side|Two bands|Three bands")) << json (forms["FX Split v2"]);
    EXPECT_TRUE (offers ("Tape Echo - G", "None|1 head|2 heads|3 heads|4 heads"))
        << json (forms["Tape Echo - G"]);
    EXPECT_TRUE (offers ("Vintage Compressor - Z", "Hard|Soft, 6 dB|Smooth, 12 dB")) << json (forms["Vintage Compressor - Z"]);
    EXPECT_TRUE (offers ("Harmonic Synthesizer - G", "Normal|Low")) << json (forms["Harmonic Synthesizer - G"]);
    // The raw string needs its own delimiter x, because the text contains a closing bracket
    // followed by a quote, in "Off (2)", which would end the plain form. The number keeps two
    // choices of the same name apart.
    EXPECT_EQ (json (step->data["warpFm"]), R"x(["Off", "By the input's level", "Off (2)"])x");
    // The engines' own view settings are no sound settings, and no two rows share a name.
    for (const auto& form : forms.getDynamicObject()->getProperties())
    {
        // Goes through the forms once more, now for names that must not appear. These settings
        // concern how an engine displays its analysis and would be of no use in a form about the
        // sound.
        const auto* labels = form.value["labels"].getArray();
        for (const auto* view : { "Active view", "History span", "Meter shown", "Meter view mode", "Trace span", "Analyser mode",
                                  "FFT size", "Fft size", "FFT window", "Peak hold", "Peak hold ms" })
            EXPECT_FALSE (labels->contains (view)) << form.name.toString() << " offers " << view;
    }

    // The Sound panel offers the host parameters the engine reads, and only those.
    for (const auto& def : getParamDefs())
        if (! juce::String (def.group).startsWith ("osc"))
            EXPECT_EQ (step->data["sound"].getArray()->contains (def.id), engineReadsParameter (def.id)) << def.id;
    EXPECT_TRUE (offers ("Filter", "LP|HP|BP")) << json (forms["Filter"]);
    EXPECT_TRUE (offers ("Delay - K", "1/4|1/4 T|1/4 D|1/8|1/8 T|1/8 D|1/16|1/16 T|1/16 D|1/32")) << json (forms["Delay - K"]);
    EXPECT_EQ (json (step->data["wave"]), R"(["Sine", "Triangle", "Square", "Saw", "Noise", "Drawn"])");
    EXPECT_EQ (step->data["warpMode"].size(), 37);
    EXPECT_EQ (step->data["warpSource"].size(), 16);
    EXPECT_TRUE (step->data["warpSource"].size() > 0 && step->data["warpSource"][0].toString() == "Osc 1") << json (step->data["warpSource"]);
    // A Reverb's values by name and in their units.
    EXPECT_EQ (json (step->data["reverb"]), R"(["Mix 30 %", "Decay 1.80 s", "Size 0.90", "Pre-delay 15 ms", "High Damp 55 %", "Low Damp 20 %", "Mod Depth 0.30 ms", "Width 100 %"])");

    test::saveScreenshot (session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, blackKey) > 200; }, 20000),
                          "editor-page-reverb-named");
    step->resume (makeOkReply());
    // These names are used for the picture files and are in the same order as the list of types in
    // the script. A type added to one list has to be added to the other, or the wait for the next
    // step ends in a timeout.
    for (const auto* name : { "twin-delay", "harmonizer", "shimmer", "fx-split-v2", "maximizer", "rovivivid", "equalizer" })
    {
        step = session.expect ("shown");
        ASSERT_NE (step, nullptr) << name;
        test::saveScreenshot (session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, blackKey) > 200; }, 20000),
                              juce::String ("editor-page-settings-") + name);
        step->resume (makeOkReply());
    }
}

// A factory preset is never saved over from the page: Save asks for a name of the person's own (a
// factory name again) and saves a copy, into a bank both editors list; the native editor's bar
// then finds it.
const char* const factorySaveSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const preset = document.getElementById("presetSelect");
  const shown = () => (preset.options[preset.selectedIndex] ? preset.options[preset.selectedIndex].text : "");
  const dialog = document.getElementById("dialog"), title = document.getElementById("dialogTitle"), input = document.getElementById("dialogInput");
  try {
    await page.ready;
    await until(() => shown() === "Simple Sine", "Simple Sine chosen");
    document.getElementById("presetSave").click();
    await until(() => !dialog.classList.contains("hidden"), "the name dialog");
    const asked = title.textContent, offered = input.value;
    input.value = "Vocal Humanoid";
    document.getElementById("dialogOk").click();
    await until(() => !dialog.classList.contains("hidden") && title.textContent.includes("Vocal Humanoid"), "the name asked again");
    const again = title.textContent;
    input.value = "My Sine";
    document.getElementById("dialogOk").click();
    await until(() => shown() === "My Sine" && page.openCalls() === 0, "the copy saved");
    await step("saved", { asked: asked, offered: offered, again: again, status: document.getElementById("status").textContent,
                          bankShown: document.getElementById("bankSelect").value, problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// Saves over a factory preset from the page and then looks at three places: the factory file, the
// preset database, and the native editor's bar. The copy counts as saved properly only if the
// native editor offers it too.
TEST (EditorPageOnScreen, AFactoryPresetsFileIsUnchangedAfterSaveAndTheCopyIsListedInTheNativeBar)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    auto& db = *processor->getPresetLibrary().getPresetDatabase();
    // The path is taken from the database entry, so the file examined is the one the library
    // really uses for this preset.
    const juce::File factoryFile (db.findPresetByName ("synthesizer", "Simple Sine").filePath);
    const auto before = factoryFile.loadFileAsString();
    // An unreadable file gives an empty text. Two empty texts would be equal at the end and the
    // comparison would prove nothing, so the test stops here in that case.
    ASSERT_TRUE (before.isNotEmpty());

    {
        PageSession session (*processor, factorySaveSession, 1200, 760);
        auto* step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "saved") << json (step->data);
        EXPECT_EQ (json (step->data["problems"]), "[]");
        // The dialog proposes a name that isn't taken. The script ignores it and types the name of
        // another factory preset first, which has to lead to the question being asked again.
        EXPECT_EQ (step->data["offered"].toString(), "Simple Sine Copy");
        EXPECT_TRUE (step->data["again"].toString().contains ("factory preset")) << json (step->data);
        EXPECT_EQ (step->data["status"].toString(), juce::String::fromUTF8 ("Saved \xe2\x80\x9cMy Sine\xe2\x80\x9d in bank \xe2\x80\x9cUser\xe2\x80\x9d"));
        step->resume (makeOkReply());
    }
    EXPECT_EQ (factoryFile.loadFileAsString(), before) << "the factory preset was saved over";

    const auto mine = db.findPresetByName ("synthesizer", "My Sine");
    // A search without a result is told by its id, so this has to hold before the bank is read
    // from the entry.
    ASSERT_GT (mine.id, 0);
    EXPECT_GT (mine.bankId, 0) << "saved without a bank";

    // The native bar lists it under its bank.
    SynthEditorLegacy native (*processor);
    auto& bar = native.getGraph();
    bool listed = false;
    for (size_t k = 0; k < bar.getBankEntries().size(); ++k)
    {
        // Ids in a JUCE combo box start at 1, as 0 stands for no selection, hence k + 1. The
        // synchronous notification makes the bar refill its preset list before the loop below
        // reads it.
        bar.getBankBox().setSelectedId ((int) k + 1, juce::sendNotificationSync);
        for (const auto& entry : bar.getPresetEntries())
            listed = listed || (entry.id == mine.id && entry.name == "My Sine" && bar.getBankBox().getText() == "User");
    }
    EXPECT_TRUE (listed) << "the page's preset is in no bank the native bar shows";
}

// With the preset database damaged: what the status line says when the page opens, and what it
// says after a preset was saved through the preset bar's dialog.
const char* const damagedDatabaseSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const status = document.getElementById("status");
  const dialog = document.getElementById("dialog");
  try {
    await page.ready;
    await step("opened", { status: status.textContent, error: status.className === "error", problems: page.problems() });
    document.getElementById("presetSaveAs").click();
    await until(() => !dialog.classList.contains("hidden"), "the name dialog");
    document.getElementById("dialogInput").value = "Kept Anyway";
    document.getElementById("dialogOk").click();
    await until(() => status.textContent.includes("Kept Anyway") && page.openCalls() === 0, "the save answered");
    await step("saved", { status: status.textContent, problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// The damage is done before the synthesizer is built, so the library meets it on opening. The page
// must say so once, and saving must still produce a file even though no entry can be made.
TEST (EditorPageOnScreen, ADamagedPresetDatabaseIsToldOnTheStatusLineAndPresetsAreStillSaved)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    databasePath().getParentDirectory().createDirectory();
    // 11000 bytes of plain text in place of the database. An SQLite file starts with a fixed
    // header, which this doesn't have, so it is refused as a database.
    ASSERT_TRUE (databasePath().replaceWithText (juce::String::repeatedString ("not sqlite ", 1000)));
    auto processor = std::make_unique<SynthProcessor>();
    // Kept as text and compared with what the page shows, so that the rest of the wording, which
    // comes from the database library, needn't be repeated here.
    const auto problem = presetDatabaseOf (processor->getPresetLibrary()).getOpenProblem();
    ASSERT_TRUE (problem.startsWith ("the preset database " + databasePath().getFullPathName() + " cannot be opened: ")) << problem;

    PageSession session (*processor, damagedDatabaseSession, 1200, 760);
    auto* step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "opened") << json (step->data);
    EXPECT_TRUE (step->data["status"].toString().startsWith (problem)) << json (step->data);
    EXPECT_TRUE ((bool) step->data["error"]);
    // One problem and not none: the page records the message among its problems, and a second
    // entry would mean that it was told the same thing twice.
    EXPECT_EQ (step->data["problems"].size(), 1) << "said once: " << json (step->data);
    const juce::Colour bad (0xffd64545);
    const auto shot = session.window->captureWhen ([&] (const juce::Image& s) { return countNear (s, bad) > 150; }, 20000);
    test::saveScreenshot (shot, "editor-page-database-damaged");
    EXPECT_GT (countNear (shot, bad), 150) << "no error on the status line";
    step->resume (makeOkReply());

    step = session.next();
    ASSERT_NE (step, nullptr);
    ASSERT_EQ (step->what, "saved") << json (step->data);
    // The path is worked out from the kind and the name by the library's own rule, and then both
    // the message and the file on disk have to agree with it.
    const auto file = presetFileFor (synthesizerPresetKind, "Kept Anyway");
    EXPECT_EQ (step->data["status"].toString(), "presetSave: saved only as the file " + file.getFullPathName() + ": " + problem);
    EXPECT_TRUE (file.existsAsFile());
    const auto saved = session.window->captureWhen ([&] (const juce::Image& s) { return countNear (s, bad) > 150; }, 20000);
    test::saveScreenshot (saved, "editor-page-database-damaged-saved");
    step->resume (makeOkReply());
}

// The status line at the window's size: where the bars and panels sit with no message, with a long
// message (an error, through the page's own status function), with it opened by focus, and with it
// cleared again; the status line's box each time.
const char* const statusLineSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const status = document.getElementById("status");
  const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const layout = () => Object.fromEntries(["bar", "statusRow", "oscPanel", "graphPanel", "sidePanel", "foot"].filter((id) => document.getElementById(id)).map((id) => [id, box(id)]));
  const line = () => ({ box: box("status"), cut: status.scrollWidth > status.clientWidth + 1 || status.scrollHeight > status.clientHeight + 1,
                        title: status.title, text: status.textContent });
  try {
    await page.ready;
    await until(() => page.openCalls() === 0, "every call answered");
    const { showStatus } = await import(new URL("page/controls.js", document.baseURI).href);
    await frame();
    const quiet = layout();
    // A long preset or bank name is cut in its box rather than widening the bar.
    const named = document.getElementById("presetSelect"), banks = document.getElementById("bankSelect");
    const longName = "A Preset Whose Name Runs On Well Past Its Box";
    const extra = [named, banks].map((select) => { const o = new Option(longName, "long-name"); select.add(o); return [select, select.value]; });
    extra.forEach(([select]) => { select.value = "long-name"; });
    await frame();
    const longNamed = layout();
    const middles = Array.from(document.querySelectorAll("#bar button, #bar select, #bar .brand"))
                        .map((c) => { const r = c.getBoundingClientRect(); return (r.top + r.bottom) / 2; }).sort((a, b) => a - b);
    const rows = middles.filter((m, i) => i === 0 || m - middles[i - 1] > 8).length;
    extra.forEach(([select, was]) => { select.remove(select.length - 1); select.value = was; });
    await frame();
    const long = "the preset database /home/someone/.local/share/Lumivarex/a folder with a long name/presets.db cannot be opened: " +
                 "file is not a database, and nothing saved in this session is listed until it is mended or moved away; " +
                 "the presets saved meanwhile are kept as files beside it, each under its own name, to be found again once the database opens";
    showStatus(long, true);
    await frame();
    await step("shown", { quiet: quiet, layout: layout(), longNamed: longNamed, barRows: rows, line: line(), error: status.className === "error" });
    status.focus();
    await frame();
    await step("opened", { layout: layout(), line: line() });
    status.blur();
    showStatus("");
    await frame();
    await step("cleared", { layout: layout(), line: line(), problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// A message coming, opened or going moves neither the toolbar nor the panels, at a wide window and
// at the narrowest the editor allows; a long one keeps to its line, cut, and is read whole when the
// line has focus.
TEST (EditorPageOnScreen, AStatusMessageMovesNothingAndALongOneIsReadWholeOnFocus)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    const juce::Colour bad (0xffd64545);
    // Two widths, because the toolbar wraps differently in each. The profile, the synthesizer and
    // the page are made anew for each one, so a message from the first round can't show in the
    // second.
    for (const auto size : { juce::Point<int> { 1200, 760 }, juce::Point<int> { 880, 560 } })
    {
        const auto named = juce::String (size.x) + "x" + juce::String (size.y);
        SCOPED_TRACE (named);
        test::clearTestHome();
        auto processor = std::make_unique<SynthProcessor>();
        PageSession session (*processor, statusLineSession, size.x, size.y);
        auto* step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "shown") << json (step->data);
        // The layout without a message, as text, with the positions in fractions of a pixel. The
        // later layouts are compared with it exactly, so that even a shift too small to see fails.
        // Being a copy, it stays usable after the next steps have arrived.
        const auto quiet = json (step->data["quiet"]);
        EXPECT_EQ (json (step->data["layout"]), quiet);
        // For this layout the script gave both selectors a long name and then took it away again,
        // so it is independent of the status message.
        EXPECT_EQ (json (step->data["longNamed"]), quiet) << "a long preset name moves the page";
        if (size.x >= 1200)
            EXPECT_EQ ((int) step->data["barRows"], 1) << "the toolbar takes more than one row";
        // Copied, since it is used again after the step it came from has been replaced. It is the
        // line kept for the status while that is empty, and the message must fit in there.
        const auto row = step->data["quiet"]["statusRow"];
        ASSERT_TRUE (row.isArray()) << "no line of the status's own";
        const auto& shown = step->data["line"];
        // A condition of the test itself: if the message fitted the window, the checks for cutting
        // and opening would pass without having tried anything.
        EXPECT_TRUE ((bool) shown["cut"]) << "the message is not long for this window: " << json (shown);
        EXPECT_EQ (shown["title"].toString(), shown["text"].toString()) << "the whole message is not its tooltip";
        EXPECT_NEAR ((double) shown["box"][1], (double) row[1], 0.5);
        EXPECT_LE ((double) shown["box"][3], (double) row[3] + 0.5) << "a long message leaves its line";
        EXPECT_TRUE ((bool) step->data["error"]);
        // The image is kept for comparison. The opened message is later required to show a quarter
        // more of this colour than the cut one does here.
        const auto cut = session.window->captureWhen ([&] (const juce::Image& s) { return countNear (s, bad) > 150; }, 20000);
        test::saveScreenshot (cut, "editor-page-status-cut-" + named);
        EXPECT_GT (countNear (cut, bad), 150) << "no message on the status line";
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "opened") << json (step->data);
        EXPECT_EQ (json (step->data["layout"]), quiet);
        const auto& opened = step->data["line"];
        EXPECT_FALSE ((bool) opened["cut"]) << "the focused line still cuts the message: " << json (opened);
        EXPECT_GT ((double) opened["box"][3], (double) row[3] + 1.0) << "the whole message did not open over the panels";
        // Multiplies before dividing, because these are whole numbers: 5 / 4 on its own would be 1
        // and the condition would ask for no increase worth the name.
        const auto whole = session.window->captureWhen ([&] (const juce::Image& s) { return countNear (s, bad) > countNear (cut, bad) * 5 / 4; }, 20000);
        test::saveScreenshot (whole, "editor-page-status-opened-" + named);
        EXPECT_GT (countNear (whole, bad), countNear (cut, bad) * 5 / 4) << "the opened message shows no more than the cut one";
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "cleared") << json (step->data);
        // After the message has been opened, closed and cleared, the page must be exactly where it
        // started, and no remnant may be left in the tooltip.
        EXPECT_EQ (json (step->data["layout"]), quiet);
        EXPECT_EQ (step->data["line"]["title"].toString(), "") << "a cleared line keeps the old message as its tooltip";
        EXPECT_EQ (json (step->data["problems"]), "[]");
        step->resume (makeOkReply());
    }
}

// A factory preset in the page: Rename and Delete are refused with a sentence that says what to do,
// Duplicate asks a name and files the copy where saves go; a deleted bank's preset is found under
// "No bank".
const char* const factoryCopySession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const preset = document.getElementById("presetSelect"), bank = document.getElementById("bankSelect");
  const shown = () => (preset.options[preset.selectedIndex] ? preset.options[preset.selectedIndex].text : "");
  const dialog = document.getElementById("dialog"), input = document.getElementById("dialogInput");
  const status = () => document.getElementById("status").textContent;
  try {
    await page.ready;
    await until(() => shown() === "Simple Sine", "Simple Sine chosen");
    document.getElementById("presetRename").click();
    await until(() => status().includes("cannot be renamed"), "the rename refused");
    const renameRefused = status(), renameAsked = !dialog.classList.contains("hidden");
    document.getElementById("presetDelete").click();
    await until(() => status().includes("cannot be deleted"), "the delete refused");
    const deleteRefused = status(), deleteAsked = !dialog.classList.contains("hidden");

    document.getElementById("presetDuplicate").click();
    await until(() => !dialog.classList.contains("hidden"), "the copy's name asked");
    const offered = input.value;
    input.value = "Sine of Mine";
    document.getElementById("dialogOk").click();
    await until(() => shown() === "Sine of Mine" && page.openCalls() === 0, "the copy made");
    const copied = status();

    bank.value = "0";
    bank.dispatchEvent(new Event("change"));
    const listed = Array.from(preset.options).map((o) => o.text);
    preset.value = Array.from(preset.options).find((o) => o.text === "Piano").value;
    preset.dispatchEvent(new Event("change"));
    await until(() => shown() === "Piano" && page.openCalls() === 0, "Piano loaded");
    await step("done", { renameRefused: renameRefused, renameAsked: renameAsked, deleteRefused: deleteRefused, deleteAsked: deleteAsked,
                         offered: offered, copied: copied, banks: Array.from(bank.options).map((o) => o.text),
                         bankShown: bank.options[bank.selectedIndex].text, listed: listed, problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// Three things share one session: the two refusals, the copy, and a preset whose bank no longer
// exists. The preset without a bank is prepared in the database before the page opens, since the
// page is to find it in its normal lists.
TEST (EditorPageOnScreen, FactoryPresetsAreCopiedNotRenamedOrDeletedAndADeletedBanksPresetIsFound)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    auto& db = *processor->getPresetLibrary().getPresetDatabase();
    const auto sine = db.findPresetByName ("synthesizer", "Simple Sine");
    // A bank is created, a preset saved into it and the bank deleted. What is left is the preset
    // without a bank, the case for which the page has its "No bank" entry.
    const auto keys = db.createBank ("Keys");
    ASSERT_TRUE (db.savePreset (*processor, "Piano", {}, {}, {}, "synthesizer", keys));
    ASSERT_TRUE (db.deleteBank (keys));

    {
        PageSession session (*processor, factoryCopySession, 1200, 760);
        auto* step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "done") << json (step->data);
        EXPECT_EQ (json (step->data["problems"]), "[]");
        const auto quoted = [] (const char* name) { return juce::String::fromUTF8 ("\xe2\x80\x9c") + name + juce::String::fromUTF8 ("\xe2\x80\x9d"); };
        // The refusal has to name the preset and say what to do instead. The quotation marks are
        // added by the helper because they are typographic ones outside ASCII.
        EXPECT_EQ (step->data["renameRefused"].toString(), quoted ("Simple Sine") + " is a factory preset and cannot be renamed: duplicate it first");
        EXPECT_EQ (step->data["deleteRefused"].toString(), quoted ("Simple Sine") + " is a factory preset and cannot be deleted: duplicate it first");
        // A refused action must not open its dialog first, so that a person doesn't type a name
        // for nothing.
        EXPECT_FALSE ((bool) step->data["renameAsked"]);
        EXPECT_FALSE ((bool) step->data["deleteAsked"]);
        EXPECT_EQ (step->data["offered"].toString(), "Simple Sine Copy");
        EXPECT_EQ (step->data["copied"].toString(), "Copied to " + quoted ("Sine of Mine") + " in bank " + quoted ("User"));
        EXPECT_EQ (json (step->data["banks"]), R"(["All banks", "Factory", "User", "No bank"])");
        EXPECT_EQ (step->data["bankShown"].toString(), "No bank");
        // The first entry stands for the current preset, which is in another bank than the one
        // being listed. The delimiter x is needed as the text has a bracket directly before a
        // quote.
        EXPECT_EQ (json (step->data["listed"]), R"x(["(other bank)", "Piano"])x");
        const auto shot = session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, oscillatorBox) > 800; }, 20000);
        test::saveScreenshot (shot, "editor-page-no-bank");
        step->resume (makeOkReply());
    }
    // Looked up by its id and not by its name, so a renamed preset would be found and shown to
    // have a different name. The file is checked as well, as deleting might leave the entry
    // behind.
    const auto after = db.getPreset (sine.id);
    EXPECT_EQ (after.name, "Simple Sine");
    EXPECT_TRUE (juce::File (after.filePath).existsAsFile());
    const auto copy = db.findPresetByName ("synthesizer", "Sine of Mine");
    ASSERT_GT (copy.id, 0);
    EXPECT_NE (copy.bankId, sine.bankId) << "the copy was filed with the factory presets";
    // Piano was loaded last, through the list of presets without a bank, so the engine's current
    // preset must be that one and not the copy made before it.
    EXPECT_EQ (processor->model().currentPresetId, db.findPresetByName ("synthesizer", "Piano").id);
}

// "Save as" through the page's own dialog: an emptied or blank name is asked for again and never
// sent; a name a preset of another bank has is asked about with that bank named, and the replaced
// preset stays in its bank; a name the synthesizer refuses by the name rule is asked for again
// with the reason; "Café" typed with a combining accent is the name a preset has.
const char* const saveAsNamesSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const bank = document.getElementById("bankSelect"), preset = document.getElementById("presetSelect");
  const dialog = document.getElementById("dialog"), title = document.getElementById("dialogTitle"), input = document.getElementById("dialogInput");
  const shown = () => (preset.options[preset.selectedIndex] ? preset.options[preset.selectedIndex].text : "");
  const open = () => !dialog.classList.contains("hidden");
  // Each question the page asks sets the dialog's title anew, even to the same text.
  let asks = 0;
  new MutationObserver(() => { asks++; }).observe(title, { childList: true, characterData: true, subtree: true });
  const answer = async (text) => {
    input.value = text;
    const before = asks;
    document.getElementById("dialogOk").click();
    await sleep(0);
    await until(() => (open() && asks > before) || (!open() && page.openCalls() === 0), "the answer to " + title.textContent);
    return open() ? title.textContent : "";
  };
  const cancel = async () => { document.getElementById("dialogCancel").click(); await until(() => !open() && page.openCalls() === 0, "the dialog closed"); };
  try {
    await page.ready;
    const mine = Array.from(bank.options).find((o) => o.text === "Mine").value;
    bank.value = mine;
    bank.dispatchEvent(new Event("change"));

    document.getElementById("presetSaveAs").click();
    await until(open, "the Save as dialog");
    const emptied = await answer("");
    const blank = await answer("   ");
    await step("blank", { emptied: emptied, blank: blank });
    await cancel();

    document.getElementById("presetSaveAs").click();
    await until(open, "the Save as dialog");
    const otherBank = await answer("Shared");
    await step("otherBank", { asked: otherBank });
    await answer("");
    await until(() => page.openCalls() === 0 && document.getElementById("status").textContent.includes("Shared"), "the save answered");
    const saved = document.getElementById("status").textContent;

    document.getElementById("presetSaveAs").click();
    await until(open, "the Save as dialog");
    const tooLong = await answer("a".repeat(231));
    await step("refused", { asked: tooLong });
    const kept = await answer("Fine Name");

    document.getElementById("presetSaveAs").click();
    await until(open, "the Save as dialog");
    const decomposed = await answer("Cafe\u0301");
    const confirmAsks = asks;
    document.getElementById("dialogCancel").click();
    await until(() => open() && asks > confirmAsks && title.textContent === "Save as a new preset", "the name asked again");
    await cancel();
    await step("done", { saved: saved, kept: kept, shown: shown(), decomposed: decomposed, problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// Goes through the ways in which a typed name can cause trouble: empty, already taken in another
// bank, too long, and spelled with different characters for the same letters. At the end the
// database is read to make sure that nothing was replaced except the preset the person agreed to.
TEST (EditorPageOnScreen, SaveAsNeverReplacesAPresetUnseenAndKeepsTheNameRule)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    auto& db = *processor->getPresetLibrary().getPresetDatabase();
    // Three banks: one with the preset that an empty name might fall back to, one with the names
    // that are already taken, and one that is empty and shown in the page. Keeping them apart
    // makes it visible where a save really went.
    const auto user = db.createBank ("User"), pads = db.createBank ("Pads"), mine = db.createBank ("Mine");
    ASSERT_TRUE (db.savePreset (*processor, "Untitled", {}, {}, {}, "synthesizer", user));
    ASSERT_TRUE (db.savePreset (*processor, "Shared", {}, {}, {}, "synthesizer", pads));
    // This é is stored as a single character, while the script types an e followed by a combining
    // accent. The two look the same and must be taken for the same name.
    ASSERT_TRUE (db.savePreset (*processor, LibraryName::of (juce::String::fromUTF8 ("Caf\xc3\xa9")), {}, {}, {}, "synthesizer", pads));
    const auto untitled = db.findPresetByName ("synthesizer", "Untitled"), shared = db.findPresetByName ("synthesizer", "Shared");
    // The file's text from before the session. It is compared at the end, so a silent overwriting
    // is noticed even if the entry in the database hasn't changed.
    const auto untitledText = juce::File (untitled.filePath).loadFileAsString();
    const auto quoted = [] (const juce::String& name) { return juce::String::fromUTF8 ("\xe2\x80\x9c") + name + juce::String::fromUTF8 ("\xe2\x80\x9d"); };
    // The dialog is up when the page reports its step; the shot shows what the person reads.
    const auto dialogShown = [] (const juce::Image& s) { return s.isValid(); };

    {
        PageSession session (*processor, saveAsNamesSession, 1200, 760);
        auto* step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "blank") << json (step->data);
        EXPECT_TRUE (step->data["emptied"].toString().startsWith ("A preset needs a name")) << json (step->data);
        EXPECT_TRUE (step->data["blank"].toString().startsWith ("A preset needs a name")) << json (step->data);
        test::saveScreenshot (session.window->captureWhen (dialogShown, 20000), "editor-page-save-as-blank-name");
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "otherBank") << json (step->data);
        EXPECT_EQ (step->data["asked"].toString(), "Replace the preset " + quoted ("Shared") + " of bank " + quoted ("Pads") + "? It stays in its bank.");
        test::saveScreenshot (session.window->captureWhen (dialogShown, 20000), "editor-page-save-as-other-bank");
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "refused") << json (step->data);
        // The script typed 231 letters of one byte each, one more than the 230 allowed. The dialog
        // stays open with the reason, so the person can correct the name.
        EXPECT_EQ (step->data["asked"].toString(), "The name cannot be used: name is too long for a file name: at most 230 bytes in UTF-8");
        test::saveScreenshot (session.window->captureWhen (dialogShown, 20000), "editor-page-save-as-refused-name");
        step->resume (makeOkReply());

        step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "done") << json (step->data);
        EXPECT_EQ (json (step->data["problems"]), "[]");
        EXPECT_EQ (step->data["saved"].toString(), "Saved " + quoted ("Shared") + " in bank " + quoted ("Pads"));
        EXPECT_EQ (step->data["shown"].toString(), "Fine Name");
        // The question shows the name as the library has it, in the single-character form, and not
        // as it was typed.
        EXPECT_EQ (step->data["decomposed"].toString(),
                   "Replace the preset " + quoted (juce::String::fromUTF8 ("Caf\xc3\xa9")) + " of bank " + quoted ("Pads") + "? It stays in its bank.");
        step->resume (makeOkReply());
    }
    EXPECT_EQ (juce::File (untitled.filePath).loadFileAsString(), untitledText) << "a blank name replaced \"Untitled\"";
    const auto after = db.findPresetByName ("synthesizer", "Shared");
    // The same id means that the preset was replaced in place. A new entry with the same name
    // would look right in the list but would have lost whatever refers to the old one.
    EXPECT_EQ (after.id, shared.id);
    EXPECT_EQ (after.bankId, pads) << "the replaced preset moved into the bank shown";
    // The page then shows the bank the save went to, where the next one goes.
    EXPECT_EQ (db.findPresetByName ("synthesizer", "Fine Name").bankId, pads);
    EXPECT_EQ (db.listPresetsForPlugin ("synthesizer").size(), 4u + 3u) << "Untitled, Shared, Café, Fine Name and the factory presets";
    EXPECT_TRUE (db.listPresetsInBank (mine).empty()) << "a save into the bank shown took another bank's preset";
}

// The names the page offers for a copy (Save as, a factory preset's copy, Duplicate): the current
// preset's name and " 2" or " Copy", its base shortened at a whole character when the name would
// pass the 230 bytes of UTF-8 a name may take, so that taking the offer saves.
const char* const offeredNamesSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const dialog = document.getElementById("dialog"), input = document.getElementById("dialogInput");
  const open = () => !dialog.classList.contains("hidden");
  const bytes = (text) => new TextEncoder().encode(text).length;
  const offered = async (button) => {
    document.getElementById(button).click();
    await until(open, "the " + button + " dialog");
    const text = input.value;
    await step("asked", { button: button, text: text });
    document.getElementById("dialogOk").click();
    await until(() => !open() && page.openCalls() === 0, "the " + button + " answered");
    return { text: text, bytes: bytes(text), status: document.getElementById("status").textContent };
  };
  try {
    await page.ready;
    const saveAs = await offered("presetSaveAs");
    const select = document.getElementById("presetSelect");
    select.value = Array.from(select.options).find((o) => o.text === window.lumivarexTestLongName).value;
    select.dispatchEvent(new Event("change"));
    await until(() => page.openCalls() === 0, "the load answered");
    const duplicate = await offered("presetDuplicate");
    await step("offered", { saveAs: saveAs, duplicate: duplicate, problems: page.problems() });
  } catch (e) {
    await step("failed", { error: String(e) + " at " + String(e && e.stack), problems: page.problems() });
  }
})();
)JS";

// Takes the offered names as they are and saves with them, once for Save as and once for
// Duplicate. The starting name already has the full length, so an offer that simply appended its
// suffix would be refused.
TEST (EditorPageOnScreen, TheNamesThePageOffersForACopyFitTheBound)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    auto& db = *processor->getPresetLibrary().getPresetDatabase();
    // 115 accented letters: 230 bytes, the most a name holds.
    juce::String longName;
    // Each é takes two bytes in UTF-8, so 115 of them fill the 230 bytes exactly. A limit counted
    // in characters would see half of that and shorten nothing.
    for (int i = 0; i < 115; ++i)
        longName << juce::String::fromUTF8 ("\xc3\xa9");
    ASSERT_TRUE (db.savePreset (*processor, LibraryName::of (longName), {}, {}, {}, "synthesizer", 0));
    // Made the current preset directly in the model, so that the page opens with the long name
    // selected and bases its first offer on it.
    processor->model().setCurrentPresetId (db.findPresetByName ("synthesizer", longName).id);
    // " 2" leaves room for 114 of its letters, " Copy" for 112.
    const auto saveAsName = longName.substring (0, 114) + " 2", copyName = longName.substring (0, 112) + " Copy";
    {
        // Hands the name to the script as a global variable placed before it. Printing it as JSON
        // gives a quoted and escaped text that is also valid in JavaScript.
        PageSession session (*processor, "window.lumivarexTestLongName = " + juce::JSON::toString (longName) + ";\n" + offeredNamesSession, 1200, 760);
        // Each dialog as the person sees it, with the name it offers.
        for (const auto* button : { "presetSaveAs", "presetDuplicate" })
        {
            auto* asked = session.next();
            ASSERT_NE (asked, nullptr);
            ASSERT_EQ (asked->what, "asked") << json (asked->data);
            // The order of the list is the order in which the script presses the buttons, so each
            // picture is filed under the dialog it shows.
            EXPECT_EQ (asked->data["button"].toString(), button);
            // The page behind the dialog is dimmed once the dialog is drawn: the empty graph turns grey.
            const auto shot = session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, dimmedGraph) > 50000; }, 20000);
            EXPECT_GT (countNear (shot, dimmedGraph), 50000) << "no dialog on screen for " << button;
            test::saveScreenshot (shot, juce::String ("editor-page-offered-name-") + button);
            asked->resume (makeOkReply());
        }
        auto* step = session.next();
        ASSERT_NE (step, nullptr);
        ASSERT_EQ (step->what, "offered") << json (step->data);
        // 114 letters of two bytes and the two bytes of " 2" make 230, the full length. For "
        // Copy", five bytes, 112 letters give 229; a 113th would make 231, and half a letter can't
        // be kept.
        EXPECT_EQ (step->data["saveAs"]["text"].toString(), saveAsName);
        EXPECT_LE ((int) step->data["saveAs"]["bytes"], 230);
        EXPECT_EQ (step->data["duplicate"]["text"].toString(), copyName);
        EXPECT_LE ((int) step->data["duplicate"]["bytes"], 230);
        EXPECT_EQ (json (step->data["problems"]), "[]");
        step->resume (makeOkReply());
    }
    // The names were also stored, not just offered. Had either been refused, no entry would be
    // found under it.
    EXPECT_GT (db.findPresetByName ("synthesizer", saveAsName).id, 0) << "the offered name was saved";
    EXPECT_GT (db.findPresetByName ("synthesizer", copyName).id, 0) << "the offered copy was made";
}

// From the moment the page first shows, every frame shows it whole: no blank frame, no reload, in
// the seconds after the window opens.
const char* const steadySession = R"JS(
(async function () {
  await window.lumivarexPage.ready;
  await step("loaded", { at: performance.timeOrigin });
})();
)JS";

// Watches the window for four seconds after the page first appears. It looks at the screen itself
// because a flash or a reload would leave the page's final state looking perfectly normal.
TEST (EditorPageOnScreen, ThePageShowsSteadilyOnceItHasShown)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    PageSession session (*processor, steadySession, 1000, 560);
    // Both the keyboard and the oscillator's box have to be there, so a half-drawn page counts as
    // blank just as an empty one does.
    const auto shows = [] (const juce::Image& s) { return countNear (s, blackKey) > 2000 && countNear (s, oscillatorBox) > 500; };
    // Waits for the first complete picture and drops it. If none comes, the loop below finds its
    // frames blank and the test fails there.
    session.window->captureWhen (shows, 30000);

    int blank = 0, frames = 0;
    const auto until = juce::Time::getMillisecondCounter() + 4000;
    while (juce::Time::getMillisecondCounter() < until)
    {
        // Takes whatever is on the screen at that moment, with no condition, as waiting for a good
        // frame would hide the bad ones.
        const auto frame = session.window->captureWhen ([] (const juce::Image&) { return true; }, 200);
        ++frames;
        if (! shows (frame))
        {
            // Counts each blank frame but saves the first alone; a long failure doesn't fill the
            // folder with the same picture.
            if (blank++ == 0)
                test::saveScreenshot (frame, "editor-page-blank-frame");
        }
        // About ten looks a second. Handling messages in between keeps the web view and the page
        // going as they would in a host.
        test::pumpMessagesFor (100);
    }
    EXPECT_EQ (blank, 0) << blank << " of " << frames << " frames did not show the page";

    int loads = 0;
    // The captures above handled messages, so the page's report came in while nobody was waiting
    // for it. The stored steps are therefore searched directly; a reloaded page would have run its
    // script again and left a second report.
    for (auto& s : session.steps)
        if (s.what == "loaded")
        {
            ++loads;
            s.resume (makeOkReply());
        }
    EXPECT_EQ (loads, 1) << "the page loaded again after it had shown";
}

// A burst of host automation: the page draws a shown row at most once a frame, with the latest
// value, and a row scrolled out of view not at all until it comes into view, then with the latest.
const char* const automationFramesSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  await page.ready;
  const panel = document.getElementById("oscPanel");
  const rowOf = (id) => document.getElementById("p-" + id).closest(".param");
  const level = rowOf("osc_1_level"), master = rowOf("master_volume");
  const inView = (row) => { const r = row.getBoundingClientRect(), p = panel.getBoundingClientRect(); return r.bottom > p.top && r.top < p.bottom; };
  panel.scrollTop = 0;
  let frame = 0;
  const count = () => { frame++; requestAnimationFrame(count); };
  requestAnimationFrame(count);
  await sleep(500);
  // Each write of a row's text, by the frame it came in.
  const levelWrites = {};
  let masterWrites = 0;
  new MutationObserver((records) => records.forEach((r) => {
    if (r.type !== "childList") return;
    if (level.contains(r.target)) levelWrites[frame] = (levelWrites[frame] || 0) + 1;
    if (master.contains(r.target)) masterWrites++;
  })).observe(panel, { subtree: true, childList: true });
  await step("armed", { levelInView: inView(level), masterInView: inView(master) });
  const near = (row, id) => Math.abs(Number(row.querySelector("input").value) - page.state.params[id]) < 0.002;
  await until(() => near(level, "osc_1_level"), "the level's last value");
  await sleep(300);
  const hiddenWrites = masterWrites;
  master.scrollIntoView();
  await until(() => near(master, "master_volume"), "the volume's last value once in view");
  await step("done", { writesPerFrame: Object.values(levelWrites), hiddenWrites: hiddenWrites,
                       level: page.state.params.osc_1_level, master: page.state.params.master_volume,
                       levelText: level.querySelector("output").textContent, masterText: master.querySelector("output").textContent });
})();
)JS";

// Sends far more changes than the display has frames and lets the page count its own drawing. The
// level's row is in view and the volume's is not, so one burst tests both the limit per frame and
// the rule for hidden rows.
TEST (EditorPageOnScreen, ABurstOfAutomationIsDrawnOnceAFrameWithTheLastValuesAndOnlyWhereShown)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    auto& level = *processor->parameters.getParameter ("osc_1_level");
    auto& master = *processor->parameters.getParameter ("master_volume");
    PageSession session (*processor, automationFramesSession, 1000, 560);
    auto* step = session.expect ("armed");
    ASSERT_NE (step, nullptr);
    ASSERT_TRUE ((bool) step->data["levelInView"]) << json (step->data);
    // The starting positions are conditions of the test. If the window or the page's layout
    // changed so that both rows were visible, the count of hidden drawing would mean nothing.
    ASSERT_FALSE ((bool) step->data["masterInView"]) << "the volume's row must start out of view: " << json (step->data);

    // Forty patches at once, far more than a frame of the display, each with both values moved.
    auto& bridge = session.editor->getBridge();
    // The level climbs from 0.20 to 0.59 and the volume from 0.10 to 0.295. Each round is flushed
    // as a patch of its own, and no messages are handled in between, so the forty reach the page
    // close together.
    for (int i = 0; i < 40; ++i)
    {
        level.setValueNotifyingHost (0.2f + 0.01f * (float) i);
        master.setValueNotifyingHost (0.1f + 0.005f * (float) i);
        bridge.flushParamPatch();
    }
    // The last values lie apart from the climb before them. A page that stopped at some earlier
    // patch couldn't show them by chance.
    level.setValueNotifyingHost (0.777f);
    master.setValueNotifyingHost (0.333f);
    bridge.flushParamPatch();
    // The script has been waiting since before the burst, with its counters already in place, so
    // no drawing is missed.
    step->resume (makeOkReply());

    step = session.expect ("done");
    ASSERT_NE (step, nullptr);
    test::saveScreenshot (session.window->captureWhen ([] (const juce::Image& s) { return s.isValid(); }, 5000),
                          "editor-page-after-automation-burst");
    // Compared with the engine's parameter and not with 0.777, since the parameter may hold a
    // slightly different value after its own rounding.
    EXPECT_NEAR ((double) step->data["level"], (double) level.getValue(), 1.0e-6) << "the level's last value was lost";
    EXPECT_NEAR ((double) step->data["master"], (double) master.getValue(), 1.0e-6) << "the volume's last value was lost";
    // The texts beside the sliders say the same last values.
    EXPECT_EQ (step->data["levelText"].toString(), "78 %");
    // 0.333 of the way is shown as 0.67, so the text has to be made from the last value and in the
    // parameter's own unit, just as 0.777 is shown as 78 %.
    EXPECT_EQ (step->data["masterText"].toString(), "0.67");
    int most = 0, frames = 0;
    if (auto* counts = step->data["writesPerFrame"].getArray())
        for (const auto& n : *counts)
        {
            most = std::max (most, (int) n);
            ++frames;
        }
    // At least one drawing has to be seen. Without that, the limit of one per frame would hold for
    // a page that drew nothing.
    EXPECT_GE (frames, 1) << "the shown level was never drawn";
    EXPECT_LE (most, 1) << "the level was drawn " << most << " times in one frame: " << json (step->data);
    EXPECT_EQ ((int) step->data["hiddenWrites"], 0) << "the volume's row was drawn while out of view";
    step->resume (makeOkReply());
}

// Seeded random bursts of automation over two rows in view and two out of it: after each burst the
// rows in view show the latest values, drawn at most once a frame, the others are not drawn at all;
// brought into view at the end, they show the latest values too.
const char* const automationSweepSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  await page.ready;
  const panel = document.getElementById("oscPanel");
  const ids = ["osc_1_level", "osc_1_pitch", "master_volume", "env_1_release"];
  const rows = ids.map((id) => document.getElementById("p-" + id).closest(".param"));
  const inView = (row) => { const r = row.getBoundingClientRect(), p = panel.getBoundingClientRect(); return r.bottom > p.top && r.top < p.bottom; };
  const near = (i) => Math.abs(Number(rows[i].querySelector("input").value) - page.state.params[ids[i]]) < 0.002;
  panel.scrollTop = 0;
  let frame = 0;
  const count = () => { frame++; requestAnimationFrame(count); };
  requestAnimationFrame(count);
  await sleep(500);
  const writes = ids.map(() => ({}));
  new MutationObserver((records) => records.forEach((r) => {
    if (r.type !== "childList") return;
    rows.forEach((row, i) => { if (row.contains(r.target)) writes[i][frame] = (writes[i][frame] || 0) + 1; });
  })).observe(panel, { subtree: true, childList: true });
  const rounds = [];
  for (let round = 0; ; round++) {
    const reply = await step("ready", { inView: rows.map(inView) });
    if (!reply || !reply.data || !reply.data.more) break;
    // The burst's patches came before the reply: what the page holds now is the last of them.
    await until(() => near(0) && near(1), "the rows in view showing the burst's last values");
    await sleep(100);
    rounds.push({ params: ids.map((id) => page.state.params[id]),
                  mostPerFrame: writes.slice(0, 2).map((w) => Math.max(0, ...Object.values(w))),
                  hiddenWrites: writes.slice(2).map((w) => Object.values(w).reduce((a, b) => a + b, 0)) });
  }
  rows[2].scrollIntoView();
  await until(() => near(2), "the volume's last value once in view");
  rows[3].scrollIntoView();
  await until(() => near(3), "the release's last value once in view");
  await step("done", { rounds: rounds });
})();
)JS";

// Repeats the burst test with random sizes and values in twelve rounds. The script and the test
// take turns: the page says that it is ready, the test sends a burst and notes the final values,
// and the page records what it then shows. The comparison comes at the end for all rounds
// together.
TEST (EditorPageOnScreen, SeededBurstsOfAutomationEndOnTheLastValuesDrawnOnceAFrameOnlyWhereShown)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    auto processor = std::make_unique<SynthProcessor>();
    // The order is the same as in the script, where the first two are the rows in view and the
    // last two the hidden ones. The checks at the end go by position.
    const char* ids[] = { "osc_1_level", "osc_1_pitch", "master_volume", "env_1_release" };
    std::vector<juce::RangedAudioParameter*> parameters;
    for (const auto* id : ids)
        parameters.push_back (processor->parameters.getParameter (id));
    PageSession session (*processor, automationSweepSession, 1000, 560);
    auto& bridge = session.editor->getBridge();

    const unsigned seed = 8906;
    // A fixed seed makes the generator give the same sequence on each run. It is printed in the
    // failure messages, together with the round, so that a failing burst can be found again.
    std::mt19937 random (seed);
    constexpr int rounds = 12;
    std::vector<std::vector<double>> expected;
    // Goes round once more than there are bursts. In that last round the page's "ready" is
    // answered without "more", which makes the script leave its loop, scroll to the hidden rows
    // and finish.
    for (int round = 0; round <= rounds; ++round)
    {
        auto* step = session.expect ("ready");
        ASSERT_NE (step, nullptr);
        // Checked in each round, since drawing a value could shift the layout and bring a hidden
        // row into view.
        ASSERT_EQ (json (step->data["inView"]), "[true, true, false, false]") << "two rows in view, two out of it";
        if (round == rounds)
        {
            step->resume (makeOkReply());
            break;
        }
        // From one patch to sixty, each moving some of the four values.
        const int patches = std::uniform_int_distribution<int> (1, 60) (random);
        for (int p = 0; p < patches; ++p)
        {
            // Each parameter moves with a chance of one half per patch. Some patches therefore
            // carry all four, some a few and some none, and the last change of a parameter may lie
            // well before the last patch.
            for (auto* parameter : parameters)
                if (random() % 2 == 0)
                    parameter->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
            bridge.flushParamPatch();
        }
        auto& last = expected.emplace_back();
        // Reads the values back instead of keeping the random numbers, because a parameter may
        // settle on a nearby value that it allows. This is what the page has to end on.
        for (auto* parameter : parameters)
            last.push_back ((double) parameter->getValue());
        step->resume (makeOkDataReply (makeJsonObject ({ { "more", true } })));
    }

    auto* step = session.expect ("done");
    ASSERT_NE (step, nullptr);
    test::saveScreenshot (session.window->captureWhen ([] (const juce::Image& s) { return s.isValid(); }, 5000),
                          "editor-page-after-automation-sweep");
    auto* seen = step->data["rounds"].getArray();
    ASSERT_NE (seen, nullptr);
    ASSERT_EQ (seen->size(), (int) expected.size());
    for (int round = 0; round < seen->size(); ++round)
    {
        const auto& r = seen->getReference (round);
        for (size_t i = 0; i < parameters.size(); ++i)
            EXPECT_NEAR ((double) r["params"][(int) i], expected[(size_t) round][i], 1.0e-6)
                << "seed " << seed << " round " << round << ": the last value of " << ids[i] << " was lost";
        // The script's counters run on through all rounds, so each round reports the highest
        // number of drawings in one frame up to that point. The first round in which it rises
        // above one is the one that caused it.
        for (int i = 0; i < 2; ++i)
            EXPECT_LE ((int) r["mostPerFrame"][i], 1) << "seed " << seed << " round " << round << ": " << ids[i] << " drawn more than once a frame";
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ ((int) r["hiddenWrites"][i], 0) << "seed " << seed << " round " << round << ": " << ids[2 + i] << " drawn out of view";
    }
    step->resume (makeOkReply());
}

// The output meters while a chord plays: the web view draws them (the page is handed no scope and
// draws none), and while the page's dialog covers them the page draws them again, at most once for
// each scope it is handed, with its readout written only when its text changes; closed, the view
// takes them back.
const char* const meterDrawingSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  await page.ready;
  let scopes = 0, draws = 0, rewrites = 0;
  const fillRect = CanvasRenderingContext2D.prototype.fillRect;
  CanvasRenderingContext2D.prototype.fillRect = function (...args) {
    if (this.canvas.id === "scope") draws++;
    return fillRect.apply(this, args);
  };
  new MutationObserver((records) => records.forEach((r) => {
    const before = r.removedNodes[0], after = r.addedNodes[0];
    if (before && after && before.data === after.data) rewrites++;
  })).observe(document.getElementById("levelText"), { childList: true });
  lx.on("stream/scope", () => scopes++);
  const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const level = () => document.getElementById("levelText").textContent;
  // Quiet for 300 ms (at most 12 s): what was on its way before a hand-over has arrived.
  const settle = async () => { for (let last = -1, round = 0; last !== scopes && round < 40; round++) { last = scopes; await sleep(300); } };

  // The page draws its own until it has placed the meters, at an animation frame after it loaded.
  await settle();
  scopes = 0; draws = 0;
  await sleep(1000);
  await step("view draws", { scopes: scopes, draws: draws, scope: box("scope"), bars: [box("levelL"), box("levelR")], readout: box("levelText"),
                             level: box("level") });

  document.getElementById("bankNew").click();
  scopes = 0; draws = 0;
  await until(() => scopes >= 60, "60 scopes under the dialog");
  await new Promise((resolve) => requestAnimationFrame(resolve));
  await step("dialog", { scopes: scopes, draws: draws, rewrites: rewrites, level: level(), problems: page.problems() });

  document.getElementById("dialogCancel").click();
  await settle();
  scopes = 0; draws = 0;
  await sleep(1000);
  await step("closed", { scopes: scopes, draws: draws, problems: page.problems() });
})();
)JS";

juce::Rectangle<int> pageBox (const juce::var& b)
{
    // Rounds inward: left and top up, right and bottom down. 10.4 to 20.6 becomes 11 to 20, so
    // pixels that are only partly covered at the edges are left out, and counting a colour inside
    // doesn't pick up what lies next to the box.
    return juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil ((double) b[0]), (int) std::ceil ((double) b[1]),
                                                     (int) std::floor ((double) b[2]), (int) std::floor ((double) b[3]));
}

// Pixels of `area` whose colour differs between the two images by more than `threshold` in a channel.
int pixelsApart (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int threshold)
{
    int apart = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            // Takes the largest difference among red, green and blue, so a clear change in a
            // single colour counts even when the other two agree. The threshold lets the caller
            // ignore slight differences in smoothing.
            const int d = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()) });
            apart += d > threshold ? 1 : 0;
        }
    return apart;
}

// The scope's curve, the level bars and the light background of the page's bottom row. The last
// one is used to tell whether the dialog's shade lies over the meters: once it does, this colour
// is gone from there.
const juce::Colour traceGreen (0xff5fd08a), barGreen (0xff2f9e5b), footBackground (0xfff6f8fb);

// The page's session with a chord held, rendered here as the page runs so each scope differs.
struct PlayingSession
{
    // Declared before the session, so it is destroyed after it; the session's editor refers to the
    // processor for as long as it lives.
    std::unique_ptr<SynthProcessor> processor;
    std::unique_ptr<PageSession> session;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    // started makes sure that the chord is struck once and then held. playing can be set to false
    // by a test to stop the sound at a chosen moment and leave the meters with their last values.
    bool started = false, playing = true;

    explicit PlayingSession (const char* script)
    {
        // The constructor does what the tests otherwise do one by one, in the same order: empty
        // home, synthesizer, preparation, page.
        test::clearTestHome();
        processor = std::make_unique<SynthProcessor>();
        processor->prepareToPlay (sampleRate, blockSize);
        session = std::make_unique<PageSession> (*processor, script, 1000, 560);
    }

    void play()
    {
        if (! playing)
            return;
        juce::MidiBuffer midi;
        // exchange sets the flag and returns what it was, so the notes go into the first block and
        // no other. They are struck through the host's MIDI and not the page's keyboard, which
        // leaves the script free to deal with the meters.
        if (! std::exchange (started, true))
            for (const int note : { 48, 52, 55, 60, 64, 67, 72, 76 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        buffer.clear();
        // One block is 512 / 48000 = 10.7 ms of sound. The callers come back here again and again,
        // so the meters keep getting new data.
        processor->processBlock (buffer, midi);
    }

    Step* expect (const char* what)
    {
        // Works like PageSession::expect but plays while it waits. The plain version would let the
        // sound stand still, and a script that counts scopes would wait in vain.
        const auto seen = session->steps.size();
        // Each round renders a block of 10.7 ms and then handles messages for 10 ms, so the sound
        // advances at roughly its natural speed and the scopes come at about the rate they would
        // in a host.
        const bool came = test::pumpMessagesUntil ([&] { play(); test::pumpMessagesFor (10); return session->steps.size() > seen; }, 60000);
        if (! came || session->steps.back().what != what)
        {
            ADD_FAILURE() << "expected " << what << ", got " << (came ? session->steps.back().what + ": " + json (session->steps.back().data) : "nothing");
            return nullptr;
        }
        return &session->steps.back();
    }

    // The window as the screen shows it, with the sound going on.
    juce::Image capture (const std::function<bool (const juce::Image&)>& ready)
    {
        juce::Image shot;
        // Takes one picture at a time without a condition and judges it here. Waiting inside
        // captureWhen would render nothing between the pictures, and a condition about movement
        // could not come true.
        test::pumpMessagesUntil ([&] { play(); shot = session->window->captureWhen ([] (const juce::Image&) { return true; }, 1000); return ready (shot); }, 20000);
        return shot;
    }
};

// Follows the meters as they pass from the web view to the page and back, with the opening and
// closing of a dialog. The script counts the scopes it is handed and the drawing it does, while
// the test looks at the screen, because the view's own drawing is invisible to the script.
TEST (EditorPageOnScreen, TheWebViewDrawsTheMetersAndThePageOnlyWhileItsDialogCoversThem)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    PlayingSession playing (meterDrawingSession);

    auto* step = playing.expect ("view draws");
    ASSERT_NE (step, nullptr);
    // Both counts were taken over one second, after the script had let the first hand-over settle.
    // Zero scopes means that the page is spared the data too and not just the drawing.
    EXPECT_EQ ((int) step->data["scopes"], 0) << "the page is still handed the scope: " << json (step->data);
    EXPECT_EQ ((int) step->data["draws"], 0) << "the page still draws the scope: " << json (step->data);
    const auto scope = pageBox (step->data["scope"]), barL = pageBox (step->data["bars"][0]), barR = pageBox (step->data["bars"][1]);
    // On screen all the same: a green trace that moves, and both bars lit.
    const auto first = playing.capture ([&] (const juce::Image& s)
                                        { return test::countNear (s, scope, traceGreen, 40) > 100 && test::countNear (s, barL, barGreen, 40) > 20
                                                 && test::countNear (s, barR, barGreen, 40) > 20; });
    test::saveScreenshot (first, "editor-page-meters-drawn-by-the-view");
    // The counts are zero and yet the trace and bars are on the screen, so it must be the view
    // that draws them.
    EXPECT_GT (test::countNear (first, scope, traceGreen, 40), 100) << "no trace in the scope";
    EXPECT_GT (test::countNear (first, barL, barGreen, 40), 20) << "the left bar shows nothing";
    EXPECT_GT (test::countNear (first, barR, barGreen, 40), 20) << "the right bar shows nothing";
    // A trace that has been drawn once could stay on the screen without being renewed. A second
    // picture has to differ from the first in more than 50 pixels of the scope.
    const auto moved = playing.capture ([&] (const juce::Image& s) { return pixelsApart (s, first, scope, 32) > 50; });
    EXPECT_GT (pixelsApart (moved, first, scope, 32), 50) << "the scope stands still";
    // Kept for the next step, where the same area is examined with the dialog open.
    const auto level = pageBox (step->data["level"]);
    step->resume (makeOkReply());

    ASSERT_NE (step = playing.expect ("dialog"), nullptr);
    const auto& data = step->data;
    EXPECT_GE ((int) data["scopes"], 60) << json (data);
    // Two limits: no more drawings than scopes, and, on the next line, a few at least. The lower
    // one is small, as a busy page may skip scopes and draw just the latest.
    EXPECT_LE ((int) data["draws"], (int) data["scopes"]) << "the scope is drawn more often than it is handed one: " << json (data);
    EXPECT_GE ((int) data["draws"], 5) << "the page does not draw the scope it is handed back: " << json (data);
    EXPECT_EQ ((int) data["rewrites"], 0) << json (data);
    EXPECT_TRUE (data["level"].toString().endsWith (" dB")) << json (data);
    // The text is a minus sign and an infinity sign, which the readout shows for silence. With a
    // chord sounding it has to show a number.
    EXPECT_NE (data["level"].toString(), juce::String::fromUTF8 ("\u2212\u221e dB")) << "the readout shows silence: " << json (data);
    EXPECT_EQ (data["problems"].size(), 0) << json (data);
    // The dialog's shade lies over the meters: the view draws nothing of them over it.
    const auto shaded = playing.capture ([&] (const juce::Image& s) { return test::countNear (s, level, footBackground, 6) == 0; });
    test::saveScreenshot (shaded, "editor-page-meters-under-the-dialog");
    EXPECT_EQ (test::countNear (shaded, level, footBackground, 6), 0) << "unshaded meters drawn over the dialog's shade";
    step->resume (makeOkReply());

    ASSERT_NE (step = playing.expect ("closed"), nullptr);
    // With the dialog closed the counts are back at zero, so the view took over again and the page
    // isn't left drawing alongside it.
    EXPECT_EQ ((int) step->data["scopes"], 0) << "the view did not take the meters back: " << json (step->data);
    EXPECT_EQ ((int) step->data["draws"], 0) << json (step->data);
    EXPECT_EQ (step->data["problems"].size(), 0) << json (step->data);
    step->resume (makeOkReply());
}

// What the view draws of the meters looks as what the page draws from the same scope: the chord
// is stopped mid-sound, the view shows its newest scope, then hands it to the page to draw.
const char* const meterLookSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  await page.ready;
  let draws = 0;
  const fillRect = CanvasRenderingContext2D.prototype.fillRect;
  CanvasRenderingContext2D.prototype.fillRect = function (...args) {
    if (this.canvas.id === "scope") draws++;
    return fillRect.apply(this, args);
  };
  const r = document.getElementById("meters").getBoundingClientRect();
  await step("view draws", { meters: [r.left, r.top, r.right, r.bottom], scope: (() => { const s = document.getElementById("scope").getBoundingClientRect(); return [s.left, s.top, s.right, s.bottom]; })() });
  lx.placeMeters(null);
  await until(() => draws > 0, "the page drawing the scope handed back");
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await sleep(300);
  await step("page draws", { level: document.getElementById("levelText").textContent, problems: page.problems() });
})();
)JS";

// Compares two drawings of the same data. The sound is stopped so that the scope no longer
// changes, the view's picture is taken, and the page is then made to draw the same scope itself.
TEST (EditorPageOnScreen, TheMetersTheWebViewDrawsLookAsThePageDrawsThem)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    PlayingSession playing (meterLookSession);
    auto* step = playing.expect ("view draws");
    ASSERT_NE (step, nullptr);
    const auto meters = pageBox (step->data["meters"]), scope = pageBox (step->data["scope"]);
    // 40 blocks are 20480 samples, 0.43 s, enough for the chord to have risen and to fill the
    // scope with something worth comparing.
    for (int block = 0; block < 40; ++block)
        playing.play();
    // From here on play() does nothing, although expect() and capture() go on calling it. Both
    // pictures therefore rest on the same last scope.
    playing.playing = false;
    // The newest scope shown, and no other on its way.
    test::pumpMessagesFor (1000);
    const auto byView = playing.capture ([&] (const juce::Image& s) { return test::countNear (s, scope, traceGreen, 40) > 100; });
    step->resume (makeOkReply());

    ASSERT_NE (step = playing.expect ("page draws"), nullptr);
    EXPECT_EQ (step->data["problems"].size(), 0) << json (step->data);
    // Accepts the first picture, because the script has already waited for the page's drawing and
    // two more frames before it reported.
    const auto byPage = playing.capture ([] (const juce::Image&) { return true; });
    // Only the meters are cut out and saved, so the two pictures can be laid side by side.
    test::saveScreenshot (byView.getClippedImage (meters), "editor-page-meters-by-the-view");
    test::saveScreenshot (byPage.getClippedImage (meters), "editor-page-meters-by-the-page");
    // Two empty scopes would also look alike, so the view's picture has to show a trace before the
    // comparison counts.
    EXPECT_GT (test::countNear (byView, scope, traceGreen, 40), 100) << "no trace to compare";

    // Lines and text are smoothed a little differently: pixels far apart are few, and nothing moved.
    const int far = pixelsApart (byView, byPage, meters, 96), total = meters.getWidth() * meters.getHeight();
    // At most one pixel in fifty may differ strongly, by more than 96 in a colour. Smoothing
    // changes the edges of lines a little; a meter that is shifted or scaled would change far
    // more.
    EXPECT_LT (far, total / 50) << far << " of " << total << " pixels differ; the readout says " << step->data["level"].toString();
    step->resume (makeOkReply());
}

// The meters the view draws follow the page's layout: the window made larger shows them where the
// page now has them, and nothing of them where they were.
const char* const meterResizeSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  await page.ready;
  const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  await sleep(500);
  const before = JSON.stringify(box("scope"));
  await step("small", { scope: box("scope") });
  await until(() => JSON.stringify(box("scope")) !== before, "the page laid out again");
  await sleep(500);
  await step("large", { scope: box("scope"), problems: page.problems() });
})();
)JS";

// The view draws at a place the page gave it, so after a change of layout the two could fall
// apart. The test enlarges the window and looks at both places, the new one and the old.
TEST (EditorPageOnScreen, TheMetersTheWebViewDrawsFollowThePageWhenTheWindowIsResized)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    PlayingSession playing (meterResizeSession);
    auto* step = playing.expect ("small");
    ASSERT_NE (step, nullptr);
    const auto before = pageBox (step->data["scope"]);
    const auto small = playing.capture ([&] (const juce::Image& s) { return test::countNear (s, before, traceGreen, 40) > 100; });
    EXPECT_GT (test::countNear (small, before, traceGreen, 40), 100) << "no trace in the scope";
    // The editor and the window around it are resized together, as in the constructor, so that
    // their coordinates stay the same. The step is resumed afterwards, when the script begins to
    // watch for the scope's new place.
    playing.session->editor->setSize (1200, 760);
    playing.session->hostWindow.setSize (1200, 760);
    step->resume (makeOkReply());

    ASSERT_NE (step = playing.expect ("large"), nullptr);
    EXPECT_EQ (step->data["problems"].size(), 0) << json (step->data);
    const auto after = pageBox (step->data["scope"]);
    // If the two places overlapped, the trace at the new one would be counted at the old one as
    // well, and the last check could not be met. The sizes have to be far enough apart for this.
    ASSERT_FALSE (after.intersects (before)) << "the scope did not move far enough to tell";
    // Asks for both at once, the trace in the new place and none in the old, since a picture taken
    // in between may still show the former position.
    const auto moved = playing.capture ([&] (const juce::Image& s)
                                        { return test::countNear (s, after, traceGreen, 40) > 100 && test::countNear (s, before, traceGreen, 40) == 0; });
    test::saveScreenshot (moved, "editor-page-meters-after-resize");
    EXPECT_GT (test::countNear (moved, after, traceGreen, 40), 100) << "no trace where the page has its scope now";
    EXPECT_EQ (test::countNear (moved, before, traceGreen, 40), 0) << "the trace is still drawn where the scope was";
    step->resume (makeOkReply());
}

// Whatever a page gives as its meters' place and look, the web view goes on: values out of range,
// not numbers, wrong kinds, a long font name; the page keeps its calls answered, in the same document.
const char* const hostileMeterSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  await page.ready;
  window.sameDocument = true;
  const huge = [1e308, -1e308, 1e308, 1e308], odd = [NaN, Infinity, -Infinity, -5];
  const stops = Array.from({ length: 5000 }, (_, i) => [i / 5000, i % 2 ? "no colour" : "rgb(1,2,3)"]);
  const specs = [
    { scope: huge, bars: [huge, huge], readout: huge, barStops: stops, fontPx: 1e9, textX: 1e308, textY: -1e308, traceWidth: 1e9,
      scopeRadius: 1e308, barRadius: -1, font: "x".repeat(100000), scopeBackground: "red", background: "blue" },
    { scope: odd, bars: [odd, odd], readout: odd, fontPx: NaN, traceWidth: -Infinity, font: 5, scopeTrace: {} },
    { scope: "scope", bars: "bars", readout: null, barStops: "stops" },
    { scope: [0, 0, 300, 60], bars: [[300, 0, 10, 60], [312, 0, 10, 60]], readout: [300, 60, 40, 12], barStops: [[2, "green"], [-1, "red"]],
      font: "", fontPx: 0.0001, textX: 0, textY: 0 },
    [1, 2, 3], "text", 42
  ];
  for (const spec of specs) { lx.placeMeters(spec); await sleep(100); }
  const state = await lx.call("getInitialState");
  await step("after", { sameDocument: window.sameDocument === true, answered: !!state, problems: page.problems() });
})();
)JS";

// Gives the view seven descriptions of its meters, from numbers at the limits of a double to plain
// text, and then looks for signs of life: the same document, a call that is answered, and a page
// still on the screen.
TEST (EditorPageOnScreen, MeterPlacesAndLooksOutOfRangeLeaveTheWebViewRunning)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    PlayingSession playing (hostileMeterSession);
    auto* step = playing.expect ("after");
    ASSERT_NE (step, nullptr);
    // The script sets a mark on the page's window object at the start. A page that had been loaded
    // again, after a crash of its process for instance, would have lost it.
    EXPECT_TRUE ((bool) step->data["sameDocument"]) << "the page was loaded again";
    // getInitialState is called after the last of the odd values, so an answer shows that the
    // connection between page and synthesizer still works in both directions.
    EXPECT_TRUE ((bool) step->data["answered"]);
    EXPECT_EQ (step->data["problems"].size(), 0) << json (step->data);
    // Still drawn: the page's panels and keyboard.
    const auto shot = playing.session->window->captureWhen ([] (const juce::Image& s) { return countNear (s, blackKey) > 1000; }, 20000);
    test::saveScreenshot (shot, "editor-page-after-odd-meter-places");
    EXPECT_GT (countNear (shot, blackKey), 1000) << "the page no longer shows";
    step->resume (makeOkReply());
}

// What the page shows once its modules have run, or failed to.
const char* const moduleLoadSession = R"JS(
(async function () {
  const page = window.lumivarexPage;
  const ready = await page.ready;
  await step("loaded", { ready: ready, problems: page.problems(), api: Object.keys(page).sort(),
                         oscillators: document.querySelectorAll("#oscList .osc").length,
                         graphNodes: document.querySelectorAll("#graphNodes g.node").length,
                         keys: document.querySelectorAll("#keyboard .key").length,
                         presets: document.getElementById("presetSelect").options.length });
})();
)JS";

// The page's panels are ES modules: from the checkout it reaches its initial state, every panel
// drawn and no script error. A module that is missing, or that imports what no module exports,
// leaves the page not ready with the failure among the bridge's problems, so a broken import
// fails the page's tests rather than leaving some panels quietly empty.
TEST (EditorPageOnScreen, ThePageRunsAsModulesAndABrokenImportIsAProblem)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    // Copies the page's folder into the test home and damages the copy, so the checkout itself
    // stays as it is. Any earlier copy is deleted first, because files left over from it could
    // make up for the one that is meant to be missing.
    const auto copyWith = [] (const char* name, const std::function<void (const juce::File&)>& breakIt)
    {
        const auto copy = test::getTestHome().getChildFile (name);
        copy.deleteRecursively();
        // Without this check an incomplete copy would fail to load and pass for the damage
        // intended.
        EXPECT_TRUE (pageFolder.copyDirectoryTo (copy));
        breakIt (copy);
        return copy;
    };
    const auto keyboardModule = [] (const juce::File& page) { return page.getChildFile ("page/keyboard.js"); };
    struct Case
    {
        // Named in the trace, so that a failure says which of the pages it was.
        const char* what;
        juce::File folder;
        // Whether the page is expected to become ready; it chooses between the two sets of checks
        // below.
        bool runs;
    };
    const Case cases[] = {
        { "the page as it is", pageFolder, true },
        { "a module missing", copyWith ("page-without-scope", [] (const juce::File& page) { page.getChildFile ("page/scope.js").deleteFile(); }), false },
        { "an import no module exports", copyWith ("page-with-bad-import", [&] (const juce::File& page)
          {
              const auto text = keyboardModule (page).loadFileAsString();
              // Makes sure that the line to be damaged is there. If the module's import were
              // written differently, the replacement would change nothing, and the case would be
              // run with an intact page.
              EXPECT_TRUE (text.contains ("import { noteName } from"));
              // The module then asks for a name that its source doesn't export. Browsers treat
              // that as an error when the modules are linked, before any of their code runs.
              keyboardModule (page).replaceWithText (text.replace ("import { noteName } from", "import { noteNameOfKey } from"));
          }), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = std::make_unique<SynthProcessor>();
        // The empty braces leave the functions as they are, so that the folder can be given after
        // them.
        PageSession session (*processor, moduleLoadSession, 1000, 560, {}, c.folder);
        auto* step = session.expect ("loaded");
        ASSERT_NE (step, nullptr);
        const auto& shown = step->data;
        if (c.runs)
        {
            EXPECT_TRUE ((bool) shown["ready"]) << json (shown);
            EXPECT_EQ (json (shown["problems"]), "[]");
            EXPECT_TRUE (shown["api"].getArray()->contains ("addNode")) << json (shown);
            EXPECT_GE ((int) shown["oscillators"], 1) << json (shown);
            EXPECT_GE ((int) shown["graphNodes"], 2) << json (shown);
            // 25 keys are two octaves and the closing note. Counting them, the oscillators and the
            // graph's nodes shows that each panel has been filled by its own module.
            EXPECT_EQ ((int) shown["keys"], 25) << json (shown);
            EXPECT_GT ((int) shown["presets"], 1) << json (shown);
            test::saveScreenshot (session.window->captureWhen ([] (const juce::Image& s) { return countNear (s, oscillatorBox) > 500; }, 20000),
                                  "editor-page-from-modules");
        }
        else
        {
            EXPECT_FALSE ((bool) shown["ready"]) << json (shown);
            // The failure has to be among the problems, which the other tests here compare with an
            // empty list. A broken import would therefore be noticed by them and not just in this
            // case.
            EXPECT_TRUE (json (shown["problems"]).contains ("the page's modules did not load")) << json (shown);
            // No keys at all, also in the case where only the scope's module is missing: modules
            // are linked as a whole, so one gap keeps the others from running.
            EXPECT_EQ ((int) shown["keys"], 0) << json (shown);
        }
        step->resume (makeOkReply());
    }
}
} // namespace
} // namespace lumivarex

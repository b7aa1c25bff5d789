/*
 * Checks what a SynthProcessor does while it is constructed, what it reports to a host, and how
 * its two editors get their size. The start-up tests pass in a fake library that logs each call
 * and answers from a State owned by the test, so the log can be read as soon as the constructor
 * returns. Environment variables are put in place before the processor is made, because start-up
 * takes its decisions inside the constructor. Tests that don't look at the log use the default
 * constructor instead, and there blank start-up is requested. State, processor and editor are
 * declared in that order, so they are destroyed in the reverse one.
 */
#include "engine/SynthProcessor.h"
#include "library/SessionFiles.h"
#include "support/TestEnvironment.h"
#include "ui/SynthEditorLegacy.h"
#include "web/SynthEditor.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
// Records what start-up asks of the library and answers from a small in-memory preset table.
class FakePresetLibrary final : public PresetLibraryService
{
public:
    // Lives outside the fake because the processor takes ownership of the fake. The test fills in
    // the answers before construction and reads the log afterwards.
    struct State
    {
        // In call order, with the argument after a colon where there is one, as in "find:7" or
        // "load:My Pad.lpreset".
        std::vector<juce::String> calls;
        std::vector<PresetInfo> presets;
        // Full paths, compared as whole strings, whose load reports unreadable. Other paths load
        // successfully, whether or not such a file exists.
        std::set<juce::String> unloadablePaths;
        // The default of -1 stands for no last session.
        int64_t lastSessionPresetId = -1;
        CanvasView storedCanvas;
        bool hasStoredCanvas = false;
    };

    // Keeps a reference, so the State must outlive the processor that owns this fake.
    explicit FakePresetLibrary (State& s) : state (s) {}

    bool openPresetDatabase() override { return log ("openPresetDatabase"), true; }
    bool openProgressionStore() override { return log ("openProgressionStore"), true; }

    // Without a stored canvas the view is left as the caller passed it, so the caller's own
    // defaults stay in force.
    void readCanvasSession (CanvasView& view) override
    {
        log ("readCanvasSession");
        if (state.hasStoredCanvas)
            view = state.storedCanvas;
    }

    void readLastSession (int64_t& bankId, int64_t& presetId) override
    {
        log ("readLastSession");
        bankId = 0;
        presetId = state.lastSessionPresetId;
    }

    // An unknown id gives a default-constructed PresetInfo, not an error. This is the answer
    // start-up gets for last session id 12345 in the table below.
    PresetInfo findPreset (int64_t id) override
    {
        log ("find:" + juce::String (id));
        for (const auto& p : state.presets)
            if (p.id == id)
                return p;
        return {};
    }

    // The synth state is never touched, so the tests can tell the outcome of a load only from the
    // log and from currentPresetId.
    PresetLoadResult loadPresetFile (WholeSynthState&, const juce::File& file) override
    {
        log ("load:" + file.getFileName());
        return state.unloadablePaths.count (file.getFullPathName()) > 0 ? PresetLoadResult::unreadable : PresetLoadResult::ok;
    }

    int64_t ensureFactorySimpleSine (WholeSynthState&) override { return ensure ("Simple Sine"); }
    int64_t ensureFactoryMultibandSplit (WholeSynthState&) override { return ensure ("Multiband Split Routing"); }
    int64_t ensureFactoryVocalHumanoid (WholeSynthState&) override { return ensure ("Vocal Humanoid"); }

private:
    void log (const juce::String& s) { state.calls.push_back (s); }

    // Finds a preset by name or adds it, as a library that creates missing factory presets would.
    // A preset already in the table keeps its id, whatever its kind.
    int64_t ensure (const juce::String& name)
    {
        log ("ensure:" + name);
        for (const auto& p : state.presets)
            if (p.name == name)
                return p.id;

        PresetInfo info;
        // The size is taken before the push, so ids follow the table: with two presets already
        // there, the three factory ones get 102, 103 and 104. The small ids the tests choose by
        // hand stay clear of this range.
        info.id = (int64_t) state.presets.size() + 100;
        info.name = name;
        info.plugin = "synthesizer";
        // Built the same way as in preset() below, so a test can name a factory preset's path in
        // unloadablePaths before the preset exists.
        info.filePath = "/presets/" + name + ".lpreset";
        state.presets.push_back (info);
        return info.id;
    }

    State& state;
};

// The kind goes into the plugin field. Start-up accepts "synthesizer" for a last session and
// passes over "drummer".
PresetInfo preset (int64_t id, const char* name, const char* kind)
{
    PresetInfo info;
    info.id = id;
    info.name = name;
    info.plugin = kind;
    info.filePath = juce::String ("/presets/") + name + ".lpreset";
    return info;
}

std::unique_ptr<SynthProcessor> makeProcessor (FakePresetLibrary::State& state)
{
    return std::make_unique<SynthProcessor> (std::make_unique<FakePresetLibrary> (state));
}

// Matching by prefix lets "load:" count all loads and "load:Broken" the loads of one preset.
int countCalls (const FakePresetLibrary::State& state, const juce::String& prefix)
{
    int n = 0;
    for (const auto& c : state.calls)
        n += c.startsWith (prefix) ? 1 : 0;
    return n;
}

TEST (SynthProcessorStartUp, OpensTheLibraryBeforeAnythingElse)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    FakePresetLibrary::State state;
    auto processor = makeProcessor (state);

    // The whole log is compared, so this also shows that a blank start never asks for the last
    // session.
    const std::vector<juce::String> expected { "openPresetDatabase", "openProgressionStore", "readCanvasSession" };
    EXPECT_EQ (state.calls, expected);
    EXPECT_EQ (processor->model().currentPresetId, -1);
}

// One start-up situation: the two variables and the last session id go in, the expected calls and
// current preset come out.
struct StartUpCase
{
    const char* label;
    std::optional<std::string> blankInit;
    std::optional<std::string> headless;
    int64_t lastSessionId;
    bool expectFactories;
    juce::String expectedLoad;   // empty: nothing loaded
    int64_t expectedPresetId;
};

class SynthProcessorStartUpTable : public ::testing::TestWithParam<StartUpCase> {};

TEST_P (SynthProcessorStartUpTable, ChoosesWhatToLoad)
{
    const auto& c = GetParam();
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", c.blankInit);
    test::ScopedEnvironment headless ("LUMIVAREX_HEADLESS", c.headless);

    FakePresetLibrary::State state;
    // Preset 8 exists but is of another kind, so it must be refused as a last session. The number
    // of entries matters too: with two, a newly added Simple Sine gets id 102, which the cases
    // expect.
    state.presets = { preset (7, "My Pad", "synthesizer"), preset (8, "Other Kind", "drummer") };
    state.lastSessionPresetId = c.lastSessionId;
    auto processor = makeProcessor (state);

    if (c.expectFactories)
    {
        // The three factory presets are made sure of, in this order.
        std::vector<juce::String> ensures;
        // Only the ensure calls are picked out, since finds and loads are logged in the same list.
        for (const auto& call : state.calls)
            if (call.startsWith ("ensure:"))
                ensures.push_back (call);
        const std::vector<juce::String> expected { "ensure:Simple Sine", "ensure:Multiband Split Routing", "ensure:Vocal Humanoid" };
        EXPECT_EQ (ensures, expected);
    }
    else
    {
        EXPECT_EQ (countCalls (state, "ensure:"), 0);
    }

    if (c.expectedLoad.isEmpty())
    {
        EXPECT_EQ (countCalls (state, "load:"), 0);
    }
    else
    {
        // Being the last entry, the load must come after any factory presets have been ensured.
        EXPECT_EQ (state.calls.back(), "load:" + c.expectedLoad);
    }

    EXPECT_EQ (processor->model().currentPresetId, c.expectedPresetId);
}

// Only "1" and "true", in any mix of case tried here, switch a variable on; "0", "yes" and "2"
// count as not set. BlankOne sets both variables and shows that blank wins over headless. The
// labels become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    Cases, SynthProcessorStartUpTable,
    ::testing::Values (
        StartUpCase { "BlankTrueUpperCase", "TRUE", std::nullopt, 7, false, {}, -1 },
        StartUpCase { "BlankOne", "1", "1", 7, false, {}, -1 },
        StartUpCase { "BlankZeroIsNotSet", "0", std::nullopt, 7, false, "My Pad.lpreset", 7 },
        StartUpCase { "BlankYesIsNotSet", "yes", std::nullopt, 7, false, "My Pad.lpreset", 7 },
        StartUpCase { "BlankTwoIsNotSet", "2", std::nullopt, 7, false, "My Pad.lpreset", 7 },
        StartUpCase { "HeadlessSkipsLastSession", std::nullopt, "1", 7, true, "Simple Sine.lpreset", 102 },
        StartUpCase { "HeadlessTrueMixedCase", std::nullopt, "True", 7, true, "Simple Sine.lpreset", 102 },
        StartUpCase { "HeadlessYesIsNotSet", std::nullopt, "yes", 7, false, "My Pad.lpreset", 7 },
        StartUpCase { "LastSessionLoads", std::nullopt, std::nullopt, 7, false, "My Pad.lpreset", 7 },
        StartUpCase { "UnknownLastSessionFallsBack", std::nullopt, std::nullopt, 12345, true, "Simple Sine.lpreset", 102 },
        StartUpCase { "OtherKindFallsBack", std::nullopt, std::nullopt, 8, true, "Simple Sine.lpreset", 102 },
        StartUpCase { "NoLastSessionFallsBack", std::nullopt, std::nullopt, -1, true, "Simple Sine.lpreset", 102 }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// The broken preset is tried once, then start-up takes the factory path. One preset is in the
// table at that point, so Simple Sine gets id 1 + 100 = 101.
TEST (SynthProcessorStartUp, UnloadableLastSessionFallsBackToSimpleSine)
{
    FakePresetLibrary::State state;
    state.presets = { preset (7, "Broken", "synthesizer") };
    state.unloadablePaths.insert ("/presets/Broken.lpreset");
    state.lastSessionPresetId = 7;
    auto processor = makeProcessor (state);

    EXPECT_EQ (countCalls (state, "load:Broken"), 1);
    EXPECT_EQ (state.calls.back(), "load:Simple Sine.lpreset");
    EXPECT_EQ (processor->model().currentPresetId, 101);
}

// Simple Sine is already in the table, so ensuring it returns 3. Its load then fails, and the
// current preset must stay -1 rather than become 3. The load is not tried again.
TEST (SynthProcessorStartUp, FailedSimpleSineLeavesNoCurrentPreset)
{
    FakePresetLibrary::State state;
    state.presets = { preset (3, "Simple Sine", "synthesizer") };
    state.unloadablePaths.insert ("/presets/Simple Sine.lpreset");
    auto processor = makeProcessor (state);

    EXPECT_EQ (countCalls (state, "ensure:"), 3);
    EXPECT_EQ (countCalls (state, "load:Simple Sine"), 1);
    EXPECT_EQ (processor->model().currentPresetId, -1);
}

// The home is cleared first, since a session file left by an earlier test would make the last
// check fail. The file is looked for on disk because the fake's log would not show a write made
// without going through it.
TEST (SynthProcessorStartUp, StartUpDoesNotWriteTheLastSession)
{
    test::clearTestHome();
    FakePresetLibrary::State state;
    state.presets = { preset (7, "My Pad", "synthesizer") };
    state.lastSessionPresetId = 7;
    auto processor = makeProcessor (state);

    EXPECT_EQ (processor->model().currentPresetId, 7);
    EXPECT_FALSE (lastSessionPath().exists());
}

TEST (SynthProcessor, ShellReportsWhatAHostAsksFor)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    auto p = std::make_unique<SynthProcessor>();
    EXPECT_EQ (p->getName(), "Lumivarex Synthesizer");
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 2.0);
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getProgramName (0), "Default");
    // Index 5 is beyond the single program and still gets the same name.
    EXPECT_EQ (p->getProgramName (5), "Default");

    ASSERT_EQ (p->getBusCount (true), 1);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Sidechain");
    EXPECT_FALSE (p->getBus (true, 0)->isEnabled());
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    EXPECT_EQ (p->engine().performance.maxVoices.load(), 64);
    EXPECT_TRUE (p->engine().performance.oversampleEnabled.load());
    EXPECT_TRUE (p->engine().performance.blockRateKEngines.load());
    EXPECT_TRUE (p->engine().performance.modShapeCacheOn.load());
    EXPECT_TRUE (p->engine().performance.masterScopeOn.load());
    EXPECT_TRUE (p->engine().performance.phaseOutputOn.load());
    // One element of each array stands in for the rest; the seen revisions start at -1.
    EXPECT_EQ (p->engine().chainSeenRevision[0], -1);
    EXPECT_EQ (p->engine().shapeSeenRevision[7], -1);
    EXPECT_EQ (p->engine().oscModSeenRevision[3], -1);
}

// Output may be mono or stereo, and the sidechain off, mono or stereo, in mixed widths too. A
// wider set on either side is refused even when the other side is acceptable.
TEST (SynthProcessor, BusLayouts)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    auto p = std::make_unique<SynthProcessor>();
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set output;
        std::optional<Set> sidechain;   // nullopt: disabled
        bool supported;
    };

    const Case cases[] = {
        { Set::stereo(), std::nullopt, true },  { Set::mono(), std::nullopt, true },
        { Set::create5point1(), std::nullopt, false }, { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },   { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::quadraphonic(), false }, { Set::stereo(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::stereo(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.output);
        // A sidechain that is off still fills its place as a disabled set, because JUCE turns down
        // a layout whose bus count differs from the processor's.
        layout.inputBuses.add (c.sidechain.value_or (Set::disabled()));
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.supported)
            << c.output.getDescription() << " / " << (c.sidechain ? c.sidechain->getDescription() : juce::String ("off"));
    }
}

TEST (SynthProcessor, OscillatorSwitches)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    auto p = std::make_unique<SynthProcessor>();
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE (p->model().isOscEnabled (i));

    p->model().setOscEnabled (3, false);
    EXPECT_FALSE (p->model().isOscEnabled (3));
    EXPECT_TRUE (p->model().isOscEnabled (2));

    // Valid indexes run from 0 to 7. Switching off 8 or -1 has no effect, and both go on reading
    // as enabled.
    p->model().setOscEnabled (8, false);
    p->model().setOscEnabled (-1, false);
    EXPECT_TRUE (p->model().isOscEnabled (8));
    EXPECT_TRUE (p->model().isOscEnabled (-1));

    p->model().setOscEnabled (3, true);
    EXPECT_TRUE (p->model().isOscEnabled (3));
}

class SynthProcessorEditorChoice : public ::testing::TestWithParam<std::optional<std::string>> {};

// Without an editor page installed beside the module, whatever "LUMIVAREX_LEGACY_UI" holds, the
// host gets the native editor at its own size, not the stored web window size.
TEST_P (SynthProcessorEditorChoice, GivesTheNativeEditorWhileThePageCannotBeShown)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ScopedEnvironment legacy ("LUMIVAREX_LEGACY_UI", GetParam());

    FakePresetLibrary::State state;
    state.hasStoredCanvas = true;
    state.storedCanvas.winW = 1200;
    state.storedCanvas.winH = 800;
    auto p = makeProcessor (state);

    // The caller owns the editor that createEditor returns. Declared after the processor, it is
    // deleted first, as JUCE requires.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
    // Stops the test here if the type is wrong, since the sizes below only mean something for the
    // native editor.
    ASSERT_NE (dynamic_cast<SynthEditorLegacy*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), SynthEditorLegacy::defaultWidth);
    EXPECT_EQ (editor->getHeight(), SynthEditorLegacy::defaultHeight);
}

// No name function is given, so the cases are numbered; a value such as " 1 " could not serve as a
// test name.
INSTANTIATE_TEST_SUITE_P (Cases, SynthProcessorEditorChoice,
                          ::testing::Values (std::optional<std::string> (" 1 "), std::optional<std::string> ("1"),
                                             std::optional<std::string> ("true"), std::optional<std::string> ("0"),
                                             std::nullopt));

struct WebEditorSizeCase
{
    const char* label;
    int storedW, storedH;
    int width, height;
};

class WebEditorSize : public ::testing::TestWithParam<WebEditorSizeCase> {};

TEST_P (WebEditorSize, TakesTheStoredSizeWithinItsBounds)
{
    const auto& c = GetParam();
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");

    FakePresetLibrary::State state;
    state.hasStoredCanvas = true;
    state.storedCanvas.winW = c.storedW;
    state.storedCanvas.winH = c.storedH;
    auto p = makeProcessor (state);

    // Made directly, not through createEditor, which would give the native editor while no page is
    // installed.
    SynthEditor editor (*p);
    EXPECT_EQ (editor.getWidth(), c.width);
    EXPECT_EQ (editor.getHeight(), c.height);
}

// Width and height are limited separately: 200 by 5000 becomes minWidth by 4000, and 9000 by 10
// becomes 4000 by minHeight. Sizes within the bounds pass unchanged.
INSTANTIATE_TEST_SUITE_P (
    Cases, WebEditorSize,
    ::testing::Values (WebEditorSizeCase { "Stored", 1200, 800, 1200, 800 },
                       WebEditorSizeCase { "Default", 1000, 560, 1000, 560 },
                       WebEditorSizeCase { "SizeLimited", 200, 5000, SynthEditor::minWidth, 4000 },
                       WebEditorSizeCase { "SizeLimitedLow", 9000, 10, 4000, SynthEditor::minHeight }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// The inner block ends the editor's life while the processor lives on. The restore callback must
// be gone by then, or a later state restore could call into a deleted window.
TEST (SynthProcessor, WebEditorTiesAndUntiesTheRestoreCallback)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    auto p = std::make_unique<SynthProcessor>();
    {
        auto editor = std::make_unique<SynthEditor> (*p);
        EXPECT_TRUE ((bool) p->onStateRestored);
        // Resized while open, so that the size found after closing can only have come from this
        // window.
        editor->setSize (1300, 700);
    }
    EXPECT_FALSE ((bool) p->onStateRestored);
    EXPECT_EQ (p->model().canvas.winW, 1300);
    EXPECT_EQ (p->model().canvas.winH, 700);

    // The closed window's size is in the session file, not just in memory.
    CanvasView stored;
    readCanvasSession (stored);
    EXPECT_EQ (stored.winW, 1300);
    EXPECT_EQ (stored.winH, 700);
}
} // namespace
} // namespace lumivarex

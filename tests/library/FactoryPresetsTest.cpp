/*
 * Starts the synth processor on a home folder that is emptied around each test, then checks which
 * preset is loaded, which database rows and preset files exist, and whether a held note sounds at
 * the right pitch. The processor's constructor does the work being tested, so a test arranges the
 * home folder first, constructs a processor, and then inspects its model, parameters and library.
 * Successive processors within a test hand state on through what is left on disk. Parameterized
 * suites repeat the last-session and fallback checks under different conditions.
 */
#include "graph/NodeType.h"
#include "engine/SynthProcessor.h"
#include "library/FactoryPresets.h"
#include "library/PresetDatabase.h"
#include "library/SessionFiles.h"
#include "model/ChainEditing.h"
#include "platform/UserFolders.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumivarex
{
namespace
{
// Each string serves both as the row name in the database and as the stem of the preset file, so
// this one must match a row "Simple Sine" and a file "Simple Sine.lpreset".
constexpr const char* simpleSine = "Simple Sine";
constexpr const char* multiband = "Multiband Split Routing";
constexpr const char* vocal = "Vocal Humanoid";

// Spells out the path instead of asking the library for it, so the filePath check in the first
// test notices a change of folder layout or extension.
juce::File expectedPresetFile (const juce::String& name)
{
    return platform::getDocumentsFolder().getChildFile ("Presets").getChildFile ("synthesizer").getChildFile (name + ".lpreset");
}

// Every test starts from an empty HOME: no database, no preset files, no session files.
class StartUpWithLibrary : public ::testing::Test
{
protected:
    // Clearing on both sides means leftovers of an interrupted run cannot reach this test, and
    // this test leaves nothing for the next one.
    void SetUp() override { test::clearTestHome(); }
    void TearDown() override { test::clearTestHome(); }

    // Both environment guards are locals that outlive the construction in the return statement, so
    // the constructor runs under the requested values. Code that runs later, such as loading or
    // rendering, does so after the guards are gone.
    static std::unique_ptr<SynthProcessor> startUp (std::optional<std::string> blank = std::nullopt,
                                                    std::optional<std::string> headless = std::nullopt)
    {
        test::ScopedEnvironment blankInit ("LUMIVAREX_BLANK_INIT", blank);
        test::ScopedEnvironment headlessRun ("LUMIVAREX_HEADLESS", headless);
        return std::make_unique<SynthProcessor>();
    }

    // A processor that starts empty, to inspect what a preset file holds.
    static std::unique_ptr<SynthProcessor> loadedFrom (const juce::String& name)
    {
        // The blank start keeps the factory start-up from filling the model first, so what the
        // tests read afterwards comes from the file or the constructor. A failed load is reported
        // but does not stop the test, and the processor is returned either way.
        auto p = startUp ("1");
        EXPECT_EQ (p->getPresetLibrary().loadPresetFile (*p, expectedPresetFile (name)), PresetLoadResult::ok) << name;
        return p;
    }

    // Callers test for presence with id > 0, so a name that is not found has to come back with an
    // id that is not positive.
    static PresetInfo row (PresetDatabase& db, const juce::String& name)
    {
        return db.findPresetByName ("synthesizer", name);
    }

    // The reference comes from the processor's own library, so callers keep the processor alive
    // for as long as they use it.
    static PresetDatabase& database (SynthProcessor& p)
    {
        auto* db = p.getPresetLibrary().getPresetDatabase();
        EXPECT_NE (db, nullptr);
        return *db;
    }
};

// Matches the edge's id and both ends, and also requires port 0 on each side, toParamIdx -1 and an
// empty toHandle. An edge between the same nodes that targets a parameter or a named handle
// therefore does not count.
bool hasEdge (const GraphModel& model, const char* id, const char* from, const char* to)
{
    for (const auto& e : model.edges)
        if (e.id == id && e.fromId == from && e.toId == to && e.fromPort == 0 && e.toPort == 0 && e.toParamIdx == -1
            && e.toHandle.isEmpty())
            return true;
    return false;
}

void expectPosition (const GraphModel& model, const char* id, float x, float y)
{
    // The assertion guards the dereferences below. When it fails it leaves only this helper, and
    // the calling test carries on.
    const auto pos = model.getNodePosition (id);
    ASSERT_TRUE (pos.has_value()) << id;
    EXPECT_FLOAT_EQ (pos->x, x) << id;
    EXPECT_FLOAT_EQ (pos->y, y) << id;
}

// Plays one note that is never released and returns the left channel. The length is rounded down
// to whole blocks: 0.5 s at 48000 Hz is 24000 samples, 24000 / 512 is 46.875, so 46 blocks or
// 23552 samples come back. Callers that skip a number of samples at the start must stay below
// that.
std::vector<float> renderNote (SynthProcessor& p, int note, double seconds, double rate = 48000.0)
{
    constexpr int block = 512;
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    std::vector<float> out;
    const int blocks = (int) (seconds * rate / block);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        // The note starts at sample 0 of the first block; later blocks get an empty MIDI buffer,
        // so the note stays held.
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
        // The buffer is reused, so without clearing it the previous block's output would enter the
        // processor as audio input.
        buffer.clear();
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    return out;
}

//==============================================================================
TEST_F (StartUpWithLibrary, FreshInstallMakesTheThreeFactoryPresetsAndPlaysSimpleSine)
{
    auto p = startUp();
    auto& db = database (*p);

    struct Expected
    {
        const char* name;
        const char* category;
    };
    // The order of this table is the expected order of creation, which the loop verifies by
    // requiring each row id to exceed the one before.
    const Expected expected[] { { simpleSine, "Init" }, { multiband, "FX Routing" }, { vocal, "Vocal" } };

    int64_t previousId = 0;
    for (const auto& e : expected)
    {
        const auto info = row (db, e.name);
        ASSERT_GT (info.id, 0) << e.name;
        EXPECT_GT (info.id, previousId) << e.name << " made out of order";
        previousId = info.id;
        EXPECT_EQ (info.author, "Factory");
        EXPECT_EQ (info.category, e.category);
        EXPECT_EQ (info.bankId, 1);
        EXPECT_EQ (info.plugin, "synthesizer");
        EXPECT_EQ (info.filePath, expectedPresetFile (e.name).getFullPathName());
        EXPECT_TRUE (expectedPresetFile (e.name).existsAsFile()) << e.name;
    }
    EXPECT_EQ (db.listPresetsForPlugin ("").size(), 3u);

    // The preset made first must be current, although two more were made after it.
    EXPECT_EQ (p->model().currentPresetId, row (db, simpleSine).id);
    // The live state is "Simple Sine" again, not the last build: no master rack, empty chains.
    EXPECT_EQ (p->model().masterFxSlots.slotCount, 0);
    EXPECT_EQ (p->model().chains[0].usedNodeCount(), 0);
    EXPECT_TRUE (hasEdge (p->model().graphModel, "edge-default-osc0-master", "osc-0", "master-out"));

    // Start-up sets the current preset without writing the session file.
    EXPECT_FALSE (lastSessionPath().exists());

    const auto out = renderNote (*p, 69, 0.5);
    // Skips 4800 samples, 0.1 s, so that level and pitch are measured on the held note and not on
    // its attack. MIDI note 69 is A4, 440 Hz. The sample check below still covers the whole
    // output, attack included.
    const auto tail = test::Signal (out.begin() + 4800, out.end());
    EXPECT_GT (test::rms (tail), 0.05);
    EXPECT_NEAR (test::frequencyByFft (tail, 48000.0), 440.0, 1.0);
    EXPECT_TRUE (test::checkSamples (out).clean());
}

TEST_F (StartUpWithLibrary, SimpleSineIsTheDefaultGraphOnTheConstructorsState)
{
    // The temporary processor is destroyed at the end of this statement; what matters is the
    // preset files it leaves for loadedFrom.
    startUp();
    auto p = loadedFrom (simpleSine);
    const auto& model = p->model().graphModel;
    ASSERT_EQ (model.edges.size(), 1u);
    EXPECT_TRUE (hasEdge (model, "edge-default-osc0-master", "osc-0", "master-out"));
    EXPECT_EQ (model.nodePositions.size(), 2u);
    expectPosition (model, "osc-0", 40.0f, 40.0f);
    expectPosition (model, "master-out", 820.0f, 40.0f);
    EXPECT_EQ (p->model().masterFxSlots.slotCount, 0);
    for (const auto& chain : p->model().chains)
        EXPECT_EQ (chain.usedNodeCount(), 0);
}

TEST_F (StartUpWithLibrary, MultibandSplitRoutingHoldsTheSplitRack)
{
    startUp();
    auto p = loadedFrom (multiband);
    EXPECT_TRUE (hasEdge (p->model().graphModel, "edge-default-osc0-master", "osc-0", "master-out"));

    ASSERT_EQ (p->model().masterFxSlots.slotCount, 1);
    const auto& split = p->model().masterFxSlots.slots[0];
    EXPECT_EQ (split.type, NodeType::FxSplit);
    EXPECT_EQ (split.fxs_mode, 3);
    // Each crossover frequency is stored twice, in a named field and in the generic parameter
    // array, and the two copies must agree: 200 Hz in fxs_fc1 and p[0], 2500 Hz in fxs_fc2 and
    // p[1].
    EXPECT_FLOAT_EQ (split.fxs_fc1, 200.0f);
    EXPECT_FLOAT_EQ (split.p[0], 200.0f);
    EXPECT_FLOAT_EQ (split.fxs_fc2, 2500.0f);
    EXPECT_FLOAT_EQ (split.p[1], 2500.0f);

    struct Branch
    {
        int32_t type;
        float params[8];
    };
    // Row b describes branch b, so the order matters. All eight parameters are compared, including
    // the trailing zeros, so a stray value in a slot the table leaves at zero also fails.
    const Branch branches[] {
        { NodeType::CompressorK, { 1.0f, 10.0f, 0.1f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f } },
        { NodeType::ThreeBandEqK, { 0.0f, 0.0f, 0.0f, 220.0f, 2200.0f, 0.0f, 0.0f, 0.0f } },
        { NodeType::DistortionK, { 3.0f, 0.0f, 0.3f, 0.0f, 0.7f, 1.0f, 0.0f, 0.0f } },
    };
    // The branches are not stored in the slot itself; they are looked up by the split node's id,
    // so the loaded slot and its rack must carry the same id.
    const auto& rack = findSplitRack (p->model(), split.id);
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ (rack.nodeCount[b], 1) << "branch " << b;
        EXPECT_EQ (rack.branches[b][0].type, branches[b].type) << "branch " << b;
        for (int k = 0; k < 8; ++k)
            EXPECT_FLOAT_EQ (rack.branches[b][0].p[k], branches[b].params[k]) << "branch " << b << " p" << k;
    }
}

TEST_F (StartUpWithLibrary, VocalHumanoidRoutesTheAudioInputThroughAHarmonizer)
{
    startUp();
    auto p = loadedFrom (vocal);
    const auto& model = p->model().graphModel;
    ASSERT_EQ (model.edges.size(), 2u);
    EXPECT_TRUE (hasEdge (model, "edge-vh-audioin-harm", "chain-0-0", "chain-0-1"));
    EXPECT_TRUE (hasEdge (model, "edge-vh-harm-master", "chain-0-1", "master-out"));
    expectPosition (model, "chain-0-0", 80.0f, 60.0f);
    expectPosition (model, "chain-0-1", 380.0f, 60.0f);
    expectPosition (model, "master-out", 800.0f, 60.0f);
    // The oscillator is absent from the layout and, as checked below, its level is saved as 0, so
    // the preset depends on the audio input alone.
    EXPECT_FALSE (model.getNodePosition ("osc-0").has_value());

    const auto& chain = p->model().chains[0];
    ASSERT_EQ (chain.usedNodeCount(), 2);
    EXPECT_EQ (chain.nodes[0].type, NodeType::AudioIn);
    EXPECT_FLOAT_EQ (chain.nodes[0].p[0], 1.0f);
    EXPECT_EQ (chain.nodes[1].type, NodeType::Harmonizer);
    EXPECT_EQ (chain.nodes[1].hz_tuningMode, 0);
    EXPECT_EQ (chain.nodes[1].hz_tuningKey, 0);
    EXPECT_EQ (chain.nodes[1].hz_tuningScale, 0);
    EXPECT_FLOAT_EQ (p->parameters.getParameter ("osc_1_level")->getValue(), 0.0f);

    // Made after "Multiband Split Routing" in the same start-up, it keeps that master rack.
    ASSERT_EQ (p->model().masterFxSlots.slotCount, 1);
    EXPECT_EQ (p->model().masterFxSlots.slots[0].type, NodeType::FxSplit);
}

TEST_F (StartUpWithLibrary, OnlyTheMissingPresetIsMadeOnTheConstructorsState)
{
    // The ids are kept outside the block because the first processor must be gone before the
    // second start-up opens the same library.
    juce::int64 simpleId = 0, multibandId = 0;
    {
        auto p = startUp();
        auto& db = database (*p);
        simpleId = row (db, simpleSine).id;
        multibandId = row (db, multiband).id;
        ASSERT_TRUE (db.deletePreset (row (db, vocal).id));
    }
    const auto simpleText = expectedPresetFile (simpleSine).loadFileAsString();

    auto p = startUp();
    auto& db = database (*p);
    // Unchanged ids show that the two surviving rows were found and not made again; the text
    // comparison below does the same for the contents of the file.
    EXPECT_EQ (row (db, simpleSine).id, simpleId);
    EXPECT_EQ (row (db, multiband).id, multibandId);
    EXPECT_GT (row (db, vocal).id, 0);
    EXPECT_EQ (db.listPresetsForPlugin ("").size(), 3u);
    EXPECT_EQ (expectedPresetFile (simpleSine).loadFileAsString(), simpleText);

    // Built on the constructor's empty rack, not on the FX Split of "Multiband Split Routing".
    EXPECT_EQ (loadedFrom (vocal)->model().masterFxSlots.slotCount, 0);
}

TEST_F (StartUpWithLibrary, RemadePresetsGetNewNodeIds)
{
    NodeUuid first;
    {
        auto p = startUp();
        // The id is copied out within this statement, because the processor returned by loadedFrom
        // is destroyed at its end.
        first = loadedFrom (multiband)->model().masterFxSlots.slots[0].id;
        ASSERT_TRUE (database (*p).deletePreset (row (database (*p), multiband).id));
    }
    startUp();
    const auto second = loadedFrom (multiband)->model().masterFxSlots.slots[0].id;
    // A real id is required here, so that the comparison below is between generated ids and not
    // against an unset one.
    EXPECT_FALSE (first.isNull());
    EXPECT_NE (first, second);
}

TEST_F (StartUpWithLibrary, LowerCaseNameDoesNotCountAsSimpleSine)
{
    int64_t lowerId = 0;
    {
        // A blank start gives an open library without factory presets, so the lower-case name is
        // the only candidate the next start-up could confuse with "Simple Sine".
        auto p = startUp ("1");
        auto& db = database (*p);
        ASSERT_TRUE (db.savePreset (*p, "simple sine", "Me", "", {}, "synthesizer", 0));
        lowerId = row (db, "simple sine").id;
    }

    auto p = startUp();
    auto& db = database (*p);
    const auto made = row (db, simpleSine);
    ASSERT_GT (made.id, 0);
    EXPECT_NE (made.id, lowerId);
    EXPECT_EQ (made.author, "Factory");
    EXPECT_EQ (p->model().currentPresetId, made.id);
}

//==============================================================================
struct LastSessionCase
{
    // Becomes the test's name suffix, so it must be unique within the suite and use only
    // characters that GoogleTest accepts in names.
    const char* label;
    std::optional<std::string> headless;
    // Removes the preset file but leaves its row, while deleteRow removes the row through the
    // database. The cases set at most one of them, so each lost half is tried separately.
    bool deleteFile;
    bool deleteRow;
    bool expectLastSession;
};

class StartUpLastSession : public StartUpWithLibrary, public ::testing::WithParamInterface<LastSessionCase> {};

TEST_P (StartUpLastSession, LoadsTheLastPresetOrFallsBackToSimpleSine)
{
    const auto& c = GetParam();
    int64_t mineId = 0;
    {
        // A preset of the user's whose sound differs from every factory preset: two master slots.
        auto p = startUp ("1");
        // The chain is edited in place and takes effect through commitChainEdit, which must come
        // after the edits and before the save. Factory presets have zero or one master slot, so a
        // count of 2 later identifies this preset.
        auto& rack = getChainForEdit (p->model(), masterRackChainIndex);
        rack.setNodeCount (2);
        rack.nodes[0].type = NodeType::Gain;
        rack.nodes[1].type = NodeType::Gain;
        commitChainEdit (p->model(), masterRackChainIndex, rack);
        auto& db = database (*p);
        ASSERT_TRUE (db.savePreset (*p, "Mine", "Me", "", {}, "synthesizer", 0));
        mineId = row (db, "Mine").id;
        ASSERT_GT (mineId, 0);
        if (c.deleteRow)
        {
            ASSERT_TRUE (db.deletePreset (mineId));
        }
    }
    if (c.deleteFile)
    {
        ASSERT_TRUE (expectedPresetFile ("Mine").deleteFile());
    }
    // Written once the first processor is gone, so nothing it does on shutdown can replace this
    // entry before the next start-up reads it.
    writeLastSession (mineId);

    auto p = startUp (std::nullopt, c.headless);
    auto& db = database (*p);
    if (c.expectLastSession)
    {
        EXPECT_EQ (p->model().currentPresetId, mineId);
        EXPECT_EQ (p->model().masterFxSlots.slotCount, 2);
        EXPECT_FALSE (row (db, simpleSine).id > 0) << "factory presets are made only on the fallback";
    }
    else
    {
        EXPECT_EQ (p->model().currentPresetId, row (db, simpleSine).id);
        EXPECT_GT (row (db, vocal).id, 0);
        EXPECT_EQ (p->model().masterFxSlots.slotCount, 0);
    }

    // The session file still names the last preset until the current preset changes.
    int64_t bankId = 0, presetId = 0;
    // Checked after both outcomes: falling back to "Simple Sine" must not overwrite the stored id,
    // even when that preset can no longer be loaded.
    readLastSession (bankId, presetId);
    EXPECT_EQ (presetId, mineId);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, StartUpLastSession,
    ::testing::Values (LastSessionCase { "Loads", std::nullopt, false, false, true },
                       LastSessionCase { "HeadlessIgnoresIt", "1", false, false, false },
                       LastSessionCase { "DeletedFileFallsBack", std::nullopt, true, false, false },
                       LastSessionCase { "DeletedRowFallsBack", std::nullopt, false, true, false }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST_F (StartUpWithLibrary, BlankInitMakesAndLoadsNothing)
{
    // Other tests pass "1"; this one shows that the word form in capitals switches on the same
    // mode.
    auto p = startUp ("TRUE");
    // An id of -1 means that no preset is current.
    EXPECT_EQ (p->model().currentPresetId, -1);
    EXPECT_TRUE (database (*p).isOpen());
    EXPECT_TRUE (database (*p).listPresetsForPlugin ("").empty());
    EXPECT_FALSE (expectedPresetFile (simpleSine).exists());
    EXPECT_TRUE (p->model().graphModel.edges.empty());
}

// However many presets sort before them, the factory presets and the last session are found by
// their ids and names, never lost beyond the first rows of a listing.
TEST_F (StartUpWithLibrary, LargeLibrariesStillFindTheirPresets)
{
    int64_t simpleId = 0, lateId = 0;
    {
        auto p = startUp();
        auto& db = database (*p);
        simpleId = row (db, simpleSine).id;
        // Zero padding gives A000 to A599, for example 7 becomes "A007", and all of these sort
        // before "Simple Sine" and "Zed". A lookup that scanned only the first few hundred names
        // would miss both.
        for (int i = 0; i < 600; ++i)
        {
            PresetInfo info;
            info.name = "A" + juce::String (i).paddedLeft ('0', 3);
            info.plugin = "synthesizer";
            info.filePath = expectedPresetFile (info.name).getFullPathName();
            ASSERT_TRUE (db.upsertPreset (info, "", 0));
        }
        ASSERT_TRUE (db.savePreset (*p, "Zed", "Me", "", {}, "synthesizer", 0));
        lateId = row (db, "Zed").id;
    }
    writeLastSession (lateId);

    {
        auto p = startUp();
        EXPECT_EQ (p->model().currentPresetId, lateId);
    }

    // The headless run ignores the session file and so takes the factory path. Getting the
    // original id back proves the preset was found and not remade.
    auto p = startUp (std::nullopt, "1");
    EXPECT_EQ (p->model().currentPresetId, simpleId);
    // The added presets were stored with bank 0, so bank 1 must still hold just the three factory
    // rows, without duplicates after repeated starts.
    EXPECT_EQ (database (*p).listPresetsInBank (1).size(), 3u);
}

// A library that cannot hold the factory presets: start-up plays the default graph on the
// constructor's state, not the half-made last build, and no preset is current.
struct BrokenLibraryCase
{
    const char* label;
    // Runs after the home folder is emptied and before the processor starts. It returns void so
    // that ASSERT macros work inside, but a failed one leaves only this function and the test
    // continues.
    void (*breakLibrary)();
};

class StartUpWithBrokenLibrary : public StartUpWithLibrary, public ::testing::WithParamInterface<BrokenLibraryCase> {};

TEST_P (StartUpWithBrokenLibrary, FallsBackToTheDefaultGraphThatSounds)
{
    GetParam().breakLibrary();

    auto p = startUp();
    EXPECT_EQ (p->model().currentPresetId, -1);
    EXPECT_FALSE (expectedPresetFile (simpleSine).existsAsFile());

    for (int o = 0; o < numOscillators; ++o)
        EXPECT_EQ (p->model().chains[(size_t) o].usedNodeCount(), 0) << o;
    EXPECT_EQ (p->model().masterFxSlots.slotCount, 0);
    EXPECT_TRUE (hasEdge (p->model().graphModel, "edge-default-osc0-master", "osc-0", "master-out"));
    // "Vocal Humanoid" saves this level as 0, so 0.7 shows that nothing of that build remains in
    // the parameters.
    EXPECT_FLOAT_EQ (p->parameters.getParameter ("osc_1_level")->getValue(), 0.7f);

    const auto out = renderNote (*p, 69, 0.5);
    // Skips the first eight blocks of 512 samples, which leaves 19456 of the 23552 rendered
    // samples for measuring.
    const test::Signal held (out.begin() + 4096, out.end());
    EXPECT_GT (test::rms (held), 0.05);
    EXPECT_NEAR (test::frequencyByFft (held, 48000.0), 440.0, 0.5);
    EXPECT_TRUE (test::checkSamples (out).clean());
}

INSTANTIATE_TEST_SUITE_P (
    Cases, StartUpWithBrokenLibrary,
    ::testing::Values (
        BrokenLibraryCase { "UnwritablePresetFolder", []
                            {
                                // A file where the kind's folder should be: no preset file can be written.
                                const auto kindFolder = expectedPresetFile (simpleSine).getParentDirectory();
                                // The parent folder has to exist first, since the blocking file is
                                // written inside it under the very name the preset folder would
                                // use.
                                ASSERT_TRUE (kindFolder.getParentDirectory().createDirectory().wasOk());
                                ASSERT_TRUE (kindFolder.replaceWithText ("in the way"));
                            } },
        BrokenLibraryCase { "CorruptDatabase", []
                            {
                                ASSERT_TRUE (databasePath().getParentDirectory().createDirectory().wasOk());
                                // Fills the database path with 7500 characters of plain text, 15
                                // repeated 500 times, before anything has opened it.
                                ASSERT_TRUE (databasePath().replaceWithText (juce::String::repeatedString ("not a database ", 500)));
                            } }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

//==============================================================================
TEST_F (StartUpWithLibrary, DefaultGraphReplacesTheWholeModelButNotTheChains)
{
    // The blank start has no edges, so everything the test expects to vanish or survive is what it
    // adds itself: a chain node, an oscillator name, a position and an edge.
    auto p = startUp ("1");
    auto& chain = getChainForEdit (p->model(), 1);
    chain.setNodeCount (1);
    chain.nodes[0].type = NodeType::Gain;
    commitChainEdit (p->model(), 1, chain);
    p->model().graphModel.setOscName (2, "Bass");
    p->model().graphModel.setNodePosition ("osc-5", 1.0f, 2.0f);
    GraphEdge stray;
    stray.fromId = "osc-1";
    stray.toId = "chain-1-0";
    p->model().graphModel.addEdge (stray);

    buildDefaultGraph (p->model());

    // Exactly one edge means the stray one was dropped and not merged with the default connection.
    // The name and position go with it, while the node in chain 1 stays because chains are kept
    // outside the graph model.
    EXPECT_EQ (p->model().graphModel.edges.size(), 1u);
    EXPECT_TRUE (p->model().graphModel.getOscName (2).isEmpty());
    EXPECT_FALSE (p->model().graphModel.getNodePosition ("osc-5").has_value());
    EXPECT_EQ (p->model().chains[1].usedNodeCount(), 1);
    // The routing plan follows the new graph: oscillator 0 sounds.
    const auto out = renderNote (*p, 57, 0.3);
    // Note 57 is twelve semitones below 69, hence 220 Hz. Rendering 0.3 s gives 28 blocks or 14336
    // samples, of which 9536 remain after the skip.
    EXPECT_NEAR (test::frequencyByFft (test::Signal (out.begin() + 4800, out.end()), 48000.0), 220.0, 1.0);
}
} // namespace
} // namespace lumivarex

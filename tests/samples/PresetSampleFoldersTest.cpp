#include "library/PresetTestSupport.h"
#include "library/SessionFiles.h"
#include "library/StateTree.h"
#include "samples/PresetSampleFolders.h"
#include "samples/PresetSidecars.h"
#include "support/SampleFixtures.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
int samplesIn (const SharedSampleBuffer& b) { return b == nullptr ? -1 : b->getNumSamples(); }

class PresetSampleFolders : public PresetLibraryFixture
{
protected:
    int64_t idOf (const juce::String& name) { return db.findPresetIdByPath (presetFile (name).getFullPathName()); }

    // A rack with an upload in cell 0 and an instrument with an upload, of the given lengths.
    void uploadRackAndInstrument (SynthProcessor& p, int rackSamples, int instrumentSamples)
    {
        rackSlot = p.model().sampleRackBank.claimSlot (rackUuid);
        instrumentSlot = p.model().sampleInstrumentBank.claimSlot (instrumentUuid);
        ASSERT_TRUE (p.model().sampleRackBank.importCellSample (rackSlot, 0, "kick.wav", makeAudioFileBytes ({ ".wav", 1, 48000.0, rackSamples, 16 })));
        ASSERT_TRUE (p.model().sampleInstrumentBank.importSample (instrumentSlot, "pad.wav", makeAudioFileBytes ({ ".wav", 1, 48000.0, instrumentSamples, 16 })));
    }

    // Saves a new preset the way the preset function does: it becomes the current one.
    int64_t saveCurrent (SynthProcessor& p, const juce::String& name)
    {
        if (! savePresetWithSamples (p, db, LibraryName::of (name), "Ann", "Drums", {}, "synthesizer", 0))
            return -1;
        p.model().currentPresetId = idOf (name);
        return p.model().currentPresetId;
    }

    static juce::MemoryBlock stateOf (SynthProcessor& p)
    {
        juce::MemoryBlock state;
        p.getStateInformation (state);
        return state;
    }

    // The sample lengths a processor plays in the rack's cell 0 and the instrument, once its
    // loads are done (-1: none).
    std::pair<int, int> playedLengths (SynthProcessor& p) const
    {
        // The loader decodes on its own thread; a loaded machine may not have finished yet.
        EXPECT_TRUE (p.model().sampleLoader.waitUntilIdle (60000)) << "sample loads still running";
        const auto* r = p.model().sampleRackBank.getRack (rackSlot);
        const auto* i = p.model().sampleInstrumentBank.getInstrument (instrumentSlot);
        return { r == nullptr ? -1 : samplesIn (r->copyCellForVoice (0).buffer), i == nullptr ? -1 : samplesIn (i->copyForVoice().sample.buffer) };
    }

    // A new instance whose import roots are those of `sessionPreset` (none for File()), as
    // start-up leaves them after loading the last session's preset, with `state` restored.
    std::pair<int, int> lengthsRestoredWith (const juce::MemoryBlock& state, const juce::File& sessionPreset)
    {
        ProcessorRig fresh;
        pointSampleImportsAt (fresh->model(), sessionPreset);
        fresh->setStateInformation (state.getData(), (int) state.getSize());
        return playedLengths (*fresh);
    }

    NodeUuid rackUuid = NodeUuid::generate(), instrumentUuid = NodeUuid::generate();
    int rackSlot = -1, instrumentSlot = -1;
};

// Saved with uploads, renamed, duplicated, the original deleted: the duplicate plays its samples
// from its own sidecar. The uploads stay where they were made, the old name's folders stay for
// what may still name them.
TEST_F (PresetSampleFolders, ADuplicateKeepsItsSamplesWhenTheOriginalGoes)
{
    auto& p = processor();
    const int rack = p.model().sampleRackBank.claimSlot (NodeUuid::generate());
    ASSERT_TRUE (p.model().sampleRackBank.importCellSample (rack, 0, "kick.wav", makeAudioFileBytes ({ ".wav", 1, 48000.0, 480, 16 })));
    ASSERT_TRUE (unsavedSampleRacksFolder().isDirectory());

    ASSERT_TRUE (savePresetWithSamples (p, db, "Kit A", "Ann", "Drums", {}, "synthesizer", 0));
    const auto id = idOf ("Kit A");
    ASSERT_GT (id, 0);
    EXPECT_TRUE (unsavedSampleRacksFolder().isDirectory()) << "the uploads were copied, not moved";
    EXPECT_TRUE (juce::File (p.model().sampleRackBank.getRack (rack)->cells[0].filePath).isAChildOf (synthFolder().getChildFile ("Kit A.sample-racks")));
    p.model().currentPresetId = id;

    ASSERT_TRUE (renamePresetWithSamples (p.model(), db, id, "Kit B"));
    EXPECT_TRUE (synthFolder().getChildFile ("Kit A.sample-racks").isDirectory());
    EXPECT_TRUE (juce::File (p.model().sampleRackBank.getRack (rack)->cells[0].filePath).isAChildOf (synthFolder().getChildFile ("Kit B.sample-racks")));
    EXPECT_EQ (p.model().sampleRackBank.getImportRoot(), synthFolder().getChildFile ("Kit B.sample-racks"));

    const auto copyId = duplicatePresetWithSamples (db, id, "Kit C");
    ASSERT_GT (copyId, 0);
    ASSERT_TRUE (deletePresetWithSamples (p.model(), db, id));
    EXPECT_FALSE (presetFile ("Kit B").exists());
    // The sample the instance plays stays where it plays it.
    EXPECT_TRUE (juce::File (p.model().sampleRackBank.getRack (rack)->cells[0].filePath).isAChildOf (synthFolder().getChildFile ("Kit B.sample-racks")));
    EXPECT_TRUE (juce::File (p.model().sampleRackBank.getRack (rack)->cells[0].filePath).existsAsFile());
    EXPECT_EQ (p.model().sampleRackBank.getImportRoot(), juce::File());

    ProcessorRig fresh;
    ASSERT_EQ (loadPresetWithSamples (*fresh, presetFile ("Kit C")), 0);
    // The loader decodes on its own thread; a loaded machine may not have finished yet.
    ASSERT_TRUE (fresh->model().sampleLoader.waitUntilIdle (60000)) << "sample loads still running";
    const auto* loaded = fresh->model().sampleRackBank.getRack (rack);
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (samplesIn (loaded->copyCellForVoice (0).buffer), 480);
    EXPECT_TRUE (juce::File (loaded->cells[0].filePath).isAChildOf (synthFolder().getChildFile ("Kit C.sample-racks")));
    EXPECT_EQ (db.getPreset (copyId).filePath, presetFile ("Kit C").getFullPathName());
}

// Overwriting collects a sample from the user's library into the preset's sidecar.
TEST_F (PresetSampleFolders, OverwriteCollectsOutsideSamples)
{
    auto& p = processor();
    const auto id = save ("Pad");
    const int instrument = p.model().sampleInstrumentBank.claimSlot (NodeUuid::generate());
    const auto library = writeAudioFile (getTestHome().getChildFile ("Library/pad.wav"), { ".wav", 1, 48000.0, 96, 16 });
    ASSERT_TRUE (p.model().sampleInstrumentBank.loadSample (instrument, library));

    ASSERT_TRUE (overwritePresetWithSamples (p, db, id));
    const auto sidecar = synthFolder().getChildFile ("Pad.sample-instruments");
    const auto collected = juce::File (p.model().sampleInstrumentBank.getInstrument (instrument)->settings.filePath);
    EXPECT_TRUE (collected.isAChildOf (sidecar));
    EXPECT_TRUE (collected.hasIdenticalContentTo (library));
    EXPECT_EQ (p.model().sampleInstrumentBank.getImportRoot(), sidecar);
}

// A preset row without a file path has no sidecars: its delete leaves the unsaved uploads alone.
TEST_F (PresetSampleFolders, DeletingAPresetWithoutPathKeepsTheUnsavedUploads)
{
    auto& p = processor();
    const int rack = p.model().sampleRackBank.claimSlot (NodeUuid::generate());
    ASSERT_TRUE (p.model().sampleRackBank.importCellSample (rack, 0, "kick.wav", makeAudioFileBytes ({ ".wav", 1, 48000.0, 48, 16 })));
    const auto upload = juce::File (p.model().sampleRackBank.getRack (rack)->cells[0].filePath);
    ASSERT_TRUE (upload.existsAsFile());

    PresetInfo info;
    info.name = "No file";
    info.plugin = "synthesizer";
    ASSERT_TRUE (db.upsertPreset (info, "payload", 0));
    const auto id = db.findPresetIdByPath ({});
    ASSERT_GT (id, 0);

    ASSERT_TRUE (deletePresetWithSamples (p.model(), db, id));
    EXPECT_EQ (db.getPreset (id).id, 0);
    EXPECT_TRUE (upload.existsAsFile());
    EXPECT_TRUE (unsavedSampleRacksFolder().isDirectory());
}

// Start-up reloads the last session's preset with its sample folders as import roots, so its
// sidecar samples load.
TEST_F (PresetSampleFolders, StartUpLoadsTheLastPresetWithItsSidecarSamples)
{
    auto& p = processor();
    const int rack = p.model().sampleRackBank.claimSlot (NodeUuid::generate());
    ASSERT_TRUE (p.model().sampleRackBank.importCellSample (rack, 1, "snare.wav", makeAudioFileBytes ({ ".wav", 1, 48000.0, 240, 16 })));
    ASSERT_TRUE (savePresetWithSamples (p, db, "Last", "Ann", "Drums", {}, "synthesizer", 0));
    const auto id = idOf ("Last");
    writeLastSession (id);
    db.close();

    ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", std::nullopt);
    ScopedEnvironment headless ("LUMIVAREX_HEADLESS", std::nullopt);
    const auto started = std::make_unique<SynthProcessor>();
    EXPECT_EQ (started->model().currentPresetId, id);
    EXPECT_EQ (started->model().sampleRackBank.getImportRoot(), synthFolder().getChildFile ("Last.sample-racks"));
    // The host prepares after start-up; the sample waited for its rate and is decoded at it. The
    // loader decodes on its own thread; a loaded machine may not have finished yet.
    started->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (started->model().sampleLoader.waitUntilIdle (60000)) << "sample loads still running";
    const auto* loaded = started->model().sampleRackBank.getRack (rack);
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (samplesIn (loaded->copyCellForVoice (1).buffer), 240);
}

// A project saved after a preset save keeps its uploads wherever it is reopened: in an instance
// with no preset, and in one whose preset was saved from the same sound (the same record folders)
// and whose samples changed since. Its racks and instruments were silent in the first and played
// the other preset's samples in the second; a missing folder's paths were then saved empty.
TEST_F (PresetSampleFolders, AProjectSavedAfterAPresetSavePlaysItsOwnSamplesWhateverPresetTheSessionHas)
{
    auto& p = processor();
    uploadRackAndInstrument (p, 480, 960);
    ASSERT_GT (saveCurrent (p, "Kit A"), 0);
    const auto project = stateOf (p);

    // "Kit B" from the same sound, whose samples were then replaced by longer ones.
    ASSERT_GT (saveCurrent (p, "Kit B"), 0);
    ASSERT_TRUE (p.model().sampleRackBank.importCellSample (rackSlot, 0, "kick.wav", makeAudioFileBytes ({ ".wav", 1, 48000.0, 4800, 16 })));
    ASSERT_TRUE (p.model().sampleInstrumentBank.importSample (instrumentSlot, "pad.wav", makeAudioFileBytes ({ ".wav", 1, 48000.0, 9600, 16 })));
    // New uploads go to the upload folder, whatever preset is current.
    ASSERT_TRUE (juce::File (p.model().sampleRackBank.getRack (rackSlot)->cells[0].filePath).isAChildOf (unsavedSampleRacksFolder()));

    const std::pair<int, int> kitA { 480, 960 };
    EXPECT_EQ (lengthsRestoredWith (project, {}), kitA) << "an instance without a preset";
    EXPECT_EQ (lengthsRestoredWith (project, presetFile ("Kit B")), kitA) << "an instance on Kit B";
    EXPECT_EQ (lengthsRestoredWith (project, presetFile ("Kit A")), kitA) << "an instance on Kit A";

    // The presets still play their own samples: Kit B what it was saved with until overwritten.
    {
        ProcessorRig fresh;
        ASSERT_EQ (loadPresetWithSamples (*fresh, presetFile ("Kit B")), 0);
        EXPECT_EQ (playedLengths (*fresh), kitA);
    }
    ASSERT_TRUE (overwritePresetWithSamples (p, db, idOf ("Kit B")));
    ProcessorRig fresh;
    ASSERT_EQ (loadPresetWithSamples (*fresh, presetFile ("Kit B")), 0);
    EXPECT_EQ (playedLengths (*fresh), std::make_pair (4800, 9600));

    // With Kit A's folders gone the places stay named, so saving again loses nothing.
    const auto keep = getTestHome().getChildFile ("kept");
    ASSERT_TRUE (synthFolder().getChildFile ("Kit A.sample-racks").moveFileTo (keep));
    ProcessorRig reopened;
    reopened->setStateInformation (project.getData(), (int) project.getSize());
    const auto saved = stateOf (*reopened);
    ASSERT_TRUE (keep.moveFileTo (synthFolder().getChildFile ("Kit A.sample-racks")));
    EXPECT_EQ (lengthsRestoredWith (saved, presetFile ("Kit B")).first, 480);
}

// Renaming or deleting the current preset keeps what the instance plays: a project and a new
// preset saved afterwards both restore with sound. (A rename left the samples named in the old
// folder; a delete removed the uploads' only copies.)
TEST_F (PresetSampleFolders, TheCurrentPresetRenamedOrDeletedLeavesProjectsAndNewPresetsTheirSamples)
{
    const struct
    {
        const char* name;
        bool (*change) (SynthModel&, PresetDatabase&, int64_t);
    } cases[] = { { "renamed", [] (SynthModel& m, PresetDatabase& d, int64_t id) { return renamePresetWithSamples (m, d, id, "Kit R"); } },
                  { "deleted", [] (SynthModel& m, PresetDatabase& d, int64_t id) { return deletePresetWithSamples (m, d, id); } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TearDown();
        SetUp();
        // Another preset, with a sidecar of its own, is what later sessions start with.
        {
            ProcessorRig other;
            const int hats = other->model().sampleRackBank.claimSlot (NodeUuid::generate());
            ASSERT_TRUE (other->model().sampleRackBank.importCellSample (hats, 0, "hat.wav", makeAudioFileBytes ({ ".wav", 1, 48000.0, 48, 16 })));
            ASSERT_TRUE (savePresetWithSamples (*other, db, "Other", "Ann", "Drums", {}, "synthesizer", 0));
        }
        auto& p = processor();
        uploadRackAndInstrument (p, 480, 960);
        const auto id = saveCurrent (p, "Kit A");
        ASSERT_GT (id, 0);
        ASSERT_TRUE (c.change (p.model(), db, id));
        EXPECT_EQ (playedLengths (p), std::make_pair (480, 960)) << "the instance itself";

        const auto project = stateOf (p);
        ASSERT_GT (saveCurrent (p, "Kit N"), 0);

        EXPECT_EQ (lengthsRestoredWith (project, presetFile ("Other")), std::make_pair (480, 960)) << "the project";
        ProcessorRig fresh;
        pointSampleImportsAt (fresh->model(), presetFile ("Other"));
        ASSERT_EQ (loadPresetWithSamples (*fresh, presetFile ("Kit N")), 0);
        EXPECT_EQ (playedLengths (*fresh), std::make_pair (480, 960)) << "the new preset";
    }
}

// A deleted preset's sidecars stay whole, current preset or not: projects saved while it was loaded
// may name any of their files. The instance keeps playing from where it played.
TEST_F (PresetSampleFolders, DeletingAPresetKeepsItsSampleFolders)
{
    for (const bool current : { true, false })
    {
        SCOPED_TRACE (current ? "the current preset" : "another preset");
        TearDown();
        SetUp();
        auto& p = processor();
        uploadRackAndInstrument (p, 480, 960);
        const auto id = saveCurrent (p, "Kit A");
        ASSERT_GT (id, 0);
        const auto played = juce::File (p.model().sampleRackBank.getRack (rackSlot)->cells[0].filePath);
        // A record folder of a rack since removed, and, when the preset is not the current one, a
        // session that moved on to another.
        const auto racks = synthFolder().getChildFile ("Kit A.sample-racks");
        const auto unused = racks.getChildFile (NodeUuid::generate().toDashedString());
        ASSERT_TRUE (unused.getChildFile ("imported-sounds/x.wav").create().wasOk());
        if (! current)
        {
            ProcessorRig other;
            ASSERT_TRUE (savePresetWithSamples (*other, db, "Other", "Ann", "Drums", {}, "synthesizer", 0));
            p.model().currentPresetId = idOf ("Other");
            pointSampleImportsAt (p.model(), presetFile ("Other"));
        }

        ASSERT_TRUE (deletePresetWithSamples (p.model(), db, id));
        EXPECT_FALSE (presetFile ("Kit A").exists());
        EXPECT_TRUE (unused.getChildFile ("imported-sounds/x.wav").existsAsFile());
        EXPECT_EQ (juce::File (p.model().sampleRackBank.getRack (rackSlot)->cells[0].filePath), played);
        EXPECT_TRUE (played.existsAsFile());
        EXPECT_EQ (racks.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
        EXPECT_EQ (p.model().sampleRackBank.getImportRoot() == juce::File(), current);
        EXPECT_EQ (lengthsRestoredWith (stateOf (p), presetFile ("Other")), std::make_pair (480, 960));
    }
}

TEST (CopiedSidecarPaths, NameTheCopiedRecordFolders)
{
    juce::ValueTree root (stateIds::root);
    juce::ValueTree racks (stateIds::sampleRacks);
    juce::ValueTree rack ("rack");
    const auto cell = [] (const juce::String& path)
    {
        juce::ValueTree c ("cell");
        c.setProperty ("filePath", path, nullptr);
        return c;
    };
    rack.appendChild (cell ("old\\imported-sounds\\a.wav"), nullptr);
    rack.appendChild (cell ("older\\imported-sounds\\b.wav"), nullptr);
    rack.appendChild (cell ("/home/u/old/c.wav"), nullptr);
    racks.appendChild (rack, nullptr);
    root.appendChild (racks, nullptr);
    juce::ValueTree instruments (stateIds::sampleInstruments);
    juce::ValueTree instrument ("instrument");
    instrument.setProperty ("filePath", "inst/imported-sounds/p.wav", nullptr);
    instruments.appendChild (instrument, nullptr);
    root.appendChild (instruments, nullptr);

    const auto block = rewriteSidecarPaths (makeStateBlock (root), { { "old", "new" } }, { { "inst", "copy" } });
    const auto tree = parseStateBlock (block.getData(), (int) block.getSize());
    ASSERT_TRUE (tree.isValid());
    const auto cells = tree.getChildWithName (stateIds::sampleRacks).getChild (0);
    EXPECT_EQ (cells.getChild (0).getProperty ("filePath").toString(), "new\\imported-sounds\\a.wav");
    EXPECT_EQ (cells.getChild (1).getProperty ("filePath").toString(), "older\\imported-sounds\\b.wav");
    EXPECT_EQ (cells.getChild (2).getProperty ("filePath").toString(), "/home/u/old/c.wav");
    EXPECT_EQ (tree.getChildWithName (stateIds::sampleInstruments).getChild (0).getProperty ("filePath").toString(),
               "copy/imported-sounds/p.wav");
}
} // namespace
} // namespace lumivarex::test

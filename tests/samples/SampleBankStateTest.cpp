/*
 * Runs a synthesizer processor's sample banks through the state block a host stores, in both
 * directions. A test fills the banks of one processor, reads its state as a tree, may edit that
 * tree, and restores it into a second processor, so what is found there came from the block or
 * from the files its paths name. Both processors are first pointed at the same preset path, which
 * gives the relative paths their base. Since restored samples arrive from another thread, restore
 * waits for the loader before a bank is read.
 */
#include "engine/ProcessorTestRig.h"
#include "library/StateTree.h"
#include "samples/PresetSampleFolders.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumivarex::test
{
namespace
{
juce::File songPreset() { return getTestHome().getChildFile ("Documents/Lumivarex/Presets/synthesizer/Song.lpreset"); }

juce::ValueTree stateOf (SynthProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return parseStateBlock (block.getData(), (int) block.getSize());
}

// Returns once the loader is idle, so a caller may read buffers, reports and log lines straight
// away. A wait that runs out marks the test as failed but lets it go on.
void restore (SynthProcessor& p, const juce::ValueTree& state)
{
    const auto block = makeStateBlock (state);
    p.setStateInformation (block.getData(), (int) block.getSize());
    // A state's saved samples arrive from the loader's thread.
    EXPECT_TRUE (p.model().sampleLoader.waitUntilIdle (60000)) << "sample loads still running";
}

// A missing buffer gives -1, which no real length can equal, so one comparison checks both that a
// sample is there and how long it is.
int samplesIn (const SharedSampleBuffer& b) { return b == nullptr ? -1 : b->getNumSamples(); }

// What is written to the error output meanwhile (the loader's thread writes too).
struct ErrorOutput final : juce::Logger
{
    // JUCE keeps a bare pointer to the current logger, so the destructor has to take it out again.
    // Two of these at once would replace each other.
    ErrorOutput() { juce::Logger::setCurrentLogger (this); }
    ~ErrorOutput() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock held (lock);
        lines.add (message);
    }
    int count (const juce::String& start) const
    {
        // Reading takes the same lock as writing, because the loader's thread may be adding a
        // line, and growing the array can move its storage.
        const juce::ScopedLock held (lock);
        int n = 0;
        for (const auto& line : lines)
            n += line.startsWith (start) ? 1 : 0;
        return n;
    }
    juce::CriticalSection lock;
    juce::StringArray lines;
};

class SampleBankState : public ::testing::Test
{
protected:
    void SetUp() override { clearTestHome(); }
    void TearDown() override
    {
        clearTestHome();
        outside.deleteRecursively();
    }

    // A folder that is neither below the user's home nor the documents folder. Its name is unique:
    // the suite runs tests of this fixture in several processes at once.
    juce::File outside = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("lumivarex-outside-" + juce::Uuid().toString());
};

TEST_F (SampleBankState, TheThreeBanksRoundTripThroughTheStateBlock)
{
    ProcessorRig a (44100.0);
    pointSampleImportsAt (a->model(), songPreset());
    const int rack = a->model().sampleRackBank.claimSlot (NodeUuid::generate());
    const int instrument = a->model().sampleInstrumentBank.claimSlot (NodeUuid::generate());
    // The first kit is claimed and left empty so that the tested one sits in slot 1. That shows
    // whether slot numbers survive and whether an empty kit is saved too.
    a->model().drumKitBank.claimSlot (NodeUuid::generate());
    const int kit = a->model().drumKitBank.claimSlot (NodeUuid::generate());
    ASSERT_TRUE (a->model().sampleRackBank.importCellSample (rack, 2, "kick.wav", makeAudioFileBytes ({ ".wav", 1, 44100.0, 441, 16 })));
    SampleRackCell cell;
    cell.midiNote = 40;
    // Lies within the sample: 441 samples at 44100 Hz last 10 ms.
    cell.endMs = 5.0f;
    a->model().sampleRackBank.setCell (rack, 2, cell);
    ASSERT_TRUE (a->model().sampleInstrumentBank.importSample (instrument, "pad.wav", makeAudioFileBytes ({ ".wav", 2, 44100.0, 882, 16 })));
    const auto snare = writeAudioFile (getTestHome().getChildFile ("Samples/snare.wav"), { ".wav", 1, 44100.0, 300, 16 });
    ASSERT_TRUE (a->model().drumKitBank.loadSample (kit, 1, 0, snare));
    a->model().drumKitBank.setMixVolume (kit, -3.0f);
    a->model().drumKitBank.setNote (kit, 1, 0, 39);
    // As a save of the preset leaves them: the uploads copied into its folders.
    ASSERT_TRUE (a->model().sampleRackBank.collectImportedSounds (sampleRackSidecarPath (songPreset())));
    // Collecting has to come before stateOf, since it puts the files into the sidecars, and the
    // relative paths expected below start from there.
    ASSERT_TRUE (a->model().sampleInstrumentBank.collectImportedSounds (sampleInstrumentSidecarPath (songPreset())));

    const auto saved = stateOf (*a);
    const auto racksEl = findLastChildOfType (saved, stateIds::sampleRacks);
    const auto rackUuid = a->model().sampleRackBank.getRack (rack)->uuid.toDashedString();
    // Cell 2 is the rack's first child here, so a cell's place among the children says nothing of
    // its index. The path is written with backslashes and starts at the rack's uuid, so it does
    // not name the preset's folder.
    ASSERT_EQ (racksEl.getChild (0).getChild (0).getProperty ("filePath").toString(), rackUuid + "\\imported-sounds\\kick.wav");
    const auto instrumentUuid = a->model().sampleInstrumentBank.getInstrument (instrument)->uuid.toDashedString();
    EXPECT_EQ (findLastChildOfType (saved, stateIds::sampleInstruments).getChild (0).getProperty ("filePath").toString(),
               instrumentUuid + "\\imported-sounds\\pad.wav");
    EXPECT_EQ (findLastChildOfType (saved, stateIds::drums).getNumChildren(), 2);

    ProcessorRig b (44100.0);
    pointSampleImportsAt (b->model(), songPreset());
    restore (*b, saved);

    const auto* restoredRack = b->model().sampleRackBank.getRack (rack);
    ASSERT_NE (restoredRack, nullptr);
    EXPECT_EQ (restoredRack->uuid.toDashedString(), rackUuid);
    EXPECT_EQ (restoredRack->cells[2].midiNote, 40);
    EXPECT_EQ (restoredRack->cells[2].endMs, 5.0f);
    // The length identifies the file: the three sources have 441, 882 and 300 samples, so a sample
    // that came back in the wrong bank would show.
    EXPECT_EQ (samplesIn (restoredRack->copyCellForVoice (2).buffer), 441);
    EXPECT_EQ (samplesIn (b->model().sampleInstrumentBank.getInstrument (instrument)->copyForVoice().sample.buffer), 882);
    const auto* restoredKit = b->model().drumKitBank.getKit (kit);
    ASSERT_NE (restoredKit, nullptr);
    EXPECT_EQ (samplesIn (restoredKit->copySlotForVoice (1, 0).buffer), 300);
    EXPECT_EQ (restoredKit->copyNoteMappings (1).notes[0], 39);
    EXPECT_EQ (restoredKit->mixVolumeDb.load(), -3.0f);
    EXPECT_EQ (b->model().drumKitBank.getUsedSlots(), (std::vector<int> { 0, 1 }));

    // Saved again, the three elements come out as they went in.
    const auto again = stateOf (*b);
    for (const auto* type : { &stateIds::sampleRacks, &stateIds::sampleInstruments, &stateIds::drums })
        EXPECT_TRUE (findLastChildOfType (again, *type).isEquivalentTo (findLastChildOfType (saved, *type))) << type->toString();

    // A state without the elements empties every bank.
    auto bare = saved.createCopy();
    for (const auto* type : { &stateIds::sampleRacks, &stateIds::sampleInstruments, &stateIds::drums })
        bare.removeChild (findLastChildOfType (bare, *type), nullptr);
    // Goes into the processor that still holds the restored banks, so empty results mean they were
    // cleared and not merely left untouched. The tree in saved is unaffected, as createCopy makes
    // a deep copy.
    restore (*b, bare);
    EXPECT_TRUE (b->model().sampleRackBank.getUsedSlots().empty());
    EXPECT_TRUE (b->model().sampleInstrumentBank.getUsedSlots().empty());
    EXPECT_TRUE (b->model().drumKitBank.getUsedSlots().empty());
}

// Paths from a saved state are opened only inside the bank's folder and the user's folders; a
// refused one loads nothing for its slot and everything else loads as usual. Each refused or
// failed sample is named, with the reason, on the error output (one line) and in the page's load
// reports, relative texts that step out of their folder too. (They were refused without a word
// anywhere but the page, which a host without an editor open never shows; the relative ones not
// even there.)
TEST_F (SampleBankState, PathsOutsideTheAllowedFoldersLoadNothing)
{
    ProcessorRig a (44100.0);
    pointSampleImportsAt (a->model(), songPreset());
    const int rack = a->model().sampleRackBank.claimSlot (NodeUuid::generate());
    const int instrument = a->model().sampleInstrumentBank.claimSlot (NodeUuid::generate());
    const int kit = a->model().drumKitBank.claimSlot (NodeUuid::generate());
    const auto audio = makeAudioFileBytes ({ ".wav", 1, 44100.0, 441, 16 });
    ASSERT_TRUE (a->model().sampleRackBank.importCellSample (rack, 0, "ok.wav", audio));
    ASSERT_TRUE (a->model().sampleInstrumentBank.importSample (instrument, "ok.wav", audio));
    const auto snare = writeAudioFile (getTestHome().getChildFile ("Samples/snare.wav"), { ".wav", 1, 44100.0, 300, 16 });
    ASSERT_TRUE (a->model().drumKitBank.loadSample (kit, 1, 0, snare));

    // Real audio files just out of reach: above the rack's sidecar, and outside the home folder.
    const auto presets = getTestHome().getChildFile ("Documents/Lumivarex/Presets");
    // These must be readable audio, or a null buffer later could come from a failed decode and not
    // from the refused path.
    ASSERT_NE (writeAudioFile (presets.getChildFile ("above.wav"), { ".wav", 1, 44100.0, 441, 16 }), juce::File());
    const auto far = writeAudioFile (outside.getChildFile ("far.wav"), { ".wav", 1, 44100.0, 441, 16 });
    ASSERT_NE (far, juce::File());

    auto state = stateOf (*a);
    auto rackEl = findLastChildOfType (state, stateIds::sampleRacks).getChild (0);
    // rackEl is a handle to the same shared node as in state, so a child appended here changes the
    // tree that is restored later. Index 0 is left alone because it holds the good sample.
    const auto addCell = [&] (int idx, const juce::String& path)
    {
        juce::ValueTree c ("cell");
        c.setProperty ("idx", idx, nullptr);
        c.setProperty ("filePath", path, nullptr);
        rackEl.appendChild (c, nullptr);
    };
    // From synthesizer/Song.sample-racks two steps up reach Presets, where above.wav exists, so it
    // could load if the steps were followed.
    addCell (3, "..\\..\\above.wav");
    addCell (4, "../../etc/passwd");
    addCell (5, far.getFullPathName());
    addCell (6, "/etc/passwd");
    // A folder the state names for its relative paths opens nothing an absolute path could not.
    findLastChildOfType (state, stateIds::sampleRacks).setProperty ("baseFolder", outside.getFullPathName(), nullptr);
    // Resolved against that folder this becomes the full path of far.wav, so it meets the rule for
    // absolute paths and the message names the full path.
    addCell (7, "far.wav");
    findLastChildOfType (state, stateIds::sampleInstruments).getChild (0).setProperty ("filePath", "../../../../etc/passwd", nullptr);
    auto kitEl = findLastChildOfType (state, stateIds::drums).getChild (0);
    auto snarePiece = kitEl.getChildWithProperty ("idx", 1);
    juce::ValueTree farSample ("sample");
    farSample.setProperty ("slot", 1, nullptr);
    farSample.setProperty ("filePath", far.getFullPathName(), nullptr);
    snarePiece.appendChild (farSample, nullptr);
    juce::ValueTree passwd ("sample");
    passwd.setProperty ("slot", 2, nullptr);
    // For a kit such a text is refused for not being a full path, where a rack or an instrument
    // reports the steps out of the preset's folder.
    passwd.setProperty ("filePath", "../../etc/passwd", nullptr);
    snarePiece.appendChild (passwd, nullptr);

    // Lies in an allowed folder but is never written, so it passes the folder rule and fails on
    // the missing file, which must give its own reason.
    const auto gone = getTestHome().getChildFile ("Samples/gone.wav").getFullPathName();
    addCell (8, gone);

    ProcessorRig b (44100.0);
    pointSampleImportsAt (b->model(), songPreset());
    b->model().sampleLoader.takeReports();
    // Declared after b, so it is taken out as logger before b is destroyed.
    ErrorOutput errors;
    restore (*b, state);

    const auto outsideRule = ": it lies outside the folders a saved state reads samples from (your home folder, the "
                             "Lumivarex documents folder, the sample browser's folder)";
    const auto rackPlace = "Lumivarex: a saved sample was not loaded into rack " + juce::String (rack) + " cell ";
    const juce::String stepsOut (": it is relative to the preset's folder and steps out of it");
    // One row per failed path, and their order is not checked. The log line gives the place and
    // the path, the report a name cut at the last forward slash: ../../etc/passwd becomes passwd,
    // while ..\..\above.wav has no such slash and stays whole.
    const struct
    {
        juce::String line;
        juce::String report;
    } said[] = {
        { rackPlace + "5: " + far.getFullPathName() + outsideRule, "far.wav cannot be loaded" + juce::String (outsideRule) },
        { rackPlace + "6: /etc/passwd" + outsideRule, "passwd cannot be loaded" + juce::String (outsideRule) },
        { rackPlace + "7: " + far.getFullPathName() + outsideRule, "far.wav cannot be loaded" + juce::String (outsideRule) },
        { rackPlace + "8: " + gone + ": the file does not exist", "gone.wav cannot be loaded: the file does not exist" },
        { "Lumivarex: a saved sample was not loaded into kit " + juce::String (kit) + " piece 1 slot 1: "
              + far.getFullPathName() + outsideRule, "far.wav cannot be loaded" + juce::String (outsideRule) },
        { "Lumivarex: a saved sample was not loaded into kit " + juce::String (kit) + " piece 1 slot 2: ../../etc/passwd: "
          "it is not a full path", "passwd cannot be loaded: it is not a full path" },
        { rackPlace + "3: ..\\..\\above.wav" + stepsOut, "..\\..\\above.wav cannot be loaded" + stepsOut },
        { rackPlace + "4: ../../etc/passwd" + stepsOut, "passwd cannot be loaded" + stepsOut },
        { "Lumivarex: a saved sample was not loaded into instrument " + juce::String (instrument) + ": ../../../../etc/passwd"
              + stepsOut, "passwd cannot be loaded" + stepsOut },
    };
    const auto reports = b->model().sampleLoader.takeReports();
    for (const auto& s : said)
    {
        // Exactly one, so a failed path must not be logged again at a later stage.
        EXPECT_EQ (errors.count (s.line), 1) << s.line << "\n" << errors.lines.joinIntoString ("\n");
        EXPECT_TRUE (std::any_of (reports.begin(), reports.end(), [&] (const SampleLoadReport& r)
                                  { return r.finished && ! r.ok && r.error.startsWith (s.report); })) << s.report;
    }
    // Nine rows, nine lines: the samples that load add none.
    EXPECT_EQ (errors.count ("Lumivarex: a saved sample"), 9) << errors.lines.joinIntoString ("\n");

    const auto* r = b->model().sampleRackBank.getRack (rack);
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (samplesIn (r->copyCellForVoice (0).buffer), 441) << "the allowed cell still loads";
    for (int c = 3; c <= 7; ++c)
        EXPECT_EQ (r->copyCellForVoice (c).buffer, nullptr) << c;
    EXPECT_EQ (r->cells[7].filePath, far.getFullPathName()) << "kept for the next save, not opened";
    // Unlike the refused absolute paths, a relative text that steps out is dropped, so the next
    // save does not carry it on.
    EXPECT_TRUE (r->cells[3].filePath.isEmpty());
    EXPECT_TRUE (r->cells[4].filePath.isEmpty());
    EXPECT_EQ (r->cells[5].filePath, far.getFullPathName()) << "kept for the next save, not opened";

    const auto* i = b->model().sampleInstrumentBank.getInstrument (instrument);
    ASSERT_NE (i, nullptr);
    EXPECT_EQ (i->copyForVoice().sample.buffer, nullptr);
    EXPECT_TRUE (i->settings.filePath.isEmpty());

    const auto* k = b->model().drumKitBank.getKit (kit);
    ASSERT_NE (k, nullptr);
    // The refused neighbours in slots 1 and 2 do not keep slot 0 of the same piece from loading.
    EXPECT_EQ (samplesIn (k->copySlotForVoice (1, 0).buffer), 300);
    EXPECT_EQ (k->copySlotForVoice (1, 1).buffer, nullptr);
    EXPECT_EQ (k->copySlotForVoice (1, 2).buffer, nullptr);
    EXPECT_EQ (k->pieces[1].filePath[1], far.getFullPathName());

    // The same far file chosen by the user is no saved path: it loads.
    EXPECT_TRUE (b->model().drumKitBank.loadSample (kit, 1, 1, far));
}
} // namespace
} // namespace lumivarex::test

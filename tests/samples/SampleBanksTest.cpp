/*
 * Checks the banks for drum kits, racks and instruments, which share one pattern: claimSlot ties a
 * NodeUuid to a slot, and later calls address the record by that slot number. Setters and loaders
 * write the record; the tests read it back through a reference into the bank or through the copies
 * made for a voice. Each test builds its own banks, so what could carry over between tests is the
 * test home on disk. Audio is written there or encoded in memory before it is loaded or imported.
 */
#include "samples/DrumKitBank.h"
#include "samples/PresetSidecars.h"
#include "samples/SampleInstrumentBank.h"
#include "samples/SampleRackBank.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumivarex::test
{
namespace
{
// The home is emptied on both sides of a test, because leftovers could change a result: the upload
// test, for one, expects that a preset's sidecar folder does not exist.
class SampleBanks : public ::testing::Test
{
protected:
    void SetUp() override { clearTestHome(); }
    void TearDown() override { clearTestHome(); }
};

// Flattens the first count entries of a piece's table into (note, sample slot) pairs, so one
// comparison covers the content and the order. Entries beyond count are left out; tests that care
// about those read notes directly.
std::vector<std::pair<int, int>> mappings (const DrumKit& kit, int piece)
{
    const auto m = kit.copyNoteMappings (piece);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < m.count; ++i)
        out.emplace_back (m.notes[(size_t) i], m.sampleSlots[(size_t) i]);
    return out;
}

TEST_F (SampleBanks, SixteenSlotsEachAndTheLowestFreeOneIsClaimed)
{
    DrumKitBank kits;
    SampleRackBank racks;
    SampleInstrumentBank instruments;
    // The banks are unrelated types here, so these wrappers give them one shape and the same steps
    // run on each. They capture by reference: slots claimed in the loop are still taken in the
    // checks after it.
    const struct
    {
        const char* name;
        std::function<int (const NodeUuid&)> claim;
        std::function<void (int)> free;
        std::function<std::vector<int>()> used;
    } banks[] = {
        { "kits", [&] (const NodeUuid& u) { return kits.claimSlot (u); }, [&] (int s) { kits.freeSlot (s); }, [&] { return kits.getUsedSlots(); } },
        { "racks", [&] (const NodeUuid& u) { return racks.claimSlot (u); }, [&] (int s) { racks.freeSlot (s); }, [&] { return racks.getUsedSlots(); } },
        { "instruments", [&] (const NodeUuid& u) { return instruments.claimSlot (u); }, [&] (int s) { instruments.freeSlot (s); }, [&] { return instruments.getUsedSlots(); } },
    };
    for (const auto& bank : banks)
    {
        SCOPED_TRACE (bank.name);
        for (int s = 0; s < 16; ++s)
            ASSERT_EQ (bank.claim (NodeUuid::generate()), s);
        EXPECT_EQ (bank.claim (NodeUuid::generate()), -1);
        EXPECT_EQ (bank.used().size(), 16u);
        bank.free (3);
        // Slot 99 is out of range and must be ignored: the count drops from 16 to 15 for slot 3
        // alone.
        bank.free (99);
        EXPECT_EQ (bank.used().size(), 15u);
        EXPECT_EQ (bank.claim (NodeUuid::generate()), 3);
    }

    const auto id = NodeUuid::generate();
    // The loop left the racks full, so slot 0 is now the one free slot and the next claim has to
    // return it.
    racks.freeSlot (0);
    ASSERT_EQ (racks.claimSlot (id), 0);
    EXPECT_EQ (racks.getRack (0)->uuid, id);
    // One bit for each taken slot: with all sixteen in use the mask is 0xffff, so the reclaimed
    // slot has its bit back.
    EXPECT_EQ (racks.getTable().getUsedMask(), 0xffffu);
}

TEST_F (SampleBanks, ANewKitHasTheDefaultNoteTable)
{
    DrumKitBank bank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    const auto& kit = *bank.getKit (slot);
    // Row p lists the pairs of piece p. Piece 3 alone spreads its notes over sample slots (42 on
    // 0, 46 on 1, 44 on 2); the other pieces with several notes play them all from slot 0.
    const std::vector<std::pair<int, int>> expected[] = {
        { { 36, 0 } }, { { 38, 0 } }, { { 40, 0 } }, { { 42, 0 }, { 46, 1 }, { 44, 2 } },
        { { 49, 0 }, { 55, 0 } }, { { 51, 0 }, { 53, 0 }, { 59, 0 } }, { { 48, 0 }, { 45, 0 }, { 43, 0 } }, { { 47, 0 }, { 58, 0 } },
    };
    for (int p = 0; p < 8; ++p)
    {
        EXPECT_EQ (mappings (kit, p), expected[p]) << DrumKitBank::pieceNames[(size_t) p];
        EXPECT_EQ (kit.pieces[(size_t) p].noteCount, (int) expected[p].size());
        // The unused entries, up to the table's six, must hold -1 and not 0, since 0 is itself a
        // valid note.
        for (size_t i = expected[p].size(); i < 6; ++i)
            EXPECT_EQ (kit.pieces[(size_t) p].notes[i], -1);
    }
    EXPECT_EQ (kit.pieces[3].footCc, 4);
    EXPECT_STREQ (DrumKitBank::pieceNames[3], "Hi-Hat");
}

TEST_F (SampleBanks, SetNoteGivesTheSampleSlotExactlyTheNewNote)
{
    DrumKitBank bank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    const auto& kit = *bank.getKit (slot);

    // The Kick's note moved onto the Snare: the Snare plays it instead of 38. A note may sound
    // on several pieces, so the Kick keeps it.
    bank.setNote (slot, 1, 0, 36);
    EXPECT_EQ (mappings (kit, 1), (std::vector<std::pair<int, int>> { { 36, 0 } }));
    EXPECT_EQ (mappings (kit, 0), (std::vector<std::pair<int, int>> { { 36, 0 } }));

    bank.setNote (slot, 4, 0, 57);   // both Crash notes of slot 0 go
    EXPECT_EQ (mappings (kit, 4), (std::vector<std::pair<int, int>> { { 57, 0 } }));

    bank.setNote (slot, 3, 1, 60);   // the open hi-hat's 46 becomes 60; closed and pedal stay
    // The new mapping goes to the end of the list: 46 stood second, while 60 follows 44.
    EXPECT_EQ (mappings (kit, 3), (std::vector<std::pair<int, int>> { { 42, 0 }, { 44, 2 }, { 60, 1 } }));

    bank.setNote (slot, 5, 0, 128);  // outside 0..127: ignored
    bank.setNote (slot, 5, 0, -1);
    EXPECT_EQ (mappings (kit, 5).size(), 3u);

    // Six mappings on slot 0: no room for slot 1, while slot 0 is replaced whole.
    auto& full = const_cast<DrumKit&> (kit).pieces[6];
    // Filled by hand, because setNote leaves a sample slot with a single note and so could not put
    // six on slot 0.
    full.notes = { 1, 2, 3, 4, 5, 6 };
    full.noteSlots = { 0, 0, 0, 0, 0, 0 };
    full.noteCount = 6;
    bank.setNote (slot, 6, 1, 70);
    EXPECT_EQ (mappings (kit, 6).size(), 6u);
    bank.setNote (slot, 6, 0, 71);
    EXPECT_EQ (mappings (kit, 6), (std::vector<std::pair<int, int>> { { 71, 0 } }));
    // The replaced entries are wiped, not just hidden behind a smaller count: notes[1] held 2
    // before.
    EXPECT_EQ (kit.pieces[6].notes[1], -1);

    // The last argument is a sample slot, not a position in the table. Slot 2 holds 44, so that
    // goes; position 2 would have been 60, which stays.
    bank.clearNote (slot, 3, 2);
    EXPECT_EQ (mappings (kit, 3), (std::vector<std::pair<int, int>> { { 42, 0 }, { 60, 1 } }));
}

TEST_F (SampleBanks, KitSettersLimitWhatTheyStore)
{
    DrumKitBank bank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    auto& kit = *bank.getKit (slot);

    // Each value has its own rule: the start of -5 and the fade-in of -2 are raised to 0, the end
    // of -1 is stored as it is, and the fade-out of 3 passes unchanged.
    bank.setSampleConfig (slot, 2, 1, -5.0f, -1.0f, -2.0f, 3.0f);
    EXPECT_EQ (kit.pieces[2].startMs[1], 0.0f);
    EXPECT_EQ (kit.pieces[2].endMs[1], -1.0f);
    EXPECT_EQ (kit.pieces[2].fadeInMs[1], 0.0f);
    EXPECT_EQ (kit.pieces[2].fadeOutMs[1], 3.0f);

    // The mix volume is held within -60 to 12 dB, so 20 becomes 12 and -80 becomes -60.
    bank.setMixVolume (slot, 20.0f);
    EXPECT_EQ (kit.mixVolumeDb.load(), 12.0f);
    bank.setMixVolume (slot, -80.0f);
    EXPECT_EQ (kit.mixVolumeDb.load(), -60.0f);
    // 200 is cut to 127, the highest MIDI controller number.
    bank.setPieceOptions (slot, 3, 200, true, false, true);
    EXPECT_EQ (kit.pieces[3].footCc, 127);
    EXPECT_TRUE (kit.pieces[3].muted);

    // Piece 5 is in range and kept; sample slot 7 is cut to 2, the last of a piece's three.
    bank.setNoteLearn (slot, 5, 7);
    EXPECT_EQ (kit.noteLearnSlot.load(), 2);
    EXPECT_EQ (kit.noteLearnPiece.load(), 5);
}

// The kit's mix volume scales every piece sent to the mix; a piece not sent stays out of it.
TEST_F (SampleBanks, MixGainsFollowTheMixVolumeAndSendToMix)
{
    DrumKitBank bank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    auto& kit = *bank.getKit (slot);
    for (float g : kit.copyMixGains())
        EXPECT_FLOAT_EQ (g, 1.0f);

    bank.setMixVolume (slot, -6.0f);
    // All three flags are false, so piece 2 is not sent to the mix and its gain must be 0 at any
    // mix volume. The others get 10^(-6/20), about 0.501.
    bank.setPieceOptions (slot, 2, 4, false, false, false);
    const auto gains = kit.copyMixGains();
    for (int p = 0; p < 8; ++p)
        EXPECT_NEAR (gains[(size_t) p], p == 2 ? 0.0f : std::pow (10.0f, -6.0f / 20.0f), 1e-6f) << p;

    // The bottom of the range counts as silence: the gain is exactly 0, not 10^(-60/20) = 0.001.
    bank.setMixVolume (slot, -60.0f);
    EXPECT_EQ (kit.copyMixGains()[0], 0.0f);
}

TEST_F (SampleBanks, KitSamplesLoadWithTheirLengthAndWaveform)
{
    DrumKitBank bank;
    // Matches the file's own rate, so its 4800 samples are kept unconverted and last 4800 / 48000
    // s = 100 ms.
    bank.setSampleRate (48000.0);
    const int slot = bank.claimSlot (NodeUuid::generate());
    const auto file = writeAudioFile (getTestHome().getChildFile ("kit/Snare Hit.wav"), { ".wav", 1, 48000.0, 4800, 16 });
    // A region set before the load must not outlive it: start 5 and fade-in 1 return to 0, and end
    // 7 becomes the file's 100 ms.
    bank.setSampleConfig (slot, 1, 0, 5.0f, 7.0f, 1.0f, 1.0f);
    ASSERT_TRUE (bank.loadSample (slot, 1, 0, file));

    const auto& piece = bank.getKit (slot)->pieces[1];
    EXPECT_EQ (piece.displayName[0], "Snare Hit");
    EXPECT_EQ (piece.startMs[0], 0.0f);
    EXPECT_FLOAT_EQ (piece.endMs[0], 100.0f);
    EXPECT_EQ (piece.fadeInMs[0], 0.0f);
    const auto voice = bank.getKit (slot)->copySlotForVoice (1, 0);
    ASSERT_NE (voice.buffer, nullptr);
    EXPECT_EQ (voice.buffer->getNumSamples(), 4800);

    std::vector<float> peaks;
    double duration = 0.0;
    ASSERT_TRUE (bank.getWaveformPeaks (slot, 1, 0, 0, peaks, duration));
    // 256 bins, each a minimum followed by a maximum.
    EXPECT_EQ (peaks.size(), 512u);
    EXPECT_DOUBLE_EQ (duration, 100.0);
    // Sample slot 1 has no file. The failed call must also reset duration, which still holds 100
    // from the call above.
    EXPECT_FALSE (bank.getWaveformPeaks (slot, 1, 1, 8, peaks, duration));
    EXPECT_EQ (duration, 0.0);

    bank.clearSample (slot, 1, 0);
    EXPECT_EQ (bank.getKit (slot)->copySlotForVoice (1, 0).buffer, nullptr);
    EXPECT_TRUE (bank.getKit (slot)->pieces[1].filePath[0].isEmpty());
    // Piece 8 and sample slot 3 lie one past the last valid index; bank slot 15 is in range but
    // was never claimed.
    EXPECT_FALSE (bank.loadSample (slot, 8, 0, file));
    EXPECT_FALSE (bank.loadSample (slot, 1, 3, file));
    EXPECT_FALSE (bank.loadSample (15, 1, 0, file));
}

TEST_F (SampleBanks, RackCellsKeepWhatTheUserSetAcrossReloads)
{
    SampleRackBank bank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    const auto a = writeAudioFile (getTestHome().getChildFile ("lib/a.wav"), { ".wav", 1, 44100.0, 4410, 16 });
    const auto b = writeAudioFile (getTestHome().getChildFile ("lib/b.wav"), { ".wav", 2, 44100.0, 8820, 16 });
    ASSERT_TRUE (bank.loadCellSample (slot, 5, a));
    // A reference into the bank, so the checks below see what setCell, the loads and clearCell do
    // to the stored cell.
    auto& cell = bank.getRack (slot)->cells[5];
    EXPECT_FLOAT_EQ (cell.endMs, 100.0f);

    SampleRackCell edit;
    edit.midiNote = 61;
    edit.startMs = 10.0f;
    edit.endMs = 1500.0f;
    edit.volumeDb = -3.0f;
    edit.filePath = "/ignored.wav";
    // The note, region and volume are taken over, but not filePath, which keeps naming the file
    // whose audio is loaded. The end of 1500 ms is kept although the file lasts 100 ms.
    bank.setCell (slot, 5, edit);
    cell.displayName = "My hit";
    EXPECT_EQ (cell.filePath, a.getFullPathName());

    ASSERT_TRUE (bank.loadCellSample (slot, 5, a));   // the same file: the user's name and region stay
    EXPECT_EQ (cell.displayName, "My hit");
    EXPECT_EQ (cell.startMs, 10.0f);
    EXPECT_EQ (cell.endMs, 1500.0f);

    ASSERT_TRUE (bank.loadCellSample (slot, 5, b));   // another file: its name and whole length
    EXPECT_EQ (cell.displayName, "b");
    EXPECT_EQ (cell.startMs, 0.0f);
    EXPECT_FLOAT_EQ (cell.endMs, 200.0f);
    // The region follows the file, while the note and volume belong to the cell and survive a
    // change of file.
    EXPECT_EQ (cell.midiNote, 61);
    EXPECT_EQ (cell.volumeDb, -3.0f);
    EXPECT_EQ (bank.getRack (slot)->copyCellForVoice (5).buffer->getNumChannels(), 2);

    bank.clearCell (slot, 5);
    EXPECT_TRUE (cell.isEmpty());
    EXPECT_EQ (bank.getRack (slot)->copyCellForVoice (5).buffer, nullptr);
}

TEST_F (SampleBanks, UploadsAreStoredUnderTheCleanedNameInTheRecordFolder)
{
    SampleRackBank racks;
    SampleInstrumentBank instruments;
    const int rack = racks.claimSlot (NodeUuid::generate());
    const int instrument = instruments.claimSlot (NodeUuid::generate());
    const auto first = makeAudioFileBytes ({ ".wav", 1, 44100.0, 441, 16 });
    // Twice as long as the first, so the size check below would show if the second import had
    // overwritten the stored file.
    const auto second = makeAudioFileBytes ({ ".wav", 1, 44100.0, 882, 16 });

    // The slash and colon are dropped instead of being read as a path, which leaves abc.wav.
    ASSERT_TRUE (racks.importCellSample (rack, 2, "a/b:c.wav", first));
    const auto stored = unsavedSampleRacksFolder().getChildFile (racks.getRack (rack)->uuid.toDashedString() + "/imported-sounds/abc.wav");
    EXPECT_EQ (racks.getRack (rack)->cells[2].filePath, stored.getFullPathName());
    EXPECT_EQ (racks.getRack (rack)->cells[2].displayName, "abc");
    ASSERT_TRUE (racks.importCellSample (rack, 3, "abc.wav", second));   // same name, other bytes: a name of its own
    EXPECT_EQ (stored.getSize(), (juce::int64) first.getSize());
    EXPECT_EQ (racks.getRack (rack)->cells[3].filePath, stored.getSiblingFile ("abc2.wav").getFullPathName());
    // The shown name comes from the upload, not from the numbered file abc2.wav.
    EXPECT_EQ (racks.getRack (rack)->cells[3].displayName, "abc");
    EXPECT_FALSE (racks.importCellSample (rack, 4, "x.wav", juce::MemoryBlock ("not audio", 9)));
    EXPECT_TRUE (racks.getRack (rack)->cells[4].filePath.isEmpty());

    // Without its slashes this is a single file name, so it cannot lead out of the record's
    // folder.
    ASSERT_TRUE (instruments.importSample (instrument, "~/../../escape.wav", first));
    const auto inFolder = unsavedSampleInstrumentsFolder().getChildFile (instruments.getInstrument (instrument)->uuid.toDashedString()
                                                                         + "/imported-sounds");
    EXPECT_EQ (juce::File (instruments.getInstrument (instrument)->settings.filePath).getParentDirectory(), inFolder);
    // A count of one also shows that the import left no temporary file behind.
    EXPECT_EQ (inFolder.getNumberOfChildFiles (juce::File::findFiles), 1);

    // A preset's folders are copied into when it is saved, never written by an upload.
    const auto sidecar = getTestHome().getChildFile ("Documents/Lumivarex/Presets/synthesizer/P.sample-racks");
    racks.setImportRoot (sidecar);
    ASSERT_TRUE (racks.importCellSample (rack, 0, "k.wav", first));
    EXPECT_TRUE (juce::File (racks.getRack (rack)->cells[0].filePath).isAChildOf (unsavedSampleRacksFolder()));
    EXPECT_FALSE (sidecar.exists());
}

TEST_F (SampleBanks, InstrumentSettingsAndDefaults)
{
    SampleInstrumentBank bank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    auto& s = bank.getInstrument (slot)->settings;
    EXPECT_EQ (s.fadeInMs, 1.0f);
    EXPECT_EQ (s.fadeOutMs, 10.0f);
    const auto file = writeAudioFile (getTestHome().getChildFile ("lib/pad.wav"), { ".wav", 1, 44100.0, 441, 16 });
    ASSERT_TRUE (bank.loadSample (slot, file));

    SampleInstrumentSettings edit;
    edit.originalPitch = 48;
    edit.noteMode = SampleInstrumentSettings::oneShotMode;
    edit.fadeInMs = 0.0f;
    edit.filePath = "/elsewhere.wav";
    bank.setSettings (slot, edit);
    EXPECT_EQ (s.filePath, file.getFullPathName());
    EXPECT_EQ (s.originalPitch, 48);
    // The copy carries settings and audio together: the edited mode along with the 441 samples
    // loaded before the edit.
    const auto voice = bank.getInstrument (slot)->copyForVoice();
    EXPECT_EQ (voice.noteMode, SampleInstrumentSettings::oneShotMode);
    EXPECT_EQ (voice.sample.buffer->getNumSamples(), 441);

    // Clearing resets the settings as well as the audio: the fade-in goes from 0 back to 1 and the
    // pitch from 48 back to 60.
    bank.clearSample (slot);
    EXPECT_EQ (s.fadeInMs, 1.0f);
    EXPECT_EQ (s.fadeOutMs, 10.0f);
    EXPECT_EQ (s.originalPitch, 60);
    EXPECT_TRUE (s.filePath.isEmpty());
    EXPECT_EQ (bank.getInstrument (slot)->copyForVoice().sample.buffer, nullptr);
}
} // namespace
} // namespace lumivarex::test

/*
 * Checks the JSON that describes drum kits, sample racks and sample instruments to the page. Most
 * tests claim a slot in one of the model's banks, change it through the bank and serialise it
 * directly, without opening the editor. Fields are compared by key list or as one-line text, which
 * also fixes their order and the way numbers are written. The event test opens the editor and
 * checks that the bridge lists just the slots in use. Sample data comes from two short wave files
 * written for the fixture.
 */
#include "engine/SynthProcessor.h"
#include "support/JsonInspection.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"
#include "support/WebPageRecorder.h"
#include "web/SampleBankJson.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using test::at;
using test::keysOf;
using test::oneLineJson;

// Comparing string arrays takes order into account, so a test that uses this list fixes the order
// of the fields as well as their names.
juce::StringArray keys (const char* spaceSeparated)
{
    return juce::StringArray::fromTokens (spaceSeparated, " ", "");
}

class SampleBankJson : public ::testing::Test
{
protected:
    test::WebEditorRig rig;
    // Has to stay below rig: members are initialised in the order they are declared, and this one
    // reads from rig.
    SynthProcessor& processor = *rig.processor;

    // A stereo and a mono file of 4800 samples at 48 kHz: 100 ms.
    juce::File stereo = test::writeAudioFile (test::getTestHome().getChildFile ("samples/stereo.wav"), { ".wav", 2, 48000.0, 4800, 16 });
    juce::File mono = test::writeAudioFile (test::getTestHome().getChildFile ("samples/mono.wav"), { ".wav", 1, 48000.0, 4800, 16 });

    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so a sample that could not
        // be written shows here and not as a puzzling load error later.
        ASSERT_TRUE (stereo.existsAsFile());
        ASSERT_TRUE (mono.existsAsFile());
    }

    // At 44100 Hz the file becomes 4410 samples, exactly 100 ms. At 11025 Hz it would be 1102.5,
    // rounded to 1103 samples or about 100.045 ms.
    static double bankLengthMs (double bankRate)
    {
        // The file lasts 100 ms; decoded at the bank's rate it keeps that length to within a sample.
        return std::round (0.1 * bankRate) / bankRate * 1000.0;
    }

    // Takes the newest event, so earlier ones of the same name do not matter. If none came it
    // gives a void var, as back() on an empty list is undefined.
    juce::var lastPayload (const juce::String& event)
    {
        const auto events = rig.page.events (event);
        return events.empty() ? juce::var() : events.back().payload;
    }
};

TEST_F (SampleBankJson, ANewKitAndItsPieces)
{
    // The slot is asserted before use because the kit it leads to is dereferenced straight away.
    const int slot = processor.model().drumKitBank.claimSlot (NodeUuid::generate());
    ASSERT_GE (slot, 0);
    auto& kit = *processor.model().drumKitBank.getKit (slot);
    const auto json = serializeDrumKit (slot, kit);

    EXPECT_EQ (keysOf (json), keys ("slot id mixVolumeDb armedLearnPiece armedLearnSlot armedCcPiece pieces"));
    EXPECT_EQ ((int) json["slot"], slot);
    EXPECT_EQ (json["id"].toString(), kit.uuid.toDashedString());
    EXPECT_EQ (json["id"].toString().length(), 36);
    // Compared as text because a cast to double would accept 0 as well, while the page is to get a
    // real number written 0.0.
    EXPECT_EQ (oneLineJson (json["mixVolumeDb"]), "0.0");
    // Until a learn is armed both piece numbers are -1. The learn slot is 0 even then, so it is
    // the piece that tells whether a learn is armed.
    EXPECT_EQ ((int) json["armedLearnPiece"], -1);
    EXPECT_EQ ((int) json["armedLearnSlot"], 0);
    EXPECT_EQ ((int) json["armedCcPiece"], -1);

    ASSERT_EQ (json["pieces"].size(), 8);
    const char* names[] { "Kick", "Snare", "Snare Rim", "Hi-Hat", "Crash", "Ride", "Toms", "Tom Rim" };
    for (int p = 0; p < 8; ++p)
    {
        const auto piece = json["pieces"][p];
        EXPECT_EQ (keysOf (piece), keys ("idx name footCc muted soloed sendToMix samples notes"));
        EXPECT_EQ ((int) piece["idx"], p);
        EXPECT_EQ (piece["name"].toString(), names[p]);
        EXPECT_EQ ((int) piece["footCc"], 4);
        EXPECT_EQ (oneLineJson (piece["sendToMix"]), "true");
        ASSERT_EQ (piece["samples"].size(), 3);
        // The full text checks each field, its place and its number form at once. An empty sample
        // has an endMs of -1.0, not 0.0.
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ (oneLineJson (piece["samples"][s]),
                       "{\"slot\": " + juce::String (s) + ", \"filePath\": \"\", \"displayName\": \"\", \"loaded\": false, \"durationMs\": 0.0, "
                       "\"startMs\": 0.0, \"endMs\": -1.0, \"fadeInMs\": 0.0, \"fadeOutMs\": 0.0}");
    }
    // The default note table: the hi-hat plays its three samples from three notes.
    EXPECT_EQ (oneLineJson (json["pieces"][3]["notes"]),
               "[{\"note\": 42, \"sampleSlot\": 0}, {\"note\": 46, \"sampleSlot\": 1}, {\"note\": 44, \"sampleSlot\": 2}]");
    EXPECT_EQ (oneLineJson (json["pieces"][0]["notes"]), "[{\"note\": 36, \"sampleSlot\": 0}]");
}

TEST_F (SampleBankJson, AKitWithSamplesNotesAndSettings)
{
    auto& bank = processor.model().drumKitBank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    // Piece 1 and sample 2 are different numbers, so an exchange of the two indices would show
    // when pieces[1].samples[2] is read below.
    ASSERT_TRUE (bank.loadSample (slot, 1, 2, stereo));
    bank.setSampleConfig (slot, 1, 2, 5.0f, 80.0f, 0.1f, 12.5f);
    bank.setMixVolume (slot, -6.5f);
    bank.setPieceOptions (slot, 1, 11, true, true, false);
    bank.setNoteLearn (slot, 5, 2);
    bank.setCcLearnPiece (slot, 3);

    // The block below gives the lock back before the kit is serialised. juce::SpinLock is not
    // re-entrant: a thread that takes it a second time waits for ever.
    auto& kit = *bank.getKit (slot);
    {
        // Notes 42, none and 46 in use: the one without a note leaves no gap; no notes, an empty list.
        const juce::SpinLock::ScopedLockType hold (kit.lock);
        kit.pieces[6].notes = { 42, -1, 46, 50, 51, 52 };
        kit.pieces[6].noteSlots = { 0, 1, 2, 0, 0, 0 };
        // Six entries are stored but only the first three count, so 50, 51 and 52 must not appear
        // in the JSON.
        kit.pieces[6].noteCount = 3;
        kit.pieces[7].noteCount = 0;
    }

    const auto json = serializeDrumKit (slot, kit);
    EXPECT_EQ (oneLineJson (json["mixVolumeDb"]), "-6.5");
    EXPECT_EQ ((int) json["armedLearnPiece"], 5);
    EXPECT_EQ ((int) json["armedLearnSlot"], 2);
    EXPECT_EQ ((int) json["armedCcPiece"], 3);

    const auto piece = json["pieces"][1];
    EXPECT_EQ ((int) piece["footCc"], 11);
    EXPECT_EQ (oneLineJson (piece["muted"]), "true");
    EXPECT_EQ (oneLineJson (piece["soloed"]), "true");
    EXPECT_EQ (oneLineJson (piece["sendToMix"]), "false");
    const auto sample = piece["samples"][2];
    EXPECT_EQ (sample["filePath"].toString(), stereo.getFullPathName());
    // The display name is the file's name without its folder and extension.
    EXPECT_EQ (sample["displayName"].toString(), "stereo");
    EXPECT_EQ (oneLineJson (sample["loaded"]), "true");
    // The length follows from the number of samples after decoding at the bank's rate, so it is
    // compared with bankLengthMs and not with a flat 100.
    EXPECT_NEAR ((double) sample["durationMs"], bankLengthMs (bank.getSampleRate()), 1e-9);
    EXPECT_EQ (oneLineJson (sample["startMs"]), "5.0");
    EXPECT_EQ (oneLineJson (sample["endMs"]), "80.0");
    // 0.1f is widened to a double before it is written, so the text shows the float's real value
    // and not 0.1.
    EXPECT_EQ (oneLineJson (sample["fadeInMs"]), "0.1000000014901161");
    EXPECT_EQ (oneLineJson (sample["fadeOutMs"]), "12.5");
    // Loading sample 2 must leave its neighbours in the same piece empty.
    EXPECT_EQ (oneLineJson (piece["samples"][0]["loaded"]), "false");

    // The entry without a note drops out together with its sample slot 1, so note 46 keeps slot 2
    // and does not move up.
    EXPECT_EQ (oneLineJson (json["pieces"][6]["notes"]), "[{\"note\": 42, \"sampleSlot\": 0}, {\"note\": 46, \"sampleSlot\": 2}]");
    EXPECT_EQ (oneLineJson (json["pieces"][7]["notes"]), "[]");
}

TEST_F (SampleBankJson, RacksWithEmptyAndLoadedCells)
{
    auto& bank = processor.model().sampleRackBank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    // The reference is kept while the bank loads and sets cells, so serialising through it again
    // below must show those changes.
    auto& rack = *bank.getRack (slot);
    const auto fresh = serializeSampleRack (slot, rack);
    EXPECT_EQ (keysOf (fresh), keys ("slot id cells armedCellLearn"));
    EXPECT_EQ ((int) fresh["armedCellLearn"], -1);
    ASSERT_EQ (fresh["cells"].size(), 16);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ (oneLineJson (fresh["cells"][c]),
                   "{\"idx\": " + juce::String (c) + ", \"filePath\": \"\", \"displayName\": \"\", \"midiNote\": -1, \"startMs\": 0.0, "
                   "\"endMs\": -1.0, \"volumeDb\": 0.0, \"fadeInMs\": 0.0, \"fadeOutMs\": 0.0, \"loaded\": false, \"durationMs\": 0.0, "
                   "\"sampleRate\": 0.0, \"channels\": 0}");

    ASSERT_TRUE (bank.loadCellSample (slot, 3, stereo));
    ASSERT_TRUE (bank.loadCellSample (slot, 5, mono));
    SampleRackCell settings;
    settings.midiNote = 61;
    settings.startMs = 2.0f;
    settings.endMs = 50.0f;
    settings.volumeDb = -6.01f;
    settings.fadeInMs = 1.5f;
    settings.fadeOutMs = 3.0f;
    // The settings carry only a note, times and a level. The path and channel count of the mono
    // file loaded before must survive the call, as the checks below show.
    bank.setCell (slot, 5, settings);
    // Cell 9 has no sample, and arming it must work all the same.
    bank.armCellLearn (slot, 9);

    const auto json = serializeSampleRack (slot, rack);
    EXPECT_EQ ((int) json["armedCellLearn"], 9);
    const auto stereoCell = json["cells"][3];
    EXPECT_EQ (oneLineJson (stereoCell["loaded"]), "true");
    EXPECT_EQ ((int) stereoCell["channels"], 2);
    // Reports the rate the sample was decoded to, which is the bank's and need not be the file's
    // own 48 kHz.
    EXPECT_EQ ((double) stereoCell["sampleRate"], bank.getSampleRate());
    EXPECT_NEAR ((double) stereoCell["durationMs"], bankLengthMs (bank.getSampleRate()), 1e-9);
    const auto monoCell = json["cells"][5];
    EXPECT_EQ ((int) monoCell["channels"], 1);
    EXPECT_EQ (monoCell["filePath"].toString(), mono.getFullPathName());
    EXPECT_EQ ((int) monoCell["midiNote"], 61);
    // -6.01f has no exact value either, and widening it to a double brings out the further digits.
    EXPECT_EQ (oneLineJson (monoCell["volumeDb"]), "-6.010000228881836");
    EXPECT_EQ (oneLineJson (monoCell["startMs"]), "2.0");
    EXPECT_EQ (oneLineJson (monoCell["endMs"]), "50.0");
}

TEST_F (SampleBankJson, Instruments)
{
    auto& bank = processor.model().sampleInstrumentBank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    auto& instrument = *bank.getInstrument (slot);
    // The fades of a new instrument start at 1.0 and 10.0 ms, unlike those of rack cells and drum
    // samples, which start at 0.0.
    EXPECT_EQ (oneLineJson (serializeSampleInstrument (slot, instrument)),
               "{\"slot\": " + juce::String (slot) + ", \"id\": \"" + instrument.uuid.toDashedString() + "\", \"filePath\": \"\", "
               "\"displayName\": \"\", \"startMs\": 0.0, \"endMs\": -1.0, \"volumeDb\": 0.0, \"fadeInMs\": 1.0, \"fadeOutMs\": 10.0, "
               "\"originalPitch\": 60, \"noteMode\": \"classic\", \"loaded\": false, \"durationMs\": 0.0, \"sampleRate\": 0.0, \"channels\": 0}");

    ASSERT_TRUE (bank.loadSample (slot, stereo));
    // Only mode 1 is written as one-shot. Both 2 and 0 come out as classic, so the text does not
    // tell those two apart.
    for (const auto& [mode, text] : { std::pair { 1, "one-shot" }, { 2, "classic" }, { 0, "classic" } })
    {
        SampleInstrumentSettings settings;
        settings.originalPitch = 48;
        settings.noteMode = mode;
        // Each round sets fresh settings on the same loaded sample, so the checks below also show
        // that changing settings does not unload it.
        bank.setSettings (slot, settings);
        const auto json = serializeSampleInstrument (slot, instrument);
        EXPECT_EQ (json["noteMode"].toString(), text) << mode;
        EXPECT_EQ ((int) json["originalPitch"], 48);
        EXPECT_EQ (oneLineJson (json["loaded"]), "true");
        EXPECT_EQ ((int) json["channels"], 2);
        EXPECT_EQ ((double) json["sampleRate"], bank.getSampleRate());
        EXPECT_EQ (json["displayName"].toString(), "stereo");
    }
}

TEST_F (SampleBankJson, PieceNames)
{
    // The valid pieces are 0 to 7. The index on either side gives the text "?", not a null
    // pointer.
    EXPECT_STREQ (drumPieceName (0), "Kick");
    EXPECT_STREQ (drumPieceName (7), "Tom Rim");
    EXPECT_STREQ (drumPieceName (-1), "?");
    EXPECT_STREQ (drumPieceName (8), "?");
}

TEST_F (SampleBankJson, EventsListTheOccupiedSlotsInOrder)
{
    // Opening the editor sends messages of its own, so the recorder is emptied before the events
    // under test.
    rig.open();
    rig.page.clear();
    auto& bridge = rig.bridge();

    bridge.emitDrumsState();
    bridge.emitSampleRacksState();
    bridge.emitSampleInstrumentsState();
    // With no slot in use the key is still sent with an empty list, so the page can tell that
    // there is nothing to show.
    EXPECT_EQ (oneLineJson (lastPayload ("state/drums")), "{\"drums\": []}");
    EXPECT_EQ (oneLineJson (lastPayload ("state/sampleRacks")), "{\"sampleRacks\": []}");
    EXPECT_EQ (oneLineJson (lastPayload ("state/sampleInstruments")), "{\"sampleInstruments\": []}");

    for (int i = 0; i < 3; ++i)
    {
        processor.model().drumKitBank.claimSlot (NodeUuid::generate());
        processor.model().sampleRackBank.claimSlot (NodeUuid::generate());
        processor.model().sampleInstrumentBank.claimSlot (NodeUuid::generate());
    }
    // Three claims in an empty bank take slots 0, 1 and 2. Each bank then loses a different one,
    // the middle, the first or the last, which leaves 0 and 2, 1 and 2, or 0 and 1.
    processor.model().drumKitBank.freeSlot (1);
    processor.model().sampleRackBank.freeSlot (0);
    processor.model().sampleInstrumentBank.freeSlot (2);

    // The earlier empty events are still recorded, but lastPayload takes the newest, so the
    // recorder need not be cleared.
    bridge.emitDrumsState();
    bridge.emitSampleRacksState();
    bridge.emitSampleInstrumentsState();
    const struct { const char* event; const char* key; int first, second; } cases[] {
        { "state/drums", "drums", 0, 2 }, { "state/sampleRacks", "sampleRacks", 1, 2 }, { "state/sampleInstruments", "sampleInstruments", 0, 1 },
    };
    for (const auto& c : cases)
    {
        const auto payload = lastPayload (c.event);
        EXPECT_EQ (keysOf (payload), juce::StringArray ({ c.key })) << c.event;
        const auto list = payload[c.key];
        ASSERT_EQ (list.size(), 2) << c.event;
        EXPECT_EQ ((int) list[0]["slot"], c.first) << c.event;
        EXPECT_EQ ((int) list[1]["slot"], c.second) << c.event;
    }
    // The 1 in the path is a position in the list, not a slot: with slot 1 freed, the second entry
    // is the kit in slot 2.
    EXPECT_EQ (at (lastPayload ("state/drums"), "drums.1.pieces.7.name").toString(), "Tom Rim");
}
} // namespace
} // namespace lumivarex

// The drum kit's functions through the page: piece options, note mappings, learning, sample
// times, the mix and the waveform peaks.

#include "support/FunctionPage.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using namespace test;

// Fixture with a two-node chain on oscillator 2: node 0 is of another type and node 1 is the Drums
// node. Tests send functions through the page and then read the kit in the model directly, so a
// reply and its stored effect are checked separately.
class DrumKitFunctions : public FunctionPageTest
{
protected:
    // Indices into the kit's pieces. The JSON texts below write the same numbers out as "piece": 4
    // and "piece": 3, so both must change together.
    static constexpr int crash = 4, hiHat = 3;

    void SetUp() override
    {
        clearTestHome();
        // The order fixes the node indices that kit() and drums() rely on. A failed assertion here
        // keeps the test body from running, so kit() is not reached without its node.
        ASSERT_TRUE (isOkReply (call ("chainAddNode", "{\"oscIdx\": 2, \"typeId\": 0}")));
        ASSERT_TRUE (isOkReply (call ("chainAddNode", "{\"oscIdx\": 2, \"typeId\": 46}")));
    }

    void TearDown() override { clearTestHome(); }

    // Looks the kit up through the node's drumsSlot on each call. The pointer is dereferenced
    // unchecked, so node 1 must be a Drums node.
    DrumKit& kit() const { return *synth().model().drumKitBank.getKit (synth().model().chains[2].nodes[1].drumsSlot); }

    // Takes extra arguments as bare JSON members without braces. The comma is added only when
    // there are some, since a trailing one would make the object invalid.
    juce::var drums (const char* name, const juce::String& more = {})
    {
        return call (name, "{\"oscIdx\": 2, \"nodeIdx\": 1" + (more.isEmpty() ? juce::String() : ", " + more) + "}");
    }

    // The piece's mappings as "note:slot" texts in order.
    juce::StringArray mappings (int piece) const
    {
        juce::StringArray list;
        const auto& p = kit().pieces[(size_t) piece];
        for (int i = 0; i < p.noteCount; ++i)
            list.add (juce::String (p.notes[(size_t) i]) + ":" + juce::String (p.noteSlots[(size_t) i]));
        return list;
    }
};

TEST_F (DrumKitFunctions, EveryFunctionRefusesWhatIsNotADrumsNode)
{
    for (const auto* name : { "drumsSetPiece", "drumsSetNote", "drumsClearNote", "drumsArmNoteLearn", "drumsArmCcLearn",
                              "drumsClearSample", "drumsSetMix", "drumsSetSampleConfig", "drumsGetWaveform", "drumsPreviewPiece" })
    {
        // The volume is sent so that a drumsSetMix acting despite the wrong node would have a
        // value to write; the mix is checked to be still 0 after the loop.
        EXPECT_EQ (replyError (call (name, "{\"oscIdx\": 2, \"nodeIdx\": 0, \"volumeDb\": 6}")), "not a Drums node") << name;
        EXPECT_EQ (replyError (call (name, "{\"oscIdx\": 3, \"nodeIdx\": 1}")), "not a Drums node") << name;
        EXPECT_EQ (replyError (rig.call (name, NativeArgs {})), "missing args") << name;
    }
    EXPECT_EQ (kit().mixVolumeDb.load(), 0.0f);
}

// A sample slot ends with the one note it was given; other slots keep theirs; a piece holds at
// most six mappings; notes outside 0..127 change nothing.
TEST_F (DrumKitFunctions, NotesMapToOneSampleSlotEach)
{
    EXPECT_EQ (mappings (crash), juce::StringArray ({ "49:0", "55:0" }));
    EXPECT_TRUE (isOkReply (drums ("drumsSetNote", "\"piece\": 4, \"sampleSlot\": 1, \"note\": 46")));
    EXPECT_EQ (mappings (crash), juce::StringArray ({ "49:0", "55:0", "46:1" }));
    // Slot 0 held both 49 and 55. Giving it 50 removes the two and appends the new mapping, which
    // is why 46:1 now comes first.
    drums ("drumsSetNote", "\"piece\": 4, \"sampleSlot\": 0, \"note\": 50");
    EXPECT_EQ (mappings (crash), juce::StringArray ({ "46:1", "50:0" }));

    // Out-of-range values are still answered with ok, so only the unchanged mappings show that
    // they were ignored.
    for (const auto* outside : { "\"piece\": 4, \"note\": 128", "\"piece\": 4, \"note\": -1", "\"piece\": 8, \"note\": 60" })
        EXPECT_TRUE (isOkReply (drums ("drumsSetNote", outside))) << outside;
    EXPECT_EQ (mappings (crash), juce::StringArray ({ "46:1", "50:0" }));

    // Each round moves slot 2 to the new note, then gives the same note to slot 70, 71 and so on.
    // After note 62 the piece is full with 62:2 and 62:72. Note 63 still fits slot 2, because that
    // slot's old mapping is freed first, but slot 73 has none to free and is refused.
    for (const int note : { 60, 61, 62, 63 })
    {
        drums ("drumsSetNote", "\"piece\": 4, \"sampleSlot\": 2, \"note\": " + juce::String (note));
        drums ("drumsSetNote", "\"piece\": 4, \"sampleSlot\": " + juce::String (10 + note) + ", \"note\": " + juce::String (note));
    }
    EXPECT_EQ (mappings (crash), juce::StringArray ({ "46:1", "50:0", "60:70", "61:71", "62:72", "63:2" }));
    drums ("drumsSetNote", "\"piece\": 4, \"sampleSlot\": 9, \"note\": 1");
    EXPECT_EQ (mappings (crash).size(), 6) << "a full piece takes no further mapping";

    EXPECT_TRUE (isOkReply (drums ("drumsClearNote", "\"piece\": 4, \"sampleSlot\": 0")));
    EXPECT_EQ (mappings (crash), juce::StringArray ({ "46:1", "60:70", "61:71", "62:72", "63:2" }));
}

// Options keep what the page does not send; learning stores the piece as sent and the slot
// limited; the mix is limited to -60..12 dB; sample times below 0 become 0 and endMs stays.
TEST_F (DrumKitFunctions, OptionsLearningMixAndSampleTimes)
{
    drums ("drumsSetPiece", "\"piece\": 3, \"muted\": true, \"soloed\": true, \"sendToMix\": false");
    ASSERT_TRUE (isOkReply (drums ("drumsSetPiece", "\"piece\": 3, \"footCc\": 300")));
    // A reference into the live kit, so the later checks see each change without fetching the
    // piece again.
    const auto& h = kit().pieces[hiHat];
    EXPECT_EQ (h.footCc, 127);
    EXPECT_TRUE (h.muted);
    EXPECT_TRUE (h.soloed);
    EXPECT_FALSE (h.sendToMix);
    drums ("drumsSetPiece", "\"piece\": 3, \"muted\": false");
    EXPECT_FALSE (h.muted);
    EXPECT_TRUE (h.soloed);
    EXPECT_TRUE (isOkReply (drums ("drumsSetPiece", "\"piece\": 8, \"footCc\": 9")));
    EXPECT_EQ (h.footCc, 127);

    // Slot 5 is held to 2, whereas drumsSetNote stored slots as high as 72 in the test above.
    drums ("drumsArmNoteLearn", "\"piece\": 6, \"sampleSlot\": 5");
    EXPECT_EQ (kit().noteLearnPiece.load(), 6);
    EXPECT_EQ (kit().noteLearnSlot.load(), 2);
    drums ("drumsArmNoteLearn", "\"piece\": -1");
    EXPECT_EQ (kit().noteLearnPiece.load(), -1);
    drums ("drumsArmCcLearn", "\"piece\": 3");
    EXPECT_EQ (kit().ccLearnPiece.load(), 3);

    // The row order matters: the last row sends no volume right after -7.5 was stored, so its 0
    // shows that an absent volume resets the mix, unlike an absent piece option, which is kept.
    const struct
    {
        const char* more;
        float stored;
    } mixes[] = { { "\"volumeDb\": 20", 12.0f }, { "\"volumeDb\": -80", -60.0f }, { "\"volumeDb\": -7.5", -7.5f }, { "", 0.0f } };
    for (const auto& m : mixes)
    {
        EXPECT_TRUE (isOkReply (drums ("drumsSetMix", m.more)));
        EXPECT_EQ (kit().mixVolumeDb.load(), m.stored) << m.more;
    }

    drums ("drumsSetSampleConfig", "\"piece\": 1, \"sampleSlot\": 2, \"startMs\": -5, \"fadeInMs\": 3, \"fadeOutMs\": -2");
    const auto& snare = kit().pieces[1];
    EXPECT_EQ (snare.startMs[2], 0.0f);
    EXPECT_EQ (snare.endMs[2], 0.0f) << "absent: to the end";
    EXPECT_EQ (snare.fadeInMs[2], 3.0f);
    EXPECT_EQ (snare.fadeOutMs[2], 0.0f);
    // An end of 0 or less plays to the end; below that it is kept as -1. Times beyond any sample's
    // length are held to the longest a voice counts.
    drums ("drumsSetSampleConfig", "\"piece\": 1, \"sampleSlot\": 2, \"startMs\": 4, \"endMs\": -9");
    EXPECT_EQ (snare.startMs[2], 4.0f);
    EXPECT_EQ (snare.endMs[2], -1.0f);
    drums ("drumsSetSampleConfig", "\"piece\": 1, \"sampleSlot\": 2, \"startMs\": 3e38, \"fadeOutMs\": 1e12");
    EXPECT_EQ (snare.startMs[2], longestSampleTimeMs);
    EXPECT_EQ (snare.fadeOutMs[2], longestSampleTimeMs);
    // Puts the start back to 4 so that the next call can be told apart: slot 3 does not exist, and
    // had it been limited to slot 2, the 8 would show there.
    drums ("drumsSetSampleConfig", "\"piece\": 1, \"sampleSlot\": 2, \"startMs\": 4");
    EXPECT_TRUE (isOkReply (drums ("drumsSetSampleConfig", "\"piece\": 1, \"sampleSlot\": 3, \"startMs\": 8")));
    EXPECT_EQ (snare.startMs[2], 4.0f);
}

// The waveform of a loaded slot in the number of bins asked for, 256 below 1 and at most 4096;
// clearing drops the sample and keeps its times.
TEST_F (DrumKitFunctions, WaveformBinsAndClearing)
{
    // 2400 frames at 48000 Hz last 50 ms, the duration expected below.
    const auto file = writeAudioFile (getTestHome().getChildFile ("kick.wav"), { ".wav", 1, 48000.0, 2400, 16 });
    ASSERT_TRUE (synth().model().drumKitBank.loadSample (synth().model().chains[2].nodes[1].drumsSlot, 0, 1, file));
    // These times serve two checks: the reported duration stays 50 ms rather than the 28 between
    // start and end, and both times outlast the clearing.
    drums ("drumsSetSampleConfig", "\"piece\": 0, \"sampleSlot\": 1, \"startMs\": 2, \"endMs\": 30");

    // Each bin yields two values, so 8 bins give 16 and the limit of 4096 gives 8192. Leaving
    // peakBins out gives 512 bins, not the 256 used for 0 or less.
    const struct
    {
        const char* bins;
        int values;
    } cases[] = { { "\"peakBins\": 8", 16 }, { "\"peakBins\": 0", 512 }, { "\"peakBins\": -4", 512 }, { "", 1024 },
                  { "\"peakBins\": 100000000", 8192 } };
    for (const auto& c : cases)
    {
        const auto parsed = drums ("drumsGetWaveform", "\"piece\": 0, \"sampleSlot\": 1" + juce::String (*c.bins ? ", " : "") + c.bins);
        ASSERT_TRUE (isOkReply (parsed)) << c.bins;
        EXPECT_EQ (parsed["data"]["peaks"].size(), c.values) << c.bins;
        EXPECT_DOUBLE_EQ ((double) parsed["data"]["durationMs"], 50.0);
    }
    // An empty slot, a piece past the last and a slot past the last all get the same error.
    for (const auto* missing : { "\"piece\": 0, \"sampleSlot\": 0", "\"piece\": 8, \"sampleSlot\": 1", "\"piece\": 0, \"sampleSlot\": 3" })
        EXPECT_EQ (replyError (drums ("drumsGetWaveform", missing)), "no waveform") << missing;

    EXPECT_TRUE (isOkReply (drums ("drumsClearSample", "\"piece\": 0, \"sampleSlot\": 1")));
    const auto& kick = kit().pieces[0];
    EXPECT_TRUE (kick.filePath[1].isEmpty());
    EXPECT_TRUE (kick.displayName[1].isEmpty());
    // The decoded audio must go along with the path and name, or the waveform could still be drawn
    // from it.
    EXPECT_EQ (kit().slotAudio[0][1], nullptr);
    EXPECT_EQ (kick.startMs[1], 2.0f);
    EXPECT_EQ (kick.endMs[1], 30.0f);
    EXPECT_EQ (replyError (drums ("drumsGetWaveform", "\"piece\": 0, \"sampleSlot\": 1")), "no waveform");
}
} // namespace
} // namespace lumivarex

// The sample rack's and sample instrument's functions through the page: how they find their node,
// the settings they store, clearing, learning and the waveform peaks.

#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using namespace test;

// Drives the rack and instrument functions with JSON arguments and then reads the synth's model
// directly, so a reply is checked against the state it left behind. The set-up builds one chain of
// five nodes and loads the same tone into rack cell 2 and the instrument, and the tests start from
// that state. Arguments come from a helper that addresses this chain, and small accessors look the
// slots up again on each use. Settings come back as copies, so a test has to read them again after
// a call that may change them.
class SampleRackFunctions : public FunctionPageTest
{
protected:
    // Oscillator 7: a rack, an instrument, a drum kit, a rack whose slot is gone, a sine node.
    static constexpr int rackNode = 0, instrumentNode = 1, drumsNode = 2, slotlessRackNode = 3;

    void SetUp() override
    {
        // The home is emptied before anything is loaded, because the sample file is written below
        // it.
        clearTestHome();
        // The order gives the node constants their meaning: the first type becomes node 0, the
        // second node 1, and so on. The last one, type 0, ends up at index 4 and makes index 5 the
        // first past the chain.
        for (const int type : { 22, 23, 46, 22, 0 })
            ASSERT_TRUE (isOkReply (call ("chainAddNode", "{\"oscIdx\": 7, \"typeId\": " + juce::String (type) + "}")));
        // The records are copied out, changed and handed back as a whole chain. Node 3 keeps its
        // rack type and loses only its slot, which separates "no slot" from "wrong type".
        auto nodes = std::vector<NodeRecord> (synth().model().chains[7].nodes, synth().model().chains[7].nodes + 5);
        nodes[slotlessRackNode].sampleRackSlot = -1;
        setChain (7, nodes);
        // One channel of 4800 samples at 48000 Hz, which is 100 ms of sound.
        ASSERT_TRUE (writeAudioFile (sampleFile(), { ".wav", 1, 48000.0, 4800, 16 }).existsAsFile());
        // Loaded through the bank and not through the page, so these tests don't depend on the
        // import functions working.
        const auto loaded = rig.processor->model().sampleRackBank.loadCellSample (rackSlot(), 2, sampleFile());
        ASSERT_TRUE (loaded);
        ASSERT_TRUE (rig.processor->model().sampleInstrumentBank.loadSample (instrumentSlot(), sampleFile()));
    }

    void TearDown() override { clearTestHome(); }

    static juce::File sampleFile() { return getTestHome().getChildFile ("Samples").getChildFile ("tone.wav"); }
    int rackSlot() const { return synth().model().chains[7].nodes[rackNode].sampleRackSlot; }
    int instrumentSlot() const { return synth().model().chains[7].nodes[instrumentNode].sampleInstrumentSlot; }
    // Returns a copy: a cell held in a variable doesn't follow later calls. The index is not
    // checked here and must be 0 to 15.
    SampleRackCell cell (int index) const { return synth().model().sampleRackBank.getRack (rackSlot())->cells[(size_t) index]; }
    SampleInstrumentSettings instrument() const
    {
        return synth().model().sampleInstrumentBank.getInstrument (instrumentSlot())->settings;
    }

    // Arguments addressing a node of oscillator 7 (as "oscIdx" 9 does), with more keys.
    static juce::String at (int node, const juce::String& more = {})
    {
        // The comma is added only when more keys follow, so the text stays valid JSON: node 1
        // alone gives {"oscIdx": 9, "nodeIdx": 1}.
        return "{\"oscIdx\": 9, \"nodeIdx\": " + juce::String (node) + (more.isEmpty() ? "" : ", " + more) + "}";
    }
};

// Every rack and instrument function finds its node the same way: the wrong type, a node
// without a slot, an index past the chain and no argument object are refused before any change.
TEST_F (SampleRackFunctions, EveryFunctionRefusesWhatIsNotItsNode)
{
    const char* const rackFunctions[] { "sampleRackImportSample", "sampleRackSetCell", "sampleRackClearCell",
                                        "sampleRackArmCellLearn", "sampleRackClearCellMidi", "sampleRackGetWaveform",
                                        "sampleRackPreviewCell" };
    const char* const instrumentFunctions[] { "sampleInstrumentImportSample", "sampleInstrumentSetConfig",
                                              "sampleInstrumentClearSample", "sampleInstrumentGetWaveform" };
    const auto before = cell (2);
    // The same full set of keys goes to each function, so an import cannot be refused for a
    // missing name or missing data and the node is the only reason left.
    const auto importKeys = juce::String ("\"filename\": \"a.wav\", \"dataBase64\": \"QUJD\", \"cellIdx\": 2");
    for (const auto* name : rackFunctions)
    {
        // Covers the other types, the rack without a slot, and an index on either side of the
        // chain's 0 to 4. All get the same error text.
        for (const int node : { instrumentNode, drumsNode, slotlessRackNode, 5, -1 })
            EXPECT_EQ (replyError (call (name, at (node, importKeys))), "not a SampleRack node") << name << " " << node;
        // Goes past the JSON helper to send an empty argument list; the instrument loop below
        // sends a number where the object belongs.
        EXPECT_EQ (replyError (rig.call (name, NativeArgs {})), "missing args") << name;
    }
    for (const auto* name : instrumentFunctions)
    {
        for (const int node : { rackNode, drumsNode, slotlessRackNode, 5 })
            EXPECT_EQ (replyError (call (name, at (node, importKeys))), "not a SampleInstrument node") << name << " " << node;
        EXPECT_EQ (replyError (rig.call (name, NativeArgs { 3 })), "missing args") << name;
    }
    // Cell 2 is the one named in the keys, so a call that slipped through would show up here.
    EXPECT_EQ (cell (2).filePath, before.filePath);
    EXPECT_EQ (cell (2).endMs, before.endMs);
    EXPECT_TRUE (instrument().filePath.isNotEmpty());
}

// setCell stores the six numbers within their ranges (absent ones at their defaults) and keeps the sample;
// clearing the note or the cell changes only that cell; a cell past 15 changes nothing.
TEST_F (SampleRackFunctions, CellSettingsClearingAndLearning)
{
    // Each number within the range a saved state is read in: a note, times from 0 to the longest
    // a voice counts, the volume control's decibels.
    ASSERT_TRUE (isOkReply (call ("sampleRackSetCell", at (rackNode, "\"cellIdx\": 2, \"midiNote\": 300, \"startMs\": -5, "
                                                                     "\"endMs\": 99999, \"volumeDb\": 40, \"fadeInMs\": -1, \"fadeOutMs\": 7"))));
    auto c = cell (2);
    EXPECT_EQ (c.midiNote, 127);
    EXPECT_EQ (c.startMs, 0.0f);
    EXPECT_EQ (c.endMs, 99999.0f);
    EXPECT_EQ (c.volumeDb, 12.0f);
    EXPECT_EQ (c.fadeInMs, 0.0f);
    EXPECT_EQ (c.fadeOutMs, 7.0f);
    // Both values fit in a float but lie far beyond the limit, so each must come back as exactly
    // the longest time.
    ASSERT_TRUE (isOkReply (call ("sampleRackSetCell", at (rackNode, "\"cellIdx\": 2, \"startMs\": 3e38, \"endMs\": 1e12"))));
    EXPECT_EQ (cell (2).startMs, longestSampleTimeMs);
    EXPECT_EQ (cell (2).endMs, longestSampleTimeMs);
    // This reads the copy taken after the first call, not the cell as the second call left it.
    EXPECT_EQ (c.filePath, sampleFile().getFullPathName());

    // An absent key resets its setting and does not keep the old value, so a caller changing one
    // number must send the others too.
    ASSERT_TRUE (isOkReply (call ("sampleRackSetCell", at (rackNode, "\"cellIdx\": 2"))));
    c = cell (2);
    EXPECT_EQ (c.midiNote, -1);
    EXPECT_EQ (c.startMs, 0.0f);
    EXPECT_EQ (c.endMs, -1.0f);
    EXPECT_EQ (c.volumeDb, 0.0f);
    EXPECT_EQ (c.fadeOutMs, 0.0f);
    EXPECT_EQ (c.displayName, "tone");
    EXPECT_NE (synth().model().sampleRackBank.getRack (rackSlot())->cellAudio[2], nullptr);

    // Gives the cell a note and a level away from their defaults, so the next call can be seen to
    // remove the note and leave the -3 dB.
    call ("sampleRackSetCell", at (rackNode, "\"cellIdx\": 2, \"midiNote\": 64, \"volumeDb\": -3"));
    EXPECT_TRUE (isOkReply (call ("sampleRackClearCellMidi", at (rackNode, "\"cellIdx\": 2"))));
    EXPECT_EQ (cell (2).midiNote, -1);
    EXPECT_EQ (cell (2).volumeDb, -3.0f);

    // One index on each side of the 16 cells. Both functions still answer ok, so the reply alone
    // doesn't tell a caller that nothing was stored.
    for (const int outside : { 16, -1 })
    {
        const auto args = at (rackNode, "\"cellIdx\": " + juce::String (outside));
        EXPECT_TRUE (isOkReply (call ("sampleRackClearCell", args)));
        EXPECT_TRUE (isOkReply (call ("sampleRackSetCell", args)));
        EXPECT_EQ (cell (2).filePath, sampleFile().getFullPathName());
    }
    EXPECT_TRUE (isOkReply (call ("sampleRackClearCell", at (rackNode, "\"cellIdx\": 2"))));
    // A reference to the live rack, unlike the copies above, so the learning checks further down
    // see each change.
    const auto& rack = *synth().model().sampleRackBank.getRack (rackSlot());
    EXPECT_TRUE (cell (2).isEmpty());
    EXPECT_EQ (rack.cellAudio[2], nullptr);
    EXPECT_EQ (rack.lengthMs[2], 0.0);

    // Learning: the cell as sent, unchecked; without "cellIdx" disarmed.
    const struct
    {
        const char* more;
        int armed;
    } learn[] = { { "\"cellIdx\": 5", 5 }, { "\"cellIdx\": 40", 40 }, { "", -1 }, { "\"cellIdx\": 3.9", 3 } };
    // The cases run in order on one rack: the empty one follows 40, so -1 shows that the call
    // really disarms. 3.9 is cut to 3, not rounded to 4.
    for (const auto& l : learn)
    {
        EXPECT_TRUE (isOkReply (call ("sampleRackArmCellLearn", at (rackNode, l.more))));
        EXPECT_EQ (rack.learningCell.load(), l.armed) << l.more;
    }
}

// The instrument's settings: absent keys at a new instrument's values, the pitch limited, the note
// mode only for the exact text; clearing brings back a new instrument without its sample.
TEST_F (SampleRackFunctions, InstrumentSettingsAndClearing)
{
    const struct
    {
        const char* more;
        int pitch;
        int mode;
    } cases[] = {
        { "\"originalPitch\": 200, \"noteMode\": \"one-shot\"", 127, SampleInstrumentSettings::oneShotMode },
        { "\"originalPitch\": -5, \"noteMode\": \"One-Shot\"", 0, SampleInstrumentSettings::classicMode },
        { "\"originalPitch\": 48.7, \"noteMode\": \"classic\"", 48, SampleInstrumentSettings::classicMode },
    };
    // The first case leaves one-shot mode set, so the second shows that an unknown text switches
    // back to classic instead of keeping the mode.
    for (const auto& c : cases)
    {
        ASSERT_TRUE (isOkReply (call ("sampleInstrumentSetConfig", at (instrumentNode, c.more))));
        EXPECT_EQ (instrument().originalPitch, c.pitch) << c.more;
        EXPECT_EQ (instrument().noteMode, c.mode) << c.more;
    }

    call ("sampleInstrumentSetConfig", at (instrumentNode, "\"startMs\": 5, \"endMs\": 50, \"volumeDb\": -70, \"fadeInMs\": 0, "
                                                           "\"fadeOutMs\": 500, \"noteMode\": \"one-shot\""));
    EXPECT_EQ (instrument().startMs, 5.0f);
    // The floor is -60 dB, so -70 is raised to it.
    EXPECT_EQ (instrument().volumeDb, -60.0f);
    call ("sampleInstrumentSetConfig", at (instrumentNode, "\"startMs\": 1e12, \"fadeInMs\": 3e38"));
    EXPECT_EQ (instrument().startMs, longestSampleTimeMs);
    EXPECT_EQ (instrument().fadeInMs, longestSampleTimeMs);
    // The call before this one named only two keys and so reset the rest; the full set is sent
    // again to give the reset below something to undo.
    call ("sampleInstrumentSetConfig", at (instrumentNode, "\"startMs\": 5, \"endMs\": 50, \"volumeDb\": -70, \"fadeInMs\": 0, "
                                                           "\"fadeOutMs\": 500, \"noteMode\": \"one-shot\""));
    EXPECT_EQ (instrument().fadeOutMs, 500.0f);

    ASSERT_TRUE (isOkReply (call ("sampleInstrumentSetConfig", at (instrumentNode))));
    // Most expected values come from a default-constructed settings object and follow its
    // defaults; the pitch of 60 and the classic mode are fixed here.
    const SampleInstrumentSettings fresh;
    auto s = instrument();
    EXPECT_EQ (s.startMs, fresh.startMs);
    EXPECT_EQ (s.endMs, fresh.endMs);
    EXPECT_EQ (s.volumeDb, fresh.volumeDb);
    EXPECT_EQ (s.fadeInMs, fresh.fadeInMs);
    EXPECT_EQ (s.fadeOutMs, fresh.fadeOutMs);
    EXPECT_EQ (s.originalPitch, 60);
    EXPECT_EQ (s.noteMode, SampleInstrumentSettings::classicMode);
    EXPECT_EQ (s.filePath, sampleFile().getFullPathName()) << "the sample stays";
    // The path alone wouldn't prove that the audio survived; a waveform reply does.
    EXPECT_TRUE (isOkReply (call ("sampleInstrumentGetWaveform", at (instrumentNode))));

    // Moves the pitch off 60, so that clearing has to restore it.
    call ("sampleInstrumentSetConfig", at (instrumentNode, "\"originalPitch\": 30"));
    ASSERT_TRUE (isOkReply (call ("sampleInstrumentClearSample", at (instrumentNode))));
    s = instrument();
    EXPECT_TRUE (s.filePath.isEmpty());
    EXPECT_TRUE (s.displayName.isEmpty());
    EXPECT_EQ (s.originalPitch, 60);
    EXPECT_EQ (s.fadeOutMs, fresh.fadeOutMs);
    EXPECT_EQ (replyError (call ("sampleInstrumentGetWaveform", at (instrumentNode))), "no buffer");
}

// The peaks of 10 samples in 16 bins: every bin from the one or two samples it covers; the bin
// count limited to 16..4096; an empty cell has none.
TEST_F (SampleRackFunctions, WaveformPeaksCoverEverySampleInTheirBins)
{
    juce::AudioBuffer<float> signal (2, 10);
    for (int i = 0; i < 10; ++i)
    {
        // Sizes grow from 0.05 to 0.5 with alternating signs, so no two samples are equal and a
        // bin that reads a wrong neighbour gives a different peak.
        signal.setSample (0, i, 0.05f * (float) (i + 1) * (i % 2 == 0 ? 1.0f : -1.0f));
        // The second channel is silent except for 0.9 at sample 6, louder than the first channel
        // there, so bins 9 to 11 are right only if both channels are merged.
        signal.setSample (1, i, i == 6 ? 0.9f : 0.0f);
    }
    const auto file = writeSignalFile (getTestHome().getChildFile ("Samples/ten.wav"), signal, 48000.0);
    ASSERT_TRUE (synth().model().sampleRackBank.loadCellSample (rackSlot(), 6, file));

    // The samples each bin covers, first and last.
    const int covers[16][2] { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 2 }, { 2, 3 }, { 3, 3 }, { 3, 4 }, { 4, 4 },
                              { 5, 5 }, { 5, 6 }, { 6, 6 }, { 6, 7 }, { 7, 8 }, { 8, 8 }, { 8, 9 }, { 9, 9 } };
    const auto reply = call ("sampleRackGetWaveform", at (rackNode, "\"cellIdx\": 6, \"peakBins\": 16"));
    ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
    const auto& peaks = *reply["data"]["peaks"].getArray();
    // Two values per bin, the lowest then the highest, side by side.
    ASSERT_EQ (peaks.size(), 32);
    EXPECT_NEAR ((double) reply["data"]["durationMs"], 10.0 / 48.0, 1.0e-9);
    // Bin b spans b * 10 / 16 up to (b + 1) * 10 / 16, and a sample touched in part counts. Bin 1
    // runs from 0.625 to 1.25 and so takes samples 0 and 1.
    for (int bin = 0; bin < 16; ++bin)
    {
        // Both start at zero, so a bin with only positive samples has a low of 0: bin 0 gives 0
        // and 0.05.
        float lo = 0.0f, hi = 0.0f;
        for (int i = covers[bin][0]; i <= covers[bin][1]; ++i)
            for (int c = 0; c < 2; ++c)
            {
                lo = std::min (lo, signal.getSample (c, i));
                hi = std::max (hi, signal.getSample (c, i));
            }
        EXPECT_FLOAT_EQ ((float) (double) peaks[bin * 2], lo) << "bin " << bin;
        EXPECT_FLOAT_EQ ((float) (double) peaks[bin * 2 + 1], hi) << "bin " << bin;
    }

    const struct
    {
        const char* bins;
        int values;
    } counts[] = { { "\"peakBins\": 3", 32 }, { "\"peakBins\": 100000", 8192 }, { "\"peakBins\": -1", 32 }, { "", 1024 } };
    // Values are twice the bins: 3 and -1 rise to 16 bins, 100000 drops to 4096, and no key at all
    // gives 512.
    for (const auto& c : counts)
    {
        const auto data = call ("sampleRackGetWaveform", at (rackNode, "\"cellIdx\": 6" + juce::String (*c.bins ? ", " : "") + c.bins))["data"];
        EXPECT_EQ (data["peaks"].size(), c.values) << c.bins;
    }
    // An empty cell and an index past the last one get the same answer.
    EXPECT_EQ (replyError (call ("sampleRackGetWaveform", at (rackNode, "\"cellIdx\": 7"))), "no buffer");
    EXPECT_EQ (replyError (call ("sampleRackGetWaveform", at (rackNode, "\"cellIdx\": 16"))), "no buffer");
}
} // namespace
} // namespace lumivarex

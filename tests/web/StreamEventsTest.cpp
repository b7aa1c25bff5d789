// The streams of every tick: the output scope and levels, the output spectrum and its gate, the
// modulation display in its layout, the dynamics meters, the node taps and their gate, the play
// positions, and a rendered note reaching the page through them.

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/SampleFixtures.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "web/StreamPayloads.h"
#include "web/ThirdOctaveBands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace lumivarex
{
namespace
{
using test::at;
using test::keysOf;
using test::oneLineJson;

// Unpacks a stream's base64 text into floats by copying the raw bytes, so values come back bit for
// bit and can be compared exactly. A scope of 256 points is 1024 bytes. Text that does not decode
// fails the test but does not stop it, and trailing bytes short of a whole float are dropped.
std::vector<float> decodeFloats (const juce::var& base64)
{
    juce::MemoryOutputStream bytes;
    EXPECT_TRUE (juce::Base64::convertFromBase64 (bytes, base64.toString()));
    std::vector<float> values (bytes.getDataSize() / sizeof (float));
    std::memcpy (values.data(), bytes.getData(), values.size() * sizeof (float));
    return values;
}

// The output as the audio thread leaves it: the block's samples appended to the scope ring and
// the block's peaks.
void writeOutput (SynthProcessor& processor, const std::function<float (int)>& sample, int length = 4096)
{
    // Both channels get the same samples. The default length of 4096 is as much as the scope
    // shows, 256 points 16 samples apart, so one call replaces what an earlier one left in view.
    juce::AudioBuffer<float> block (2, length);
    for (int i = 0; i < length; ++i)
        block.setSample (0, i, sample (i)), block.setSample (1, i, sample (i));
    processor.engine().outputScope.write (block);
    processor.engine().outputScope.measurePeaks (block);
}

std::function<float (int)> sine (double amplitude, double hz, double rate)
{
    // Captured by value, since the returned function is called after these parameters are gone.
    return [=] (int i) { return (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)); };
}

// Drives the bridge's timer callback by hand, so a test decides when streams go out and can tie
// each event to one tick.
class StreamEvents : public test::FunctionPageTest
{
protected:
    // Streams that are sent once to a new page go out here, ahead of the test body. What a test
    // sees afterwards is due to its own changes.
    void SetUp() override { rig.bridge().timerCallback(); }

    // Clears the record first, so that the checks after it see the events of this tick alone.
    void tick()
    {
        rig.page.clear();
        rig.bridge().timerCallback();
    }

    // Returns the payload of the one event of this name sent since the last clear. With none it
    // records a failure and returns an empty var, so the lookups that follow do not index an empty
    // list.
    juce::var only (const char* name) const
    {
        const auto sent = rig.page.events (name);
        EXPECT_EQ (sent.size(), 1u) << name;
        return sent.empty() ? juce::var() : sent[0].payload;
    }

    bool sent (const char* name) const { return ! rig.page.events (name).empty(); }


    // Sets the type alone and leaves the other fields at their defaults.
    static NodeRecord node (int type)
    {
        NodeRecord r;
        r.type = type;
        return r;
    }
};

TEST_F (StreamEvents, ASilentOutputSendsItsScopeLevelsAndEmptyPlayPositionsOnceAndThenRests)
{
    // The tick in SetUp has already sent the resting state. Loading the page anew makes the bridge
    // send it once more.
    rig.page.loadCallbacks().pageFinishedLoading ("lumivarex://editor/");   // a page that has seen no stream yet
    tick();
    const auto scope = only ("stream/scope");
    EXPECT_EQ (keysOf (scope), juce::StringArray ({ "samples", "outputLevel" }));
    EXPECT_EQ (decodeFloats (scope["samples"]), std::vector<float> (256, 0.0f));
    EXPECT_EQ (oneLineJson (scope["outputLevel"]), "{\"peakDbL\": -90.0, \"peakDbR\": -90.0, \"clip\": false}");
    EXPECT_EQ (oneLineJson (only ("stream/sampleRackHeads")), "{\"heads\": []}");
    EXPECT_EQ (oneLineJson (only ("stream/sampleInstrumentVoices")), "{\"voices\": []}");

    // Nothing to analyse and no node to meter or tap: those streams stay away.
    for (const char* quiet : { "stream/eqZSpectrum", "stream/vczMeters", "stream/vlimZMeters", "stream/tdlyScope", "stream/tdlySpectrum",
                               "stream/scopeNode", "stream/midiCc" })
        EXPECT_FALSE (sent (quiet)) << quiet;

    // The page shows all that already: while nothing changes, no stream goes out again.
    for (int quietTick = 0; quietTick < 5; ++quietTick)
    {
        // Five ticks in a row, so that a stream resent at a slower pace than the tick would show
        // as well.
        tick();
        EXPECT_TRUE (rig.page.events ("stream/scope").empty()) << quietTick;
        EXPECT_TRUE (rig.page.events ("stream/sampleRackHeads").empty()) << quietTick;
        EXPECT_TRUE (rig.page.events ("stream/modPhase").empty()) << quietTick;
    }
    // A change goes out at the next tick, once.
    writeOutput (synth(), [] (int) { return 0.5f; }, 512);
    tick();
    EXPECT_EQ ((double) only ("stream/scope")["outputLevel"]["peakDbL"], (double) StreamPayloads::levelDb (0.5f));
    // No block was written in between, so scope and peaks still hold the same values and there is
    // nothing new to send.
    tick();
    EXPECT_FALSE (sent ("stream/scope"));
}

// Each sounding rack cell reports its rack slot, cell and play position; a finished one drops out.
TEST_F (StreamEvents, ASoundingRackCellReportsWhereItPlays)
{
    test::clearTestHome();
    auto& bank = synth().model().sampleRackBank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    ASSERT_GE (slot, 0);
    // Written at the rig's own rate, so a rendered block advances the play position by exactly one
    // block of the file.
    const auto file = test::writeSignalFile (test::getTestHome().getChildFile ("Heads/cell.wav"), test::constantSignal (0.1f, 3 * rig.block), rig.rate);
    ASSERT_TRUE (bank.loadCellSample (slot, 5, file));

    // The trigger is only queued here; the render that follows starts the cell.
    synth().model().sampleRackPlayer.queueTrigger (slot, 5, 100);
    rig.render();
    tick();
    const auto heads = only ("stream/sampleRackHeads")["heads"];
    ASSERT_EQ (heads.size(), 1);
    EXPECT_EQ (keysOf (heads[0]), juce::StringArray ({ "slot", "cellIdx", "positionMs" }));
    EXPECT_EQ ((int) heads[0]["slot"], slot);
    EXPECT_EQ ((int) heads[0]["cellIdx"], 5);
    // One block in milliseconds: 512 samples at 48000 Hz would give 10.667.
    EXPECT_NEAR ((double) heads[0]["positionMs"], rig.block / rig.rate * 1000.0, 1.0e-3) << "one block played";

    // The cell is three blocks long.
    rig.render();
    // With this block the cell has played to its end. The list of heads changes from one entry to
    // none, and that change is what sends the empty list.
    rig.render();
    tick();
    EXPECT_EQ (oneLineJson (only ("stream/sampleRackHeads")), "{\"heads\": []}");
    test::clearTestHome();
}

// Each sounding instrument voice reports its instrument slot, note and play position.
TEST_F (StreamEvents, ASoundingInstrumentVoiceReportsWhereItPlays)
{
    test::clearTestHome();
    auto& bank = synth().model().sampleInstrumentBank;
    const int slot = bank.claimSlot (NodeUuid::generate());
    ASSERT_GE (slot, 0);
    // Twenty blocks long, so the voice is still sounding after the single block rendered below.
    const auto file = test::writeSignalFile (test::getTestHome().getChildFile ("Voices/sample.wav"), test::constantSignal (0.1f, 20 * rig.block), rig.rate);
    ASSERT_TRUE (bank.loadSample (slot, file));
    // The engine is brought in line with the bank after the sample is loaded and before the note
    // is queued.
    synth().model().sampleInstrumentEngine.syncVoices (bank);

    synth().model().sampleInstrumentEngine.queueNote (slot, 100);
    rig.render();
    tick();
    const auto voices = only ("stream/sampleInstrumentVoices")["voices"];
    ASSERT_EQ (voices.size(), 1);
    EXPECT_EQ (keysOf (voices[0]), juce::StringArray ({ "slot", "midiNote", "positionMs" }));
    EXPECT_EQ ((int) voices[0]["slot"], slot);
    // A note queued directly has no MIDI key behind it and reports -1.
    EXPECT_EQ ((int) voices[0]["midiNote"], -1) << "a preview";
    EXPECT_NEAR ((double) voices[0]["positionMs"], rig.block / rig.rate * 1000.0, 1.0e-3);
    test::clearTestHome();
}

// Puts peaks straight into the output scope, without audio, and reads them back as 20 * log10 of
// the peak.
TEST_F (StreamEvents, OutputLevelsAreDecibelsWithAFloorAndAClipFlag)
{
    struct Case
    {
        float peakL, peakR;
        double dbL, dbR;
        bool clip;
    };
    // 0.5 gives -6.0206 dB, and 2.0 gives +6.0206 because nothing caps the top. The clip flag is
    // set when either channel reaches 1.0, so 0.999 stays clear of it. Each row's levels differ
    // from those of the row before, which matters because an unchanged scope is not sent again.
    const Case cases[] {
        { 0.5f, 0.25f, -6.0206, -12.0412, false },
        { 1.0f, 0.0f, 0.0, -90.0, true },
        { 1.0e-6f, 2.0f, -90.0, 6.0206, true },
        { 3.0e-5f, 1.0e-7f, -90.0, -90.0, false },   // -90.46 dB stays at the floor
        { 0.999f, 0.999f, -0.0087, -0.0087, false },
    };
    for (const auto& c : cases)
    {
        synth().engine().outputScope.peakL = c.peakL;
        synth().engine().outputScope.peakR = c.peakR;
        tick();
        const auto level = only ("stream/scope")["outputLevel"];
        EXPECT_NEAR ((double) level["peakDbL"], c.dbL, 1.0e-3) << c.peakL;
        EXPECT_NEAR ((double) level["peakDbR"], c.dbR, 1.0e-3) << c.peakR;
        EXPECT_EQ ((bool) level["clip"], c.clip) << c.peakL;
    }
}

// Writes 100 samples more than the scope shows, so the oldest ones must fall out of view.
TEST_F (StreamEvents, TheScopeShowsEverySixteenthSampleOldestFirst)
{
    // The view starts at sample 100 and its last point is sample 100 + 16 * 255 = 4180. Whole
    // numbers divided by 4096 are exact as floats, which allows the comparison without a
    // tolerance.
    writeOutput (synth(), [] (int i) { return (float) i / 4096.0f; }, 4096 + 100);
    tick();
    const auto samples = decodeFloats (only ("stream/scope")["samples"]);
    ASSERT_EQ (samples.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ (samples[(size_t) i], (float) (100 + 16 * i) / 4096.0f) << i;
}

TEST_F (StreamEvents, AFullScaleSineReadsMinusTwelveDecibelsInItsBand)
{
    // 44 bins of the 2048-point analysis: exactly on a bin at each rate.
    struct Case
    {
        double rate;
        int band;
    };
    for (const auto& c : { Case { 48000.0, 17 }, Case { 96000.0, 20 } })
    {
        SCOPED_TRACE (c.rate);
        // The bands are laid out for the prepared rate, so it has to be set before the tone is
        // written and analysed.
        synth().prepareToPlay (c.rate, 512);
        // 1031.25 Hz at 48 kHz, in the 1000 Hz band, and 2062.5 Hz at 96 kHz, in the 2000 Hz band.
        // A tone between two bins would spread over both and read lower.
        const double hz = 44.0 * c.rate / 2048.0;
        writeOutput (synth(), sine (1.0, hz, c.rate));
        tick();
        const auto spectrum = only ("stream/eqZSpectrum");
        ASSERT_EQ (spectrum["freqHz"].size(), 31);
        ASSERT_EQ (spectrum["magnitudeDb"].size(), 31);
        // Ten bands to a decade over three decades, both ends included, make the 31 entries. Index
        // 17 is 1000 Hz and index 20 is 2000 Hz.
        EXPECT_EQ ((double) spectrum["freqHz"][0], 20.0);
        EXPECT_EQ ((double) spectrum["freqHz"][2], 31.5);
        EXPECT_EQ ((double) spectrum["freqHz"][30], 20000.0);
        // A quarter of full scale, about -12.04 dB, is the reading at both rates.
        EXPECT_NEAR ((double) spectrum["magnitudeDb"][c.band], 20.0 * std::log10 (0.25), 0.05);
        // Far from the tone only the window's side lobes remain.
        EXPECT_LT ((double) spectrum["magnitudeDb"][c.band - 8], -70.0);
        EXPECT_LT ((double) spectrum["magnitudeDb"][c.band + 8], -70.0);
    }
}

TEST_F (StreamEvents, TheOutputSpectrumWaitsForASignalAboveItsGate)
{
    struct Case
    {
        float amplitude;
        bool sent;
    };
    // The two amplitudes lie at about -75.4 and -74.4 dB, with the gate between them. Silence
    // comes last to show that the gate closes again after a signal has opened it.
    for (const auto& c : { Case { 1.7e-4f, false }, Case { 1.9e-4f, true }, Case { 0.0f, false } })
    {
        // The sign flips with each sample, so the peak equals the amplitude wherever the analysed
        // stretch begins.
        writeOutput (synth(), [&] (int i) { return i % 2 == 0 ? c.amplitude : -c.amplitude; });
        tick();
        EXPECT_EQ (sent ("stream/eqZSpectrum"), c.sent) << c.amplitude;
    }
}

TEST_F (StreamEvents, ModulationPhasesAndValuesArriveInTheirGrids)
{
    // One cell is set in each grid, away from the first, so that swapped dimensions or a wrong
    // stride would put the value at another index.
    auto& display = synth().engine().display.modulation;
    display.oscPhase[6][11] = 0.5f;
    display.chainPhase[2][5][3] = 0.75f;
    display.masterFxPhase[1][2] = 0.25f;
    display.modNodePhase[31][1] = 0.875f;
    display.oscEffective[0][1] = -3.0f;
    display.chainEffective[7][63][7] = 440.0f;
    display.masterFxEffective[7][0] = 2.0f;
    display.modNodeEffective[4][0] = 0.125f;

    tick();
    const auto phases = only ("stream/modPhase");
    struct Case
    {
        const char* key;
        size_t count;
        size_t index;
        float value;
    };
    // Grids are flattened with the last index running fastest. Chain 2, node 5, parameter 3 lands
    // at (2 * 64 + 5) * 8 + 3 = 1067, and the last cell of the chain grid at 4095. Effective
    // values are sent as they are, outside 0 to 1 too, such as 440 and -3.
    const Case cases[] {
        { "oscParam", 96, 6 * 12 + 11, 0.5f },
        { "chain", 4096, (2 * 64 + 5) * 8 + 3, 0.75f },
        { "masterFxParam", 64, 1 * 8 + 2, 0.25f },
        { "modNode", 128, 31 * 4 + 1, 0.875f },
        { "oscParamEffective", 96, 1, -3.0f },
        { "chainEffective", 4096, 4095, 440.0f },
        { "masterFxEffective", 64, 56, 2.0f },
        { "modNodeEffective", 128, 16, 0.125f },
    };
    juce::StringArray keys;
    for (const auto& c : cases)
    {
        keys.add (c.key);
        const auto values = decodeFloats (phases[c.key]);
        ASSERT_EQ (values.size(), c.count) << c.key;
        // Cells that were not set must be exactly zero, so a value written twice is caught as
        // well.
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ (values[i], i == c.index ? c.value : 0.0f) << c.key << " " << i;
    }
    // The keys must also come in the order of the table.
    EXPECT_EQ (keysOf (phases), keys);
}

TEST_F (StreamEvents, DynamicsMetersListTheMasterSlotsThenTheChainNodesOfTheirType)
{
    // The gain nodes only shift the positions, so that the reported indices cannot be right by
    // chance.
    setChain (masterRackChainIndex, { makeGainNode(), makeVintageCompressorZNode(), makeVintageLimiterZNode() });
    setChain (1, { makeGainNode(), makeGainNode(), makeGainNode(), makeGainNode(), makeVintageCompressorZNode() });
    auto& display = synth().engine().display;
    // The three values of a meter are left input, right input and gain reduction, in that order.
    // Master meters are found by slot, chain meters by chain and then node.
    display.vczMasterMeters[1][0] = -10.0f;
    display.vczMasterMeters[1][1] = -11.0f;
    display.vczMasterMeters[1][2] = 0.5f;
    display.vczChainMeters[1][4][0] = -20.0f;
    display.vczChainMeters[1][4][1] = -21.0f;
    display.vczChainMeters[1][4][2] = 3.5f;
    display.vlimMasterMeters[2][0] = -1.0f;
    display.vlimMasterMeters[2][1] = -2.0f;
    display.vlimMasterMeters[2][2] = 1.25f;

    tick();
    // A master entry has oscIdx -1 and repeats its slot in masterFxSlot; a chain entry leaves that
    // key out.
    EXPECT_EQ (oneLineJson (at (only ("stream/vczMeters"), "nodes")),
               "[{\"oscIdx\": -1, \"nodeIdx\": 1, \"masterFxSlot\": 1, \"inDbL\": -10.0, \"inDbR\": -11.0, \"grDb\": 0.5}, "
               "{\"oscIdx\": 1, \"nodeIdx\": 4, \"inDbL\": -20.0, \"inDbR\": -21.0, \"grDb\": 3.5}]");
    EXPECT_EQ (oneLineJson (at (only ("stream/vlimZMeters"), "nodes")),
               "[{\"oscIdx\": -1, \"nodeIdx\": 2, \"masterFxSlot\": 2, \"inDbL\": -1.0, \"inDbR\": -2.0, \"grDb\": 1.25}]");

    // A slot behind the rack's count is not metered; no node of the type, no event.
    synth().model().masterFxSlots.slotCount = 2;
    // A count of 2 keeps slots 0 and 1, so the compressor in slot 1 still reports and the limiter
    // in slot 2 does not. Emptying chain 1 takes the other compressor away, which leaves one
    // entry.
    setChain (1, {});
    tick();
    EXPECT_FALSE (sent ("stream/vlimZMeters"));
    EXPECT_EQ (at (only ("stream/vczMeters"), "nodes").size(), 1);
}

TEST_F (StreamEvents, NodeTapsSendTheirLastRingOnlyWhileItsPeakPassesTheGate)
{
    setChain (0, { makeGainNode(), makeTwinDelayGNode(), node (NodeType::Oscilloscope) });
    // A delay in the master rack as well: the single entry expected below shows that only the one
    // in the chain is tapped.
    setChain (masterRackChainIndex, { makeTwinDelayGNode() });
    // Rings are found by chain and then node, the same pair the events report as oscIdx and
    // nodeIdx.
    auto& delayRing = synth().engine().display.nodeMeterRings[0][1];
    auto& scopeRing = synth().engine().display.nodeMeterRings[0][2];

    // Below the gate: a decayed tap sends nothing.
    for (int i = 0; i < 300; ++i)
        delayRing.push (2.9e-4f), scopeRing.push (2.9e-4f);
    // 2.9e-4 is about -70.8 dB. The delay's scope and spectrum and the scope node all stay silent
    // at that level.
    tick();
    for (const char* quiet : { "stream/tdlyScope", "stream/tdlySpectrum", "stream/scopeNode" })
        EXPECT_FALSE (sent (quiet)) << quiet;

    // 1500 samples: the ring keeps the last 1024, oldest first.
    for (int i = 0; i < 1500; ++i)
        delayRing.push ((float) i / 1500.0f), scopeRing.push (-(float) i / 1500.0f);
    // The oldest sample still held is number 1500 - 1024 = 476, so the steady values pushed before
    // are gone from the ring.
    tick();
    const auto delayTaps = at (only ("stream/tdlyScope"), "nodes");
    ASSERT_EQ (delayTaps.size(), 1);
    EXPECT_EQ ((int) delayTaps[0]["oscIdx"], 0);
    EXPECT_EQ ((int) delayTaps[0]["nodeIdx"], 1);
    const auto samples = decodeFloats (delayTaps[0]["samples"]);
    ASSERT_EQ (samples.size(), 1024u);
    for (int k = 0; k < 1024; ++k)
        ASSERT_EQ (samples[(size_t) k], (float) (1500 - 1024 + k) / 1500.0f) << k;

    const auto scopeTaps = at (only ("stream/scopeNode"), "nodes");
    ASSERT_EQ (scopeTaps.size(), 1);
    EXPECT_EQ ((int) scopeTaps[0]["nodeIdx"], 2);
    // This ring holds negative samples only, so the gate must go by magnitude for the event to be
    // sent at all.
    EXPECT_EQ (decodeFloats (scopeTaps[0]["samples"]).back(), -1499.0f / 1500.0f);

    // The spectrum comes from the same tap but is an event of its own, with the 31 bands of the
    // output spectrum in place of samples.
    const auto spectra = at (only ("stream/tdlySpectrum"), "nodes");
    ASSERT_EQ (spectra.size(), 1);
    EXPECT_EQ (keysOf (spectra[0]), juce::StringArray ({ "oscIdx", "nodeIdx", "freqHz", "magnitudeDb" }));
    EXPECT_EQ (spectra[0]["magnitudeDb"].size(), 31);
}

TEST_F (StreamEvents, TheBandsOfAToneStandOutOfTheirNeighbours)
{
    // The 1024-point analysis of the node taps: a tone on a bin reads -12 dB in its band; with no
    // rate from the host yet the bands sit as for 48 kHz.
    ThirdOctaveBands bands (10);
    // The 10 given to the constructor is the power of two: 2^10 = 1024 samples for one analysis.
    std::vector<float> tone (1024);
    const double hz = 40.0 * 48000.0 / 1024.0;   // 1875 Hz: the 2000 Hz band
    for (int i = 0; i < 1024; ++i)
        tone[(size_t) i] = (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / 48000.0);
    const auto& db = bands.analyse (tone.data(), 0.0);
    // The same -12 dB as in the 2048-point analysis of the output, so the reading does not depend
    // on the length.
    EXPECT_NEAR (db[20], -12.04, 0.05);
    EXPECT_LT (db[10], -60.0);
    // Silence reads as a finite floor of -180 dB, not as the minus infinity a logarithm of zero
    // would give.
    for (float v : bands.analyse (std::vector<float> (1024, 0.0f).data(), 48000.0))
        EXPECT_EQ (v, -180.0f);
}

TEST_F (StreamEvents, ARenderedNoteReachesTheScopesAndTheSpectrum)
{
    auto& model = synth().model().graphModel;
    // The default connections are dropped and the oscillator is led through the one chain node to
    // the output, so the tap and the output carry the same note.
    model.edges.clear();
    model.addEdge ({ {}, "osc-0", 0, "chain-0-0", 0, -1, {} });
    model.addEdge ({ {}, "chain-0-0", 0, "master-out", 0, -1, {} });
    setChain (0, { node (NodeType::Oscilloscope) });

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 120), 0);
    std::vector<float> rendered;
    // 20 blocks of 512 are 10240 samples, more than the 4096 in the scope's view and the 1024 in a
    // tap.
    for (int b = 0; b < 20; ++b)
    {
        block.clear();
        synth().processBlock (block, midi);
        // Without this the note would be struck again in the following blocks.
        midi.clear();
        rendered.insert (rendered.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
    }
    // Stops here if the synth stayed silent, since the stream checks below would then fail for the
    // wrong reason.
    ASSERT_GT (test::rms (rendered), 0.01);

    tick();
    const auto level = only ("stream/scope")["outputLevel"];
    // The peaks are those of the latest block, so only the last 512 rendered samples are compared.
    EXPECT_NEAR ((double) level["peakDbL"], test::toDb (test::peak (rendered.data() + rendered.size() - 512, 512)), 0.01);
    const auto taps = at (only ("stream/scopeNode"), "nodes");
    ASSERT_EQ (taps.size(), 1);
    const auto tapped = decodeFloats (taps[0]["samples"]);
    EXPECT_GT (test::rms (tapped), 0.01);
    // A4 lands in the 400 Hz band of the output's spectrum, above its neighbours.
    const auto spectrum = only ("stream/eqZSpectrum")["magnitudeDb"];
    // Index 13 is the 400 Hz band, which holds 440 Hz. Its rivals are 125 Hz at index 8 and 1250
    // Hz at index 18. The upper one takes in the third harmonic at 1320 Hz, so the fundamental has
    // to stand 20 dB, a factor of ten, above that too.
    EXPECT_GT ((double) spectrum[13], (double) spectrum[8] + 20.0);
    EXPECT_GT ((double) spectrum[13], (double) spectrum[18] + 20.0);
}
} // namespace
} // namespace lumivarex

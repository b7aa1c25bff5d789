// The voices render the routing plan a block at a time; walking it one sample at a time is the
// reference. For a table of patches, two processors built alike play the same performance, one
// each way, and must give the same samples.

#include "engine/ProcessorTestRig.h"

#include "dsp/blocks/SimdDispatch.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "support/DrawnShapes.h"
#include "support/InstructionSets.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace lumivarex
{
namespace
{
using test::ProcessorRig;

// Adds one connection to the graph model and does nothing else. The patches make all their edits
// first, and the tests then call compileGraphPlan once to turn the edges into a routing plan.
void edge (ProcessorRig& rig, const juce::String& from, const juce::String& to, const juce::String& toHandle = {},
           int fromPort = 0, int toPort = 0)
{
    GraphEdge e;
    e.fromId = from;
    e.toId = to;
    e.toHandle = toHandle;
    e.fromPort = fromPort;
    e.toPort = toPort;
    rig->model().graphModel.addEdge (e);
}

// Values fill p from index 0 and the parameters after them keep NodeRecord's own defaults, so {
// 0.4f } sets p[0] alone. The list must not be longer than p, since the loop does not check.
// Unless told otherwise the node is not a mix point.
NodeRecord node (int type, std::initializer_list<float> values = {}, bool mixPoint = false)
{
    NodeRecord r;
    r.id = NodeUuid::generate();
    r.type = type;
    int i = 0;
    for (float v : values)
        r.p[i++] = v;
    r.useMixPoint = mixPoint;
    return r;
}

// Takes the record by value and clears the flag in that copy. A factory may hand out a node
// already marked as a mix point, which would run once for all voices; this puts it back into each
// voice's own walk, which is what the comparison is about.
NodeRecord perVoice (NodeRecord r)
{
    r.useMixPoint = false;
    return r;
}

// Oscillator osc feeds its chain of `records` in a row, into the master output.
void chainToMaster (ProcessorRig& rig, int osc, const std::vector<NodeRecord>& records)
{
    // The node count is set before nodes are indexed, and the commit comes after the last one is
    // written.
    auto& chain = getChainForEdit (rig->model(), osc);
    chain.setNodeCount ((int) records.size());
    juce::String previous = makeOscNodeId (osc);
    for (size_t n = 0; n < records.size(); ++n)
    {
        // Edges name a node by its place in the chain, not by the id stored in its record. Three
        // records on oscillator 0 give osc-0 to chain-0-0 to chain-0-1 to chain-0-2, and the last
        // edge below goes to the master output. With no records the oscillator is wired straight
        // to the master.
        chain.nodes[n] = records[n];
        edge (rig, previous, makeChainNodeId (osc, (int) n));
        previous = makeChainNodeId (osc, (int) n);
    }
    commitChainEdit (rig->model(), osc, chain);
    edge (rig, previous, masterOutNodeId);
}

void oscillator (ProcessorRig& rig, int osc, int tab, float pos, int unison = 1, float level = 0.5f)
{
    // Parameter names count oscillators from 1 while the graph ids count from 0, so osc 0 sets
    // "osc_1_level" and is "osc-0" in the edges.
    const std::string prefix = "osc_" + std::to_string (osc + 1) + "_";
    rig.setParameter ((prefix + "level").c_str(), level);
    rig.setParameter ((prefix + "shapeTab").c_str(), (float) tab);
    rig.setParameter ((prefix + "shapePos").c_str(), pos);
    rig.setParameter ((prefix + "unison").c_str(), (float) unison);
}

// Both osc and slot count from 0 here and from 1 in the parameter names: osc 0, slot 1 sets
// "osc_1_warp2Mode". The source of a modulating warp is a separate matter, added by warpSource;
// without one the oscillator modulates itself.
void warp (ProcessorRig& rig, int osc, int slot, int mode, float amount, float var = 0.3f, float spread = 0.0f)
{
    const std::string prefix = "osc_" + std::to_string (osc + 1) + "_warp" + std::to_string (slot + 1);
    rig.setParameter ((prefix + "Mode").c_str(), (float) mode);
    rig.setParameter ((prefix + "Amount").c_str(), amount);
    rig.setParameter ((prefix + "Var").c_str(), var);
    rig.setParameter ((prefix + "Spread").c_str(), spread);
}

// A warp-source connection, made as a parameter edge so that it adds no step input to the plan.
void warpSource (ProcessorRig& rig, int from, int to, int slot)
{
    // The direction is modulator to carrier: from is the oscillator that is read, to is the one
    // whose warp slot reads it.
    GraphEdge e;
    e.fromId = makeOscNodeId (from);
    e.toId = makeOscNodeId (to);
    e.toHandle = slot == 0 ? "warp1-src-in" : "warp2-src-in";
    e.toParamIdx = 0;
    rig->model().graphModel.addEdge (e);
}

// The shape rises from 0 to 100 at the halfway point and falls back to 0, so its two ends meet and
// a repeat makes no jump. The modulation keeps moving through a block, which shows up a render
// that holds a value where the walk would update it.
KnobModSettings triangleLfo (float intervalMs, bool global = false, bool onNote = false)
{
    KnobModSettings m;
    m.enabled = true;
    m.type = KnobModSettings::typeLfo;
    m.intervalMs = intervalMs;
    m.globalMode = global;
    m.activateOnNote = onNote;
    m.shapeTab = KnobModSettings::shapeCustom;
    m.setPointCount (3);
    // The point count is set first, then the three points are written.
    m.points[0] = { 0.0f, 0.0f };
    m.points[1] = { 50.0f, 100.0f };
    m.points[2] = { 100.0f, 0.0f };
    return m;
}

// Notes reach their sustain within a few milliseconds, and released ones fall idle while their
// delay still rings: chunks where the amp envelope holds one value.
void heldEnvelope (ProcessorRig& rig)
{
    // The delay sits after the oscillator so that there is still something to render once the
    // short release has ended.
    chainToMaster (rig, 0, { makeDelayNode ({ 40.0f, 0.5f, 0.4f }) });
    rig.setParameter ("env_1_attack", 0.001f);
    rig.setParameter ("env_1_decay", 0.01f);
    rig.setParameter ("env_1_sustain", 0.6f);
    rig.setParameter ("env_1_release", 0.005f);
}

// The build function runs once on each of two processors that must end up alike, so it has to be
// deterministic. It leaves compiling the plan to the test. The name is more than a label: the
// first test looks for "no master output" and skips its loudness check there.
struct Patch
{
    const char* name;
    std::function<void (ProcessorRig&)> build;
};

std::vector<Patch> patches()
{
    return {
        { "default sine", [] (ProcessorRig& rig) { edge (rig, "osc-0", "master-out"); } },
        { "envelope held, tails past it", heldEnvelope },

        { "eight oscillators, blends and unison", [] (ProcessorRig& rig)
          {
              for (int o = 0; o < numOscillators; ++o)
              {
                  // For oscillators 0 to 7 the unison counts come out as 1, 4, 7, 2, 5, 8, 3, 6,
                  // so each size from 1 to 8 occurs once. The tabs cycle through 0 to 3, and the
                  // position climbs to 0.91 at oscillator 7.
                  oscillator (rig, o, o % 4, 0.13f * (float) o, 1 + (o * 3) % 8, 0.3f);
                  edge (rig, makeOscNodeId (o), "master-out");
              }
          } },

        { "warps, FM chains and cycles", [] (ProcessorRig& rig)
          {
              for (int o = 0; o < 6; ++o)
              {
                  oscillator (rig, o, o % 4, 0.2f, o % 3 + 1, 0.3f);
                  edge (rig, makeOscNodeId (o), "master-out");
              }
              warp (rig, 0, 0, 33, 0.6f);   // FM from oscillator 1, which does not read back
              warpSource (rig, 1, 0, 0);
              // A second warp on the same oscillator, in slot 1 and with a spread, so that the
              // modulated signal passes through another warp.
              warp (rig, 0, 1, 5, 0.4f, 0.2f, 0.5f);
              warp (rig, 1, 0, 34, 0.5f);   // PM from its own output
              // In a cycle neither oscillator can be rendered for a whole block before the other,
              // because each needs the other's output on the way. The two directions use different
              // slots, 0 on oscillator 2 and 1 on oscillator 3.
              warp (rig, 2, 0, 33, 0.7f);   // 2 and 3 modulate each other
              warpSource (rig, 3, 2, 0);
              warp (rig, 3, 1, 35, 0.8f);
              warpSource (rig, 2, 3, 1);
              warp (rig, 4, 0, 36, 0.9f);   // ring by oscillator 5, switched off below
              warpSource (rig, 5, 4, 0);
              warp (rig, 4, 1, 17, 0.5f);
              warp (rig, 5, 0, 22, 0.7f);
              warp (rig, 5, 1, 15, 0.6f);
              // Oscillator 5 keeps its edge to the master, its two warps and its role as
              // oscillator 4's source while it is off, so both ways of rendering must treat a
              // disabled source alike.
              rig->model().setOscEnabled (5, false);
          } },

        { "noise and drawn waves", [] (ProcessorRig& rig)
          {
              // Noise can be compared only if both processors draw the same random sequence, and
              // draw from it equally often. A block render that took one value too many would
              // drift away from the walk.
              oscillator (rig, 0, Oscillator::tabNoise, 0.5f);
              oscillator (rig, 1, Oscillator::tabNoise, 0.95f, 1, 0.4f);
              oscillator (rig, 2, Oscillator::tabCustom, 0.0f, 3);
              // The drawn wave begins and ends at 0, so it has no step where one cycle meets the
              // next.
              rig->model().oscData.setOscCustomShape (2, test::drawnShape ({ { 0.0f, 0.0f }, { 0.3f, 1.0f }, { 0.7f, -1.0f }, { 1.0f, 0.0f } }));
              for (int o = 0; o < 3; ++o)
                  edge (rig, makeOscNodeId (o), "master-out");
          } },

        { "classic nodes", [] (ProcessorRig& rig)
          {
              oscillator (rig, 0, 3, 0.0f, 2);
              // The nodes sit in one row, so a difference in an early one is carried through those
              // after it. The figures in the braces replace the leading parameters of each node.
              chainToMaster (rig, 0, { makeGainNode ({ 0.9f }), makeFilterNode ({ 3000.0f, 0.4f }),
                                       node (NodeType::WaveShaper, { 0.4f }), node (NodeType::Panner, { -0.3f }),
                                       makeCompressorNode ({ -12.0f, 4.0f, 0.005f, 0.1f }), node (NodeType::Oscilloscope),
                                       perVoice (makeReverbNode ({ 0.3f })), makeDelayNode ({ 120.0f, 0.4f, 0.3f }),
                                       node (NodeType::Distortion, { 4.0f, 0.5f }), makeChorusNode ({ 1.5f, 0.5f, 0.4f }) });
          } },

        { "K family", [] (ProcessorRig& rig)
          {
              oscillator (rig, 0, 2, 0.3f, 3);
              // The delay and reverb are forced into the voices; the other nodes keep whatever
              // mix-point setting their factories give them.
              chainToMaster (rig, 0, { perVoice (makeDelayKNode()), perVoice (makeReverbKNode()), makeStereoKNode(),
                                       makeThreeBandEqKNode(), makeChorusKNode(), makeCompressorKNode(),
                                       makeDistortionKNode(), makeDynamicsKNode(), makeSaturationKNode(),
                                       makeFilterKNode ({ 0.0f, 4000.0f, 0.7f, 0.0f, 2.0f }), makeFlangerKNode ({ 2.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.3f, 0.5f }) });
          } },

        { "Z and G families, harmonizer", [] (ProcessorRig& rig)
          {
              oscillator (rig, 0, 1, 0.5f);
              oscillator (rig, 1, 3, 0.0f);
              chainToMaster (rig, 0, { makeEqualizerZNode(), perVoice (makeMaximizerZNode()),
                                       perVoice (makeVintageCompressorZNode()), perVoice (makeVintageLimiterZNode()),
                                       perVoice (makeHarmonicSynthGNode()), perVoice (makeTapeEchoGNode()),
                                       perVoice (makeHarmonizerNode()) });
              // The last two nodes come from node(), which already leaves useMixPoint false, so
              // they need no perVoice.
              chainToMaster (rig, 1, { perVoice (makeTwinDelayGNode()), perVoice (makeShimmerGNode()),
                                       perVoice (makeNoiseTailReverbGNode()), perVoice (makePsycheDelayGNode()),
                                       perVoice (makeCharacterDelayGNode()), perVoice (makeModulatedFdnReverbGNode()),
                                       node (NodeType::MulhollandDriveG), node (NodeType::RuvorirReverbG) });
          } },

        { "splits and joins", [] (ProcessorRig& rig)
          {
              oscillator (rig, 0, 3, 0.0f);
              oscillator (rig, 1, 0, 0.6f);
              auto split = node (NodeType::FxSplitV2);
              split.fxs_mode = 3;
              auto& chain = getChainForEdit (rig->model(), 0);
              // This one chain holds two separate routes: nodes 0 to 4 are the split, its three
              // branches and the join, fed by oscillator 0, while node 5 is fed by oscillator 1. A
              // place in the chain does not by itself connect a node to its neighbour; the edges
              // do.
              chain.setNodeCount (6);
              chain.nodes[0] = split;
              chain.nodes[1] = makeGainNode ({ 0.5f });
              chain.nodes[2] = makeFilterNode ({ 800.0f });
              chain.nodes[3] = node (NodeType::WaveShaper, { 0.7f });
              chain.nodes[4] = node (NodeType::FxJoin);
              chain.nodes[5] = node (NodeType::StereoSplitter, { 0.2f });
              commitChainEdit (rig->model(), 0, chain);
              edge (rig, "osc-0", "chain-0-0");
              // Wired by hand, since chainToMaster can only make a row. Branch b leaves output
              // port b of the split and enters input port b of the join: for b = 1 that is
              // chain-0-0 port 1, then chain-0-2, then chain-0-4 port 1.
              for (int b = 0; b < 3; ++b)
              {
                  edge (rig, "chain-0-0", makeChainNodeId (0, 1 + b), {}, b, 0);
                  edge (rig, makeChainNodeId (0, 1 + b), "chain-0-4", {}, 0, b);
              }
              edge (rig, "chain-0-4", "master-out");
              edge (rig, "osc-1", "chain-0-5");
              // Both outputs of the splitter go to the same master input, which also takes the
              // join and the dry oscillator 1. The master therefore sums four connections, two of
              // them from different ports of one node.
              edge (rig, "chain-0-5", "master-out", {}, 0, 0);
              edge (rig, "chain-0-5", "master-out", {}, 1, 0);
              edge (rig, "osc-1", "master-out");
          } },

        { "knob, oscillator and matrix modulation", [] (ProcessorRig& rig)
          {
              oscillator (rig, 0, 3, 0.2f, 4);
              oscillator (rig, 1, 1, 0.0f);
              auto filter = makeFilterNode ({ 1500.0f, 0.3f });
              // The three nodes differ in how their modulation runs: the filter's is per voice
              // with a reduced weight, the gain's is global, and the shaper's is set to start with
              // the note.
              filter.paramMods[0] = triangleLfo (300.0f);
              filter.paramMods[0].weight = 0.8f;
              auto gain = makeGainNode ({ 0.8f });
              gain.paramMods[0] = triangleLfo (700.0f, true);
              auto shaper = node (NodeType::WaveShaper, { 0.2f });
              shaper.paramMods[0] = triangleLfo (90.0f, false, true);
              chainToMaster (rig, 0, { filter, gain, shaper });
              edge (rig, "osc-1", "master-out");

              // This is a copy, so the changes reach the model only through setOscParamMods below.
              auto mods = rig->model().oscData.getOscParamMods (1);
              mods[1] = triangleLfo (250.0f);   // pitch
              mods[3] = triangleLfo (400.0f);   // shape position
              mods[5] = triangleLfo (150.0f, true);   // warp 1 amount
              rig->model().oscData.setOscParamMods (1, mods);
              // Gives warp 1 a mode, so that the modulation of its amount set above has a warp to
              // act on.
              warp (rig, 1, 0, 3, 0.2f);

              rig->model().modConnections = { { modSourceLfo0, modTargets::filterCutoff, 0.3f, 0, true },
                                      { modSourceVelocity, modTargets::ampLevel, -0.2f, 1, false } };
              // Publishing follows the assignment, so that both connections are in the list when
              // it is published.
              rig->model().publishModConnections();
              rig.setParameter ("flt_1_cutoff", 2000.0f);
              rig.setParameter ("flt_1_res", 0.6f);
          } },

        { "mix points and master-rate steps", [] (ProcessorRig& rig)
          {
              oscillator (rig, 0, 3, 0.0f, 2);
              oscillator (rig, 1, 2, 0.0f);
              chainToMaster (rig, 0, { makeFilterNode ({ 2500.0f }), makeGainNode ({ 0.7f }), makeDelayNode ({ 80.0f, 0.5f, 0.4f }) });
              // chainToMaster has already committed the row, so the chain is opened again to mark
              // its middle node and committed a second time. With the Gain as the mix point, the
              // row has a step before it and a step after it.
              auto& chain = getChainForEdit (rig->model(), 0);
              chain.nodes[1].useMixPoint = true;
              commitChainEdit (rig->model(), 0, chain);
              chainToMaster (rig, 1, { makeGainNode ({ 0.5f }) });
          } },

        { "no master output", [] (ProcessorRig& rig) { edge (rig, "osc-0", "chain-0-0"); } },
        { "a step after the output sums other sources", [] (ProcessorRig& rig)
          {
              // The output sums oscillators 0 and 1; a Gain that runs after it in the plan sums
              // 0 and 2. The output once came out as the Gain's input sum.
              oscillator (rig, 1, 3, 0.0f);
              oscillator (rig, 2, 1, 0.5f);
              auto& chain = getChainForEdit (rig->model(), 2);
              chain.setNodeCount (1);
              // Kept per voice so that the Gain belongs to the same walk as the output's sum. No
              // edge leaves chain-2-0, so nothing it computes, oscillator 2 included, may be
              // heard.
              chain.nodes[0] = perVoice (makeGainNode ({ 0.5f }));
              commitChainEdit (rig->model(), 2, chain);
              edge (rig, "osc-0", "chain-2-0");
              edge (rig, "osc-0", "master-out");
              edge (rig, "osc-1", "master-out");
              edge (rig, "osc-2", "chain-2-0");
          } },
    };
}

// A performance over host blocks of many lengths: chords, notes starting and ending inside blocks,
// bends, pressure, stolen voices and released tails.
std::vector<std::pair<int, juce::MidiBuffer>> performance()
{
    std::vector<std::pair<int, juce::MidiBuffer>> blocks;
    // The lengths include a single sample, several that are no multiple of a small power of two,
    // such as 37, 129 and 333, and 700, 1024 and 2048, which exceed the 512 the rigs are built
    // with.
    const int lengths[] { 512, 480, 37, 512, 1024, 256, 1, 300, 512, 700, 64, 512, 512, 129, 512, 512, 2048, 512, 333, 512 };
    int b = 0;
    for (int length : lengths)
    {
        juce::MidiBuffer m;
        // The remainder keeps the event inside its block: block 3 gives 291 of 512, block 9 gives
        // 873 % 700 = 173, and the one-sample block can only give 0.
        const int at = (b * 97) % std::max (1, length);
        // Blocks 0, 3, 6 and so on to 18 start notes 48, 63, 54, 69, 60, 51 and 66. The velocity
        // reaches 114 in block 18, still within MIDI's 127.
        if (b % 3 == 0)
            m.addEvent (juce::MidiMessage::noteOn (1, 48 + (b * 5) % 24, (juce::uint8) (60 + b * 3)), at);
        // Together with note 48 from block 0 this chord makes five notes, the voice limit the test
        // sets, so the next note, in block 3, is the sixth.
        if (b == 1)
            for (int note : { 60, 64, 67, 71 })
                m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), std::min (length - 1, 11));
        // Works out the note number of block b - 2. Block 2 thus ends note 48 and block 10 ends
        // the chord's 64, while blocks 6 and 18 name 68 and 56, which were not started, so a
        // note-off with nothing to end is played too.
        if (b % 4 == 2)
            m.addEvent (juce::MidiMessage::noteOff (1, 48 + ((b - 2) * 5) % 24), at);
        // The wheel's centre is 8192, so 12000 bends upwards by a little under half the range. It
        // is not brought back, and later notes start already bent.
        if (b == 5)
            m.addEvent (juce::MidiMessage::pitchWheel (1, 12000), at);
        if (b == 9)
            m.addEvent (juce::MidiMessage::channelPressureChange (1, 90), at);
        // Block 12 also starts note 60 at this same sample. JUCE keeps events at one position in
        // the order they were added, so the note begins and is released at once.
        if (b == 12)
            for (int note : { 60, 64 })
                m.addEvent (juce::MidiMessage::noteOff (1, note), at);
        blocks.emplace_back (length, m);
        ++b;
    }
    return blocks;
}

// Every value of the display block's modulation rows, in order.
std::vector<float> modulationRows (const SynthProcessor& p)
{
    // The nested rows are flattened in a fixed order, so two results can be compared element by
    // element.
    std::vector<float> rows;
    const auto& m = p.engine().display.modulation;
    for (const auto* grid : { &m.oscPhase, &m.oscEffective })
        for (const auto& row : *grid)
            for (const auto& v : row)
                rows.push_back (v.load());
    for (const auto* grid : { &m.chainPhase, &m.chainEffective })
        for (const auto& osc : *grid)
            for (const auto& node : osc)
                for (const auto& v : node)
                    rows.push_back (v.load());
    return rows;
}

double maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    // Different lengths start from a difference no tolerance accepts, so a missing or extra sample
    // fails the test even when the shared part agrees. Two empty lists give 0, which is one reason
    // the tests also check the level.
    double worst = a.size() == b.size() ? 0.0 : 1.0e9;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, (double) std::abs (a[i] - b[i]));
    return worst;
}
} // namespace

TEST (BlockRender, GivesTheSamplesOfTheSampleBySampleWalk)
{
    for (const auto& patch : patches())
    {
        // Both rigs get the same construction, patch, voice limit and events; setSampleBySample is
        // the one thing that differs.
        ProcessorRig reference (48000.0, 512, false), blocks (48000.0, 512, false);
        reference->engine().voiceManager.setSampleBySample (true);
        for (auto* rig : { &reference, &blocks })
        {
            // The patch is built before the plan is compiled, so that its nodes and edges are in
            // it.
            patch.build (*rig);
            (*rig)->model().compileGraphPlan();
            (*rig)->engine().voiceManager.setVoiceLimit (5);   // the sixth note steals
        }

        std::vector<float> expected[2], got[2];
        for (auto& [length, midi] : performance())
        {
            // Each processor gets a fresh copy, because render takes a buffer it may change and
            // the second one must see the same events as the first.
            auto midiCopy = midi;
            reference.render (midiCopy, &expected[0], &expected[1], length);
            midiCopy = midi;
            blocks.render (midiCopy, &got[0], &got[1], length);
        }

        const double worst = std::max (maxDifference (expected[0], got[0]), maxDifference (expected[1], got[1]));
        std::printf ("[ equality ] %-40s largest difference %.3g, level %.3g\n", patch.name, worst, test::rms (expected[0]));
        // A tolerance of 1e-6 is 120 dB below full scale: it allows for rounding but not for a
        // modulation step or an event landing on another sample.
        EXPECT_LE (worst, 1.0e-6) << patch.name;
        // The modulation display shows the same values.
        EXPECT_EQ (modulationRows (*reference), modulationRows (*blocks)) << patch.name;
        // Two silent outputs would agree perfectly and prove nothing, so a patch must be audible.
        // The one without a route to the master is excused.
        if (std::string (patch.name) != "no master output")
        {
            EXPECT_GT (test::rms (expected[0]), 1.0e-3) << patch.name << " makes no sound to compare";
        }
    }
}

// The wide paths (oscillators, the Filter node and the voice filter in lanes of four, eight or
// sixteen, voices a step at a time side by side) on every instruction set this processor has,
// the plain x86-64 one included, against the sample-by-sample walk, with enough voices to fill
// several groups of lanes: each path gives the plain path's samples bit for bit.
TEST (BlockRender, EveryInstructionSetGivesTheSamplesOfTheWalkWithManyVoices)
{
    const Patch wide[] {
        { "default sine", [] (ProcessorRig& rig) { edge (rig, "osc-0", "master-out"); } },
        { "envelope held, tails past it", heldEnvelope },
        { "two saws through four Filters each", [] (ProcessorRig& rig)
          {
              for (int o = 0; o < 2; ++o)
              {
                  oscillator (rig, o, 3, 0.0f);
                  // The filters in each row are of one type, and three of the four share the same
                  // setting, with the odd one in third place. A filter that took its neighbour's
                  // setting or state would change the result.
                  chainToMaster (rig, o, { node (NodeType::Filter, { 2000.0f }), node (NodeType::Filter, { 2000.0f }),
                                           node (NodeType::Filter, { 900.0f, 0.0f, 1.0f }), node (NodeType::Filter, { 2000.0f }) });
              }
          } },
    };
    const auto levels = test::instructionSetLevels();
    std::printf ("[ equality ] this processor runs %d of the 3 instruction-set paths\n", (int) levels.size());

    for (const auto& patch : wide)
    {
        // The reference is rendered once per patch, outside the instruction-set limit, and serves
        // for each level below.
        ProcessorRig reference (48000.0, 512, false);
        reference->engine().voiceManager.setSampleBySample (true);
        patch.build (reference);
        reference->model().compileGraphPlan();
        juce::MidiBuffer chord;
        // Forty different notes, 30 to 69, with velocities 40 to 79, go round the 16 channels and
        // start 7 samples apart. The last starts at 39 * 7 = 273, inside the first block. As no
        // two voices are alike, samples that end up in the wrong lane show as a difference.
        for (int v = 0; v < 40; ++v)
            chord.addEvent (juce::MidiMessage::noteOn (1 + v % 16, 30 + v, (juce::uint8) (40 + v)), v * 7);
        std::vector<float> expected[2];
        for (int b = 0; b < 12; ++b)
        {
            auto midi = b == 0 ? chord : juce::MidiBuffer {};
            reference.render (midi, &expected[0], &expected[1], 512);
        }

        // Filled when the loop reaches the baseline level, yet compared at every level, so
        // instructionSetLevels has to list the baseline first. A level ahead of it would be
        // compared with empty vectors and fail.
        std::vector<float> plain[2];   // the x86-64 path's samples, which every wider path gives bit for bit
        for (auto level : levels)
        {
            // Declared before the rig, so the limit already holds while the processor is built,
            // stays in force through the rendering, and is lifted after the rig is destroyed.
            const simd::ScopedLimit limit (level);
            ProcessorRig blocks (48000.0, 512, false);
            patch.build (blocks);
            blocks->model().compileGraphPlan();
            std::vector<float> got[2];
            for (int b = 0; b < 12; ++b)
            {
                auto midi = b == 0 ? chord : juce::MidiBuffer {};
                blocks.render (midi, &got[0], &got[1], 512);
            }
            // Two separate demands: within 1e-6 of the walk here, and exact equality with the
            // baseline path below, where no rounding difference is allowed.
            const double worst = std::max (maxDifference (expected[0], got[0]), maxDifference (expected[1], got[1]));
            std::printf ("[ equality ] %-40s level %d: largest difference %.3g, level %.3g\n", patch.name, (int) level,
                         worst, test::rms (expected[0]));
            EXPECT_LE (worst, 1.0e-6) << patch.name << " at instruction-set level " << (int) level;
            if (level == simd::Level::baseline)
                for (int c = 0; c < 2; ++c)
                    plain[c] = got[c];
            EXPECT_TRUE (got[0] == plain[0] && got[1] == plain[1]) << patch.name << " at instruction-set level " << (int) level;
        }
        EXPECT_GT (test::rms (expected[0]), 1.0e-2) << patch.name << " makes no sound to compare";
    }
}

// Host blocks longer than the render's pieces are rendered piece by piece: a patch with steps that
// run once for all voices (mix points, Audio In from the sidechain) and an effect in the master
// rack sounds the same at 512 and 8192-sample host blocks as at 64, events landing anywhere.
TEST (BlockRender, MasterRateStepsSoundTheSameAtEveryHostBlockSize)
{
    constexpr double sampleRate = 48000.0;
    // 73728 samples divide evenly by each block size used: 1152 blocks of 64, 144 of 512 and 9 of
    // 8192. Each run therefore gives the same number of samples.
    constexpr int total = 9 * 8192;
    // Times are counted from the start of the performance. No note sounds before sample 100, which
    // leaves a stretch with the sidechain alone, and the last release at 60500 leaves 13228
    // samples for the tails.
    const std::pair<int, juce::MidiMessage> events[] {
        { 100, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },  { 3001, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
        { 9000, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 80) },  { 20011, juce::MidiMessage::noteOff (1, 60) },
        { 33333, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 110) }, { 41000, juce::MidiMessage::noteOff (1, 64) },
        { 52000, juce::MidiMessage::noteOff (1, 67) },                  { 60500, juce::MidiMessage::noteOff (1, 72) },
    };
    // Depends on the absolute sample index alone, so the input is the same however the performance
    // is cut into blocks.
    const auto sidechain = [] (int i) { return (float) (0.3 * std::sin (2.0 * M_PI * 330.0 * i / sampleRate)); };

    const auto play = [&] (int hostBlock)
    {
        ProcessorRig rig (sampleRate, hostBlock, false);
        // The input bus is made stereo before prepareToPlay, so that the processor is prepared for
        // the layout it will run with.
        auto layout = rig->getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
        // An EXPECT, because googletest's ASSERT macros cannot be used in a function that returns
        // a value.
        EXPECT_TRUE (rig->setBusesLayout (layout));
        rig->prepareToPlay (sampleRate, hostBlock);

        oscillator (rig, 0, 3, 0.0f, 2);
        oscillator (rig, 1, 2, 0.0f);
        chainToMaster (rig, 0, { makeFilterNode ({ 2500.0f }), node (NodeType::Gain, { 0.7f }, true), makeDelayNode ({ 80.0f, 0.5f, 0.4f }) });
        chainToMaster (rig, 1, { node (NodeType::Gain, { 0.5f }, true) });
        auto audioIn = node (NodeType::AudioIn, { 1.0f });
        // Chain 2 is used without its oscillator: Audio In is the source, and no edge leads into
        // it. The sidechain passes through a mix-point Gain to the master.
        auto& chain = getChainForEdit (rig->model(), 2);
        chain.setNodeCount (2);
        chain.nodes[0] = audioIn;
        chain.nodes[1] = node (NodeType::Gain, { 0.8f }, true);
        commitChainEdit (rig->model(), 2, chain);
        edge (rig, "chain-2-0", "chain-2-1");
        edge (rig, "chain-2-1", masterOutNodeId);
        // The master rack is edited like an oscillator's chain but gets no edges here.
        auto& rack = getChainForEdit (rig->model(), masterRackChainIndex);
        rack.setNodeCount (1);
        rack.nodes[0] = makeReverbKNode();
        commitChainEdit (rig->model(), masterRackChainIndex, rack);
        rig->model().compileGraphPlan();

        std::vector<float> out[2];
        juce::AudioBuffer<float> buffer (2, hostBlock);
        for (int start = 0; start < total; start += hostBlock)
        {
            juce::MidiBuffer midi;
            // The half-open range puts each event in exactly one block. The event at 3001 lands at
            // offset 57 of the 64-sample block that starts at 2944, and at offset 3001 of the
            // first 8192-sample block.
            for (const auto& [at, message] : events)
                if (at >= start && at < start + hostBlock)
                    midi.addEvent (message, at - start);
            // The buffer is both input and output, so it still holds the last block's result and
            // must be refilled with the sidechain before each call.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < hostBlock; ++i)
                    buffer.setSample (c, i, sidechain (start + i));
            rig->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out[c].insert (out[c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + hostBlock);
        }
        return std::array<std::vector<float>, 2> { out[0], out[1] };
    };

    const auto reference = play (64);
    // An ASSERT, since a silent reference would make the comparisons below meaningless.
    ASSERT_GT (test::rms (reference[0]), 1.0e-2) << "nothing to compare";
    // The sidechain alone sounds before the first note.
    ASSERT_GT (test::rms (std::vector<float> (reference[0].begin(), reference[0].begin() + 100)), 1.0e-3);
    for (int hostBlock : { 512, 8192 })
    {
        const auto got = play (hostBlock);
        const double worst = std::max (maxDifference (reference[0], got[0]), maxDifference (reference[1], got[1]));
        std::printf ("[ equality ] %d-sample host blocks against 64: largest difference %.3g\n", hostBlock, worst);
        EXPECT_LE (worst, 1.0e-6) << hostBlock;
    }
}

// An oscillator that stays silent while the note bends, then starts to sound as another's
// modulator, follows the bend from then on: a modulator at the carrier's frequency puts every
// partial on a multiple of it, one left at the note's unbent pitch puts them between.
TEST (BlockRender, ASilentOscillatorThatBecomesAModulatorFollowsTheBend)
{
    ProcessorRig rig;
    // Index 1 here and "osc_2" below are the same oscillator. It is enabled but at level 0 and
    // modulates nothing yet, so nothing depends on its pitch while the bend arrives.
    rig->model().setOscEnabled (1, true);
    rig.setParameter ("osc_2_level", 0.0f);
    rig.render (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 127));   // 220 Hz
    rig.renderSeconds (0.1);
    rig.render (juce::MidiMessage::pitchWheel (1, 16383));               // +24 semitones: 880 Hz
    rig.renderSeconds (0.1);

    // The warp and its source are added while the note is held, and the plan is compiled again
    // under the playing voice. The modulator's first use thus comes after the bend, with no new
    // note to set its pitch.
    warp (rig, 0, 0, 33, 0.6f);   // FM of oscillator 1 by oscillator 2
    warpSource (rig, 1, 0, 0);
    rig->model().compileGraphPlan();
    // This stretch is thrown away, so that the measurement below starts clear of the change of
    // plan.
    rig.renderSeconds (0.2);
    const auto x = rig.renderSeconds (0.5);

    const double carrier = test::amplitudeAt (x, rig.rate, 880.0);
    EXPECT_GT (carrier, 0.05);
    // A modulator left at 220 Hz would put side tones at 880 plus or minus multiples of 220, which
    // gives 660, 1100 and 1540. One that follows to 880 Hz has its partials at multiples of 880,
    // so these three must stay under a hundredth of the carrier, 40 dB down.
    for (const double between : { 660.0, 1100.0, 1540.0 })
        EXPECT_LT (test::amplitudeAt (x, rig.rate, between), 0.01 * carrier) << between << " Hz";
}
} // namespace lumivarex

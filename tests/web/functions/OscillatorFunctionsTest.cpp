// The oscillator functions through the page: switching, the visible count, names and folded
// panels, drawn waveforms in percent, duplication into the next free oscillator and deletion.

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainNodeEdits.h"
#include "model/SynthModel.h"
#include "model/ChainEditing.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using test::oneLineJson;

// Calls the page's functions by name with JSON text, compares the reply as one line of JSON, and
// then reads the model, the parameters or the recorded page events to see what the call really
// did. GoogleTest builds a new fixture for each test, but the passes of a loop inside a test share
// one synth, so the loops over cases put the state they depend on back first. Oscillators count
// from 0 to 7 in arguments and in the model, while parameter ids count from 1: index 2 belongs to
// "osc_3_enabled". The two parameter helpers work on JUCE's normalised 0 to 1 scale, not on
// displayed units.
class OscillatorFunctions : public test::FunctionPageTest
{
protected:
    // The id must name an existing parameter, since the pointer is used without a check.
    float normalised (const juce::String& id) const { return synth().parameters.getParameter (id)->getValue(); }

    void setNormalised (const juce::String& id, float value) const
    {
        // Goes through the notifying setter, so the parameter's listeners hear of the change as
        // they would of one made by the host.
        synth().parameters.getParameter (id)->setValueNotifyingHost (value);
    }
};

// Replies are compared as text, so the space after the colon must match what oneLineJson prints.
juce::String okJson()
{
    return "{\"ok\": true}";
}

// The message is pasted in without escaping, so it must hold no quotes or backslashes.
juce::String errorJson (const char* message)
{
    return juce::String ("{\"ok\": false, \"error\": \"") + message + "\"}";
}

TEST_F (OscillatorFunctions, EveryFunctionAnswersMissingArgsWithoutAnArgumentObject)
{
    // Each name is tried in two ways: with no argument at all, then with a bare number where the
    // object should be. Both must end in the same error.
    for (const char* name : { "oscSetEnabled", "oscSetVisibleCount", "oscDuplicate", "oscDelete", "oscSetCustomWaveform",
                              "oscSetName", "warpSetCollapsed" })
    {
        EXPECT_EQ (oneLineJson (rig.page.callAndWait (name)), errorJson ("missing args")) << name;
        // This form does not wait, so the page has to be pumped before the newest reply is the one
        // for this call.
        rig.page.call (name, NativeArgs { 3 });
        rig.page.pump();
        EXPECT_EQ (oneLineJson (rig.page.replies().back().payload), errorJson ("missing args")) << name;
    }
    // The 3 passed above must not be taken for a count, which would show here as 3 visible
    // oscillators.
    EXPECT_EQ (synth().model().visibleOscCount, 1);
}

TEST_F (OscillatorFunctions, SwitchesCountsNamesAndPanelsAreLimitedOrIgnored)
{
    // One call and the state it must leave. The expectations are complete for switches and names:
    // an oscillator that a row doesn't mention must be off and still carry its old name.
    struct Case
    {
        const char* function;
        const char* args;
        int visible;          // the visible count afterwards
        int enabledOsc;       // an oscillator that must be on afterwards, or -1
        int namedOsc;         // the oscillator whose name is "N" afterwards, or -1
        bool warp2Collapsed;  // oscillator 2's panel afterwards
    };
    // Out-of-range input is handled in two ways, and the reply is ok in both. Counts and the
    // switch's index are limited: 12 becomes 8, -1 becomes 0, 3.9 is cut to 3, index 9 acts on 7
    // and -4 on 0. Names and panels ignore index 8 instead, so nothing changes. Missing values
    // count as zero or false: "{}" shows no oscillators, and a panel call without "collapsed"
    // opens the panel.
    const Case cases[] {
        { "oscSetVisibleCount", "{\"count\": 12}", 8, -1, -1, true },
        { "oscSetVisibleCount", "{\"count\": -1}", 0, -1, -1, true },
        { "oscSetVisibleCount", "{}", 0, -1, -1, true },
        { "oscSetVisibleCount", "{\"count\": 3.9}", 3, -1, -1, true },
        { "oscSetEnabled", "{\"oscIdx\": 9, \"enabled\": true}", 1, 7, -1, true },
        { "oscSetEnabled", "{\"oscIdx\": -4, \"enabled\": 1}", 1, 0, -1, true },
        { "oscSetName", "{\"oscIdx\": 8, \"name\": \"N\"}", 1, -1, -1, true },
        { "oscSetName", "{\"oscIdx\": 5, \"name\": \"N\"}", 1, -1, 5, true },
        { "warpSetCollapsed", "{\"oscIdx\": 8, \"collapsed\": false}", 1, -1, -1, true },
        { "warpSetCollapsed", "{\"oscIdx\": 2}", 1, -1, -1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.args);
        // Every row starts from the same state, so that no row passes or fails because of the one
        // before it.
        synth().model().visibleOscCount = 1;
        for (int o = 0; o < 8; ++o)
        {
            synth().model().setOscEnabled (o, false);
            synth().model().graphModel.setOscName (o, "old");
            synth().model().graphModel.setWarpCollapsed (o, true);
        }

        EXPECT_EQ (oneLineJson (call (c.function, c.args)), okJson());
        EXPECT_EQ (synth().model().visibleOscCount, c.visible);
        for (int o = 0; o < 8; ++o)
        {
            // With enabledOsc at -1 the comparison is false for all eight, so the row demands that
            // every oscillator is off.
            EXPECT_EQ (synth().model().isOscEnabled (o), o == c.enabledOsc) << o;
            EXPECT_EQ (synth().model().graphModel.getOscName (o), o == c.namedOsc ? "N" : "old") << o;
        }
        EXPECT_EQ (synth().model().graphModel.isWarpCollapsed (2), c.warp2Collapsed);
    }

    // Without "name" the oscillator's name is cleared.
    call ("oscSetName", "{\"oscIdx\": 1}");
    // The last pass of the loop left "old" here, so an empty name can only come from this call.
    EXPECT_EQ (synth().model().graphModel.getOscName (1), "");
}

TEST_F (OscillatorFunctions, SwitchingEchoesTheFlagOfTheIndexThePageSent)
{
    // Drops what was recorded earlier, so the sequence below holds this call's traffic alone.
    rig.page.clear();
    call ("oscSetEnabled", "{\"oscIdx\": 2, \"enabled\": true}");
    // The order matters too: the parameter event reaches the page before the reply does.
    EXPECT_EQ (rig.page.sequence(), juce::StringArray ({ "event state/params", "reply oscSetEnabled" }));
    EXPECT_EQ (rig.page.events ("state/params")[0].json(), "{\"paramId\": \"osc_3_enabled\", \"value\": 1.0}");

    // Index 9 switches oscillator 7, but the echo of 9 names no oscillator.
    rig.page.clear();
    call ("oscSetEnabled", "{\"oscIdx\": 9, \"enabled\": true}");
    EXPECT_TRUE (synth().model().isOscEnabled (7));
    EXPECT_EQ (rig.page.sequence(), juce::StringArray ({ "reply oscSetEnabled" }));
}

TEST_F (OscillatorFunctions, DrawnWaveformsArePercentPackedAndLimited)
{
    // Taken before the call because the test checks the step, not the number: one drawing raises
    // the revision by exactly one, although it carries several points.
    const int revisionBefore = synth().model().oscData.getShapeRevision (4);
    // [50], 7 and a pair beyond any float are no points: the later points move up.
    EXPECT_EQ (oneLineJson (call ("oscSetCustomWaveform",
                                  "{\"oscIdx\": 4, \"points\": [[0, 0], [50], 7, [1e400, 0], [50, 100], [100, -150]],"
                                  " \"segmentTypes\": [5, -1, 1, 2], \"ctrlA\": [[10, 20], \"x\", [30, 40]], \"ctrlB\": [[-5, 300]]}")),
               okJson());
    EXPECT_EQ (synth().model().oscData.getShapeRevision (4), revisionBefore + 1);

    const auto& shape = synth().model().oscData.getOscCustomShape (4);
    // Three of the six entries survive: [0, 0], [50, 100] and [100, -150]. The check stops the
    // test here on a wrong count, before the loop reads the points.
    ASSERT_EQ (shape.pointCount, 3);
    // Percent are divided by 100 and then limited: y 100 gives 1.0, while -150 would give -1.5 and
    // stops at -1.0.
    const float xs[] = { 0.0f, 0.5f, 1.0f }, ys[] = { 0.0f, 1.0f, -1.0f };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ (shape.pointX[i], xs[i]) << i;
        EXPECT_FLOAT_EQ (shape.pointY[i], ys[i]) << i;
    }
    // Segment types are taken by position, whatever the point count.
    EXPECT_EQ (std::vector<int> (shape.segmentTypes, shape.segmentTypes + 4), (std::vector<int> { 2, 0, 1, 2 }));
    // Control points keep their position; an entry that is no pair leaves zero, and only the two
    // segments' entries count.
    EXPECT_FLOAT_EQ (shape.ctrlAX[0], 0.1f);
    EXPECT_FLOAT_EQ (shape.ctrlAY[0], 0.2f);
    // The second entry is "x", which keeps its place as zero instead of letting [30, 40] move up.
    EXPECT_EQ (shape.ctrlAX[1], 0.0f);
    // Three points make two segments, so the third entry, [30, 40], is dropped.
    EXPECT_EQ (shape.ctrlAX[2], 0.0f);
    // The pair is [-5, 300]: x stops at 0 and y at 1.0.
    EXPECT_EQ (shape.ctrlBX[0], 0.0f);
    EXPECT_EQ (shape.ctrlBY[0], 1.0f);

    // 40 points keep the first 32; "oscIdx" 12 draws oscillator 7.
    juce::StringArray many;
    // Each x equals its position, so the last kept x tells which points were kept: 0.31 at place
    // 31 means the first 32, whereas the last 32 would end at 0.39.
    for (int i = 0; i < 40; ++i)
        many.add ("[" + juce::String (i) + ", 0]");
    call ("oscSetCustomWaveform", "{\"oscIdx\": 12, \"points\": [" + many.joinIntoString (",") + "]}");
    EXPECT_EQ (synth().model().oscData.getOscCustomShape (7).pointCount, 32);
    EXPECT_FLOAT_EQ (synth().model().oscData.getOscCustomShape (7).pointX[31], 0.31f);

    // No points: an error that changes nothing; an empty list clears the shape.
    EXPECT_EQ (oneLineJson (call ("oscSetCustomWaveform", "{\"oscIdx\": 4, \"points\": 5}")), errorJson ("missing points"));
    // Still the three points of the first drawing, as the 40 points went to oscillator 7.
    EXPECT_EQ (synth().model().oscData.getOscCustomShape (4).pointCount, 3);
    EXPECT_EQ (oneLineJson (call ("oscSetCustomWaveform", "{\"oscIdx\": 4, \"points\": []}")), okJson());
    EXPECT_EQ (synth().model().oscData.getOscCustomShape (4).pointCount, 0);
    // The segment types go as well: this one was 2 after the first drawing.
    EXPECT_EQ (synth().model().oscData.getOscCustomShape (4).segmentTypes[0], 0);
}

TEST_F (OscillatorFunctions, DuplicateFillsTheNextOscillatorWithTheSourcesSoundChainAndWiring)
{
    // With three visible, the copy must land at index 3, whose parameters begin with "osc_4_".
    synth().model().visibleOscCount = 3;
    const juce::String suffixes[] = { "level", "pitch", "fine", "shapePos", "unison", "shapeTab" };
    for (int i = 0; i < 6; ++i)
        setNormalised ("osc_2_" + suffixes[i], 0.1f + 0.1f * (float) i);
    // Picks a value on the far side of the target's present one, so that the two can't be equal
    // before the copy: a target at 0.7 gives 0.1, one at 0.3 gives 0.9.
    setNormalised ("osc_2_phaseRand", normalised ("osc_4_phaseRand") > 0.5f ? 0.1f : 0.9f);
    setNormalised ("osc_2_warp2Spread", 0.35f);

    auto& source = getChainForEdit (synth().model(), 1);
    source.nodeCount = 2;
    source.nodes[0] = makeTapeEchoGNode();
    source.nodes[1] = makeNewChainNode (NodeType::SampleRack);
    // The rack node refers to its samples by a slot number in the shared bank, so it needs a slot
    // before a cell can be stored for it.
    claimBankSlot (synth().model(), source.nodes[1]);
    const int rackSlot = source.nodes[1].sampleRackSlot;
    ASSERT_GE (rackSlot, 0);
    SampleRackCell kick;
    kick.midiNote = 36;
    synth().model().sampleRackBank.setCell (rackSlot, 0, kick);
    commitChainEdit (synth().model(), 1, source);
    // Wires oscillator 1 through both nodes of its chain to the output. Node ids are built from
    // the oscillator's index and the place in the chain, so the copy's edges need ids of their
    // own.
    synth().model().graphModel.addEdge ({ {}, "osc-1", 0, "chain-1-0", 0, -1, {} });
    synth().model().graphModel.addEdge ({ {}, "chain-1-0", 0, "chain-1-1", 0, -1, {} });
    synth().model().graphModel.addEdge ({ {}, "chain-1-1", 0, "master-out", 0, -1, {} });

    // This is a local copy, so the change only counts once setOscParamMods writes it back.
    auto mods = synth().model().oscData.getOscParamMods (1);
    mods[5].enabled = true;
    mods[5].bpm = 97.0f;
    synth().model().oscData.setOscParamMods (1, mods);
    CustomShapeRecord shape;
    shape.pointCount = 2;
    shape.pointX[1] = 1.0f;
    shape.pointY[1] = -0.5f;
    synth().model().oscData.setOscCustomShape (1, shape);
    synth().model().graphModel.setOscName (1, "Lead");
    const auto edgesBefore = synth().model().graphModel.edges.size();
    // Read from the target, index 3, so that the later comparison shows that the copied modulation
    // raised its revision.
    const int modRevision = synth().model().oscData.getOscModRevision (3);

    rig.page.clear();
    EXPECT_EQ (oneLineJson (call ("oscDuplicate", "{\"srcOscIdx\": 1}")), "{\"ok\": true, \"data\": {\"newOscIdx\": 3}}");
    EXPECT_EQ (synth().model().visibleOscCount, 4);
    EXPECT_TRUE (synth().model().isOscEnabled (3));
    // Every value of the oscillator, its warps and phase among them.
    for (const juce::String suffix : { "level", "pitch", "fine", "shapePos", "unison", "shapeTab", "phaseRand", "warp2Spread" })
        EXPECT_FLOAT_EQ (normalised ("osc_4_" + suffix), normalised ("osc_2_" + suffix)) << suffix;

    const auto& original = synth().model().chains[1];
    const auto& copy = synth().model().chains[3];
    ASSERT_EQ (copy.nodeCount, 2);
    EXPECT_EQ (copy.nodes[0].type, (int) NodeType::TapeEchoG);
    // Nodes of the two chains must not share an id, even though their types and settings match.
    EXPECT_NE (copy.nodes[1].id, original.nodes[1].id);
    // Its own rack, starting with the original's samples; a change of one leaves the other.
    const int copiedSlot = copy.nodes[1].sampleRackSlot;
    ASSERT_GE (copiedSlot, 0);
    EXPECT_NE (copiedSlot, rackSlot);
    ASSERT_NE (synth().model().sampleRackBank.getRack (copiedSlot), nullptr);
    EXPECT_EQ (synth().model().sampleRackBank.getRack (copiedSlot)->cells[0].midiNote, 36);
    SampleRackCell snare;
    snare.midiNote = 38;
    // Writes 38 into the copy's cell. The original still reading 36 proves that the two slots
    // don't share their cells.
    synth().model().sampleRackBank.setCell (copiedSlot, 0, snare);
    EXPECT_EQ (synth().model().sampleRackBank.getRack (rackSlot)->cells[0].midiNote, 36);
    EXPECT_TRUE (synth().model().oscData.getOscParamMods (3)[5].enabled);
    EXPECT_EQ (synth().model().oscData.getOscParamMods (3)[5].bpm, 97.0f);
    EXPECT_GT (synth().model().oscData.getOscModRevision (3), modRevision);
    EXPECT_EQ (synth().model().oscData.getOscCustomShape (3).pointY[1], -0.5f);
    EXPECT_EQ (synth().model().graphModel.getOscName (3), "Lead");
    // Wired as the original: three more edges, the copy's own.
    EXPECT_EQ (synth().model().graphModel.edges.size(), edgesBefore + 3);
    // The oscillator's index changes in each id, from "chain-1-0" to "chain-3-0", but "master-out"
    // is shared and stays. Together with the count above, this leaves no room for further new
    // edges.
    for (const auto& [from, to] : { std::pair { "osc-3", "chain-3-0" }, { "chain-3-0", "chain-3-1" }, { "chain-3-1", "master-out" } })
        EXPECT_TRUE (std::any_of (synth().model().graphModel.edges.begin(), synth().model().graphModel.edges.end(),
                                  [&] (const GraphEdge& e) { return e.fromId == from && e.toId == to; }))
            << from << " -> " << to;

    // The page hears of it through the full refresh, "state/graph" included.
    EXPECT_EQ (rig.page.events ("state/graph").size(), 1u);
    EXPECT_EQ (rig.page.sequence()[rig.page.sequence().size() - 1], "reply oscDuplicate");

    struct Refusal
    {
        int visible;
        const char* args;
        const char* error;
    };
    // With three visible the valid sources are 0 to 2, so 3 is the first one refused. With all
    // eight visible, source 0 is valid but there is no place left for the copy.
    for (const auto& r : { Refusal { 3, "{\"srcOscIdx\": 3}", "source osc must be inside the visible range" },
                           Refusal { 3, "{\"srcOscIdx\": 6}", "source osc must be inside the visible range" },
                           Refusal { 8, "{\"srcOscIdx\": 0}", "no free osc slot" } })
    {
        synth().model().visibleOscCount = r.visible;
        // The successful copy above switched oscillator 3 on, so it is switched off to show that a
        // refusal doesn't enable it.
        synth().model().setOscEnabled (3, false);
        EXPECT_EQ (oneLineJson (call ("oscDuplicate", r.args)), errorJson (r.error)) << r.args;
        EXPECT_EQ (synth().model().visibleOscCount, r.visible);
        EXPECT_FALSE (synth().model().isOscEnabled (3));
    }
}

TEST_F (OscillatorFunctions, DeleteDropsTheOscillatorWithItsChainAndShrinksOnlyFromTheEnd)
{
    struct Case
    {
        int deleted;
        int visibleAfter;
    };
    // Deleting index 2 of three visible ones removes the last, so the count falls to 2. Deleting
    // index 0 empties that oscillator but keeps its place, so the count stays at 3 and the others
    // keep their indexes.
    for (const auto& c : { Case { 2, 2 }, Case { 0, 3 } })
    {
        SCOPED_TRACE (c.deleted);
        synth().model().visibleOscCount = 3;
        synth().model().setOscEnabled (c.deleted, true);
        // Moves the level first, so that the comparison with its default below tests a reset.
        setNormalised ("osc_" + juce::String (c.deleted + 1) + "_level", 0.05f);
        const auto oscId = makeOscNodeId (c.deleted);
        // Leaves the edge added next as the only one, so an empty list afterwards means that the
        // deletion removed it.
        synth().model().graphModel.edges.clear();
        synth().model().graphModel.addEdge ({ {}, oscId, 0, "master-out", 0, -1, {} });
        synth().model().graphModel.setOscName (c.deleted, "Pad");
        auto& chain = getChainForEdit (synth().model(), c.deleted);
        // Only the count is set, since the check below looks at nothing else in the chain.
        chain.nodeCount = 1;
        commitChainEdit (synth().model(), c.deleted, chain);

        EXPECT_EQ (oneLineJson (call ("oscDelete", "{\"oscIdx\": " + juce::String (c.deleted) + "}")), okJson());
        EXPECT_EQ (synth().model().visibleOscCount, c.visibleAfter);
        EXPECT_FALSE (synth().model().isOscEnabled (c.deleted));
        EXPECT_TRUE (synth().model().graphModel.edges.empty());
        EXPECT_EQ (synth().model().graphModel.getOscName (c.deleted), "");
        auto* level = synth().parameters.getParameter ("osc_" + juce::String (c.deleted + 1) + "_level");
        EXPECT_FLOAT_EQ (level->getValue(), level->getDefaultValue());
        // Its chain goes with it.
        EXPECT_EQ (synth().model().chains[(size_t) c.deleted].nodeCount, 0);
    }

    // Unlike the switch, deletion doesn't limit the index: 8 and -1, just outside 0 to 7, are
    // refused rather than applied to a neighbour.
    EXPECT_EQ (oneLineJson (call ("oscDelete", "{\"oscIdx\": 8}")), errorJson ("oscIdx out of range"));
    EXPECT_EQ (oneLineJson (call ("oscDelete", "{\"oscIdx\": -1}")), errorJson ("oscIdx out of range"));
    // The count is still the 3 left by the last pass above, so the refused calls didn't shrink it.
    EXPECT_EQ (synth().model().visibleOscCount, 3);
}
} // namespace
} // namespace lumivarex

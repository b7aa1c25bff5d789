// An oscillator copied or removed whole, heard through a note: the copy sounds as its original,
// and an oscillator shown again after its removal sounds as one never used. Both editors' ways of
// showing an oscillator are taken.

#include "model/OscillatorEdits.h"

#include "engine/ParamDefs.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "ui/SynthGraphComponent.h"

#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/NativeEditorSupport.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumivarex
{
namespace
{
constexpr int sawTab = 3;
// MIDI note 60, about 261.6 Hz in standard tuning. The frequency checks below are tight enough
// that a pitch one semitone off, about 15 Hz, fails them.
constexpr int note = 60;

struct Heard
{
    // The default lies far below the -80 dB floor the test asks for, so a Heard that was never
    // filled counts as silence.
    double levelDb = -200.0;
    double frequency = 0.0;
};

// A held note's steady part, released and rung out after.
Heard hear (test::FunctionPage& rig)
{
    // The first 0.3 s are rendered and dropped so that the onset stays out of the measurement. The
    // second after the release matters as much: the duplicate case calls this twice on one rig,
    // and a tail of the first note would add to the second reading.
    rig.render (juce::MidiMessage::noteOn (1, note, 1.0f));
    rig.renderSeconds (0.3);
    const auto held = rig.renderSeconds (0.5);
    rig.render (juce::MidiMessage::allNotesOff (1));
    rig.renderSeconds (1.0);
    return { test::toDb (test::rms (held)), test::fundamentalFrequency (held, rig.rate, 50.0, 2000.0) };
}

// Takes the value in the parameter's own units and converts it, since the host-facing setter
// expects 0 to 1. The id must name an existing parameter.
void setPlain (SynthProcessor& synth, const juce::String& id, float value)
{
    auto* p = synth.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// Port 0 to port 0; an empty result counts as a refused edge. A failed ASSERT leaves only this
// helper, not the test that called it.
void wire (SynthProcessor& synth, const juce::String& from, const juce::String& to)
{
    ASSERT_TRUE (addGraphEdge (synth.model(), {}, from, 0, to, 0, -1, {}).isNotEmpty());
}

// Oscillator `osc` as a saw at +`semitones`, through a Filter at `cutoff` into the output.
void sawThroughFilter (test::FunctionPage& rig, int osc, float semitones, float cutoff)
{
    auto& synth = *rig.processor;
    // Parameter ids count oscillators from 1 while indices and graph node ids count from 0: `osc`
    // 1 is "osc_2_" here and "osc-1" in the graph.
    const auto prefix = "osc_" + juce::String (osc + 1) + "_";
    setPlain (synth, prefix + "shapeTab", (float) sawTab);
    setPlain (synth, prefix + "pitch", semitones);
    setPlain (synth, prefix + "level", 0.7f);
    setPlain (synth, prefix + "warp1Mode", 5.0f);
    setPlain (synth, prefix + "warp1Amount", 0.6f);
    synth.model().setOscEnabled (osc, true);
    // The count only grows: index 1 makes at least 2 oscillators visible, and index 0 never hides
    // one already shown.
    synth.model().visibleOscCount = std::max (synth.model().visibleOscCount, osc + 1);
    test::appendChainNode (synth, osc, NodeType::Filter, { cutoff, 0.5f, 0.0f });
    // Every edge leaving the oscillator goes before the new wiring, so the Filter is its sole way
    // to the output. A direct edge left in place would let the saw bypass the Filter.
    auto& edges = synth.model().graphModel.edges;
    edges.erase (std::remove_if (edges.begin(), edges.end(), [&] (const GraphEdge& e) { return e.fromId == makeOscNodeId (osc); }),
                 edges.end());
    wire (synth, makeOscNodeId (osc), makeChainNodeId (osc, 0));
    wire (synth, makeChainNodeId (osc, 0), "master-out");
}

// True if an edge starts or ends at the oscillator or at any node of its chain. For index 1,
// "chain-1-0" is cut to "chain-1-", which matches every slot; the kept dash stops "chain-10-0"
// from matching.
bool touchesOscillator (const SynthProcessor& synth, int osc)
{
    for (const auto& e : synth.model().graphModel.edges)
        for (const auto& id : { e.fromId, e.toId })
            if (id == makeOscNodeId (osc) || id.startsWith (makeChainNodeId (osc, 0).upToLastOccurrenceOf ("-", true, false)))
                return true;
    return false;
}

// Oscillator 2 shown again as the page's "+ Osc" does it.
void showAgainAsThePage (test::FunctionPage& rig)
{
    EXPECT_TRUE (test::isOkReply (rig.call ("oscSetVisibleCount", "{\"count\": 2}")));
    EXPECT_TRUE (test::isOkReply (rig.call ("oscSetEnabled", "{\"oscIdx\": 1, \"enabled\": true}")));
    auto* level = rig.processor->parameters.getParameter ("osc_2_level");
    // The level is raised only from practically zero, so a level that the removal left behind
    // would stay and show up against the fresh oscillator.
    if (level->getValue() < 0.001f)
        EXPECT_TRUE (test::isOkReply (rig.call ("paramSetNormalized", "{\"paramId\": \"osc_2_level\", \"norm01\": 0.7}")));
    EXPECT_TRUE (test::isOkReply (rig.call ("graphAddEdge", "{\"fromId\": \"osc-1\", \"fromPort\": 0, \"toId\": \"master-out\", \"toPort\": 0}")));
}

// ... and as the native editor's "+ Add Oscillator" does it.
void showAgainAsTheNativeEditor (test::FunctionPage& rig)
{
    // The editor lives just for this call; what it changes is kept by the processor.
    SynthGraphComponent editor (*rig.processor, rig.processor->parameters);
    editor.addOscillator();
}

TEST (OscillatorEdits, ACopySoundsAsItsOriginalAndAShownAgainOscillatorAsAFreshOne)
{
    const struct
    {
        const char* name;
        std::function<void (test::FunctionPage&)> showAgain;   // null: the duplicate case
    } cases[] = {
        { "duplicate", nullptr },
        { "remove, then the page's + Osc", showAgainAsThePage },
        { "remove, then the native + Add Oscillator", showAgainAsTheNativeEditor },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.showAgain == nullptr)
        {
            test::FunctionPage rig;
            sawThroughFilter (rig, 0, 0.0f, 20.0f);
            const auto original = hear (rig);
            // Without this floor, two silent readings would agree and the comparison would prove
            // nothing.
            ASSERT_GT (original.levelDb, -80.0) << "the filtered saw is heard";

            ASSERT_EQ (test::oneLineJson (rig.call ("oscDuplicate", "{\"srcOscIdx\": 0}")), "{\"ok\": true, \"data\": {\"newOscIdx\": 1}}");
            EXPECT_TRUE (chainNodeReachesMasterOut (rig.processor->model().graphModel, 1, 0)) << "the copy's Filter feeds nothing";
            EXPECT_TRUE (test::hasAudioEdge (*rig.processor, "osc-1", "chain-1-0"));
            EXPECT_FALSE (test::hasAudioEdge (*rig.processor, "osc-1", "master-out")) << "the copy goes around its chain";
            {
                // The native editor's row of the copy shows its Filter.
                SynthGraphComponent editor (*rig.processor, rig.processor->parameters);
                // An ASSERT, because the next line indexes the second row.
                ASSERT_EQ (editor.getRows().size(), 2u);
                EXPECT_EQ (editor.getRows()[1]->nodeBoxes.size(), 1u);
            }

            // With the original switched off, the second reading holds the copy alone.
            EXPECT_TRUE (test::isOkReply (rig.call ("oscSetEnabled", "{\"oscIdx\": 0, \"enabled\": false}")));
            const auto copy = hear (rig);
            EXPECT_NEAR (copy.levelDb, original.levelDb, 0.3);
            EXPECT_NEAR (copy.frequency, original.frequency, original.frequency * 0.01);
            continue;
        }

        // What a never used second oscillator sounds like, shown the same way.
        Heard fresh;
        {
            // A rig of its own, so the reference carries nothing over from the removal below.
            test::FunctionPage rig;
            c.showAgain (rig);
            EXPECT_TRUE (test::isOkReply (rig.call ("oscSetEnabled", "{\"oscIdx\": 0, \"enabled\": false}")));
            fresh = hear (rig);
            ASSERT_GT (fresh.levelDb, -80.0) << "a new oscillator is heard";
        }

        test::FunctionPage rig;
        // Seven semitones up puts note 60 near 392 Hz, so a pitch that survived the removal would
        // miss the final frequency check by about 130 Hz.
        sawThroughFilter (rig, 1, 7.0f, 400.0f);
        EXPECT_TRUE (test::isOkReply (rig.call ("oscDelete", "{\"oscIdx\": 1}")));
        EXPECT_EQ (rig.processor->model().visibleOscCount, 1);
        EXPECT_EQ (getChainForEdit (rig.processor->model(), 1).usedNodeCount(), 0) << "the removed oscillator's chain stays";
        EXPECT_FALSE (touchesOscillator (*rig.processor, 1)) << "its chain stays wired";
        // One step takes the whole removal back, and does it again.
        ASSERT_TRUE (rig.processor->undoHistory.undo());
        EXPECT_EQ (getChainForEdit (rig.processor->model(), 1).usedNodeCount(), 1);
        EXPECT_TRUE (chainNodeReachesMasterOut (rig.processor->model().graphModel, 1, 0));
        // The redo also restores the removed state from which the oscillator is shown again below.
        ASSERT_TRUE (rig.processor->undoHistory.redo());
        EXPECT_EQ (getChainForEdit (rig.processor->model(), 1).usedNodeCount(), 0);
        EXPECT_FALSE (touchesOscillator (*rig.processor, 1));

        c.showAgain (rig);
        for (const auto& def : getParamDefs())
        {
            const juce::String id (def.id);
            // The level is exempt because showing the oscillator may set it; the loudness
            // comparison covers it instead.
            if (id.startsWith ("osc_2_") && id != "osc_2_level")
                EXPECT_FLOAT_EQ (rig.processor->parameters.getParameter (id)->getValue(),
                                 rig.processor->parameters.getParameter (id)->getDefaultValue())
                    << id << " kept the removed oscillator's value";
        }
        EXPECT_TRUE (test::isOkReply (rig.call ("oscSetEnabled", "{\"oscIdx\": 0, \"enabled\": false}")));
        const auto again = hear (rig);
        EXPECT_NEAR (again.levelDb, fresh.levelDb, 0.1);
        EXPECT_NEAR (again.frequency, test::FunctionPage::noteFrequency (note), 2.0);
    }
}
} // namespace
} // namespace lumivarex

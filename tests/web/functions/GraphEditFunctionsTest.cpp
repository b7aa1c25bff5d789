// The canvas, edge, modulation-node and undo functions as the page calls them: what each answers,
// what the page is sent after it, what reaches "state/graph", and what the synthesiser plays.

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "library/SessionFiles.h"
#include "model/ChainEditing.h"
#include "model/PatchSnapshot.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/SignalAnalysis.h"
#include "web/GraphJson.h"
#include "web/ModulationJson.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using namespace test;

// Adds ways to look at the graph and to hear it. The graph is read from a "state/graph" event
// rather than from the model, so a test checks what the page would really be sent. Both JSON
// helpers clear the recorded events, so a test that counts events must read them before it calls
// either one.
struct GraphPage : FunctionPage
{
    /** The graph as the page sees it after a refresh that carries it. */
    juce::var graphSeenByPage()
    {
        // Drops the events recorded so far, so the graph event read below can only be the one that
        // the next call causes.
        page.clear();
        // No edge has this id, so nothing is removed, yet graphRemoveEdge still answers ok and
        // refreshes the graph. That makes it a harmless way to ask for a graph event after
        // functions of the Plain kind, which send none themselves.
        EXPECT_TRUE (isOkReply (call ("graphRemoveEdge", R"({"edgeId": "no such edge"})")));
        return lastGraphEvent();
    }

    // Goes through graphSeenByPage, so it clears the event record and adds a call of its own to
    // it. Take this text before clearing the page for a sequence check.
    juce::String edgesJson() { return oneLineJson (at (graphSeenByPage(), "edges")); }

    // Starts note 69, which is A at 440 Hz, in the first block and renders blocks - 1 more,
    // appending them all to one buffer. With 8, that is one block with the note-on and seven
    // without. No note-off is sent, so the note goes on sounding after the return and later
    // renders still hear it.
    std::vector<float> holdNoteAndRender (int blocks)
    {
        std::vector<float> out;
        render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), &out);
        for (int b = 1; b < blocks; ++b)
            render (&out);
        return out;
    }
};

/** JSON text as oneLineJson writes it. */
juce::String json (const juce::String& text)
{
    // Parsing and writing again removes differences of spacing, so expected texts can be laid out
    // freely. The kind of number survives the trip: a float must be written as 7.0 and a whole
    // number as 7, or the texts differ.
    return oneLineJson (juce::JSON::parse (text));
}

juce::var errorReply (const char* message)
{
    // The message is pasted in unescaped, so it must hold no quote or backslash.
    return juce::JSON::parse (juce::String (R"({"ok": false, "error": ")") + message + "\"}");
}

//==============================================================================
TEST (GraphEditFunctions, TheFamiliesRegisterTheirNamesWithTheirWrapperKinds)
{
    using Kind = NativeWrapperKind;
    // One expected table entry: the function's name, the wrapper that runs around its handler, and
    // whether a full refresh carries the graph too.
    struct Case
    {
        const char* name;
        Kind kind;
        bool includeGraph;
    };
    // The flag is true just for the three RefreshAll rows: undo, redo and modulationCreate. The
    // RefreshGraph rows have it false, although calls such as graphAddEdge are followed by a graph
    // event, so the flag must not be read as "sends the graph".
    const Case cases[] {
        { "midiLearnArm", Kind::EchoMidiLearn, false },      { "midiLearnArmSelect", Kind::EchoMidiLearn, false },
        { "midiLearnRegisterSelect", Kind::EchoMidiLearn, false }, { "midiLearnDisarm", Kind::EchoMidiLearn, false },
        { "midiLearnClear", Kind::EchoMidiLearn, false },    { "undo", Kind::RefreshAll, true },
        { "redo", Kind::RefreshAll, true },                  { "playNote", Kind::Plain, false },
        { "stopNote", Kind::Plain, false },                  { "setKeyboardNotesEnabled", Kind::Plain, false },
        { "setSuppressedMidiNotes", Kind::Plain, false },    { "graphSetNodePosition", Kind::Plain, false },
        { "graphAddEdge", Kind::RefreshGraph, false },       { "graphRemoveEdge", Kind::RefreshGraph, false },
        { "graphSetViewport", Kind::Plain, false },          { "graphSetWindowSize", Kind::Plain, false },
        { "graphSetNodeSize", Kind::Plain, false },          { "modulationCreate", Kind::RefreshAll, true },
        { "modulationDelete", Kind::RefreshGraph, false },   { "modulationSet", Kind::Plain, false },
        { "modulationSetName", Kind::Plain, false },         { "modulationSetEnabled", Kind::Plain, false },
    };
    NativeFunctionRegistry table;
    // Fills the table without a page or a processor, so this test checks registration alone and
    // calls no handler.
    addNativeFunctions (table);
    for (const auto& c : cases)
    {
        const auto* entry = table.find (c.name);
        // Must stop the test here, because the checks below read through the pointer.
        ASSERT_NE (entry, nullptr) << c.name;
        EXPECT_EQ (entry->kind, c.kind) << c.name;
        EXPECT_EQ (entry->includeGraph, c.includeGraph) << c.name;
        EXPECT_TRUE (entry->handler != nullptr) << c.name;
    }
}

TEST (GraphEditFunctions, RefusedCallsAnswerTheirErrorAndChangeNothing)
{
    GraphPage page;
    // The arguments are held as NativeArgs and not as JSON text, so that a case can pass no
    // argument at all, or one that is a number or a string instead of an object.
    struct Case
    {
        const char* function;
        NativeArgs args;
        const char* error;
    };
    // An object without keys gets past the "missing args" check and fails at the first required
    // key. It separates the two stages of refusal.
    const juce::var empty = juce::JSON::parse ("{}");
    // The first ten rows give no object: an empty list, the number 3 or a plain text. The rest
    // give an object that lacks its id. An empty "nodeId" counts as missing, and graphAddEdge
    // refuses when either end is absent, with one message for both.
    const Case cases[] {
        { "graphSetNodePosition", {}, "missing args" },
        { "graphSetNodeSize", NativeArgs { 3 }, "missing args" },
        { "graphSetViewport", {}, "missing args" },
        { "graphSetWindowSize", NativeArgs { "text" }, "missing args" },
        { "graphAddEdge", {}, "missing args" },
        { "graphRemoveEdge", {}, "missing args" },
        { "modulationDelete", {}, "missing args" },
        { "modulationSet", {}, "missing args" },
        { "modulationSetName", {}, "missing args" },
        { "modulationSetEnabled", {}, "missing args" },
        { "graphSetNodePosition", NativeArgs { empty }, "missing nodeId" },
        { "graphSetNodeSize", NativeArgs { juce::JSON::parse (R"({"nodeId": "", "w": 5, "h": 5})") }, "missing nodeId" },
        { "graphAddEdge", NativeArgs { juce::JSON::parse (R"({"fromId": "osc-1"})") }, "missing fromId or toId" },
        { "graphAddEdge", NativeArgs { juce::JSON::parse (R"({"toId": "master-out"})") }, "missing fromId or toId" },
        { "graphRemoveEdge", NativeArgs { empty }, "missing edgeId" },
        { "modulationDelete", NativeArgs { empty }, "missing id" },
        { "modulationSet", NativeArgs { juce::JSON::parse (R"({"curve": {"weight": 0.2}})") }, "missing id" },
        { "modulationSetName", NativeArgs { juce::JSON::parse (R"({"name": "x"})") }, "missing id" },
        { "modulationSetEnabled", NativeArgs { juce::JSON::parse (R"({"enabled": false})") }, "missing id" },
    };

    // Gives the graph a modulation node, so that a modulation call accepted by mistake would have
    // something to change.
    page.call ("modulationCreate");
    // Serialised straight from the processor instead of through graphSeenByPage, so taking the
    // snapshot makes no call of its own.
    const auto before = oneLineJson (serializeGraph (*page, GraphJsonForm::event));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + oneLineJson (c.args));
        // Compares the whole reply, so an extra key would fail the test as well as a wrong
        // message.
        EXPECT_EQ (oneLineJson (page.call (c.function, c.args)), oneLineJson (errorReply (c.error)));
    }
    EXPECT_EQ (oneLineJson (serializeGraph (*page, GraphJsonForm::event)), before);

    // The functions that read no keys need no argument object.
    for (const char* function : { "undo", "redo", "modulationCreate" })
        EXPECT_TRUE (isOkReply (page.call (function, NativeArgs {}))) << function;
}

TEST (GraphEditFunctions, PlacementsAndSizesReachTheGraphTheWayTheyWereGiven)
{
    GraphPage page;
    // The calls run in order against one page, and only their final result is checked. So "osc-1"
    // must end at its second position, and "chain-1-1" gets a size of 300 by 200 that the next
    // call takes away again.
    const char* calls[][2] {
        { "graphSetNodePosition", R"({"nodeId": "chain-0-0", "x": 12.5, "y": -40})" },
        { "graphSetNodePosition", R"({"nodeId": "mod-not-a-node", "x": 3})" },            // no node needed; "y" reads 0
        { "graphSetNodePosition", R"({"nodeId": "osc-1", "x": 1, "y": 2})" },
        { "graphSetNodePosition", R"({"nodeId": "osc-1", "x": 7, "y": 8})" },             // replaces
        { "graphSetNodeSize", R"({"nodeId": "osc-2", "w": 120, "h": 0})" },              // one side 0 is kept as it is
        { "graphSetNodeSize", R"({"nodeId": "chain-1-1", "w": 300, "h": 200})" },
        { "graphSetNodeSize", R"({"nodeId": "chain-1-1", "w": 0, "h": -4})" },           // both 0 or less: removed
        { "graphSetNodeSize", R"({"nodeId": "master-out", "w": 90.25, "h": 60})" },
    };
    for (const auto& c : calls)
        ASSERT_TRUE (isOkReply (page.call (c[0], c[1]))) << c[1];
    // Plain functions: the reply alone, no event.
    EXPECT_TRUE (page.page.events ("state/graph").empty());

    // Has to come after the check that no graph event was sent, because reading the graph this way
    // causes one.
    const auto graph = page.graphSeenByPage();
    EXPECT_EQ (oneLineJson (at (graph, "nodePositions.chain-0-0")), json (R"({"x":12.5,"y":-40.0})"));
    EXPECT_EQ (oneLineJson (at (graph, "nodePositions.mod-not-a-node")), json (R"({"x":3.0,"y":0.0})"));
    EXPECT_EQ (oneLineJson (at (graph, "nodePositions.osc-1")), json (R"({"x":7.0,"y":8.0})"));
    // Three nodes were given a size, but "chain-1-1" lost its entry when both sides came in as 0
    // or less. That leaves "osc-2", whose height of 0 is kept because its width is positive, and
    // "master-out".
    EXPECT_EQ (keysOf (at (graph, "nodeSizes")).size(), 2);
    EXPECT_EQ (oneLineJson (at (graph, "nodeSizes.osc-2")), json (R"({"w":120.0,"h":0.0})"));
    EXPECT_EQ (oneLineJson (at (graph, "nodeSizes.master-out")), json (R"({"w":90.25,"h":60.0})"));
}

TEST (GraphEditFunctions, ViewportAndWindowSizeAreStoredWithinTheirLimitsAndSaved)
{
    GraphPage page;
    // Each row fills either the viewport or the window size and leaves the other null, which skips
    // that comparison.
    struct Case
    {
        const char* function;
        const char* args;
        const char* viewport;
        const char* windowSize;
    };
    // A zoom that is missing, 0 or negative becomes 1, and a missing pan reads as 0 instead of
    // keeping the previous value. Window sides are held between 200 and 4000 and lose their
    // fraction: 50 becomes 200, 9000 becomes 4000 and 1280.9 becomes 1280. A missing side counts
    // as too small and gives 200.
    const Case cases[] {
        { "graphSetViewport", R"({"zoom": 2.5, "panX": -10, "panY": 4.5})", R"({"zoom":2.5,"panX":-10.0,"panY":4.5})", nullptr },
        { "graphSetViewport", R"({"zoom": 0, "panX": 1})", R"({"zoom":1.0,"panX":1.0,"panY":0.0})", nullptr },
        { "graphSetViewport", R"({"zoom": -3})", R"({"zoom":1.0,"panX":0.0,"panY":0.0})", nullptr },
        { "graphSetViewport", R"({})", R"({"zoom":1.0,"panX":0.0,"panY":0.0})", nullptr },
        { "graphSetWindowSize", R"({"w": 50, "h": 9000})", nullptr, R"({"w":200,"h":4000})" },
        { "graphSetWindowSize", R"({"w": 1280.9, "h": 720})", nullptr, R"({"w":1280,"h":720})" },
        { "graphSetWindowSize", R"({})", nullptr, R"({"w":200,"h":200})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        ASSERT_TRUE (isOkReply (page.call (c.function, c.args)));
        const auto graph = page.graphSeenByPage();
        if (c.viewport != nullptr)
            EXPECT_EQ (oneLineJson (at (graph, "viewport")), json (c.viewport));
        if (c.windowSize != nullptr)
            EXPECT_EQ (oneLineJson (at (graph, "windowSize")), json (c.windowSize));

        // Written to the canvas session at once.
        CanvasView saved;
        // A value that no row can store, since a zoom of 0 or less is turned into 1. If the read
        // found no file and left the struct alone, the zoom comparison below would fail instead of
        // passing on defaults.
        saved.zoom = -1.0f;
        readCanvasSession (saved);
        EXPECT_EQ (saved.zoom, page->model().canvas.zoom);
        EXPECT_EQ (saved.panX, page->model().canvas.panX);
        EXPECT_EQ (saved.winW, page->model().canvas.winW);
        EXPECT_EQ (saved.winH, page->model().canvas.winH);
    }
}

//==============================================================================
struct EdgeCase
{
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only characters that GoogleTest allows in names.
    const char* label;
    const char* args;
    // Whether the edge is stored. The reply is ok either way; a refusal shows only as an empty
    // edge id.
    bool accepted;
};

class GraphEdgePorts : public ::testing::TestWithParam<EdgeCase>
{
};

// Chain 0: a Gain, a Stereo Splitter, an FX Join and a Human Harmony node with two additional outputs.
TEST_P (GraphEdgePorts, AnEdgeIsAddedWhenItsPortsFitAndRefusedWithAnEmptyIdOtherwise)
{
    const auto& c = GetParam();
    GraphPage page;
    auto harmony = makeHumanHarmonyNode();
    // Two additional outputs make ports 0 to 2 valid. The cases below try both sides of that
    // limit: port 2 is accepted and port 3 is refused.
    harmony.hh_addOutputs = 2;
    auto splitter = makeGainNode();
    // Only the type changes; the other fields stay those of a Gain. The type alone then lets this
    // node use output 1, which the plain Gain at "chain-0-0" is refused.
    splitter.type = NodeType::StereoSplitter;
    auto join = makeGainNode();
    join.type = NodeType::FxJoin;
    // The order fixes the ids used by the cases: "chain-0-0" is the Gain, "chain-0-1" the
    // splitter, "chain-0-2" the join and "chain-0-3" the harmony node. Reordering them would
    // silently change what each case tests.
    page.setChain (0, { makeGainNode(), splitter, join, harmony });
    // Read before the record is cleared, because reading the edges makes a call and an event that
    // would otherwise show up in the sequence checked below.
    const auto edgesBefore = page.edgesJson();

    page.page.clear();
    const auto reply = page.call ("graphAddEdge", c.args);
    ASSERT_TRUE (isOkReply (reply));
    const auto edgeId = at (reply, "data.edgeId").toString();
    // The refresh of the graph, the chains and the master rack comes before the reply.
    EXPECT_EQ (page.page.sequence().joinIntoString (","),
               "event state/graph,event state/chain,event state/chain,event state/chain,event state/chain,event state/chain,"
               "event state/chain,event state/chain,event state/chain,event state/masterFx,reply graphAddEdge");

    // Taken from the refresh that graphAddEdge itself caused, so it shows what the page learns
    // without asking again.
    const auto edges = at (page.lastGraphEvent(), "edges");
    if (! c.accepted)
    {
        // A refused edge still gets an ok reply and the full sequence of events; the empty id is
        // the only sign in the reply, and the edge list must be unchanged.
        EXPECT_EQ (edgeId, "");
        EXPECT_EQ (oneLineJson (edges), edgesBefore);
        return;
    }

    ASSERT_EQ (edges.size(), juce::JSON::parse (edgesBefore).size() + 1);
    // A new edge goes to the end of the list, so the last entry is the one just added.
    const auto added = edges[edges.size() - 1];
    const auto asked = juce::JSON::parse (c.args);
    EXPECT_EQ (added["id"].toString(), edgeId);
    // An id sent by the page is kept as it is. Without one, the function makes an id of 32
    // lowercase hexadecimal digits.
    if (asked.hasProperty ("id"))
        EXPECT_EQ (edgeId, asked["id"].toString());
    else
        EXPECT_TRUE (edgeId.length() == 32 && edgeId.containsOnly ("0123456789abcdef")) << edgeId;
    // Keys left out of the call are expected at their defaults: port 0 here, and below it -1 for
    // the parameter index, which marks an edge that aims at no parameter, and an empty handle.
    for (const char* key : { "fromId", "fromPort", "toId", "toPort" })
        EXPECT_EQ (added[key].toString(), asked.getProperty (key, 0).toString()) << key;
    EXPECT_EQ ((int) added["toParamIdx"], (int) asked.getProperty ("toParamIdx", -1));
    EXPECT_EQ (added["toHandle"].toString(), asked["toHandle"].toString());
}

// Port limits are tried from both sides: a splitter has outputs 0 and 1, a join has inputs 0 to 2,
// and an ordinary node has only port 0. An edge from a "mod-" id skips these limits, so ports 7
// and 9 pass, and the modulation node it names was never created. Existence of the ends is not
// checked for audio edges either.
INSTANTIATE_TEST_SUITE_P (
    Ports,
    GraphEdgePorts,
    ::testing::Values (
        EdgeCase { "OrdinaryNodeSecondOutput", R"({"fromId": "chain-0-0", "fromPort": 1, "toId": "master-out", "toPort": 0})", false },
        EdgeCase { "OrdinaryNodeFirstOutput", R"({"fromId": "chain-0-0", "fromPort": 0, "toId": "master-out", "toPort": 0})", true },
        EdgeCase { "SplitterSecondOutput", R"({"fromId": "chain-0-1", "fromPort": 1, "toId": "chain-0-2", "toPort": 1})", true },
        EdgeCase { "SplitterThirdOutput", R"({"fromId": "chain-0-1", "fromPort": 2, "toId": "master-out"})", false },
        EdgeCase { "JoinThirdInput", R"({"fromId": "chain-0-0", "toId": "chain-0-2", "toPort": 2})", true },
        EdgeCase { "JoinFourthInput", R"({"fromId": "chain-0-0", "toId": "chain-0-2", "toPort": 3})", false },
        EdgeCase { "OrdinaryNodeSecondInput", R"({"fromId": "osc-0", "toId": "chain-0-0", "toPort": 1})", false },
        EdgeCase { "NegativeOutput", R"({"fromId": "osc-0", "fromPort": -1, "toId": "chain-0-0"})", false },
        EdgeCase { "NegativeInput", R"({"fromId": "osc-0", "toId": "chain-0-0", "toPort": -1})", false },
        EdgeCase { "HarmonyLastAdditionalOutput", R"({"fromId": "chain-0-3", "fromPort": 2, "toId": "master-out"})", true },
        EdgeCase { "HarmonyBeyondItsOutputs", R"({"fromId": "chain-0-3", "fromPort": 3, "toId": "master-out"})", false },
        EdgeCase { "ModulationEdgeSkipsThePorts",
                   R"({"fromId": "mod-0123456789abcdef0123456789abcdef", "fromPort": 7, "toId": "chain-0-0", "toPort": 9, "toParamIdx": 3})", true },
        EdgeCase { "ModulationEdgeWithAHandle",
                   R"({"fromId": "mod-0123456789abcdef0123456789abcdef", "toId": "chain-0-0", "toParamIdx": 0, "toHandle": "eqz-band2-bandGain"})", true },
        EdgeCase { "IdGivenByThePage", R"({"id": "edge-from-page", "fromId": "osc-3", "toId": "master-out"})", true },
        EdgeCase { "EndsNeedNotExist", R"({"fromId": "osc-5", "toId": "chain-6-9"})", true }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (GraphEditFunctions, EdgesWithOneIdAreAllKeptAndAllRemovedTogether)
{
    GraphPage page;
    // The same id is given twice with another edge between them, so the removal below has to pick
    // out both matches without touching the one in the middle.
    for (const char* args : { R"({"id": "twin", "fromId": "osc-1", "toId": "master-out"})",
                              R"({"id": "other", "fromId": "osc-2", "toId": "master-out"})",
                              R"({"id": "twin", "fromId": "osc-3", "toId": "master-out"})" })
        ASSERT_EQ (at (page.call ("graphAddEdge", args), "data.edgeId").toString(), juce::JSON::parse (args)["id"].toString());

    auto edges = at (page.graphSeenByPage(), "edges");
    ASSERT_EQ (edges.size(), 4);   // the rig's own "osc-0" edge first

    ASSERT_TRUE (isOkReply (page.call ("graphRemoveEdge", R"({"edgeId": "twin"})")));
    edges = at (page.lastGraphEvent(), "edges");
    // One call removes both twins, which takes the list from 4 to 2. The two survivors keep their
    // order.
    ASSERT_EQ (edges.size(), 2);
    EXPECT_EQ (edges[0]["fromId"].toString(), "osc-0");
    EXPECT_EQ (edges[1]["id"].toString(), "other");
}

TEST (GraphEditFunctions, AnAudioEdgeAddedOrRemovedByThePageIsHeardAtTheNextBlock)
{
    GraphPage page;
    // The rig starts with a single edge, from "osc-0" to the output. Its id is read from the graph
    // because the test cannot know it beforehand.
    const auto rigEdge = at (page.graphSeenByPage(), "edges.0.id").toString();
    ASSERT_TRUE (isOkReply (page.call ("graphRemoveEdge", "{\"edgeId\": \"" + rigEdge + "\"}")));
    // The note is held, but nothing connects the oscillator to the output, so the blocks must be
    // silent. This also proves that the sound heard further down comes from the new edge.
    EXPECT_LT (rms (page.holdNoteAndRender (8)), 1e-6);

    // Ports are left out and default to 0, and no id is given, so the reply carries a generated
    // one.
    const auto reply = page.call ("graphAddEdge", R"({"fromId": "osc-0", "toId": "master-out"})");
    ASSERT_EQ (at (reply, "data.edgeId").toString().length(), 32);
    const auto out = page.holdNoteAndRender (8);
    EXPECT_GT (rms (out), 0.05);
    // Checking the pitch as well as the level shows that the oscillator itself is heard and not
    // just some noise.
    EXPECT_NEAR (frequencyByZeroCrossings (out, page.rate), 440.0, 2.0);
}

//==============================================================================
TEST (GraphEditFunctions, ModulationNodesAreCreatedEditedAndDeletedAsThePageSeesThem)
{
    GraphPage page;
    page.setChain (0, { makeGainNode() });

    page.page.clear();
    const auto created = page.call ("modulationCreate", R"({"ignored": 1})");
    const auto id = at (created, "data.id").toString();
    // The id is "mod-" followed by 32 hexadecimal digits, 36 characters in all. The prefix
    // matters, because graphAddEdge treats an edge as a modulation edge by it.
    ASSERT_TRUE (id.startsWith ("mod-") && id.length() == 36 && id.substring (4).containsOnly ("0123456789abcdef")) << id;
    // The full refresh with the graph, then the reply.
    EXPECT_TRUE (page.page.sequence().contains ("event state/graph"));
    // The reply comes last, so by the time the page learns the new id it has already been sent a
    // graph that contains the node.
    EXPECT_EQ (page.page.sequence()[page.page.sequence().size() - 1], "reply modulationCreate");
    auto node = at (page.lastGraphEvent(), "modulationNodes.0");
    EXPECT_EQ (node["id"].toString(), id);
    EXPECT_EQ (node["name"].toString(), "");
    EXPECT_TRUE ((bool) node["enabled"]);

    // A fragment without braces, so that each call below can add its own keys behind it.
    const auto idArg = "\"id\": \"" + id + "\"";
    ASSERT_TRUE (isOkReply (page.call ("modulationSetName", "{" + idArg + ", \"name\": \"Wobble\"}")));
    // This call and its two neighbours are of the Plain kind and send no event, which is why the
    // result is read through graphSeenByPage.
    ASSERT_TRUE (isOkReply (page.call ("modulationSet", "{" + idArg + R"(, "curve": {"enabled": true, "type": "Envelope", "weight": 0.4, "intervalMs": 250}})")));
    ASSERT_TRUE (isOkReply (page.call ("modulationSetEnabled", "{" + idArg + R"(, "enabled": false})")));
    node = at (page.graphSeenByPage(), "modulationNodes.0");
    EXPECT_EQ (node["name"].toString(), "Wobble");
    EXPECT_FALSE ((bool) node["enabled"]);
    EXPECT_EQ (node["curve"]["type"].toString(), "Envelope");
    EXPECT_FLOAT_EQ ((float) node["curve"]["weight"], 0.4f);
    EXPECT_FLOAT_EQ ((float) node["curve"]["intervalMs"], 250.0f);

    // A curve that is missing or no object gives the defaults of a knob modulation.
    for (const auto* curve : { "", R"(, "curve": 7)" })
    {
        // The curve is replaced as a whole and not merged: the Envelope type and the weight of 0.4
        // set above must be gone after a call without a curve.
        ASSERT_TRUE (isOkReply (page.call ("modulationSet", "{" + idArg + curve + "}")));
        EXPECT_EQ (oneLineJson (at (page.graphSeenByPage(), "modulationNodes.0.curve")),
                   oneLineJson (serializeModulationNode (KnobModSettings {})));
    }

    // Ids that name no modulation node change nothing and are no error.
    const auto before = oneLineJson (page.graphSeenByPage());
    for (const char* function : { "modulationSet", "modulationSetName", "modulationSetEnabled", "modulationDelete" })
        EXPECT_TRUE (isOkReply (page.call (function, R"({"id": "mod-00000000000000000000000000000000", "name": "x", "enabled": true})")));
    EXPECT_EQ (oneLineJson (page.graphSeenByPage()), before);

    page.page.clear();
    ASSERT_TRUE (isOkReply (page.call ("modulationDelete", "{" + idArg + "}")));
    // The graph event comes first in the record, ahead of the reply, so the page sees the node
    // vanish before the call returns to it.
    EXPECT_EQ (page.page.sequence()[0], "event state/graph");
    EXPECT_EQ (at (page.lastGraphEvent(), "modulationNodes").size(), 0);
}

TEST (GraphEditFunctions, DeletingAModulationNodeTakesItsModulationOffTheParameterAtOnce)
{
    GraphPage page;
    page.setChain (0, { makeGainNode() });
    const auto id = at (page.call ("modulationCreate"), "data.id").toString();
    // The curve is set before any edge exists, so the parameter can only receive it when the edge
    // is added.
    ASSERT_TRUE (isOkReply (page.call ("modulationSet", "{\"id\": \"" + id + R"(", "curve": {"enabled": true, "weight": 0.6}})")));
    // Stores a position under the node's id, so that the deletion has an entry to clear; the last
    // check of this test looks for it.
    ASSERT_TRUE (isOkReply (page.call ("graphSetNodePosition", "{\"nodeId\": \"" + id + R"(", "x": 5, "y": 5})")));
    ASSERT_FALSE (at (page.call ("graphAddEdge", "{\"fromId\": \"" + id + R"(", "toId": "chain-0-0", "toParamIdx": 2})"), "data.edgeId")
                      .toString()
                      .isEmpty());
    // And an edge into the node, which the deletion leaves dangling.
    ASSERT_FALSE (at (page.call ("graphAddEdge", "{\"fromId\": \"osc-0\", \"toId\": \"" + id + R"(", "toParamIdx": 0})"), "data.edgeId")
                      .toString()
                      .isEmpty());
    // Adding the edge with "toParamIdx" 2 has switched on the modulation held in the Gain's own
    // slot 2. The chain keeps its own copy of the state, so the deletion has to reset it there as
    // well as drop the edge.
    ASSERT_TRUE (getChainForEdit (page->model(), 0).nodes[0].paramMods[2].enabled);

    page.page.clear();
    ASSERT_TRUE (isOkReply (page.call ("modulationDelete", "{\"id\": \"" + id + "\"}")));
    // Checked in the model straight after the call, with no block rendered in between.
    EXPECT_FALSE (getChainForEdit (page->model(), 0).nodes[0].paramMods[2].enabled);
    const auto chainEvents = page.page.events ("state/chain");
    // One event for each of the eight chains; the first is chain 0, which holds the Gain.
    ASSERT_EQ (chainEvents.size(), 8u);
    EXPECT_FALSE ((bool) at (chainEvents[0].payload, "chain.nodes.0.mods.2.enabled"));

    // Kept in a local because the loop below walks an array that this value owns a share of.
    const auto graph = page.lastGraphEvent();
    for (const auto& edge : *at (graph, "edges").getArray())
    {
        // Both edges made above must be gone, the one that left the node and the one that led into
        // it.
        EXPECT_NE (edge["fromId"].toString(), id);
        EXPECT_NE (edge["toId"].toString(), id);
    }
    EXPECT_FALSE (at (graph, "nodePositions").hasProperty (id));
}
//==============================================================================
juce::MemoryBlock stateBlock (SynthProcessor& processor)
{
    juce::MemoryBlock block;
    // The same data that a host saves with a project. Comparing these blocks byte for byte covers
    // everything that is saved, without naming single fields.
    processor.getStateInformation (block);
    return block;
}

struct UndoCase
{
    const char* label;
    // A plain function pointer, so a case can use only lambdas without captures and must reach
    // everything through the page.
    void (*edit) (GraphPage&);
    bool undone;                 // parameter values and edits of the patch alike
    // Null when the edit touches no host parameter, which skips both the check of the
    // "state/params" events and that of the value.
    const char* shownParam;      // a parameter the refresh after the undo shows at its old value
};

class UndoRedo : public ::testing::TestWithParam<UndoCase>
{
};

TEST_P (UndoRedo, AnEditUndoneAndRedoneGivesBackTheSameStateBlocks)
{
    const auto& c = GetParam();
    GraphPage page;
    // Closes whatever step is open, so the edit starts one of its own and a single undo takes back
    // that edit and nothing else.
    page->undoHistory.endTransaction();   // a pause before the edit
    const auto before = stateBlock (*page);
    const float shownBefore = c.shownParam != nullptr ? page->parameters.getParameter (c.shownParam)->getValue() : 0.0f;

    c.edit (page);
    const auto edited = stateBlock (*page);
    // An edit that changed nothing would let the undo and redo checks pass without proving
    // anything.
    ASSERT_NE (edited, before);

    page.page.clear();
    ASSERT_TRUE (isOkReply (page.call ("undo")));
    EXPECT_EQ (stateBlock (*page), c.undone ? before : edited);
    EXPECT_FALSE (page.page.events ("state/graph").empty());   // the full refresh, with the graph
    if (c.shownParam != nullptr)
    {
        const auto patches = page.page.events ("state/params");
        ASSERT_FALSE (patches.empty());
        bool shown = false;
        // The parameter may turn up in any of the events and under any property, so each
        // property's value is written out as text and searched for the id. One match is enough.
        for (const auto& patch : patches)
            if (auto* object = patch.payload.getDynamicObject())
                for (const auto& property : object->getProperties())
                    shown = shown || juce::JSON::toString (property.value, true).contains (c.shownParam);
        EXPECT_TRUE (shown) << oneLineJson (patches.back().payload);
        EXPECT_FLOAT_EQ (page->parameters.getParameter (c.shownParam)->getValue(), shownBefore);
    }

    ASSERT_TRUE (isOkReply (page.call ("redo")));
    // Redo must give back the exact block recorded after the edit, not merely some state that
    // differs from the one before it.
    EXPECT_EQ (stateBlock (*page), edited);
}

void setNormalised (GraphPage& page, const char* id, float value)
{
    // Takes a value from 0 to 1 and tells the host about it, whereas setParameter is given values
    // in the parameter's own range, such as a pitch of 7.
    page->parameters.getParameter (id)->setValueNotifyingHost (value);
}

INSTANTIATE_TEST_SUITE_P (
    Edits,
    UndoRedo,
    ::testing::Values (
        UndoCase { "FloatParameter", [] (GraphPage& p) { setNormalised (p, "osc_1_level", 0.3f); }, true, "osc_1_level" },
        UndoCase { "WholeNumberParameter", [] (GraphPage& p) { p.setParameter ("osc_1_pitch", 7.0f); }, true, "osc_1_pitch" },
        UndoCase { "SeveralParametersInOneTransaction",
                   [] (GraphPage& p)
                   {
                       // Three writes to two parameters with no pause between them form one step.
                       // One undo must bring back the shape tab and the volume together, and the
                       // volume goes to its value before the edit, not to the 0.2 in the middle.
                       p.setParameter ("osc_1_shapeTab", 3.0f);
                       setNormalised (p, "master_volume", 0.2f);
                       setNormalised (p, "master_volume", 0.25f);
                   },
                   true, "master_volume" },
        UndoCase { "GraphEditIsUndone",
                   [] (GraphPage& p) { p.call ("graphSetNodePosition", R"({"nodeId": "osc-0", "x": 40, "y": 50})"); }, true, nullptr },
        UndoCase { "ModulationNodeIsUndone", [] (GraphPage& p) { p.call ("modulationCreate"); }, true, nullptr },
        UndoCase { "ChainNodeIsUndone", [] (GraphPage& p) { p.call ("chainAddNode", R"({"typeId": 1})"); }, true, nullptr }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (UndoRedoWhilePlaying, AnUndoneLevelIsHeardAtTheNextBlock)
{
    GraphPage page;
    // Long enough for the envelope to reach its sustain.
    const auto playing = page.holdNoteAndRender (100);
    // Only the last four blocks are measured, to keep the attack of the note out of the reference
    // level.
    const double level = rms (std::vector<float> (playing.end() - page.block * 4, playing.end()));
    ASSERT_GT (level, 0.05);

    // Separates the level change below from anything recorded earlier, so that undo takes back
    // just that change.
    page->undoHistory.endTransaction();
    page.setParameter ("osc_1_level", 0.0f);
    std::vector<float> out;
    page.render (&out);
    // Two blocks are rendered, but only the second is judged below, so the change has one block in
    // which to take effect.
    page.render (&out);
    ASSERT_TRUE (isOkReply (page.call ("undo")));   // takes the unsaved change back first
    std::vector<float> silent (out.end() - page.block, out.end());
    // Shows that the level of 0 had really reached the sound. Otherwise the return to the old
    // level at the end would prove nothing.
    EXPECT_LT (rms (silent), level * 0.05);

    // The note from the start is still held, so the sound can come back without a new note-on.
    // Eight blocks are rendered and the last four are compared, within 5 percent of the reference
    // level.
    out.clear();
    for (int b = 0; b < 8; ++b)
        page.render (&out);
    EXPECT_NEAR (rms (std::vector<float> (out.end() - page.block * 4, out.end())), level, level * 0.05);
}

//==============================================================================
// Undo takes back the last edit the person made, whatever it was: a node's value, a node added
// or removed, a connection. Each case is made through the page's functions; Undo must give back
// the patch as it was before it, Redo the patch as it was after it.

void add (GraphPage& p, int type) { p.call ("chainAddNode", "{\"typeId\": " + juce::String (type) + "}"); }

void connect (GraphPage& p, const char* from, const char* to)
{
    // The ids are pasted in unescaped, and the ports are left out, so the edge joins port 0 to
    // port 0.
    p.call ("graphAddEdge", juce::String ("{\"fromId\": \"") + from + "\", \"toId\": \"" + to + "\"}");
}

// Oscillator 0 through a Gain and a Filter to the output, as "Add node" wires them.
void gainThenFilter (GraphPage& p)
{
    add (p, NodeType::Gain);
    add (p, NodeType::Filter);
    // Drops every edge directly in the model, including any that adding the nodes made, so the
    // path consists of exactly the three connections below. This bypasses the page's functions,
    // which is fine for a set-up because the test closes the open step before it takes its
    // snapshot.
    p->model().graphModel.edges.clear();
    connect (p, "osc-0", "chain-0-0");
    connect (p, "chain-0-0", "chain-0-1");
    connect (p, "chain-0-1", "master-out");
}

juce::String edgeIdOf (GraphPage& p, const char* from, const char* to)
{
    // If several edges join the same two nodes, the first in the list wins. With no match the id
    // is empty.
    for (const auto& e : p->model().graphModel.edges)
        if (e.fromId == from && e.toId == to)
            return e.id;
    return {};
}

// A case may leave out its set-up, but not its edit. The expected name is the text shown for the
// step, and it must be the same whether the step waits for undo or for redo.
struct PatchUndoCase
{
    const char* label;
    void (*setUp) (GraphPage&);
    void (*edit) (GraphPage&);
    const char* undoName;
};

class PatchUndo : public ::testing::TestWithParam<PatchUndoCase>
{
};

TEST_P (PatchUndo, UndoGivesBackThePatchBeforeTheEditAndRedoThePatchAfterIt)
{
    const auto& c = GetParam();
    GraphPage page;
    if (c.setUp != nullptr)
        c.setUp (page);
    // Without this the edit could join the step opened by the set-up, and undo would then take
    // back the set-up as well.
    page->undoHistory.endTransaction();   // a pause before the edit
    const auto before = takePatchSnapshot (page->model());

    c.edit (page);
    const auto after = takePatchSnapshot (page->model());
    // findPatchChange gives null when two snapshots match, so here it must find a difference.
    // Otherwise the checks below would hold for an edit that did nothing.
    ASSERT_NE (findPatchChange (*before, *after), nullptr) << "the edit changed nothing";
    ASSERT_TRUE (page->undoHistory.canUndo());
    EXPECT_EQ (page->undoHistory.getUndoDescription(), c.undoName);

    ASSERT_TRUE (isOkReply (page.call ("undo")));
    // A fresh snapshot of the model after the undo; the earlier ones stay as they were and serve
    // as the two states to compare with.
    const auto undone = takePatchSnapshot (page->model());
    EXPECT_EQ (findPatchChange (*before, *undone), nullptr) << "Undo left the edit in place";
    EXPECT_EQ (page->undoHistory.getRedoDescription(), c.undoName);

    ASSERT_TRUE (isOkReply (page.call ("redo")));
    // Compared with the snapshot after the edit, so a redo that rebuilds only part of it, such as
    // a node without its wires, fails.
    EXPECT_EQ (findPatchChange (*after, *takePatchSnapshot (page->model())), nullptr) << "Redo did not make the edit again";
}

INSTANTIATE_TEST_SUITE_P (
    Edits,
    PatchUndo,
    ::testing::Values (
        PatchUndoCase { "ANodeValue", [] (GraphPage& p) { add (p, NodeType::Filter); },
                        [] (GraphPage& p) { p.call ("chainSetNodeParam", R"({"nodeIdx": 0, "paramIdx": 0, "value": 825})"); },
                        "Filter Cutoff" },
        PatchUndoCase { "AValueDraggedIsOneStep", [] (GraphPage& p) { add (p, NodeType::Filter); },
                        [] (GraphPage& p)
                        {
                            // Four calls must count as one step. If each were its own, undo would
                            // go from 825 back to 1200 instead of to the cutoff that the Filter
                            // had when it was added.
                            for (int hz : { 6000, 3000, 1200, 825 })
                                p.call ("chainSetNodeParam", R"({"nodeIdx": 0, "paramIdx": 0, "value": )" + juce::String (hz) + "}");
                        },
                        "Filter Cutoff" },
        PatchUndoCase { "ANodeSwitchedOff", [] (GraphPage& p) { add (p, NodeType::Filter); },
                        [] (GraphPage& p) { p.call ("chainSetNodeEnabled", R"({"nodeIdx": 0, "enabled": false})"); },
                        "Switch Filter off" },
        PatchUndoCase { "ASettingOfANodesOwnBlock", [] (GraphPage& p) { add (p, NodeType::TwinDelayG); },
                        [] (GraphPage& p) { p.call ("tdlySetView", R"({"oscIdx": 0, "nodeIdx": 0, "view": 1})"); },
                        "Twin Delay - G settings" },
        PatchUndoCase { "ANodeAdded", nullptr, [] (GraphPage& p) { add (p, NodeType::Reverb); }, "Add Reverb" },
        PatchUndoCase { "AMiddleNodeRemoved", gainThenFilter,
                        [] (GraphPage& p) { p.call ("chainRemoveNode", R"({"nodeIdx": 0})"); }, "Remove Gain" },
        PatchUndoCase { "AConnection", [] (GraphPage& p) { add (p, NodeType::Filter); },
                        [] (GraphPage& p) { connect (p, "osc-0", "chain-0-0"); }, "Connect OSC 1 to Filter" },
        PatchUndoCase { "ADisconnection", nullptr,
                        [] (GraphPage& p) { p.call ("graphRemoveEdge", "{\"edgeId\": \"" + edgeIdOf (p, "osc-0", "master-out") + "\"}"); },
                        "Disconnect OSC 1 from Master Out" },
        PatchUndoCase { "AMasterRackSlot", nullptr, [] (GraphPage& p) { p.call ("masterFxAddNode", R"({"typeId": 6})"); },
                        "Add Reverb" },
        PatchUndoCase { "AModulationNode", nullptr, [] (GraphPage& p) { p.call ("modulationCreate"); }, "Add modulation" },
        PatchUndoCase { "AMidiNode", nullptr, [] (GraphPage& p) { p.call ("midiNodeCreate"); }, "Add MIDI node" },
        PatchUndoCase { "ANodeMoved", nullptr,
                        [] (GraphPage& p) { p.call ("graphSetNodePosition", R"({"nodeId": "osc-0", "x": 40, "y": 50})"); },
                        "Move OSC 1" },
        PatchUndoCase { "AnOscillatorShown", nullptr, [] (GraphPage& p) { p.call ("oscSetVisibleCount", R"({"count": 2})"); },
                        "Add oscillator" },
        PatchUndoCase { "AGestureOfSeveralCalls", nullptr,
                        [] (GraphPage& p)
                        {
                            // "Add node": the node, its place, and the wires that put it in the path.
                            p.call ("editGestureBegin");
                            // The begin and end calls bracket five edits: the node, its place, the
                            // edge removed and the two edges made. One undo must take back all
                            // five, and the step carries the name of the added node and not that
                            // of the last connection.
                            add (p, NodeType::Filter);
                            p.call ("graphSetNodePosition", R"({"nodeId": "chain-0-0", "x": 250, "y": 40})");
                            // The edge id is looked up at this point, while the direct edge from
                            // the oscillator to the output is still in the list.
                            p.call ("graphRemoveEdge", "{\"edgeId\": \"" + edgeIdOf (p, "osc-0", "master-out") + "\"}");
                            connect (p, "chain-0-0", "master-out");
                            connect (p, "osc-0", "chain-0-0");
                            p.call ("editGestureEnd");
                        },
                        "Add Filter" }),
    [] (const auto& info) { return std::string (info.param.label); });

// The musician's session: OSC 2 Pitch +8 to +7, a Filter added and its cutoff dragged to 825 Hz.
// Undo takes back the cutoff, then the Filter, then the pitch: the last edit first, each once.
TEST (PatchUndoOrder, UndoTakesBackTheLastEditFirst)
{
    GraphPage page;
    auto* pitch = page->parameters.getParameter ("osc_2_pitch");
    // Sets the starting pitch, has copyState write it into the parameter tree, and then clears the
    // history. Without the clearing, the start value could remain as a step and the final check
    // that nothing is left to undo would fail.
    page.setParameter ("osc_2_pitch", 8.0f);
    page->parameters.copyState();
    page->undoManager.clearUndoHistory();
    const auto pitchOf = [pitch] { return pitch->convertFrom0to1 (pitch->getValue()); };

    // The function takes a value from 0 to 1, so the pitch of 7 is converted first; pitchOf
    // converts back for the checks.
    page.call ("paramSetNormalized", R"({"paramId": "osc_2_pitch", "norm01": )" + juce::String (pitch->convertTo0to1 (7.0f)) + "}");
    page->parameters.copyState();   // what the tree's timer does: the value is recorded
    EXPECT_EQ (page->undoHistory.getUndoDescription(), pitch->getName (64));
    add (page, NodeType::Filter);
    EXPECT_EQ (page->undoHistory.getUndoDescription(), "Add Filter");
    // Three values in one drag make a single step, separate from the step that added the Filter
    // although both concern the same node.
    for (int hz : { 4000, 2000, 825 })
        page.call ("chainSetNodeParam", R"({"nodeIdx": 0, "paramIdx": 0, "value": )" + juce::String (hz) + "}");
    EXPECT_EQ (page->undoHistory.getUndoDescription(), "Filter Cutoff");
    // A reference into the model, read again after each undo and redo, so it shows the live chain
    // and not a copy.
    const auto& chain = page->model().chains[0];

    ASSERT_TRUE (isOkReply (page.call ("undo")));
    // Has to stop the test if the Filter is gone, because the next line reads that node's first
    // value.
    ASSERT_EQ (chain.usedNodeCount(), 1);
    // 8000 is the cutoff of a newly added Filter. Undo returns to it in one go, without stopping
    // at 4000 or 2000.
    EXPECT_EQ (chain.nodes[0].p[0], 8000.0f) << "the cutoff stayed";
    EXPECT_EQ (pitchOf(), 7.0f) << "an older edit was undone";
    EXPECT_EQ (page->undoHistory.getUndoDescription(), "Add Filter");

    ASSERT_TRUE (isOkReply (page.call ("undo")));
    EXPECT_EQ (chain.usedNodeCount(), 0);
    EXPECT_EQ (pitchOf(), 7.0f);

    ASSERT_TRUE (isOkReply (page.call ("undo")));
    EXPECT_EQ (pitchOf(), 8.0f);
    // Three edits were made and three undos empty the history.
    EXPECT_FALSE (page->undoHistory.canUndo());

    // And forward again, in the same order.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (isOkReply (page.call ("redo")));
    // The redos bring back the pitch, then the Filter, then the cutoff. The cutoff ends at 825,
    // the last value of the drag.
    EXPECT_EQ (pitchOf(), 7.0f);
    ASSERT_EQ (chain.usedNodeCount(), 1);
    EXPECT_EQ (chain.nodes[0].p[0], 825.0f);
}

// A drag that pauses is two steps; a value set between two drags of a node splits them too.
TEST (PatchUndoOrder, APauseOrAHostParameterEndsADraggedStep)
{
    GraphPage page;
    add (page, NodeType::Filter);
    const auto cutoff = [&] (int hz) { page.call ("chainSetNodeParam", R"({"nodeIdx": 0, "paramIdx": 0, "value": )" + juce::String (hz) + "}"); };
    cutoff (3000);
    // Stands in for the pause: it closes the step that holds 3000, so the next cutoff starts a new
    // one.
    page->undoHistory.endTransaction();
    cutoff (2000);
    page.call ("paramSetNormalized", R"({"paramId": "master_volume", "norm01": 0.5})");
    // The steps are now 3000, then 2000, then the master volume, then 1000. The undos below walk
    // back through them: the cutoff returns to 2000, the volume loses its 0.5 while the cutoff
    // stays, and only then does the cutoff return to 3000.
    cutoff (1000);

    const auto& node = page->model().chains[0].nodes[0];
    ASSERT_TRUE (isOkReply (page.call ("undo")));
    EXPECT_EQ (node.p[0], 2000.0f);
    ASSERT_TRUE (isOkReply (page.call ("undo")));
    EXPECT_NE (page->parameters.getParameter ("master_volume")->getValue(), 0.5f);
    EXPECT_EQ (node.p[0], 2000.0f);
    ASSERT_TRUE (isOkReply (page.call ("undo")));
    EXPECT_EQ (node.p[0], 3000.0f);
}

// What Undo cannot take back closes the history behind it: a node that holds a sample slot came,
// or the samples of a kit changed. Undo then reaches no edit before it.
TEST (PatchUndoOrder, AnEditUndoCannotTakeBackClosesTheHistory)
{
    GraphPage page;
    add (page, NodeType::Filter);
    ASSERT_TRUE (page->undoHistory.canUndo());
    add (page, NodeType::Drums);
    EXPECT_FALSE (page->undoHistory.canUndo()) << "Undo reaches past a node holding a drum kit";

    // The closed history still accepts new steps, so an edit made after the Drums node was added
    // can be undone.
    page.call ("chainSetNodeParam", R"({"nodeIdx": 0, "paramIdx": 0, "value": 825})");
    ASSERT_TRUE (page->undoHistory.canUndo());
    // Node 1 is the Drums node added above. Changing its mix counts as a change of the kit and
    // closes the history a second time.
    ASSERT_TRUE (isOkReply (page.call ("drumsSetMix", R"({"oscIdx": 0, "nodeIdx": 1, "volumeDb": -6})")));
    EXPECT_FALSE (page->undoHistory.canUndo()) << "Undo reaches past a change of the kit's samples";
    // With nothing to undo, the call still answers ok and leaves the patch alone: the cutoff stays
    // at 825 and both nodes remain.
    ASSERT_TRUE (isOkReply (page.call ("undo")));
    EXPECT_EQ (page->model().chains[0].nodes[0].p[0], 825.0f);
    EXPECT_EQ (page->model().chains[0].usedNodeCount(), 2);

    // A refused call changed nothing and keeps the history.
    page.call ("chainSetNodeParam", R"({"nodeIdx": 0, "paramIdx": 0, "value": 500})");
    // Node 0 is the Filter and not a drum kit, so the call is refused. The history must be closed
    // only by a change that really happened, so the cutoff step before it stays available.
    page.call ("drumsSetMix", R"({"oscIdx": 0, "nodeIdx": 0, "volumeDb": -6})");
    EXPECT_TRUE (page->undoHistory.canUndo());
}

// The page's undo buttons hear what they would do from "state/undo".
TEST (PatchUndoOrder, ThePageIsToldWhatUndoAndRedoWouldDo)
{
    GraphPage page;
    page->undoManager.clearUndoHistory();
    // Lets the bridge send whatever is pending from the set-up, so that the events recorded after
    // the clear belong to the added Filter.
    page.bridge().timerCallback();
    page.page.clear();
    add (page, NodeType::Filter);
    // The undo state goes out from the timer callback, which the test runs by hand instead of
    // waiting for it.
    page.bridge().timerCallback();
    auto events = page.page.events ("state/undo");
    // Must stop the test when the list is empty, because the next line takes its last entry.
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (oneLineJson (events.back().payload), json (R"({"canUndo": true, "undo": "Add Filter", "canRedo": false, "redo": ""})"));

    page.page.clear();
    page.call ("undo");
    page.bridge().timerCallback();
    events = page.page.events ("state/undo");
    ASSERT_FALSE (events.empty());
    // The step has moved to the other side: its name now stands under "redo", and the undo text is
    // empty because nothing is left there.
    EXPECT_EQ (oneLineJson (events.back().payload), json (R"({"canUndo": false, "undo": "", "canRedo": true, "redo": "Add Filter"})"));

    // Nothing new: nothing sent.
    page.page.clear();
    // The history has not changed since the last callback, so the timer must stay quiet and not
    // repeat the same state.
    page.bridge().timerCallback();
    EXPECT_TRUE (page.page.events ("state/undo").empty());
}
} // namespace
} // namespace lumivarex

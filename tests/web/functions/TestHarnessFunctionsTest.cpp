// The test-mode functions as an automated test calls them through the page: the test-mode switch,
// MIDI into learning and the mappings, the blank state, and the live engine run block by block.

#include "engine/ParamDefs.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "model/ModulationNodes.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumivarex
{
namespace
{
using namespace test;

// Drives the seven test-mode functions through a page and checks both the JSON reply and the
// processor behind it. Most tests build a HarnessPage, whose bases are constructed in order, so
// test mode is on before the page builds its function table. Calls then go by name with JSON
// arguments, and the effects are read from the engine, the model or the page's recorded events.
// The registration test works from this list, while the test of an unprepared processor calls the
// handler straight from a table of its own.
const char* const testHarnessNames[] {
    "testHarness/renderAudio",       "testHarness/getState",       "testHarness/sendMidiCc",
    "testHarness/sendMidiNoteOn",    "testHarness/sendMidiCcNoEcho", "testHarness/resetSynthState",
    "testHarness/pumpLiveAudio",
};

/** A page whose table was built in test mode. */
struct HarnessPage : TestModeOn, FunctionPage
{
    std::vector<MidiMapping> mappings() const { return processor->engine().midiMappings.listMappings(); }

    /** The reply's data when it is {"ok": true, "data": ...}; fails the test otherwise. */
    juce::var data (const juce::var& reply)
    {
        // A function that returns a value can't use ASSERT, so a failed reply is recorded here and
        // the test goes on with whatever "data" holds, or a void var.
        EXPECT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        return reply.getProperty ("data", {});
    }

    /** Frames the live engine rendered during the call, counted by the capture. */
    int framesRenderedBy (const juce::String& name, const juce::String& args)
    {
        // Armed just before the call, so that the count covers only that call. EXPECT rather than
        // a stop on failure lets the capture be stopped after a refused call too.
        processor->engine().capture.arm();
        EXPECT_TRUE (isOkReply (call (name, args))) << args;
        return processor->engine().capture.stop();
    }
};

juce::String json (const char* text)
{
    // Parsing and printing again gives the literal the same spacing as a printed reply, so the two
    // can be compared as text.
    return oneLineJson (juce::JSON::parse (text));
}

//==============================================================================
TEST (TestHarnessFunctions, OnlyTestModeRegistersTheSevenFunctions)
{
    struct Case
    {
        // nullopt stands for a variable that is not set, as opposed to one set to an empty string.
        std::optional<std::string> value;
        bool on;
    };
    // A leading 1 decides, but not alone: "1x" and the seven characters "1234567" switch test mode
    // on, the eight characters "10000000" do not, and neither does "true".
    const Case cases[] {
        { std::nullopt, false }, { "", false },  { "0", false },   { "true", false },
        { "10000000", false },   { "1", true },  { "1x", true },   { "1234567", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.value_or ("(unset)"));
        // Must come before the page, which builds its table on construction. A plain FunctionPage
        // is used because a HarnessPage would switch test mode on by itself.
        ScopedEnvironment testMode ("LUMIVAREX_TEST_MODE", c.value);
        FunctionPage page;
        for (const auto* name : testHarnessNames)
            EXPECT_EQ (page.page.hasFunction (name), c.on) << name;
    }
}

TEST (TestHarnessFunctions, StateAnswersWhatTheSnapshotAnswers)
{
    HarnessPage page;
    // Values away from the blank state, so that the comparison below is not merely between two
    // untouched snapshots.
    page.setParameter ("amp_level", 0.3f);
    page.processor->model().visibleOscCount = 3;
    const auto state = page.call ("testHarness/getState", NativeArgs {});
    ASSERT_TRUE (isOkReply (state));
    EXPECT_EQ ((int) at (state, "data.visibleOscCount"), 3);
    // Compares the whole replies as text, so a field that is present in only one of them fails
    // too.
    EXPECT_EQ (oneLineJson (state), oneLineJson (page.call ("getInitialState", NativeArgs {})));
}

//==============================================================================
TEST (TestHarnessFunctions, MidiFunctionsNeedAnArgumentObject)
{
    HarnessPage page;
    // Three ways of having no object: no argument at all, a number, and an array. The explicit
    // juce::var makes the array one argument instead of an empty argument list.
    for (const auto* name : { "testHarness/sendMidiCc", "testHarness/sendMidiNoteOn", "testHarness/sendMidiCcNoEcho" })
        for (const auto& args : { NativeArgs {}, NativeArgs { 5 }, NativeArgs { juce::var (juce::Array<juce::var>()) } })
            EXPECT_EQ (oneLineJson (page.call (name, args)), json (R"({"ok": false, "error": "missing args"})")) << name;
}

TEST (TestHarnessFunctions, MidiMessagesAreLearnedWithTheirNumbersLimited)
{
    struct Case
    {
        const char* function;
        const char* args;
        int source;
        int number;
        int channel;
    };
    // Numbers are limited to 0..127 and channels to 1..16: controller 300 on channel 17 is learned
    // as 127 on 16, and -4 on channel 0 as 0 on 1. A missing number counts as 0 and a missing
    // channel as 1.
    const Case cases[] {
        { "testHarness/sendMidiCc", R"({"cc": 74, "value": 64})", MidiMapping::sourceControlChange, 74, 1 },
        { "testHarness/sendMidiCcNoEcho", R"({"cc": 300, "channel": 17})", MidiMapping::sourceControlChange, 127, 16 },
        { "testHarness/sendMidiCc", R"({"cc": -4, "channel": 0})", MidiMapping::sourceControlChange, 0, 1 },
        { "testHarness/sendMidiNoteOn", R"({"note": 200, "channel": 0})", MidiMapping::sourceNote, 127, 1 },
        { "testHarness/sendMidiNoteOn", R"({"note": 61, "channel": 17})", MidiMapping::sourceNote, 61, 16 },
        { "testHarness/sendMidiNoteOn", "{}", MidiMapping::sourceNote, 0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.args);
        // A new page for each case, so that exactly one mapping can exist afterwards.
        HarnessPage page;
        // Learning has to be armed before the message arrives: the message itself then becomes the
        // mapping.
        page.processor->engine().midiMappings.armLearn ("master_volume");
        EXPECT_EQ (oneLineJson (page.call (c.function, c.args)), json (R"({"ok": true, "data": null})"));

        const auto mappings = page.mappings();
        ASSERT_EQ (mappings.size(), 1u);
        EXPECT_EQ (mappings[0].param, "master_volume");
        EXPECT_EQ (mappings[0].source, c.source);
        // A mapping holds its number in a different field for notes than for controllers, so the
        // source chooses which one to read.
        EXPECT_EQ (c.source == MidiMapping::sourceNote ? mappings[0].note : mappings[0].cc, c.number);
        EXPECT_EQ (mappings[0].ch, c.channel);
        EXPECT_TRUE (page.processor->engine().midiMappings.getArmedParamId().isEmpty()) << "learning disarms";
    }
}

TEST (TestHarnessFunctions, MappedMessagesSetTheirParameterButNeverSound)
{
    HarnessPage page;
    // A learned controller picks its parameter up: the first value, beyond the parameter's own,
    // reaches it; from then on it follows both ways.
    page.processor->engine().midiMappings.armLearn ("master_volume");
    // This one message does two things: it is learned for the armed parameter and sets it, 127
    // becoming the normalised value 1.0.
    page.call ("testHarness/sendMidiCc", R"({"cc": 20, "value": 127})");
    auto* volume = page.processor->parameters.getParameter ("master_volume");
    EXPECT_FLOAT_EQ (volume->getValue(), 1.0f);

    page.call ("testHarness/sendMidiCcNoEcho", R"({"cc": 20, "value": 0})");
    EXPECT_FLOAT_EQ (volume->getValue(), 0.0f);
    // The volume stands at 0 here, so a value of 127 that reached it by mistake would show.
    page.call ("testHarness/sendMidiCcNoEcho", R"({"cc": 21, "value": 127})");
    EXPECT_FLOAT_EQ (volume->getValue(), 0.0f) << "another controller is not mapped";

    // The note goes to learning and mappings only: no voice starts, and two rendered blocks stay
    // silent.
    page.call ("testHarness/sendMidiNoteOn", R"({"note": 69, "velocity": 127})");
    std::vector<float> out;
    page.render (&out);
    page.render (&out);
    EXPECT_EQ (page.activeVoices(), 0);
    EXPECT_EQ (*std::max_element (out.begin(), out.end()), 0.0f);
}

TEST (TestHarnessFunctions, OnlyTheEchoingNamesSendTheMidiLearnStateBeforeTheReply)
{
    HarnessPage page;
    for (const auto& [name, echoes] : { std::pair { "testHarness/sendMidiCc", true },
                                        std::pair { "testHarness/sendMidiNoteOn", true },
                                        std::pair { "testHarness/sendMidiCcNoEcho", false } })
    {
        // Drops what the page has recorded so far, so that the sequence holds this call alone.
        page.page.clear();
        page.call (name, R"({"cc": 1})");
        // Nothing is armed on this page, so the echoing functions send the learn state even when
        // nothing was learned. Comparing whole sequences also fixes the order, event before reply.
        const auto expected = echoes ? juce::StringArray { "event state/midiLearn", juce::String ("reply ") + name }
                                     : juce::StringArray { juce::String ("reply ") + name };
        EXPECT_EQ (page.page.sequence(), expected) << name;
    }
}

//==============================================================================
TEST (TestHarnessFunctions, ResetMakesTheSynthesiserBlankAndKeepsWhatItMustKeep)
{
    HarnessPage page;
    auto& p = *page.processor;

    // Everything the reset clears, away from its blank value.
    page.setParameter ("amp_level", 0.2f);
    page.setParameter ("osc_3_pitch", 7.0f);
    {
        auto& chain = getChainForEdit (p.model(), 2);
        chain.setNodeCount (1);
        chain.nodes[0] = makeGainNode ({ 0.3f });
        commitChainEdit (p.model(), 2, chain);
    }
    p.model().visibleOscCount = 4;
    p.model().setOscEnabled (5, false);
    {
        // This is a copy: the change counts only once it is handed back with setOscParamMods.
        auto mods = p.model().oscData.getOscParamMods (1);
        mods[3].enabled = true;
        p.model().oscData.setOscParamMods (1, mods);
        CustomShapeRecord shape;
        shape.pointCount = 3;
        p.model().oscData.setOscCustomShape (4, shape);
    }
    const auto modNode = createModNode (p.model().graphModel);
    p.model().midiNodePool.createMidiNode();
    p.model().graphModel.oscNames[0] = "Lead";
    {
        struct Slots
        {
            NodeRecord slots[numMasterFxSlots];
        };
        // make_unique value-initialises the struct, so only slot 0 differs from a default
        // NodeRecord.
        auto rack = std::make_unique<Slots>();
        rack->slots[0] = makeGainNode ({ 0.5f });
        setMasterFxSlots (p.model(), 1, rack->slots);
    }
    p.model().groupLibrary.createGroupDefinition ("Pad", 100.0f, 80.0f, {}, {});
    setNoteSuppressed (p.engine().suppressedNotes, 64, true);
    // Armed twice on purpose: controller 7 uses up the first arming and becomes a mapping, the
    // second stays pending. The reset thus has both a mapping and an armed parameter to clear.
    p.engine().midiMappings.armLearn ("master_volume");
    page.call ("testHarness/sendMidiCcNoEcho", R"({"cc": 7})");
    p.engine().midiMappings.armLearn ("amp_level");
    p.model().setCurrentPresetId (12);

    // And what it keeps.
    const NodeUuid rackOwner = NodeUuid::generate();
    ASSERT_EQ (p.model().sampleRackBank.claimSlot (rackOwner), 0);
    p.engine().performance.maxVoices.store (12);
    p.engine().performance.masterScopeOn.store (false);
    p.parameters.copyState();   // the tree records the changed values in the history
    ASSERT_TRUE (p.undoManager.canUndo());
    // Closes the transaction of the setup, so that the reset's changes are undone on their own.
    // Without it the single undo below could take the setup's changes back as well, and amp_level
    // would not return to 0.2.
    p.undoHistory.endTransaction();
    const auto modulationNodesBefore = p.model().graphModel.modulationNodes.size();
    // Makes sure the node really exists beforehand, since the check for an empty list would
    // otherwise prove nothing.
    ASSERT_EQ (modulationNodesBefore, 1u);

    page.page.clear();
    // The reply has no "data" at all, unlike the MIDI functions, which answer "data": null.
    EXPECT_EQ (oneLineJson (page.call ("testHarness/resetSynthState")), json (R"({"ok": true})"));

    for (const auto& def : getParamDefs())
    {
        const auto* parameter = p.parameters.getParameter (def.id);
        ASSERT_NE (parameter, nullptr) << def.id;
        // Within a step of float rounding: a skewed range's value goes through its plain value.
        EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-6f) << def.id;
    }
    for (int osc = 0; osc < numOscillators; ++osc)
    {
        EXPECT_EQ (p.model().chains[(size_t) osc].nodeCount, 0) << osc;
        EXPECT_TRUE (p.model().isOscEnabled (osc)) << osc;
        EXPECT_EQ (p.model().oscData.getOscCustomShape (osc).pointCount, 0) << osc;
        for (const auto& mod : p.model().oscData.getOscParamMods (osc))
            EXPECT_FALSE (mod.enabled) << osc;
    }
    EXPECT_EQ (p.model().visibleOscCount, 1);
    EXPECT_TRUE (p.model().graphModel.edges.empty());
    EXPECT_TRUE (p.model().graphModel.modulationNodes.empty());
    EXPECT_TRUE (p.model().graphModel.midiNodes.empty());
    EXPECT_TRUE (p.model().graphModel.oscNames[0].isEmpty());
    EXPECT_EQ (p.model().masterFxSlots.slotCount, 0);
    EXPECT_TRUE (p.model().groupLibrary.getDefinitions().empty());
    // The group library has to be empty on disk as well as in memory: the file stays, with a root
    // element that has no children.
    const auto groupsFile = p.model().groupLibrary.getFile();
    ASSERT_TRUE (groupsFile.existsAsFile());
    const auto groups = juce::parseXML (groupsFile);
    ASSERT_NE (groups, nullptr);
    EXPECT_EQ (groups->getNumChildElements(), 0);
    EXPECT_FALSE (isNoteSuppressed (p.engine().suppressedNotes, 64));
    EXPECT_TRUE (p.engine().midiMappings.listMappings().empty());
    EXPECT_TRUE (p.engine().midiMappings.getArmedParamId().isEmpty());
    EXPECT_EQ (p.model().currentPresetId, -1);
    const auto lastSession = juce::JSON::parse (juce::File (getTestHome()).getChildFile (".config/Lumivarex/last_session.json"));
    // The fallback 0 differs from the expected -1, so a missing file or a missing key fails the
    // check.
    EXPECT_EQ ((int) lastSession.getProperty ("presetId", 0), -1) << oneLineJson (lastSession);

    // Kept.
    EXPECT_EQ (p.model().sampleRackBank.getUsedSlots(), std::vector<int> { 0 });
    EXPECT_EQ (p.engine().performance.maxVoices.load(), 12);
    EXPECT_FALSE (p.engine().performance.masterScopeOn.load());
    // The history is kept: an undo takes the reset's parameter changes back.
    ASSERT_TRUE (p.undoHistory.undo());
    // getValue is normalised to 0..1, so it is converted back to the plain range in which 0.2 was
    // set.
    EXPECT_FLOAT_EQ (p.parameters.getParameter ("amp_level")->convertFrom0to1 (p.parameters.getParameter ("amp_level")->getValue()), 0.2f);

    // The full refresh with the graph follows, then the reply.
    const auto sequence = page.page.sequence();
    EXPECT_TRUE (sequence.contains ("event state/graph"));
    EXPECT_TRUE (sequence.contains ("event state/masterFx"));
    EXPECT_EQ (sequence[sequence.size() - 1], "reply testHarness/resetSynthState");
    juce::ignoreUnused (modNode);
    // Asked after the undo: that brought parameters back, yet the oscillator count stays at the
    // reset's 1.
    EXPECT_EQ ((int) at (page.call ("testHarness/getState", NativeArgs {}), "data.visibleOscCount"), 1);

    // A blank synthesiser plays nothing: no chain reaches the output any more.
    std::vector<float> out;
    // The undo has put amp_level back to 0.2, so the silence can't come from a level of zero.
    page.render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), &out);
    page.render (&out);
    EXPECT_EQ (*std::max_element (out.begin(), out.end()), 0.0f);
}

//==============================================================================
TEST (TestHarnessFunctions, PumpRunsTheLiveEngineForTheLimitedLength)
{
    struct Case
    {
        const char* args;
        int frames;
    };
    // The frames are blocks times block size, by default 1 x 4096. Blocks are limited to 1..512
    // and the size to 16..8192: 2 blocks of 8 give 2 x 16 = 32 frames, and 1000 blocks of 16 give
    // 512 x 16 = 8192.
    const Case cases[] {
        { "{}", 4096 },
        { R"({"blocks": 0})", 4096 },
        { R"({"blocks": 3, "blockSize": 1000})", 3000 },
        { R"({"blocks": 2, "blockSize": 8})", 32 },
        { R"({"blockSize": 100000})", 8192 },
        { R"({"blocks": 1000, "blockSize": 16})", 512 * 16 },
    };
    // One page serves all the cases, as the capture is armed anew for each and its counts don't
    // add up.
    HarnessPage page;
    for (const auto& c : cases)
        EXPECT_EQ (page.framesRenderedBy ("testHarness/pumpLiveAudio", c.args), c.frames) << c.args;

    // Without any argument object, the defaults.
    page.processor->engine().capture.arm();
    // A missing argument object is accepted here, whereas the MIDI functions refuse it.
    EXPECT_TRUE (isOkReply (page.call ("testHarness/pumpLiveAudio", NativeArgs {})));
    EXPECT_EQ (page.processor->engine().capture.stop(), 4096);
}

TEST (TestHarnessFunctions, PumpPlaysTheAskedNoteAtItsLimitedVelocity)
{
    struct Case
    {
        const char* args;
        int note;       // -1: none
        int velocity;
    };
    // Velocity is limited to 1..127 and is 100 when missing. The lower limit matters because MIDI
    // reads a note-on of velocity 0 as a note-off. A null note plays nothing.
    const Case cases[] {
        { R"({"note": null})", -1, 0 },
        { R"({"note": 64, "velocity": 0})", 64, 1 },
        { R"({"note": 60, "velocity": 200})", 60, 127 },
        { R"({"note": 300})", 127, 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        HarnessPage page;
        page.call ("testHarness/pumpLiveAudio", c.args);
        ASSERT_EQ (page.activeVoices(), c.note < 0 ? 0 : 1);
        if (c.note < 0)
            continue;
        // Which voice took the note is not fixed, so all are searched; the count asserted above
        // means that just one is checked.
        for (int i = 0; i < VoiceManager::numVoices; ++i)
        {
            auto* voice = page.processor->engine().voiceManager.getVoice (i);
            if (! voice->isActive())
                continue;
            const auto note = voice->getCurrentlyPlayingNote();
            EXPECT_EQ (note.initialNote, c.note);
            EXPECT_EQ (note.noteOnVelocity.as7BitInt(), c.velocity);
        }
    }

    // The note counts as host MIDI: a suppressed one is held back.
    HarnessPage page;
    setNoteSuppressed (page.processor->engine().suppressedNotes, 64, true);
    page.call ("testHarness/pumpLiveAudio", R"({"note": 64})");
    EXPECT_EQ (page.activeVoices(), 0);
}

TEST (TestHarnessFunctions, PumpReportsTheModulationOfTheChosenNodes)
{
    HarnessPage page;
    auto& p = *page.processor;
    {
        // A node whose first parameter an LFO of 500 ms moves.
        auto& chain = getChainForEdit (p.model(), 0);
        chain.setNodeCount (1);
        chain.nodes[0] = makeGainNode ({ 0.8f });
        chain.nodes[0].paramMods[0].enabled = true;
        chain.nodes[0].paramMods[0].intervalMs = 500.0f;
        // Replaces the edges with one path, oscillator 0 through the node to the master output.
        p.model().graphModel.edges.clear();
        page.edge ("osc-0", makeChainNodeId (0, 0));
        page.edge (makeChainNodeId (0, 0), "master-out");
        commitChainEdit (p.model(), 0, chain);
    }
    // Switched off first, so that finding it on afterwards shows that the pump did it.
    p.engine().performance.phaseOutputOn.store (false);

    const auto reply = page.data (page.call ("testHarness/pumpLiveAudio", R"({"note": 69, "blocks": 6})"));
    EXPECT_TRUE (p.engine().performance.phaseOutputOn.load()) << "switched on, and left on";
    EXPECT_EQ (keysOf (reply).joinIntoString (","), "osc,chain,chainPhase,modNode");
    // The rows have fixed lengths, whatever exists: four modNode values come back although this
    // model was given no modulation node.
    EXPECT_EQ (at (reply, "osc").size(), 6);
    EXPECT_EQ (at (reply, "chain").size(), 8);
    EXPECT_EQ (at (reply, "chainPhase").size(), 8);
    EXPECT_EQ (at (reply, "modNode").size(), 4);

    // 6 x 4096 samples of a 500 ms cycle since the note began.
    const double expectedPhase = std::fmod (6.0 * 4096.0 / 48000.0 / 0.5, 1.0);
    // 24576 samples at 48 kHz are 0.512 s, or 1.024 cycles, which leaves a phase of 0.024. The
    // tolerance is smaller than that, so a phase stuck at 0 fails.
    EXPECT_NEAR ((double) at (reply, "chainPhase.0"), expectedPhase, 0.02);
    // The second parameter has no modulation switched on, so its phase is exactly 0.
    EXPECT_EQ ((double) at (reply, "chainPhase.1"), 0.0);

    // The reported rows are the display's rows of the chosen, limited indices. The engine writes
    // every oscillator's row, told apart here by its level; rows of nodes and modulation nodes
    // that do not exist it leaves alone.
    auto& display = p.engine().display.modulation;
    // Parameter names count oscillators from 1, the display from 0, so osc_8 is row 7, where
    // oscIdx 9 is limited to.
    page.setParameter ("osc_8_level", 0.25f);
    // Marks the last rows, to which nodeIdx 70 and modOrdinal 40 are limited: 63 and 31. The
    // values are exact in binary, so they can be compared with == after the trip from float to
    // double.
    display.chainEffective[7][63][5].store (0.375f);
    display.chainPhase[7][63][4].store (0.125f);
    display.modNodeEffective[31][3].store (0.875f);
    const auto far = page.data (page.call ("testHarness/pumpLiveAudio", R"({"oscIdx": 9, "nodeIdx": 70, "modOrdinal": 40})"));
    EXPECT_FLOAT_EQ ((float) (double) at (far, "osc.0"), 0.25f);
    // Nothing renders between the reply and this loop, so the display still holds the values that
    // were reported.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ ((float) (double) at (far, "osc." + juce::String (i)), display.oscEffective[7][(size_t) i].load()) << i;
    EXPECT_EQ ((double) at (far, "chain.5"), 0.375);
    EXPECT_EQ ((double) at (far, "chainPhase.4"), 0.125);
    EXPECT_EQ ((double) at (far, "modNode.3"), 0.875);
}

TEST (TestHarnessFunctions, PumpPreparesAnUnpreparedProcessor)
{
    // Built without a page, so that the handler can be given a processor that nothing has prepared
    // yet.
    NativeFunctionRegistry table;
    addTestModeNativeFunctions (table);
    const auto* pump = table.find ("testHarness/pumpLiveAudio");
    ASSERT_NE (pump, nullptr);

    std::unique_ptr<SynthProcessor> processor;
    {
        // The variable is needed only while the processor is constructed, so its scope ends right
        // after.
        ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        processor = std::make_unique<SynthProcessor>();
    }
    // The precondition of the test: a sample rate of 0 or less means that prepareToPlay has not
    // run.
    ASSERT_LE (processor->getSampleRate(), 0.0);
    const auto reply = pump->handler (*processor, NativeArgs { juce::JSON::parse (R"({"blockSize": 256, "blocks": 3})") });
    EXPECT_TRUE (isOkReply (reply));
    // The pump prepares the processor at 48 kHz with the block size it was asked for, then counts
    // one block for each of the three.
    EXPECT_EQ (processor->getSampleRate(), 48000.0);
    EXPECT_EQ (processor->getBlockSize(), 256);
    EXPECT_EQ (processor->engine().blockTiming.blockCount.load(), 3);
}

TEST (TestHarnessFunctions, PumpLetsTheHostsAudioThreadInBetweenItsBlocks)
{
    HarnessPage page;
    auto& p = *page.processor;
    // Blocks may have been counted before the run, so the checks below are relative to this
    // number.
    const int before = p.engine().blockTiming.blockCount.load();
    constexpr int blocks = 64;   // of the prepared 512 samples each

    // A host's audio thread that wants the callback lock every 100 us while the run goes on.
    std::atomic<bool> done { false };
    std::atomic<int> turnsDuringTheRun { 0 };
    std::thread host ([&]
    {
        while (! done.load())
        {
            {
                // The inner scope gives the lock back before the sleep. Held through it, the lock
                // would keep the pump waiting for most of the time.
                const juce::ScopedLock callback (p.getCallbackLock());
                const int count = p.engine().blockTiming.blockCount.load();
                // Counts only turns strictly inside the run: with before at 0, a block count of 1
                // to 63. At 0 the run has not rendered yet, and at 64 it is over.
                if (count > before && count < before + blocks)
                    turnsDuringTheRun.fetch_add (1);
            }
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    page.call ("testHarness/pumpLiveAudio", R"({"blocks": 64, "blockSize": 512})");
    // Has to precede join, as the thread loops until it sees the flag. Nothing between starting
    // the thread and joining it may return early: destroying a joinable std::thread ends the
    // process.
    done.store (true);
    host.join();

    EXPECT_EQ (p.engine().blockTiming.blockCount.load(), before + blocks);
    // How many turns the thread gets depends on scheduling, so a single one is enough.
    EXPECT_GT (turnsDuringTheRun.load(), 0) << "the host got the lock between the run's blocks";
}
} // namespace
} // namespace lumivarex

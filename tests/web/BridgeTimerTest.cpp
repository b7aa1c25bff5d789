// The bridge's tick: what its first tick tells the page, which changes of chains, MIDI learn,
// sample banks and hosted plug-ins it notices and which it lets pass, the played notes it forwards
// and the work it does only every third tick.

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/HostedPluginNodes.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "web/StateSignatures.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
using test::at;
using test::oneLineJson;

// Ticks are made by calling the bridge's timerCallback directly, so each test decides when one
// happens and can look at exactly what it sent.
class BridgeTimer : public test::FunctionPageTest
{
protected:
    // The "state/" events of one tick, by name.
    juce::StringArray tickStates()
    {
        // Clearing first limits the result to this one tick. The page keeps the tick's events
        // afterwards, so a test can still read their payloads once the names are returned.
        rig.page.clear();
        rig.bridge().timerCallback();
        juce::StringArray states;
        // The sequence holds more than state events, and its event entries start with "event ".
        // "event state/undo" is kept and returned as "state/undo".
        for (const auto& name : rig.page.sequence())
            if (name.startsWith ("event state/"))
                states.add (name.fromFirstOccurrenceOf ("event ", false, false));
        return states;
    }

    // The oscillators of the chain events since the page was last cleared, in the order they were
    // sent. After tickStates() these are the ones of that single tick.
    std::vector<int> chainEventsOscillators() const
    {
        std::vector<int> oscillators;
        for (const auto& e : rig.page.events ("state/chain"))
            oscillators.push_back ((int) e.payload["oscIdx"]);
        return oscillators;
    }
};

TEST_F (BridgeTimer, TheFirstTickSendsEveryChainTheCountWhatUndoWouldDoAndThePluginNodesOnce)
{
    // The comparison covers order as well: eight chain events, one for each oscillator, come
    // before the three others.
    juce::StringArray expected;
    for (int osc = 0; osc < 8; ++osc)
        expected.add ("state/chain");
    expected.addArray ({ "state/visibleOscCount", "state/undo", "state/pluginNodes" });
    EXPECT_EQ (tickStates(), expected);
    EXPECT_EQ (chainEventsOscillators(), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ (rig.page.events ("state/pluginNodes")[0].json(), "{\"pluginNodes\": [], \"version\": 0}");

    // Nothing has changed since the first tick, so the second one has to stay silent.
    EXPECT_TRUE (tickStates().isEmpty());
}

TEST_F (BridgeTimer, AChainIsSentWhenItsCountOrFirstTypeChanges)
{
    // These two checks pin the number by which chains are compared. Whatever it leaves out can
    // change without the page being told.
    EXPECT_EQ (chainSignature (getEmptyNodeChain()), 0);
    auto eqFirst = std::make_unique<NodeChain> (getEmptyNodeChain());
    eqFirst->nodeCount = 3;
    eqFirst->nodes[0] = makeEqualizerZNode();
    // 324 equals 3 * 100 + 24, from the count of 3 and the equalizer's type number 24. The other
    // two nodes do not enter into it.
    EXPECT_EQ (chainSignature (*eqFirst), 324);

    setChain (4, { makeEqualizerZNode(), makeGainNode(), makeGainNode() });
    // This tick uses up the event for the chain just set, so the first case below is measured
    // against a chain the bridge already knows.
    tickStates();

    struct Case
    {
        const char* change;
        std::function<void()> edit;
        bool sent;
    };
    // The edits build on each other, each being compared with the chain the case before it left.
    // The first two keep three nodes with the equalizer in front and so pass unnoticed; the third
    // raises the count from 3 to 4.
    const Case cases[] {
        { "the second node's type", [&] { setChain (4, { makeEqualizerZNode(), makeTapeEchoGNode(), makeGainNode() }); }, false },
        { "a node's settings", [&] { setChain (4, { makeEqualizerZNode(), makeTapeEchoGNode(), makeGainNode ({ 0.1f }) }); }, false },
        { "a node more", [&] { setChain (4, { makeEqualizerZNode(), makeTapeEchoGNode(), makeGainNode(), makeGainNode() }); }, true },
        { "the first node's type", [&] { setChain (4, { makeMaximizerZNode(), makeTapeEchoGNode(), makeGainNode(), makeGainNode() }); }, true },
        { "a node less", [&] { setChain (4, { makeMaximizerZNode() }); }, true },
    };
    for (const auto& c : cases)
    {
        c.edit();
        tickStates();
        // The list has to be exactly { 4 } or empty, so an event for a neighbouring oscillator or
        // a second one for the same chain fails too.
        EXPECT_EQ (chainEventsOscillators(), c.sent ? std::vector<int> { 4 } : std::vector<int> {}) << c.change;
    }
}

TEST_F (BridgeTimer, AChainChangedByAStateRestoreIsSentOnce)
{
    // The block is declared outside the inner scope because it has to outlive the source rig that
    // fills it.
    juce::MemoryBlock state;
    {
        test::WebEditorRig source;
        auto& chain = getChainForEdit (source.processor->model(), 2);
        chain.nodeCount = 3;
        // The edited chain is committed before the state is taken, so that the saved state carries
        // the three nodes.
        commitChainEdit (source.processor->model(), 2, chain);
        source.processor->getStateInformation (state);
    }
    // The first tick's events for all eight chains are got out of the way here; otherwise
    // oscillator 2 would be sent whether or not the restore changed it.
    tickStates();

    // Counting starts before the restore. An event sent during the restore or the pump and another
    // from a tick would add up to two and fail the test.
    rig.page.clear();
    synth().setStateInformation (state.getData(), (int) state.getSize());
    rig.page.pump();
    // Three ticks in a row also cover the work that is done only every third tick.
    for (int tick = 0; tick < 3; ++tick)
        rig.bridge().timerCallback();

    int sentForOsc2 = 0;
    for (const auto& e : rig.page.events ("state/chain"))
        if ((int) e.payload["oscIdx"] == 2)
            ++sentForOsc2;
    EXPECT_EQ (sentForOsc2, 1);
    // Shows that the restore really reached the model, so the single event stands for the restored
    // chain.
    EXPECT_EQ (synth().model().chains[2].nodeCount, 3);
}

TEST_F (BridgeTimer, MidiLearnIsSentWhenArmedOrLearnedButNotForARangeChange)
{
    tickStates();
    // Arming alone, before any controller has arrived, already counts as a change.
    synth().engine().midiMappings.armLearn ("amp_level");
    EXPECT_EQ (tickStates(), juce::StringArray ({ "state/midiLearn" }));
    EXPECT_EQ (at (rig.page.events ("state/midiLearn")[0].payload, "armedParamId").toString(), "amp_level");

    // The audio thread learns from the next controller and disarms.
    juce::MidiBuffer midi;
    // Controller 74 on channel 3 is the first one seen after arming, so it becomes the mapping's
    // ccNumber. Its value of 100 plays no part in the checks.
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 74, 100), 0);
    synth().engine().midiMappings.learnFromMidi (midi, synth().parameters);
    EXPECT_EQ (tickStates(), juce::StringArray ({ "state/midiLearn" }));
    // The payload is copied out before the next tick clears the page's events.
    const auto learned = rig.page.events ("state/midiLearn")[0].payload;
    EXPECT_EQ (at (learned, "armedParamId").toString(), "");
    EXPECT_EQ ((int) at (learned, "mappings.0.ccNumber"), 74);

    // The range is not part of what the tick compares.
    juce::ValueTree tree (MidiMappingManager::stateType);
    // The mapping is written to a tree, given a new minimum there and read back, which changes the
    // range and leaves controller and parameter as they were.
    synth().engine().midiMappings.writeState (tree);
    tree.getChild (0).setProperty ("min", 0.25, nullptr);
    synth().engine().midiMappings.readState (tree);
    // Without this check a range that was never applied would also give a silent tick, and the
    // last expectation would prove nothing.
    ASSERT_EQ (synth().engine().midiMappings.listMappings()[0].min, 0.25f);
    EXPECT_TRUE (tickStates().isEmpty());
}

TEST_F (BridgeTimer, SampleBanksAreSentWhenWhatThePageShowsChanges)
{
    tickStates();
    const int rackSlot = synth().model().sampleRackBank.claimSlot (NodeUuid::generate());
    const int kitSlot = synth().model().drumKitBank.claimSlot (NodeUuid::generate());
    const int instrumentSlot = synth().model().sampleInstrumentBank.claimSlot (NodeUuid::generate());
    // One claimed slot in each bank is enough for an event. They come in the order racks,
    // instruments, drums, not in the order the slots were claimed.
    EXPECT_EQ (tickStates(), juce::StringArray ({ "state/sampleRacks", "state/sampleInstruments", "state/drums" }));

    auto& rack = *synth().model().sampleRackBank.getRack (rackSlot);
    auto& kit = *synth().model().drumKitBank.getKit (kitSlot);
    auto& instrument = *synth().model().sampleInstrumentBank.getInstrument (instrumentSlot);
    // Holds the given lock for the write alone, so that it is free again before the tick that
    // follows.
    const auto underLock = [] (juce::SpinLock& lock, auto&& write)
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        write();
    };

    struct Case
    {
        const char* change;
        std::function<void()> edit;
        const char* sent;   // the one event expected, or nullptr
    };
    // The cases share one rack, one kit and one instrument and build on each other. Levels are
    // compared in hundredths of a decibel: -6.004 stays at -600 and passes, then -6.01 gives -601
    // and is sent. An armed rack cell is noticed, while an armed drum piece is not.
    const Case cases[] {
        { "a cell's level", [&] { underLock (rack.lock, [&] { rack.cells[3].volumeDb = -6.0f; }); }, "state/sampleRacks" },
        // -600.4 rounds to -600, like -600.
        { "a cell's level by 0.004 dB", [&] { underLock (rack.lock, [&] { rack.cells[3].volumeDb = -6.004f; }); }, nullptr },
        { "a cell's level by 0.01 dB", [&] { underLock (rack.lock, [&] { rack.cells[3].volumeDb = -6.01f; }); }, "state/sampleRacks" },
        { "a cell's file path", [&] { underLock (rack.lock, [&] { rack.cells[3].filePath = "/x.wav"; }); }, nullptr },
        { "a cell's note", [&] { underLock (rack.lock, [&] { rack.cells[15].midiNote = 61; }); }, "state/sampleRacks" },
        { "the armed cell", [&] { rack.learningCell = 2; }, "state/sampleRacks" },
        { "a drum sample's start", [&] { underLock (kit.lock, [&] { kit.pieces[1].startMs[0] = 20.0f; }); }, nullptr },
        { "a muted piece", [&] { underLock (kit.lock, [&] { kit.pieces[1].muted = true; }); }, "state/drums" },
        { "a piece's note", [&] { underLock (kit.lock, [&] { kit.pieces[6].remapSampleSlot (0, 45); }); }, "state/drums" },
        { "the kit's mix level", [&] { kit.mixVolumeDb = -3.0f; }, "state/drums" },
        { "the armed piece", [&] { kit.noteLearnPiece = 4; }, nullptr },
        { "an instrument's name", [&] { underLock (instrument.lock, [&] { instrument.settings.displayName = "Choir"; }); }, "state/sampleInstruments" },
        { "an instrument's mode", [&] { underLock (instrument.lock, [&] { instrument.settings.noteMode = 1; }); }, "state/sampleInstruments" },
        { "an instrument's file path", [&] { underLock (instrument.lock, [&] { instrument.settings.filePath = "/y.wav"; }); }, nullptr },
    };
    for (const auto& c : cases)
    {
        c.edit();
        // Comparing the whole list also shows that a change in one bank does not set off the
        // events of the other two.
        EXPECT_EQ (tickStates(), c.sent != nullptr ? juce::StringArray (c.sent) : juce::StringArray()) << c.change;
    }

    synth().model().sampleRackBank.freeSlot (rackSlot);
    EXPECT_EQ (tickStates(), juce::StringArray ({ "state/sampleRacks" }));
    // A freed slot disappears from the list altogether; no empty entry is left in its place.
    EXPECT_EQ (rig.page.events ("state/sampleRacks")[0].json(), "{\"sampleRacks\": []}");
}

TEST_F (BridgeTimer, PlayedNotesArriveInOrderWithTheirVelocities)
{
    juce::MidiBuffer midi, scratch;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // A note-on with velocity 0 means note-off in MIDI, so the page gets it as isOn false with
    // velocity 0.
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 0), 5);
    midi.addEvent (juce::MidiMessage::noteOff (1, 62, (juce::uint8) 64), 9);
    // Puts the notes into the engine's display queue, from which the next tick takes them.
    filterHostNotes (midi, scratch, synth().engine().noteDisplayFifo, true, synth().engine().suppressedNotes);

    rig.page.clear();
    rig.bridge().timerCallback();
    juce::StringArray notes;
    for (const auto& e : rig.page.events ("midi/note"))
        notes.add (e.json());
    EXPECT_EQ (notes, juce::StringArray ({ "{\"note\": 60, \"velocity\": 100, \"isOn\": true}",
                                           "{\"note\": 61, \"velocity\": 0, \"isOn\": false}",
                                           "{\"note\": 62, \"velocity\": 64, \"isOn\": false}" }));

    // The first tick emptied the queue, so a second one must not repeat the notes.
    rig.page.clear();
    rig.bridge().timerCallback();
    EXPECT_TRUE (rig.page.events ("midi/note").empty());
}

TEST_F (BridgeTimer, AChangeSeenWhileThePageWasHiddenIsNotSentLater)
{
    tickStates();
    rig.page.setVisible (false);
    setChain (1, { makeGainNode() });
    synth().model().visibleOscCount = 5;
    // The tick still runs while the page is hidden and takes note of both changes. That is why the
    // next visible tick finds nothing new.
    tickStates();

    rig.page.setVisible (true);
    EXPECT_TRUE (tickStates().isEmpty());
}

TEST_F (BridgeTimer, HostedPluginsAreSentWhenTheirVersionMoves)
{
    tickStates();
    // Indexing creates the entry, as this node has none yet.
    auto& entry = synth().model().hostedPlugins["0f0e0d0c-0b0a-4908-8706-050403020100"];
    entry.identifier = "fake-gain";
    entry.displayName = "Gain";
    HostedParamInfo info;
    info.index = 0;
    info.name = "Level";
    info.currentNorm = 0.25f;
    info.currentText = "-12 dB";
    entry.params.push_back (info);
    // Loading is still under way until the instance arrives.
    EXPECT_TRUE (tickStates().isEmpty());

    // Only the version is compared, so whoever changes an entry has to raise it before the page
    // hears of the change.
    ++synth().model().pluginMetadataVersion;
    EXPECT_EQ (tickStates(), juce::StringArray ({ "state/pluginNodes" }));
    // The version has gone from 0 to 1. "ready" is false because the entry was given no instance,
    // and "exposed" is true by default, since the test never sets it.
    EXPECT_EQ (rig.page.events ("state/pluginNodes")[0].json(),
               "{\"pluginNodes\": [{\"nodeUuid\": \"0f0e0d0c-0b0a-4908-8706-050403020100\", \"identifier\": \"fake-gain\", "
               "\"displayName\": \"Gain\", \"isInstrument\": false, \"ready\": false, \"paramInfos\": [{\"index\": 0, "
               "\"name\": \"Level\", \"label\": \"\", \"isBoolean\": false, \"isDiscrete\": false, \"numSteps\": 0, "
               "\"defaultNorm\": 0.0, \"currentNorm\": 0.25, \"currentText\": \"-12 dB\", \"exposed\": true}]}], \"version\": 1}");
    EXPECT_TRUE (tickStates().isEmpty());
}

// The held-note stream and the plug-in poll come every third tick, counted over every open window.
// The stream is always the same empty list, which a page is sent once: each tick here is seen by a
// page that has just loaded.
TEST_F (BridgeTimer, HeldNotesGoOutEveryThirdTickOfAllWindowsTogether)
{
    // Plays a freshly loaded page for one tick of the given window and tells whether that tick
    // sent the held notes. Clearing after the load leaves only the tick's own events.
    const auto sendsActiveNotes = [] (auto& r)
    {
        r.page.loadCallbacks().pageFinishedLoading ("lumivarex://editor/");
        r.page.clear();
        r.bridge().timerCallback();
        const auto sent = r.page.events ("stream/activeNotes");
        EXPECT_LE (sent.size(), 1u);
        if (! sent.empty())
        {
            EXPECT_EQ (sent[0].json(), "{\"notes\": []}");
        }
        return ! sent.empty();
    };

    // Ticks until the shared count starts again.
    for (int tick = 0; tick < 3 && ! sendsActiveNotes (rig); ++tick) {}
    // The loop above ended on a tick that sent, so the count starts afresh: two silent ticks, then
    // one that sends, twice over.
    std::vector<bool> one;
    for (int tick = 0; tick < 6; ++tick)
        one.push_back (sendsActiveNotes (rig));
    EXPECT_EQ (one, (std::vector<bool> { false, false, true, false, false, true }));

    test::WebEditorRig second;
    second.open();
    std::vector<bool> first, other;
    // The order within the loop matters. The first window makes ticks 1, 3 and 5 of the shared
    // count and the second makes 2, 4 and 6, so each window sends once.
    for (int tick = 0; tick < 3; ++tick)
    {
        first.push_back (sendsActiveNotes (rig));
        other.push_back (sendsActiveNotes (second));
    }
    // Alternating ticks of two windows: the third and the sixth of them send.
    EXPECT_EQ (first, (std::vector<bool> { false, true, false }));
    EXPECT_EQ (other, (std::vector<bool> { false, false, true }));
}
} // namespace
} // namespace lumivarex

namespace lumivarex
{
namespace
{
// An open editor on which nothing moves slows its timer down after about a second of quiet ticks;
// the first change it finds, or a call from the page, puts it back to full pace at once.
TEST_F (BridgeTimer, AQuietEditorTicksSlowlyUntilSomethingChanges)
{
    auto& bridge = rig.bridge();
    rig.page.loadCallbacks().pageFinishedLoading ("lumivarex://editor/");
    // Starting the timer gives it an interval to read as the current pace. The quiet ticks are
    // still made by direct calls.
    bridge.startTimer (WebBridge::activeTickMs);
    const auto quietTicks = [&] (int n)
    {
        for (int i = 0; i < n; ++i)
            bridge.timerCallback();
    };
    const auto paceAfterQuiet = [&]
    {
        // Three ticks more than the threshold, so that the result does not hang on the exact tick
        // at which the pace drops.
        quietTicks (WebBridge::quietTicksBeforeIdle + 3);
        return bridge.getTimerInterval();
    };

    quietTicks (3);   // the first ticks send the states the page has not seen yet
    EXPECT_EQ (bridge.getTimerInterval(), WebBridge::activeTickMs);
    ASSERT_EQ (paceAfterQuiet(), WebBridge::idleTickMs);
    EXPECT_GT (WebBridge::idleTickMs, WebBridge::activeTickMs);

    // A parameter moved by the host: its patch goes out on the next slow tick, which speeds up.
    synth().parameters.getParameter ("amp_level")->setValueNotifyingHost (0.25f);
    // Cleared after the parameter has moved, so the one patch counted below has to come from the
    // tick.
    rig.page.clear();
    bridge.timerCallback();
    EXPECT_EQ (rig.page.events ("state/params").size(), 1u);
    EXPECT_EQ (bridge.getTimerInterval(), WebBridge::activeTickMs);

    // A call from the page wakes it before any tick.
    ASSERT_EQ (paceAfterQuiet(), WebBridge::idleTickMs);
    // No tick lies between this call and the check, so the call itself must have restored the
    // pace.
    call ("getInitialState");
    EXPECT_EQ (bridge.getTimerInterval(), WebBridge::activeTickMs);

    // A chain edited by the host is found by a slow tick too.
    ASSERT_EQ (paceAfterQuiet(), WebBridge::idleTickMs);
    setChain (2, { makeGainNode() });
    rig.page.clear();
    bridge.timerCallback();
    EXPECT_EQ (chainEventsOscillators(), (std::vector<int> { 2 }));
    EXPECT_EQ (bridge.getTimerInterval(), WebBridge::activeTickMs);
    // The test started the timer itself and so stops it before the fixture is taken down.
    bridge.stopTimer();
}
} // namespace
} // namespace lumivarex

// The built bundle handed, as a host hands it, states holding numbers no editor can set or far more
// than any state holds, and a preset file a copy left damaged: the instance starts and plays a
// finite, bounded sound, and what it saves holds only finite numbers within its editors' ranges.
// Some cases run with the native editor open while a host thread plays.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "library/FactoryPresets.h"
#include "library/GroupLibrary.h"
#include "library/SessionFiles.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "samples/SampleBrowserSettings.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/PluginTestSupport.h"
#include "support/SampleFixtures.h"
#include "support/ScreenSupport.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#ifdef LUMIVAREX_VST3_BUNDLE

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <thread>

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::ValueTree stateOf (test::ProcessorRig& rig)
{
    juce::MemoryBlock block;
    rig->getStateInformation (block);
    return parseStateBlock (block.getData(), (int) block.getSize());
}

// "Multiband Split Routing" with oscillator 0 through a Gain, whose level a knob modulation moves,
// and an FX Join; nodes placed and sized on the canvas.
juce::ValueTree splitAndGainState()
{
    test::ProcessorRig rig (rate, blockSize, false);
    auto& model = rig->model();
    buildMultibandSplitRouting (model);
    auto gain = makeGainNode ({ 0.8f });
    gain.paramMods[0].enabled = true;
    gain.paramMods[0].weight = 0.3f;
    auto& chain = getChainForEdit (model, 0);
    chain.setNodeCount (2);
    chain.nodes[0] = gain;
    chain.nodes[1] = makeNewChainNode (NodeType::FxJoin);
    commitChainEdit (model, 0, chain);
    model.graphModel.edges.clear();
    rig.edge (makeOscNodeId (0), makeChainNodeId (0, 0));
    rig.edge (makeChainNodeId (0, 0), makeChainNodeId (0, 1));
    rig.edge (makeChainNodeId (0, 1), masterOutNodeId);
    model.graphModel.setNodePosition (makeChainNodeId (0, 0), 100.0f, 50.0f);
    model.graphModel.setNodeSize (makeChainNodeId (0, 0), 300.0f, 120.0f);
    model.compileGraphPlan();
    return stateOf (rig);
}

// A Sample Instrument playing a test-made 440 Hz sine whose original pitch is note 69.
juce::ValueTree instrumentState()
{
    test::ProcessorRig rig (rate, blockSize, false);
    auto& model = rig->model();
    const int slot = model.sampleInstrumentBank.claimSlot (NodeUuid::generate());
    juce::AudioBuffer<float> sine (1, 2 * (int) rate);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, (float) (0.5 * std::sin (2.0 * M_PI * 440.0 * i / rate)));
    const auto file = test::writeSignalFile (test::getTestHome().getChildFile ("Vst3StateBounds/sine.wav"), sine, rate);
    EXPECT_TRUE (model.sampleInstrumentBank.loadSample (slot, file));
    auto settings = model.sampleInstrumentBank.getInstrument (slot)->settings;
    settings.originalPitch = 69;
    model.sampleInstrumentBank.setSettings (slot, settings);
    NodeRecord instrument;
    instrument.type = NodeType::SampleInstrument;
    instrument.sampleInstrumentSlot = slot;
    auto& chain = getChainForEdit (model, 0);
    chain.setNodeCount (1);
    chain.nodes[0] = instrument;
    commitChainEdit (model, 0, chain);
    rig.edge (makeChainNodeId (0, 0), masterOutNodeId);
    model.compileGraphPlan();
    updateUsedSampleSlots (model);
    rebuildSampleInstrumentChains (model);
    return stateOf (rig);
}

juce::String chainNodeKind (int type) { return "OscChainNode:" + juce::String (type); }

// An element's kind: its type, and a chain node's node type too.
juce::String kindOf (const juce::ValueTree& t)
{
    if (t.hasType (stateIds::oscChainNode))
        return chainNodeKind ((int) t.getProperty ("type"));
    return t.getType().toString();
}

// Sets the attribute on every element of the kind that has it (every element of the kind when
// `add`); answers how many.
int setOnKind (juce::ValueTree t, const juce::String& kind, const juce::Identifier& name, const juce::String& value, bool add = false)
{
    int n = 0;
    if (kindOf (t) == kind && (add || t.hasProperty (name)))
    {
        t.setProperty (name, value, nullptr);
        ++n;
    }
    for (auto child : t)
        n += setOnKind (child, kind, name, value, add);
    return n;
}

// The weight of every knob modulation that is on.
int setOnEnabledKnobMods (juce::ValueTree t, const juce::String& value)
{
    int n = 0;
    if (t.hasType ("KnobMod") && (int) t.getProperty ("enabled") != 0)
    {
        t.setProperty ("weight", value, nullptr);
        ++n;
    }
    for (auto child : t)
        n += setOnEnabledKnobMods (child, value);
    return n;
}

// The attribute's values on every element of the kind.
std::vector<juce::String> valuesOnKind (const juce::ValueTree& t, const juce::String& kind, const juce::Identifier& name)
{
    std::vector<juce::String> values;
    if (kindOf (t) == kind && t.hasProperty (name))
        values.push_back (t.getProperty (name).toString());
    for (const auto& child : t)
        for (const auto& v : valuesOnKind (child, kind, name))
            values.push_back (v);
    return values;
}

bool carriesText (const juce::Identifier& name)
{
    static const juce::StringArray texts { "id", "uuid", "name", "fromId", "toId", "nodeId", "localId", "from", "to",
                                           "filePath", "displayName", "type", "folder", "path" };
    return texts.contains (name.toString());
}

// Number attributes of a saved state that are not finite or beyond any editor's range (the
// largest a 32-bit integer field holds), as "element.attribute=value".
void collectOutOfRange (const juce::ValueTree& t, juce::StringArray& found)
{
    for (int i = 0; i < t.getNumProperties(); ++i)
    {
        const auto name = t.getPropertyName (i);
        const auto text = t.getProperty (name).toString().trim();
        const bool numeric = text.containsOnly ("0123456789.-+eE") && text.containsAnyOf ("0123456789");
        if (carriesText (name) || ! (numeric || text.equalsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")))
            continue;
        const double v = text.getDoubleValue();
        if (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf") || ! std::isfinite (v) || std::abs (v) > 2147483648.0)
            found.add (kindOf (t) + "." + name.toString() + "=" + text);
    }
    for (const auto& child : t)
        collectOutOfRange (child, found);
}

struct Played
{
    double peak = 0.0, rms = 0.0;
    bool finite = true;
};

Played measure (const std::vector<float>& out)
{
    Played p;
    p.finite = test::checkSamples (out).allFinite();
    p.peak = test::peak (out);
    p.rms = test::rms (out);
    return p;
}

juce::String figures (const Played& p)
{
    return "peak " + juce::String (p.peak, 4) + " (" + juce::String (test::toDb (p.peak), 1) + " dBFS), rms "
           + juce::String (p.rms, 4) + (p.finite ? "" : ", NOT FINITE");
}

// One bundle instance as a host has it: loaded, prepared, given a state.
struct Hosted
{
    test::Vst3Host host;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    explicit Hosted (const juce::ValueTree* state)
    {
        instance = host.load (LUMIVAREX_VST3_BUNDLE, rate, blockSize);
        if (instance == nullptr)
            return;
        instance->prepareToPlay (rate, blockSize);
        if (state != nullptr)
            restore (*state);
    }

    ~Hosted()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    void restore (const juce::ValueTree& state)
    {
        const auto hosted = test::asHostedState (makeStateBlock (state));
        instance->setStateInformation (hosted.getData(), (int) hosted.getSize());
    }

    juce::ValueTree saved()
    {
        juce::MemoryBlock hosted;
        instance->getStateInformation (hosted);
        const auto own = test::pluginStateFromHosted (hosted);
        return parseStateBlock (own.getData(), (int) own.getSize());
    }

    void block (std::vector<float>* out, std::optional<juce::MidiMessage> event = {})
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        if (event)
            midi.addEvent (*event, 0);
        instance->processBlock (buffer, midi);
        if (out != nullptr)
            out->insert (out->end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }

    // A note held for half a second after a quiet second (what the case before may have left to
    // the output's ceiling is over by then); a sample note that does not sound yet is played again
    // until the state's samples are in.
    std::vector<float> playNote (int note)
    {
        for (int b = 0; b < 100; ++b)
            block (nullptr);
        std::vector<float> out;
        block (&out, juce::MidiMessage::noteOn (1, note, 0.9f));
        for (int b = 0; b < 46; ++b)
            block (&out);
        block (nullptr, juce::MidiMessage::allNotesOff (1));
        return out;
    }
};

enum class Base { splitAndGain, instrument };

struct Row
{
    const char* what;
    Base base;
    std::function<int (juce::ValueTree&)> change;   // answers how many places it changed
    // The changed attribute's kind, name and the range its editor keeps it in, checked in the saved
    // state; an empty kind checks nothing more than every number being finite and in range.
    juce::String kind;
    const char* attribute = "";
    double lo = 0.0, hi = 0.0;
    bool maySilence = false;    // a finite value held to its editor's limit may be a gain of 0
    bool editorOpen = false;    // restored and played with the native editor open and audio running
};

std::function<int (juce::ValueTree&)> setting (const juce::String& kind, const char* name, const char* value)
{
    return [=] (juce::ValueTree& s) { return setOnKind (s, kind, name, value); };
}

std::vector<Row> rows()
{
    const auto split = chainNodeKind (NodeType::FxSplit), join = chainNodeKind (NodeType::FxJoin), gain = chainNodeKind (NodeType::Gain);
    const auto both = [] (auto a, auto b) { return [=] (juce::ValueTree& s) { return a (s) + b (s); }; };
    return {
        { "FX Split fxs_gain0 = 1e30", Base::splitAndGain, setting (split, "fxs_gain0", "1e30"), split, "fxs_gain0", 0, 2, false, true },
        { "FX Split fxs_gain1 = 1e30", Base::splitAndGain, setting (split, "fxs_gain1", "1e30"), split, "fxs_gain1", 0, 2 },
        { "FX Split fxs_gain2 = 1e30", Base::splitAndGain, setting (split, "fxs_gain2", "1e30"), split, "fxs_gain2", 0, 2 },
        { "FX Split fxs_gain0 = nan", Base::splitAndGain, setting (split, "fxs_gain0", "nan"), split, "fxs_gain0", 0, 2, false, true },
        { "FX Split fxs_gain1 = inf", Base::splitAndGain, setting (split, "fxs_gain1", "inf"), split, "fxs_gain1", 0, 2 },
        { "FX Split fxs_gain2 = 1e39", Base::splitAndGain, setting (split, "fxs_gain2", "1e39"), split, "fxs_gain2", 0, 2 },
        { "FX Split p3 = nan", Base::splitAndGain, setting (split, "p3", "nan"), split, "p3", -1e9, 1e9 },
        { "FX Split fxs_dryWet = nan, fxs_fc1 = inf", Base::splitAndGain,
          both (setting (split, "fxs_dryWet", "nan"), setting (split, "fxs_fc1", "inf")), split, "fxs_fc1", 20, 20000 },
        { "FX Join p1 = 1e30", Base::splitAndGain, setting (join, "p1", "1e30"), join, "p1", -1e9, 1e9 },
        { "FX Join fxj_trim = 1e30", Base::splitAndGain, [=] (juce::ValueTree& s) { return setOnKind (s, join, "fxj_trim", "1e30", true); },
          join, "fxj_trim", -24, 24 },
        { "Gain p0 = 1e30", Base::splitAndGain, setting (gain, "p0", "1e30"), gain, "p0", 0, 2, false, true },
        { "Gain p0 = nan", Base::splitAndGain, setting (gain, "p0", "nan"), gain, "p0", 0, 2 },
        { "Gain p0 = -1e30", Base::splitAndGain, setting (gain, "p0", "-1e30"), gain, "p0", 0, 2, true },
        // A weight that is not finite takes the default, full depth, which moves this Gain to silence
        // as a weight of 1 set in the editor does.
        { "knob modulation weight = nan", Base::splitAndGain, [] (juce::ValueTree& s) { return setOnEnabledKnobMods (s, "nan"); },
          "KnobMod", "weight", -1, 1, true },
        { "knob modulation weight = 1.0", Base::splitAndGain, [] (juce::ValueTree& s) { return setOnEnabledKnobMods (s, "1.0"); },
          "KnobMod", "weight", -1, 1, true },
        { "layout zoom = inf, position x = nan, size w = 1e39", Base::splitAndGain,
          both (setting ("GraphLayout", "zoom", "inf"), both (setting ("Pos", "x", "nan"), setting ("Size", "w", "1e39"))), "GraphLayout",
          "zoom", 0.01, 100, false, true },
        { "5,000 extra attributes on the root", Base::splitAndGain, [] (juce::ValueTree& s)
          {
              for (int i = 0; i < 5000; ++i)
                  s.setProperty ("extra" + juce::String (i), i, nullptr);
              return 5000;
          }, {}, "", 0, 0, false, true },
        { "a 4 MB attribute and 5,000 unknown PARAM children", Base::splitAndGain, [] (juce::ValueTree& s)
          {
              s.setProperty ("blob", juce::String::repeatedString ("x", 4 << 20), nullptr);
              for (int i = 0; i < 5000; ++i)
              {
                  juce::ValueTree p (stateIds::param);
                  p.setProperty (stateIds::id, "unknown_" + juce::String (i), nullptr);
                  p.setProperty (stateIds::value, 0.5, nullptr);
                  s.appendChild (p, nullptr);
              }
              return 5001;
          } },
        { "5,000 carried groups", Base::splitAndGain, [] (juce::ValueTree& s)
          {
              auto layout = s.getChildWithName ("GraphLayout");
              for (int i = 0; i < 5000; ++i)
              {
                  auto def = juce::ValueTree::fromXml ("<GroupDef name=\"Carried\" boundsW=\"300\" boundsH=\"120\">"
                                                       "<Member kind=\"1\" localId=\"a\" type=\"Gain\" p0=\"0.7\"/></GroupDef>");
                  def.setProperty ("id", "carried-" + juce::String (i), nullptr);
                  layout.appendChild (def, nullptr);
              }
              return 5000;
          } },
        { "instrument originalPitch = -2147483648", Base::instrument, setting ("instrument", "originalPitch", "-2147483648"),
          "instrument", "originalPitch", 0, 127, true },
        { "instrument startMs = 1e39", Base::instrument, setting ("instrument", "startMs", "1e39"), "instrument", "startMs", 0, 2.0e6 },
        { "instrument startMs = 1e30, endMs = -1e30", Base::instrument,
          both (setting ("instrument", "startMs", "1e30"), setting ("instrument", "endMs", "-1e30")), "instrument", "startMs", 0, 2.0e6, true },
    };
}

// A host thread plays blocks, a note from the first block after `noteAt` is set, while the message
// thread restores the state with the native editor open, lets the editor show it and saves.
std::vector<float> restoreWithTheEditorOpen (Hosted& hosted, const juce::ValueTree& state, int note, const juce::String& shotName)
{
    // The host's window holds the editor; the editor goes before the window, as a host closes it.
    struct Window
    {
        juce::Component host;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<test::ScreenWindow> window;
        ~Window()
        {
            editor.reset();
            window.reset();
        }
    } shown;
    shown.editor.reset (hosted.instance->createEditorIfNeeded());
    EXPECT_NE (shown.editor, nullptr);
    if (shown.editor == nullptr)
        return {};
    shown.host.setSize (shown.editor->getWidth(), shown.editor->getHeight());
    shown.host.addAndMakeVisible (*shown.editor);
    shown.window = std::make_unique<test::ScreenWindow> (shown.host, juce::Point<int> { 40, 40 });
    test::pumpMessagesFor (500);

    std::atomic<bool> stop { false }, notePlease { false };
    std::atomic<size_t> noteAt { 0 }, written { 0 };
    std::vector<float> out;
    out.reserve ((size_t) rate * 30);
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        while (! stop.load())
        {
            midi.clear();
            if (notePlease.load())
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
                noteAt = out.size();
                notePlease = false;
            }
            buffer.clear();
            hosted.instance->processBlock (buffer, midi);
            if (out.size() + blockSize <= out.capacity())
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            written = out.size();
            // A host's audio thread keeps time (a block is 10.7 ms); this one plays about twice as fast.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });
    hosted.restore (state);
    // A second of audio after the restore (the editor redraws meanwhile), then half a second of
    // the note, however slowly the host thread runs.
    const auto restoredAt = written.load();
    const auto samples = [] (double seconds) { return (size_t) (seconds * rate); };
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return written.load() >= restoredAt + samples (1.0); }, 60000));
    notePlease = true;
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return ! notePlease.load() && written.load() >= noteAt.load() + samples (0.5); }, 60000));
    test::saveScreenshot (shown.window->captureWhen ([] (const juce::Image&) { return true; }, 100), shotName);
    stop = true;
    audio.join();
    const auto from = std::min (noteAt.load(), out.size());
    const auto to = std::min (out.size(), from + (size_t) (0.5 * rate));
    return { out.begin() + (long) from, out.begin() + (long) to };
}

// The instrument's sample is read on the loader thread after a restore, which a busy machine may be
// slow to run: the note is played again, the message thread serving meanwhile, until it sounds or
// the time is up.
std::vector<float> playUntilItSounds (Hosted& hosted, int note, double seconds)
{
    auto out = hosted.playNote (note);
    const auto until = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (measure (out).rms < 0.01 && juce::Time::getMillisecondCounterHiRes() < until)
    {
        test::pumpMessagesFor (20);
        out = hosted.playNote (note);
    }
    return out;
}

TEST (Vst3StateBoundsOnScreen, NumbersNoEditorSetsAndWideStatesPlayBoundedAndSaveWithinRange)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ScopedEnvironment legacy ("LUMIVAREX_LEGACY_UI", "1");
    const juce::ValueTree bases[] { splitAndGainState(), instrumentState() };
    const int notes[] { 60, 69 };

    // What each base plays unchanged.
    Played unchanged[2];
    for (int b = 0; b < 2; ++b)
    {
        Hosted hosted (&bases[b]);
        ASSERT_NE (hosted.instance, nullptr) << hosted.host.error;
        unchanged[b] = measure (playUntilItSounds (hosted, notes[b], 120.0));
        std::cout << "[ bounds   ] unchanged " << (b == 0 ? "split and gain" : "instrument") << ": " << figures (unchanged[b]) << std::endl;
        ASSERT_GT (unchanged[b].rms, 0.01);
    }
    const auto plainSave = Hosted (&bases[0]).saved();

    const auto groupsBefore = GroupLibrary::groupLibraryPath().loadFileAsString();
    for (const auto& row : rows())
    {
        SCOPED_TRACE (row.what);
        const int b = row.base == Base::splitAndGain ? 0 : 1;
        auto state = bases[b].createCopy();
        ASSERT_GT (row.change (state), 0) << "the base holds no such attribute";

        Hosted hosted (nullptr);
        ASSERT_NE (hosted.instance, nullptr) << hosted.host.error;
        std::vector<float> out;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        if (row.editorOpen)
            out = restoreWithTheEditorOpen (hosted, state, notes[b], "state-bounds-" + juce::String (row.what).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
        else
        {
            hosted.restore (state);
            // A sample the loader has not read yet is silent; a row that may be silent is given less time.
            out = b == 1 ? playUntilItSounds (hosted, notes[b], row.maySilence ? 5.0 : 120.0) : hosted.playNote (notes[b]);
        }
        const auto p = measure (out);
        const auto savedStarted = juce::Time::getMillisecondCounterHiRes();
        const auto saved = hosted.saved();
        const auto savedMs = juce::Time::getMillisecondCounterHiRes() - savedStarted;
        juce::String readBack;
        if (row.kind.isNotEmpty())
            for (const auto& v : valuesOnKind (saved, row.kind, row.attribute))
                readBack << " " << row.attribute << "=" << v;
        std::cout << "[ bounds   ] " << row.what << (row.editorOpen ? " (editor open)" : "") << ": " << figures (p) << ", saved in "
                  << juce::String (savedMs, 1) << " ms (case " << juce::String ((savedStarted - started) / 1000.0, 1) << " s);" << readBack
                  << std::endl;

        EXPECT_TRUE (p.finite);
        EXPECT_LT (p.peak, 16.0) << "beyond +24 dBFS";
        if (! row.maySilence)
        {
            EXPECT_GT (p.rms, 0.1 * unchanged[b].rms) << "silent where the unchanged state sounds";
        }

        ASSERT_TRUE (saved.isValid());
        juce::StringArray outOfRange;
        collectOutOfRange (saved, outOfRange);
        EXPECT_TRUE (outOfRange.isEmpty()) << outOfRange.joinIntoString (", ");
        if (row.kind.isNotEmpty())
        {
            const auto values = valuesOnKind (saved, row.kind, row.attribute);
            EXPECT_FALSE (values.empty()) << "the saved state lost the " << row.attribute;
            for (const auto& v : values)
            {
                EXPECT_GE (v.getDoubleValue(), row.lo) << row.attribute << "=" << v;
                EXPECT_LE (v.getDoubleValue(), row.hi) << row.attribute << "=" << v;
            }
        }
        if (b == 0 && row.kind.isEmpty())
        {
            // What the reader does not know is not kept: the save is that of the plain state.
            EXPECT_EQ (saved.getNumProperties(), plainSave.getNumProperties());
            EXPECT_LT (makeStateBlock (saved).getSize(), makeStateBlock (plainSave).getSize() + 1024);
        }
    }

    // What the restores added to the person's group library is bounded, not the 5,000 carried.
    const auto groups = GroupLibrary::groupLibraryPath().loadFileAsString();
    const auto added = juce::StringArray::fromTokens (groups, "<", {}).size() - juce::StringArray::fromTokens (groupsBefore, "<", {}).size();
    const int carried = groups.length() - groups.replace ("<GroupDef", "").length();
    std::cout << "[ bounds   ] group library after the restores: " << groups.getNumBytesAsUTF8() << " bytes, "
              << carried / 9 << " groups (" << added << " elements added)" << std::endl;
    EXPECT_LE (carried / 9, maxGroupsAddedByRestore);
}

// Files the bundle reads as the host makes it (its plug-in scan, a project opened), left damaged by
// a copy: the imported preset the last session played holding JSON ten thousand levels deep (in
// its metadata, or as its whole text) or a state ten thousand elements deep, and the session and
// browser files holding JSON 200,000 levels deep. The bundle starts, plays Simple Sine and leaves
// each file as it is.
TEST (Vst3StateBounds, DeeplyNestedFilesAtStartUpLeaveTheBundlePlayingAndTheFilesKept)
{
    const auto deep = [] (int levels) { return juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels); };
    juce::MemoryOutputStream deepState;
    {
        const auto xml = "<LumivarexSynth>" + juce::String::repeatedString ("<a>", 10000) + juce::String::repeatedString ("</a>", 10000)
                         + "</LumivarexSynth>";
        deepState.writeInt (0x21324356);
        deepState.writeInt ((int) xml.getNumBytesAsUTF8());
        deepState.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        deepState.writeByte (0);
    }
    // The last session's preset, installed from an exported file, then written over with `text`.
    const auto lastPreset = [] (const std::function<juce::String (const juce::var&)>& text)
    {
        test::FunctionPage page;
        page.setParameter ("osc_1_level", 0.5f);
        const auto seedId = (juce::int64) test::at (page.call ("presetSave", R"({"name": "Seed"})"), "data.presetId");
        const auto exported = page.call ("presetExportLpreset", "{\"presetId\": " + juce::String (seedId) + "}");
        auto lpreset = juce::JSON::parse (juce::JSON::toString (test::at (exported, "data.lpreset")));
        EXPECT_TRUE (lpreset.isObject()) << test::oneLineJson (exported);
        if (! lpreset.isObject())
            return juce::File();
        lpreset.getProperty ("metadata", {}).getDynamicObject()->setProperty ("name", "Imported");
        juce::DynamicObject::Ptr args (new juce::DynamicObject());
        args->setProperty ("lpreset", lpreset);
        const auto installed = page.call ("presetInstallFromLpreset", juce::JSON::toString (juce::var (args.get())));
        const auto id = (juce::int64) test::at (installed, "data.presetId");
        EXPECT_GT (id, 0) << test::oneLineJson (installed);
        EXPECT_TRUE (test::isOkReply (page.call ("presetLoad", "{\"presetId\": " + juce::String (id) + "}")));
        const juce::File file (page->getPresetLibrary().findPreset (id).filePath);
        EXPECT_TRUE (file.existsAsFile() && file.replaceWithText (text (lpreset)));
        return file;
    };
    const auto written = [] (const juce::File& file, const juce::String& text)
    {
        EXPECT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText (text));
        return file;
    };
    struct Case
    {
        const char* what;
        std::function<juce::File()> damage;   // answers the damaged file
    };
    const Case cases[] {
        { "a preset with metadata ten thousand deep", [&]
          {
              return lastPreset ([&] (const juce::var& good)
              {
                  return juce::JSON::toString (good).replace ("\"metadata\":", "\"metadata\": {\"deep\": " + deep (10000) + "}, \"was\":");
              });
          } },
        { "a preset whose whole text is ten thousand deep", [&] { return lastPreset ([&] (const juce::var&) { return "{\"a\":" + deep (10000) + "}"; }); } },
        { "a preset whose state is ten thousand elements deep", [&]
          {
              return lastPreset ([&] (const juce::var& good)
              {
                  auto copy = juce::JSON::parse (juce::JSON::toString (good));
                  copy.getDynamicObject()->setProperty ("payload", juce::Base64::toBase64 (deepState.getData(), deepState.getDataSize()));
                  return juce::JSON::toString (copy);
              });
          } },
        { "last_session.json 200,000 deep", [&] { return written (lastSessionPath(), "{\"a\":" + deep (200000) + "}"); } },
        { "canvas_session.json 200,000 deep", [&] { return written (canvasSessionPath(), "{\"a\":" + deep (200000) + "}"); } },
        { "sample_browser.json 200,000 deep", [&] { return written (sampleBrowserSettingsPath(), "{\"a\":" + deep (200000) + "}"); } },
    };
    // The host's own process for each case: a stack overflow there ends this case only.
    constexpr int notLoaded = 11, notBounded = 12, changed = 13, notDamaged = 14;
    test::runChildCaseIfAny ([&cases] (const juce::String& key)
    {
        const auto& c = cases[key.getIntValue()];
        const auto file = c.damage();
        juce::MemoryBlock before;
        if (! file.existsAsFile() || ! file.loadFileAsData (before))
            return notDamaged;

        test::ScopedEnvironment full ("LUMIVAREX_BLANK_INIT", std::nullopt);
        {
            Hosted hosted (nullptr);
            if (hosted.instance == nullptr)
                return notLoaded;
            const auto p = measure (hosted.playNote (69));
            std::cout << "[ bounds   ] " << c.what << ": " << figures (p) << std::endl;
            if (! (p.finite && p.rms > 0.01 && p.peak < 4.0))
                return notBounded;
        }
        juce::MemoryBlock after;
        return file.loadFileAsData (after) && after == before ? 0 : changed;
    });
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        const auto ended = test::runCaseInChildProcess (juce::String ((int) i), 300000);
        ASSERT_TRUE (ended.has_value()) << "did not end";
        EXPECT_EQ (*ended, 0) << (*ended == notBounded  ? "silent, not finite or too loud"
                                  : *ended == notLoaded ? "not loaded"
                                  : *ended == changed   ? "the file was changed"
                                  : *ended == notDamaged ? "the damaged file was not made"
                                                         : "the host process was ended");
    }
}
} // namespace
} // namespace lumivarex

#endif

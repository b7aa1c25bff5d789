// What a host and the page can hand the plug-in, mangled: a rich patch's saved state with bytes,
// attributes and elements damaged restored into a playing processor, and every native function
// of the page called with random and boundary arguments. Nothing may crash, every block must
// stay finite and every call must be answered.
//
// LUMIVAREX_FUZZ_CASES sets the number of cases of each test (for long runs under the sanitizers).

#include "graph/NodeFactories.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "platform/Environment.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/NodeFamilies.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumivarex
{
namespace
{
using namespace test;

// Both tests read the same variable and each brings its own default, 40 states or 1000 calls, so
// one setting lengthens both.
int fuzzCases (int ciDefault)
{
    return (int) platform::readEnvironmentNumber ("LUMIVAREX_FUZZ_CASES", ciDefault, 1, 1 << 20);
}

// Replaces a whole chain. The chain is emptied before it is filled, so nodes of an earlier patch
// beyond the new length can't stay behind. The edit is made in place through a reference, and
// commitChainEdit hands that same chain back to the model.
void commitChain (SynthProcessor& p, int chainIndex, const std::vector<NodeRecord>& nodes)
{
    auto& chain = getChainForEdit (p.model(), chainIndex);
    chain = getEmptyNodeChain();
    chain.setNodeCount ((int) nodes.size());
    for (int i = 0; i < chain.usedNodeCount(); ++i)
        chain.nodes[i] = nodes[(size_t) i];
    commitChainEdit (p.model(), chainIndex, chain);
}

// Every node family on an oscillator of its own, a split with branch nodes in the master rack,
// modulated and warped oscillators and a drawn shape: a state that holds nearly every element.
void buildRichPatch (ProcessorRig& rig)
{
    auto& p = *rig;
    // The edges of the start-up graph go first, so that the plan compiled at the end holds just
    // the connections made below.
    p.model().graphModel.edges.clear();
    const auto families = nodeFamilies();
    for (int o = 0; o < (int) families.size() && o < numOscillators; ++o)
    {
        const auto& nodes = families[(size_t) o].nodes;
        commitChain (p, o, nodes);
        // Ids count from zero: for oscillator 2, node (1) is "chain-2-1". A family of three nodes
        // on oscillator 0 is wired osc-0, chain-0-0, chain-0-1, chain-0-2, master-out. A family
        // must hold at least one node, since node (0) and nodes.size() - 1 are used unchecked.
        const auto node = [o] (size_t n) { return "chain-" + juce::String (o) + "-" + juce::String ((int) n); };
        rig.edge ("osc-" + juce::String (o), node (0));
        for (size_t n = 1; n < nodes.size(); ++n)
            rig.edge (node (n - 1), node (n));
        rig.edge (node (nodes.size() - 1), "master-out");
        // Parameter ids count from one while node ids count from zero, so the level of "osc-0" is
        // "osc_1_level".
        rig.setParameter (("osc_" + juce::String (o + 1) + "_level").toRawUTF8(), 0.3f);
    }

    auto split = makeFxSplitNode();
    split.fxs_mode = 2;
    // The node holds this frequency in a field of its own and in p[0]; both are set so that they
    // agree.
    split.fxs_fc1 = split.p[0] = 800.0f;
    commitChain (p, masterRackChainIndex, { split, makeVintageLimiterZNode() });
    // The split is the rack's first node, hence index 0. The last argument picks the branch, and
    // each branch is a chain of its own that is committed like any other.
    commitChain (p, makeSplitBranchIndex (masterRackChainIndex, 0, 0), { makeTwinDelayGNode(), makeFilterNode ({ 900.0f, 0.6f }) });
    commitChain (p, makeSplitBranchIndex (masterRackChainIndex, 0, 1), { makeShimmerGNode() });

    // setValueNotifyingHost takes a normalised value, so 0.7 lands at a different plain value in
    // each parameter's range. An id that doesn't exist is passed over.
    for (const auto* id : { "osc_2_warp1Mode", "osc_2_warp1Amount", "osc_3_unison", "flt_1_res" })
        if (auto* parameter = p.parameters.getParameter (id))
            parameter->setValueNotifyingHost (0.7f);

    // The modulators are edited in a copy and take effect through setOscParamMods below. Point 0
    // keeps what it holds; only points 1 and 2 are placed.
    auto mods = p.model().oscData.getOscParamMods (1);
    mods[0].enabled = true;
    mods[0].intervalMs = 120.0f;
    mods[0].setPointCount (3);
    mods[0].points[1] = { 0.5f, 1.0f };
    mods[0].points[2] = { 1.0f, 0.0f };
    p.model().oscData.setOscParamMods (1, mods);

    CustomShapeRecord shape {};
    shape.pointCount = 3;
    shape.pointX[1] = 0.5f;
    shape.pointY[1] = -0.5f;
    shape.pointX[2] = 1.0f;
    p.model().oscData.setOscCustomShape (3, shape);
    // Compiled last, once all chains and edges are in, because the plan is made from both.
    p.model().compileGraphPlan();
}

// Numbers a damaged file or a host's broken automation can hold.
const char* const hostileNumbers[] { "nan", "NaN", "-nan", "inf", "-inf", "1e39", "-1e39", "1e308", "-1e308", "1e-320",
                                     "2147483647", "-2147483648", "4294967296", "-1", "0", "1e999", "99999999999999999999" };
// Besides broken text, these hold well-formed node ids, so an attribute can also name a node that
// is the wrong one or isn't there. They are read as UTF-8 because of the two-byte character.
const char* const hostileTexts[] { "", " ", "x", "true", "[1,2]", "{}", "\xc3\xa9", "&amp;", "<", "chain-0-0", "master-out", "osc-9" };

// One value in six is a text, one in twelve a long run of nines and three in four a hostile
// number: the second draw is made only in the five sixths that pass the first, and 5/6 x 1/10 =
// 1/12.
juce::String hostileValue (juce::Random& random)
{
    if (random.nextInt (6) == 0)
        return juce::String::fromUTF8 (hostileTexts[random.nextInt ((int) std::size (hostileTexts))]);
    // Up to 500 digits, which overflows every integer type and, beyond 309 digits, a double as
    // well.
    if (random.nextInt (10) == 0)
        return juce::String::repeatedString ("9", 1 + random.nextInt (500));
    return hostileNumbers[random.nextInt ((int) std::size (hostileNumbers))];
}

// Lists the tree depth first, the root at index 0, so the list is never empty. A ValueTree is a
// handle to shared data: editing an entry of the list edits the tree itself.
void collectNodes (const juce::ValueTree& tree, juce::Array<juce::ValueTree>& into)
{
    into.add (tree);
    for (const auto& child : tree)
        collectNodes (child, into);
}

// One damaged copy of the state: its attributes, elements, XML text or bytes.
juce::MemoryBlock mutate (const juce::MemoryBlock& good, juce::Random& random)
{
    // Edits go to a deep copy and the intact block is only read, so damage never adds up from one
    // case to the next.
    auto tree = parseStateBlock (good.getData(), (int) good.getSize()).createCopy();
    juce::Array<juce::ValueTree> nodes;
    collectNodes (tree, nodes);
    // The list is made once. After an element has been removed, it and its children can still be
    // drawn, and edits to them then don't show in the saved block.
    const auto anyNode = [&] { return nodes[random.nextInt (nodes.size())]; };

    switch (random.nextInt (6))
    {
        case 0:   // a few attributes anywhere given hostile values
            // The count is lowered before it is tested, so this makes 1 to 8 rounds. A round that
            // draws an element without attributes changes nothing.
            for (int edits = 1 + random.nextInt (8); --edits >= 0;)
            {
                auto node = anyNode();
                if (node.getNumProperties() > 0)
                    node.setProperty (node.getPropertyName (random.nextInt (node.getNumProperties())), hostileValue (random), nullptr);
            }
            return makeStateBlock (tree);
        case 1:   // every attribute that holds a number replaced by a hostile one
            for (auto node : nodes)
                for (int i = 0; i < node.getNumProperties(); ++i)
                {
                    const auto name = node.getPropertyName (i);
                    // containsOnly is also true for an empty string, hence the second test.
                    // Overwriting a property keeps its place, so the index stays valid during the
                    // loop.
                    if (node[name].toString().containsOnly ("0123456789.-+eE") && node[name].toString().isNotEmpty())
                        node.setProperty (name, hostileNumbers[random.nextInt ((int) std::size (hostileNumbers))], nullptr);
                }
            return makeStateBlock (tree);
        case 2:   // elements removed, copied or moved
            for (int edits = 1 + random.nextInt (4); --edits >= 0;)
            {
                auto node = anyNode();
                auto parent = node.getParent();
                // The root has no parent, and neither has an element that an earlier round
                // removed; both are left alone.
                if (! parent.isValid())
                    continue;
                if (random.nextBool())
                    parent.removeChild (node, nullptr);
                else
                    anyNode().appendChild (node.createCopy(), nullptr);
            }
            return makeStateBlock (tree);
        case 3:   // attributes removed
            for (int edits = 1 + random.nextInt (8); --edits >= 0;)
            {
                auto node = anyNode();
                if (node.getNumProperties() > 0)
                    node.removeProperty (node.getPropertyName (random.nextInt (node.getNumProperties())), nullptr);
            }
            return makeStateBlock (tree);
        case 4:   // the XML text edited, framed again so that it reaches the parser
        {
            auto text = tree.toXmlString();
            static const char* const insertions[] { "<", ">", "\"", "=", "/>", "</a>", "&", "-", "9", "\xff" };
            for (int edits = 1 + random.nextInt (6); --edits >= 0;)
            {
                // The upper bound is one past the last character, so text can also be added at the
                // very end.
                const int at = random.nextInt (text.length() + 1);
                text = random.nextBool() ? text.replaceSection (at, 1 + random.nextInt (8), {})
                                         : text.replaceSection (at, 0, insertions[random.nextInt ((int) std::size (insertions))]);
            }
            // The first 8 bytes of the intact block are its header. Bytes 4 to 7 are overwritten
            // with the new text length in little-endian order, not counting the closing zero: 100
            // bytes of text make a block of 8 + 100 + 1 = 109 bytes with 100 in that field. With
            // the old length left in, the parser could get cut text.
            juce::MemoryBlock block (good.getData(), 8);
            const auto utf8 = text.toUTF8();
            const auto length = juce::ByteOrder::swapIfBigEndian ((uint32_t) std::strlen (utf8));
            block.copyFrom (&length, 4, sizeof (length));
            block.append (utf8, std::strlen (utf8) + 1);
            return block;
        }
        default:  // bytes flipped, inserted or deleted, header included
        {
            auto block = good;
            for (int edits = 1 + random.nextInt (6); --edits >= 0;)
            {
                // The position is drawn anew from the current size. Six edits remove at most 24
                // bytes, and the test requires a block of over 10000, so the size never reaches
                // zero.
                const auto at = (size_t) random.nextInt ((int) block.getSize());
                switch (random.nextInt (3))
                {
                    // Flips exactly one bit of the byte.
                    case 0:  static_cast<char*> (block.getData())[at] ^= (char) (1 << random.nextInt (8)); break;
                    case 1:  { const char byte = (char) random.nextInt (256); block.insert (&byte, 1, at); break; }
                    default: block.removeSection (at, 1 + (size_t) random.nextInt (4)); break;
                }
            }
            return block;
        }
    }
}

// Stops at the first bad sample, so one broken block gives one message and not thousands. The
// failure isn't fatal here; the callers' loops end through HasFailure().
void expectFinite (const std::vector<float>& samples, const char* what)
{
    for (const float s : samples)
        if (! std::isfinite (s))
        {
            ADD_FAILURE() << what << ": a sample that is not finite";
            return;
        }
}

//==============================================================================
TEST (StateAndCallFuzz, MangledStatesRestoreAndPlayFinite)
{
    ProcessorRig rig;
    buildRichPatch (rig);
    juce::MemoryBlock good;
    rig->getStateInformation (good);
    // Shows that the rich patch really reached the state. Damage to a nearly empty one would test
    // little.
    ASSERT_GT (good.getSize(), 10000u);

    int restored = 0;
    // The callback is the only sign of whether a block was accepted; the cases it doesn't count
    // are reported as refused.
    rig->onStateRestored = [&restored] { ++restored; };
    // A fixed seed makes the case number in a failure repeatable. The draws don't depend on the
    // number of cases, so a longer run begins with the same ones.
    juce::Random random (20261216);
    const int cases = fuzzCases (40);
    int blocks = 0;
    for (int i = 0; i < cases && ! ::testing::Test::HasFailure(); ++i)
    {
        // Now and then the intact state again, so that damage builds on a rich patch, not on itself.
        const auto block = i % 8 == 0 ? good : mutate (good, random);
        rig->setStateInformation (block.getData(), (int) block.getSize());

        std::vector<float> out;
        rig.render (juce::MidiMessage::noteOn (1, 36 + random.nextInt (60), 0.9f), &out);
        for (int b = 0; b < 2; ++b)
            rig.render (&out);
        rig.render (juce::MidiMessage::allNotesOff (1), &out);
        blocks += 4;
        expectFinite (out, "after a restore");

        // What was restored saves a state that restores again.
        juce::MemoryBlock saved;
        // Saving has to work after a refused block too, when the processor still plays what it
        // had.
        rig->getStateInformation (saved);
        ASSERT_TRUE (parseStateBlock (saved.getData(), (int) saved.getSize()).isValid()) << "case " << i;
    }
    std::cout << "[ fuzz     ] " << cases << " states (" << restored << " restored, " << cases - restored << " refused), "
              << blocks << " blocks rendered" << std::endl;
    // With 40 cases, more than 10 must be accepted and at least one refused. Five are intact (0,
    // 8, 16, 24, 32), so damaged states must get through as well, or the rendering above would
    // mostly test an unchanged patch.
    EXPECT_GT (restored, cases / 4);
    EXPECT_LT (restored, cases);
}

//==============================================================================
// The keys the functions read, so that random arguments reach past the first check.
const char* const argumentKeys[] {
    "activateOnNotePlayed", "additionalOutputs", "anchorX", "anchorY", "atMs", "author", "bandIdx", "bandIndex", "bands",
    "bankId", "bh", "blockSize", "blocks", "boundsH", "boundsW", "bpm", "branchIdx", "bw", "bx", "by", "category", "cc",
    "cellIdx", "channel", "collapsed", "count", "ctrlA", "ctrlB", "currentIndex", "curve", "dataBase64", "db", "deviceName",
    "dx", "dy", "edges", "enabled", "endMs", "exposed", "fadeInMs", "fadeOutMs", "filename", "flag", "footCc", "freqHz",
    "fromId", "fromLocalId", "fromPort", "fromSlot", "gainDb", "globalMode", "groupId", "groups", "h", "id", "identifier",
    "includeFolders", "inputIdx", "inputToneHz", "intervalMs", "json", "keyRoot", "kind", "learnedNote", "lengthTicks",
    "limit", "linked", "localId", "loopEndTicks", "loopStartTicks", "lpreset", "master_volume", "maxValue", "maxVoices",
    "memberNodeIds", "members", "midi", "midiNote", "minValue", "modOrdinal", "mode", "muted", "name", "newName", "nodeId",
    "nodeIdx", "nodeUuid", "nodes", "note", "noteMode", "notes", "offset", "optionCount", "originalPitch", "oscIdx", "panX",
    "panY", "paramId", "paramIdx", "parameterId", "path", "paths", "payload", "peakBins", "piece", "pitch", "points",
    "presetId", "presetIds", "q", "query", "repeat", "rootPath", "sampleRate", "sampleSlot", "scaleId", "seconds",
    "segmentTypes", "semitones", "sendToMix", "shape", "shapePos", "shapeTab", "slotIdx", "slots", "soloed", "srcOscIdx",
    "startMs", "startTicks", "subIdx", "sustain", "tags", "tasks", "toHandle", "toId", "toLocalId", "toParamIdx", "toPort",
    "toSlot", "token", "transient", "type", "typeId", "useMixPoint", "user", "value", "velocity", "volumeDb", "w", "wavPath",
    "weight", "x", "y", "zoom",
};

// Makes arguments from one seeded generator. It is public because the test draws function names
// and notes from it too, which keeps the whole run a single repeatable sequence.
class ArgumentFuzzer
{
public:
    ArgumentFuzzer (juce::int64 seed, juce::File folder) : random (seed), home (std::move (folder)) {}

    NativeArgs anyArguments()
    {
        // Nine calls in twelve get a lone object; the others get nothing, a bare value, or an
        // object with one argument too many. Depth 2 keeps these bare values free of arrays and
        // objects.
        switch (random.nextInt (12))
        {
            case 0:  return {};
            case 1:  return { anyValue (2) };
            case 2:  return { anyObject(), anyValue (2) };
            default: return { anyObject() };
        }
    }

    juce::Random random;

private:
    juce::var anyObject()
    {
        // The object has no owner until the var at the end takes it, and it is freed with the last
        // var that refers to it.
        auto* object = new juce::DynamicObject();
        for (int n = random.nextInt (7); --n >= 0;)
        {
            const juce::String key (argumentKeys[random.nextInt ((int) std::size (argumentKeys))]);
            object->setProperty (key, valueFor (key));
        }
        // Most calls name a place that exists: oscillator 0 and its first nodes.
        if (random.nextInt (3) != 0)
        {
            // Set after the random keys, so these replace an index drawn above. Three times in
            // four oscIdx is 0 to 2 and nodeIdx 0 to 4; otherwise each comes from the boundary
            // values.
            object->setProperty ("oscIdx", random.nextInt (4) == 0 ? anyIndex() : juce::var (random.nextInt (3)));
            object->setProperty ("nodeIdx", random.nextInt (4) == 0 ? anyIndex() : juce::var (random.nextInt (5)));
        }
        return juce::var (object);
    }

    juce::var valueFor (const juce::String& key)
    {
        const auto lower = key.toLowerCase();
        // Matches "rootPath", "wavPath" and "paths" alike. One time in four a path key falls
        // through and gets a value of any type.
        if ((lower.contains ("path") || lower == "filename" || lower == "lpreset") && random.nextInt (4) != 0)
            return anyPath();
        if ((lower.endsWith ("idx") || lower.endsWith ("index") || lower == "count" || lower == "slot") && random.nextBool())
            return anyIndex();
        return anyValue (0);
    }

    // Paths stay inside the temporary HOME (or nowhere), so that no call writes or scans beyond it.
    juce::var anyPath()
    {
        // The names with ".." climb one level: from the folder "fuzz", both "../escape" and
        // "sub/../../up" end in the test home above it. The folder handed in must therefore lie at
        // least one level below that home.
        const char* const names[] { "", "a.wav", "no/such/folder", "x.lpreset", "..", "../escape", "sub/../../up", "\xc3\xa9.wav" };
        // Up to 2999 levels, about 6000 characters, which is longer than common systems accept as
        // a path.
        if (random.nextInt (6) == 0)
            return "/nonexistent/" + juce::String::repeatedString ("d/", random.nextInt (3000));
        return home.getFullPathName() + "/" + juce::String::fromUTF8 (names[random.nextInt ((int) std::size (names))]);
    }

    juce::var anyIndex()
    {
        // Values on and beside powers of two, where array limits tend to lie, then ones that don't
        // fit an int. 1 << 40 has only zeros in its low 32 bits, so cutting it down to an int
        // would give the valid index 0.
        const juce::var choices[] { 0, 1, 2, 7, 8, 9, 15, 16, 31, 32, 63, 64, 127, 128, 255, -1, -2,
                                    std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
                                    (juce::int64) 1 << 40, 1.5, -0.5, 1e300, std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(), "1", "x", juce::var() };
        return choices[random.nextInt ((int) std::size (choices))];
    }

    juce::var anyValue (int depth)
    {
        // Arrays and objects are possible only below depth 2. A value asked for at depth 0 thus
        // nests two containers at most, and the recursion ends.
        switch (random.nextInt (depth < 2 ? 9 : 6))
        {
            case 0:  return random.nextBool() ? juce::var() : juce::var::undefined();
            case 1:  return random.nextBool();
            case 2:  return anyIndex();
            case 3:  return anyNumber();
            case 4:
            case 5:  return anyText();
            case 6:
            case 7:
            {
                juce::Array<juce::var> array;
                // One array in ten may have up to 1999 elements, the others up to 7.
                for (int n = random.nextInt (random.nextInt (10) == 0 ? 2000 : 8); --n >= 0;)
                    array.add (anyValue (depth + 1));
                return array;
            }
            default:
            {
                auto* object = new juce::DynamicObject();
                for (int n = random.nextInt (5); --n >= 0;)
                    object->setProperty (argumentKeys[random.nextInt ((int) std::size (argumentKeys))], anyValue (depth + 1));
                return juce::var (object);
            }
        }
    }

    juce::var anyNumber()
    {
        // 3.5e38 is finite as a double but beyond the largest float, about 3.4e38, so a check made
        // before narrowing would miss it. 1e-320 is a denormal double and becomes zero as a float.
        const double choices[] { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), 1e300, -1e300, 3.5e38, -3.5e38, 1e-320, -0.0,
                                 0.5, 1.0, 20000.0, 48000.0, -96.0, 1e9 };
        if (random.nextBool())
            return choices[random.nextInt ((int) std::size (choices))];
        // Spreads the other half over many magnitudes, from within 0.5 of zero up to 5e8 on either
        // side.
        return (random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt (10));
    }

    juce::var anyText()
    {
        const char* const texts[] { "", "nan", "inf", "-1", "0", "1e999", "true", "Sine", "Envelope", "Lfo", "Filter", "Gain",
                                    "FxSplit", "Drums", "chain-0-0", "osc-0", "master-out", "mod-0", "midi-0", "osc_1_level",
                                    "amp_level", "Simple Sine", "\xc3\xa9", "a\"b", "<x>", "%s%n", "../x" };
        if (random.nextInt (12) == 0)
            return juce::String::repeatedString ("z", random.nextInt (6000));
        return juce::String::fromUTF8 (texts[random.nextInt ((int) std::size (texts))]);
    }

    juce::File home;
};

TEST (StateAndCallFuzz, EveryFunctionAnswersRandomArgumentsAndThePatchPlaysFinite)
{
    // Not called: the root chooser and the plug-in editor open windows for a person, and the scan
    // runs plug-ins from the system's folders.
    const juce::StringArray notCalled { "sampleBrowserChooseRoot", "openPluginEditor", "scanVst3" };

    // Bases are constructed in the order they are listed, so test mode is on before the page is
    // built and stays on until it is gone.
    struct : TestModeOn, FunctionPage
    {
    } rig;
    buildRichPatch (rig);
    const auto folder = getTestHome().getChildFile ("fuzz");
    ASSERT_TRUE (folder.createDirectory());

    // This table only supplies the names; the calls themselves go through the rig's page.
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    addTestModeNativeFunctions (table);
    juce::StringArray names;
    for (const auto& entry : table.getEntries())
        if (! notCalled.contains (entry.name))
            names.add (entry.name);
    // Without this, an empty or half-filled table would let the test pass with little called.
    ASSERT_GT (names.size(), 300);

    ArgumentFuzzer fuzz (8128, folder);
    // The first pass goes through the list in order, so the count must be at least names.size()
    // for every function to be called.
    const int cases = fuzzCases (1000);
    int answered = 0, ok = 0, blocks = 0;
    for (int i = 0; i < cases && ! ::testing::Test::HasFailure(); ++i)
    {
        // Each name once in every round, then names at random.
        const auto& name = i < names.size() ? names[i] : names[fuzz.random.nextInt (names.size())];
        const auto args = fuzz.anyArguments();
        // The patch is never rebuilt between calls: each one meets what the earlier ones left. To
        // repeat a failure, run the sequence from the start, not just the call that is named.
        const auto reply = rig.call (name, args);
        ASSERT_TRUE (reply.isObject() && reply.getProperty ("ok", {}).isBool())
            << name << " " << oneLineJson (args.isEmpty() ? juce::var() : args[0]) << " -> " << oneLineJson (reply);
        ++answered;
        // A refusal is a proper answer as long as it carries an error text. The number of accepted
        // calls is printed but not checked.
        if ((bool) reply["ok"])
            ++ok;
        else
            ASSERT_TRUE (replyError (reply).isNotEmpty()) << name << " " << oneLineJson (reply);

        if (i % 4 == 0)
        {
            std::vector<float> out;
            rig.render (juce::MidiMessage::noteOn (1, 40 + fuzz.random.nextInt (40), 0.8f), &out);
            rig.render (&out);
            blocks += 2;
            // Rendering follows every fourth call, so the name in a failure is that of the latest
            // call; one of the three before it may be the cause.
            expectFinite (out, name.toRawUTF8());
        }
        if (i % 50 == 0)
        {
            rig.page.clear();
            // The timer's work is run by hand, so it too meets the patch as the random calls have
            // left it.
            rig.bridge().timerCallback();
        }
    }
    std::cout << "[ fuzz     ] " << answered << " calls of " << names.size() << " functions (" << ok << " ok), " << blocks
              << " blocks rendered" << std::endl;
}
} // namespace
} // namespace lumivarex

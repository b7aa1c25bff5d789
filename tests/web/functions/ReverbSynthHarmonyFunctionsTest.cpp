// The node-settings functions of the reverb, synth, drive and harmony node types called as the
// page calls them: what their finders answer, the values each stores, what a reset keeps, and
// the rules of their own (the low cut the engine hears, clears that can be asked for again, a
// delay sync that does not exist, output counts and the edges of outputs that went).

#include "graph/NodeFactories.h"
#include "graph/NodeIds.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "support/JsonInspection.h"
#include "support/NodeSettingsPage.h"
#include "support/SignalAnalysis.h"
#include "web/ChainNodeJson.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumivarex
{
namespace
{
using namespace test;

// Drives seven node types' page functions through a test page and checks the stored node, the
// reply, the graph or the rendered sound. One table, families(), ties each group of function names
// to a node factory, a JSON block key and a not-found message; the registration and finder tests
// walk all of it, while the store and reset tests look up one family per function. Those tests put
// a fresh node in chain 0, call by name, and read back through the page's JSON or the committed
// record. The last groups cover rules the table cannot express: an audible tail on the master
// rack, an unsupported call, and graph edges tied to an output count.
NodeRecord makeRovivividNode() { return makeNoiseTailReverbGNode(); }

// Sets the type and leaves the other fields at the record's own initialisers, so it suits types
// whose defaults already live in NodeRecord. It is used for the two types here that are not built
// by a make...Node factory.
NodeRecord nodeOfType (int type)
{
    NodeRecord node;
    node.type = type;
    return node;
}

NodeRecord makeRuvorirNode() { return nodeOfType (NodeType::RuvorirReverbG); }
NodeRecord makeDriveNode() { return nodeOfType (NodeType::MulhollandDriveG); }

// One row of the table the tests share. A new function has to be added to its row and to the total
// in the registration test; it then takes part in the finder checks without more code.
struct Family
{
    // Key of the type's settings inside the node's JSON. The finder test also compares it to pick
    // out the harmonizer, the one family with a matching node in its chain.
    const char* blockKey;
    NodeRecord (*makeNode)();
    // Compared whole with the error reply, so a change of wording in the function has to be made
    // here too.
    const char* notFound;
    std::vector<const char*> functions;
};

const std::vector<Family>& families()
{
    // Static because familyOf hands out references into this list and the tests hold them across
    // calls.
    static const std::vector<Family> list {
        { "reflektG", makeRovivividNode, "Rovivivid - G node not found",
          { "reflektSetPredelay", "reflektSetDecay", "reflektSetSize", "reflektSetRPos", "reflektSetWet", "reflektSetDry",
            "reflektSetStart", "reflektSetReverse", "reflektSetMute", "reflektSetBypass", "reflektSetListen",
            "reflektSetCategory", "reflektSetIR", "reflektReset" } },
        { "traktrvG", makeRuvorirNode, "Ruvorir Reverb - G node not found",
          { "traktrvSetSize", "traktrvSetLP", "traktrvSetHP", "traktrvSetMix", "traktrvSetFreeze", "traktrvSetMute",
            "traktrvSetBypass", "traktrvSetListen", "traktrvReset" } },
        { "hsynthG", makeHarmonicSynthGNode, "Harmonic Synth - G node not found",
          { "hsynthSetTrig", "hsynthSetSubMix", "hsynthSetDryMix", "hsynthSetOctMix", "hsynthSetSqrMix", "hsynthSetAtt",
            "hsynthSetRes", "hsynthSetStart", "hsynthSetStop", "hsynthSetRate", "hsynthSetMode", "hsynthSetBypass",
            "hsynthSetListen", "hsynthReset" } },
        { "duzoriraroveG", makeModulatedFdnReverbGNode, "Duzorirarove - G node not found",
          { "smgSetWidth", "smgSetGain", "smgSetDelayWarp", "smgSetMode", "smgSetLowCut", "smgClear", "smgSetDelaySync" } },
        { "mullG", makeDriveNode, "Mulholland Drive - G node not found",
          { "mullSetDrive", "mullSetTone", "mullSetFeedback", "mullSetMix", "mullSetGate", "mullSetFbInvert", "mullSetBypass",
            "mullSetListen", "mullReset" } },
        { "harmonizer", makeHarmonizerNode, "Harmonizer node not found",
          { "harmonizerSetTuningMode", "harmonizerSetTuningKey", "harmonizerSetTuningScale", "harmonizerSetNote",
            "harmonizerSetNoteShift", "harmonizerSetOctave" } },
        { "humanHarmony", makeHumanHarmonyNode, "Human Harmony node not found", { "humanHarmonySetBypassed", "chainSetNodeOutputs" } },
    };
    return list;
}

// Finds the row by comparing names by content, first match wins. An unknown name marks the test as
// failed but still has to return a reference, so the first family stands in and the checks that
// follow run against the wrong block.
const Family& familyOf (const juce::String& function)
{
    for (const auto& family : families())
        for (const auto* name : family.functions)
            if (function == name)
                return family;
    ADD_FAILURE() << function << " belongs to no family";
    return families().front();
}

// Compares a value read from the page's JSON with the one expected. A flag must be a real bool on
// both sides, so a stored 1 does not pass for true, but int and double are not told apart: an
// expected 2 accepts 2.0.
bool sameValue (const juce::var& actual, const juce::var& expected)
{
    if (expected.isBool())
        return actual.isBool() && (bool) actual == (bool) expected;
    const double e = expected;
    // The tolerance absorbs the rounding of float fields and grows with the value: 0.00001 for an
    // expected 0.25, but 0.2 for an expected 20000. A missing key gives neither int nor double and
    // so fails, even where 0 is expected.
    return (actual.isInt() || actual.isDouble()) && std::abs ((double) actual - e) <= 1.0e-5 * std::max (1.0, std::abs (e));
}

TEST (ReverbSynthHarmonyTable, EveryFunctionIsRegisteredPlain)
{
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    int count = 0;
    for (const auto& family : families())
        for (const auto* name : family.functions)
        {
            ++count;
            bool found = false;
            // Looks at all entries instead of stopping at the first match, since a name registered
            // twice would otherwise go unseen.
            for (const auto& entry : table.getEntries())
                if (entry.name == name)
                {
                    EXPECT_FALSE (found) << name << " twice";
                    found = true;
                    EXPECT_EQ (entry.kind, NativeWrapperKind::Plain) << name;
                }
            EXPECT_TRUE (found) << name;
        }
    // The rows hold 14, 9, 14, 7, 9, 6 and 2 names. The fixed sum catches a name that was dropped
    // from the table, which the loops above could not notice.
    EXPECT_EQ (count, 61);
}

// Every function answers its family's message wherever no node of the family stands, and
// "missing args" without an argument object; nothing is committed.
TEST (ReverbSynthHarmonyFinders, NamingNoNodeOfTheFamilyAnswersItsMessage)
{
    NodeSettingsPage page;
    // Position 0 holds a type no family covers and position 1 a harmonizer, so one chain gives a
    // wrong type to all families and position 2 is the first place past the end.
    page.setChain (0, { makeGainNode(), makeHarmonizerNode() });
    // Taken before the calls; an equal revision after the loops shows that none of the refused
    // calls committed a change to the chain.
    const int revision = page->model().oscData.getChainRevision (0);
    for (const auto& family : families())
        for (const auto* name : family.functions)
        {
            SCOPED_TRACE (name);
            EXPECT_EQ (replyError (page.call (name, NativeArgs {})), "missing args");
            // An argument that is present but not an object is answered like no argument at all.
            EXPECT_EQ (replyError (page.call (name, NativeArgs { juce::var (3) })), "missing args");
            EXPECT_EQ (replyError (page.call (name, R"({"oscIdx": 0, "nodeIdx": 0})")), family.notFound);   // a Gain node
            EXPECT_EQ (replyError (page.call (name, R"({"oscIdx": 0, "nodeIdx": 2})")), family.notFound);   // the chain's count
            EXPECT_EQ (replyError (page.call (name, R"({"oscIdx": 0, "nodeIdx": -1})")), family.notFound);
            EXPECT_EQ (replyError (page.call (name, R"({"oscIdx": 5000, "nodeIdx": 0})")), family.notFound);
            // The harmonizer functions would find their own node at position 1 and store into it,
            // which would also move the revision checked at the end.
            if (juce::String (family.blockKey) != "harmonizer")
                EXPECT_EQ (replyError (page.call (name, R"({"oscIdx": 0, "nodeIdx": 1})")), family.notFound);
        }
    EXPECT_EQ (page->model().oscData.getChainRevision (0), revision);
}

// The finder's chain index is limited to 0..1736 and cut toward zero; a switched-off node is
// found; the master rack and a split branch are reached.
TEST (ReverbSynthHarmonyFinders, ChainIndexLimitsAndPlaces)
{
    NodeSettingsPage page;
    auto off = makeRovivividNode();
    off.enabled = false;
    page.setChain (0, { off });
    page.setChain (2, { makeRovivividNode() });
    // -5 is raised to chain 0. Each call in this test stores a different value, so a write that
    // landed in another place could not pass for the right one.
    EXPECT_TRUE (isOkReply (page.call ("reflektSetWet", R"({"oscIdx": -5, "nodeIdx": 0, "value": 0.1})")));
    EXPECT_FLOAT_EQ (page.committedNode (0, 0).rfg_wet, 0.1f);
    // 2.9 is cut to chain 2, not rounded to 3, and the missing nodeIdx stands for position 0.
    EXPECT_TRUE (isOkReply (page.call ("reflektSetWet", R"({"oscIdx": 2.9, "value": 0.2})")));
    EXPECT_FLOAT_EQ (page.committedNode (2, 0).rfg_wet, 0.2f);

    // Two Gain nodes stand ahead of the reverb so that nodeIdx 2 has to pick the right slot; the
    // result is read from the master slots themselves.
    page.setChain (masterRackChainIndex, { makeGainNode(), makeGainNode(), makeRovivividNode() });
    EXPECT_TRUE (isOkReply (page.call ("reflektSetDry", R"({"oscIdx": 8, "nodeIdx": 2, "value": 0.3})")));
    EXPECT_FLOAT_EQ (page->model().masterFxSlots.slots[2].rfg_dry, 0.3f);

    page.setChain (masterRackChainIndex, { makeFxSplitNode() });
    // A branch is addressed by a chain index of its own, computed from the rack's index and sent
    // as oscIdx like that of a plain chain.
    const int branch = makeSplitBranchIndex (masterRackChainIndex, 0, 1);
    page.setChain (branch, { makeDriveNode() });
    EXPECT_TRUE (isOkReply (page.call ("mullSetTone", "{\"oscIdx\": " + juce::String (branch) + ", \"value\": 0.9}")));
    EXPECT_FLOAT_EQ (page.committedNode (branch, 0).mlg_tone, 0.9f);
}

//==============================================================================
struct StoreCase
{
    // Must be a name in families(), because the node to build and the block to read are looked up
    // from it.
    const char* function;
    const char* args;
    std::vector<std::pair<const char*, juce::var>> stored;   // keys of the node's block as the page reads it
};

TEST (ReverbSynthHarmonyStore, EachFunctionStoresItsValueLimited)
{
    // Each row is one call and what must be stored afterwards. Numbers outside the range go to the
    // nearer end, so a size of 10 becomes 4; whole-number settings are cut first, so an IR of 2.9
    // becomes 2. A missing value counts as 0 and is then limited as well, which is why an empty
    // call stores a size of 0.25, a high-pass of 20 Hz or a start of 50 Hz.
    const std::vector<StoreCase> cases {
        { "reflektSetPredelay", R"({"value": -3})", { { "predelayMs", 0.0 } } },
        { "reflektSetPredelay", R"({"value": 900})", { { "predelayMs", 500.0 } } },
        { "reflektSetDecay", R"({"value": 0.25})", { { "decay", 0.25 } } },
        { "reflektSetSize", R"({"value": 10})", { { "size", 4.0 } } },
        { "reflektSetSize", R"({"value": 0})", { { "size", 0.25 } } },
        { "reflektSetSize", R"({})", { { "size", 0.25 } } },
        { "reflektSetRPos", R"({"value": 2})", { { "rPos", 1.0 } } },
        { "reflektSetWet", R"({"value": -1})", { { "wet", 0.0 } } },
        { "reflektSetDry", R"({"value": 0.4})", { { "dry", 0.4 } } },
        { "reflektSetStart", R"({"value": 0.6})", { { "start", 0.6 } } },
        { "reflektSetReverse", R"({"enabled": true})", { { "reverse", true } } },
        { "reflektSetMute", R"({"enabled": 1})", { { "mute", true } } },
        { "reflektSetBypass", R"({"bypass": true})", { { "bypassed", true } } },
        { "reflektSetListen", R"({"enabled": true})", { { "listen", true } } },
        { "reflektSetCategory", R"({"value": 5})", { { "irCategory", 2 } } },
        { "reflektSetIR", R"({"value": 7})", { { "irSelector", 3 } } },
        { "reflektSetIR", R"({"value": -1})", { { "irSelector", 0 } } },
        { "reflektSetIR", R"({"value": 2.9})", { { "irSelector", 2 } } },
        { "traktrvSetSize", R"({"value": 3})", { { "size", 1.0 } } },
        { "traktrvSetLP", R"({"value": 100})", { { "lpHz", 200.0 } } },
        { "traktrvSetHP", R"({"value": 5000})", { { "hpHz", 2000.0 } } },
        { "traktrvSetHP", R"({})", { { "hpHz", 20.0 } } },
        { "traktrvSetMix", R"({"value": 0.8})", { { "mix", 0.8 } } },
        { "traktrvSetFreeze", R"({"enabled": true})", { { "freeze", true } } },
        { "traktrvSetMute", R"({"enabled": true})", { { "mute", true } } },
        { "traktrvSetBypass", R"({"bypass": true})", { { "bypassed", true } } },
        { "traktrvSetListen", R"({"enabled": true})", { { "listen", true } } },
        { "hsynthSetTrig", R"({"value": 1.5})", { { "trig", 1.0 } } },
        { "hsynthSetSubMix", R"({"value": 0.1})", { { "subMix", 0.1 } } },
        { "hsynthSetDryMix", R"({"value": -0.1})", { { "dryMix", 0.0 } } },
        { "hsynthSetOctMix", R"({"value": 0.9})", { { "octMix", 0.9 } } },
        { "hsynthSetSqrMix", R"({"value": 0.7})", { { "sqrMix", 0.7 } } },
        { "hsynthSetAtt", R"({"value": 0})", { { "attMs", 0.1 } } },
        { "hsynthSetRes", R"({"value": 1})", { { "res", 0.95 } } },
        { "hsynthSetStart", R"({})", { { "startHz", 50.0 } } },
        { "hsynthSetStart", R"({"value": 20000})", { { "startHz", 18000.0 } } },
        { "hsynthSetStop", R"({"value": 3000})", { { "stopHz", 3000.0 } } },
        { "hsynthSetRate", R"({"value": 0.5})", { { "rateMs", 1.0 } } },
        { "hsynthSetMode", R"({"mode": 4})", { { "mode", 1 } } },
        { "hsynthSetMode", R"({"value": 1})", { { "mode", 0 } } },   // reads "mode" only
        { "hsynthSetBypass", R"({"bypass": true})", { { "bypassed", true } } },
        { "hsynthSetListen", R"({"enabled": true})", { { "listen", true } } },
        { "smgSetWidth", R"({"value": -150})", { { "width", -100.0 } } },
        { "smgSetGain", R"({"value": 30})", { { "outGainDb", 24.0 } } },
        { "smgSetDelayWarp", R"({"value": 40})", { { "delayWarp", 40.0 } } },
        { "smgSetMode", R"({"value": 30})", { { "mode", 21 } } },
        { "smgSetMode", R"({"value": -2})", { { "mode", 0 } } },
        { "smgSetMode", R"({"value": 3.7})", { { "mode", 3 } } },
        { "smgSetLowCut", R"({"value": 5})", { { "lowCut", 10.0 } } },
        { "smgSetLowCut", R"({"value": 5000})", { { "lowCut", 2000.0 } } },
        { "mullSetDrive", R"({"value": 2})", { { "drive", 1.0 } } },
        { "mullSetTone", R"({"value": 0.2})", { { "tone", 0.2 } } },
        { "mullSetFeedback", R"({"value": 0.6})", { { "feedback", 0.6 } } },
        { "mullSetMix", R"({"value": -1})", { { "mix", 0.0 } } },
        { "mullSetGate", R"({"enabled": false})", { { "gateOn", false } } },
        { "mullSetFbInvert", R"({"enabled": true})", { { "fbInvert", true } } },
        { "mullSetBypass", R"({"bypass": true})", { { "bypassed", true } } },
        { "mullSetListen", R"({"enabled": true})", { { "listen", true } } },
        { "harmonizerSetTuningMode", R"({"value": 9})", { { "tuningMode", 2 } } },
        { "harmonizerSetTuningKey", R"({"value": 12})", { { "tuningKey", 11 } } },
        { "harmonizerSetTuningKey", R"({"value": -1})", { { "tuningKey", 0 } } },
        { "harmonizerSetTuningScale", R"({"value": 1})", { { "tuningScale", 1 } } },
        { "harmonizerSetNote", R"({"value": 200})", { { "pitchMono", 127 } } },
        { "harmonizerSetNote", R"({"value": 60.9})", { { "pitchMono", 60 } } },
        { "harmonizerSetNote", R"({})", { { "pitchMono", 0 } } },
        { "harmonizerSetNoteShift", R"({"value": 13})", { { "noteShift", 12.0 } } },
        { "harmonizerSetNoteShift", R"({"value": 2.5})", { { "noteShift", 2.5 } } },
        { "harmonizerSetOctave", R"({"value": true})", { { "octaveOn", true } } },
        { "harmonizerSetOctave", R"({"enabled": true})", { { "octaveOn", false } } },   // reads "value" only
        { "humanHarmonySetBypassed", R"({"value": true})", { { "bypassed", true } } },
        { "humanHarmonySetBypassed", R"({"bypass": true})", { { "bypassed", false } } },
        { "chainSetNodeOutputs", R"({"additionalOutputs": 3})", { { "additionalOutputs", 3 } } },
    };

    NodeSettingsPage page;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.args);
        const auto& family = familyOf (c.function);
        // A new node for each row, so no result leans on what an earlier row stored.
        auto node = family.makeNode();
        // Flags start on where a call stores false, so that the store is seen.
        node.mlg_gateOn = true;
        // A NodeRecord carries the fields of all these types side by side, so the flags can be set
        // whichever family is being tested.
        node.hz_octaveOn = true;
        node.hh_bypassed = true;
        page.setChain (0, { node });

        const auto reply = page.call (c.function, argumentsAt (c.args));
        // Stops here with the whole reply shown, since a refused call would make the comparisons
        // below meaningless.
        ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        const auto block = at (page.nodeJson (0, 0), family.blockKey);
        // Checks the named keys and no others; a setter that also changed a second field would not
        // be noticed here.
        for (const auto& [key, value] : c.stored)
            EXPECT_TRUE (sameValue (at (block, key), value)) << key << " = " << oneLineJson (at (block, key));
    }
}

// Values that are not finite are refused: the field keeps its value.
TEST (ReverbSynthHarmonyStore, ValuesThatAreNotFiniteLeaveTheField)
{
    NodeSettingsPage page;
    // The order matters: the node positions 0 to 4 in the call list below refer to it.
    page.setChain (0, { makeRovivividNode(), makeHarmonicSynthGNode(), makeModulatedFdnReverbGNode(), makeHarmonizerNode(),
                        makeHumanHarmonyNode() });
    // Holds the whole chain as text, so a change to any serialized field of the five nodes shows
    // up, not just one to the field a call was meant for.
    const auto before = oneLineJson (serializeChain (page->model().chains[0]));
    for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity() })
    {
        // The first pair is spelled out because the type of the braced list is deduced from it;
        // the bare pairs after it cannot supply one.
        for (const auto& [function, node] : { std::pair { "reflektSetSize", 0 }, { "reflektSetIR", 0 }, { "hsynthSetStart", 1 },
                                              { "smgSetLowCut", 2 }, { "smgSetMode", 2 }, { "harmonizerSetNoteShift", 3 },
                                              { "harmonizerSetNote", 3 }, { "chainSetNodeOutputs", 4 } })
        {
            // The arguments are built as an object because JSON text has no way to write NaN or
            // infinity. The bad number goes in under both keys, since the output count is read
            // from additionalOutputs and the others read value. The reply is still ok: a refused
            // value is not reported as an error.
            EXPECT_TRUE (isOkReply (page.call (function, argsOf ({ { "nodeIdx", node }, { "value", bad }, { "additionalOutputs", bad } }))))
                << function;
        }
        EXPECT_EQ (oneLineJson (serializeChain (page->model().chains[0])), before);
    }
}

// "Rovivivid - G": a category change brings a restored selector back into 0..3.
TEST (ReverbSynthHarmonyStore, CategoryLimitsARestoredSelector)
{
    NodeSettingsPage page;
    auto node = makeRovivividNode();
    // Written straight into the record, as a loaded state might hold it; reflektSetIR would have
    // limited it to 3 already.
    node.rfg_irSelector = 6;
    page.setChain (0, { node });
    ASSERT_TRUE (isOkReply (page.call ("reflektSetCategory", argumentsAt (R"({"value": 1})"))));
    EXPECT_EQ (page.committedNode (0, 0).rfg_irCategory, 1);
    EXPECT_EQ (page.committedNode (0, 0).rfg_irSelector, 3);
}

// A reset gives the block the values of a new node and keeps the rest of the node.
TEST (ReverbSynthHarmonyStore, ResetsRestoreTheBlockAndKeepTheRest)
{
    struct Case
    {
        // The change has to move the setting away from its default, or the reset would have
        // nothing to restore. The gate starts on, so its change is false, while a size of 2
        // differs from the default 1.
        const char* reset;
        const char* change;
        std::vector<std::pair<const char*, juce::var>> defaults;   // independent of the record's initialisers
    };
    const std::vector<Case> cases {
        { "reflektReset", R"({"value": 2})",
          { { "predelayMs", 0.0 }, { "decay", 1.0 }, { "size", 1.0 }, { "rPos", 0.5 }, { "wet", 0.5 }, { "dry", 0.7 }, { "start", 0.0 },
            { "reverse", false }, { "mute", false }, { "bypassed", false }, { "listen", false }, { "irCategory", 0 }, { "irSelector", 0 } } },
        { "traktrvReset", R"({"value": 0.9})",
          { { "size", 0.5 }, { "lpHz", 20000.0 }, { "hpHz", 20.0 }, { "mix", 0.35 }, { "freeze", false }, { "mute", false },
            { "bypassed", false }, { "listen", false } } },
        { "hsynthReset", R"({"value": 0.9})",
          { { "trig", 0.5 }, { "subMix", 0.5 }, { "dryMix", 0.5 }, { "octMix", 0.5 }, { "sqrMix", 0.3 }, { "attMs", 5.0 }, { "res", 0.4 },
            { "startHz", 200.0 }, { "stopHz", 10000.0 }, { "rateMs", 50.0 }, { "mode", 0 }, { "bypassed", false }, { "listen", false } } },
        { "mullReset", R"({"enabled": false})",
          { { "drive", 0.35 }, { "tone", 0.5 }, { "feedback", 0.0 }, { "mix", 1.0 }, { "gateOn", true }, { "fbInvert", false },
            { "bypassed", false }, { "listen", false } } },
    };
    // Names the setter that goes with each reset's change. A case added above without an entry
    // here makes at() throw.
    const std::map<juce::String, const char*> changers { { "reflektReset", "reflektSetSize" },
                                                         { "traktrvReset", "traktrvSetSize" },
                                                         { "hsynthReset", "hsynthSetTrig" },
                                                         { "mullReset", "mullSetGate" } };

    NodeSettingsPage page;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reset);
        const auto& family = familyOf (c.reset);
        auto node = family.makeNode();
        // None of these belongs to a settings block: the switch, a generic parameter and a
        // modulation slot all have to outlive the reset, and each is given a value that can be
        // recognised afterwards.
        node.enabled = false;
        node.p[4] = 0.75f;
        node.paramMods[1].enabled = true;
        // Fields of other blocks, which a reset leaves alone.
        node.rfg_irCategory = 2;
        node.trg_lpHz = 900.0f;
        page.setChain (0, { node });
        const auto changedFrom = oneLineJson (page.nodeJson (0, 0));
        ASSERT_TRUE (isOkReply (page.call (changers.at (c.reset), argumentsAt (c.change))));
        // Proves the setter really changed the node; without this a call that did nothing would
        // let the reset pass unnoticed.
        ASSERT_NE (oneLineJson (page.nodeJson (0, 0)), changedFrom);

        ASSERT_TRUE (isOkReply (page.call (c.reset, argumentsAt ("{}"))));
        const auto reset = page.committedNode (0, 0);
        const auto block = at (page.nodeJson (0, 0), family.blockKey);
        for (const auto& [key, value] : c.defaults)
            EXPECT_TRUE (sameValue (at (block, key), value)) << key << " = " << oneLineJson (at (block, key));
        EXPECT_EQ (reset.id, node.id);
        EXPECT_FALSE (reset.enabled);
        EXPECT_FLOAT_EQ (reset.p[4], 0.75f);
        EXPECT_TRUE (reset.paramMods[1].enabled);
        // Skipped for the family that owns the field: there the reset takes the category from 2 to
        // 0, as its defaults demand. The low-pass check below does the same for the other reverb,
        // going from 900 to 20000.
        if (juce::String (c.reset) != "reflektReset")
            EXPECT_EQ (reset.rfg_irCategory, 2);
        if (juce::String (c.reset) != "traktrvReset")
            EXPECT_FLOAT_EQ (reset.trg_lpHz, 900.0f);
    }
}

//==============================================================================
// "Duzorirarove - G"

/** A processor whose master rack holds one Duzorirarove - G node, fully wet with a long tail. */
struct DuzoriraroveRack : NodeSettingsPage
{
    DuzoriraroveRack()
    {
        auto node = makeModulatedFdnReverbGNode();
        node.p[1] = 90.0f;   // feedback
        node.p[7] = 100.0f;  // mix
        setChain (masterRackChainIndex, { node });
    }

    /** RMS of what is left some time after a short low note. */
    double tailAfterNote (double afterSeconds = 0.4)
    {
        // Note 36 is about 65 Hz, far below the 2000 Hz low cut used below, so the cut takes out
        // much of what the tail is made of.
        render (juce::MidiMessage::noteOn (1, 36, 1.0f));
        renderSeconds (0.1);
        render (juce::MidiMessage::noteOff (1, 36));
        renderSeconds (afterSeconds);
        return rms (renderSeconds (0.1));
    }
};

// The low cut reaches the engine and the saved state: the generic parameter the engine reads
// moves with the field the page reads.
TEST (DuzoriraroveFunctions, LowCutIsHeardAndKeptInTheState)
{
    DuzoriraroveRack open;
    const double full = open.tailAfterNote();
    // Both sides of the later comparison would be near silence without this, and half of nothing
    // proves nothing.
    ASSERT_GT (full, 1.0e-3);

    // A second processor, so that the ringing of the first note cannot leak into the filtered
    // measurement.
    DuzoriraroveRack cut;
    ASSERT_TRUE (isOkReply (cut.call ("smgSetLowCut", R"({"oscIdx": 8, "nodeIdx": 0, "value": 2000})")));
    EXPECT_FLOAT_EQ (cut->model().masterFxSlots.slots[0].p[5], 2000.0f);
    EXPECT_LT (cut.tailAfterNote(), full * 0.5);

    juce::MemoryBlock state;
    cut->getStateInformation (state);
    // Starts with a node of its own at the default low cut, so finding 2000 there means it came
    // from the loaded state.
    DuzoriraroveRack restored;
    restored->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (restored->model().masterFxSlots.slots[0].p[5], 2000.0f);
}

// Each clear empties the tail, the second as well as the first.
TEST (DuzoriraroveFunctions, EveryClearEmptiesTheTail)
{
    DuzoriraroveRack rack;
    // Both rounds use one rack. A clear carried out as a one-time switch would pass round 0 and
    // fail round 1.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        const double tail = rack.tailAfterNote (0.1);
        ASSERT_GT (tail, 1.0e-3);
        ASSERT_TRUE (isOkReply (rack.call ("smgClear", R"({"oscIdx": 8, "nodeIdx": 0})")));
        // Gives the engine a little time to carry out the clear before the measurement starts.
        // What remains must be under one hundredth: a tail of 0.05 has to fall below 0.0005.
        rack.renderSeconds (0.02);
        EXPECT_LT (rms (rack.renderSeconds (0.1)), tail * 0.01);
    }
}

// The node has no delay sync: the call says so instead of answering ok, and changes nothing.
TEST (DuzoriraroveFunctions, DelaySyncAnswersThatThereIsNone)
{
    NodeSettingsPage page;
    page.setChain (0, { makeModulatedFdnReverbGNode() });
    const auto before = oneLineJson (page.nodeJson (0, 0));
    const int revision = page->model().oscData.getChainRevision (0);
    // The node exists here, so the message concerns the sync itself; without a node the same
    // function gives the family's not-found message.
    EXPECT_EQ (replyError (page.call ("smgSetDelaySync", argumentsAt ("{}"))), "delay sync not supported");
    EXPECT_EQ (oneLineJson (page.nodeJson (0, 0)), before);
    EXPECT_EQ (page->model().oscData.getChainRevision (0), revision);
}

//==============================================================================
// "Human Harmony": the output count answers where it was stored, and edges from outputs that
// went are dropped while the others stay.
TEST (HumanHarmonyFunctions, OutputCountIsLimitedAndDropsTheEdgesOfGoneOutputs)
{
    NodeSettingsPage page;
    page.setChain (0, { makeGainNode(), makeHumanHarmonyNode() });
    // Edges already in the model would upset the counts below, which expect just the seven added
    // here.
    page->model().graphModel.edges.clear();
    const auto id = makeChainNodeId (0, 1);
    // Port 0 is the main output and ports 1 to 5 are additional ones, giving the edges e0 to e5.
    for (int port = 0; port <= 5; ++port)
        ASSERT_FALSE (addGraphEdge (page->model(), "e" + juce::String (port), id, port, masterOutNodeId, 0, -1, {}).isEmpty());
    ASSERT_TRUE (addGraphEdge (page->model(), "p", makeChainNodeId (0, 0), 0, id, 0, 2, {}).isNotEmpty());   // into the node

    // The chain index -2 becomes 0 and the count 12 becomes 8, and the reply reports these limited
    // values, not those sent. Ports 0 to 8 now exist, so all seven edges stay.
    auto reply = page.call ("chainSetNodeOutputs", R"({"oscIdx": -2, "nodeIdx": 1, "additionalOutputs": 12})");
    EXPECT_EQ (oneLineJson (at (reply, "data")), R"({"oscIdx": 0, "nodeIdx": 1, "additionalOutputs": 8})");
    EXPECT_EQ (page->model().graphModel.edges.size(), 7u);

    reply = page.call ("chainSetNodeOutputs", R"({"oscIdx": 0, "nodeIdx": 1, "additionalOutputs": 2})");
    EXPECT_EQ (oneLineJson (at (reply, "data")), R"({"oscIdx": 0, "nodeIdx": 1, "additionalOutputs": 2})");
    juce::StringArray left;
    for (const auto& edge : page->model().graphModel.edges)
        left.add (edge.id);
    // With two additional outputs ports 0 to 2 remain, so e3, e4 and e5 go. The edge p stays
    // because it ends at this node and leaves from the Gain node. The comparison also fixes the
    // order of the survivors.
    EXPECT_EQ (left.joinIntoString (","), "e0,e1,e2,p");
    // The graph counts the main output too: 1 + 2 = 3.
    EXPECT_EQ (outputCountOf (page->model(), id), 3);

    // Without a count the node keeps its single main output.
    reply = page.call ("chainSetNodeOutputs", R"({"nodeIdx": 1})");
    EXPECT_EQ ((int) at (reply, "data.additionalOutputs"), 0);
    // The missing count was taken as 0, which leaves e0 on the main output and p coming in.
    EXPECT_EQ (page->model().graphModel.edges.size(), 2u);
    EXPECT_EQ (outputCountOf (page->model(), id), 1);
}
} // namespace
} // namespace lumivarex

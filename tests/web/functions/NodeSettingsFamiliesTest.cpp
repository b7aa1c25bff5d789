// The node-settings functions of the "- Z" and "- G" families called as the page calls them:
// the names and wrappers of the table, the values each stores (limits, links, snaps and the
// special rules of each family), and what each does to the sound of the node.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "support/JsonInspection.h"
#include "support/NodeSettingsPage.h"
#include "support/SignalAnalysis.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace lumivarex
{
namespace
{
using namespace test;

/** A value read back after a call: "field" in the node's settings block, "/key" at the top of
    the node object, "@path" in the reply. */
struct Stored
{
    const char* path;
    // Its type selects the comparison in sameValue. An empty var is used for something that should
    // not be there: a new equalizer has four bands, so the analysis is expected to give nothing at
    // "@data.bands.4".
    juce::var value;
};

// Turns one path into the value it stands for. Node values are taken from a new nodeJson call for
// chain 0, position 0, so they show the state after the function has run, while "@" paths need
// only the reply that was passed in.
juce::var readBack (const NodeSettingsPage& page, const NodeSettingsFamilyCase& family, const juce::var& reply, const juce::String& path)
{
    if (path.startsWith ("@"))
        return at (reply, path.substring (1));
    // Reaches values outside the settings block. The equalizer cases use it to see that one call
    // sets two places: after a "pct" of 250, both "boostFlattenPct" in the block and "/params.0"
    // on the node must be 200.
    if (path.startsWith ("/"))
        return at (page.nodeJson (0, 0), path.substring (1));
    // The block's key goes in front, so the table can write "bands.0.shape" without repeating in
    // each row where the family keeps its settings.
    return at (page.nodeJson (0, 0), juce::String (family.blockKey) + "." + path);
}

// The type of the expected value decides how strict the comparison is, so the arguments must not
// be swapped.
bool sameValue (const juce::var& actual, const juce::var& expected)
{
    // A bool has to come back as a bool; a stored 1 does not pass for true.
    if (expected.isBool())
        return actual.isBool() && (bool) actual == (bool) expected;
    // Ints and doubles may stand for each other, so a row can expect 22 where the node holds 22.0.
    // The band colour is cast to int in its row because it is compared as a signed number:
    // 0xFFFF5050 becomes -44976.
    if (expected.isInt() || expected.isDouble())
    {
        // The tolerance is 0.00001 for values up to 1 and grows with the size beyond that, so 1000
        // allows 0.01. That leaves room for a number such as 0.95 or -4.3 having been through a
        // float, but not for a wrong limit.
        const double e = expected;
        return (actual.isInt() || actual.isDouble()) && std::abs ((double) actual - e) <= 1.0e-5 * std::max (1.0, std::abs (e));
    }
    // Strings, objects and empty values are compared as JSON text, so the order of properties and
    // the written form of numbers matter. That is why the analysis row expects 0.699999988079071,
    // the float nearest to 0.7 written out as a double.
    return oneLineJson (actual) == oneLineJson (expected);
}

/** Every node-settings function registered by the table, with its wrapper kind. */
std::map<juce::String, NativeWrapperKind> registeredNodeFunctions()
{
    // Only addNativeFunctions fills this registry, so the harness names cannot appear in the
    // result.
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    std::map<juce::String, NativeWrapperKind> names;
    // nodeSettingsFamilyOf gives null for a name outside the families, and such names are dropped.
    // Callers can therefore use the family of any returned name without testing for null.
    for (const auto& entry : table.getEntries())
        if (nodeSettingsFamilyOf (entry.name) != nullptr)
            names[entry.name] = entry.kind;
    return names;
}

// Counts the registered functions per family, compares with what nodeSettingsFamilies states, and
// then asks a page for the same names. The first part looks at the registry and the last at what
// the page really offers.
TEST (NodeSettingsTable, EveryFamilyRegistersItsFunctionsPlain)
{
    const auto names = registeredNodeFunctions();
    std::map<juce::String, int> perFamily;
    for (const auto& [name, kind] : names)
    {
        EXPECT_EQ (kind, NativeWrapperKind::Plain) << name;
        ++perFamily[nodeSettingsFamilyOf (name)->prefix];
    }
    int total = 0;
    for (const auto& family : nodeSettingsFamilies())
    {
        // operator[] gives 0 for a family that registered nothing, so a family missing altogether
        // fails here with its prefix in the message.
        EXPECT_EQ (perFamily[family.prefix], family.functionCount) << family.prefix;
        total += family.functionCount;
    }
    // Catches names whose family is not in nodeSettingsFamilies: the loop above would not visit
    // them, but they would still make the map larger than the sum.
    EXPECT_EQ ((int) names.size(), total);
    // A fixed number besides the sum, so that a function dropped from the registry and from its
    // family's functionCount at the same time is still noticed.
    EXPECT_EQ (total, 159);

    // The web view gets them under their exact names.
    NodeSettingsPage page;
    for (const auto& [name, kind] : names)
        EXPECT_TRUE (page.page.hasFunction (name)) << name;
    // Names are matched by exact case on the page too, both for a changed first letter and for a
    // name written all in small letters.
    EXPECT_FALSE (page.page.hasFunction ("EqzSetBand"));
    EXPECT_FALSE (page.page.hasFunction ("eqzsetband"));
}

//==============================================================================
// What the functions store. Each case starts from a newly made node of the family at chain 0,
// position 0, makes the setup calls, then the call, and reads the values back as the page sees them.

struct StoreCase
{
    // The prefix decides which family's run picks the row up, so a new row needs no other
    // registration.
    const char* function;
    const char* args;   // nullptr: the call has no argument at all
    // Made in order on the new node before the call under test, and each must succeed. They bring
    // the node to the state a rule depends on: four eqzAddBand calls take the equalizer from 4
    // bands to its limit of 8, so that the fifth is refused.
    std::vector<PageCall> setup;
    // Checked after a refused call as well, which lets a row show that nothing changed:
    // eqzMatchEqApply with an object in place of the array must leave bandCount at 4. Empty where
    // only the error text matters.
    std::vector<Stored> stored;
    // Compared as the whole text. Left empty, it demands that the reply carries no error.
    const char* error = "";
};

// A missing number often counts as 0 and then meets the limits: vczSetAttack without "ms" stores
// 0.1, and tdlySetLevelRight given "value" instead of "db" stores 0. Other calls keep what is
// there: eqzSetBand with only an index leaves that band's 800 Hz alone. When adding a row, find
// out which of the two rules the function follows, because the expected values depend on it.
const std::vector<StoreCase>& storeCases()
{
    // A few results need their arithmetic. Linked levels start at -6 and -0.3 and move by the
    // requested step, before limiting: a ceiling of 3 is a step of 3.3, so the threshold goes to
    // -2.7 while the ceiling stops at 0. The shimmer interval loses its fraction before it snaps:
    // 9.9 becomes 9 and goes to 7, though 9.9 itself is nearer to 12. Removing equalizer band 0
    // moves the later ones down and leaves the freed slot at 1000 Hz, disabled.
    static const std::vector<StoreCase> cases {
        // Equalizer - Z: band fields stored as they come, shape and route limited.
        { "eqzSetBand", R"({"bandIndex": 0, "shape": 30, "route": 5, "freqHz": -5})", {}, { { "bands.0.shape", 22 }, { "bands.0.route", 2 }, { "bands.0.freqHz", -5.0 } } },
        { "eqzSetBand", R"({"bandIndex": 0, "shape": -1, "q": 40, "gainDb": 50})", {}, { { "bands.0.shape", 0 }, { "bands.0.q", 40.0 }, { "bands.0.gainDb", 50.0 } } },
        { "eqzSetBand", R"({"bandIndex": 1})", {}, { { "bands.1.shape", 0 }, { "bands.1.freqHz", 800.0 }, { "bands.1.q", 1.0 } } },
        { "eqzSetBand", R"({"bandIndex": 4, "gainDb": 3})", {}, {}, "bandIndex out of range" },
        { "eqzSetBand", R"({"bandIndex": -1})", {}, {}, "bandIndex out of range" },
        { "eqzSetBand", R"({"gainDb": 3})", {}, { { "bands.0.gainDb", 3.0 } } },   // no "bandIndex": band 0
        { "eqzRemoveBand", R"({"bandIndex": 3})", { { "eqzRemoveBand", R"({"bandIndex": 0})" } }, {}, "bandIndex out of range" },
        { "eqzAddBand", R"({})", {},
          { { "@data.bandIndex", 4 }, { "bandCount", 5 }, { "bands.4.enabled", true }, { "bands.4.shape", 0 }, { "bands.4.freqHz", 1000.0 },
            { "bands.4.gainDb", 0.0 }, { "bands.4.q", 1.0 }, { "bands.4.colorArgb", (int) 0xFFFF5050u }, { "bands.4.visibleOnCurve", true } } },
        { "eqzAddBand", R"({"freqHz": -5, "q": 0, "gainDb": -40, "shape": 99})", {},
          { { "bands.4.freqHz", 1000.0 }, { "bands.4.q", 1.0 }, { "bands.4.gainDb", -40.0 }, { "bands.4.shape", 22 } } },
        { "eqzAddBand", R"({"freqHz": 120, "q": 3})", {}, { { "bands.4.freqHz", 120.0 }, { "bands.4.q", 3.0 } } },
        { "eqzAddBand", R"({})", { { "eqzAddBand", "{}" }, { "eqzAddBand", "{}" }, { "eqzAddBand", "{}" }, { "eqzAddBand", "{}" } },
          { { "bandCount", 8 } }, "max bands reached" },
        { "eqzRemoveBand", R"({"bandIndex": 0})",
          { { "eqzSetBand", R"({"bandIndex": 1, "freqHz": 200})" }, { "eqzSetBand", R"({"bandIndex": 2, "freqHz": 300})" },
            { "eqzSetBand", R"({"bandIndex": 3, "freqHz": 400})" } },
          { { "bandCount", 3 }, { "bands.0.freqHz", 200.0 }, { "bands.1.freqHz", 300.0 }, { "bands.2.freqHz", 400.0 }, { "bands.2.enabled", true },
            { "bands.3.freqHz", 1000.0 }, { "bands.3.enabled", false } } },
        { "eqzResetBand", R"({"bandIndex": 1})",
          { { "eqzSetBand", R"({"bandIndex": 1, "freqHz": 500, "gainDb": 3, "route": 1})" }, { "eqzSetBand", R"({"bandIndex": 2, "freqHz": 700})" } },
          { { "bands.1.freqHz", 1000.0 }, { "bands.1.gainDb", 0.0 }, { "bands.1.route", 0 }, { "bands.1.enabled", true }, { "bands.2.freqHz", 700.0 },
            { "bandCount", 4 } } },
        { "eqzSetBandEnable", R"({"bandIndex": 2})", { { "eqzSetBandEnable", R"({"bandIndex": 2, "enabled": true})" } }, { { "bands.2.enabled", false } } },
        { "eqzSetBoostFlatten", R"({})", {}, { { "boostFlattenPct", 0.0 }, { "/params.0", 0.0 } } },
        { "eqzSetBoostFlatten", R"({"pct": 250})", {}, { { "boostFlattenPct", 200.0 }, { "/params.0", 200.0 } } },
        { "eqzSetNarrowWiden", R"({"pct": -20})", {}, { { "narrowWidenPct", 0.0 }, { "/params.1", 0.0 } } },
        { "eqzSetPhase", R"({"phasePct": 150})", {}, { { "phasePct", 100.0 }, { "/params.2", 100.0 } } },
        { "eqzSetOutputGain", R"({"gainDb": 40})", {}, { { "outputGainDb", 40.0 }, { "/params.3", 40.0 } } },
        { "eqzSetChannelMode", R"({"mode": 5})", {}, { { "channelMode", 1 } } },
        { "eqzSetAnalyzerMode", R"({"mode": 7})", {}, { { "analyzerMode", 3 } } },
        { "eqzSetAnalyzerCfg", R"({"fftSize": 9, "smoothing": -2, "peakHold": true})", {},
          { { "fftSize", 4 }, { "smoothing", 0 }, { "peakHold", true }, { "fftWindow", 0 }, { "average", 1 } } },
        { "eqzSetBandSolo", R"({"bandIndex": 0, "mode": 9, "altFreq": -3})", {}, { { "bands.0.solo", 2 }, { "bands.0.altSoloFreq", -3.0 }, { "bands.0.altSoloQ", 1.0 } } },
        { "eqzSetBandDynamic", R"({"bandIndex": 0, "ratio": -2})", {}, { { "bands.0.dynamicRatio", -2.0 }, { "bands.0.dynamicEnable", false } } },
        { "eqzSetBandSaturation", R"({"bandIndex": 0, "amount": 5})", {}, { { "bands.0.saturationAmount", 5.0 }, { "bands.0.saturationEnable", false } } },
        { "eqzMatchEqApply", R"({"bands": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {"freqHz": 5}]})", {},
          { { "bandCount", 8 }, { "bands.7.enabled", true }, { "bands.7.freqHz", 1000.0 } } },
        { "eqzMatchEqApply", R"({"bands": [{"freqHz": 0, "shape": 40, "q": -1}, 7]})", {},
          { { "bandCount", 2 }, { "bands.0.freqHz", 0.0 }, { "bands.0.shape", 22 }, { "bands.0.q", -1.0 }, { "bands.1.freqHz", 1000.0 } } },
        { "eqzMatchEqApply", R"({"bands": []})", {}, { { "bandCount", 0 } } },
        { "eqzMatchEqApply", R"({"bands": {"freqHz": 100}})", {}, { { "bandCount", 4 } }, "missing bands array" },
        { "eqzMatchEqAnalyze", R"({})", { { "eqzSetBand", R"({"bandIndex": 3, "freqHz": 250, "shape": 4})" } },   // band 3: Q 0.7 as made
          { { "@data.bands.3", juce::JSON::parse (R"({"shape": 4, "freqHz": 250.0, "gainDb": 0.0, "q": 0.699999988079071})") }, { "@data.bands.4", {} } } },
        { "eqzGetDynamicMeters", R"({})", {}, { { "@data", juce::JSON::parse (R"({"gainReductionDb": [0.0, 0.0, 0.0, 0.0]})") } } },

        // Maximizer - Z: threshold and ceiling move together while linked, each kept in its range.
        { "maxzSetThreshold", R"({"db": -10})", { { "maxzSetLink", R"({"linked": true})" } }, { { "thresholdDb", -10.0 }, { "ceilingDb", -4.3 } } },
        { "maxzSetThreshold", R"({"db": -40})", { { "maxzSetLink", R"({"linked": true})" } }, { { "thresholdDb", -30.0 }, { "ceilingDb", -12.0 } } },
        { "maxzSetCeiling", R"({"db": 3})", { { "maxzSetLink", R"({"linked": true})" } }, { { "ceilingDb", 0.0 }, { "thresholdDb", -2.7 } } },
        { "maxzSetThreshold", R"({"db": -10})", {}, { { "thresholdDb", -10.0 }, { "ceilingDb", -0.3 } } },
        { "maxzSetThreshold", R"({})", { { "maxzSetLink", R"({"linked": true})" } }, { { "thresholdDb", 0.0 }, { "ceilingDb", 0.0 } } },
        { "maxzSetStereoLink", R"({"linked": true, "sustain": 30, "transient": 70})", {}, { { "sustainLinkPct", 30.0 }, { "transientLinkPct", 30.0 } } },
        { "maxzSetStereoLink", R"({"transient": 150})", {}, { { "sustainLinkPct", 100.0 }, { "transientLinkPct", 100.0 }, { "stereoLinkEnabled", true } } },
        { "maxzSetStereoLink", R"({"transient": 40})", { { "maxzSetStereoLink", R"({"linked": false})" } },
          { { "transientLinkPct", 40.0 }, { "sustainLinkPct", 0.0 }, { "stereoAmountsLinked", false } } },
        { "maxzStartLearn", R"({"mode": "Percentile", "target": -50})", {}, { { "learnMode", 0 }, { "targetLoudnessLufs", -30.0 }, { "learnInProgress", true } } },
        { "maxzStartLearn", R"({"mode": "percentile"})", {}, { { "learnMode", 1 }, { "targetLoudnessLufs", -14.0 }, { "learnInProgress", true } } },
        { "maxzSetMode", R"({"mode": 7})", {}, { { "mode", 4 } } },
        { "maxzSetMode", R"({"mode": -1})", {}, { { "mode", 0 } } },
        { "maxzSetMode", R"({"mode": 2.8})", {}, { { "mode", 2 } } },
        { "maxzSetSoftClip", R"({"mix": 250})", {}, { { "softClipMix", 100.0 }, { "softClipEnabled", false }, { "softClipMode", 0 } } },
        { "maxzSetTransient", R"({"amount": -300})", {}, { { "transientAmount", -100.0 }, { "transientEnabled", false } } },
        { "maxzSetCharacter", R"({"value": 150})", {}, { { "character", 100.0 } } },
        { "maxzSetOutputGain", R"({"db": -20})", {}, { { "outputGainDb", -12.0 } } },
        { "maxzSetIrcIIIMode", R"({"sub": 9})", {}, { { "ircIIIMode", 3 } } },
        { "maxzSetSpectralStyle", R"({"style": "2"})", {}, { { "spectralStyle", 2 } } },
        { "maxzSetVisibleMeter", R"({"meter": 9})", {}, { { "currentlyVisibleMeter", 3 } } },
        { "maxzSetHistorySpan", R"({"span": 5})", {}, { { "historySpan", 2 } } },
        { "maxzSetView", R"({"view": 3})", {}, { { "activeView", 1 } } },
        { "maxzSetTargetLoudness", R"({"lufs": 4})", {}, { { "targetLoudnessLufs", 0.0 } } },
        { "maxzSetLearnedPercentile", R"({"pct": 120})", {}, { { "learnedThreshPct", 100.0 } } },

        // Vintage Compressor - Z: while linked the right threshold is the left one.
        { "vczSetThreshold", R"({"dbL": -20, "dbR": -10})", {}, { { "thresholdDb", -20.0 }, { "thresholdDbR", -20.0 } } },
        { "vczSetThreshold", R"({"dbR": -10})", {}, { { "thresholdDb", -18.0 }, { "thresholdDbR", -18.0 } } },
        { "vczSetThreshold", R"({"dbR": -50})", { { "vczSetThresholdLink", R"({"linked": false})" } }, { { "thresholdDb", -18.0 }, { "thresholdDbR", -40.0 } } },
        { "vczSetThresholdLink", R"({"linked": true})",
          { { "vczSetThresholdLink", R"({"linked": false})" }, { "vczSetThreshold", R"({"dbR": -30})" } },
          { { "thresholdLinked", true }, { "thresholdDbR", -18.0 } } },
        { "vczSetThresholdLink", R"({})",
          { { "vczSetThresholdLink", R"({"linked": false})" }, { "vczSetThreshold", R"({"dbR": -30})" } },
          { { "thresholdLinked", false }, { "thresholdDbR", -30.0 }, { "thresholdDb", -18.0 } } },
        { "vczSetDetectorBand", R"({"bandIdx": 5, "freq": 500})", {}, { { "detectorBands.2.freqHz", 500.0 }, { "detectorBands.1.freqHz", 1000.0 } } },
        { "vczSetDetectorBand", R"({"bandIdx": -1, "freq": 5, "q": 0})", {}, { { "detectorBands.0.freqHz", 10.0 }, { "detectorBands.0.q", 0.1 } } },
        { "vczSetDetectorBand", R"({"slope": 6, "gain": 30, "type": 9})", {}, { { "detectorBands.0.slope", 12 }, { "detectorBands.0.gainDb", 18.0 }, { "detectorBands.0.type", 4 } } },
        { "vczSetDetectorBand", R"({"bandIdx": 1, "slope": 100})", {}, { { "detectorBands.1.slope", 48 } } },
        { "vczSetDetectorBand", R"({"bandIdx": 1, "slope": 30, "enabled": false})", {}, { { "detectorBands.1.slope", 30 }, { "detectorBands.1.enabled", false } } },
        { "vczSetAttack", R"({})", {}, { { "attackMs", 0.1 } } },
        { "vczSetRatio", R"({"ratio": 0.5})", {}, { { "ratio", 1.0 } } },
        { "vczSetRelease", R"({"ms": 10000})", {}, { { "releaseMs", 3000.0 } } },
        { "vczSetKneeMode", R"({"mode": 3})", {}, { { "kneeMode", 2 } } },
        { "vczSetMeterViewMode", R"({"mode": 9})", {}, { { "meterViewMode", 3 } } },
        { "vczSetTraceSpan", R"({"span": 7})", {}, { { "traceSpan", 2 } } },
        { "vczSetMakeup", R"({"db": 30})", {}, { { "makeupGainDb", 24.0 } } },
        { "vczSetOutputGain", R"({"db": -30})", {}, { { "outputGainDb", -24.0 } } },
        { "vczSetCharacter", R"({"value": -5})", {}, { { "character", 0.0 } } },

        // Vintage Limiter - Z: the maximizer's link rule.
        { "vlimSetThreshold", R"({"db": -10})", { { "vlimSetLink", R"({"linked": true})" } }, { { "thresholdDb", -10.0 }, { "ceilingDb", -4.3 } } },
        { "vlimSetThreshold", R"({"db": -40})", { { "vlimSetLink", R"({"linked": true})" } }, { { "thresholdDb", -30.0 }, { "ceilingDb", -12.0 } } },
        { "vlimSetCeiling", R"({"db": -1})", { { "vlimSetLink", R"({"linked": true})" } }, { { "ceilingDb", -1.0 }, { "thresholdDb", -6.7 } } },
        { "vlimSetCeiling", R"({"db": 3})", { { "vlimSetLink", R"({"linked": true})" } }, { { "ceilingDb", 0.0 }, { "thresholdDb", -2.7 } } },
        { "vlimSetCeiling", R"({"db": -20})", {}, { { "ceilingDb", -12.0 }, { "thresholdDb", -6.0 } } },
        { "vlimSetMode", R"({"mode": 5})", {}, { { "mode", 2 } } },
        { "vlimSetView", R"({"view": 2})", {}, { { "activeView", 1 } } },
        { "vlimSetHistorySpan", R"({"span": -4})", {}, { { "historySpan", 0 } } },
        { "vlimSetCharacter", R"({})", {}, { { "character", 0.0 } } },
        { "vlimSetTruePeak", R"({})", {}, { { "truePeak", false } } },

        // Twin Delay - G: "msOrDiv" is a division while the side's sync is on, else milliseconds.
        { "tdlySetTimeLeft", R"({"msOrDiv": 20})", { { "tdlySetSync", R"({"enabled": true})" } }, { { "timeLeftDivision", 16 }, { "timeLeftMs", 375.0 } } },
        { "tdlySetTimeLeft", R"({"msOrDiv": 3.7})", { { "tdlySetSync", R"({"enabled": true})" } }, { { "timeLeftDivision", 3 } } },
        { "tdlySetTimeLeft", R"({"msOrDiv": 0.5})", {}, { { "timeLeftMs", 1.0 }, { "timeLeftDivision", 12 } } },
        { "tdlySetTimeLeft", R"({"msOrDiv": 2500})", {}, { { "timeLeftMs", 2000.0 } } },
        { "tdlySetPreDelayRight", R"({})", { { "tdlySetPreDelayRight", R"({"msOrDiv": 40})" } }, { { "preDelayRightMs", 0.0 }, { "preDelayRightDivision", 5 } } },
        { "tdlySetPreDelayRight", R"({})", { { "tdlySetPreSync", R"({"enabled": true})" } }, { { "preDelayRightDivision", 0 }, { "preDelayRightMs", 0.0 } } },
        { "tdlySetPreDelayLeft", R"({"msOrDiv": 1500})", {}, { { "preDelayLeftMs", 1000.0 } } },
        { "tdlySetSync", R"({"enabled": true})",
          { { "tdlySetSync", R"({"enabled": false})" }, { "tdlySetTimeRight", R"({"msOrDiv": 350})" } },
          { { "timeRightMs", 350.0 }, { "timeRightDivision", 14 }, { "sync", true } } },
        { "tdlySetFeedbackLeft", R"({"value": 1.2})", {}, { { "feedbackLeft", 0.95 } } },
        { "tdlySetFeedbackRight", R"({"value": -0.3})", {}, { { "feedbackRight", 0.0 } } },
        { "tdlySetCrossFeedback", R"({"value": 2})", {}, { { "crossFeedback", 0.95 } } },
        { "tdlySetLevelRight", R"({"db": -90})", {}, { { "levelRightDb", -60.0 } } },
        { "tdlySetLevelRight", R"({"value": -10})", {}, { { "levelRightDb", 0.0 } } },
        { "tdlySetLevelLeft", R"({"db": 9})", {}, { { "levelLeftDb", 6.0 } } },
        { "tdlySetWidth", R"({"value": 2})", {}, { { "width", 1.0 } } },
        { "tdlySetMix", R"({})", {}, { { "mix", 0.0 } } },
        { "tdlySetView", R"({"view": 5})", {}, { { "activeView", 1 } } },
        { "tdlySetHistorySpan", R"({"span": -1})", {}, { { "historySpan", 0 } } },

        // Zadizad Shimmer - G: the interval snaps to the nearest of -24, -12, -7, 7, 12, 24, ties low.
        { "rshimSetInterval", R"({"semitones": 0})", {}, { { "intervalSt", -7 } } },
        { "rshimSetInterval", R"({"semitones": 9})", {}, { { "intervalSt", 7 } } },
        { "rshimSetInterval", R"({"semitones": 10})", {}, { { "intervalSt", 12 } } },
        { "rshimSetInterval", R"({"semitones": -9})", {}, { { "intervalSt", -7 } } },
        { "rshimSetInterval", R"({"semitones": -10})", {}, { { "intervalSt", -12 } } },
        { "rshimSetInterval", R"({"semitones": -18})", {}, { { "intervalSt", -24 } } },
        { "rshimSetInterval", R"({"semitones": 18})", {}, { { "intervalSt", 12 } } },
        { "rshimSetInterval", R"({"semitones": 100})", {}, { { "intervalSt", 24 } } },
        { "rshimSetInterval", R"({"semitones": -100})", {}, { { "intervalSt", -24 } } },
        { "rshimSetInterval", R"({"semitones": 9.9})", {}, { { "intervalSt", 7 } } },
        { "rshimSetInterval", R"({"semitones": 3000000000})", {}, { { "intervalSt", 24 } } },
        { "rshimSetInterval", R"({})", {}, { { "intervalSt", -7 } } },
        { "rshimSetTime", R"({"value": 0})", {}, { { "timeSec", 0.1 } } },
        { "rshimSetTime", R"({"value": 60})", {}, { { "timeSec", 20.0 } } },
        { "rshimSetFeedback", R"({"value": 1})", {}, { { "feedback", 1.0 } } },
        { "rshimSetFeedback", R"({"value": 1.5})", {}, { { "feedback", 1.0 } } },
        { "rshimSetHiCut", R"({"value": 50})", {}, { { "hiCutHz", 200.0 } } },
        { "rshimSetHiCut", R"({"value": 22050})", {}, { { "hiCutHz", 18000.0 } } },
        { "rshimSetLoCut", R"({"value": 5})", {}, { { "loCutHz", 20.0 } } },
        { "rshimSetLoCut", R"({"value": 5000})", {}, { { "loCutHz", 1000.0 } } },
        { "rshimSetMix", R"({})", {}, { { "mix", 0.0 } } },

        // Psyche Delay - G: time and division each have their own setter, whatever the sync.
        { "pdlySetTimeMs", R"({"value": 0})", {}, { { "timeMs", 1.0 }, { "timeDivision", 11 }, { "tempoSync", true } } },
        { "pdlySetTimeMs", R"({"value": 10000})", { { "pdlySetTempoSync", R"({"enabled": false})" } }, { { "timeMs", 6000.0 }, { "timeDivision", 11 } } },
        { "pdlySetTimeDivision", R"({"division": 17})", {}, { { "timeDivision", 16 }, { "timeMs", 375.0 } } },
        { "pdlySetTimeDivision", R"({"division": -2})", { { "pdlySetTempoSync", R"({"enabled": false})" } }, { { "timeDivision", 0 } } },
        { "pdlySetTimeDivision", R"({"value": 5})", {}, { { "timeDivision", 0 } } },
        { "pdlySetDetuneCents", R"({"value": -150})", {}, { { "detuneCents", -100.0 } } },
        { "pdlySetPitchSemis", R"({"value": 24})", {}, { { "pitchSemis", 12.0 } } },
        { "pdlySetStereoDelayMs", R"({"value": -5})", {}, { { "stereoDelayMs", 0.0 } } },
        { "pdlySetStereoDelayMs", R"({"value": 3000})", {}, { { "stereoDelayMs", 2000.0 } } },
        { "pdlySetFeedback", R"({"value": 1})", {}, { { "feedback", 0.95 } } },
        { "pdlySetCrossFeedback", R"({"value": 1})", {}, { { "crossFeedback", 0.95 } } },
        { "pdlyTap", nullptr, {}, { { "timeMs", 375.0 } } },

        // Tape Echo - G: a speed sync index of -1 is the free speed.
        { "tapeSetSpeedSyncIndex", R"({"value": -5})", {}, { { "speedSyncIndex", -1 }, { "speed", 1.0 } } },
        { "tapeSetSpeedSyncIndex", R"({"value": -1})", {}, { { "speedSyncIndex", -1 } } },
        { "tapeSetSpeedSyncIndex", R"({"value": 0})", {}, { { "speedSyncIndex", 0 } } },
        { "tapeSetSpeedSyncIndex", R"({"value": 20})", {}, { { "speedSyncIndex", 16 } } },
        { "tapeSetSpeedSyncIndex", R"({})", {}, { { "speedSyncIndex", 0 } } },
        { "tapeSetSpeed", R"({"value": 0.1})", {}, { { "speed", 0.25 }, { "speedSyncIndex", 11 } } },
        { "tapeSetSpeed", R"({"value": 3})", {}, { { "speed", 2.0 } } },
        { "tapeSetHeadA", R"({"value": 7})", {}, { { "headA", 4 } } },
        { "tapeSetHeadA", R"({"value": -1})", {}, { { "headA", 0 } } },
        { "tapeSetHeadB", R"({"value": 2.9})", {}, { { "headB", 2 } } },
        { "tapeSetEchoVol", R"({"value": -80})", {}, { { "echoVolDb", -60.0 } } },
        { "tapeSetVerbTreble", R"({"value": 1.5})", {}, { { "verbTreble", 1.0 } } },
        { "tapeSetFeedback", R"({"value": 1})", {}, { { "feedback", 0.95 } } },
        { "tapeTap", nullptr, {}, { { "speed", 1.0 } } },

        // Zadizad GR - G: time and division each have their own setter, whatever the sync.
        { "rgrSetTime", R"({"value": 1})", {}, { { "timeMs", 5.0 }, { "timeDivision", 11 } } },
        { "rgrSetTime", R"({"value": 5000})", { { "rgrSetTempoSync", R"({"enabled": true})" } }, { { "timeMs", 2000.0 }, { "timeDivision", 11 } } },
        { "rgrSetTimeDivision", R"({"value": 40})", { { "rgrSetTempoSync", R"({"enabled": true})" } }, { { "timeDivision", 16 }, { "timeMs", 375.0 } } },
        { "rgrSetTimeDivision", R"({"value": -3})", {}, { { "timeDivision", 0 } } },
        { "rgrSetStereoMode", R"({"value": 3})", {}, { { "stereoMode", 2 } } },
        { "rgrSetStereoMode", R"({"value": 1.8})", {}, { { "stereoMode", 1 } } },
        { "rgrSetStyle", R"({"value": 3})", {}, { { "style", 3 } } },
        { "rgrSetStyle", R"({"value": 4})", {}, { { "style", 3 } } },
        { "rgrSetStyle", R"({"value": 1.8})", {}, { { "style", 1 } } },
        { "rgrSetRate", R"({"value": 0})", {}, { { "rateHz", 0.05 } } },
        { "rgrSetRate", R"({"value": 10})", {}, { { "rateHz", 8.0 } } },
        { "rgrSetHiCut", R"({"value": 100})", {}, { { "hiCutHz", 200.0 } } },
        { "rgrSetHiCut", R"({"value": 30000})", {}, { { "hiCutHz", 20000.0 } } },
        { "rgrSetLoCut", R"({"value": 5})", {}, { { "loCutHz", 10.0 } } },
        { "rgrSetFeedback", R"({"value": 1})", {}, { { "feedback", 0.95 } } },
        { "rgrTap", nullptr, {}, { { "timeMs", 375.0 } } },
    };
    // The table is built on the first call and lives until the program ends, so each family's run
    // walks the same rows and may hold references to them.
    return cases;
}

// Carries no state of its own. It exists so that the test below runs once for each family, which
// it reads through GetParam.
class NodeSettingsStore : public ::testing::TestWithParam<NodeSettingsFamilyCase>
{
};

// Runs the rows of one family only. Each row goes through the same steps: a new node, the setup
// calls, the call itself, the error text, then the stored values.
TEST_P (NodeSettingsStore, EachFunctionStoresWhatItsFamilyKeeps)
{
    const auto& family = GetParam();
    // One page serves all rows of the family; the rows are kept apart by the new node each of them
    // gets, not by a new page.
    NodeSettingsPage page;
    int cases = 0;
    for (const auto& c : storeCases())
    {
        // Each row's function must belong to a known family, since the result of the lookup is
        // used directly. Building a juce::String makes this a comparison of text.
        if (juce::String (nodeSettingsFamilyOf (c.function)->prefix) != family.prefix)
            continue;
        ++cases;
        // Puts the function and its arguments into each failure message below. The null case needs
        // its own text, because a null pointer cannot be added to the string as an argument list.
        SCOPED_TRACE (juce::String (c.function) + " " + (c.args != nullptr ? c.args : "(no argument)"));
        // Replaces the chain with a newly made node, so the values a row does not set are the
        // family's starting values. Many rows rely on them, such as the 375 ms that stays when
        // only a delay's division is changed.
        page.setChain (0, { family.makeNode() });
        // A failed setup call ends this family's run at once, since the values that follow would
        // be measured from the wrong state. Setup rows always need an argument text, as there is
        // no null case here.
        for (const auto& s : c.setup)
            ASSERT_TRUE (isOkReply (page.call (s.function, argumentsAt (s.args)))) << s.function << " " << s.args;

        // The tap functions are the rows without any argument, which is not the same as passing an
        // empty object: here the list itself is empty. Those rows expect a single tap to leave the
        // time or speed as it was, 375 ms or 1.0.
        const auto reply = page.call (c.function, c.args != nullptr ? argumentsAt (c.args) : NativeArgs {});
        // A wrong error text does not stop the row, so the stored values are still read and
        // reported.
        EXPECT_EQ (replyError (reply), juce::String (c.error)) << oneLineJson (reply);
        for (const auto& s : c.stored)
        {
            // The reply is passed along because some rows look into it and not at the node:
            // eqzAddBand must report the index of its new band, 4 on a node that starts with bands
            // 0 to 3.
            const auto actual = readBack (page, family, reply, s.path);
            EXPECT_TRUE (sameValue (actual, s.value)) << s.path << ": " << oneLineJson (actual) << ", expected " << oneLineJson (s.value);
        }
    }
    // Without this, a family that has no rows in the table, or whose prefix no longer matches
    // them, would pass without testing anything.
    EXPECT_GT (cases, 0);
}

// The family's prefix becomes the last part of the test's name, so one family can be picked with a
// filter. GoogleTest accepts only letters, digits and underscores there and wants the names to be
// unique, which the prefixes have to satisfy.
INSTANTIATE_TEST_SUITE_P (Families, NodeSettingsStore, ::testing::ValuesIn (nodeSettingsFamilies()),
                          [] (const auto& p) { return std::string (p.param.prefix); });
} // namespace
} // namespace lumivarex

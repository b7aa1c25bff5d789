/*
 * Checks how a chain node's record becomes a state element and is read back, with the defaults,
 * limits and type rules the reader applies on the way. The round trip fills a record through the
 * attribute tables, sends it through a state block and compares it field by field; the other tests
 * mostly build elements by hand and look at what the reader makes of them. A NodeFieldRef, a
 * pointer with a width, lets one pair of helpers read and write fields of different types as
 * doubles. The tests share no mutable state, so they can run in any order.
 */
#include "dsp/NodeParamInfo.h"
#include "graph/NodeType.h"
#include "library/ChainNodeElement.h"
#include "library/KnobModTree.h"
#include "library/NodeAttributeFamilies.h"
#include "library/StateTree.h"
#include "support/KnobModCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace lumivarex
{
namespace
{
using Width = NodeFieldRef::Width;

// The width must match the real type behind the untyped pointer. A double holds each float,
// int32_t and uint8_t exactly, so comparing two results compares the fields without rounding. A
// width that matches no case reads as 0.
double readField (const NodeFieldRef& f)
{
    switch (f.width)
    {
        case Width::real32: return *static_cast<const float*> (f.field);
        case Width::int32:  return *static_cast<const int32_t*> (f.field);
        case Width::uint8:  return *static_cast<const uint8_t*> (f.field);
        case Width::flag:   return *static_cast<const bool*> (f.field) ? 1.0 : 0.0;
    }
    return 0.0;
}

// The counterpart of readField. Integer fields drop the fraction, so 2.75 is stored as 2. The
// value must fit the field, since converting an out-of-range double to an integer is undefined in
// C++.
void writeField (const NodeFieldRef& f, double v)
{
    switch (f.width)
    {
        case Width::real32: *static_cast<float*> (f.field) = static_cast<float> (v); break;
        case Width::int32:  *static_cast<int32_t*> (f.field) = static_cast<int32_t> (v); break;
        case Width::uint8:  *static_cast<uint8_t*> (f.field) = static_cast<uint8_t> (v); break;
        case Width::flag:   *static_cast<bool*> (f.field) = v != 0.0; break;
    }
}

// A value other than the new record's and the reader's default, inside the read limits.
double nonDefaultValue (const NodeAttribute& a, Width width, double current, int salt)
{
    if (width == Width::flag)
        return current != 0.0 ? 0.0 : 1.0;
    if (a.limited)
    {
        // Walks down from the top of the range in whole steps. With limits 0 to 4, a current value
        // of 4 and a reader default of 3, it skips both and returns 2.
        for (double v = a.maxValue; v >= a.minValue; v -= 1.0)
            if (v != current && ! (a.hasReaderDefault && v == a.readerDefault))
                return v;
        // No other value was found, for example with limits 0 to 1, a current value of 0 and a
        // reader default of 1. The field then keeps its new-record value, which the round trip's
        // EXPECT_NE reports.
        return current;
    }
    // The step is at least 1.25, so an integer field still changes after its fraction is dropped.
    // The salt makes neighbouring fields move by different amounts (1.25, 1.75, 2.25), so two
    // attributes swapped on the way are likelier to show.
    return current + 1.25 + 0.5 * salt;
}

// Points at tables the getters return by reference and owns none of them.
struct FamilyRows
{
    std::vector<const NodeAttributeFamily*> families;
};

// The equalizer's settings are spread over a global table and one table for each band, so its list
// has 1 + maxBands entries. A type without a family gives an empty list, and the loops over it
// then do nothing.
FamilyRows familiesOf (int type)
{
    FamilyRows rows;
    if (type == NodeType::EqualizerZ)
    {
        rows.families.push_back (&getEqZGlobalAttributes());
        for (int k = 0; k < EqualizerZBlock::maxBands; ++k)
            rows.families.push_back (&getEqZBandAttributes (k));
    }
    else if (const auto* f = getNodeAttributeFamily (type))
        rows.families.push_back (f);
    return rows;
}

// A record of `type` whose common part, knob modulations and every family field differ from a new record.
NodeRecord makeNonDefaultRecord (int type)
{
    NodeRecord r;
    r.type = type;
    r.enabled = false;
    r.useMixPoint = true;
    // Inside the range each value's knob turns over, as an editor leaves it.
    const auto& params = getNodeTypeParams (type);
    // A used value with no field of its own goes a tenth of its range further with each index:
    // over 0 to 10, index 2 gets 3. The others get plain numbers from -0.175 at index 0 upwards in
    // steps of 0.125.
    for (int i = 0; i < numNodeParams; ++i)
        r.p[i] = params.uses (i) && params.params[i].field == nullptr
                     ? params.params[i].minimum + (params.params[i].maximum - params.params[i].minimum) * 0.1f * (float) (i + 1)
                     : 0.125f * static_cast<float> (i + 1) - 0.3f;
    // Changes the first, a middle and the last modulation and leaves the rest as new, so both
    // kinds are compared. None is enabled here: a running modulation would make the reader clear
    // useMixPoint for a type such as 26, and the round trip would fail on that flag.
    r.paramMods[0].bpm = 97.5f;
    r.paramMods[3].pointCount = 3;
    r.paramMods[3].points[2] = { 55.0f, 12.5f };
    r.paramMods[3].segmentTypes[1] = 2;
    r.paramMods[3].ctrlB[1] = { 40.0f, 60.0f };
    r.paramMods[7].shapeTab = 2;
    r.paramMods[7].intervalMs = 750.0f;
    // A slot is set just for the type that owns it. The reader gives -1 for a sampleRackSlot found
    // under another type, so setting it everywhere would break the comparison.
    r.sampleRackSlot = type == NodeType::SampleRack ? 5 : -1;
    r.sampleInstrumentSlot = type == NodeType::SampleInstrument ? 11 : -1;
    r.drumsSlot = type == NodeType::Drums ? 15 : -1;

    int salt = 0;
    // The range is a member of the temporary that familiesOf returns, and binding to that member
    // keeps the whole temporary alive for the loop. Fetching the vector through a member function
    // that returns a reference would not.
    for (const auto* family : familiesOf (type).families)
        for (const auto& a : *family)
        {
            // The reference points into r itself, and a.index picks the band or branch. The
            // current value is read before the write, since the new one is derived from it.
            const auto f = a.locate (r, a.index);
            writeField (f, nonDefaultValue (a, f.width, readField (f), salt++ % 7));
        }
    return r;
}

// Goes through the serialized block instead of handing the written tree straight to the reader, so
// a value lost or altered by the encoding shows as well.
NodeRecord throughBlock (const NodeRecord& record)
{
    juce::ValueTree root (stateIds::root);
    root.appendChild (writeChainNode (record, 0), nullptr);
    const auto block = makeStateBlock (root);
    const auto back = parseStateBlock (block.getData(), static_cast<int> (block.getSize()));
    return readChainNode (back.getChild (0));
}

TEST (ChainNodeElementTest, EveryCarriedFieldOfEveryNodeTypeRoundTrips)
{
    for (int type = firstNodeType; type <= lastNodeType; ++type)
    {
        SCOPED_TRACE (nodeTypeName (type));
        auto original = makeNonDefaultRecord (type);
        // Reading applies the mix-point rule to types 25-27: it keeps the written flag when no modulation runs.
        const auto back = throughBlock (original);

        EXPECT_EQ (back.type, type);
        EXPECT_EQ (back.enabled, original.enabled);
        EXPECT_EQ (back.useMixPoint, original.useMixPoint);
        // An element with an empty id is given a new one at each read, so equal ids mean the
        // written one was carried.
        EXPECT_EQ (back.id, original.id);
        for (int i = 0; i < numNodeParams; ++i)
        {
            // Compared exactly and without a tolerance: the stored form has to bring back the same
            // float, even for fractions such as 0.1f that have no short binary form.
            EXPECT_EQ (back.p[i], original.p[i]);
            test::expectSameCurve (original.paramMods[i], back.paramMods[i], "paramMods[" + std::to_string (i) + "]");
        }
        EXPECT_EQ (back.sampleRackSlot, original.sampleRackSlot);
        EXPECT_EQ (back.sampleInstrumentSlot, original.sampleInstrumentSlot);
        EXPECT_EQ (back.drumsSlot, original.drumsSlot);

        NodeRecord fresh;
        // Locating a field needs a record that can be written to, and the one read back is const.
        auto backCopy = back;
        for (const auto* family : familiesOf (type).families)
            for (const auto& a : *family)
            {
                const double written = readField (a.locate (original, a.index));
                EXPECT_EQ (readField (a.locate (backCopy, a.index)), written) << a.name.toString() << " band/branch " << a.index;
                // If the value matched a new record's, an attribute that was never written or read
                // could still pass the check above.
                EXPECT_NE (written, readField (a.locate (fresh, a.index)))
                    << a.name.toString() << " must be tested with a non-default value";
            }
    }
}

TEST (ChainNodeElementTest, FamiliesHoldEveryAttributeOfTheirTables)
{
    // Attribute counts as the state format lists them; a missing row would silently drop a setting.
    const std::map<int, size_t> expected {
        { NodeType::MaximizerZ, 27 },  { NodeType::VintageCompressorZ, 18 + 18 }, { NodeType::VintageLimiterZ, 11 },
        { NodeType::TwinDelayG, 22 },  { NodeType::PsycheDelayG, 15 },   { NodeType::TapeEchoG, 18 },
        { NodeType::ZadizadGrG, 15 },  { NodeType::ZadizadShimmerG, 12 }, { NodeType::RovivividG, 13 },
        { NodeType::RuvorirReverbG, 8 }, { NodeType::HarmonicSynthesizerG, 13 }, { NodeType::MulhollandDriveG, 8 },
        { NodeType::DuzoriraroveG, 6 }, { NodeType::FxSplit, 6 + 9 },    { NodeType::FxSplitV2, 4 },
        { NodeType::FxJoin, 3 + 9 },   { NodeType::Harmonizer, 12 },     { NodeType::HumanHarmony, 2 },
    };
    for (int type = firstNodeType; type <= lastNodeType; ++type)
    {
        const auto* family = getNodeAttributeFamily (type);
        const auto it = expected.find (type);
        if (it == expected.end())
        {
            // This covers the equalizer too: its tables come from the two getters checked at the
            // end, not from this lookup.
            EXPECT_EQ (family, nullptr) << type;
        }
        else
        {
            ASSERT_NE (family, nullptr) << type;
        }
        // The EXPECT for an unlisted type records a failure and carries on, so a family may be
        // present while the iterator is at the end. Both conditions are needed before it->second
        // is read.
        if (family != nullptr && it != expected.end())
        {
            EXPECT_EQ (family->size(), it->second) << nodeTypeName (type);
        }
    }
    EXPECT_EQ (getEqZGlobalAttributes().size(), 16u);
    EXPECT_EQ (getEqZBandAttributes (0).size(), 20u);
}

TEST (ChainNodeElementTest, WritesCommonAttributesInOrderAndFamiliesOnlyForTheirType)
{
    auto rec = makeNonDefaultRecord (NodeType::FxSplitV2);
    const auto el = writeChainNode (rec, 4);
    // The 18 names are 6 common attributes, the 8 values p0 to p7 and the 4 of this type's family.
    // No slot attribute is among them, so an unused slot is not written.
    const char* firstNames[] = { "idx", "type", "enabled", "useMixPoint", "mixPointToggleAware", "id",
                                 "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "fxs_mode", "fxs_fc1", "fxs_fc2", "fxs_msWidth" };
    ASSERT_EQ (el.getNumProperties(), 18);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ (el.getPropertyName (i).toString(), firstNames[i]);
    EXPECT_EQ (el.getProperty ("id").toString(), rec.id.toDashedString());
    // One child for each of the 8 values' modulations, though the record changed just three of
    // them. The equalizer below adds its "EqZ" as a ninth, after these.
    EXPECT_EQ (el.getNumChildren(), 8);

    const auto eq = writeChainNode (makeNonDefaultRecord (NodeType::EqualizerZ), 0);
    ASSERT_EQ (eq.getNumChildren(), 9);
    EXPECT_TRUE (eq.getChild (8).hasType ("EqZ"));
    EXPECT_EQ (eq.getChild (8).getNumChildren(), 8);

    // An "EqZ" child under another type is ignored; "sampleRackSlot" only counts for type 22.
    auto foreign = writeChainNode (makeNonDefaultRecord (NodeType::EqualizerZ), 0);
    // The "EqZ" child stays in the element, so what is read below depends on the type and not on
    // whether the child is there.
    foreign.setProperty ("type", 0, nullptr);
    foreign.setProperty ("sampleRackSlot", 3, nullptr);
    const auto gain = readChainNode (foreign);
    EXPECT_EQ (gain.bandCount, 4);
    EXPECT_EQ (gain.sampleRackSlot, -1);
}

struct DefaultCase
{
    int type;
    const char* field;
    NodeFieldRef (*locate) (NodeRecord&);
    double expected;
};

// Makes a captureless lambda, which converts to the plain function pointer in the case tables, and
// takes the width from the member's own type. The remove_reference matters for array elements:
// decltype (r.fxs_gain[2]) is float&, which would not match float and would end up as int32. Any
// type other than float, bool and uint8_t is taken as int32, so a member of another size must not
// be named here.
#define FIELD(expr) [] (NodeRecord& r) { NodeFieldRef f; f.field = &r.expr; \
    using T = std::remove_reference_t<decltype (r.expr)>; \
    f.width = std::is_same<T, float>::value ? Width::real32 \
            : std::is_same<T, bool>::value ? Width::flag \
            : std::is_same<T, uint8_t>::value ? Width::uint8 : Width::int32; return f; }

TEST (ChainNodeElementTest, ElementsWithoutAttributesReadAsTheReaderDefaults)
{
    // Some defaults hang on the type: useMixPoint reads as 1 for types 25 and 11 but 0 for type 0.
    // The band colour is a signed 32-bit number, so -44976 is the bit pattern 0xFFFF5050.
    const DefaultCase cases[] = {
        { 25, "mz_thresholdDb", FIELD (mz_thresholdDb), -6 },  { 25, "mz_ceilingDb", FIELD (mz_ceilingDb), -0.3f },
        { 25, "mz_ircIIIMode", FIELD (mz_ircIIIMode), 1 },     { 25, "mz_sustainLinkPct", FIELD (mz_sustainLinkPct), 100 },
        { 25, "mz_transientLinkPct", FIELD (mz_transientLinkPct), 100 }, { 25, "mz_preventIsp", FIELD (mz_preventIsp), 1 },
        { 25, "useMixPoint", FIELD (useMixPoint), 1 },         { 25, "mz_learnedThreshPct", FIELD (mz_learnedThreshPct), 80 },
        { 26, "vz_meterViewMode", FIELD (vz_meterViewMode), 0 }, { 26, "vz_b1.type", FIELD (vz_b[1].type), 2 },
        { 26, "vz_b2.freqHz", FIELD (vz_b[2].freqHz), 8000 },  { 26, "vz_b0.q", FIELD (vz_b[0].q), 0.707f },
        { 26, "vz_dcFilterEnabled", FIELD (vz_dcFilterEnabled), 1 },
        { 27, "vlz_character", FIELD (vlz_character), 5 },
        { 28, "tdg_timeRightMs", FIELD (tdg_timeRightMs), 500 }, { 28, "tdg_timeRightDivision", FIELD (tdg_timeRightDivision), 14 },
        { 33, "pdg_tempoSync", FIELD (pdg_tempoSync), 1 },     { 33, "pdg_timeDivision", FIELD (pdg_timeDivision), 11 },
        { 31, "trg_lpHz", FIELD (trg_lpHz), 20000 },           { 36, "mlg_gateOn", FIELD (mlg_gateOn), 1 },
        { 42, "hh_addOutputs", FIELD (hh_addOutputs), 5 },     { 37, "fxs_fc2", FIELD (fxs_fc2), 2500 },
        { 37, "fxs_gain2", FIELD (fxs_gain[2]), 1 },           { 24, "bandCount", FIELD (bandCount), 4 },
        { 24, "analyzerMode", FIELD (analyzerMode), 2 },       { 24, "band7.colorArgb", FIELD (bands[7].colorArgb), -44976 },
        { 24, "band3.dynamicRatio", FIELD (bands[3].dynamicRatio), 2 }, { 11, "useMixPoint", FIELD (useMixPoint), 1 },
        { 0, "useMixPoint", FIELD (useMixPoint), 0 },          { 0, "enabled", FIELD (enabled), 1 },
        { 22, "sampleRackSlot", FIELD (sampleRackSlot), -1 },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree el ("OscChainNode");
        el.setProperty ("type", c.type, nullptr);
        auto rec = readChainNode (el);
        EXPECT_FLOAT_EQ (static_cast<float> (readField (c.locate (rec))), static_cast<float> (c.expected))
            << c.type << " " << c.field;
    }

    // An "EqZ" child without attributes gives the same as none.
    juce::ValueTree el ("OscChainNode");
    el.setProperty ("type", 24, nullptr);
    el.appendChild (juce::ValueTree ("EqZ"), nullptr);
    const auto eq = readChainNode (el);
    EXPECT_EQ (eq.fftSize, 3);
    EXPECT_EQ (eq.bands[5].freqHz, 1000.0f);
    EXPECT_TRUE (eq.bands[5].visibleOnCurve);
}

struct ClampCase
{
    int type;
    const char* attribute;
    const char* text;
    NodeFieldRef (*locate) (NodeRecord&);
    double expected;
};

TEST (ChainNodeElementTest, OutOfRangeValuesAreClamped)
{
    // Most rows land on the nearest limit, but a slot out of range becomes -1, no slot at all: 16
    // does not turn into 15. Limits have to be applied before a value is narrowed, as -3 squeezed
    // into a uint8_t would be 253 and end at the top. The last three rows test no limit: their
    // attribute is not read for that type, so "mz_mode" 3, valid for type 25, leaves 1 under type
    // 27.
    const ClampCase cases[] = {
        { 25, "mz_mode", "7", FIELD (mz_mode), 4 },            { 25, "mz_mode", "-3", FIELD (mz_mode), 0 },
        // The editor sets IRC III sub-mode 0..3 and soft-clip mode 0..2: those values survive a reload.
        { 25, "mz_ircIIIMode", "3", FIELD (mz_ircIIIMode), 3 }, { 25, "mz_ircIIIMode", "9", FIELD (mz_ircIIIMode), 3 },
        { 25, "mz_softClipMode", "2", FIELD (mz_softClipMode), 2 }, { 25, "mz_softClipMode", "300", FIELD (mz_softClipMode), 2 },
        { 26, "vz_b1_slope", "6", FIELD (vz_b[1].slope), 12 }, { 26, "vz_b1_slope", "96", FIELD (vz_b[1].slope), 48 },
        { 26, "vz_b2_type", "9", FIELD (vz_b[2].type), 4 },    { 27, "vlz_historySpan", "5", FIELD (vlz_historySpan), 2 },
        { 27, "vlz_activeView", "-1", FIELD (vlz_activeView), 0 },
        { 28, "tdg_timeLeftDivision", "20", FIELD (tdg_timeLeftDivision), 16 },
        { 28, "tdg_activeView", "2", FIELD (tdg_activeView), 1 }, { 28, "tdg_historySpan", "-4", FIELD (tdg_historySpan), 0 },
        { 34, "tpg_speedSyncIndex", "-1", FIELD (tpg_speedSyncIndex), -1 },
        { 34, "tpg_speedSyncIndex", "40", FIELD (tpg_speedSyncIndex), 16 }, { 34, "tpg_headA", "7", FIELD (tpg_headA), 4 },
        { 35, "rgg_stereoMode", "3", FIELD (rgg_stereoMode), 2 }, { 35, "rgg_style", "9", FIELD (rgg_style), 3 },
        { 33, "pdg_timeDivision", "17", FIELD (pdg_timeDivision), 16 },
        { 45, "smg_width", "-150", FIELD (smg_width), -100 },  { 45, "smg_outGainDb", "30", FIELD (smg_outGainDb), 24 },
        { 45, "smg_delayWarp", "-5", FIELD (smg_delayWarp), 0 }, { 45, "smg_mode", "25", FIELD (smg_mode), 21 },
        { 32, "hsg_mode", "2", FIELD (hsg_mode), 1 },          { 29, "rsg_intervalSt", "5", FIELD (rsg_intervalSt), 5 },
        { 29, "rsg_intervalSt", "1000", FIELD (rsg_intervalSt), 24 },
        { 30, "rfg_irSelector", "9", FIELD (rfg_irSelector), 3 }, { 30, "rfg_irCategory", "-2", FIELD (rfg_irCategory), 0 },
        { 41, "hz_pitchMono", "200", FIELD (hz_pitchMono), 127 }, { 41, "hz_tuningKey", "12", FIELD (hz_tuningKey), 11 },
        { 41, "hz_tuningMode", "-1", FIELD (hz_tuningMode), 0 }, { 42, "hh_addOutputs", "9", FIELD (hh_addOutputs), 8 },
        { 37, "fxs_mode", "4", FIELD (fxs_mode), 3 },          { 38, "fxs_mode", "4", FIELD (fxs_mode), 3 },
        { 39, "fxj_mode", "2", FIELD (fxj_mode), 1 },
        { 22, "sampleRackSlot", "16", FIELD (sampleRackSlot), -1 }, { 23, "sampleInstrumentSlot", "15", FIELD (sampleInstrumentSlot), 15 },
        { 46, "drumsSlot", "-7", FIELD (drumsSlot), -1 },      { 46, "drumsSlot", "99999", FIELD (drumsSlot), -1 },
        { 37, "fxs_gain3", "0.5", FIELD (fxs_gain[2]), 1 },    { 38, "fxs_dryWet", "0.25", FIELD (fxs_dryWet), 1 },
        { 27, "mz_mode", "3", FIELD (mz_mode), 1 },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree el ("OscChainNode");
        el.setProperty ("type", c.type, nullptr);
        // Set as text, so the reader's own conversion to a number is tested along with the limit.
        el.setProperty (c.attribute, juce::String (c.text), nullptr);
        auto rec = readChainNode (el);
        EXPECT_FLOAT_EQ (static_cast<float> (readField (c.locate (rec))), static_cast<float> (c.expected))
            << c.type << " " << c.attribute << "=" << c.text;
    }
}

TEST (ChainNodeElementTest, EqualizerCountsAndSelectorsStayWithinTheBandTable)
{
    juce::ValueTree el ("OscChainNode");
    el.setProperty ("type", 24, nullptr);
    juce::ValueTree eq ("EqZ");
    eq.setProperty ("bandCount", 200, nullptr);
    eq.setProperty ("analyzerMode", 9, nullptr);
    eq.setProperty ("fftSize", -3, nullptr);
    // Built first but appended second: the order in the tree decides which of the two elements for
    // band 2 counts, so 50 Hz must not win over 440.
    juce::ValueTree late ("EqZBand");
    late.setProperty ("idx", 2, nullptr);
    late.setProperty ("freqHz", 50.0, nullptr);
    juce::ValueTree first ("EqZBand");
    first.setProperty ("idx", 2, nullptr);
    first.setProperty ("freqHz", 440.0, nullptr);
    first.setProperty ("shape", 40, nullptr);
    first.setProperty ("route", -1, nullptr);
    // Index 9 lies outside the table of 8 bands, so this element has no band to go to.
    juce::ValueTree stray ("EqZBand");
    stray.setProperty ("idx", 9, nullptr);
    eq.appendChild (first, nullptr);
    eq.appendChild (late, nullptr);
    eq.appendChild (stray, nullptr);
    el.appendChild (eq, nullptr);

    const auto rec = readChainNode (el);
    EXPECT_EQ (rec.bandCount, 8);
    EXPECT_EQ (rec.analyzerMode, 3);
    EXPECT_EQ (rec.fftSize, 0);
    EXPECT_EQ (rec.bands[2].freqHz, 440.0f);   // the first band element with that index
    EXPECT_EQ (rec.bands[2].shape, 22);
    EXPECT_EQ (rec.bands[2].route, 0);

    auto negative = el.createCopy();
    // createCopy is deep, and the child fetched here is a handle to the copy's own node, so the
    // change reaches the copy and leaves el as it was.
    negative.getChildWithName ("EqZ").setProperty ("bandCount", -1, nullptr);
    EXPECT_EQ (readChainNode (negative).bandCount, 0);
}

TEST (ChainNodeElementTest, MixPointRuleAndNodeTypeLimits)
{
    juce::ValueTree aware ("OscChainNode");
    aware.setProperty ("type", 26, nullptr);
    aware.setProperty ("mixPointToggleAware", 1, nullptr);
    aware.setProperty ("useMixPoint", 0, nullptr);
    EXPECT_FALSE (readChainNode (aware).useMixPoint);
    aware.setProperty ("useMixPoint", 1, nullptr);
    EXPECT_TRUE (readChainNode (aware).useMixPoint);

    KnobModSettings on;
    on.enabled = true;
    // The element still says useMixPoint 1 from the step before, so the enabled modulation alone
    // turns the flag off. It sits on value 5, so the rule is not tied to the first knob.
    aware.appendChild (writeKnobMod (on, 5), nullptr);
    EXPECT_FALSE (readChainNode (aware).useMixPoint);

    // The same flag with an enabled modulation under type 11 stays on: the rule does not reach
    // this type.
    juce::ValueTree reverbK ("OscChainNode");
    reverbK.setProperty ("type", 11, nullptr);
    reverbK.setProperty ("useMixPoint", 1, nullptr);
    reverbK.appendChild (writeKnobMod (on, 0), nullptr);
    EXPECT_TRUE (readChainNode (reverbK).useMixPoint);

    // A type outside the known ids is taken as a Gain, and written back as one.
    for (int type : { 99, 47, -4 })
    {
        // The unknown number is not kept anywhere: after one load and save the element says Gain.
        juce::ValueTree unknown ("OscChainNode");
        unknown.setProperty ("type", type, nullptr);
        const auto record = readChainNode (unknown);
        EXPECT_EQ (record.type, (int) NodeType::Gain);
        EXPECT_EQ ((int) writeChainNode (record, 0).getProperty ("type"), (int) NodeType::Gain);
    }
}

TEST (ChainNodeElementTest, IdsAndKnobModLookup)
{
    const NodeRecord source;
    juce::ValueTree el ("OscChainNode");
    el.setProperty ("id", source.id.toHexString(), nullptr);
    EXPECT_EQ (readChainNode (el).id, source.id);

    // Four bytes instead of a full id: the bytes given are kept and the rest are zero, and no new
    // id is made in its place.
    el.setProperty ("id", "0a0b0c0d", nullptr);
    const auto shortId = readChainNode (el).id;
    EXPECT_EQ (shortId.bytes[0], 0x0a);
    EXPECT_EQ (shortId.bytes[3], 0x0d);
    for (int i = 4; i < NodeUuid::numBytes; ++i)
        EXPECT_EQ (shortId.bytes[i], 0);

    // Two reads of the same element give two ids, so code that must refer to such a node has to
    // hold on to the record it read and not read again.
    el.setProperty ("id", "", nullptr);
    EXPECT_NE (readChainNode (el).id, readChainNode (el).id);

    // Knob modulations are found by "idx" as exact text, before later children with the same index.
    KnobModSettings m;
    m.bpm = 77.0f;
    auto padded = writeKnobMod (m, 0);
    // As a number "00" would be 0, but as text it differs from "0", so this child is passed over
    // and bpm stays at its default of 120. Once a child with "0" is added behind it, that one is
    // found and gives 77.
    padded.setProperty ("idx", "00", nullptr);
    el.appendChild (padded, nullptr);
    EXPECT_EQ (readChainNode (el).paramMods[0].bpm, 120.0f);
    el.appendChild (writeKnobMod (m, 0), nullptr);
    // The lookup goes by "idx" alone and stops at the first match, so the KnobMod appended after
    // this child, with its bpm of 77, is not reached. An element holding both kinds needs its
    // KnobMods first for them to be read.
    juce::ValueTree exposed ("PluginParamExposed");
    exposed.setProperty ("idx", 1, nullptr);
    el.appendChild (exposed, nullptr);
    el.appendChild (writeKnobMod (m, 1), nullptr);
    const auto rec = readChainNode (el);
    EXPECT_EQ (rec.paramMods[0].bpm, 77.0f);
    EXPECT_EQ (rec.paramMods[1].bpm, 120.0f);   // the first child with idx 1 is not a "KnobMod" but is read as one
}
} // namespace
} // namespace lumivarex

/*
 * Checks the synth's parameter table, the JUCE parameters a processor exposes from it, and the
 * engine's own account of which ones it reads. The first tests look at the static table alone:
 * order, limits, defaults and skew. The next ones build a processor and compare its live
 * parameters with the same figures, including value conversion and the names shown to hosts. The
 * last renders a note once at the defaults and once per non-oscillator parameter, so a table entry
 * is tied to an audible effect. Each test builds its own processor or rig, so the tests can run in
 * any order.
 */
#include "engine/ParamDefs.h"
#include "engine/ParameterReads.h"
#include "engine/ProcessorTestRig.h"
#include "engine/SynthProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace lumivarex
{
namespace
{
// Turns a null pointer into a visible marker, so a null unit and an empty unit compare as
// different. The table uses both: rows before 75 without a unit hold null, the warp rows hold "".
juce::String str (const char* s) { return s == nullptr ? juce::String ("<none>") : juce::String (s); }

TEST (ParamDefs, TableHasTheRowsInOrder)
{
    const auto& defs = getParamDefs();
    // Stops the test on a wrong size, because the loop below indexes the table directly, up to row
    // 178.
    ASSERT_EQ (defs.size(), 179u);
    EXPECT_EQ (&defs, &getParamDefs()) << "later calls return the same table";

    // Expected content of one table entry. The field flag is compared with automatable, and curve
    // with curveKind.
    struct Row
    {
        size_t index;
        const char* id;
        const char* name;
        const char* group;
        float min, max, def;
        int curve;
        const char* unit;
        bool flag, stepped;
    };

    // A sample chosen around the block edges, so an inserted or moved row shifts at least one of
    // them. Oscillators take 7 rows each from 0, so oscillator 8 ends at 7 * 7 + 6 = 55. Warp rows
    // take 13 per oscillator from 75, so oscillator 2 starts at 88 and oscillator 8 ends at 75 + 8
    // * 13 - 1 = 178.
    const Row rows[] = {
        { 0, "osc_1_level", "Level", "osc1", 0, 1, 0.7f, 0, nullptr, true, false },
        { 1, "osc_1_pitch", "Pitch", "osc1", -24, 24, 0, 0, "st", true, true },
        { 2, "osc_1_fine", "Fine", "osc1", -100, 100, 0, 0, "ct", true, false },
        { 6, "osc_1_phaseRand", "Phase Rand", "osc1", 0, 1, 1, 0, nullptr, true, true },
        { 7, "osc_2_level", "Level", "osc2", 0, 1, 0, 0, nullptr, true, false },
        { 55, "osc_8_phaseRand", "Phase Rand", "osc8", 0, 1, 1, 0, nullptr, true, true },
        { 56, "flt_1_cutoff", "Cutoff", "flt1", 20, 20000, 8000, 1, "Hz", true, false },
        { 57, "flt_1_res", "Resonance", "flt1", 0, 1.2f, 0, 0, nullptr, true, false },
        { 63, "flt_2_env_amt", "Env Amt", "flt2", -1, 1, 0, 0, nullptr, true, false },
        { 64, "amp_level", "Level", "amp", 0, 1, 0.8f, 0, nullptr, true, false },
        { 66, "env_1_attack", "Attack", "env1", 0.001f, 8, 0.01f, 2, "s", true, false },
        { 71, "lfo_1_rate", "Rate", "lfo1", 0.01f, 20, 1, 1, "Hz", true, false },
        { 73, "master_volume", "Volume", "master", 0, 2, 0.8f, 0, nullptr, true, false },
        { 74, "master_voices", "Voices", "master", 1, 32, 16, 0, nullptr, false, false },
        { 75, "osc_1_warp1Mode", "Warp 1 Mode", "osc1", 0, 36, 0, 0, "", true, true },
        { 76, "osc_1_warp1Amount", "Warp 1", "osc1", 0, 1, 0, 0, "", true, false },
        { 80, "osc_1_warp1FmScaling", "Warp 1 FM Scaling", "osc1", 0, 2, 0, 0, "", true, true },
        { 85, "osc_1_warp2Source", "Warp 2 Source", "osc1", 0, 15, 0, 0, "", true, true },
        { 87, "osc_1_warpCrossRange", "Warp Cross Range", "osc1", 0, 1, 0, 0, "", true, true },
        { 88, "osc_2_warp1Mode", "Warp 1 Mode", "osc2", 0, 36, 0, 0, "", true, true },
        { 178, "osc_8_warpCrossRange", "Warp Cross Range", "osc8", 0, 1, 0, 0, "", true, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.index);
        const auto& d = defs[row.index];
        EXPECT_EQ (str (d.id), row.id);
        EXPECT_EQ (str (d.name), row.name);
        EXPECT_EQ (str (d.group), row.group);
        EXPECT_EQ (d.min, row.min);
        EXPECT_EQ (d.max, row.max);
        EXPECT_EQ (d.def, row.def);
        EXPECT_EQ (d.curveKind, row.curve);
        // Both sides go through str because the expected unit may itself be null.
        EXPECT_EQ (str (d.unit), str (row.unit));
        EXPECT_EQ (d.automatable, row.flag);
        EXPECT_EQ (d.stepped, row.stepped);
    }
}

TEST (ParamDefs, IdsAreUniqueAndGeneratedDefaultsAreZero)
{
    std::set<std::string> ids;
    int stepped = 0;
    for (size_t i = 0; i < getParamDefs().size(); ++i)
    {
        const auto& d = getParamDefs()[i];
        // insert reports false in second when the id is already in the set, so a duplicate fails
        // here with its name.
        EXPECT_TRUE (ids.insert (d.id).second) << d.id;
        EXPECT_GE (d.def, d.min) << d.id;
        EXPECT_LE (d.def, d.max) << d.id;
        // Row 75 is the first warp row. Earlier rows may have other defaults, such as 0.7 for the
        // level of oscillator 1.
        if (i >= 75)
        {
            EXPECT_EQ (d.def, 0.0f) << d.id;
        }
        stepped += d.stepped ? 1 : 0;
    }
    // The same total is expected of the integer parameters in the tree test, so the two figures
    // have to change together.
    EXPECT_EQ (stepped, 88);
}

TEST (ParamDefs, SkewByCurveKind)
{
    EXPECT_FLOAT_EQ (skewForCurveKind (0), 1.0f);
    EXPECT_FLOAT_EQ (skewForCurveKind (1), 0.25f);
    EXPECT_FLOAT_EQ (skewForCurveKind (2), 0.33f);
    EXPECT_FLOAT_EQ (skewForCurveKind (3), 0.5f);
    // A kind outside the known ones falls back to a linear skew of 1.
    EXPECT_FLOAT_EQ (skewForCurveKind (7), 1.0f);
}

TEST (ParamDefs, ParameterTreeHasIntAndFloatKinds)
{
    auto processor = std::make_unique<SynthProcessor>();
    const auto& params = processor->getParameters();
    ASSERT_EQ (params.size(), 179);

    int ints = 0, floats = 0;
    for (auto* p : params)
    {
        if (dynamic_cast<juce::AudioParameterInt*> (p) != nullptr)
            ++ints;
        else if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr)
            ++floats;
    }
    // 88 integers and 91 floats add up to 179, so no parameter is of a third kind. Pitch, a
    // stepped row, must be an integer, and fine, an unstepped one, a float.
    EXPECT_EQ (ints, 88);
    EXPECT_EQ (floats, 91);

    auto* pitch = dynamic_cast<juce::AudioParameterInt*> (processor->parameters.getParameter ("osc_1_pitch"));
    ASSERT_NE (pitch, nullptr);
    EXPECT_EQ (pitch->getRange().getStart(), -24);
    EXPECT_EQ (pitch->getRange().getEnd(), 24);

    auto* fine = dynamic_cast<juce::AudioParameterFloat*> (processor->parameters.getParameter ("osc_1_fine"));
    ASSERT_NE (fine, nullptr);
    EXPECT_EQ (fine->range.start, -100.0f);
    EXPECT_EQ (fine->range.end, 100.0f);

    auto* cutoff = dynamic_cast<juce::AudioParameterFloat*> (processor->parameters.getParameter ("flt_1_cutoff"));
    ASSERT_NE (cutoff, nullptr);
    // With a skew of 0.25 the normalised value is raised to the power 4: 0.5 becomes 0.0625, and
    // 20 + 19980 * 0.0625 gives 1268.75 Hz. The next line pins that result as a plain number.
    EXPECT_NEAR (cutoff->convertFrom0to1 (0.5f), 20.0f + 19980.0f * std::pow (0.5f, 1.0f / 0.25f), 1e-3f);
    EXPECT_NEAR (cutoff->convertFrom0to1 (0.5f), 1268.75f, 1e-2f);
    EXPECT_EQ (cutoff->getLabel(), "Hz");

    auto* attack = dynamic_cast<juce::AudioParameterFloat*> (processor->parameters.getParameter ("env_1_attack"));
    ASSERT_NE (attack, nullptr);
    EXPECT_FLOAT_EQ (attack->range.skew, 0.33f);
    EXPECT_FLOAT_EQ (attack->get(), 0.01f);

    auto* mode = dynamic_cast<juce::AudioParameterInt*> (processor->parameters.getParameter ("osc_3_warp2Mode"));
    ASSERT_NE (mode, nullptr);
    // The short name stays; a host with room gets the title that names the section.
    EXPECT_EQ (mode->name, "Warp 2 Mode");
    EXPECT_EQ (mode->getName (64), "Osc 3 Warp 2 Mode");
    // The limit of 11 is exactly the length of the short name, while the full title needs 17
    // characters and so gives way to it.
    EXPECT_EQ (mode->getName (11), "Warp 2 Mode");
    EXPECT_EQ (cutoff->getName (128), "Filter 1 Cutoff");
    EXPECT_EQ (cutoff->getName (8), "Cutoff");
    EXPECT_EQ (mode->getRange().getEnd(), 36);
}

// Every value a parameter can hold comes back unchanged from its normalised form, as a write of
// the parameter tree (an Undo, a restore) hands it back: otherwise the tree's next flush records a
// change nobody made, and after an Undo that change drops every Redo step. The defaults, the ends
// of each range and a seeded sweep of values and of values set from the normalised form.
TEST (ParamDefs, EveryValueAParameterHoldsSurvivesTheTripThroughItsNormalisedForm)
{
    auto processor = std::make_unique<SynthProcessor>();
    // The fixed seed repeats the same sweep on every run, so a failure can be reproduced.
    juce::Random random (8911);
    juce::StringArray moved;
    for (auto* p : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        // Values are taken from convertFrom0to1 so that they are ones the parameter can really
        // hold, already snapped to whole steps where it has them.
        std::vector<float> held { ranged->convertFrom0to1 (ranged->getDefaultValue()), ranged->convertFrom0to1 (0.0f),
                                  ranged->convertFrom0to1 (1.0f) };
        for (int i = 0; i < 2000; ++i)
        {
            held.push_back (ranged->convertFrom0to1 (random.nextFloat()));
            const auto& range = ranged->getNormalisableRange();
            // This draw is even across the plain range, the one above across the normalised range.
            // For a skewed parameter they cover different regions: half of the normalised draws
            // for the cutoff fall below about 1269 Hz.
            held.push_back (ranged->convertFrom0to1 (ranged->convertTo0to1 (range.start + random.nextFloat() * (range.end - range.start))));
        }
        // The comparison is exact on purpose, since a tiny rounding drift already counts as a
        // change. Only the first bad value per parameter is recorded, and the loop goes on, so one
        // failure lists every parameter affected.
        for (float value : held)
            if (ranged->convertFrom0to1 (ranged->convertTo0to1 (value)) != value)
            {
                moved.add (ranged->getParameterID() + " " + juce::String (value, 9));
                break;
            }
    }
    EXPECT_EQ (moved.joinIntoString (", "), "");
}

// A host with eight characters for a name tells every warp value of an oscillator apart.
TEST (ParamDefs, ShortNamesAreDistinctWithinEachOscillatorsWarpValues)
{
    const auto processor = std::make_unique<SynthProcessor>();
    for (int n = 1; n <= 8; ++n)
    {
        std::map<juce::String, juce::String> seen;
        for (auto* parameter : processor->getParameters())
        {
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            if (p == nullptr || ! p->getParameterID().startsWith ("osc_" + juce::String (n) + "_warp"))
                continue;
            const auto shortName = p->getName (8);
            EXPECT_LE (shortName.length(), 8);
            // When the short name is already taken, emplace leaves the map alone and returns the
            // earlier entry, so the message can name both parameters.
            const auto [at, added] = seen.emplace (shortName, p->getParameterID());
            EXPECT_TRUE (added) << shortName << " names " << at->second << " and " << p->getParameterID();
        }
        // Each oscillator has 13 warp rows, so a smaller count means a clash and also catches a
        // prefix that matches nothing.
        EXPECT_EQ (seen.size(), 13u);
    }
}

// Both channels of a held C4 and its release, at the default patch with a fixed start phase and
// the host parameter at `plainValue` (none: all at their defaults).
std::vector<float> renderedWith (const char* id, float plainValue)
{
    // A new rig for each call keeps voices and settings of one render out of the next.
    test::ProcessorRig rig;
    // The default for this is 1. Setting it to 0 makes two renders comparable sample by sample; it
    // comes before the parameter under test, which would otherwise be overwritten if it were this
    // one.
    rig.setParameter ("osc_1_phaseRand", 0.0f);
    if (id != nullptr)
        rig.setParameter (id, plainValue);
    std::vector<float> left, right;
    juce::MidiBuffer on, off;
    on.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
    off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    rig.render (on, &left, &right);
    for (int b = 0; b < 40; ++b)
    {
        juce::MidiBuffer none;
        // The note is held through the first block and 20 empty ones, then released, leaving the
        // rest of the loop for the tail so that release settings can be heard too.
        rig.render (b == 20 ? off : none, &left, &right);
    }
    // Right is appended after left, so one pass over the result compares both channels.
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

// What the engine reads is what changes the sound: each host parameter outside the oscillators
// moved from its default to an end of its range changes a rendered note exactly when the engine
// says it reads it (the web page offers only those).
TEST (ParamDefs, TheEngineReadsExactlyTheParametersThatChangeTheSound)
{
    const auto plain = renderedWith (nullptr, 0.0f);
    int read = 0, unread = 0;
    for (const auto& def : getParamDefs())
    {
        if (juce::String (def.group).startsWith ("osc"))
            continue;
        SCOPED_TRACE (def.id);
        // Picks the maximum unless the default already sits there, so the value always differs
        // from the default: cutoff goes from 8000 to 20000.
        const float other = def.def < def.max ? def.max : def.min;
        const auto moved = renderedWith (def.id, other);
        ASSERT_EQ (moved.size(), plain.size());
        double difference = 0.0;
        for (size_t i = 0; i < plain.size(); ++i)
            difference = std::max (difference, (double) std::abs (moved[i] - plain[i]));
        // The check works both ways: a parameter reported as read must change some sample by more
        // than the tolerance, and one reported as unread must not.
        EXPECT_EQ (difference > 1.0e-6, engineReadsParameter (def.id)) << "largest change " << difference;
        ++(engineReadsParameter (def.id) ? read : unread);
    }
    // 11 and 8 make 19, the non-oscillator rows 56 to 74. Wiring up another parameter moves one
    // from the first count to the second.
    EXPECT_EQ (unread, 11);
    EXPECT_EQ (read, 8);
}
} // namespace
} // namespace lumivarex

/*
 * Checks how a node's eight parameter slots get their values: loaded from a record by node type,
 * moved by knob modulation curves, and smoothed over time. The modulation tests drive a fresh
 * processor through applyNodeParameters and read slots back with getParams, while the mapping and
 * smoothing tests mostly use ParameterSlots directly. Modulation phase builds up inside the
 * processor from call to call, so the number of calls and the block length decide where on a curve
 * a result lands. Expected values are worked out by hand or from a separate formula, not from the
 * code under test.
 */
#include "dsp/NodeProcessor.h"
#include "dsp/ParameterSlots.h"
#include "dsp/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace lumivarex::test
{
namespace
{
constexpr float sr = 48000.0f;   // 100 ms interval = 4800 samples

const KnobModSettings triangle = makeCurve ({ { 0.0f, 0.0f }, { 50.0f, 100.0f }, { 100.0f, 0.0f } });
// A flat curve gives the same value at any phase, so cases built on it need just one call and test
// only the weight and range formula. y runs 0 to 100, like the curve points.
KnobModSettings constantCurve (float y, float weight)
{
    return makeCurve ({ { 0.0f, y }, { 100.0f, y } }, KnobModSettings::typeLfo, weight);
}

/** The triangle curve's value 0..1 at phase 0..1, written out independently. */
double triangleAt (double phase) { return phase <= 0.5 ? 2.0 * phase : 2.0 * (1.0 - phase); }

struct SlotCase
{
    std::string name;
    // A factory, so each case builds its own record when the loop reaches it.
    std::function<NodeRecord()> makeRecord;
    int calls;                 // applyNodeParameters calls, one sample each
    bool noteHeld;
    bool withExternalPhases;
    int slot;
    double expected;
};

TEST (ParameterSlotsTest, KnobModulationMovesSlots)
{
    // Captures the settings by value because the returned lambda runs later, from the table, after
    // these parameters are gone. The kind argument replaces whatever type the curve was made with.
    const auto gainWith = [] (KnobModSettings m, int32_t kind = KnobModSettings::typeLfo) {
        return [m, kind] {
            auto r = makeNode (NodeType::Gain, { 1.0f, 2.0f });
            r.paramMods[0] = m;
            r.paramMods[0].type = kind;
            return r;
        };
    };
    auto halfWeight = triangle;
    halfWeight.weight = 0.5f;
    auto onNote = triangle;
    onNote.activateOnNote = true;
    auto global = triangle;
    global.globalMode = true;
    // Unlike the triangle, this curve ends away from its start, which separates the two types:
    // after 12000 samples (2.5 cycles) an envelope holds 1.0, where a repeating LFO would read
    // 0.5.
    const auto ramp = makeCurve ({ { 0.0f, 0.0f }, { 100.0f, 100.0f } });

    // Gain slots scale as base * (1 - weight * (1 - curve)): curve 0 at weight 0.5 gives 0.5, and
    // base 2 at weight -1 gives 4. Bipolar slots add weight * (2 * curve - 1), so 0.2 at curve
    // 0.75 becomes 0.7. The split frequency moves the same way on a log scale from 20 to 20000,
    // whose midpoint is 632.455532, so weight 0.5 reaches either end.
    const SlotCase cases[] = {
        { "lfo quarter", gainWith (triangle), 1200, true, false, 0, triangleAt (0.25) },
        { "lfo half", gainWith (triangle), 2400, true, false, 0, 1.0 },
        { "lfo wraps", gainWith (triangle), 4800 + 1200, true, false, 0, triangleAt (0.25) },
        { "weight 0.5 low end", gainWith (halfWeight), 4800, true, false, 0, 0.5 },
        { "weight 0.5 top", gainWith (halfWeight), 2400, true, false, 0, 1.0 },
        { "unmodulated slot keeps value", gainWith (triangle), 1200, true, false, 1, 2.0 },
        { "envelope holds its end", gainWith (ramp, KnobModSettings::typeEnvelope), 12000, true, false, 0, 1.0 },
        { "lfo ramp repeats", gainWith (ramp), 4800 + 2400, true, false, 0, 0.5 },
        { "on-note stands without note", gainWith (onNote), 1200, false, false, 0, 0.0 },
        { "on-note moves with note", gainWith (onNote), 1200, true, false, 0, triangleAt (0.25) },
        { "global uses external phase", gainWith (global), 10, true, true, 0, triangleAt (0.3) },
        { "global without phases runs own", gainWith (global), 1200, true, false, 0, triangleAt (0.25) },
        { "panner bipolar low",
          [] { auto r = makeNode (NodeType::Panner, { 0.5f }); r.paramMods[0] = constantCurve (0.0f, 1.0f); return r; },
          1, true, false, 0, -0.5 },
        { "panner bipolar high",
          [] { auto r = makeNode (NodeType::Panner, { 0.5f }); r.paramMods[0] = constantCurve (100.0f, 1.0f); return r; },
          1, true, false, 0, 1.5 },
        { "fx split v2 log top",
          [] { auto r = makeNode (NodeType::FxSplitV2, { 632.455532f }); r.paramMods[0] = constantCurve (100.0f, 0.5f); return r; },
          1, true, false, 0, 20000.0 },
        { "fx split v2 log bottom",
          [] { auto r = makeNode (NodeType::FxSplitV2, { 632.455532f }); r.paramMods[0] = constantCurve (0.0f, 0.5f); return r; },
          1, true, false, 0, 20.0 },
        { "stereo splitter slot 1 bipolar",
          [] { auto r = makeNode (NodeType::StereoSplitter, { 0.0f, 0.2f }); r.paramMods[1] = constantCurve (75.0f, 1.0f); return r; },
          1, true, false, 1, 0.7 },
        { "negative weight raises", 
          [] { auto r = makeNode (NodeType::Gain, { 2.0f }); r.paramMods[0] = constantCurve (0.0f, -1.0f); return r; },
          1, true, false, 0, 4.0 },
    };

    // Phase 0.3 reads 0.6 on the triangle. Ten calls of the slot's own phase would reach only
    // about 0.004, so the two sources can't be confused.
    const float external[8] { 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f };
    for (const auto& c : cases)
    {
        const auto record = c.makeRecord();
        // A new processor per case starts its phases at zero, so the call counts in the table
        // translate directly into curve positions.
        auto proc = makeProcessor();
        for (int i = 0; i < c.calls; ++i)
            proc->applyNodeParameters (record, sr, c.withExternalPhases ? external : nullptr, c.noteHeld);
        // The tolerance grows with the expected value, and at 1 it spans a few samples of phase:
        // one sample moves the triangle by 2 / 4800, about 0.0004.
        EXPECT_NEAR (proc->getParams()[c.slot], c.expected, 2e-3 * std::max (1.0, std::fabs (c.expected))) << c.name;
        if (c.withExternalPhases)
        {
            // An external phase must leave the slot's own phase where it was, not advance it
            // alongside.
            EXPECT_EQ (proc->slots.phases[0], 0.0f) << c.name;
        }
    }
}

TEST (ParameterSlotsTest, BlockCallerAdvancesByBlockLength)
{
    auto record = makeNode (NodeType::Gain, { 1.0f });
    record.paramMods[0] = triangle;
    auto perSample = makeProcessor(), perBlock = makeProcessor();
    for (int i = 0; i < 1200; ++i)
        perSample->applyNodeParameters (record, sr, nullptr, true);
    // Five blocks of 240 cover the same 1200 samples as the loop above, so both end a quarter of
    // the way through the cycle.
    for (int i = 0; i < 5; ++i)
        perBlock->applyNodeParameters (record, sr, nullptr, true, 240);
    // Tighter than the 0.0004 that one sample moves the curve, so a block advance that is off by a
    // single sample fails.
    EXPECT_NEAR (perBlock->getParams()[0], perSample->getParams()[0], 1e-4);
}

TEST (ParameterSlotsTest, SlotMapsByType)
{
    // Generic parameters 1 to 8 make the source of a slot visible: i + 1 means it came from p,
    // anything else from a type's named fields.
    NodeRecord r = makeNode (NodeType::MaximizerZ, { 1, 2, 3, 4, 5, 6, 7, 8 });
    r.mz_thresholdDb = -9.0f;
    r.mz_sustainLinkPct = 33.0f;
    float slots[8];
    ParameterSlots::loadFromRecord (r, slots);
    EXPECT_EQ (slots[0], -9.0f);
    EXPECT_EQ (slots[1], r.mz_ceilingDb);
    EXPECT_EQ (slots[7], 33.0f);

    r.type = NodeType::VintageLimiterZ;
    ParameterSlots::loadFromRecord (r, slots);
    EXPECT_EQ (slots[2], r.vlz_character);
    // This type mixes sources: slot 2 has a named field, while slots 3 and 7 still come from p.
    EXPECT_EQ (slots[3], 4.0f);
    EXPECT_EQ (slots[7], 8.0f);

    r.type = NodeType::MulhollandDriveG;
    ParameterSlots::loadFromRecord (r, slots);
    EXPECT_EQ (slots[0], r.mlg_drive);
    EXPECT_EQ (slots[3], r.mlg_mix);
    // The array still holds 8 in slot 7 from the previous load, so unused slots must be written as
    // zero, not skipped.
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ (slots[i], 0.0f);

    // These types take all eight slots straight from p.
    for (int type : { 0, 9, 21, 24, 41, 42, 45, 77 })
    {
        r.type = type;
        ParameterSlots::loadFromRecord (r, slots);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (slots[i], static_cast<float> (i + 1)) << type;
    }

    // Without modulation the block start loads the slots; the record's later edits wait for the next block.
    auto proc = makeProcessor();
    auto gain = makeNode (NodeType::Gain, { 0.25f });
    proc->beginBlock (16, gain, sr);
    EXPECT_FALSE (proc->modulationActive);
    EXPECT_EQ (proc->getParams()[0], 0.25f);
    gain.p[0] = 0.75f;
    // An input of 1 makes the output equal the gain in use, which is still the 0.25 loaded at the
    // block start.
    EXPECT_EQ (proc->processSample ({ 1.0f, 1.0f }, gain, sr, nullptr, true).left, 0.25f);
}

// Smoothing covers 1 - 1/e, about 63.2 %, of a step in 5 ms at any sample rate. At 48000 Hz that
// is 240 calls, taking 0 to 1 up to about 0.632.
TEST (ParameterSlotsTest, FiveMillisecondSmoothing)
{
    struct Case { double rate; float from, to; };
    for (const Case c : { Case { 48000.0, 0.0f, 1.0f }, Case { 44100.0, 2.0f, -1.0f }, Case { 96000.0, 100.0f, 200.0f } })
    {
        ParameterSlots s;
        s.params[3] = c.from;
        s.smooth (c.rate);
        EXPECT_EQ (s.smoothed[3], c.from);   // first call copies: no glide
        s.params[3] = c.to;
        // 5 ms at 44100 Hz is 220.5 samples; the half-sample rounding shifts the result by under
        // 0.1 % of the step, within the tolerance below.
        const int n = static_cast<int> (std::lround (0.005 * c.rate));
        for (int i = 0; i < n; ++i)
            s.smooth (c.rate);
        const double expected = c.from + (c.to - c.from) * (1.0 - std::exp (-1.0));
        EXPECT_NEAR (s.smoothed[3], expected, 2e-3 * std::fabs (c.to - c.from)) << c.rate;
        s.reset();
        // Reset drops the valid flag as well as the targets.
        EXPECT_FALSE (s.smoothedValid);
        EXPECT_EQ (s.params[3], 0.0f);
    }
}
} // namespace
} // namespace lumivarex::test

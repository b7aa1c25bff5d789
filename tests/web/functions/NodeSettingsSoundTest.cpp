// Every node-settings function of the "- Z" and "- G" families, called as the page calls it, and
// what it does to the sound of the node it edited: the committed node is rendered before and
// after the call with the same test signal, and the difference is measured. Functions that set
// what only the editor shows are checked by the value the page reads back.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "support/JsonInspection.h"
#include "support/NodeSettingsPage.h"
#include "support/SignalAnalysis.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace lumivarex
{
namespace
{
using namespace test;

// Runs a table of page calls, one row per function, and judges each call by the value of Heard in
// its row. The parameterised test runs once per family: it takes the rows with that family's
// prefix, puts a new node on the page, makes the row's setup calls, and then copies the committed
// node before and after the call under test. Both copies are rendered with one shared signal and
// compared, except in notHeard rows, where the page's JSON for the node is compared instead. The
// table and the signal are built once and only read afterwards, so rows can stand in any order. A
// last test holds the table against the registered functions.
constexpr double rate = 48000.0;
// Besides being the size the node is prepared and run with, this is the length that
// fromSecondBlock drops, so a larger block also hides more of the start of a render from the
// passesInput check.
constexpr int blockSize = 256;

/** What the call does to the rendered node, compared with the node before the call. */
enum class Heard
{
    // A difference on one side is enough, since the test takes the larger of the two sides'
    // differences. Use a narrower value where one fits: this one says nothing about direction,
    // side or size.
    changes,       // the output differs
    // "The same" has a tolerance here and in rightOnly: the untouched side may differ by less than
    // sameSide, whereas unchanged and asNewNode demand equal samples.
    leftOnly,      // the left output differs, the right one is the same
    rightOnly,     // the right output differs, the left one is the same
    passesInput,   // the output is the input (and was not before)
    quieter,       // the output's level falls by more than 3 dB
    louder,        // the output's level rises by more than 3 dB
    unchanged,     // the output is the same, sample for sample
    asNewNode,     // the output is that of a newly made node (and was not before)
    notHeard,      // a setting the editor shows: read back through the page's node object
};

// One row of the table: a call, the state it starts from and the outcome expected of it. The last
// two members have defaults, so a row that needs neither a setup nor a read-back ends after its
// Heard value.
struct SoundCase
{
    const char* function;
    const char* args;
    Heard heard;
    // These calls run in order before the "before" copy is taken, so their effect is part of the
    // baseline and not of the measured difference. They put the node in a state where the tested
    // setting matters, as when a threshold link is released before the right threshold is moved
    // alone.
    std::vector<PageCall> setup = {};
    // Must not be empty in a notHeard row and is ignored in the others. Values are compared as
    // JSON text, so write them in the type the page reports: the table has 50.0 for a percentage
    // and 1 for an index. Choose a value that a new node does not already hold, because the test
    // also checks that the field changed.
    std::vector<std::pair<const char*, juce::var>> readBack = {};   // notHeard: block fields and their new values
};

// A new page function needs exactly one row here, and its family's functionCount must rise with
// it. Each name must belong to a known family, because the test reads the prefix through the
// pointer that nodeSettingsFamilyOf returns.
const std::vector<SoundCase>& soundCases()
{
    // Shared by the rows that need band 1 to be doing something first. The bypass row shows why:
    // passesInput also requires the render before the call to differ from the input, and the boost
    // supplies that difference. It is declared ahead of the table because the rows copy it while
    // the table is being built.
    static const PageCall eqBand1Boost { "eqzSetBand", R"({"bandIndex": 1, "gainDb": 12})" };
    // Rows expecting asNewNode start with a call that alters the sound, such as an output gain of
    // -12 dB, so that the reset has something to undo. Without it the baseline would already equal
    // a new node and the second check of that case would fail.
    static const std::vector<SoundCase> cases {
        { "eqzAddBand", R"({"freqHz": 2000, "gainDb": 12, "q": 1})", Heard::changes },
        { "eqzRemoveBand", R"({"bandIndex": 1})", Heard::changes, { eqBand1Boost } },
        { "eqzSetBand", R"({"bandIndex": 1, "gainDb": 12})", Heard::changes },
        { "eqzSetBandEnable", R"({"bandIndex": 1})", Heard::changes, { eqBand1Boost } },
        { "eqzSetChannelMode", R"({"mode": 1})", Heard::changes, { { "eqzSetBand", R"({"bandIndex": 1, "gainDb": 12, "route": 1})" } } },
        { "eqzSetAnalyzerMode", R"({"mode": 0})", Heard::notHeard, {}, { { "analyzerMode", 0 } } },
        { "eqzSetAnalyzerCfg", R"({"fftSize": 1, "peakHold": true})", Heard::notHeard, {}, { { "fftSize", 1 }, { "peakHold", true } } },
        { "eqzSetBypass", R"({"bypass": true})", Heard::passesInput, { eqBand1Boost } },
        { "eqzSetOutputGain", R"({"gainDb": -12})", Heard::quieter },
        { "eqzSetBandSaturation", R"({"bandIndex": 1, "enabled": true, "amount": 1})", Heard::changes, { eqBand1Boost } },
        // Soloing band 1 drops what the other bands do: band 2's boost.
        { "eqzSetBandSolo", R"({"bandIndex": 1, "mode": 1})", Heard::changes, { { "eqzSetBand", R"({"bandIndex": 2, "gainDb": 12})" } } },
        { "eqzSetBandDynamic", R"({"bandIndex": 1, "enabled": true, "thresholdDb": -40, "ratio": 8})", Heard::changes, { eqBand1Boost } },
        { "eqzSetEqualizerLinked", R"({"linked": true})", Heard::notHeard, {}, { { "equalizerLinked", true } } },
        { "eqzSetPhase", R"({"phasePct": 50})", Heard::notHeard, {}, { { "phasePct", 50.0 } } },
        { "eqzSetOversample", R"({"enabled": true})", Heard::notHeard, {}, { { "oversampleEnable", true } } },
        { "eqzSetBoostFlatten", R"({"pct": 200})", Heard::changes, { eqBand1Boost } },
        { "eqzSetNarrowWiden", R"({"pct": 200})", Heard::changes, { eqBand1Boost } },
        { "eqzMatchEqAnalyze", R"({})", Heard::unchanged, { eqBand1Boost } },
        { "eqzMatchEqApply", R"({"bands": [{"shape": 0, "freqHz": 500, "gainDb": -12, "q": 2}]})", Heard::changes },
        { "eqzResetBand", R"({"bandIndex": 1})", Heard::changes, { eqBand1Boost } },
        { "eqzGetDynamicMeters", R"({})", Heard::unchanged, { eqBand1Boost } },

        { "maxzSetThreshold", R"({"db": -20})", Heard::changes },
        { "maxzSetCeiling", R"({"db": -6})", Heard::quieter },
        { "maxzSetLink", R"({"linked": true})", Heard::notHeard, {}, { { "linkThreshCeil", true } } },
        { "maxzSetCharacter", R"({"value": 0})", Heard::changes },
        { "maxzSetMaxCharacter", R"({"value": 0})", Heard::changes },
        { "maxzSetMode", R"({"mode": 2})", Heard::changes },
        // Sub-modes belong to mode 2 and shape its recovery, heard best with a short release.
        { "maxzSetIrcIIIMode", R"({"sub": 3})", Heard::changes, { { "maxzSetMode", R"({"mode": 2})" }, { "maxzSetCharacter", R"({"value": 20})" } } },
        { "maxzSetSpectralStyle", R"({"style": 2})", Heard::changes, { { "maxzSetMode", R"({"mode": 3})" } } },   // styles belong to mode 3
        { "maxzSetTransient", R"({"enabled": true, "amount": 100})", Heard::changes },
        { "maxzSetStereoLink", R"({"sustain": 50})", Heard::notHeard, {}, { { "sustainLinkPct", 50.0 }, { "transientLinkPct", 50.0 } } },
        { "maxzSetSoftClip", R"({"enabled": true, "mix": 100, "mode": 2})", Heard::changes },
        { "maxzSetIsp", R"({"enabled": false})", Heard::changes },
        { "maxzSetDcFilter", R"({"enabled": true})", Heard::changes },
        { "maxzSetListen", R"({"enabled": true})", Heard::changes },
        { "maxzSetBypass", R"({"bypass": true})", Heard::passesInput },
        { "maxzSetOutputGain", R"({"db": -12})", Heard::quieter },
        { "maxzSetHistorySpan", R"({"span": 2})", Heard::notHeard, {}, { { "historySpan", 2 } } },
        { "maxzStartLearn", R"({"mode": "percentile"})", Heard::notHeard, {}, { { "learnInProgress", true }, { "learnMode", 1 } } },
        { "maxzSetTargetLoudness", R"({"lufs": -20})", Heard::notHeard, {}, { { "targetLoudnessLufs", -20.0 } } },
        { "maxzSetLearnedPercentile", R"({"pct": 50})", Heard::notHeard, {}, { { "learnedThreshPct", 50.0 } } },
        { "maxzSetVisibleMeter", R"({"meter": 2})", Heard::notHeard, {}, { { "currentlyVisibleMeter", 2 } } },
        { "maxzSetView", R"({"view": 1})", Heard::notHeard, {}, { { "activeView", 1 } } },
        { "maxzReset", R"({})", Heard::asNewNode, { { "maxzSetOutputGain", R"({"db": -12})" } } },

        { "vczSetThreshold", R"({"dbR": -40})", Heard::rightOnly, { { "vczSetThresholdLink", R"({"linked": false})" } } },
        { "vczSetThresholdLink", R"({"linked": false})", Heard::changes },
        { "vczSetRatio", R"({"ratio": 20})", Heard::changes },
        { "vczSetAttack", R"({"ms": 100})", Heard::changes },
        { "vczSetRelease", R"({"ms": 1000})", Heard::changes },
        { "vczSetMakeup", R"({"db": 12})", Heard::louder },
        { "vczSetAutoGain", R"({"enabled": true})", Heard::changes },
        { "vczSetKneeMode", R"({"mode": 0})", Heard::changes },
        { "vczSetCharacter", R"({"value": 100})", Heard::changes },
        { "vczSetDetectorBand", R"({"bandIdx": 1, "gain": 18})", Heard::changes },
        { "vczSetSoftSat", R"({"enabled": true})", Heard::changes },
        { "vczSetDcFilter", R"({"enabled": false})", Heard::changes },
        { "vczSetListen", R"({"enabled": true})", Heard::changes },
        { "vczSetBypass", R"({"bypass": true})", Heard::passesInput },
        { "vczSetOutputGain", R"({"db": -12})", Heard::quieter },
        { "vczSetMeterViewMode", R"({"mode": 0})", Heard::notHeard, {}, { { "meterViewMode", 0 } } },
        { "vczSetTraceSpan", R"({"span": 2})", Heard::notHeard, {}, { { "traceSpan", 2 } } },
        { "vczSetDetectorSolo", R"({"enabled": true})", Heard::changes },

        { "vlimSetThreshold", R"({"db": -20})", Heard::changes },
        { "vlimSetCeiling", R"({"db": -6})", Heard::quieter },
        { "vlimSetLink", R"({"linked": true})", Heard::notHeard, {}, { { "linkThreshCeil", true } } },
        { "vlimSetCharacter", R"({"value": 100})", Heard::changes },
        { "vlimSetMode", R"({"mode": 0})", Heard::changes },
        { "vlimSetTruePeak", R"({"enabled": false})", Heard::changes },
        { "vlimSetDcFilter", R"({"enabled": true})", Heard::changes },
        { "vlimSetListen", R"({"enabled": true})", Heard::changes },
        { "vlimSetBypass", R"({"bypass": true})", Heard::passesInput },
        { "vlimSetView", R"({"view": 1})", Heard::notHeard, {}, { { "activeView", 1 } } },
        { "vlimSetHistorySpan", R"({"span": 2})", Heard::notHeard, {}, { { "historySpan", 2 } } },
        { "vlimReset", R"({})", Heard::asNewNode, { { "vlimSetCeiling", R"({"db": -6})" } } },

        { "tdlySetLevelLeft", R"({"db": -60})", Heard::leftOnly },
        { "tdlySetLevelRight", R"({"db": -60})", Heard::rightOnly },
        { "tdlySetWidth", R"({"value": 0})", Heard::leftOnly },
        { "tdlySetMix", R"({"value": 0})", Heard::passesInput },
        { "tdlySetSync", R"({"enabled": true})", Heard::changes },
        { "tdlySetPreSync", R"({"enabled": true})", Heard::changes },
        { "tdlyTap", R"({"timeMs": 200})", Heard::unchanged },
        { "tdlySetInputMute", R"({"enabled": true})", Heard::quieter },
        { "tdlySetCrossFeedback", R"({"value": 0.5})", Heard::changes },
        { "tdlySetFeedbackLeft", R"({"value": 0})", Heard::leftOnly },
        { "tdlySetFeedbackRight", R"({"value": 0})", Heard::rightOnly },
        { "tdlySetTimeLeft", R"({"msOrDiv": 100})", Heard::leftOnly },
        { "tdlySetTimeRight", R"({"msOrDiv": 100})", Heard::rightOnly },
        { "tdlySetPreDelayLeft", R"({"msOrDiv": 100})", Heard::leftOnly },
        { "tdlySetPreDelayRight", R"({"msOrDiv": 100})", Heard::rightOnly },
        { "tdlySetBypass", R"({"bypass": true})", Heard::passesInput },
        { "tdlySetListen", R"({"enabled": true})", Heard::changes },
        { "tdlySetView", R"({"view": 1})", Heard::notHeard, {}, { { "activeView", 1 } } },
        { "tdlySetHistorySpan", R"({"span": 2})", Heard::notHeard, {}, { { "historySpan", 2 } } },
        { "tdlyReset", R"({})", Heard::asNewNode, { { "tdlySetMix", R"({"value": 0})" } } },

        { "rshimSetTime", R"({"value": 5})", Heard::changes },
        { "rshimSetFeedback", R"({"value": 0.9})", Heard::changes },
        { "rshimSetShimmer", R"({"value": 0})", Heard::changes },
        { "rshimSetInterval", R"({"semitones": -12})", Heard::changes },
        { "rshimSetDiffusion", R"({"value": 1})", Heard::changes },
        { "rshimSetSize", R"({"value": 1})", Heard::changes },
        { "rshimSetMovement", R"({"value": 1})", Heard::changes },
        { "rshimSetHiCut", R"({"value": 1000})", Heard::changes },
        { "rshimSetLoCut", R"({"value": 800})", Heard::changes },
        { "rshimSetMix", R"({"value": 0})", Heard::passesInput },
        { "rshimSetBypass", R"({"bypass": true})", Heard::passesInput },
        { "rshimSetListen", R"({"enabled": true})", Heard::changes },
        { "rshimReset", R"({})", Heard::asNewNode, { { "rshimSetMix", R"({"value": 0})" } } },

        { "pdlySetTimeMs", R"({"value": 100})", Heard::changes, { { "pdlySetTempoSync", R"({"enabled": false})" } } },
        { "pdlySetDetuneCents", R"({"value": 50})", Heard::changes },
        { "pdlySetFeedback", R"({"value": 0})", Heard::changes },
        { "pdlySetPitchSemis", R"({"value": 7})", Heard::changes },
        { "pdlySetMix", R"({"value": 0})", Heard::passesInput },
        { "pdlySetReverse", R"({"enabled": true})", Heard::changes },
        { "pdlySetInputMute", R"({"enabled": true})", Heard::changes },
        { "pdlySetTempoSync", R"({"enabled": false})", Heard::changes },
        { "pdlySetTimeDivision", R"({"division": 5})", Heard::changes },
        { "pdlySetStereoDelayMs", R"({"value": 0})", Heard::changes },
        { "pdlySetStereoReverse", R"({"enabled": true})", Heard::changes, { { "pdlySetReverse", R"({"enabled": true})" } } },
        { "pdlySetStereoDetune", R"({"enabled": false})", Heard::changes },
        { "pdlySetCrossFeedback", R"({"value": 0})", Heard::changes },
        { "pdlySetBypass", R"({"bypass": true})", Heard::passesInput },
        { "pdlySetListen", R"({"enabled": true})", Heard::changes },
        { "pdlyTap", R"({})", Heard::unchanged },
        { "pdlyReset", R"({})", Heard::asNewNode, { { "pdlySetMix", R"({"value": 0})" } } },

        { "tapeSetSpeed", R"({"value": 2})", Heard::changes, { { "tapeSetSpeedSyncIndex", R"({"value": -1})" } } },
        { "tapeSetSpeedSyncIndex", R"({"value": -1})", Heard::changes },
        { "tapeSetFeedback", R"({"value": 0})", Heard::changes },
        { "tapeSetEchoBass", R"({"value": 1})", Heard::changes },
        { "tapeSetEchoTreble", R"({"value": 1})", Heard::changes },
        { "tapeSetEchoVol", R"({"value": -60})", Heard::changes },
        { "tapeSetVerbBass", R"({"value": 1})", Heard::changes },
        { "tapeSetVerbTreble", R"({"value": 1})", Heard::changes },
        { "tapeSetVerbVol", R"({"value": -60})", Heard::changes },
        { "tapeSetHeadA", R"({"value": 0})", Heard::changes },
        { "tapeSetHeadB", R"({"value": 0})", Heard::changes },
        { "tapeSetInputEnabled", R"({"enabled": false})", Heard::changes },
        { "tapeSetDryEnabled", R"({"enabled": false})", Heard::changes },
        { "tapeSetMuted", R"({"enabled": true})", Heard::changes },
        { "tapeSetBypass", R"({"bypass": true})", Heard::passesInput },
        { "tapeSetListen", R"({"enabled": true})", Heard::changes },
        { "tapeTap", R"({})", Heard::unchanged },
        { "tapeReset", R"({})", Heard::asNewNode, { { "tapeSetFeedback", R"({"value": 0})" } } },

        { "rgrSetTime", R"({"value": 100})", Heard::changes },
        { "rgrSetFeedback", R"({"value": 0.9})", Heard::changes },
        { "rgrSetSaturation", R"({"value": 1})", Heard::changes, { { "rgrSetStyle", R"({"value": 1})" } } },   // the clean style has no saturation
        { "rgrSetHiCut", R"({"value": 1000})", Heard::changes },
        { "rgrSetDepth", R"({"value": 1})", Heard::changes },
        { "rgrSetRate", R"({"value": 8})", Heard::changes },
        { "rgrSetLoCut", R"({"value": 800})", Heard::changes },
        { "rgrSetMix", R"({"value": 0})", Heard::passesInput },
        { "rgrSetStereoMode", R"({"value": 2})", Heard::changes },
        { "rgrSetStyle", R"({"value": 2})", Heard::changes },
        { "rgrSetStereoEnabled", R"({"enabled": false})", Heard::changes },
        { "rgrSetTempoSync", R"({"enabled": true})", Heard::changes },
        { "rgrSetTimeDivision", R"({"value": 5})", Heard::changes, { { "rgrSetTempoSync", R"({"enabled": true})" } } },
        { "rgrSetBypass", R"({"bypass": true})", Heard::passesInput },
        { "rgrSetListen", R"({"enabled": true})", Heard::changes },
        { "rgrTap", R"({})", Heard::unchanged },
        { "rgrReset", R"({})", Heard::asNewNode, { { "rgrSetMix", R"({"value": 0})" } } },
    };
    return cases;
}

//==============================================================================
struct Stereo
{
    Signal left, right;
};

/** Loud independent noise on the two sides, quiet noise over a DC offset, a sine at a quarter of
    the rate sampled 45 degrees off its peaks (its true peak, above full scale, lies between the
    samples), then silence in which echoes and tails are heard. */
const Stereo& testSignal()
{
    // Built on the first call and shared by the renders, which work on copies. The same object
    // also serves as the reference input of the passesInput check, so it must stay unmodified.
    static const Stereo signal = []
    {
        Stereo s;
        // The fixed seed gives the same noise in each run of the program, so a measured difference
        // or a failure can be reproduced.
        NoiseSource noise (4242u);
        // At 48 kHz this is 72000 frames. The loop below writes the first 17280 of them, and the
        // zeros from resize remain as 54720 frames, or 1.14 seconds, of silence.
        const size_t n = static_cast<size_t> (1.5 * rate);   // long enough for the second repeats
        s.left.resize (n);
        s.right.resize (n);
        for (size_t i = 0; i < static_cast<size_t> (0.36 * rate); ++i)
        {
            const double t = (double) i / rate;
            // The sections change at whole frames: loud noise fills frames 0 to 5759, offset noise
            // 5760 to 11519 and the sine 11520 to 17279.
            if (t < 0.12)
            {
                // The two sides take alternate values from one source, so they differ from each
                // other. With equal sides, a change of stereo width or an exchange of left and
                // right could leave the output as it was and go unmeasured.
                s.left[i] = noise.next (0.7f);
                s.right[i] = noise.next (0.7f);
            }
            else if (t < 0.24)
            {
                // The constant 0.3 gives the DC filter settings something to remove, and the lower
                // level offers the dynamics nodes a passage unlike the loud noise before it.
                s.left[i] = 0.3f + noise.next (0.1f);
                s.right[i] = 0.3f + noise.next (0.1f);
            }
            else
            {
                // The phase advances 90 degrees per sample from 45 degrees, so the samples run
                // 0.919, 0.919, -0.919, -0.919, since 1.3 times sin 45 is 0.919. A detector that
                // looks at samples alone sees a peak below full scale, while one that looks
                // between them finds 1.3. That gap is what makes the true-peak switches audible.
                s.left[i] = s.right[i] = (float) (1.3 * std::sin (0.5 * juce::MathConstants<double>::pi * (double) i + 0.25 * juce::MathConstants<double>::pi));
            }
        }
        return s;
    }();
    return signal;
}

/** The node rendered from a fresh engine with the test signal. */
Stereo render (const NodeRecord& node)
{
    // A new processor for each render keeps delay lines, envelopes and tails of an earlier render
    // out of this one. Reusing one would make the result depend on the order of the rows.
    auto processor = std::make_unique<NodeProcessor>();
    processor->prepareForRecord (node, rate, blockSize);
    // This is a copy, because runBlocks works in place: the two buffers go in as the input and
    // come back as the output.
    auto out = testSignal();
    runBlocks (*processor, node, rate, out.left, out.right, blockSize);
    return out;
}

/** RMS of the difference relative to the RMS of `reference` (1 where the reference is silent
    and the difference is not). */
double relativeDifference (const Signal& a, const Signal& reference)
{
    // Both signals must have the same length, as renders and the test signal do, since the loop
    // indexes the reference by the length of the first.
    Signal d (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - reference[i];
    const double r = rms (reference);
    // An RMS difference of 0.0001 against a reference of 0.1 gives 0.001, which is -60 dB. Two
    // silent signals give 0, so a side that stays silent counts as the same.
    return r > 0.0 ? rms (d) / r : (rms (d) > 0.0 ? 1.0 : 0.0);
}

Signal fromSecondBlock (const Signal& x)
{
    // The signal must hold at least one block. The 72000 frames of a render become 71744.
    return Signal (x.begin() + blockSize, x.end());
}

bool identical (const Signal& a, const Signal& b)
{
    // There is no tolerance, and lengths count too. A NaN is not equal to itself, so a render that
    // contains one fails this comparison even against an exact copy.
    return a == b;
}

double level (const Stereo& s)
{
    // Adds the power of the two sides, so levels of 0.3 and 0.4 give 0.5. A gain applied to both
    // sides scales the result by that same gain, which lets the quieter and louder checks use
    // plain ratios.
    return std::hypot (rms (s.left), rms (s.right));
}

constexpr double audible = 1.0e-3;    // -60 dB of the signal: a real change, not rounding
// This is -120 dB, far below audible on purpose. In the one-sided cases a difference between the
// two limits counts neither as a change nor as the same, so a slight leak into the other side
// fails the test.
constexpr double sameSide = 1.0e-6;

// Holds no state of its own; it only gives the parameterised test its family. Whatever the rows
// share is a local of the test body.
class NodeSettingsSound : public ::testing::TestWithParam<NodeSettingsFamilyCase>
{
};

TEST_P (NodeSettingsSound, EachFunctionChangesWhatItShould)
{
    const auto& family = GetParam();
    NodeSettingsPage page;

    // The renders are deterministic, so any difference below comes from the call.
    const auto newNode = family.makeNode();
    const auto asMade = render (newNode);
    // The cases rest on this check. If two renders of one node could differ, unchanged and
    // asNewNode rows would fail by chance, and a changes row could pass although its call did
    // nothing.
    ASSERT_TRUE (identical (render (newNode).left, asMade.left) && identical (render (newNode).right, asMade.right));

    // Counts the rows that were run, so that the comparison after the loop fails when a family has
    // too few or too many rows, or when a prefix mismatch skips them silently.
    int cases = 0;
    for (const auto& c : soundCases())
    {
        // Wrapping one side in juce::String compares the text of the prefixes and not the
        // addresses of two literals.
        if (juce::String (nodeSettingsFamilyOf (c.function)->prefix) != family.prefix)
            continue;
        ++cases;
        SCOPED_TRACE (juce::String (c.function) + " " + c.args);

        // The page is shared by the rows of a family, so the chain is given a new node for each
        // row. Otherwise settings made by earlier rows would carry over into this baseline.
        page.setChain (0, { family.makeNode() });
        for (const auto& s : c.setup)
            ASSERT_TRUE (isOkReply (page.call (s.function, argumentsAt (s.args))));
        // Taken after the setup calls and before the tested one. It is a copy, so the edit that
        // follows cannot alter it, and rendering can wait until both states are in hand.
        const auto before = page.committedNode (0, 0);
        const auto blockBefore = at (page.nodeJson (0, 0), family.blockKey);

        const auto reply = page.call (c.function, argumentsAt (c.args));
        // A refused call ends the run for this family, because comparing the two states would say
        // nothing. The EXPECT checks further down let the remaining rows go on.
        ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        const auto after = page.committedNode (0, 0);
        const auto blockAfter = at (page.nodeJson (0, 0), family.blockKey);

        if (c.heard == Heard::notHeard)
        {
            // With an empty list the loop below would check nothing and the row would pass without
            // proof.
            ASSERT_FALSE (c.readBack.empty());
            for (const auto& [key, value] : c.readBack)
            {
                EXPECT_EQ (oneLineJson (at (blockAfter, key)), oneLineJson (value)) << key;
                // Reading back the right value is not enough: if the node held it from the start,
                // a call that does nothing would pass as well.
                EXPECT_NE (oneLineJson (at (blockBefore, key)), oneLineJson (value)) << key << " already held the value";
            }
            // Such rows are never rendered, so they make no claim about whether the setting
            // affects the sound.
            continue;
        }

        const auto base = render (before);
        const auto heard = render (after);
        // The sides are measured separately, each against its own baseline, so that a change on
        // one cannot be averaged away by the other and the one-sided cases can be told apart.
        const double dl = relativeDifference (heard.left, base.left);
        const double dr = relativeDifference (heard.right, base.right);
        const auto& input = testSignal();
        switch (c.heard)
        {
            case Heard::changes:
                EXPECT_GT (std::max (dl, dr), audible);
                break;
            case Heard::leftOnly:
                EXPECT_GT (dl, audible);
                EXPECT_LT (dr, sameSide);
                break;
            case Heard::rightOnly:
                EXPECT_GT (dr, audible);
                EXPECT_LT (dl, sameSide);
                break;
            // Compares with the input, not with the baseline, and allows a difference up to
            // 1.0e-5, or -100 dB, in place of equal samples.
            case Heard::passesInput:
                // From the second block: a fresh engine may fade its dry path in over the first.
                EXPECT_LT (std::max (relativeDifference (fromSecondBlock (heard.left), fromSecondBlock (input.left)),
                                     relativeDifference (fromSecondBlock (heard.right), fromSecondBlock (input.right))),
                           1.0e-5);
                // Without this a node that passed its input through from the start would satisfy
                // the case, and a bypass or a mix of 0 that had no effect would go unnoticed.
                EXPECT_GT (std::max (relativeDifference (base.left, input.left), relativeDifference (base.right, input.right)), audible);
                break;
            case Heard::quieter:
                // The factor 0.7071 is -3 dB. A plain gain of -12 dB scales the level by about
                // 0.25 and clears it easily, while a small side effect on the level does not.
                EXPECT_LT (level (heard), level (base) * 0.7071);
                break;
            case Heard::louder:
                EXPECT_GT (level (heard), level (base) * 1.4142);
                break;
            case Heard::unchanged:
                // Meant for calls that read, analyse or tap once. Even a change in the last bit of
                // one sample fails it.
                EXPECT_TRUE (identical (heard.left, base.left) && identical (heard.right, base.right));
                break;
            case Heard::asNewNode:
                // The reference was rendered before the loop from a separately made node, so a
                // reset must bring back the factory's settings as far as they can be heard. Equal
                // samples can be asked for because the renders were shown to repeat.
                EXPECT_TRUE (identical (heard.left, asMade.left) && identical (heard.right, asMade.right));
                EXPECT_GT (std::max (relativeDifference (base.left, asMade.left), relativeDifference (base.right, asMade.right)), audible);
                break;
            case Heard::notHeard:
                break;
        }
        // The limits above do not replace this check: an infinite output differs from the baseline
        // by more than audible and would pass as a change.
        EXPECT_TRUE (checkSamples (heard.left).allFinite() && checkSamples (heard.right).allFinite());
    }
    EXPECT_EQ (cases, family.functionCount);
}

// The prefix becomes part of the test's name, so one family can be chosen with a filter.
// GoogleTest requires these names to be unique and made of letters, digits and underscores, which
// a new family's prefix has to respect.
INSTANTIATE_TEST_SUITE_P (Families, NodeSettingsSound, ::testing::ValuesIn (nodeSettingsFamilies()),
                          [] (const auto& p) { return std::string (p.param.prefix); });

// The table above names every node-settings function the page can call, once.
TEST (NodeSettingsSoundTable, CoversEveryFunctionOnce)
{
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    std::set<juce::String> registered;
    // Functions that belong to no node-settings family give a null pointer here and are left out,
    // so the table need not name them.
    for (const auto& entry : table.getEntries())
        if (nodeSettingsFamilyOf (entry.name) != nullptr)
            registered.insert (entry.name);

    std::set<juce::String> covered;
    // The insertion reports false when the name is already in the set, which exposes a second row
    // for the same function. A set comparison alone would not show it.
    for (const auto& c : soundCases())
        EXPECT_TRUE (covered.insert (c.function).second) << c.function << " twice";
    // Fails in both directions: for a registered function without a row, and for a row whose name
    // is misspelt or no longer registered. Both sets are sorted, so the order of the table does
    // not matter.
    EXPECT_EQ (covered, registered);
}
} // namespace
} // namespace lumivarex

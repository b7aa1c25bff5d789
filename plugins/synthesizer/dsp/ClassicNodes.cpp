/*
 * Processes the classic node types sample by sample, and gain and filter also by whole blocks,
 * with fillRows entering the functions into the table of hooks by type. Most types go through
 * processClassicSample, either once per channel or once on the mono mix, whose result is then
 * scaled for each side by a follower of that side's input. Filter state, envelopes, glides and
 * delay lines live in the NodeProcessor, so each call moves them on. Other hooks prepare, move and
 * clear the lines, tell whether a node still sounds or changes, and step its state over silence
 * without processing it.
 */
#include "dsp/ClassicNodes.h"

#include "dsp/blocks/OnePole.h"
#include "dsp/blocks/RestHash.h"
#include "dsp/blocks/SimdDispatch.h"
#include "dsp/blocks/FloatLanes.h"
#include "graph/DisplayBlock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumivarex
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Upper bounds for the delays that reach the lines' read calls. The assertion below asks for lines
// at least two samples longer, so 32766 and 2046.
constexpr float maxDelaySamples = 32764.0f;
constexpr float maxChorusDelay = 2044.0f;
static_assert (maxDelaySamples <= NodeProcessor::delayLineSize - 2 && maxChorusDelay <= NodeProcessor::chorusLineSize - 2,
               "reads stay inside the lines");

// Infinity and NaN both give NaN for x - x, which equals nothing, so the test fails for them. It
// relies on IEEE arithmetic: a build that lets the compiler assume finite numbers could reduce it
// to true.
inline bool isFinite (float x) noexcept { return x - x == 0.0f; }

#include "dsp/ClassicFilterLanes.inc"

// Rounds because the kind is held in a float slot: 1.9999 becomes 2, where a plain cast would give
// 1.
inline int filterKind (float slot) noexcept { return static_cast<int> (std::nearbyint (slot)); }

/** tanh(k x) / tanh(k), with tanh(k) kept while k stays; at k = 0 (a WaveShaper amount of -1/9)
    that is 0 / 0, whose limit is x. */
inline float shapeTanh (float x, float k, float& kFor, float& tanhK) noexcept
{
    if (std::fabs (k) < 1.0e-6f)
        return x;
    // kFor and tanhK belong together as a one-entry cache, so a steady k costs one tanh per sample
    // instead of two.
    if (k != kFor)
    {
        kFor = k;
        tanhK = std::tanh (k);
    }
    return std::tanh (k * x) / tanhK;
}
} // namespace

// These are step sizes per sample for times of 1, 250 and 10 ms: the share of the remaining
// distance covered in one sample. Without a valid rate they become 0, so a glide holds its value.
void NodeProcessor::ClassicCoefficients::update (double sampleRate) noexcept
{
    rate = sampleRate;
    if (sampleRate <= 0.0)
    {
        gateAttack = gateRelease = glide = 0.0f;
        return;
    }
    gateAttack = static_cast<float> (onePoleCoefficient (1.0, sampleRate));
    gateRelease = static_cast<float> (onePoleCoefficient (250.0, sampleRate));
    glide = static_cast<float> (onePoleCoefficient (10.0, sampleRate));
}

// Takes its parameters from slots.params, and from the record only the type and the scope ring.
// Types with an envelope, phase or line step it once per call, so they need exactly one call per
// sample. A type with no case here returns its input.
float NodeProcessor::processClassicSample (float x, const NodeRecord& record, double sr) noexcept
{
    const float* p = slots.params;
    switch (record.type)
    {
        case NodeType::Gain:
            return x * p[0];

        case NodeType::Filter:
            return filterStep (x, filterState, classicFilterGain (sr), filterKind (p[2]));

        case NodeType::WaveShaper:
            // An amount of 1 gives k = 10, so an input of 0.1 becomes tanh(1) / tanh(10), about
            // 0.76, while an input of 1 stays 1.
            return shapeTanh (x, 9.0f * p[0] + 1.0f, shaperKFor, shaperTanhK);

        case NodeType::Compressor:
        {
            const float level = std::fabs (x);
            // Index 0 is the attack, used while the level is above the envelope, and 1 the
            // release. Their times are in p[2] and p[3], in seconds, and are kept at 1 ms or more.
            const int which = level > compEnvelope ? 0 : 1;
            const float tau = std::max (p[2 + which], 0.001f);
            if (tau != compTimeFor[which] || sr != compRateFor)
            {
                // Both steps share one stored rate. When it changes, the other step is stale as
                // well; -1 can never equal a time of at least 0.001, so that step is worked out
                // again when next used.
                if (sr != compRateFor)
                    compTimeFor[1 - which] = -1.0f;
                compRateFor = sr;
                compTimeFor[which] = tau;
                // A time of 0.01 s at 48 kHz is 480 samples and gives a step of about 0.0021.
                compStep[which] = static_cast<float> (1.0 - std::exp (-1.0 / (static_cast<double> (tau) * sr)));
            }
            const float step = compStep[which];
            float e = compEnvelope + (level - compEnvelope) * step;
            // A NaN or infinite input would otherwise stay in the envelope for good, as each new
            // value is built on the last.
            if (! isFinite (e))
                e = 0.0f;
            compEnvelope = flushTiny (e);
            // The floor keeps log10 away from zero when the envelope has died out.
            const float levelDb = compEnvelope > 1.0e-7f ? 20.0f * std::log10 (compEnvelope) : -120.0f;
            const float threshold = p[0];
            const float ratio = std::max (p[1], 1.0f);
            // With a threshold of -20 dB, a ratio of 4 and a level of -8 dB, the target level is
            // -17 dB, so change is -9 dB, a gain of about 0.355.
            const float change = levelDb > threshold ? (threshold + (levelDb - threshold) / ratio) - levelDb : 0.0f;
            // The gain covers one hundredth of the remaining distance per sample: from 1 towards
            // 0.355 the first step lands at about 0.9935.
            compGain += (std::pow (10.0f, change / 20.0f) - compGain) * 0.01f;
            if (! isFinite (compGain))
                compGain = 1.0f;
            return x * compGain;
        }

        case NodeType::Oscilloscope:
            if (record.scopeRing != nullptr)
                record.scopeRing->push (x);
            if (meterRing != nullptr)
                meterRing->push (x);
            return x;

        case NodeType::Delay:
            return processClassicDelay (x, p[0], p[1], p[2], sr);

        case NodeType::Distortion:
        {
            // Drive is held to 1 to 50. The order of the arguments to min matters: a NaN fails
            // both comparisons and comes out as 50.
            const float drive = p[0] < 1.0f ? 1.0f : std::min (50.0f, p[0]);
            const float mix = std::clamp (p[1], 0.0f, 1.0f);
            return (1.0f - mix) * x + mix * shapeTanh (x, drive, shaperKFor, shaperTanhK);
        }

        case NodeType::Chorus:
        {
            if (! chorusLine.isAllocated())
                return x;   // not prepared
            ensureClassicCoefficients (sr);
            const float rate = std::clamp (p[0], 0.1f, 10.0f);
            const float depth = std::clamp (p[1], 0.0f, 1.0f);
            const float mix = std::clamp (p[2], 0.0f, 1.0f);

            // The phase runs from 0 to 1 per sweep. One subtraction is enough to wrap it, as a
            // step at no more than 10 Hz is far below 1 at audio rates.
            chorusPhase += static_cast<float> (rate / sr);
            if (chorusPhase >= 1.0f)
                chorusPhase -= 1.0f;

            // A negative depth means that none has been set yet, so the first sample takes the
            // target at once instead of gliding to it.
            if (chorusDepth < 0.0f)
                chorusDepth = depth;
            chorusDepth += (depth - chorusDepth) * classicCoeffs.glide;
            // Ends the glide exactly on the target. Without it the depth could keep creeping, and
            // chorusRestSignature with it.
            if (std::fabs (depth - chorusDepth) < 0.0001f)
                chorusDepth = depth;

            // The delay is 12 ms, swung by up to 10 ms either way: at 48 kHz and full depth, 576
            // plus or minus 480 samples, so 96 to 1056.
            const auto base = static_cast<float> (0.012 * sr);
            const auto swing = static_cast<float> (chorusDepth * 0.01 * sr);
            // The input goes in first, both taps then read from the same position, and only after
            // that does the line advance.
            chorusLine.write (x);
            const float angle = static_cast<float> (2.0 * pi) * chorusPhase;
            // The taps are half a turn apart, so one delay grows while the other shrinks.
            const float tap1 = readChorusTap (std::sin (angle + static_cast<float> (pi)), swing, base);
            const float tap2 = readChorusTap (std::sin (angle), swing, base);
            chorusLine.advance();
            return (1.0f - mix) * x + mix * 0.5f * (tap1 + tap2);
        }

        default:
            return x;
    }
}

// Turns the cutoff into g / (1 + g) with g = tan(pi fc / sr): 1000 Hz at 48 kHz gives g of about
// 0.0655 and a gain of about 0.0615. The result is kept until cutoff or rate changes, which saves
// a tan per sample.
float NodeProcessor::classicFilterGain (double sr) noexcept
{
    const float cutoff = slots.params[0];
    if (cutoff != filterCutoffFor || sr != filterRateFor)
    {
        // The upper limit stays below half the sample rate, where the tangent would grow without
        // bound. A NaN cutoff also ends up at that limit, because of the argument order in min.
        const double fc = cutoff < 20.0f ? 20.0 : std::min (0.49 * sr, static_cast<double> (cutoff));
        const double g = std::tan (pi * fc / sr);
        filterGain = static_cast<float> (g / (1.0 + g));
        filterCutoffFor = cutoff;
        filterRateFor = sr;
    }
    return filterGain;
}

// Feedback delay: reads the old sample, writes the input plus fb times that sample, and adds w
// times it to the input. The dry signal keeps its full level whatever the wet amount. Feedback
// stops at 0.95, so repeats always die away.
float NodeProcessor::processClassicDelay (float x, float timeMs, float feedback, float wet, double sr) noexcept
{
    if (! delayLine.isAllocated())
        return x;   // not prepared
    ensureClassicCoefficients (sr);
    // The longest time that the line can hold, in ms: 32764 samples at 48 kHz are about 683 ms.
    const auto longest = static_cast<float> (maxDelaySamples * 1000.0 / sr);
    const float target = timeMs < 1.0f ? 1.0f : std::min (longest, timeMs);
    const float fb = std::clamp (feedback, 0.0f, 0.95f);
    const float w = std::clamp (wet, 0.0f, 1.0f);

    // As with the chorus depth, a negative time means not started, so the first sample does not
    // glide.
    if (delayTimeMs < 0.0f)
        delayTimeMs = target;
    delayTimeMs += (target - delayTimeMs) * classicCoeffs.glide;
    if (std::fabs (target - delayTimeMs) < 0.0001f)
        delayTimeMs = target;

    // A time smoothed at an earlier, lower rate may exceed the line until it has glided back.
    const float samples = std::clamp (static_cast<float> (delayTimeMs * 0.001 * sr), 0.0f, maxDelaySamples);
    float d = delayLine.read (samples);
    if (! isFinite (d))
        d = 0.0f;
    // Follows what comes off the line, before monoGated scales it; delayTailLevel needs this value
    // beside the gated one.
    classicDelayLineTail.update (d, d);
    float stored = fb * d + x;
    // Anything not finite is stored as silence, since the feedback would otherwise carry it round
    // the line again and again.
    delayLine.write (isFinite (stored) ? flushTiny (stored) : 0.0f);
    delayLine.advance();
    return x + w * d;
}

float NodeProcessor::readChorusTap (float modulation, float swing, float baseDelay) const noexcept
{
    if (! chorusLine.isAllocated())
        return 0.0f;
    // Keeps the tap inside the line whatever the rate: at 96 kHz the deepest swing asks for 2112
    // samples and gets 2044.
    const float delay = std::clamp (modulation * swing + baseDelay, 0.0f, maxChorusDelay);
    return chorusLine.read (delay);
}

// Maps pan from -1..1 to an angle from 0 to a quarter turn, so the squares of the two gains add up
// to 1: the centre gives 0.707 each, and -1 gives the left side everything. The gate is applied to
// the side that the pan leads away from, chosen by the raw pan and not by the smoothed one.
StereoSample NodeProcessor::equalPowerPan (float mono, float pan, float gateGain, float rawPan) noexcept
{
    const float theta = (pan + 1.0f) * 0.25f * static_cast<float> (pi);
    StereoSample out { std::cos (theta) * mono, std::sin (theta) * mono };
    if (rawPan < 0.0f)
        out.right *= gateGain;
    else
        out.left *= gateGain;
    return out;
}

// Closes to 0 at once when the pan is at either end and opens again along a ramp. Until
// panGateStarted is set, it takes its final value directly, so a new node does not fade in. The
// caller sets that flag.
float NodeProcessor::panGateGain (int outputIndex, float v, double sr) noexcept
{
    const int c = std::clamp (outputIndex, 0, 1);
    // Recomputed when the rate moves, so the ramp stays 2 ms after a host rate change.
    if ((panGateCoeff <= 0.0f || panGateRate != sr) && sr > 0.0)
    {
        panGateCoeff = static_cast<float> (onePoleCoefficient (2.0, sr));
        panGateRate = sr;
    }
    const bool extreme = v <= -0.999f || v >= 0.999f;
    if (panGateStarted)
        panGate[c] = extreme ? 0.0f : panGate[c] + (1.0f - panGate[c]) * panGateCoeff;
    else
        panGate[c] = extreme ? 0.0f : 1.0f;
    return panGate[c];
}

//======================================================================================

StereoSample ClassicNodeHooks::perChannel (NodeProcessor& p, StereoSample in, const NodeRecord& record, double sr) noexcept
{
    // Both channels pass through the same processor, left first. The types that fillRows gives
    // this hook carry nothing from call to call but the tanh cache, so the channels do not affect
    // each other.
    return { p.processClassicSample (in.left, record, sr), p.processClassicSample (in.right, record, sr) };
}

// Runs the node once on the average of both inputs, then scales the result for each side by the
// gain from that side's own follower.
StereoSample ClassicNodeHooks::monoGated (NodeProcessor& p, StereoSample in, const NodeRecord& record, double sr) noexcept
{
    // Has to come before the gate coefficients are read below, as not every type brings them up to
    // date itself.
    p.ensureClassicCoefficients (sr);
    const float y = p.processClassicSample ((in.left + in.right) * 0.5f, record, sr);
    const auto& k = p.classicCoeffs;
    const float gl = gateGain (p.gateEnvelope[0], in.left, k.gateAttack, k.gateRelease);
    const float gr = gateGain (p.gateEnvelope[1], in.right, k.gateAttack, k.gateRelease);
    return { y * gl, y * gr };
}

void ClassicNodeHooks::gainBlock (NodeProcessor& p, const float* inL, const float* inR, float* outL, float* outR, int n,
                                  const NodeRecord&, double) noexcept
{
    // Read once, so the gain is constant over the block. The left loop finishes before the right
    // one starts, so outL must not share memory with inR.
    const float gain = p.slots.params[0];
    for (int i = 0; i < n; ++i)
        outL[i] = inL[i] * gain;
    for (int i = 0; i < n; ++i)
        outR[i] = inR[i] * gain;
}

void ClassicNodeHooks::filterBlock (NodeProcessor& p, const float* inL, const float* inR, float* outL, float* outR, int n,
                                    const NodeRecord&, double sr) noexcept
{
    // Coefficients, cutoff and kind are fixed for the block. State and followers are worked on in
    // locals and have to be written back at the end, or the next block would start from old
    // values.
    p.ensureClassicCoefficients (sr);
    const float G = p.classicFilterGain (sr);
    const int kind = filterKind (p.slots.params[2]);
    const float attack = p.classicCoeffs.gateAttack, release = p.classicCoeffs.gateRelease;
    float state = p.filterState;
    float left = p.gateEnvelope[0], right = p.gateEnvelope[1];
    // Compares the pointers, not the samples. Followers that still differ need the other branch
    // even with a shared input, because each falls from its own level.
    if (inL == inR && left == right)
    {
        // One input for both channels, and followers that agree: one follower serves both.
        for (int i = 0; i < n; ++i)
        {
            const float y = filterStep ((inL[i] + inR[i]) * 0.5f, state, G, kind);
            const float g = gateGain (left, inL[i], attack, release);
            outL[i] = outR[i] = y * g;
        }
        // Keeps the two followers equal, so the next block can take this branch again.
        right = left;
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float y = filterStep ((inL[i] + inR[i]) * 0.5f, state, G, kind);
            const float gl = gateGain (left, inL[i], attack, release);
            const float gr = gateGain (right, inR[i], attack, release);
            outL[i] = y * gl;
            outR[i] = y * gr;
        }
    }
    p.filterState = state;
    p.gateEnvelope[0] = left;
    p.gateEnvelope[1] = right;
}

#define LUMIVAREX_WIDE_CODE "dsp/ClassicFilterLanes.inc"
#include "dsp/blocks/WidePaths.inc"

// Filters many voices together where it can, and falls back to filterBlock for each voice in turn
// when the gains array or the lanes would be too small. A count of zero or less does nothing.
void ClassicNodeHooks::filterVoices (NodeProcessor* const* p, int count, const float* const* inL, const float* const* inR,
                                     float* const* outL, float* const* outR, int n, const NodeRecord& record,
                                     double sr) noexcept
{
    constexpr int maxVoices = 64;
    if (count <= 0 || count > maxVoices || n > maxLaneSamples)
    {
        for (int v = 0; v < count; ++v)
            filterBlock (*p[v], inL[v], inR[v], outL[v], outR[v], n, record, sr);
        return;
    }
    float gains[maxVoices];
    const int kind = filterKind (p[0]->slots.params[2]);
    for (int v = 0; v < count; ++v)
    {
        p[v]->ensureClassicCoefficients (sr);
        // Each voice has its own gain, since cutoffs may differ between voices; only the kind has
        // to agree.
        gains[v] = p[v]->classicFilterGain (sr);
        if (filterKind (p[v]->slots.params[2]) != kind)
        {
            // Voices whose filters differ in kind (never while the record holds them) go one by one.
            for (int w = 0; w < count; ++w)
                filterBlock (*p[w], inL[w], inR[w], outL[w], outR[w], n, record, sr);
            return;
        }
    }
    // Voice 0 can speak for all: these coefficients depend on the sample rate alone, and every
    // voice was just brought up to date for the same sr.
    const float attack = p[0]->classicCoeffs.gateAttack, release = p[0]->classicCoeffs.gateRelease;
    LUMIVAREX_BY_LEVEL (filterVoicesIn, p, count, inL, inR, outL, outR, n, attack, release, kind, gains)
}

StereoSample ClassicNodeHooks::delay (NodeProcessor& p, StereoSample in, const NodeRecord& record, double sr) noexcept
{
    const StereoSample out = monoGated (p, in, record, sr);
    // This tail follows the output after the gate, while classicDelayLineTail follows the line
    // before it.
    p.classicDelayTail.update (out.left, out.right);
    return out;
}

namespace
{
// Hands over the storage itself without copying samples. The glided time, followers and tails are
// not carried over here.
void transferDelayLine (NodeProcessor& to, NodeProcessor& from) { to.delayLine = std::move (from.delayLine); }
void transferChorusLine (NodeProcessor& to, NodeProcessor& from) { to.chorusLine = std::move (from.chorusLine); }
// The lines are the processor's storage of one type each, cleared with that type's engine.
void clearDelayLine (NodeProcessor& p) { p.delayLine.clear(); }
void clearChorusLine (NodeProcessor& p) { p.chorusLine.clear(); }
} // namespace

void ClassicNodeHooks::bringToRest (NodeProcessor& p) noexcept
{
    // The compressor's gain rests at 1, not 0: from 0 the next sound would fade in. The lines are
    // left alone here, as the reset hooks clear them.
    p.filterState = 0.0f;
    p.compEnvelope = 0.0f;
    p.compGain = 1.0f;
    p.gateEnvelope[0] = p.gateEnvelope[1] = 0.0f;
    p.clearReverbFollowers();
}

bool ClassicNodeHooks::prepareDelay (NodeProcessor& p, double, int, bool mayAllocate)
{
    // Allocates only when allowed to, and leaves an existing line and its contents as they are.
    // While this returns false, the delay passes its input through.
    if (! p.delayLine.isAllocated() && mayAllocate)
        p.delayLine.allocate (NodeProcessor::delayLineSize);
    return p.delayLine.isAllocated();
}

bool ClassicNodeHooks::prepareChorus (NodeProcessor& p, double, int, bool mayAllocate)
{
    if (! p.chorusLine.isAllocated() && mayAllocate)
        p.chorusLine.allocate (NodeProcessor::chorusLineSize);
    return p.chorusLine.isAllocated();
}

bool ClassicNodeHooks::delayRinging (const NodeProcessor& p, const NodeRecord&) noexcept
{
    // 0.001 is 60 dB below full scale. Only the gated output counts here; what the line still
    // holds is reported by delayTailLevel.
    return p.classicDelayTail.isAbove (0.001);
}

double ClassicNodeHooks::delayTailLevel (const NodeProcessor& p) noexcept
{
    // The gate may close on repeats that the line still holds and would give back with new input.
    return std::max (p.classicDelayTail.level, p.classicDelayLineTail.level);
}

int ClassicNodeHooks::delayLongestHold (const NodeProcessor& p) noexcept
{
    // Takes the larger of the glided time and the set one, since a time that has just been
    // shortened is still gliding down. A time not yet started is negative and loses to the
    // setting. For 500 ms at 48 kHz the result is 24000 + 2.
    const double ms = std::max (p.delayTimeMs, p.slots.params[0]);
    return static_cast<int> (std::clamp (ms * 0.001 * p.classicCoeffs.rate, 0.0, static_cast<double> (maxDelaySamples))) + 2;
}

// Brings the delay to where n samples of silent input would have left its time, followers and line
// position.
void ClassicNodeHooks::delaySkipSilence (NodeProcessor& p, int n) noexcept
{
    const auto& k = p.classicCoeffs;
    const auto longest = static_cast<float> (maxDelaySamples * 1000.0 / k.rate);
    const float timeMs = p.slots.params[0];
    // The same limits as in processClassicDelay; were they to differ, the time would glide to
    // another target during silence than during sound.
    const float target = timeMs < 1.0f ? 1.0f : std::min (longest, timeMs);
    // Stops as soon as the target is reached, so a settled delay costs no steps however large n
    // is.
    for (int i = 0; i < n && p.delayTimeMs >= 0.0f && p.delayTimeMs != target; ++i)
    {
        p.delayTimeMs += (target - p.delayTimeMs) * k.glide;
        if (std::fabs (target - p.delayTimeMs) < 0.0001f)
            p.delayTimeMs = target;
    }
    // n release steps in one power: a step of 0.001 over 512 samples leaves 0.999^512, about 0.6
    // of the envelope.
    const auto fall = static_cast<float> (std::pow (1.0 - k.gateRelease, n));
    for (float& e : p.gateEnvelope)
        e = sanitizeState (e * fall);
    if (p.delayLine.isAllocated())
        p.delayLine.writeSilence (n);
    p.classicDelayTail.skip (n);
    p.classicDelayLineTail.skip (n);
}

StereoSample ClassicNodeHooks::panner (NodeProcessor& p, StereoSample in, const NodeRecord&, double sr) noexcept
{
    const float raw = p.slots.params[0];
    const float g = p.panGateGain (0, raw, sr);
    // Set after panGateGain, which reads the flag to recognise the first sample.
    p.panGateStarted = true;
    const float mono = (in.left + in.right) * 0.5f;
    // The angle follows the smoothed slot while the gate uses the raw one, so the gate reacts at
    // once and the pan moves gradually.
    const float pan = std::clamp (p.slots.smoothed[0], -1.0f, 1.0f);
    return NodeProcessor::equalPowerPan (mono, pan, g, raw);
}

namespace
{
// The classic types keep their running state in the processor itself, from the filter's state to
// the pan gate: none of it a line, none of it moving on its own.
uint64_t classicRestSignature (const NodeProcessor& p, const NodeRecord&) noexcept
{
    RestHash h;
    // A value that changes shows as a new signature. State added to one of these types belongs
    // here too, or its changes would go unseen.
    h.addAll (p.filterState, p.filterCutoffFor, p.filterRateFor, p.filterGain, p.compEnvelope, p.compGain);
    h.addAll (p.compTimeFor, p.compStep, p.compRateFor, p.shaperKFor, p.shaperTanhK, p.gateEnvelope, p.panGate);
    h.addAll (p.panGateStarted, p.panGateCoeff, p.panGateRate, p.classicCoeffs);
    return h.value();
}

// The Chorus's sweep and line place move on their own; its glided depth does not, once settled.
uint64_t chorusRestSignature (const NodeProcessor& p, const NodeRecord& record) noexcept
{
    RestHash h;
    h.add (classicRestSignature (p, record));
    // The phase is left out because it moves with every sample and the signature would never
    // repeat.
    h.add (p.chorusDepth);
    return h.value();
}

bool chorusLineSilent (const NodeProcessor& p) noexcept
{
    // A line that was never allocated counts as silent. Otherwise the whole line is searched, not
    // just the part that the taps reach.
    return ! p.chorusLine.isAllocated() || holdsOnlyZeros (p.chorusLine.begin(), static_cast<size_t> (p.chorusLine.size()));
}

// As processClassicSample's Chorus steps them.
void chorusSkipRest (NodeProcessor& p, const NodeRecord&, int n) noexcept   // audio thread
{
    // The rate is 0 or less until valid coefficients exist, and the step below divides by it.
    if (! p.chorusLine.isAllocated() || p.classicCoeffs.rate <= 0.0)
        return;
    const float rate = std::clamp (p.slots.params[0], 0.1f, 10.0f);
    const auto step = static_cast<float> (rate / p.classicCoeffs.rate);
    // Adds the step n times instead of multiplying, so the phase gathers the same float rounding
    // as in the per-sample path.
    for (int i = 0; i < n; ++i)
    {
        p.chorusPhase += step;
        if (p.chorusPhase >= 1.0f)
            p.chorusPhase -= 1.0f;
    }
    p.chorusLine.writeSilence (n);
}

// The scope and meter take the silence as they would sample by sample, so their display moves on.
void oscilloscopeSkipRest (NodeProcessor& p, const NodeRecord& record, int n) noexcept   // audio thread
{
    if (record.scopeRing != nullptr)
        record.scopeRing->pushSilence (n);
    if (auto* ring = p.getMeterRing())
        ring->pushSilence (n);
}
} // namespace

void ClassicNodeHooks::fillRows (NodeTypeHooks* table) noexcept
{
    for (int type : { NodeType::Gain, NodeType::WaveShaper, NodeType::Distortion })
        table[type].processSample = &perChannel;
    table[NodeType::Gain].processBlock = &gainBlock;
    table[NodeType::Filter].processBlock = &filterBlock;
    table[NodeType::Filter].processVoices = &filterVoices;
    // Filter has this hook beside its block and voice forms. Delay is not in the list because its
    // own hook wraps monoGated to follow the tail.
    for (int type : { NodeType::Filter, NodeType::Compressor, NodeType::Oscilloscope, NodeType::Chorus })
        table[type].processSample = &monoGated;

    table[NodeType::Delay].prepare = &prepareDelay;
    table[NodeType::Delay].transfer = &transferDelayLine;
    table[NodeType::Delay].reset = &clearDelayLine;
    table[NodeType::Delay].processSample = &delay;
    table[NodeType::Delay].isRinging = &delayRinging;
    table[NodeType::Delay].tailLevel = &delayTailLevel;
    table[NodeType::Delay].longestHold = &delayLongestHold;
    table[NodeType::Delay].skipSilence = &delaySkipSilence;
    table[NodeType::Chorus].prepare = &prepareChorus;
    table[NodeType::Chorus].transfer = &transferChorusLine;
    table[NodeType::Chorus].reset = &clearChorusLine;

    table[NodeType::Panner].processSample = &panner;
    // The panner reads slots.smoothed, so it needs this flag.
    table[NodeType::Panner].smoothsSlots = true;

    // Chorus gets its own signature below, and Delay gets none: it reports its state through the
    // ringing, tail and hold hooks above.
    for (int type : { NodeType::Gain, NodeType::Filter, NodeType::WaveShaper, NodeType::Panner, NodeType::Compressor,
                      NodeType::Distortion, NodeType::Oscilloscope })
        table[type].restSignature = &classicRestSignature;
    table[NodeType::Oscilloscope].skipRest = &oscilloscopeSkipRest;
    table[NodeType::Chorus].restSignature = &chorusRestSignature;
    table[NodeType::Chorus].linesSilent = &chorusLineSilent;
    table[NodeType::Chorus].skipRest = &chorusSkipRest;
}
} // namespace lumivarex

/*
 * Connects effect nodes to their sound engines: fillRows writes one row of function pointers per
 * node type, and through that row an engine is made, fed, run, moved and skipped over silence.
 * Control comes in as raw float slots; an apply function compares them with the cache of the last
 * values taken, and limits and hands them to the engine only when they differ. Audio then passes
 * sample by sample through the engine, which KFamilyEngines owns inside the NodeProcessor. A node
 * has to be prepared before its block and sample functions run, since these use the engine without
 * a null check. Whatever replaces or prepares an engine also invalidates its cache, so that the
 * next apply hands over the settings again.
 */
#include "dsp/KFamilyNodes.h"

#include "dsp/NodeProcessor.h"
#include "dsp/blocks/OnePole.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace lumivarex
{
namespace
{
constexpr int numSlots = KFamilyEngines::numSlots;
// Marks a cache as unset where an ordinary number could equal a real slot value: NaN compares
// unequal to everything, itself included.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// Linear level, 60 dB below 1.0; a tail at or under it no longer counts as ringing.
constexpr double ringingLevel = 0.001;

/** clamp() that maps a NaN slot to the low end, so a bad value cannot reach an engine. */
inline float limit (float v, float lo, float hi) noexcept
{
    // The order of the tests matters: a NaN fails v >= lo and falls through to lo, so limit (NaN,
    // 20, 20000) gives 20.
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

/** Nearest integer (halves to even), limited to lo..hi; NaN gives lo. */
inline int roundLimit (float v, int lo, int hi) noexcept
{
    if (! (v == v))
        return lo;
    // Limiting comes before the conversion because a float outside int's range has no defined
    // result as an int. With 0..9, 2.5 gives 2, 3.5 gives 4 and 1e12 gives 9.
    const float r = std::nearbyint (limit (v, static_cast<float> (lo), static_cast<float> (hi)));
    return static_cast<int> (r);
}

/** Whether the first `count` slots equal the cache (a NaN is never equal). */
inline bool sameSlots (const float* slots, const float* cache, int count = numSlots) noexcept
{
    // Effects that use fewer slots pass their own count, so movement in the others does not set
    // off an update. A slot holding NaN is stored as NaN and differs again next time: its node
    // hands the settings over at each call, with limit() still turning the NaN into a number.
    for (int i = 0; i < count; ++i)
        if (! (slots[i] == cache[i]))
            return false;
    return true;
}

// Copies numSlots values even for effects that compare fewer, so each cache array must have that
// many entries.
inline void store (const float* slots, float* cache) noexcept { std::copy (slots, slots + numSlots, cache); }

inline KFamilyEngines& engines (NodeProcessor& p) noexcept { return p.kEngines; }
inline const KFamilyEngines& engines (const NodeProcessor& p) noexcept { return p.kEngines; }

//======================================================================================
// Preparation: the engine object is made on the first (message-thread) preparation; a later
// preparation on the audio thread is allowed only when it needs no memory.

template <typename Engine>
bool needsMemory (const Engine& e, double sr) noexcept
{
    // An engine whose prepare can allocate has to be listed in one of these branches. Anything
    // else is reported as needing no memory, and prepareEngine would then prepare it on the audio
    // thread.
    if constexpr (std::is_same_v<Engine, FdnReverb8> || std::is_same_v<Engine, SyncedDelay> || std::is_same_v<Engine, FdnReverb16>
                  || std::is_same_v<Engine, ModulatedChorus> || std::is_same_v<Engine, TanhSaturator>)
        return e.needsAllocation (sr);
    else if constexpr (std::is_same_v<Engine, SincFlanger> || std::is_same_v<Engine, KneeDynamics>)
        return e.needsAllocation();
    else
        return false;
}

// The member pointer picks the engine's unique_ptr and the type number picks its cache. Returns
// false, with engine and cache as they were, when memory is needed and mayAllocate is false; the
// call can then be repeated where allocation is allowed.
template <typename Engine, std::unique_ptr<Engine> KFamilyEngines::*member, int type>
bool prepareEngine (NodeProcessor& p, double sr, int, bool mayAllocate)
{
    auto& k = engines (p);
    auto& e = k.*member;
    if (e == nullptr)
    {
        if (! mayAllocate)
            return false;
        e = std::make_unique<Engine>();
        // A delay made after setDelayTempo was called starts from the tempo kept on the processor,
        // not from its own default.
        if constexpr (std::is_same_v<Engine, SyncedDelay>)
            e->setTempo (k.delayTempo);
    }
    // Asked before prepare touches anything: on refusal the engine stays prepared for the rate it
    // had.
    if (! mayAllocate && needsMemory (*e, sr))
        return false;
    e->prepare (sr);
    k.invalidateCache (type);   // a prepared engine takes every setting afresh
    return true;
}

// Does nothing before the first preparation. The settings cache is left alone, so the slots are
// not handed over again until one changes.
template <typename Engine, std::unique_ptr<Engine> KFamilyEngines::*member>
void resetEngine (NodeProcessor& p) noexcept
{
    if (auto& e = engines (p).*member)
        e->reset();
}

// Moves the engine with the sound it holds, without copying. An engine that the receiving
// processor already had is destroyed here, and the giving one is left with null, so it must be
// prepared again before it runs. The receiver's cache describes its former engine, hence the
// invalidation.
template <typename Engine, std::unique_ptr<Engine> KFamilyEngines::*member, int type>
void transferEngine (NodeProcessor& to, NodeProcessor& from)
{
    engines (to).*member = std::move (engines (from).*member);
    engines (to).invalidateCache (type);
}

template <int type>
void invalidate (NodeProcessor& p) noexcept
{
    engines (p).invalidateCache (type);
}

// The hooks most engines share: take the slots, then run the engine.
using ApplySettings = void (*) (NodeProcessor&) noexcept;

// Settings go in before updateBlock, so what the engine works out for the block already uses the
// current slots. IirFilterEngine, for one, makes its designs only there.
template <typename Engine, std::unique_ptr<Engine> KFamilyEngines::*member, ApplySettings apply>
void engineBlock (NodeProcessor& p, int n, const NodeRecord&, double) noexcept
{
    Engine& e = *(engines (p).*member);
    // The owner sets the tempo on the processor; the engine takes it when it runs.
    if constexpr (std::is_same_v<Engine, SyncedDelay>)
        if (e.getTempo() != engines (p).delayTempo)
            e.setTempo (engines (p).delayTempo);
    apply (p);
    // Some engines want the block length and others take no argument; the choice is made at
    // compile time from updateBlock's signature.
    if constexpr (std::is_invocable_v<decltype (&Engine::updateBlock), Engine&, int>)
        e.updateBlock (n);
    else
        e.updateBlock();
}

// Applies the settings per sample too, so a slot that moves inside a block reaches the engine's
// fields at once; while nothing moves this costs only the comparison with the cache. Values that
// an engine reads only in updateBlock still wait for the next block.
template <typename Engine, std::unique_ptr<Engine> KFamilyEngines::*member, ApplySettings apply>
StereoSample engineSample (NodeProcessor& p, StereoSample in, const NodeRecord&, double) noexcept
{
    apply (p);
    StereoSample out;
    (engines (p).*member)->process (in.left, in.right, out.left, out.right);
    return out;
}

template <typename Engine, std::unique_ptr<Engine> KFamilyEngines::*member>
bool engineRinging (const NodeProcessor& p, const NodeRecord&) noexcept
{
    const auto& e = engines (p).*member;
    // A node that has no engine yet cannot ring.
    return e != nullptr && e->getTailLevel() > ringingLevel;
}

/** The silence-skipping hooks of an engine with a tail level, a longest hold and a skip. */
template <typename Engine, std::unique_ptr<Engine> KFamilyEngines::*member>
void skipsSilence (NodeTypeHooks& row) noexcept
{
    // These three use the engine unchecked, unlike engineRinging and the rest hooks below, so they
    // may be called only on a prepared node.
    row.tailLevel = [] (const NodeProcessor& p) noexcept { return (engines (p).*member)->getTailLevel(); };
    row.longestHold = [] (const NodeProcessor& p) noexcept { return (engines (p).*member)->longestHold(); };
    row.skipSilence = [] (NodeProcessor& p, int n) noexcept { (engines (p).*member)->skipSilentSamples (n); };
}

/** The rest hooks of an engine without a tail measure: its signature stands for the slots it took. */
template <typename Engine, std::unique_ptr<Engine> KFamilyEngines::*member>
void restsOnSilence (NodeTypeHooks& row) noexcept
{
    // The signature comes from the engine alone: a slot change that has not been applied yet does
    // not show in it. Without an engine it is a constant 0.
    row.restSignature = [] (const NodeProcessor& p, const NodeRecord&) noexcept
    {
        const auto& e = engines (p).*member;
        return e != nullptr ? e->restSignature() : uint64_t (0);
    };
    // No engine means no lines that could hold sound, so the answer is true.
    row.linesSilent = [] (const NodeProcessor& p) noexcept
    {
        const auto& e = engines (p).*member;
        return e == nullptr || e->linesSilent();
    };
    // Moves on what runs by itself in the engine, as if n silent samples had been processed. For
    // IirFilterEngine this does nothing, as its state changes only with processing.
    row.skipRest = [] (NodeProcessor& p, const NodeRecord&, int n) noexcept
    {
        if (auto& e = engines (p).*member)
            e->skipSilentSamples (n);
    };
}

// Fills in the functions that are alike for all engines and returns the row for the rest. Member
// and type must belong to the same effect; the compiler cannot check it, and a mismatch would
// invalidate another effect's cache while this engine missed its settings after a preparation.
template <typename Engine, std::unique_ptr<Engine> KFamilyEngines::*member, int type>
NodeTypeHooks& engineRow (NodeTypeHooks* table) noexcept
{
    auto& row = table[type];
    row.prepare = &prepareEngine<Engine, member, type>;
    row.reset = &resetEngine<Engine, member>;
    row.invalidateCache = &invalidate<type>;
    row.transfer = &transferEngine<Engine, member, type>;
    return row;
}

//======================================================================================
// Reverb (6)

void applyReverbSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.reverbCache))
        return;
    // Slot 0 is left out on purpose of the parameters: it is the mix, which reverbSample reads
    // from the smoothed slots. It is still part of the comparison, so moving it hands over the
    // same parameters again.
    FdnReverb8::Parameters set;
    set.decaySeconds = limit (s[1], 0.2f, 60.0f);
    set.size = limit (s[2], 0.1f, 2.0f);
    set.preDelayMs = limit (s[3], 0.0f, 1.0e6f);
    set.highDamping = limit (s[4], 0.0f, 1.0f);
    set.lowDamping = limit (s[5], 0.0f, 1.0f);
    set.modDepthMs = limit (s[6], 0.0f, 10.0f);
    set.width = limit (s[7], 0.0f, 1.0f);
    k.reverb->setParameters (set);
    store (s, k.reverbCache);
}

// The network is fed the mean of both channels and returns a stereo wet signal, so input of equal
// size and opposite sign (0.4 and -0.4) feeds it 0. This node has no block function: its settings
// are taken here.
StereoSample reverbSample (NodeProcessor& p, StereoSample in, const NodeRecord&, double sr) noexcept
{
    auto& k = engines (p);
    applyReverbSettings (p);
    float wetL, wetR;
    k.reverb->process ((in.left + in.right) * 0.5f, wetL, wetR);

    // The exponentials are worked out only when the rate changes. The followers rise with a time
    // constant of 1 ms and fall with one of 250 ms: at 48 kHz the coefficients are about 0.0206
    // and 0.0000833 per sample.
    if (k.reverbCoeffRate != sr)
    {
        k.reverbAttack = static_cast<float> (1.0 - std::exp (-1.0 / (0.001 * sr)));
        k.reverbRelease = static_cast<float> (1.0 - std::exp (-1.0 / (0.25 * sr)));
        k.reverbCoeffRate = sr;
        // The network starts afresh at a new rate: a wet follower still holding the old one's
        // level would hold its first tail down.
        p.clearReverbFollowers();
    }
    // Input followers gate the wet signal; followers of the wet signal, as quick and as slow,
    // hold its level to the input's: the network sums eight lines and feeds them back, and a
    // held chord would build up in it to 20 dB over what came in. A reverb of the input, not a
    // gain stage; its tail still fades as the input's follower lets it.
    const float levels[4] = { std::fabs (in.left), std::fabs (in.right), std::fabs (wetL), std::fabs (wetR) };
    // Entries 0 and 1 follow the input's left and right, 2 and 3 the wet signal's; the gain loop
    // below relies on this layout.
    for (int c = 0; c < 4; ++c)
    {
        float& e = p.reverbEnvelope[c];
        // Moves a fraction of the way to the new level, quickly upwards and slowly downwards. From
        // 0 towards a level of 1 at 48 kHz, the first step reaches about 0.0206.
        e += (levels[c] - e) * (levels[c] > e ? k.reverbAttack : k.reverbRelease);
        e = sanitizeState (e);
    }
    float gain[2];
    for (int c = 0; c < 2; ++c)
    {
        const float input = p.reverbEnvelope[c], wet = p.reverbEnvelope[c + 2];
        // The first factor opens the gate in proportion up to an input level of 0.001: 0.0005
        // gives 0.5. The second brings a louder wet signal down to the input: input 0.1 and wet
        // 0.4 give 0.25. The division is reached only when wet exceeds the input level, which is
        // not negative, so it never divides by zero.
        gain[c] = std::clamp (input / 0.001f, 0.0f, 1.0f) * (wet > input ? input / wet : 1.0f);
    }
    // The smoothed slot is used so that turning the mix does not step. The gains act on the wet
    // part alone; the dry part keeps its level of 1 - m.
    const float m = limit (p.slots.smoothed[0], 0.0f, 1.0f);
    return { (1.0f - m) * in.left + m * wetL * gain[0], (1.0f - m) * in.right + m * wetR * gain[1] };
}

//======================================================================================
// Delay - K (10)

void applyDelayKSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.delayCache))
        return;
    SyncedDelay& e = *k.delay;
    e.timeSeconds = limit (s[0], 0.0f, 5.0f);
    // Switch slots are on from 0.5 upwards; a NaN fails the comparison and reads as off.
    e.sync = s[1] >= 0.5f;
    // The slot is an index stored as a float: 3.6 selects 4, and 12 is held at 9.
    e.division = roundLimit (s[2], 0, 9);
    e.feedback = limit (s[3], 0.0f, 1.0f);
    e.pan = limit (s[4], -1.0f, 1.0f);
    e.pingPong = s[5] >= 0.5f;
    e.duck = limit (s[6], 0.0f, 1.0f);
    e.mix = limit (s[7], 0.0f, 1.0f);
    store (s, k.delayCache);
}

//======================================================================================
// Reverb - K (11)

void applyReverbKSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.reverbKCache))
        return;
    // The mix goes to the engine here, unlike in the first reverb, where reverbSample blends dry
    // and wet itself.
    FdnReverb16& e = *k.reverbK;
    e.size = limit (s[0], 0.0f, 1.0f);
    e.decay = limit (s[1], 0.0f, 1.0f);
    e.damping = limit (s[2], 0.0f, 1.0f);
    e.width = limit (s[3], 0.0f, 1.0f);
    e.spread = limit (s[4], 0.0f, 1.0f);
    e.mix = limit (s[5], 0.0f, 1.0f);
    store (s, k.reverbKCache);
}

//======================================================================================
// Stereo - K (12)

void applyStereoKSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    StereoUtility& e = *k.stereo;
    const float* s = p.slots.params;
    // Each slot has its own cached value, so moving the balance does not write the width again,
    // and the other way round. The negated comparison also takes in a NaN, which limit() turns
    // into the low end.
    if (! (s[0] == k.stereoCachedP0))
    {
        e.widthParam = limit (s[0], 0.0f, 1.0f);
        // The control's 0..1 is spread over 0..2: 0.5 gives a target of 1.
        e.widthTarget = 2.0f * e.widthParam;
        k.stereoCachedP0 = s[0];
    }
    if (! (s[1] == k.stereoCachedP1))
    {
        e.balanceParam = e.balanceTarget = limit (s[1], -1.0f, 1.0f);
        k.stereoCachedP1 = s[1];
    }
    // Rounded before it is compared, so 1.8 and 2.2 are both mode 2 and cause no update. The wide
    // limits keep the conversion to int defined, and a NaN selects mode 0.
    const int m = (s[2] == s[2]) ? static_cast<int> (std::nearbyint (limit (s[2], -1000.0f, 1000.0f))) : 0;
    if (m != k.stereoCachedMode)
    {
        // The engine gets the clamped mode while the cache keeps the unclamped number: a slot of 7
        // sets mode 5 and is remembered as 7, so it is not handed over again.
        e.mode = std::clamp (m, 0, 5);
        k.stereoCachedMode = m;
    }
}

// Takes the settings only; no update function of the engine is called at the block's start.
void stereoKBlock (NodeProcessor& p, int, const NodeRecord&, double) noexcept { applyStereoKSettings (p); }

//======================================================================================
// 3-Band EQ - K (13)

void applyThreeBandEqKSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.eqCache, 5))
        return;
    ThreeBandShelfEq& e = *k.eq;
    e.lowGainDb = limit (s[0], -25.0f, 25.0f);
    e.midGainDb = limit (s[1], -25.0f, 25.0f);
    e.highGainDb = limit (s[2], -25.0f, 25.0f);
    // The two ranges overlap between 500 and 1000 Hz, and neither limit looks at the other
    // frequency.
    e.lowFreqHz = limit (s[3], 20.0f, 1000.0f);
    e.highFreqHz = limit (s[4], 500.0f, 20000.0f);
    store (s, k.eqCache);
}

//======================================================================================
// Chorus - K (14)

void applyChorusKSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.chorusCache, 6))
        return;
    ModulatedChorus& e = *k.chorus;
    // The slot is in milliseconds and the engine works in seconds: 7 becomes 0.007.
    e.delaySec = limit (s[0], 0.5f, 30.0f) * 0.001f;
    e.rateHz = limit (s[1], 0.05f, 10.0f);
    e.depth = limit (s[2], 0.0f, 1.0f);
    e.spread = limit (s[3], 0.0f, 1.0f);
    e.mix = limit (s[4], 0.0f, 1.0f);
    // Two voice counts exist: anything below 3, and a NaN, gives 2; from 3 upwards it is 4.
    e.voices = s[5] >= 3.0f ? 4 : 2;
    store (s, k.chorusCache);
}

//======================================================================================
// Compressor - K (16)

void applyCompressorKSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.compressorCache))
        return;
    RmsCompressor& e = *k.compressor;
    // Rounding gives the detector a whole number from 0 to 2, so 1.4 selects 1.
    e.detector = roundLimit (s[0], 0, 2);
    e.attackMs = limit (s[1], 1.0f, 30.0f);
    e.releaseSec = limit (s[2], 0.01f, 1.99526f);
    e.threshold = limit (s[3], 0.0f, 1.0f);
    e.ratioControl = limit (s[4], 0.0f, 2.0f);
    e.makeup = limit (s[5], 0.0f, 2.0f);
    e.mix = limit (s[7], 0.0f, 1.0f);
    store (s, k.compressorCache);
}

//======================================================================================
// Distortion - K (17)

void applyDistortionKSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.distortionCache))
        return;
    OversampledDistortion& e = *k.distortion;
    e.drive = limit (s[0], 0.0f, 15.0f);
    e.bias = limit (s[1], -1.0f, 1.0f);
    e.asymmetry = limit (s[2], 0.0f, 1.0f);
    // The curve is chosen by whole number, so a slot moving from 2.6 to 3.4 stays on curve 3.
    e.curve = roundLimit (s[3], 0, 5);
    e.envelopeAmount = limit (s[4], 0.0f, 1.0f);
    e.mix = limit (s[5], 0.0f, 1.0f);
    store (s, k.distortionCache);
}

// The engine works in place on the by-value copy of the input, so that copy is also the result;
// engineSample expects separate outputs and does not fit. Without a sample rate the input passes
// through unchanged.
StereoSample distortionKSample (NodeProcessor& p, StereoSample in, const NodeRecord&, double) noexcept
{
    applyDistortionKSettings (p);
    OversampledDistortion& e = *engines (p).distortion;
    if (e.getSampleRate() <= 0.0)
        return in;
    e.process (in.left, in.right);
    return in;
}

//======================================================================================
// Dynamics - K (18)

void applyDynamicsKSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.dynamicsCache))
        return;
    // The two thresholds are limited separately, so nothing here keeps the low one below the high
    // one.
    KneeDynamics& e = *k.dynamics;
    e.inputGainDb = limit (s[0], -24.0f, 24.0f);
    e.outputGainDb = limit (s[1], -24.0f, 24.0f);
    e.lowThresholdDb = limit (s[2], -80.0f, 0.0f);
    e.lowRatio = limit (s[3], 0.0f, 30.0f);
    e.highThresholdDb = limit (s[4], -80.0f, 0.0f);
    e.compressAmount = limit (s[5], 0.0f, 1.0f);
    e.kneeDb = limit (s[6], 0.0f, 24.0f);
    e.mix = limit (s[7], 0.0f, 1.0f);
    store (s, k.dynamicsCache);
}

//======================================================================================
// Faturator - K (19)

void applyFaturatorKSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.saturatorCache, 5))
        return;
    TanhSaturator& e = *k.saturator;
    e.drive = limit (s[0], 0.0f, 1.0f);
    e.noise = limit (s[1], 0.0f, 1.0f);
    e.tone = limit (s[2], -1.0f, 1.0f);
    e.width = limit (s[3], 0.0f, 1.0f);
    e.mix = limit (s[4], 0.0f, 1.0f);
    // Called once all five fields are written, so that the targets belong to one consistent set of
    // slots.
    e.setTargets();
    store (s, k.saturatorCache);
}

// This engine has a tone update in place of the updateBlock that engineBlock would call. The slots
// are applied first so that the update works with the current tone.
void faturatorKBlock (NodeProcessor& p, int, const NodeRecord&, double) noexcept
{
    applyFaturatorKSettings (p);
    engines (p).saturator->updateTone();
}

//======================================================================================
// Filter - K (20)

void applyFilterKSettings (NodeProcessor& p) noexcept
{
    // Writes plain fields only; the design follows in the engine's updateBlock. After a
    // preparation the engine has forgotten its last settings, so that block's design is heard at
    // once, without a glide.
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.filterCache, 5))
        return;
    IirFilterEngine& e = *k.filter;
    // The numbers match IirFilterEngine::Mode: 2.6 rounds to 3, the notch.
    e.mode = roundLimit (s[0], 0, 6);
    // The engine lowers this further to 0.49 of the sample rate: at 32 kHz, 20000 becomes 15680.
    e.frequency = limit (s[1], 20.0f, 20000.0f);
    e.q = limit (s[2], 0.5f, 36.0f);
    e.gainDb = limit (s[3], -12.0f, 12.0f);
    e.sections = roundLimit (s[4], 1, IirFilterEngine::maxSections);
    store (s, k.filterCache);
}

// Stands in for engineSample because this engine's function is called processSample. A setting
// that changes within a block is stored here but not heard before the next updateBlock.
StereoSample filterKSample (NodeProcessor& p, StereoSample in, const NodeRecord&, double) noexcept
{
    applyFilterKSettings (p);
    StereoSample out;
    engines (p).filter->processSample (in.left, in.right, out.left, out.right);
    return out;
}

//======================================================================================
// Flanger - K (21)

void applyFlangerKSettings (NodeProcessor& p) noexcept
{
    auto& k = engines (p);
    const float* s = p.slots.params;
    if (sameSlots (s, k.flangerCache))
        return;
    SincFlanger& e = *k.flanger;
    // Delay and depth slots are in milliseconds, and the engine takes seconds: 2.5 becomes 0.0025.
    e.baseDelaySec = limit (s[0], 0.1f, 10.0f) * 0.001f;
    e.depthSec = limit (s[1], 0.0f, 10.0f) * 0.001f;
    e.rateHz = limit (s[2], 0.1f, 10.0f);
    e.stereoPhase = limit (s[3], -1.0f, 1.0f);
    e.shiftHz = limit (s[4], -10.0f, 10.0f);
    // Held just short of 1 in either direction, because a loop that returns its full signal does
    // not die away.
    e.feedback = limit (s[5], -0.999f, 0.999f);
    e.mix = limit (s[6], 0.0f, 1.0f);
    e.shiftMode = s[7] >= 0.5f;
    store (s, k.flangerCache);
}

} // namespace

//======================================================================================

KFamilyEngines::KFamilyEngines() noexcept
{
    // Marks the caches unset before any comparison reads them. A new node type has to be added
    // here, in invalidateCache and in fillRows.
    for (int type : { NodeType::Reverb, NodeType::DelayK, NodeType::ReverbK, NodeType::StereoK, NodeType::ThreeBandEqK,
                      NodeType::ChorusK, NodeType::CompressorK, NodeType::DistortionK, NodeType::DynamicsK,
                      NodeType::FaturatorK, NodeType::FilterK, NodeType::FlangerK })
        invalidateCache (type);
}

// Defaulted at this point because deleting through unique_ptr needs the complete engine types,
// which are known here.
KFamilyEngines::~KFamilyEngines() = default;
KFamilyEngines::KFamilyEngines (KFamilyEngines&&) noexcept = default;
KFamilyEngines& KFamilyEngines::operator= (KFamilyEngines&&) noexcept = default;

// Zero, a negative tempo and a NaN all fail the comparison and give the default tempo. engineBlock
// notices the difference and passes it on.
void KFamilyEngines::setDelayTempo (double bpm) noexcept
{
    // Only the processor's own value: the engine may be made or freed on the message thread
    // meanwhile, and takes the tempo at its next block.
    delayTempo = bpm > 0.0 ? bpm : SyncedDelay::defaultTempo;
}

// Overwrites what was remembered, not the engine's own settings: these stay in force until the
// next apply call finds a difference. Types without a cache here are ignored.
void KFamilyEngines::invalidateCache (int type) noexcept
{
    float* cache = nullptr;
    float unset = -1.0f;
    switch (type)
    {
        case NodeType::Reverb: cache = reverbCache; break;
        case NodeType::DelayK: cache = delayCache; break;
        case NodeType::ReverbK: cache = reverbKCache; break;
        case NodeType::ThreeBandEqK: cache = eqCache; break;
        case NodeType::ChorusK: cache = chorusCache; break;
        case NodeType::CompressorK: cache = compressorCache; break;
        case NodeType::DistortionK: cache = distortionCache; break;
        // These slots include decibel values that are often negative, so a plain number could pass
        // for a real setting; NaN never matches.
        case NodeType::DynamicsK: cache = dynamicsCache; unset = nan; break;
        case NodeType::FaturatorK: cache = saturatorCache; break;
        case NodeType::FilterK: cache = filterCache; break;
        case NodeType::FlangerK: cache = flangerCache; break;
        // Stereo remembers two floats and a whole number instead of an array, so it returns before
        // the shared fill.
        case NodeType::StereoK:
            stereoCachedP0 = stereoCachedP1 = -1.0f;
            stereoCachedMode = -1;
            return;
        default: return;
    }
    std::fill (cache, cache + numSlots, unset);
}

// The table must reach up to the highest type number used here. Engines with a tail level get the
// tail hooks, the others the rest hooks, and a row is complete only with its own block and sample
// functions added.
void KFamilyHooks::fillRows (NodeTypeHooks* table) noexcept
{
    using K = KFamilyEngines;

    auto& reverb = engineRow<FdnReverb8, &K::reverb, NodeType::Reverb> (table);
    reverb.processSample = &reverbSample;
    reverb.isRinging = &engineRinging<FdnReverb8, &K::reverb>;
    // Needed by reverbSample, which reads its mix from the smoothed slots.
    reverb.smoothsSlots = true;
    skipsSilence<FdnReverb8, &K::reverb> (reverb);
    // Replaces the function that skipsSilence has just set, so it has to come after that call:
    // besides the network, the four followers must move on too.
    reverb.skipSilence = [] (NodeProcessor& p, int n) noexcept
    {
        engines (p).reverb->skipSilentSamples (n);
        // The followers that gate and hold the wet signal fall as silence lets them.
        const auto fall = static_cast<float> (std::pow (1.0 - engines (p).reverbRelease, n));
        // With silent input each sample multiplies a follower by 1 - release, so n samples come to
        // that factor to the power n. At 48 kHz, 12000 samples leave about 0.37 of the level.
        for (float& e : p.reverbEnvelope)
            e = sanitizeState (e * fall);
    };

    auto& delay = engineRow<SyncedDelay, &K::delay, NodeType::DelayK> (table);
    delay.beginBlock = &engineBlock<SyncedDelay, &K::delay, &applyDelayKSettings>;
    delay.processSample = &engineSample<SyncedDelay, &K::delay, &applyDelayKSettings>;
    delay.isRinging = &engineRinging<SyncedDelay, &K::delay>;
    // The tail hooks set here report the level and the longest hold, so a delay can be skipped
    // while its line still carries an echo to come.
    skipsSilence<SyncedDelay, &K::delay> (delay);

    auto& reverbK = engineRow<FdnReverb16, &K::reverbK, NodeType::ReverbK> (table);
    reverbK.beginBlock = &engineBlock<FdnReverb16, &K::reverbK, &applyReverbKSettings>;
    reverbK.processSample = &engineSample<FdnReverb16, &K::reverbK, &applyReverbKSettings>;
    reverbK.isRinging = &engineRinging<FdnReverb16, &K::reverbK>;
    skipsSilence<FdnReverb16, &K::reverbK> (reverbK);

    auto& stereo = engineRow<StereoUtility, &K::stereo, NodeType::StereoK> (table);
    stereo.beginBlock = &stereoKBlock;
    stereo.processSample = &engineSample<StereoUtility, &K::stereo, &applyStereoKSettings>;
    // From this row on the engines have no tail level: no ringing function is set, and rest is
    // judged by the signature and the lines.
    restsOnSilence<StereoUtility, &K::stereo> (stereo);

    auto& eq = engineRow<ThreeBandShelfEq, &K::eq, NodeType::ThreeBandEqK> (table);
    eq.beginBlock = &engineBlock<ThreeBandShelfEq, &K::eq, &applyThreeBandEqKSettings>;
    eq.processSample = &engineSample<ThreeBandShelfEq, &K::eq, &applyThreeBandEqKSettings>;
    restsOnSilence<ThreeBandShelfEq, &K::eq> (eq);

    auto& chorus = engineRow<ModulatedChorus, &K::chorus, NodeType::ChorusK> (table);
    chorus.beginBlock = &engineBlock<ModulatedChorus, &K::chorus, &applyChorusKSettings>;
    chorus.processSample = &engineSample<ModulatedChorus, &K::chorus, &applyChorusKSettings>;
    restsOnSilence<ModulatedChorus, &K::chorus> (chorus);

    auto& compressor = engineRow<RmsCompressor, &K::compressor, NodeType::CompressorK> (table);
    compressor.beginBlock = &engineBlock<RmsCompressor, &K::compressor, &applyCompressorKSettings>;
    compressor.processSample = &engineSample<RmsCompressor, &K::compressor, &applyCompressorKSettings>;
    restsOnSilence<RmsCompressor, &K::compressor> (compressor);

    auto& distortion = engineRow<OversampledDistortion, &K::distortion, NodeType::DistortionK> (table);
    distortion.beginBlock = &engineBlock<OversampledDistortion, &K::distortion, &applyDistortionKSettings>;
    // The in-place variant, with its own check for a missing sample rate.
    distortion.processSample = &distortionKSample;
    restsOnSilence<OversampledDistortion, &K::distortion> (distortion);

    auto& dynamics = engineRow<KneeDynamics, &K::dynamics, NodeType::DynamicsK> (table);
    dynamics.beginBlock = &engineBlock<KneeDynamics, &K::dynamics, &applyDynamicsKSettings>;
    dynamics.processSample = &engineSample<KneeDynamics, &K::dynamics, &applyDynamicsKSettings>;
    restsOnSilence<KneeDynamics, &K::dynamics> (dynamics);

    auto& saturator = engineRow<TanhSaturator, &K::saturator, NodeType::FaturatorK> (table);
    // Uses its own block function for the tone update, while the sample function is the shared
    // one.
    saturator.beginBlock = &faturatorKBlock;
    saturator.processSample = &engineSample<TanhSaturator, &K::saturator, &applyFaturatorKSettings>;
    restsOnSilence<TanhSaturator, &K::saturator> (saturator);

    auto& filter = engineRow<IirFilterEngine, &K::filter, NodeType::FilterK> (table);
    filter.beginBlock = &engineBlock<IirFilterEngine, &K::filter, &applyFilterKSettings>;
    // Only the sample function is special; the shared engineBlock runs the filter's updateBlock,
    // where new designs, glides and crossfades begin.
    filter.processSample = &filterKSample;
    restsOnSilence<IirFilterEngine, &K::filter> (filter);

    auto& flanger = engineRow<SincFlanger, &K::flanger, NodeType::FlangerK> (table);
    flanger.beginBlock = &engineBlock<SincFlanger, &K::flanger, &applyFlangerKSettings>;
    flanger.processSample = &engineSample<SincFlanger, &K::flanger, &applyFlangerKSettings>;
    restsOnSilence<SincFlanger, &K::flanger> (flanger);
}
} // namespace lumivarex

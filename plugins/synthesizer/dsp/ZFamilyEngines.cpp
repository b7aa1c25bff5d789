/*
 * Connects four heap-held engines to the node-type table through plain function pointers. fillRows
 * installs the hooks. A prepare hook creates the engine where allocation is allowed and gives it
 * the sample rate, the block hook copies record settings and parameter slots into it, and the
 * sample hook runs it. A hook that finds no engine does nothing harmful: audio passes through
 * unchanged until a prepare has succeeded. The equalizer also keeps a band hash and modulation
 * phases beside its engine, so unmodulated bands are copied only when they change.
 */
#include "dsp/ZFamilyEngines.h"

#include "dsp/LookaheadMaximizer.h"
#include "dsp/NodeProcessor.h"
#include "dsp/ParametricEqualizer.h"
#include "dsp/VintageCompressorEngine.h"
#include "dsp/VintageLimiterEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumivarex
{
// Defaulted here and not in the header, because destroying a unique_ptr needs the complete engine
// type and the header only declares the engines.
ZFamilyEngines::ZFamilyEngines() noexcept = default;
ZFamilyEngines::~ZFamilyEngines() = default;
ZFamilyEngines::ZFamilyEngines (ZFamilyEngines&&) noexcept = default;
ZFamilyEngines& ZFamilyEngines::operator= (ZFamilyEngines&&) noexcept = default;

namespace
{
/** x limited to lo..hi; a value that is not a number becomes lo. */
inline float limit (float x, float lo, float hi) noexcept { return x >= lo ? (x <= hi ? x : hi) : lo; }

//======================================================================================
// Band modulation of the equalizer

/** The curve at x (0..100), straight lines between its points. */
float evaluateLinear (const KnobModSettings& m, float x) noexcept
{
    // The curve needs at least one point, since points[0] is read without a check; left of it the
    // first y holds.
    const int n = m.usedPointCount();
    if (x <= m.points[0].x)
        return m.points[0].y;
    for (int k = 1; k < n; ++k)
    {
        const auto& a = m.points[k - 1];
        const auto& b = m.points[k];
        // All earlier points lie left of x here, so the first segment whose right end reaches x is
        // the right one. With points (0, 0) and (50, 100), x = 25 gives 0 + 100 * 25 / 50 = 50.
        // Where two points share an x, the earlier one answers at exactly that x.
        if (b.x >= x)
            return b.x > a.x ? a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x) : a.y;
    }
    return m.points[n - 1].y;
}

// 64-bit FNV-1a, fed one value at a time. The result depends on the order of the add calls, so the
// same fields must always be added in the same sequence.
struct FnvHash
{
    uint64_t h = 14695981039346656037ull;
    template <typename T>
    void add (const T& v) noexcept
    {
        // Hashes the stored bytes, not the numeric value: 0.0f and -0.0f give different hashes
        // although they compare equal. Pass scalars, because padding bytes inside a struct could
        // differ between equal objects.
        unsigned char bytes[sizeof (T)];
        std::memcpy (bytes, &v, sizeof (T));
        for (unsigned char c : bytes)
        {
            h ^= c;
            h *= 1099511628211ull;
        }
    }
};

//======================================================================================
// Hooks

template <typename Engine, std::unique_ptr<Engine> ZFamilyEngines::*member>
void transferEngine (NodeProcessor& to, NodeProcessor& from)
{
    // Only the pointer moves, so the engine keeps its state and address. The source is left
    // without an engine, and an engine the destination already held is destroyed here.
    to.zEngines.*member = std::move (from.zEngines.*member);
}

// Returns the existing engine, a new one if none exists and allocation is allowed, or null.
// Callers must treat null as "not ready".
template <typename Engine>
Engine* ensureEngine (std::unique_ptr<Engine>& engine, bool mayAllocate)
{
    if (engine == nullptr && mayAllocate)
        engine = std::make_unique<Engine>();
    return engine.get();
}

// False means that there is no engine and this call was not allowed to create one. An engine that
// exists is prepared again without being replaced.
bool prepareEqualizer (NodeProcessor& p, double sr, int, bool mayAllocate)
{
    auto* e = ensureEngine (p.zEngines.equalizer, mayAllocate);
    if (e == nullptr)
        return false;
    e->prepare (sr);
    return true;
}

bool prepareMaximizer (NodeProcessor& p, double sr, int, bool mayAllocate)
{
    auto* e = ensureEngine (p.zEngines.maximizer, mayAllocate);
    if (e == nullptr)
        return false;
    e->prepare (sr);
    return true;
}

bool prepareCompressor (NodeProcessor& p, double sr, int, bool mayAllocate)
{
    auto* e = ensureEngine (p.zEngines.compressor, mayAllocate);
    if (e == nullptr)
        return false;
    e->prepare (sr);
    return true;
}

bool prepareLimiter (NodeProcessor& p, double sr, int, bool mayAllocate)
{
    auto* e = ensureEngine (p.zEngines.limiter, mayAllocate);
    if (e == nullptr)
        return false;
    // Unlike the other three, this engine can exist and still not be ready, because its storage
    // depends on the rate. Returning false below leaves it as it was last prepared; when
    // allocation is allowed, storage is grown before prepare runs.
    if (! e->hasStorageFor (sr))
    {
        if (! mayAllocate)
            return false;   // a higher rate needs longer windows: wait for the message thread
        e->allocateFor (sr);
    }
    e->prepare (sr);
    return true;
}

void equalizerBlock (NodeProcessor& p, int n, const NodeRecord& r, double sr) noexcept
{
    auto& z = p.zEngines;
    if (z.equalizer == nullptr)
        return;
    z.eqBandModPresent = r.bandKnobModCount != 0;
    // Settings go in before updateBlock, so that the engine's block update works on this block's
    // values.
    ZFamilyHooks::applyEqualizerZSettings (p, sr, r, n);
    z.equalizer->updateBlock();
}

StereoSample equalizerSample (NodeProcessor& p, StereoSample in, const NodeRecord& r, double) noexcept
{
    auto* eq = p.zEngines.equalizer.get();
    if (eq == nullptr)
        return in;
    // Under modulation the slots are read again for each sample. Only these three values follow at
    // that speed; the bands change once per block in applyEqualizerZSettings.
    if (p.modulationActive && eq->isPrepared())
    {
        const float* slot = p.getParams();
        // Uses the same fallback and limits as applyEqualizerZSettings; if the two differed, the
        // value would jump at block starts. A slot at or below 0 selects the record's value, and a
        // slot of 250 becomes 200.
        eq->boostFlattenPct = std::clamp (slot[0] > 0.0f ? slot[0] : r.boostFlattenPct, 0.0f, 200.0f);
        eq->narrowWidenPct = std::clamp (slot[1] > 0.0f ? slot[1] : r.narrowWidenPct, 0.0f, 200.0f);
        // Gain may be negative, so the test is for non-zero and not for positive: slot -6 gives -6
        // dB, while slot 0 takes the record's gain.
        eq->setOutputGainTarget (std::clamp (slot[3] != 0.0f ? slot[3] : r.outputGainDb, -24.0f, 24.0f));
    }
    eq->processSample (in.left, in.right);
    return in;
}

void maximizerBlock (NodeProcessor& p, int, const NodeRecord& r, double sr) noexcept
{
    if (p.zEngines.maximizer == nullptr)
        return;
    ZFamilyHooks::applyMaximizerZSettings (p, sr, r);
    p.zEngines.maximizer->updateBlock();
}

StereoSample maximizerSample (NodeProcessor& p, StereoSample in, const NodeRecord& r, double sr) noexcept
{
    auto* e = p.zEngines.maximizer.get();
    if (e == nullptr)
        return in;
    // Applied before every sample whether or not modulation is active, so applySettings runs at
    // audio rate for this engine and its cost counts per sample.
    ZFamilyHooks::applyMaximizerZSettings (p, sr, r);
    e->processSample (in.left, in.right);
    return in;
}

// This engine has no separate block update; applying the settings is the whole block step.
void compressorBlock (NodeProcessor& p, int, const NodeRecord& r, double sr) noexcept
{
    if (p.zEngines.compressor != nullptr)
        ZFamilyHooks::applyVintageCompressorZSettings (p, sr, r);
}

StereoSample compressorSample (NodeProcessor& p, StereoSample in, const NodeRecord& r, double sr) noexcept
{
    auto* e = p.zEngines.compressor.get();
    if (e == nullptr)
        return in;
    // Without modulation the settings from compressorBlock hold for the whole block, which saves
    // rebuilding them for each sample.
    if (p.modulationActive)
        ZFamilyHooks::applyVintageCompressorZSettings (p, sr, r);
    e->processSample (in.left, in.right);
    return in;
}

void limiterBlock (NodeProcessor& p, int, const NodeRecord& r, double sr) noexcept
{
    if (p.zEngines.limiter == nullptr)
        return;
    ZFamilyHooks::applyVintageLimiterZSettings (p, sr, r);
    p.zEngines.limiter->updateBlock();
}

StereoSample limiterSample (NodeProcessor& p, StereoSample in, const NodeRecord& r, double sr) noexcept
{
    auto* e = p.zEngines.limiter.get();
    if (e == nullptr)
        return in;
    // Modulated settings are applied per sample, but updateBlock still runs only at the start of
    // the block.
    if (p.modulationActive)
        ZFamilyHooks::applyVintageLimiterZSettings (p, sr, r);
    e->processSample (in.left, in.right);
    return in;
}

// Resets the engine alone; the band signature and the modulation phases in zEngines stay as they
// are.
void resetEqualizer (NodeProcessor& p)
{
    if (p.zEngines.equalizer != nullptr)
        p.zEngines.equalizer->reset();
}
void resetMaximizer (NodeProcessor& p)
{
    if (p.zEngines.maximizer != nullptr)
        p.zEngines.maximizer->reset();
}
void resetCompressor (NodeProcessor& p)
{
    if (p.zEngines.compressor != nullptr)
        p.zEngines.compressor->reset();
}
void resetLimiter (NodeProcessor& p)
{
    if (p.zEngines.limiter != nullptr)
        p.zEngines.limiter->reset();
}
// Forgets the last copied bands, so the next applyEqualizerZSettings copies them even if the
// record has not changed.
void invalidateEqualizer (NodeProcessor& p) { p.zEngines.eqBandSignature = ZFamilyEngines::noSignature; }

// Rest on silence: each engine's own state stands for the settings it took from the record.
template <typename Engine, std::unique_ptr<Engine> ZFamilyEngines::*member>
uint64_t engineRestSignature (const NodeProcessor& p, const NodeRecord&) noexcept
{
    const auto* e = (p.zEngines.*member).get();
    // A missing engine reports the constant 0, so its signature does not change from call to call.
    return e != nullptr ? e->restSignature() : 0;
}

template <typename Engine, std::unique_ptr<Engine> ZFamilyEngines::*member>
bool engineLinesSilent (const NodeProcessor& p) noexcept
{
    const auto* e = (p.zEngines.*member).get();
    // Without an engine there are no lines that could still hold sound, so the answer is true.
    return e == nullptr || e->linesSilent();
}

template <typename Engine, std::unique_ptr<Engine> ZFamilyEngines::*member>
void engineSkipRest (NodeProcessor& p, const NodeRecord&, int n) noexcept
{
    if (auto* e = (p.zEngines.*member).get())
        e->skipSilentSamples (n);
}
} // namespace

//======================================================================================

void ZFamilyHooks::fillRows (NodeTypeHooks* table) noexcept
{
    auto& eq = table[NodeType::EqualizerZ];
    // The template arguments select the engine type and its member in ZFamilyEngines, so one
    // template yields a plain function pointer for each row. Type and member must belong together.
    eq.transfer = &transferEngine<ParametricEqualizer, &ZFamilyEngines::equalizer>;
    eq.prepare = &prepareEqualizer;
    eq.beginBlock = &equalizerBlock;
    eq.processSample = &equalizerSample;
    eq.reset = &resetEqualizer;
    eq.invalidateCache = &invalidateEqualizer;
    // This row does not assign linesSilent or skipRest; both keep what the table already held.
    eq.restSignature = &engineRestSignature<ParametricEqualizer, &ZFamilyEngines::equalizer>;

    auto& mz = table[NodeType::MaximizerZ];
    mz.transfer = &transferEngine<LookaheadMaximizer, &ZFamilyEngines::maximizer>;
    mz.prepare = &prepareMaximizer;
    mz.beginBlock = &maximizerBlock;
    mz.processSample = &maximizerSample;
    mz.reset = &resetMaximizer;
    mz.restSignature = &engineRestSignature<LookaheadMaximizer, &ZFamilyEngines::maximizer>;
    mz.linesSilent = &engineLinesSilent<LookaheadMaximizer, &ZFamilyEngines::maximizer>;
    mz.skipRest = &engineSkipRest<LookaheadMaximizer, &ZFamilyEngines::maximizer>;

    auto& vc = table[NodeType::VintageCompressorZ];
    vc.transfer = &transferEngine<VintageCompressorEngine, &ZFamilyEngines::compressor>;
    vc.prepare = &prepareCompressor;
    vc.beginBlock = &compressorBlock;
    vc.processSample = &compressorSample;
    vc.reset = &resetCompressor;
    vc.restSignature = &engineRestSignature<VintageCompressorEngine, &ZFamilyEngines::compressor>;
    // linesSilent is not assigned for this type, unlike for the maximizer and the limiter.
    vc.skipRest = &engineSkipRest<VintageCompressorEngine, &ZFamilyEngines::compressor>;

    auto& vl = table[NodeType::VintageLimiterZ];
    vl.transfer = &transferEngine<VintageLimiterEngine, &ZFamilyEngines::limiter>;
    vl.prepare = &prepareLimiter;
    vl.beginBlock = &limiterBlock;
    vl.processSample = &limiterSample;
    vl.reset = &resetLimiter;
    vl.restSignature = &engineRestSignature<VintageLimiterEngine, &ZFamilyEngines::limiter>;
    vl.linesSilent = &engineLinesSilent<VintageLimiterEngine, &ZFamilyEngines::limiter>;
    vl.skipRest = &engineSkipRest<VintageLimiterEngine, &ZFamilyEngines::limiter>;
}

uint64_t ZFamilyHooks::bandSignature (const NodeRecord& r) noexcept
{
    FnvHash h;
    const int count = r.usedBandCount();
    // Bands past the count are not hashed, so editing one causes no copy. Raising the count
    // changes the hash, and the copy then takes in all bands.
    h.add (count);
    for (int i = 0; i < count; ++i)
    {
        const auto& b = r.bands[i];
        // Fields are added singly to keep padding out of the hash. A new band field that affects
        // the sound must be added here too, or editing it alone will not reach the engine while no
        // modulation is in use.
        h.add (b.enabled); h.add (b.shape); h.add (b.freqHz); h.add (b.gainDb); h.add (b.q); h.add (b.route);
        h.add (b.saturationEnable); h.add (b.saturationAmount); h.add (b.saturationAsymmetry); h.add (b.solo);
        h.add (b.dynamicEnable); h.add (b.dynamicThresholdDb); h.add (b.dynamicAttackMs);
        h.add (b.dynamicReleaseMs); h.add (b.dynamicRatio);
    }
    return h.h;
}

void ZFamilyHooks::applyEqualizerZSettings (NodeProcessor& p, double sr, const NodeRecord& r, int blockLength) noexcept
{
    auto& z = p.zEngines;
    auto* eq = z.equalizer.get();
    if (eq == nullptr)
        return;

    // These values are set on every call, ahead of the signature check, so they take effect even
    // when the bands are unchanged.
    eq->bypassed = r.bypassed;
    eq->channelMode = r.channelMode;
    const float* slot = p.getParams();
    eq->boostFlattenPct = std::clamp (slot[0] > 0.0f ? slot[0] : r.boostFlattenPct, 0.0f, 200.0f);
    eq->narrowWidenPct = std::clamp (slot[1] > 0.0f ? slot[1] : r.narrowWidenPct, 0.0f, 200.0f);
    eq->setOutputGainTarget (std::clamp (slot[3] != 0.0f ? slot[3] : r.outputGainDb, -24.0f, 24.0f));

    // Offsets of the band modulations, per band and field (fields 1..9).
    float offsets[ParametricEqualizer::numBands][9] {};
    const int modCount = r.usedBandKnobModCount();
    for (int i = 0; i < modCount; ++i)
    {
        const auto& mod = r.bandKnobMods[i];
        const auto& m = mod.settings;
        // Keeps the indices inside offsets, which relies on numBands being at least 8, and keeps a
        // zero or NaN rate out of the division. A skipped modulation does not advance its phase.
        if (mod.bandIdx > 7 || mod.field < 1 || mod.field > 9 || ! m.isActive() || ! (sr > 0.0))
            continue;
        // The phase belongs to the position in the record's list, not to the band or field, so
        // reordering the list swaps phases. The list must not exceed numBandModPhases entries.
        float& phase = z.eqBandModPhases[i];
        // Advances by the share of the interval this block covers: 480 samples at 48000 Hz with an
        // interval of 1000 ms add 0.01.
        phase += static_cast<float> (blockLength / (m.intervalMs * 0.001 * sr));
        // An LFO wraps, so 1.03 becomes 0.03; other types stop at 1 and hold the curve's value at
        // x = 100.
        phase = m.type == KnobModSettings::typeLfo ? phase - std::floor (phase) : std::min (phase, 1.0f);
        const float value = evaluateLinear (m, 100.0f * phase);
        // Maps the curve's 0..100 to -1..1 before weighting: 50 gives no offset, and 75 with
        // weight 0.5 gives 0.25. Modulations of the same field add up, so the sum can pass 1; the
        // limits below contain it.
        offsets[mod.bandIdx][mod.field - 1] += (value / 100.0f - 0.5f) * 2.0f * m.weight;
    }

    eq->bandCount = r.usedBandCount();
    // With modulations the bands are copied on every call. Clearing the signature in that case
    // makes the first call without them copy the plain record values, which removes the last
    // offsets from the engine.
    if (modCount == 0)
    {
        const uint64_t signature = bandSignature (r);
        if (signature == z.eqBandSignature)
            return;
        z.eqBandSignature = signature;
    }
    else
        z.eqBandSignature = ZFamilyEngines::noSignature;

    for (int b = 0; b < ParametricEqualizer::numBands; ++b)
    {
        // Works on a copy, so offsets never build up in the record. The limits also apply with
        // zero offsets and pull in record values that are out of range.
        EqZBand band = r.bands[b];
        const float* o = offsets[b];
        band.saturationAmount = limit (band.saturationAmount + 0.5f * o[0], 0.0f, 1.0f);
        band.saturationAsymmetry = limit (band.saturationAsymmetry + 0.5f * o[1], -1.0f, 1.0f);
        // For threshold, ratio and gain the factor is half the allowed range, so an offset of 1
        // either way from the middle reaches the ends: ratio 5.5 goes to 1 or 10.
        band.dynamicThresholdDb = limit (band.dynamicThresholdDb + 30.0f * o[2], -60.0f, 0.0f);
        band.dynamicRatio = limit (band.dynamicRatio + 4.5f * o[3], 1.0f, 10.0f);
        band.dynamicAttackMs = limit (band.dynamicAttackMs + 100.0f * o[4], 0.1f, 200.0f);
        band.dynamicReleaseMs = limit (band.dynamicReleaseMs + 500.0f * o[5], 1.0f, 1000.0f);
        band.gainDb = limit (band.gainDb + 18.0f * o[6], -18.0f, 18.0f);
        // Frequency and Q are scaled, not shifted, so equal offsets give equal ratios: 1000 Hz
        // becomes 4000 Hz at offset 1 and 250 Hz at -1.
        band.freqHz = limit (band.freqHz * std::exp2 (2.0f * o[7]), 20.0f, 20000.0f);
        band.q = limit (band.q * std::exp2 (2.0f * o[8]), 0.1f, 36.0f);
        eq->bands[b] = band;
    }
}

void ZFamilyHooks::applyMaximizerZSettings (NodeProcessor& p, double, const NodeRecord& r) noexcept
{
    auto* e = p.zEngines.maximizer.get();
    if (e == nullptr)
        return;
    const float* slot = p.getParams();
    LookaheadMaximizer::Settings s;
    // The slots are used directly, with no fallback to the record as in the equalizer, so a slot
    // of 0 really means 0. The slot order here must match the node's parameter order.
    s.thresholdDb = slot[0];
    s.ceilingDb = slot[1];
    s.character = slot[2];
    s.softClipMix = slot[3];
    s.outputGainDb = slot[4];
    s.transientAmount = slot[5];
    s.transientLinkPct = slot[6];
    s.sustainLinkPct = slot[7];
    s.maxCharacter = r.mz_maxCharacter;
    // Record values above the last supported index fall back to that index, so a mode of 7 becomes
    // 4.
    s.mode = std::min<int> (r.mz_mode, 4);
    s.subMode = std::min<int> (r.mz_ircIIIMode, 3);
    s.spectralStyle = std::min<int> (r.mz_spectralStyle, 2);
    s.softClipMode = std::min<int> (r.mz_softClipMode, 2);
    s.transientEnabled = r.mz_transientEnabled;
    s.preventIsp = r.mz_preventIsp;
    s.dcFilterEnabled = r.mz_dcFilterEnabled;
    s.softClipEnabled = r.mz_softClipEnabled;
    s.listen = r.mz_listen;
    s.bypassed = r.mz_bypassed;
    e->applySettings (s);
}

void ZFamilyHooks::applyVintageCompressorZSettings (NodeProcessor& p, double, const NodeRecord& r) noexcept
{
    auto* e = p.zEngines.compressor.get();
    if (e == nullptr)
        return;
    const float* slot = p.getParams();
    VintageCompressorEngine::Settings s;
    s.thresholdDb = slot[0];
    s.ratio = slot[1];
    s.attackMs = slot[2];
    s.releaseMs = slot[3];
    s.makeupGainDb = slot[4];
    s.character = slot[5];
    s.outputGainDb = slot[6];
    // The second threshold comes from slot 7, away from the first one in slot 0.
    s.thresholdDbR = slot[7];
    s.autoGainEnabled = r.vz_autoGainEnabled;
    s.thresholdLinked = r.vz_thresholdLinked;
    s.softSaturation = r.vz_softSaturation;
    s.dcFilterEnabled = r.vz_dcFilterEnabled;
    s.listen = r.vz_listen;
    s.bypassed = r.vz_bypassed;
    s.detectorSolo = r.vz_detectorSolo;
    s.kneeMode = r.vz_kneeMode;
    // The record must hold at least numDetectorBands entries in vz_b.
    for (int b = 0; b < VintageCompressorEngine::numDetectorBands; ++b)
        s.bands[b] = r.vz_b[b];
    s.meterViewMode = r.vz_meterViewMode;
    s.traceSpan = r.vz_traceSpan;
    e->applySettings (s);
}

void ZFamilyHooks::applyVintageLimiterZSettings (NodeProcessor& p, double, const NodeRecord& r) noexcept
{
    auto* e = p.zEngines.limiter.get();
    if (e == nullptr)
        return;
    const float* slot = p.getParams();
    VintageLimiterEngine::Settings s;
    // Only three slots feed this engine; everything else comes from the record.
    s.thresholdDb = slot[0];
    s.ceilingDb = slot[1];
    s.character = slot[2];
    s.mode = std::min<int> (r.vlz_mode, 2);
    s.truePeak = r.vlz_truePeak;
    s.dcFilterEnabled = r.vlz_dcFilterEnabled;
    s.bypassed = r.vlz_bypassed;
    s.listen = r.vlz_listen;
    s.linkThreshCeil = r.vlz_linkThreshCeil;
    e->applySettings (s);
}
} // namespace lumivarex

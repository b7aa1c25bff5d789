/*
 * Builds effect node records ready to be placed in a chain. Every factory goes through
 * makeBaseNode, which sets the id, the type and the mix-point flag over the record's defaults. The
 * factories with parameters then copy the caller's values into p through makeParamNode, while the
 * others rely on the defaults of their type's block. FX Split, the two harmony types and the FDN
 * reverb also copy named settings into p, so that both places start out equal.
 */
#include "graph/NodeFactories.h"

#include "graph/NodeType.h"

namespace lumivarex
{

namespace
{
// Everything not set here keeps its NodeRecord default: the node is enabled, p is all 0 and each
// block holds its own defaults.
NodeRecord makeBaseNode (int32_t type, bool useMixPoint)
{
    NodeRecord rec;
    rec.id = NodeUuid::generate();
    rec.type = type;
    rec.useMixPoint = useMixPoint;
    return rec;
}

// Copies values until either the caller's count or numTaken is reached: {1, 2, 3, 4} given to a
// type that takes 3 stores 1, 2 and 3. numTaken is the only bound on the write to p, so it must
// not exceed numNodeParams (8).
NodeRecord makeParamNode (int32_t type, bool useMixPoint, int numTaken, const float* values, int numValues)
{
    auto rec = makeBaseNode (type, useMixPoint);
    if (values != nullptr)
        for (int i = 0; i < numValues && i < numTaken; ++i)
            rec.p[i] = values[i];
    return rec;
}

// The parameter is a reference to an array of exactly numNodeParams floats, so a source of another
// size does not compile. The source may be an array inside rec itself, as the harmony factories
// pass.
void copyMainValues (NodeRecord& rec, const float (&values)[numNodeParams])
{
    for (int i = 0; i < numNodeParams; ++i)
        rec.p[i] = values[i];
}

// Sets only what tells the default bands apart, and switches the band on, since an EqZBand starts
// disabled. Route, saturation, solo and dynamics keep their defaults.
void setEqBand (EqZBand& band, int32_t shape, float freqHz, float q, uint32_t argb)
{
    band.enabled = true;
    band.shape = shape;
    band.freqHz = freqHz;
    band.gainDb = 0.0f;
    band.q = q;
    // Colours such as 0xFF4A82FF are above the int32_t maximum, so they arrive unsigned and are
    // cast here to the signed field with the same 32 bits.
    band.colorArgb = static_cast<int32_t> (argb);
}
} // namespace

// In this table the second argument is the mix-point flag and the third the number of parameters
// the type takes: Gain takes one, Reverb eight with the flag on. A type that gains a parameter
// needs its count raised here, or the new value is dropped without notice.
NodeRecord makeGainNode (const float* values, int numValues) { return makeParamNode (NodeType::Gain, false, 1, values, numValues); }
NodeRecord makeCompressorNode (const float* values, int numValues) { return makeParamNode (NodeType::Compressor, false, 4, values, numValues); }
NodeRecord makeReverbNode (const float* values, int numValues) { return makeParamNode (NodeType::Reverb, true, 8, values, numValues); }
NodeRecord makeDelayNode (const float* values, int numValues) { return makeParamNode (NodeType::Delay, false, 3, values, numValues); }
NodeRecord makeChorusNode (const float* values, int numValues) { return makeParamNode (NodeType::Chorus, false, 3, values, numValues); }
NodeRecord makeDelayKNode (const float* values, int numValues) { return makeParamNode (NodeType::DelayK, true, 8, values, numValues); }
NodeRecord makeReverbKNode (const float* values, int numValues) { return makeParamNode (NodeType::ReverbK, true, 6, values, numValues); }
NodeRecord makeStereoKNode (const float* values, int numValues) { return makeParamNode (NodeType::StereoK, false, 3, values, numValues); }
NodeRecord makeThreeBandEqKNode (const float* values, int numValues) { return makeParamNode (NodeType::ThreeBandEqK, false, 5, values, numValues); }
NodeRecord makeChorusKNode (const float* values, int numValues) { return makeParamNode (NodeType::ChorusK, false, 6, values, numValues); }
NodeRecord makeCompressorKNode (const float* values, int numValues) { return makeParamNode (NodeType::CompressorK, false, 8, values, numValues); }
NodeRecord makeDistortionKNode (const float* values, int numValues) { return makeParamNode (NodeType::DistortionK, false, 6, values, numValues); }
NodeRecord makeDynamicsKNode (const float* values, int numValues) { return makeParamNode (NodeType::DynamicsK, false, 8, values, numValues); }
// The type constant differs from the factory's name here: the node gets FaturatorK.
NodeRecord makeSaturationKNode (const float* values, int numValues) { return makeParamNode (NodeType::FaturatorK, false, 5, values, numValues); }
NodeRecord makeFilterKNode (const float* values, int numValues) { return makeParamNode (NodeType::FilterK, false, 5, values, numValues); }
NodeRecord makeFlangerKNode (const float* values, int numValues) { return makeParamNode (NodeType::FlangerK, false, 8, values, numValues); }

NodeRecord makeFilterNode (const float* values, int numValues)
{
    auto rec = makeParamNode (NodeType::Filter, false, 2, values, numValues);
    // Only two values are taken above, so p[2] is 0 even when the caller passes three.
    rec.p[2] = 0.0f;
    return rec;
}

// The list overloads forward the list's pointer and length. An empty list has length 0, so the
// loop in makeParamNode copies nothing and p stays 0. The pointer need only last for the call,
// because the values are copied into the record.
NodeRecord makeGainNode (std::initializer_list<float> values) { return makeGainNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeFilterNode (std::initializer_list<float> values) { return makeFilterNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeCompressorNode (std::initializer_list<float> values) { return makeCompressorNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeReverbNode (std::initializer_list<float> values) { return makeReverbNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeDelayNode (std::initializer_list<float> values) { return makeDelayNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeChorusNode (std::initializer_list<float> values) { return makeChorusNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeDelayKNode (std::initializer_list<float> values) { return makeDelayKNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeReverbKNode (std::initializer_list<float> values) { return makeReverbKNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeStereoKNode (std::initializer_list<float> values) { return makeStereoKNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeThreeBandEqKNode (std::initializer_list<float> values) { return makeThreeBandEqKNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeChorusKNode (std::initializer_list<float> values) { return makeChorusKNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeCompressorKNode (std::initializer_list<float> values) { return makeCompressorKNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeDistortionKNode (std::initializer_list<float> values) { return makeDistortionKNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeDynamicsKNode (std::initializer_list<float> values) { return makeDynamicsKNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeSaturationKNode (std::initializer_list<float> values) { return makeSaturationKNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeFilterKNode (std::initializer_list<float> values) { return makeFilterKNode (values.begin(), static_cast<int> (values.size())); }
NodeRecord makeFlangerKNode (std::initializer_list<float> values) { return makeFlangerKNode (values.begin(), static_cast<int> (values.size())); }

NodeRecord makeEqualizerZNode()
{
    auto rec = makeBaseNode (NodeType::EqualizerZ, false);
    // Four bands in rising frequency, 200, 800, 3000 and 8000 Hz. The outer two have shapes 4 and
    // 7 with a q of 0.7, the inner two shape 0 with a q of 1. All start at 0 dB gain.
    setEqBand (rec.bands[0], 4, 200.0f, 0.7f, 0xFF4A82FFu);
    setEqBand (rec.bands[1], 0, 800.0f, 1.0f, 0xFF50C878u);
    setEqBand (rec.bands[2], 0, 3000.0f, 1.0f, 0xFFE6B85Cu);
    setEqBand (rec.bands[3], 7, 8000.0f, 0.7f, 0xFFFF5050u);
    // Must equal the number of bands set above, because readers go by the count. Bands 4 to 7 stay
    // disabled defaults.
    rec.bandCount = 4;
    return rec;
}

// The types from here to the character delay add nothing to the base node: their settings are the
// defaults in their NodeRecord blocks, and p stays 0. To change how such a node starts, change the
// block's defaults.
NodeRecord makeMaximizerZNode()           { return makeBaseNode (NodeType::MaximizerZ, true); }
NodeRecord makeVintageCompressorZNode()   { return makeBaseNode (NodeType::VintageCompressorZ, true); }
NodeRecord makeVintageLimiterZNode()      { return makeBaseNode (NodeType::VintageLimiterZ, true); }
NodeRecord makeTwinDelayGNode()           { return makeBaseNode (NodeType::TwinDelayG, true); }
// Some constants here differ from the factory names: this one is ZadizadShimmerG, the noise-tail
// reverb RovivividG and the character delay ZadizadGrG.
NodeRecord makeShimmerGNode()             { return makeBaseNode (NodeType::ZadizadShimmerG, true); }
NodeRecord makeNoiseTailReverbGNode()     { return makeBaseNode (NodeType::RovivividG, true); }
NodeRecord makeHarmonicSynthGNode()       { return makeBaseNode (NodeType::HarmonicSynthesizerG, false); }
NodeRecord makePsycheDelayGNode()         { return makeBaseNode (NodeType::PsycheDelayG, true); }
NodeRecord makeTapeEchoGNode()            { return makeBaseNode (NodeType::TapeEchoG, true); }
NodeRecord makeCharacterDelayGNode()      { return makeBaseNode (NodeType::ZadizadGrG, true); }

NodeRecord makeFxSplitNode()
{
    auto rec = makeBaseNode (NodeType::FxSplit, false);
    // The one value here that differs from FxSplitBlock's defaults, where the mode is 0. The
    // assignments that follow restate those defaults.
    rec.fxs_mode = 3;
    rec.fxs_fc1 = 250.0f;
    rec.fxs_fc2 = 2500.0f;
    rec.fxs_msWidth = 1.0f;
    rec.fxs_dryWet = 1.0f;
    rec.fxs_trim = 0.0f;
    for (int b = 0; b < 3; ++b)
    {
        rec.fxs_gain[b] = 1.0f;
        rec.fxs_mute[b] = false;
        rec.fxs_solo[b] = false;
    }
    // Copies the five main settings into p0 to p4, which gives 250, 2500, 1, 1 and 0; p5 to p7
    // stay 0. This must come after the fields are set.
    rec.p[0] = rec.fxs_fc1;
    rec.p[1] = rec.fxs_fc2;
    rec.p[2] = rec.fxs_msWidth;
    rec.p[3] = rec.fxs_dryWet;
    rec.p[4] = rec.fxs_trim;
    return rec;
}

NodeRecord makeHarmonizerNode()
{
    auto rec = makeBaseNode (NodeType::Harmonizer, false);
    // p starts as the hz_params defaults, so p0 is 0.2 and p7 is 1 rather than 0.
    copyMainValues (rec, rec.hz_params);
    return rec;
}

NodeRecord makeHumanHarmonyNode()
{
    auto rec = makeBaseNode (NodeType::HumanHarmony, true);
    // As for the Harmonizer, but from hh_params: p0 starts at 0.1, and p2, p5 and p7 at 1.
    copyMainValues (rec, rec.hh_params);
    return rec;
}

NodeRecord makeModulatedFdnReverbGNode()
{
    auto rec = makeBaseNode (NodeType::DuzoriraroveG, true);
    // The order is the meaning: the engine reads these settings as p0 to p7, so the delay of 300
    // ms must land in p0 and the mix of 50 in p7. The block's remaining fields, such as smg_width,
    // have no place in p.
    const float mainValues[numNodeParams] = { rec.smg_delayMs, rec.smg_feedback, rec.smg_density, rec.smg_modRate,
                                              rec.smg_modDepth, rec.smg_lowCut, rec.smg_highCut, rec.smg_mix };
    copyMainValues (rec, mainValues);
    return rec;
}

} // namespace lumivarex

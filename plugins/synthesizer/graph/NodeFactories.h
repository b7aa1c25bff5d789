/*
 * Declares the functions that build new effect node records, each with a fresh id. Types with
 * plain parameters have two overloads, one for a pointer with a count and one for a braced list,
 * and both give the same node. The remaining types take no arguments and start from their block's
 * defaults.
 */
#pragma once

#include "graph/NodeRecord.h"

#include <initializer_list>

namespace lumivarex
{

/** Factories with given parameters: the values fill p0 onwards, up to the count the
    type takes; parameters not passed, and values beyond that count, stay 0.
    A null `values` or a count below 1 passes nothing. */
NodeRecord makeGainNode (const float* values, int numValues);
// Only the list overload has a default argument, so makeGainNode() resolves to it without
// ambiguity and gives p all 0.
NodeRecord makeGainNode (std::initializer_list<float> values = {});
// Takes two values; p2 is 0 whatever is passed.
NodeRecord makeFilterNode (const float* values, int numValues);
NodeRecord makeFilterNode (std::initializer_list<float> values = {});
NodeRecord makeCompressorNode (const float* values, int numValues);
NodeRecord makeCompressorNode (std::initializer_list<float> values = {});
NodeRecord makeReverbNode (const float* values, int numValues);
NodeRecord makeReverbNode (std::initializer_list<float> values = {});
NodeRecord makeDelayNode (const float* values, int numValues);
NodeRecord makeDelayNode (std::initializer_list<float> values = {});
NodeRecord makeChorusNode (const float* values, int numValues);
NodeRecord makeChorusNode (std::initializer_list<float> values = {});
NodeRecord makeDelayKNode (const float* values, int numValues);
NodeRecord makeDelayKNode (std::initializer_list<float> values = {});
NodeRecord makeReverbKNode (const float* values, int numValues);
NodeRecord makeReverbKNode (std::initializer_list<float> values = {});
NodeRecord makeStereoKNode (const float* values, int numValues);
NodeRecord makeStereoKNode (std::initializer_list<float> values = {});
NodeRecord makeThreeBandEqKNode (const float* values, int numValues);
NodeRecord makeThreeBandEqKNode (std::initializer_list<float> values = {});
NodeRecord makeChorusKNode (const float* values, int numValues);
NodeRecord makeChorusKNode (std::initializer_list<float> values = {});
NodeRecord makeCompressorKNode (const float* values, int numValues);
NodeRecord makeCompressorKNode (std::initializer_list<float> values = {});
NodeRecord makeDistortionKNode (const float* values, int numValues);
NodeRecord makeDistortionKNode (std::initializer_list<float> values = {});
NodeRecord makeDynamicsKNode (const float* values, int numValues);
NodeRecord makeDynamicsKNode (std::initializer_list<float> values = {});
// Builds a node of type FaturatorK and takes five values.
NodeRecord makeSaturationKNode (const float* values, int numValues);
NodeRecord makeSaturationKNode (std::initializer_list<float> values = {});
NodeRecord makeFilterKNode (const float* values, int numValues);
NodeRecord makeFilterKNode (std::initializer_list<float> values = {});
NodeRecord makeFlangerKNode (const float* values, int numValues);
NodeRecord makeFlangerKNode (std::initializer_list<float> values = {});

/** Factories with defaults: the type's default node. */
NodeRecord makeEqualizerZNode();
// Sets only the type and the mix-point flag; the settings are those in MaximizerZBlock.
NodeRecord makeMaximizerZNode();
NodeRecord makeVintageCompressorZNode();
NodeRecord makeVintageLimiterZNode();
NodeRecord makeTwinDelayGNode();
NodeRecord makeShimmerGNode();
NodeRecord makeNoiseTailReverbGNode();
NodeRecord makeHarmonicSynthGNode();
NodeRecord makePsycheDelayGNode();
NodeRecord makeTapeEchoGNode();
NodeRecord makeCharacterDelayGNode();
// Starts in mode 3, not the block's 0, with its main settings repeated in p0 to p4.
NodeRecord makeFxSplitNode();
// This and the next factory fill p from their block's own parameter array, hz_params or hh_params.
NodeRecord makeHarmonizerNode();
NodeRecord makeHumanHarmonyNode();
// Fills p0 to p7 from the block's first eight smg_ fields, in their order.
NodeRecord makeModulatedFdnReverbGNode();

} // namespace lumivarex

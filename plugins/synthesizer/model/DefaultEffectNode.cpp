/*
 * Builds the record of a new effect node from one of three sources, tried in this order: a maker
 * function that delivers a finished record, a list of starting generic parameters, or a new record
 * whose blocks keep their own defaults. makeDefaultEffectNode asks the three helpers and refuses a
 * type that none of them knows, so a further effect type has to be entered in one of them before
 * it can be created here.
 */
#include "model/DefaultEffectNode.h"

#include "graph/NodeFactories.h"
#include "graph/NodeType.h"

#include <array>
#include <optional>

namespace lumivarex
{
namespace
{
using GenericParams = std::array<float, numNodeParams>;

/** Starting generic parameters of the types that keep their settings in them. */
std::optional<GenericParams> defaultGenericParams (int type)
{
    // The position in a list is the index into the record's p, and a shorter list leaves the rest
    // at 0: Filter starts with p[0] = 8000, p[1] = 0.5 and p[2] to p[7] = 0.
    switch (type)
    {
        case NodeType::Gain:         return GenericParams { 1.0f };
        case NodeType::Filter:       return GenericParams { 8000.0f, 0.5f };
        case NodeType::WaveShaper:   return GenericParams { 0.5f };
        // Eight zeros still count as a list, so the type is accepted; std::nullopt would have it
        // refused.
        case NodeType::Panner:       return GenericParams {};
        case NodeType::Compressor:   return GenericParams { -18.0f, 4.0f, 0.01f, 0.1f };
        case NodeType::Oscilloscope: return GenericParams {};
        case NodeType::Reverb:       return GenericParams { 0.3f, 1.8f, 0.9f, 15.0f, 0.55f, 0.2f, 0.3f, 1.0f };
        case NodeType::Delay:        return GenericParams { 300.0f, 0.55f, 0.45f };
        case NodeType::Distortion:   return GenericParams { 10.0f, 0.5f };
        case NodeType::Chorus:       return GenericParams { 1.2f, 0.6f, 0.5f };
        case NodeType::DelayK:       return GenericParams { 0.3f, 0.0f, 6.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f };
        case NodeType::ReverbK:      return GenericParams { 0.5f, 0.5f, 0.3f, 1.0f, 0.5f, 0.3f };
        case NodeType::StereoK:      return GenericParams { 0.5f };
        case NodeType::ThreeBandEqK: return GenericParams { 0.0f, 0.0f, 0.0f, 220.0f, 2200.0f };
        case NodeType::ChorusK:      return GenericParams { 7.0f, 0.8f, 0.5f, 1.0f, 0.5f, 0.0f };
        case NodeType::CompressorK:  return GenericParams { 1.0f, 10.0f, 0.1f, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f };
        case NodeType::DistortionK:  return GenericParams { 3.0f, 0.0f, 0.3f, 0.0f, 0.7f, 1.0f };
        case NodeType::DynamicsK:    return GenericParams { 0.0f, 0.0f, -24.0f, 1.0f, -6.0f, 1.0f, 6.0f, 1.0f };
        case NodeType::FaturatorK:   return GenericParams { 0.5f, 0.0f, 0.0f, 0.0f, 1.0f };
        case NodeType::FilterK:      return GenericParams { 0.0f, 1000.0f, 0.707f, 0.0f, 1.0f };
        case NodeType::FlangerK:     return GenericParams { 1.0f, 3.0f, 0.3f, 0.0f, 0.0f, 0.2f, 0.5f, 0.0f };
        default:                     return std::nullopt;
    }
}

/** Types whose node maker gives them their starting settings. */
NodeRecord (*nodeMakerOf (int type))()
{
    // Hands back the function without calling it, so a lookup makes no record; null sends the
    // caller on to the lists.
    switch (type)
    {
        case NodeType::EqualizerZ:          return makeEqualizerZNode;
        case NodeType::MaximizerZ:          return makeMaximizerZNode;
        case NodeType::VintageCompressorZ:  return makeVintageCompressorZNode;
        case NodeType::TwinDelayG:          return makeTwinDelayGNode;
        case NodeType::TapeEchoG:           return makeTapeEchoGNode;
        case NodeType::FxSplit:             return makeFxSplitNode;
        case NodeType::Harmonizer:          return makeHarmonizerNode;
        case NodeType::HumanHarmony:        return makeHumanHarmonyNode;
        case NodeType::DuzoriraroveG:       return makeModulatedFdnReverbGNode;
        default:                            return nullptr;
    }
}

/** Types whose settings block starts at the record's own defaults, generic parameters 0. */
bool startsAtBlockDefaults (int type)
{
    // True lets a type through that has no parameter list; without its case here
    // makeDefaultEffectNode would answer false for it.
    switch (type)
    {
        case NodeType::VintageLimiterZ:
        case NodeType::ZadizadShimmerG:
        case NodeType::RovivividG:
        case NodeType::RuvorirReverbG:
        case NodeType::HarmonicSynthesizerG:
        case NodeType::PsycheDelayG:
        case NodeType::ZadizadGrG:
        case NodeType::MulhollandDriveG:
            return true;
        default:
            return false;
    }
}
} // namespace

bool makeDefaultEffectNode (int type, NodeRecord& node)
{
    if (auto* make = nodeMakerOf (type))
    {
        // Taken whole, type included: nothing is set on the maker's record afterwards.
        node = make();
        return true;
    }

    const auto params = defaultGenericParams (type);
    // Gain passes by its list, VintageLimiterZ by the second test; a type with neither leaves
    // before node is touched.
    if (! params.has_value() && ! startsAtBlockDefaults (type))
        return false;

    NodeRecord made;   // every block at its defaults, a new id
    made.type = type;
    if (params.has_value())
        for (int i = 0; i < numNodeParams; ++i)
            made.p[i] = (*params)[(size_t) i];
    // Replaces the whole record, so anything the caller had set in node is lost; its own flags
    // have to go in after the call.
    node = made;
    return true;
}
} // namespace lumivarex

/*
 * Maps node type numbers to fixed names and a rack permission, all from one table indexed by id.
 * The lookups go through getNodeTypeInfo, which swaps an id outside the table for a shared
 * "Unknown" entry, so callers can pass unchecked numbers and still get usable text. The name
 * search runs the other way and compares web names, not display names.
 */
#include "graph/NodeType.h"

#include <cstring>

namespace lumivarex
{

namespace
{
// A row's position is its id, so the order must match NodeType::Id; a row inserted in the middle
// would shift the names after it. A missing row would still compile and leave null names for the
// strcmp below to read.
const NodeTypeInfo nodeTypeTable[numNodeTypes] = {
    { "Gain", "Gain", true },
    { "Filter", "Filter", true },
    { "WaveShaper", "WaveShaper", true },
    { "Panner", "Panner", true },
    { "Compressor", "Compressor", true },
    { "Oscilloscope", "Scope", true },
    { "Reverb", "Reverb", true },
    { "Delay", "Delay", true },
    { "Distortion", "Distortion", true },
    { "Chorus", "Chorus", true },
    { "Delay - K", "Delay - K", true },
    { "Reverb - K", "Reverb - K", true },
    { "Stereo - K", "Stereo - K", true },
    { "3-Band EQ - K", "3-Band EQ - K", true },
    { "Chorus - K", "Chorus - K", true },
    { "VST3 Plugin", "VST3 Plugin", false },
    { "Compressor - K", "Compressor - K", true },
    { "Distortion - K", "Distortion - K", true },
    { "Dynamics - K", "Dynamics - K", true },
    { "Faturator - K", "Faturator - K", true },
    { "Filter - K", "Filter - K", true },
    { "Flanger - K", "Flanger - K", true },
    { "Sample Rack", "Sample Rack", false },
    { "Sample Instrument", "Sample Instrument", false },
    { "Equalizer - Z", "Equalizer - Z", true },
    { "Maximizer - Z", "Maximizer - Z", true },
    { "Vintage Compressor - Z", "Vintage Compressor - Z", true },
    { "Vintage Limiter - Z", "Vintage Limiter - Z", true },
    { "Twin Delay - G", "Twin Delay - G", true },
    { "Zadizad Shimmer - G", "Zadizad Shimmer - G", true },
    { "Rovivivid - G", "Rovivivid - G", true },
    { "Ruvorir Reverb - G", "Ruvorir Reverb - G", true },
    { "Harmonic Synthesizer - G", "Harmonic Synthesizer - G", true },
    { "Psyche Delay - G", "Psyche Delay - G", true },
    { "Tape Echo - G", "Tape Echo - G", true },
    { "Zadizad GR - G", "Zadizad GR - G", true },
    { "Mulholland Drive - G", "Mulholland Drive - G", true },
    { "FX Split", "FX Split", true },
    { "FX Split v2", "FX Split v2", false },
    { "FX Join", "FX Join", false },
    { "Audio In", "Audio In", false },
    { "Harmonizer", "Harmonizer", true },
    { "Human Harmony", "Human Harmony", true },
    { "Stereo Splitter", "Stereo Splitter", false },
    { "Joiner", "Joiner", false },
    { "Duzorirarove - G", "Duzorirarove - G", true },
    { "Drums", "Drums", false },
};

// Not rackable, so isRackableNodeType refuses an id out of range without a check of its own.
const NodeTypeInfo unknownNodeType { "Unknown", "Unknown", false };
} // namespace

bool isValidNodeType (int type) noexcept
{
    return type >= firstNodeType && type <= lastNodeType;
}

const NodeTypeInfo& getNodeTypeInfo (int type) noexcept
{
    return isValidNodeType (type) ? nodeTypeTable[type] : unknownNodeType;
}

const char* nodeTypeName (int type) noexcept
{
    return getNodeTypeInfo (type).displayName;
}

const char* webNodeTypeName (int type) noexcept
{
    return getNodeTypeInfo (type).webName;
}

int nodeTypeIdFromName (const char* name) noexcept
{
    if (name == nullptr)
        return -1;

    // Only web names match: "Scope" gives 5 while "Oscilloscope" gives -1, and so does "Unknown",
    // which has no row in the table.
    for (int t = firstNodeType; t <= lastNodeType; ++t)
        if (std::strcmp (nodeTypeTable[t].webName, name) == 0)
            return t;

    return -1;
}

int clampNodeType (int type) noexcept
{
    // Unlike the lookups, this turns a bad id into a real type: -3 becomes 0 (Gain) and 99 becomes
    // 46 (Drums).
    return type < firstNodeType ? firstNodeType : (type > lastNodeType ? lastNodeType : type);
}

bool isRackableNodeType (int type) noexcept
{
    return getNodeTypeInfo (type).rackable;
}

} // namespace lumivarex

/*
 * Pins the numbering of node types by way of their display names, web names, rackability and
 * clamping. An id is simply a position from 0 to 46, so a type inserted in the middle would shift
 * the later ids and fail here. Display names are for showing, while web names are the ones that
 * map back to an id.
 */
#include "graph/NodeType.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumivarex
{
namespace
{

TEST (NodeTypeTest, DisplayTextsOfEveryId)
{
    // The position in this list is the id: Gain is 0 and Drums is 46. The list needs exactly
    // numNodeTypes texts, since a missing one would leave a null pointer at the end.
    const char* expected[numNodeTypes] = {
        "Gain", "Filter", "WaveShaper", "Panner", "Compressor", "Oscilloscope", "Reverb", "Delay", "Distortion",
        "Chorus", "Delay - K", "Reverb - K", "Stereo - K", "3-Band EQ - K", "Chorus - K", "VST3 Plugin",
        "Compressor - K", "Distortion - K", "Dynamics - K", "Faturator - K", "Filter - K", "Flanger - K",
        "Sample Rack", "Sample Instrument", "Equalizer - Z", "Maximizer - Z", "Vintage Compressor - Z",
        "Vintage Limiter - Z", "Twin Delay - G", "Zadizad Shimmer - G", "Rovivivid - G", "Ruvorir Reverb - G",
        "Harmonic Synthesizer - G", "Psyche Delay - G", "Tape Echo - G", "Zadizad GR - G", "Mulholland Drive - G",
        "FX Split", "FX Split v2", "FX Join", "Audio In", "Harmonizer", "Human Harmony", "Stereo Splitter",
        "Joiner", "Duzorirarove - G", "Drums",
    };
    for (int t = 0; t < numNodeTypes; ++t)
        EXPECT_EQ (std::string (nodeTypeName (t)), expected[t]) << t;

    EXPECT_EQ (std::string (nodeTypeName (NodeType::Drums)), "Drums");
    EXPECT_EQ (std::string (nodeTypeName (NodeType::EqualizerZ)), "Equalizer - Z");
}

TEST (NodeTypeTest, IdsOutsideTheRangeAreUnknown)
{
    for (int t : { -1, 47, 1000, -2147483647 - 1 })
    {
        EXPECT_EQ (std::string (nodeTypeName (t)), "Unknown") << t;
        EXPECT_EQ (std::string (webNodeTypeName (t)), "Unknown") << t;
        EXPECT_FALSE (isValidNodeType (t)) << t;
        EXPECT_FALSE (isRackableNodeType (t)) << t;
    }
}

TEST (NodeTypeTest, WebNamesAreDistinctAndMapBack)
{
    std::set<std::string> names;
    for (int t = 0; t < numNodeTypes; ++t)
    {
        // The insertion reports false for a name already in the set, which is how a duplicate
        // shows up.
        EXPECT_TRUE (names.insert (webNodeTypeName (t)).second) << t;
        EXPECT_EQ (nodeTypeIdFromName (webNodeTypeName (t)), t);
    }
    // Type 5 displays as "Oscilloscope" but its web name is "Scope", so the display text finds
    // nothing. The lookup also respects case and answers null with -1.
    EXPECT_EQ (std::string (webNodeTypeName (5)), "Scope");
    EXPECT_EQ (nodeTypeIdFromName ("Oscilloscope"), -1);
    EXPECT_EQ (nodeTypeIdFromName ("gain"), -1);
    EXPECT_EQ (nodeTypeIdFromName (nullptr), -1);
}

TEST (NodeTypeTest, RackableTypesAndClamp)
{
    // By position these include VST3 Plugin (15), Sample Rack (22), FX Split v2 (38) and Drums
    // (46). The older FX Split (37) is rackable.
    const std::set<int> notRackable { 15, 22, 23, 38, 39, 40, 43, 44, 46 };
    for (int t = 0; t < numNodeTypes; ++t)
        EXPECT_EQ (isRackableNodeType (t), notRackable.count (t) == 0) << t;

    EXPECT_EQ (clampNodeType (-5), 0);
    EXPECT_EQ (clampNodeType (47), 46);
    EXPECT_EQ (clampNodeType (30), 30);
}

} // namespace
} // namespace lumivarex

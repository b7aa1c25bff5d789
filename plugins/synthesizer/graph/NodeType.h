#pragma once

#include <cstdint>

namespace lumivarex
{

/** Node type ids as stored in a record's `type` field. The ids sit inside a struct so
    that names such as Reverb or Delay stay free for the engine classes. */
struct NodeType
{
    enum Id : int32_t
    {
        Gain = 0,
        Filter = 1,
        WaveShaper = 2,
        Panner = 3,
        Compressor = 4,
        Oscilloscope = 5,
        Reverb = 6,
        Delay = 7,
        Distortion = 8,
        Chorus = 9,
        DelayK = 10,
        ReverbK = 11,
        StereoK = 12,
        ThreeBandEqK = 13,
        ChorusK = 14,
        Vst3Plugin = 15,
        CompressorK = 16,
        DistortionK = 17,
        DynamicsK = 18,
        FaturatorK = 19,
        FilterK = 20,
        FlangerK = 21,
        SampleRack = 22,
        SampleInstrument = 23,
        EqualizerZ = 24,
        MaximizerZ = 25,
        VintageCompressorZ = 26,
        VintageLimiterZ = 27,
        TwinDelayG = 28,
        ZadizadShimmerG = 29,
        RovivividG = 30,
        RuvorirReverbG = 31,
        HarmonicSynthesizerG = 32,
        PsycheDelayG = 33,
        TapeEchoG = 34,
        ZadizadGrG = 35,
        MulhollandDriveG = 36,
        FxSplit = 37,
        FxSplitV2 = 38,
        FxJoin = 39,
        AudioIn = 40,
        Harmonizer = 41,
        HumanHarmony = 42,
        StereoSplitter = 43,
        Joiner = 44,
        DuzoriraroveG = 45,
        Drums = 46
    };
};

constexpr int32_t firstNodeType = 0;
constexpr int32_t lastNodeType = 46;
constexpr int numNodeTypes = 47;

/** Fixed facts about one node type. */
struct NodeTypeInfo
{
    const char* displayName;  // as shown in the editors
    const char* webName;      // as sent to the web page and stored in node groups
    bool rackable;            // allowed in the master rack and in FX Split branches
};

bool isValidNodeType (int type) noexcept;

/** Facts of `type`, or of the "Unknown" pseudo-type for ids outside 0..46. */
const NodeTypeInfo& getNodeTypeInfo (int type) noexcept;

/** Display text of a node type; "Unknown" for ids outside 0..46. Never null. */
const char* nodeTypeName (int type) noexcept;

/** Web name of a node type (type 5 is "Scope" here); "Unknown" for ids outside 0..46. */
const char* webNodeTypeName (int type) noexcept;

/** First id 0..46 whose web name equals `name` exactly, or -1. */
int nodeTypeIdFromName (const char* name) noexcept;

/** Limits a received type number to 0..46. */
int clampNodeType (int type) noexcept;

bool isRackableNodeType (int type) noexcept;

} // namespace lumivarex

/*
 * Defines the settings record of an effect node, one fixed-size value with room for every node
 * type. NodeRecord inherits the common fields and one block per type; the type field tells which
 * block matters, and the others stay at their defaults. Since it holds no owned memory it can be
 * copied as plain bytes, which lets chains hold their nodes in a plain array. The counts in the
 * equalizer block are limited when stored and again when read.
 */
#pragma once

#include "graph/CountLimits.h"

#include "graph/KnobModSettings.h"
#include "graph/NodeUuid.h"
#include "graph/ScopeTapBuffer.h"

#include <cstdint>
#include <type_traits>

namespace lumivarex
{

// Sizes p, paramMods and the parameter arrays of the two harmony blocks alike, so that the node
// factories can copy one whole array into p.
constexpr int numNodeParams = 8;

/** Fields every node has. */
struct NodeCommonFields
{
    // The node factories set this from the NodeType constants; the numbers in the block comments
    // below are its values.
    int32_t type = 0;
    bool enabled = true;
    bool useMixPoint = false;
    NodeUuid id;
    // The main parameters, whose meaning depends on the type. Some types also hold them as named
    // fields; nothing in the record keeps the two equal after the factory has copied them.
    float p[numNodeParams] {};
    KnobModSettings paramMods[numNodeParams];
    // A plain pointer: a copy of the record points at the same buffer, and destroying a record
    // does not free it.
    ScopeTapBuffer* scopeRing = nullptr;
    // This and the next three indexes start at -1, which is no array index, so check for it before
    // using one.
    int32_t pluginSlot = -1;
    int32_t sampleRackSlot = -1;
    int32_t sampleInstrumentSlot = -1;
    int32_t drumsSlot = -1;
};

/** FX Split (types 37 and 38). */
struct FxSplitBlock
{
    // makeFxSplitNode starts a split node in mode 3; the 0 here is what nodes of other types hold.
    uint8_t fxs_mode = 0;
    // The five floats from here to fxs_trim are copied into p0 to p4 in this order by
    // makeFxSplitNode.
    float fxs_fc1 = 250.0f;
    float fxs_fc2 = 2500.0f;
    float fxs_msWidth = 1.0f;
    float fxs_dryWet = 1.0f;
    float fxs_trim = 0.0f;
    // Gain, mute and solo are parallel arrays: one index, 0 to 2, means the same branch in all
    // three.
    float fxs_gain[3] { 1.0f, 1.0f, 1.0f };
    bool fxs_mute[3] {};
    bool fxs_solo[3] {};
};

/** FX Join (type 39). */
struct FxJoinBlock
{
    uint8_t fxj_mode = 0;
    float fxj_msWidth = 1.0f;
    float fxj_trim = 0.0f;
    // Parallel to fxj_mute and fxj_solo, as in the split block.
    float fxj_gain[3] { 1.0f, 1.0f, 1.0f };
    bool fxj_mute[3] {};
    bool fxj_solo[3] {};
};

/** One band slot of an Equalizer - Z node. */
struct EqZBand
{
    // Off by default, so a band inside the band count can still be disabled. Readers need both the
    // count and this flag.
    bool enabled = false;
    int32_t shape = 0;
    float freqHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 1.0f;
    int32_t route = 0;
    bool visibleOnCurve = true;
    // The cast keeps the bits of a value too large for int32_t: alpha FF, red FF, green 50 and
    // blue 50. Convert back to uint32_t before shifting bytes out, or the sign is carried along.
    int32_t colorArgb = static_cast<int32_t> (0xFFFF5050u);
    bool saturationEnable = false;
    float saturationAmount = 0.0f;
    float saturationAsymmetry = 0.0f;
    int32_t solo = 0;
    float altSoloFreq = 1000.0f;
    float altSoloGain = 0.0f;
    float altSoloQ = 1.0f;
    bool dynamicEnable = false;
    // The dynamics values have usable defaults although dynamicEnable is off, so switching it on
    // needs no other field set.
    float dynamicThresholdDb = -24.0f;
    float dynamicAttackMs = 10.0f;
    float dynamicReleaseMs = 100.0f;
    float dynamicRatio = 2.0f;
};

/** A band-parameter modulation routed from a modulation node. */
struct EqzBandKnobMod
{
    // Lies outside the band indexes 0 to 7, so it can't be mistaken for a band.
    static constexpr uint8_t freeSlot = 255;

    // Starts as freeSlot, so all slots of a new record are free. Test for that before indexing
    // bands with it.
    uint8_t bandIdx = freeSlot;
    uint8_t field = 0;
    KnobModSettings settings;
};

/** Equalizer - Z (type 24). */
struct EqualizerZBlock
{
    static constexpr int maxBands = 8;
    static constexpr int maxBandKnobMods = 32;

    int32_t channelMode = 0;
    bool equalizerLinked = false;
    int32_t analyzerMode = 2;
    int32_t fftSize = 3;
    int32_t fftWindow = 0;
    int32_t smoothing = 1;
    int32_t average = 1;
    bool peakHold = false;
    float peakHoldMs = 800.0f;
    float boostFlattenPct = 100.0f;
    float narrowWidenPct = 100.0f;
    float phasePct = 0.0f;
    bool oversampleEnable = false;
    // The equalizer's fields have no prefix, unlike those of the other type blocks. All blocks are
    // bases of NodeRecord and share its member names, so a second block with a plain `bypassed`
    // would make rec.bypassed ambiguous.
    bool bypassed = false;
    float outputGainDb = 0.0f;
    EqZBand bands[maxBands];
    // 4 even in records of other types, whose first four bands are merely disabled.
    // makeEqualizerZNode sets up the bands to go with it.
    int32_t bandCount = 4;
    EqzBandKnobMod bandKnobMods[maxBandKnobMods];
    // Counts entries of bandKnobMods; read it through usedBandKnobModCount() when indexing.
    uint8_t bandKnobModCount = 0;

    /** Stores a band count that may come from outside, limited to 0..8. */
    void setBandCount (int count) noexcept { bandCount = limitCount (count, maxBands); }

    /** The band count limited to 0..8, for readers that index `bands` with it. */
    int usedBandCount() const noexcept
    {
        // Limits again on reading, because bandCount is public and a plain byte copy can bring in
        // any value: -1 reads as 0 and 20 as 8.
        return limitCount (bandCount, maxBands);
    }

    void setBandKnobModCount (int count) noexcept
    {
        // The limit must come before the cast. Cast first, 257 would wrap to 1 and pass as a real
        // count; limited first, it becomes 32.
        bandKnobModCount = static_cast<uint8_t> (limitCount (count, maxBandKnobMods));
    }

    int usedBandKnobModCount() const noexcept
    {
        // The stored count is unsigned, so only the upper end needs a test: 200 reads as 32.
        return bandKnobModCount > maxBandKnobMods ? maxBandKnobMods : static_cast<int> (bandKnobModCount);
    }
};

/** Maximizer - Z (type 25). */
struct MaximizerZBlock
{
    float mz_thresholdDb = -6.0f;
    float mz_ceilingDb = -0.3f;
    bool mz_linkThreshCeil = false;
    float mz_character = 50.0f;
    float mz_maxCharacter = 100.0f;
    uint8_t mz_mode = 1;
    uint8_t mz_ircIIIMode = 2;
    uint8_t mz_spectralStyle = 0;
    bool mz_stereoLinkEnabled = true;
    float mz_sustainLinkPct = 0.0f;
    float mz_transientLinkPct = 0.0f;
    bool mz_stereoAmountsLinked = true;
    bool mz_transientEnabled = false;
    float mz_transientAmount = 0.0f;
    bool mz_preventIsp = true;
    bool mz_dcFilterEnabled = false;
    bool mz_softClipEnabled = false;
    float mz_softClipMix = 0.0f;
    uint8_t mz_softClipMode = 0;
    bool mz_listen = false;
    bool mz_bypassed = false;
    float mz_outputGainDb = 0.0f;
    // The learn state is part of the settings, so copying the record or replacing its Maximizer
    // block carries it along.
    bool mz_learnInProgress = false;
    uint8_t mz_learnMode = 0;
    float mz_targetLoudnessLufs = -14.0f;
    float mz_learnedThreshPct = 80.0f;
    float mz_learnedThresholdDb = 0.0f;
    bool mz_gainReductionsLearnEnabled = false;
    uint8_t mz_currentlyVisibleMeter = 0;
    uint8_t mz_historySpan = 1;
    uint8_t mz_activeView = 0;
};

/** Vintage Limiter - Z (type 27). */
struct VintageLimiterZBlock
{
    float vlz_thresholdDb = -6.0f;
    float vlz_ceilingDb = -0.3f;
    bool vlz_linkThreshCeil = false;
    // Defaults to 5, where the Maximizer's and the Vintage Compressor's character start at 50;
    // don't carry a value from one block to another unchanged.
    float vlz_character = 5.0f;
    uint8_t vlz_mode = 1;
    bool vlz_truePeak = true;
    bool vlz_dcFilterEnabled = false;
    bool vlz_bypassed = false;
    bool vlz_listen = false;
    uint8_t vlz_historySpan = 1;
    uint8_t vlz_activeView = 0;
};

/** Twin Delay - G (type 28). */
struct TwinDelayGBlock
{
    float tdg_levelLeftDb = 0.0f;
    float tdg_levelRightDb = 0.0f;
    float tdg_width = 0.5f;
    float tdg_mix = 0.35f;
    bool tdg_sync = false;
    bool tdg_preSync = false;
    bool tdg_inputMute = false;
    float tdg_crossFeedback = 0.0f;
    float tdg_feedbackLeft = 0.4f;
    float tdg_feedbackRight = 0.4f;
    // At 120 BPM a quarter note lasts 60000 / 120 = 500 ms, so the left default of 375 ms is a
    // dotted eighth and the right one a quarter.
    float tdg_timeLeftMs = 375.0f;
    float tdg_timeRightMs = 500.0f;
    // The divisions are separate fields from the millisecond times, so toggling tdg_sync by itself
    // overwrites neither.
    uint8_t tdg_timeLeftDivision = 12;
    uint8_t tdg_timeRightDivision = 14;
    float tdg_preDelayLeftMs = 0.0f;
    float tdg_preDelayRightMs = 0.0f;
    uint8_t tdg_preDelayLeftDivision = 5;
    uint8_t tdg_preDelayRightDivision = 5;
    bool tdg_bypassed = false;
    bool tdg_listen = false;
    uint8_t tdg_activeView = 0;
    uint8_t tdg_historySpan = 1;
};

/** Zadizad Shimmer - G (type 29). */
struct ShimmerGBlock
{
    float rsg_timeSec = 1.0f;
    float rsg_feedback = 0.25f;
    float rsg_shimmer = 0.5f;
    float rsg_diffusion = 0.5f;
    float rsg_size = 0.5f;
    float rsg_movement = 0.2f;
    float rsg_mix = 0.4f;
    float rsg_hiCutHz = 7000.0f;
    float rsg_loCutHz = 100.0f;
    int32_t rsg_intervalSt = 12;
    bool rsg_bypassed = false;
    bool rsg_listen = false;
};

/** Rovivivid - G (type 30). */
struct NoiseTailReverbGBlock
{
    float rfg_predelayMs = 0.0f;
    float rfg_decay = 1.0f;
    float rfg_size = 1.0f;
    float rfg_rPos = 0.5f;
    float rfg_wet = 0.5f;
    float rfg_dry = 0.7f;
    float rfg_start = 0.0f;
    bool rfg_reverse = false;
    bool rfg_mute = false;
    bool rfg_bypassed = false;
    bool rfg_listen = false;
    int32_t rfg_irCategory = 0;
    int32_t rfg_irSelector = 0;
};

/** Ruvorir Reverb - G (type 31). */
struct RuvorirReverbGBlock
{
    float trg_size = 0.5f;
    float trg_lpHz = 20000.0f;
    float trg_hpHz = 20.0f;
    float trg_mix = 0.35f;
    bool trg_freeze = false;
    bool trg_mute = false;
    bool trg_bypassed = false;
    bool trg_listen = false;
};

/** Duzorirarove - G (type 45). Its engine reads p0..p7; the first eight fields name them. */
struct ModulatedFdnReverbGBlock
{
    // The eight fields from here to smg_mix must stay in the order of p0 to p7, as
    // makeModulatedFdnReverbGNode copies them. Since the engine reads p, a later change to one of
    // them has to be written to p as well.
    float smg_delayMs = 300.0f;
    float smg_feedback = 50.0f;
    float smg_density = 0.0f;
    float smg_modRate = 0.5f;
    float smg_modDepth = 50.0f;
    float smg_lowCut = 10.0f;
    float smg_highCut = 20000.0f;
    float smg_mix = 50.0f;
    // From here on the settings have no counterpart in p.
    float smg_width = 100.0f;
    float smg_outGainDb = 0.0f;
    float smg_delayWarp = 0.0f;
    int32_t smg_mode = 0;
    bool smg_bypassed = false;
    bool smg_listen = false;
    // The page's clear requests numbered 1..255 round (0: none yet); the engine clears its tail
    // each time the number it gets changes to a request, so every request clears once.
    uint8_t smg_clearRequested = 0;
};

/** Harmonic Synthesizer - G (type 32). */
struct HarmonicSynthGBlock
{
    float hsg_trig = 0.5f;
    float hsg_subMix = 0.5f;
    float hsg_dryMix = 0.5f;
    float hsg_octMix = 0.5f;
    float hsg_sqrMix = 0.3f;
    float hsg_attMs = 5.0f;
    float hsg_res = 0.4f;
    float hsg_startHz = 200.0f;
    float hsg_stopHz = 10000.0f;
    float hsg_rateMs = 50.0f;
    int32_t hsg_mode = 0;
    bool hsg_bypassed = false;
    bool hsg_listen = false;
};

/** Harmonizer (type 41). */
struct HarmonizerBlock
{
    // makeHarmonizerNode copies these into p, so p0 starts at 0.2 and p1, p3 and p7 at 1. A node
    // of this type built without that factory would have p all 0.
    float hz_params[numNodeParams] { 0.2f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    float hz_noteShift = 0.0f;
    float hz_warbleRate = 0.5f;
    float hz_widenAmt = 0.0f;
    float hz_filterHz = 8000.0f;
    float hz_resonance = 0.4f;
    int32_t hz_tuningMode = 0;
    int32_t hz_tuningKey = 0;
    int32_t hz_tuningScale = 0;
    int32_t hz_pitchMono = 60;
    bool hz_octaveOn = false;
    bool hz_bypassed = false;
    bool hz_listen = false;
};

/** Human Harmony (type 42). */
struct HumanHarmonyBlock
{
    // Copied into p by makeHumanHarmonyNode, in the same way as hz_params.
    float hh_params[numNodeParams] { 0.1f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f };
    bool hh_bypassed = false;
    int32_t hh_addOutputs = 5;
};

/** Psyche Delay - G (type 33). */
struct PsycheDelayGBlock
{
    float pdg_timeMs = 375.0f;
    float pdg_detuneCents = 5.0f;
    float pdg_feedback = 0.5f;
    float pdg_pitchSemis = 0.0f;
    float pdg_mix = 0.35f;
    float pdg_stereoDelayMs = 125.0f;
    float pdg_crossFeedback = 0.25f;
    // On by default, unlike the sync flags of the Twin Delay and Character Delay blocks.
    bool pdg_tempoSync = true;
    uint8_t pdg_timeDivision = 11;
    bool pdg_reverse = false;
    bool pdg_stereoReverse = false;
    bool pdg_stereoDetune = true;
    bool pdg_inputMute = false;
    bool pdg_bypassed = false;
    bool pdg_listen = false;
};

/** Tape Echo - G (type 34). */
struct TapeEchoGBlock
{
    float tpg_speed = 1.0f;
    float tpg_feedback = 0.4f;
    float tpg_echoBass = 0.0f;
    float tpg_echoTreble = 0.0f;
    float tpg_echoVolDb = 0.0f;
    float tpg_verbBass = 0.0f;
    float tpg_verbTreble = 0.0f;
    // Starts 6 dB below the echo volume: 10^(-6 / 20) is about 0.5, half the amplitude.
    float tpg_verbVolDb = -6.0f;
    float tpg_sizeMs = 1.0f;
    float tpg_decaySec = 1.8f;
    int32_t tpg_headA = 4;
    int32_t tpg_headB = 2;
    int32_t tpg_speedSyncIndex = 11;
    bool tpg_inputEnabled = true;
    bool tpg_dryEnabled = true;
    bool tpg_muted = false;
    bool tpg_bypassed = false;
    bool tpg_listen = false;
};

/** Zadizad GR - G (type 35). */
struct CharacterDelayGBlock
{
    float rgg_timeMs = 375.0f;
    float rgg_feedback = 0.4f;
    float rgg_saturation = 0.2f;
    float rgg_hiCutHz = 8000.0f;
    float rgg_depth = 0.2f;
    float rgg_rateHz = 0.5f;
    float rgg_loCutHz = 100.0f;
    float rgg_mix = 0.35f;
    uint8_t rgg_stereoMode = 0;
    uint8_t rgg_style = 0;
    bool rgg_tempoSync = false;
    uint8_t rgg_timeDivision = 11;
    bool rgg_stereoEnabled = true;
    bool rgg_bypassed = false;
    bool rgg_listen = false;
};

/** Mulholland Drive - G (type 36). */
struct MulhollandDriveGBlock
{
    float mlg_drive = 0.35f;
    float mlg_tone = 0.5f;
    float mlg_feedback = 0.0f;
    // Starts at 1, not at the 0.35 that the Twin, Psyche and Character Delay blocks use for their
    // mix.
    float mlg_mix = 1.0f;
    bool mlg_gateOn = true;
    bool mlg_fbInvert = false;
    bool mlg_bypassed = false;
    bool mlg_listen = false;
};

/** One detector (side-chain) band of a Vintage Compressor - Z node. */
struct VczDetectorBand
{
    bool enabled = true;
    uint8_t type = 0;
    float freqHz = 60.0f;
    float gainDb = 0.0f;
    // 0.707 is about 1 / sqrt(2), the q at which a second-order low-pass or high-pass has no peak
    // at its corner.
    float q = 0.707f;
    uint8_t slope = 12;
};

/** Vintage Compressor - Z (type 26). */
struct VintageCompressorZBlock
{
    float vz_thresholdDb = -18.0f;
    float vz_ratio = 4.0f;
    float vz_attackMs = 10.0f;
    float vz_releaseMs = 100.0f;
    float vz_makeupGainDb = 0.0f;
    bool vz_autoGainEnabled = false;
    uint8_t vz_kneeMode = 1;
    float vz_character = 50.0f;
    bool vz_thresholdLinked = true;
    // Equal to vz_thresholdDb, so the two thresholds agree while vz_thresholdLinked starts on.
    // Nothing in the record keeps them equal afterwards.
    float vz_thresholdDbR = -18.0f;
    // The values are given by position: enabled, type, freqHz, gainDb, q, slope. Reordering the
    // fields of VczDetectorBand would silently shift them, so change both together. The second
    // band, for instance, is type 2 at 1000 Hz with a q of 1.
    VczDetectorBand vz_b[3] {
        { true, 0, 60.0f, 0.0f, 0.707f, 12 },
        { true, 2, 1000.0f, 0.0f, 1.0f, 12 },
        { true, 3, 8000.0f, 0.0f, 0.707f, 12 },
    };
    bool vz_softSaturation = false;
    bool vz_dcFilterEnabled = true;
    bool vz_listen = false;
    bool vz_bypassed = false;
    float vz_outputGainDb = 0.0f;
    uint8_t vz_traceSpan = 1;
    uint8_t vz_meterViewMode = 2;
    bool vz_detectorSolo = false;
};

/** The settings of one node: the common fields and every type's block, each at its
    defaults unless the node is of that type. A plain fixed-size value copied whole;
    a copy is the same node (same id). A type's block can be replaced on its own, e.g.
    `static_cast<MaximizerZBlock&> (rec) = makeMaximizerZNode();`. */
struct NodeRecord : NodeCommonFields,
                    FxSplitBlock,
                    FxJoinBlock,
                    EqualizerZBlock,
                    MaximizerZBlock,
                    VintageLimiterZBlock,
                    TwinDelayGBlock,
                    ShimmerGBlock,
                    NoiseTailReverbGBlock,
                    RuvorirReverbGBlock,
                    ModulatedFdnReverbGBlock,
                    HarmonicSynthGBlock,
                    HarmonizerBlock,
                    HumanHarmonyBlock,
                    PsycheDelayGBlock,
                    TapeEchoGBlock,
                    CharacterDelayGBlock,
                    MulhollandDriveGBlock,
                    VintageCompressorZBlock
{
    /** Every default, and a new random id. */
    NodeRecord();

    // Copying keeps the id, while default construction draws a new one, so a duplicate meant as a
    // separate node needs a new id afterwards. Both copies must stay defaulted: a hand-written one
    // would make the record no longer trivially copyable.
    NodeRecord (const NodeRecord&) = default;
    NodeRecord& operator= (const NodeRecord&) = default;
};

// Fails the build when a field that manages memory, such as a juce::String or a std::vector, is
// added to any block or to KnobModSettings.
static_assert (std::is_trivially_copyable<NodeRecord>::value, "NodeRecord is copied as plain bytes");
// Checked apart from NodeRecord so that a failure points at the band types.
static_assert (std::is_trivially_copyable<EqZBand>::value && std::is_trivially_copyable<EqzBandKnobMod>::value,
               "band records are plain values");

} // namespace lumivarex

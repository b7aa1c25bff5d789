/*
 * Describes, for each node type, what its parameter indices mean, and reads or writes a record's
 * values by that description. Small helpers build the entries, and buildTable places them in one
 * row per type, where the position in a row is the parameter index. The table is built on the
 * first lookup and only read afterwards. Reading and writing look up the row of the record's own
 * type, then go either to a named field of the record or to the generic slot of that index. The
 * skew and the choice count are worked out from an entry when asked for.
 */
#include "dsp/NodeParamInfo.h"

#include "dsp/IirFilterEngine.h"
#include "graph/NodeType.h"

#include <cmath>
#include <string_view>
#include <vector>

namespace lumivarex
{
namespace
{
using Field = float NodeRecord::*;

// Frequencies and times that span a decade or more move by ratios along a control: their centre
// is the geometric middle of the range.
constexpr bool movesByRatio (float minimum, float maximum, const char* unit)
{
    // The view makes the comparisons below go by content; comparing the char pointers would
    // compare addresses. The unit must not be null, so entries without one carry an empty string.
    const std::string_view u (unit);
    // A range from 0 or below has no usable geometric middle, hence the test on the minimum. Hz
    // from 20 to 20000 qualifies, ms from 0 to 500 does not, and neither does Hz from -10 to 10.
    return (u == "Hz" || u == "ms" || u == "s") && minimum > 0.0f && maximum >= 10.0f * minimum;
}

// Works on its own copy and hands it back, so it can wrap a braced entry directly. The call to
// std::sqrt is why the helpers built on it are not constexpr while whole and choice are.
NodeParamInfo withCentre (NodeParamInfo info)
{
    // For 20 to 20000 Hz the centre is sqrt (400000), about 632 Hz, which is the same ratio away
    // from both ends. Entries that fail the test keep a centre of 0.
    if (movesByRatio (info.minimum, info.maximum, info.unit))
        info.centre = std::sqrt (info.minimum * info.maximum);
    return info;
}

// A value kept in the generic parameter of its index.
NodeParamInfo value (const char* name, float minimum, float maximum, const char* unit = "")
{
    // The null field is what sends reads and writes to the record's generic slot. The initialisers
    // are positional, so they must follow the member order of NodeParamInfo.
    return withCentre ({ name, minimum, maximum, unit, false, nullptr });
}

// Skips withCentre: a count carries no unit, so it could not qualify for a geometric centre.
constexpr NodeParamInfo whole (const char* name, float minimum, float maximum)
{
    return { name, minimum, maximum, "", true, nullptr };
}

// A whole value 0, 1, ... that picks one of `labels` (null-terminated).
template <size_t n>
constexpr NodeParamInfo choice (const char* name, const char* const (&labels)[n])
{
    // The array size n counts the closing null, so the last valid value is n - 2: four elements
    // holding three names give 0 to 2. Leaving out the null would cut off the last name and let
    // numNodeParamChoices run past the array. The centre of 0 is spelled out only because choices
    // comes after it.
    return { name, 0.0f, (float) (n - 2), "", true, nullptr, 0.0f, labels };
}

// A value kept in a field of the type's block.
NodeParamInfo field (Field f, const char* name, float minimum, float maximum, const char* unit = "")
{
    // The member pointer names a place in any NodeRecord and not in a particular one;
    // readNodeParam and writeNodeParam apply it to the record they are given.
    return withCentre ({ name, minimum, maximum, unit, false, f });
}

// The names of the whole values the engines round their modes to.
constexpr const char* offOn[] { "Off", "On", nullptr };
// In these arrays the position of a name is the stored value, so reordering or inserting names
// changes what existing values are shown as. A name added at the end raises the maximum that
// choice derives.
constexpr const char* filterTypes[] { "LP", "HP", "BP", nullptr };
// Delay - K's divisions: 1, 2/3, 1.5, 1/2, 1/3, 3/4, 1/4, 1/6, 3/8 and 1/8 of a beat.
constexpr const char* delayDivisions[] { "1/4", "1/4 T", "1/4 D", "1/8", "1/8 T", "1/8 D", "1/16", "1/16 T", "1/16 D", "1/32", nullptr };
constexpr const char* stereoModes[] { "Stereo", "Left", "Right", "Mid/Side", "Mono", "Side", nullptr };
constexpr const char* detectors[] { "RMS", "Peak", "Fast Peak", nullptr };
constexpr const char* distortionCurves[] { "Tanh", "Smooth", "Soft", "Sine Fold", "Fold Clip", "Crush", nullptr };
constexpr const char* filterKModes[] { "Low-pass", "Band-pass", "High-pass", "Notch", "Low Shelf", "Peak", "High Shelf", nullptr };

// Holds a place in a row so that the entries after it keep their index. Its null name makes uses()
// answer false and keeps it out of count().
constexpr NodeParamInfo unused {};

// The list may hold at most numNodeParams entries, since each is written to the next element of a
// fixed array. Elements beyond a shorter list keep their defaults and count as not used.
NodeTypeParams make (std::initializer_list<NodeParamInfo> list)
{
    NodeTypeParams t;
    int i = 0;
    for (const auto& p : list)
        t.params[i++] = p;
    return t;
}

// The ranges are those the engine limits each value to as it applies it; where it does not limit
// one, the range a person would turn it over. Names are short enough for a knob's caption.
std::vector<NodeTypeParams> buildTable()
{
    // A row that is not set below stays at its defaults, so its type reports no values.
    std::vector<NodeTypeParams> t ((size_t) numNodeTypes);
    // Replaces the whole row, so a second call for the same type would drop the first list. The
    // type indexes the vector unchecked and must lie within 0 to numNodeTypes - 1.
    auto set = [&t] (int type, std::initializer_list<NodeParamInfo> list) { t[(size_t) type] = make (list); };

    set (NodeType::Gain, { value ("Gain", 0.0f, 2.0f) });
    // The order in a list is the storage order: Cutoff is slot 0, Res slot 1 and Type slot 2.
    // Swapping entries would make stored values appear under the wrong names.
    set (NodeType::Filter, { value ("Cutoff", 20.0f, 20000.0f, "Hz"), value ("Res", 0.0f, 1.2f), choice ("Type", filterTypes) });
    set (NodeType::WaveShaper, { value ("Amount", 0.0f, 1.0f) });
    set (NodeType::Panner, { value ("Pan", -1.0f, 1.0f) });
    // Attack gets a centre of about 0.032 s and Release one of about 0.14 s. Ratio also spans more
    // than a decade but has no unit, so it gets no geometric centre.
    set (NodeType::Compressor, { value ("Thresh", -60.0f, 0.0f, "dB"), value ("Ratio", 1.0f, 20.0f),
                                 value ("Attack", 0.001f, 1.0f, "s"), value ("Release", 0.01f, 2.0f, "s") });
    // Decay is centred on sqrt (0.2 * 60), about 3.5 s. Pre-delay and Mod Depth are times too, but
    // they start at 0 and so stay linear.
    set (NodeType::Reverb, { value ("Mix", 0.0f, 1.0f), value ("Decay", 0.2f, 60.0f, "s"), value ("Size", 0.1f, 2.0f),
                             value ("Pre-delay", 0.0f, 500.0f, "ms"), value ("High Damp", 0.0f, 1.0f),
                             value ("Low Damp", 0.0f, 1.0f), value ("Mod Depth", 0.0f, 10.0f, "ms"), value ("Width", 0.0f, 1.0f) });
    // The line holds 32764 samples: 682 ms at 48 kHz.
    set (NodeType::Delay, { value ("Time", 1.0f, 682.0f, "ms"), value ("Feedback", 0.0f, 0.95f), value ("Wet", 0.0f, 1.0f) });
    set (NodeType::Distortion, { value ("Drive", 1.0f, 50.0f), value ("Mix", 0.0f, 1.0f) });
    set (NodeType::Chorus, { value ("Rate", 0.1f, 10.0f, "Hz"), value ("Depth", 0.0f, 1.0f), value ("Mix", 0.0f, 1.0f) });
    // Time starts at 0 and stays linear. Division runs from 0 to 9, one value for each of its ten
    // names.
    set (NodeType::DelayK, { value ("Time", 0.0f, 5.0f, "s"), choice ("Sync", offOn), choice ("Division", delayDivisions),
                             value ("Feedback", 0.0f, 1.0f), value ("Pan", -1.0f, 1.0f), choice ("Ping-Pong", offOn),
                             value ("Duck", 0.0f, 1.0f), value ("Mix", 0.0f, 1.0f) });
    set (NodeType::ReverbK, { value ("Size", 0.0f, 1.0f), value ("Decay", 0.0f, 1.0f), value ("Damping", 0.0f, 1.0f),
                              value ("Width", 0.0f, 1.0f), value ("Spread", 0.0f, 1.0f), value ("Mix", 0.0f, 1.0f) });
    set (NodeType::StereoK, { value ("Width", 0.0f, 1.0f), value ("Balance", -1.0f, 1.0f), choice ("Mode", stereoModes) });
    // The centres are about 141 Hz for Low Freq and 3162 Hz for High Freq.
    set (NodeType::ThreeBandEqK, { value ("Low", -25.0f, 25.0f, "dB"), value ("Mid", -25.0f, 25.0f, "dB"),
                                   value ("High", -25.0f, 25.0f, "dB"), value ("Low Freq", 20.0f, 1000.0f, "Hz"),
                                   value ("High Freq", 500.0f, 20000.0f, "Hz") });
    // Below 3 the chorus runs two voices, from 3 four.
    set (NodeType::ChorusK, { value ("Delay", 0.5f, 30.0f, "ms"), value ("Rate", 0.05f, 10.0f, "Hz"), value ("Depth", 0.0f, 1.0f),
                              value ("Spread", 0.0f, 1.0f), value ("Mix", 0.0f, 1.0f), whole ("Voices", 2.0f, 4.0f) });
    // Index 6 is left out on purpose so that Mix stays at index 7. Thresh here runs from 0 to 1
    // without a unit, unlike the dB threshold of Compressor, so values cannot be carried between
    // the two types unchanged.
    set (NodeType::CompressorK, { choice ("Detector", detectors), value ("Attack", 1.0f, 30.0f, "ms"),
                                  value ("Release", 0.01f, 1.99526f, "s"), value ("Thresh", 0.0f, 1.0f), value ("Ratio", 0.0f, 2.0f),
                                  value ("Makeup", 0.0f, 2.0f), unused, value ("Mix", 0.0f, 1.0f) });
    set (NodeType::DistortionK, { value ("Drive", 0.0f, 15.0f), value ("Bias", -1.0f, 1.0f), value ("Asymmetry", 0.0f, 1.0f),
                                  choice ("Curve", distortionCurves), value ("Envelope", 0.0f, 1.0f), value ("Mix", 0.0f, 1.0f) });
    set (NodeType::DynamicsK, { value ("In Gain", -24.0f, 24.0f, "dB"), value ("Out Gain", -24.0f, 24.0f, "dB"),
                                value ("Low Thresh", -80.0f, 0.0f, "dB"), value ("Low Ratio", 0.0f, 30.0f),
                                value ("Hi Thresh", -80.0f, 0.0f, "dB"), value ("Compress", 0.0f, 1.0f),
                                value ("Knee", 0.0f, 24.0f, "dB"), value ("Mix", 0.0f, 1.0f) });
    set (NodeType::FaturatorK, { value ("Drive", 0.0f, 1.0f), value ("Noise", 0.0f, 1.0f), value ("Tone", -1.0f, 1.0f),
                                 value ("Width", 0.0f, 1.0f), value ("Mix", 0.0f, 1.0f) });
    // The top of Sections is taken from the filter engine's own constant, so the control follows
    // when that limit changes. Mode runs from 0 to 6.
    set (NodeType::FilterK, { choice ("Mode", filterKModes), value ("Freq", 20.0f, 20000.0f, "Hz"), value ("Q", 0.5f, 36.0f),
                              value ("Gain", -12.0f, 12.0f, "dB"), whole ("Sections", 1.0f, (float) IirFilterEngine::maxSections) });
    // Delay from 0.1 to 10 ms is centred on 1 ms, while Depth starts at 0 and stays linear. Shift
    // Mode follows Mix because the list is in index order and not grouped by meaning.
    set (NodeType::FlangerK, { value ("Delay", 0.1f, 10.0f, "ms"), value ("Depth", 0.0f, 10.0f, "ms"), value ("Rate", 0.1f, 10.0f, "Hz"),
                               value ("Phase", -1.0f, 1.0f), value ("Shift", -10.0f, 10.0f, "Hz"), value ("Feedback", -0.999f, 0.999f),
                               value ("Mix", 0.0f, 1.0f), choice ("Shift Mode", offOn) });
    // Its slots stand in for the block's values only while set; the block holds what plays.
    set (NodeType::EqualizerZ, { field (&NodeRecord::boostFlattenPct, "Boost", 0.0f, 200.0f, "%"),
                                 field (&NodeRecord::narrowWidenPct, "Widen", 0.0f, 200.0f, "%"), unused,
                                 field (&NodeRecord::outputGainDb, "Output", -24.0f, 24.0f, "dB") });
    // These values live in named fields, so writeNodeParam leaves the generic slots of the same
    // indices untouched.
    set (NodeType::MaximizerZ, { field (&NodeRecord::mz_thresholdDb, "Thresh", -30.0f, 0.0f, "dB"),
                                 field (&NodeRecord::mz_ceilingDb, "Ceiling", -12.0f, 0.0f, "dB"),
                                 field (&NodeRecord::mz_character, "Character", 0.0f, 100.0f),
                                 field (&NodeRecord::mz_softClipMix, "Clip Mix", 0.0f, 100.0f, "%"),
                                 field (&NodeRecord::mz_outputGainDb, "Output", -12.0f, 12.0f, "dB"),
                                 field (&NodeRecord::mz_transientAmount, "Transient", -100.0f, 100.0f),
                                 field (&NodeRecord::mz_transientLinkPct, "Trans Link", 0.0f, 100.0f, "%"),
                                 field (&NodeRecord::mz_sustainLinkPct, "Sus Link", 0.0f, 100.0f, "%") });
    // Attack is centred on about 5.5 ms and Release on about 122 ms. Thresh R takes the last
    // index, away from Thresh at index 0.
    set (NodeType::VintageCompressorZ, { field (&NodeRecord::vz_thresholdDb, "Thresh", -40.0f, 0.0f, "dB"),
                                         field (&NodeRecord::vz_ratio, "Ratio", 1.0f, 20.0f),
                                         field (&NodeRecord::vz_attackMs, "Attack", 0.1f, 300.0f, "ms"),
                                         field (&NodeRecord::vz_releaseMs, "Release", 5.0f, 3000.0f, "ms"),
                                         field (&NodeRecord::vz_makeupGainDb, "Makeup", -12.0f, 24.0f, "dB"),
                                         field (&NodeRecord::vz_character, "Character", 0.0f, 100.0f),
                                         field (&NodeRecord::vz_outputGainDb, "Output", -24.0f, 24.0f, "dB"),
                                         field (&NodeRecord::vz_thresholdDbR, "Thresh R", -40.0f, 0.0f, "dB") });
    set (NodeType::VintageLimiterZ, { field (&NodeRecord::vlz_thresholdDb, "Thresh", -30.0f, 0.0f, "dB"),
                                      field (&NodeRecord::vlz_ceilingDb, "Ceiling", -12.0f, 0.0f, "dB"),
                                      field (&NodeRecord::vlz_character, "Character", 0.0f, 100.0f) });
    set (NodeType::TwinDelayG, { field (&NodeRecord::tdg_crossFeedback, "Cross FB", 0.0f, 0.95f),
                                 field (&NodeRecord::tdg_feedbackLeft, "FB Left", 0.0f, 0.95f),
                                 field (&NodeRecord::tdg_feedbackRight, "FB Right", 0.0f, 0.95f),
                                 field (&NodeRecord::tdg_width, "Width", 0.0f, 1.0f),
                                 field (&NodeRecord::tdg_mix, "Mix", 0.0f, 1.0f) });
    // Time is centred on sqrt (0.1 * 20), about 1.4 s, and Hi Cut on about 1897 Hz.
    set (NodeType::ZadizadShimmerG, { field (&NodeRecord::rsg_timeSec, "Time", 0.1f, 20.0f, "s"),
                                      field (&NodeRecord::rsg_feedback, "Feedback", 0.0f, 1.0f),
                                      field (&NodeRecord::rsg_shimmer, "Shimmer", 0.0f, 1.0f),
                                      field (&NodeRecord::rsg_diffusion, "Diffusion", 0.0f, 1.0f),
                                      field (&NodeRecord::rsg_size, "Size", 0.0f, 1.0f),
                                      field (&NodeRecord::rsg_movement, "Movement", 0.0f, 1.0f),
                                      field (&NodeRecord::rsg_mix, "Mix", 0.0f, 1.0f),
                                      field (&NodeRecord::rsg_hiCutHz, "Hi Cut", 200.0f, 18000.0f, "Hz") });
    set (NodeType::RovivividG, { field (&NodeRecord::rfg_predelayMs, "Pre-delay", 0.0f, 500.0f, "ms"),
                                 field (&NodeRecord::rfg_decay, "Decay", 0.0f, 1.0f),
                                 field (&NodeRecord::rfg_size, "Size", 0.25f, 4.0f),
                                 field (&NodeRecord::rfg_rPos, "Position", 0.0f, 1.0f),
                                 field (&NodeRecord::rfg_wet, "Wet", 0.0f, 1.0f),
                                 field (&NodeRecord::rfg_dry, "Dry", 0.0f, 1.0f),
                                 field (&NodeRecord::rfg_start, "Start", 0.0f, 1.0f) });
    // Both ranges span a factor of 100, which puts the centres ten times above the minimum: 2000
    // Hz for Low-pass and 200 Hz for High-pass.
    set (NodeType::RuvorirReverbG, { field (&NodeRecord::trg_size, "Size", 0.0f, 1.0f),
                                     field (&NodeRecord::trg_lpHz, "Low-pass", 200.0f, 20000.0f, "Hz"),
                                     field (&NodeRecord::trg_hpHz, "High-pass", 20.0f, 2000.0f, "Hz"),
                                     field (&NodeRecord::trg_mix, "Mix", 0.0f, 1.0f) });
    set (NodeType::HarmonicSynthesizerG, { field (&NodeRecord::hsg_trig, "Trigger", 0.0f, 1.0f),
                                           field (&NodeRecord::hsg_subMix, "Sub", 0.0f, 1.0f),
                                           field (&NodeRecord::hsg_dryMix, "Dry", 0.0f, 1.0f),
                                           field (&NodeRecord::hsg_octMix, "Octave", 0.0f, 1.0f),
                                           field (&NodeRecord::hsg_sqrMix, "Square", 0.0f, 1.0f),
                                           field (&NodeRecord::hsg_attMs, "Attack", 0.1f, 200.0f, "ms"),
                                           field (&NodeRecord::hsg_res, "Res", 0.0f, 0.95f),
                                           field (&NodeRecord::hsg_startHz, "Start", 50.0f, 18000.0f, "Hz") });
    // Time is centred on about 77 ms. The units ct and st are not among those that movesByRatio
    // accepts, so Detune and Pitch get no geometric centre.
    set (NodeType::PsycheDelayG, { field (&NodeRecord::pdg_timeMs, "Time", 1.0f, 6000.0f, "ms"),
                                   field (&NodeRecord::pdg_detuneCents, "Detune", -100.0f, 100.0f, "ct"),
                                   field (&NodeRecord::pdg_feedback, "Feedback", 0.0f, 0.95f),
                                   field (&NodeRecord::pdg_pitchSemis, "Pitch", -12.0f, 12.0f, "st"),
                                   field (&NodeRecord::pdg_mix, "Mix", 0.0f, 1.0f) });
    set (NodeType::TapeEchoG, { field (&NodeRecord::tpg_speed, "Speed", 0.25f, 2.0f),
                                field (&NodeRecord::tpg_feedback, "Feedback", 0.0f, 0.95f),
                                field (&NodeRecord::tpg_echoBass, "Echo Bass", -1.0f, 1.0f),
                                field (&NodeRecord::tpg_echoTreble, "Echo Treb", -1.0f, 1.0f),
                                field (&NodeRecord::tpg_echoVolDb, "Echo Vol", -60.0f, 6.0f, "dB"),
                                field (&NodeRecord::tpg_verbBass, "Verb Bass", -1.0f, 1.0f),
                                field (&NodeRecord::tpg_verbTreble, "Verb Treb", -1.0f, 1.0f),
                                field (&NodeRecord::tpg_verbVolDb, "Verb Vol", -60.0f, 6.0f, "dB") });
    // The centres are 100 ms for Time, 2000 Hz for Hi Cut, about 0.63 Hz for Rate and 100 Hz for
    // Lo Cut.
    set (NodeType::ZadizadGrG, { field (&NodeRecord::rgg_timeMs, "Time", 5.0f, 2000.0f, "ms"),
                                 field (&NodeRecord::rgg_feedback, "Feedback", 0.0f, 0.95f),
                                 field (&NodeRecord::rgg_saturation, "Saturation", 0.0f, 1.0f),
                                 field (&NodeRecord::rgg_hiCutHz, "Hi Cut", 200.0f, 20000.0f, "Hz"),
                                 field (&NodeRecord::rgg_depth, "Depth", 0.0f, 1.0f),
                                 field (&NodeRecord::rgg_rateHz, "Rate", 0.05f, 8.0f, "Hz"),
                                 field (&NodeRecord::rgg_loCutHz, "Lo Cut", 10.0f, 1000.0f, "Hz"),
                                 field (&NodeRecord::rgg_mix, "Mix", 0.0f, 1.0f) });
    set (NodeType::MulhollandDriveG, { field (&NodeRecord::mlg_drive, "Drive", 0.0f, 1.0f),
                                       field (&NodeRecord::mlg_tone, "Tone", 0.0f, 1.0f),
                                       field (&NodeRecord::mlg_feedback, "Feedback", 0.0f, 1.0f),
                                       field (&NodeRecord::mlg_mix, "Mix", 0.0f, 1.0f) });
    // FX Split's crossovers and FX Join's width: a value of 0 hands over to the block's own.
    const std::initializer_list<NodeParamInfo> split { value ("Low X", 20.0f, 20000.0f, "Hz"), value ("High X", 20.0f, 20000.0f, "Hz"),
                                                       value ("Width", 0.0f, 2.0f), value ("Dry/Wet", 0.0f, 1.0f),
                                                       value ("Trim", -24.0f, 24.0f, "dB") };
    // The array behind split lives as long as split itself, and make copies the entries into the
    // row, so one list can fill both types.
    set (NodeType::FxSplit, split);
    set (NodeType::FxSplitV2, split);
    // Width and Trim sit at indices 0 and 1 here but at 2 and 4 in the split rows, so an index
    // only has a meaning together with its type.
    set (NodeType::FxJoin, { value ("Width", 0.0f, 2.0f), value ("Trim", -24.0f, 24.0f, "dB") });
    set (NodeType::AudioIn, { value ("Gain", 0.0f, 2.0f) });
    set (NodeType::Harmonizer, { value ("Glide", 0.0f, 0.4f), value ("Comb", 0.0f, 1.0f), value ("Formant", -1.0f, 1.0f),
                                 value ("Saw", 0.0f, 1.0f), value ("Shaper", 0.0f, 1.0f), value ("Presence", -60.0f, 22.0f, "dB"),
                                 value ("Vibrato", 0.0f, 1.0f), value ("Mix", 0.0f, 1.0f) });
    // The named values sit at indices 2 to 5 and 7, so count() gives 5 while the highest index in
    // use is 7. Voices is a continuous value here and is not rounded, unlike the one of ChorusK.
    set (NodeType::HumanHarmony, { unused, unused, value ("Voices", 0.0f, 1.5f), value ("Spread", 0.0f, 1.0f),
                                   value ("Gate", 0.0f, 1.0f), value ("Output", 0.0f, 2.0f), unused, value ("Mix", 0.0f, 1.0f) });
    set (NodeType::StereoSplitter, { value ("Pan A", -1.0f, 1.0f), value ("Pan B", -1.0f, 1.0f) });
    // Feedback, Density, Mod Depth and Mix run from 0 to 100, where many other rows use 0 to 1 for
    // values of the same name. High Cut is centred on 2000 Hz.
    set (NodeType::DuzoriraroveG, { value ("Delay", 0.0f, 2000.0f, "ms"), value ("Feedback", 0.0f, 100.0f, "%"),
                                    value ("Density", 0.0f, 100.0f, "%"), value ("Mod Rate", 0.01f, 10.0f, "Hz"),
                                    value ("Mod Depth", 0.0f, 100.0f, "%"), value ("Low Cut", 10.0f, 2000.0f, "Hz"),
                                    value ("High Cut", 200.0f, 20000.0f, "Hz"), value ("Mix", 0.0f, 100.0f, "%") });
    return t;
}
} // namespace

// Solves middle = 0.5^(1 / skew) for the skew, where middle is the centre's position within the
// range as a fraction. For 0.1 to 10 with centre 1, middle is 0.9 / 9.9 = 0.091 and the skew is
// about 0.29.
double nodeParamSkew (const NodeParamInfo& info) noexcept
{
    const double span = (double) info.maximum - (double) info.minimum;
    // An empty or reversed range gives 0, which avoids dividing by zero and leads to a skew of 1
    // below.
    const double middle = span > 0.0 ? ((double) info.centre - (double) info.minimum) / span : 0.0;
    // The logarithm needs a middle above 0, and a middle of 1 would make the divisor zero; both
    // cases fall back to 1. A range from 0 to 2 with centre 0 has a middle of 0 and takes this
    // path.
    return middle > 0.0 && middle < 1.0 ? std::log (0.5) / std::log (middle) : 1.0;
}

int numNodeParamChoices (const NodeParamInfo& info) noexcept
{
    int n = 0;
    // The pointer itself is tested first, because plain numbers have no array at all. The count
    // then stops at the closing null, so the three filterTypes names give 3.
    while (info.choices != nullptr && info.choices[n] != nullptr)
        ++n;
    return n;
}

// Gaps in a row are skipped, so the result is a number of values and not an upper bound for
// indices. To visit the values, go through all indices and ask uses().
int NodeTypeParams::count() const noexcept
{
    int n = 0;
    for (const auto& p : params)
        n += p.name != nullptr ? 1 : 0;
    return n;
}

// The reference stays valid for the rest of the program, as both possible results are static.
const NodeTypeParams& getNodeTypeParams (int type) noexcept
{
    // The first call builds the table and allocates memory for it; later calls only read. The
    // language makes this initialisation happen once even when several threads arrive together.
    static const std::vector<NodeTypeParams> table = buildTable();
    static const NodeTypeParams none {};
    // The id is checked before it is used as an index; an id that fails gets the empty row, whose
    // entries have no names and null fields.
    return isValidNodeType (type) ? table[(size_t) type] : none;
}

float readNodeParam (const NodeRecord& record, int index) noexcept
{
    // This must come before the lookup, because params is a plain array without a bounds check.
    if (index < 0 || index >= numNodeParams)
        return 0.0f;
    // The place depends on the record's current type, so the same index can lead somewhere else
    // once the type changes. An invalid type yields a null field and so reads the generic slot.
    const Field f = getNodeTypeParams (record.type).params[index].field;
    return f != nullptr ? record.*f : record.p[index];
}

// Stores the value as given: it is neither limited to the entry's minimum and maximum nor rounded
// for whole values, so a caller that needs this does it first.
void writeNodeParam (NodeRecord& record, int index, float value) noexcept
{
    if (index < 0 || index >= numNodeParams)
        return;
    // Chooses the place by the same rule as readNodeParam, so a value written here is read back
    // from there as long as the type stays the same. The two must be changed together.
    const Field f = getNodeTypeParams (record.type).params[index].field;
    if (f != nullptr)
        record.*f = value;
    else
        record.p[index] = value;
}
} // namespace lumivarex

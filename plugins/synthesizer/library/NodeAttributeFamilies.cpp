/*
 * Describes in tables how the fields of a NodeRecord are saved as attributes of a tree element,
 * and walks those tables to write and to read. Each builder function returns the rows for one kind
 * of node; a row joins an attribute name to a locator that finds the field, with an optional
 * reader default and limits. The tables are built once, on first use, and handed out by node type
 * or, for the equalizer, as globals and bands. Defaults and limits act on reading only: writing
 * stores the fields as they are.
 */
#include "library/NodeAttributeFamilies.h"

#include "graph/NodeType.h"
#include "library/StateNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumivarex
{
namespace
{
using Width = NodeFieldRef::Width;

// The overloads take the width from the field's declared type, so a row cannot state a wrong one.
// A field of a type without an overload does not compile, because a non-const reference does not
// bind to a converted value. A new field type needs an overload here, a Width value and a case in
// both the writer and the reader.
NodeFieldRef ref (float& f) { return { Width::real32, &f }; }
NodeFieldRef ref (int32_t& f) { return { Width::int32, &f }; }
NodeFieldRef ref (uint8_t& f) { return { Width::uint8, &f }; }
NodeFieldRef ref (bool& f) { return { Width::flag, &f }; }

// Captureless lambdas, so every row holds a plain function pointer. `k` is the row's index.
#define LVX_FIELD(expr) [] (NodeRecord& r, int k) { juce::ignoreUnused (k); return ref (r.expr); }

// Adds a constructor and chained setters to NodeAttribute but no fields of its own, so a Row can
// be copied into a plain NodeAttribute without losing anything.
struct Row : NodeAttribute
{
    // The group index stays 0 for a field that is not part of an array; such a field's locator
    // ignores it.
    Row (const juce::String& attributeName, Locator locator, int groupIndex = 0)
    {
        name = juce::Identifier (attributeName);
        locate = locator;
        index = groupIndex;
    }

    // Sets the value a missing or unusable attribute reads as. Without it the reader leaves the
    // field as the caller's record had it. Returns a changed copy, so that calls can be chained on
    // a temporary.
    Row def (double value) const
    {
        Row r = *this;
        r.hasReaderDefault = true;
        r.readerDefault = value;
        return r;
    }

    // Sets an inclusive range for reading. It holds for the reader default as well as for a stored
    // number, so a default outside its own limits would be moved to the nearer one. Fields of
    // width flag are read without looking at it.
    Row lim (double lo, double hi) const
    {
        Row r = *this;
        r.limited = true;
        r.minValue = lo;
        r.maxValue = hi;
        return r;
    }
};

// Division indexes select one of the 17 entries of the tempo division table.
constexpr double lastDivision = 16.0;

// Every row has a reader default, so an element without any of these attributes sets all the
// fields to the values below, whatever the record held before. For example, a missing mz_ceilingDb
// reads as -0.3, and a stored 3 is limited to 0.
NodeAttributeFamily maximizerZ()
{
    // Mode ranges follow what the editor can set, so every editor value survives a reload.
    return {
        Row ("mz_thresholdDb", LVX_FIELD (mz_thresholdDb)).def (-6).lim (-30, 0),
        Row ("mz_ceilingDb", LVX_FIELD (mz_ceilingDb)).def (-0.3).lim (-12, 0),
        Row ("mz_linkThreshCeil", LVX_FIELD (mz_linkThreshCeil)).def (0),
        Row ("mz_character", LVX_FIELD (mz_character)).def (50).lim (0, 100),
        Row ("mz_maxCharacter", LVX_FIELD (mz_maxCharacter)).def (100).lim (0, 100),
        Row ("mz_mode", LVX_FIELD (mz_mode)).def (1).lim (0, 4),
        Row ("mz_ircIIIMode", LVX_FIELD (mz_ircIIIMode)).def (1).lim (0, 3),
        Row ("mz_spectralStyle", LVX_FIELD (mz_spectralStyle)).def (0).lim (0, 3),
        Row ("mz_stereoLinkEnabled", LVX_FIELD (mz_stereoLinkEnabled)).def (1),
        Row ("mz_sustainLinkPct", LVX_FIELD (mz_sustainLinkPct)).def (100).lim (0, 100),
        Row ("mz_transientLinkPct", LVX_FIELD (mz_transientLinkPct)).def (100).lim (0, 100),
        Row ("mz_stereoAmountsLinked", LVX_FIELD (mz_stereoAmountsLinked)).def (1),
        Row ("mz_transientEnabled", LVX_FIELD (mz_transientEnabled)).def (0),
        Row ("mz_transientAmount", LVX_FIELD (mz_transientAmount)).def (0).lim (-100, 100),
        Row ("mz_preventIsp", LVX_FIELD (mz_preventIsp)).def (1),
        Row ("mz_dcFilterEnabled", LVX_FIELD (mz_dcFilterEnabled)).def (0),
        Row ("mz_softClipEnabled", LVX_FIELD (mz_softClipEnabled)).def (0),
        Row ("mz_softClipMix", LVX_FIELD (mz_softClipMix)).def (0).lim (0, 100),
        Row ("mz_softClipMode", LVX_FIELD (mz_softClipMode)).def (0).lim (0, 2),
        Row ("mz_listen", LVX_FIELD (mz_listen)).def (0),
        Row ("mz_bypassed", LVX_FIELD (mz_bypassed)).def (0),
        Row ("mz_outputGainDb", LVX_FIELD (mz_outputGainDb)).def (0).lim (-12, 12),
        Row ("mz_targetLoudnessLufs", LVX_FIELD (mz_targetLoudnessLufs)).def (-14).lim (-30, 0),
        Row ("mz_learnedThreshPct", LVX_FIELD (mz_learnedThreshPct)).def (80).lim (0, 100),
        Row ("mz_currentlyVisibleMeter", LVX_FIELD (mz_currentlyVisibleMeter)).def (0).lim (0, 3),
        Row ("mz_historySpan", LVX_FIELD (mz_historySpan)).def (1).lim (0, 2),
        Row ("mz_activeView", LVX_FIELD (mz_activeView)).def (0).lim (0, 1),
    };
}

// The single fields all have reader defaults, while the band fields added by the loop have none.
// Reading an empty element therefore resets the former and leaves the bands as they are in the
// record.
NodeAttributeFamily vintageCompressorZ()
{
    NodeAttributeFamily f {
        Row ("vz_thresholdDb", LVX_FIELD (vz_thresholdDb)).def (-18).lim (-40, 0),
        Row ("vz_thresholdDbR", LVX_FIELD (vz_thresholdDbR)).def (-18).lim (-40, 0),
        Row ("vz_thresholdLinked", LVX_FIELD (vz_thresholdLinked)).def (1),
        Row ("vz_ratio", LVX_FIELD (vz_ratio)).def (4).lim (1, 20),
        Row ("vz_attackMs", LVX_FIELD (vz_attackMs)).def (10).lim (0.1, 300),
        Row ("vz_releaseMs", LVX_FIELD (vz_releaseMs)).def (100).lim (5, 3000),
        Row ("vz_makeupGainDb", LVX_FIELD (vz_makeupGainDb)).def (0).lim (-12, 24),
        Row ("vz_autoGainEnabled", LVX_FIELD (vz_autoGainEnabled)).def (0),
        Row ("vz_kneeMode", LVX_FIELD (vz_kneeMode)).def (1).lim (0, 2),
        Row ("vz_character", LVX_FIELD (vz_character)).def (50).lim (0, 100),
        Row ("vz_softSaturation", LVX_FIELD (vz_softSaturation)).def (0),
        Row ("vz_dcFilterEnabled", LVX_FIELD (vz_dcFilterEnabled)).def (1),
        Row ("vz_listen", LVX_FIELD (vz_listen)).def (0),
        Row ("vz_bypassed", LVX_FIELD (vz_bypassed)).def (0),
        Row ("vz_detectorSolo", LVX_FIELD (vz_detectorSolo)).def (0),
        Row ("vz_outputGainDb", LVX_FIELD (vz_outputGainDb)).def (0).lim (-24, 24),
        Row ("vz_meterViewMode", LVX_FIELD (vz_meterViewMode)).def (0).lim (0, 3),
        Row ("vz_traceSpan", LVX_FIELD (vz_traceSpan)).def (1).lim (0, 2),
    };
    // Detector bands: read only when present, so a missing one keeps the new record's band.
    for (int g = 0; g < 3; ++g)
    {
        // Builds the saved name of a band's field: band 1 and "freqHz" give "vz_b1_freqHz". The
        // names count bands from 0, as the array does.
        const auto n = [g] (const char* field) { return "vz_b" + juce::String (g) + "_" + field; };
        // The locator captures nothing, so g cannot be used inside it. It goes in as the row's
        // index instead and comes back as k when the locator is called.
        f.push_back (Row (n ("enabled"), LVX_FIELD (vz_b[k].enabled), g));
        f.push_back (Row (n ("type"), LVX_FIELD (vz_b[k].type), g).lim (0, 4));
        f.push_back (Row (n ("freqHz"), LVX_FIELD (vz_b[k].freqHz), g).lim (10, 20000));
        f.push_back (Row (n ("gainDb"), LVX_FIELD (vz_b[k].gainDb), g).lim (-18, 18));
        f.push_back (Row (n ("q"), LVX_FIELD (vz_b[k].q), g).lim (0.1, 18));
        // The slope is kept between 12 and 48 but not snapped to steps: 20 stays 20.
        f.push_back (Row (n ("slope"), LVX_FIELD (vz_b[k].slope), g).lim (12, 48));
    }
    return f;
}

// No row has a reader default, unlike those of maximizerZ. A missing attribute leaves the field
// alone, so the record passed to the reader must already hold the starting values.
NodeAttributeFamily vintageLimiterZ()
{
    return {
        Row ("vlz_thresholdDb", LVX_FIELD (vlz_thresholdDb)).lim (-30, 0),
        Row ("vlz_ceilingDb", LVX_FIELD (vlz_ceilingDb)).lim (-12, 0),
        Row ("vlz_linkThreshCeil", LVX_FIELD (vlz_linkThreshCeil)),
        Row ("vlz_character", LVX_FIELD (vlz_character)).lim (0, 100),
        Row ("vlz_mode", LVX_FIELD (vlz_mode)).lim (0, 2),
        Row ("vlz_truePeak", LVX_FIELD (vlz_truePeak)),
        Row ("vlz_dcFilterEnabled", LVX_FIELD (vlz_dcFilterEnabled)),
        Row ("vlz_bypassed", LVX_FIELD (vlz_bypassed)),
        Row ("vlz_listen", LVX_FIELD (vlz_listen)),
        Row ("vlz_historySpan", LVX_FIELD (vlz_historySpan)).lim (0, 2),
        Row ("vlz_activeView", LVX_FIELD (vlz_activeView)).lim (0, 1),
    };
}

// Times are saved twice, in milliseconds and as a division index, whatever the sync fields hold.
// Switching between the two ways after a reload thus finds both values. The division rows share
// lastDivision as their upper limit, which has to follow the size of the division table.
NodeAttributeFamily twinDelayG()
{
    return {
        Row ("tdg_levelLeftDb", LVX_FIELD (tdg_levelLeftDb)).lim (-60, 6),
        Row ("tdg_levelRightDb", LVX_FIELD (tdg_levelRightDb)).lim (-60, 6),
        Row ("tdg_width", LVX_FIELD (tdg_width)).lim (0, 1),
        Row ("tdg_mix", LVX_FIELD (tdg_mix)).lim (0, 1),
        Row ("tdg_sync", LVX_FIELD (tdg_sync)),
        Row ("tdg_preSync", LVX_FIELD (tdg_preSync)),
        Row ("tdg_inputMute", LVX_FIELD (tdg_inputMute)),
        Row ("tdg_crossFeedback", LVX_FIELD (tdg_crossFeedback)).lim (0, 0.95),
        Row ("tdg_feedbackLeft", LVX_FIELD (tdg_feedbackLeft)).lim (0, 0.95),
        Row ("tdg_feedbackRight", LVX_FIELD (tdg_feedbackRight)).lim (0, 0.95),
        Row ("tdg_timeLeftMs", LVX_FIELD (tdg_timeLeftMs)).lim (1, 2000),
        Row ("tdg_timeRightMs", LVX_FIELD (tdg_timeRightMs)).lim (1, 2000),
        Row ("tdg_timeLeftDivision", LVX_FIELD (tdg_timeLeftDivision)).lim (0, lastDivision),
        Row ("tdg_timeRightDivision", LVX_FIELD (tdg_timeRightDivision)).lim (0, lastDivision),
        Row ("tdg_preDelayLeftMs", LVX_FIELD (tdg_preDelayLeftMs)).lim (0, 1000),
        Row ("tdg_preDelayRightMs", LVX_FIELD (tdg_preDelayRightMs)).lim (0, 1000),
        Row ("tdg_preDelayLeftDivision", LVX_FIELD (tdg_preDelayLeftDivision)).lim (0, lastDivision),
        Row ("tdg_preDelayRightDivision", LVX_FIELD (tdg_preDelayRightDivision)).lim (0, lastDivision),
        Row ("tdg_bypassed", LVX_FIELD (tdg_bypassed)),
        Row ("tdg_listen", LVX_FIELD (tdg_listen)),
        Row ("tdg_activeView", LVX_FIELD (tdg_activeView)).lim (0, 1),
        Row ("tdg_historySpan", LVX_FIELD (tdg_historySpan)).lim (0, 2),
    };
}

// Detune and pitch run to both sides of zero, so their lower limits are negative: a stored
// pdg_detuneCents of -150 reads as -100, not as 0.
NodeAttributeFamily psycheDelayG()
{
    return {
        Row ("pdg_timeMs", LVX_FIELD (pdg_timeMs)).lim (1, 6000),
        Row ("pdg_detuneCents", LVX_FIELD (pdg_detuneCents)).lim (-100, 100),
        Row ("pdg_feedback", LVX_FIELD (pdg_feedback)).lim (0, 0.95),
        Row ("pdg_pitchSemis", LVX_FIELD (pdg_pitchSemis)).lim (-12, 12),
        Row ("pdg_mix", LVX_FIELD (pdg_mix)).lim (0, 1),
        Row ("pdg_stereoDelayMs", LVX_FIELD (pdg_stereoDelayMs)).lim (0, 2000),
        Row ("pdg_crossFeedback", LVX_FIELD (pdg_crossFeedback)).lim (0, 0.95),
        Row ("pdg_tempoSync", LVX_FIELD (pdg_tempoSync)),
        Row ("pdg_timeDivision", LVX_FIELD (pdg_timeDivision)).lim (0, lastDivision),
        Row ("pdg_reverse", LVX_FIELD (pdg_reverse)),
        Row ("pdg_stereoReverse", LVX_FIELD (pdg_stereoReverse)),
        Row ("pdg_stereoDetune", LVX_FIELD (pdg_stereoDetune)),
        Row ("pdg_inputMute", LVX_FIELD (pdg_inputMute)),
        Row ("pdg_bypassed", LVX_FIELD (pdg_bypassed)),
        Row ("pdg_listen", LVX_FIELD (pdg_listen)),
    };
}

// The lower limit of tpg_speedSyncIndex is -1, one below the first division index. The limit lets
// a stored -1 through instead of raising it to division 0, and so differs from the other division
// rows, which start at 0.
NodeAttributeFamily tapeEchoG()
{
    return {
        Row ("tpg_speed", LVX_FIELD (tpg_speed)).lim (0.25, 2),
        Row ("tpg_feedback", LVX_FIELD (tpg_feedback)).lim (0, 0.95),
        Row ("tpg_echoBass", LVX_FIELD (tpg_echoBass)).lim (-1, 1),
        Row ("tpg_echoTreble", LVX_FIELD (tpg_echoTreble)).lim (-1, 1),
        Row ("tpg_echoVolDb", LVX_FIELD (tpg_echoVolDb)).lim (-60, 6),
        Row ("tpg_verbBass", LVX_FIELD (tpg_verbBass)).lim (-1, 1),
        Row ("tpg_verbTreble", LVX_FIELD (tpg_verbTreble)).lim (-1, 1),
        Row ("tpg_verbVolDb", LVX_FIELD (tpg_verbVolDb)).lim (-60, 6),
        Row ("tpg_sizeMs", LVX_FIELD (tpg_sizeMs)).lim (0.25, 4),
        Row ("tpg_decaySec", LVX_FIELD (tpg_decaySec)).lim (0.2, 30),
        // Heads and the speed division index select table entries of the engine.
        Row ("tpg_headA", LVX_FIELD (tpg_headA)).lim (0, 4),
        Row ("tpg_headB", LVX_FIELD (tpg_headB)).lim (0, 4),
        Row ("tpg_speedSyncIndex", LVX_FIELD (tpg_speedSyncIndex)).lim (-1, lastDivision),
        Row ("tpg_inputEnabled", LVX_FIELD (tpg_inputEnabled)),
        Row ("tpg_dryEnabled", LVX_FIELD (tpg_dryEnabled)),
        Row ("tpg_muted", LVX_FIELD (tpg_muted)),
        Row ("tpg_bypassed", LVX_FIELD (tpg_bypassed)),
        Row ("tpg_listen", LVX_FIELD (tpg_listen)),
    };
}

// Saved states hold the attribute names, so the rgg_ prefix has to stay as it is even if this
// function is renamed. A changed name would make the reader treat the old attribute as missing and
// keep the record's value.
NodeAttributeFamily characterDelayG()
{
    return {
        Row ("rgg_timeMs", LVX_FIELD (rgg_timeMs)).lim (5, 2000),
        Row ("rgg_feedback", LVX_FIELD (rgg_feedback)).lim (0, 0.95),
        Row ("rgg_saturation", LVX_FIELD (rgg_saturation)).lim (0, 1),
        Row ("rgg_hiCutHz", LVX_FIELD (rgg_hiCutHz)).lim (200, 20000),
        Row ("rgg_depth", LVX_FIELD (rgg_depth)).lim (0, 1),
        Row ("rgg_rateHz", LVX_FIELD (rgg_rateHz)).lim (0.05, 8),
        Row ("rgg_loCutHz", LVX_FIELD (rgg_loCutHz)).lim (10, 1000),
        Row ("rgg_mix", LVX_FIELD (rgg_mix)).lim (0, 1),
        Row ("rgg_stereoMode", LVX_FIELD (rgg_stereoMode)).lim (0, 2),
        Row ("rgg_style", LVX_FIELD (rgg_style)).lim (0, 3),
        Row ("rgg_tempoSync", LVX_FIELD (rgg_tempoSync)),
        Row ("rgg_timeDivision", LVX_FIELD (rgg_timeDivision)).lim (0, lastDivision),
        Row ("rgg_stereoEnabled", LVX_FIELD (rgg_stereoEnabled)),
        Row ("rgg_bypassed", LVX_FIELD (rgg_bypassed)),
        Row ("rgg_listen", LVX_FIELD (rgg_listen)),
    };
}

// Feedback may reach 1 here, while the delay families above stop at 0.95. Sharing their limit
// would change saved values: 0.98 would come back as 0.95.
NodeAttributeFamily shimmerG()
{
    return {
        Row ("rsg_timeSec", LVX_FIELD (rsg_timeSec)).lim (0.1, 20),
        Row ("rsg_feedback", LVX_FIELD (rsg_feedback)).lim (0, 1),
        Row ("rsg_shimmer", LVX_FIELD (rsg_shimmer)).lim (0, 1),
        Row ("rsg_diffusion", LVX_FIELD (rsg_diffusion)).lim (0, 1),
        Row ("rsg_size", LVX_FIELD (rsg_size)).lim (0, 1),
        Row ("rsg_movement", LVX_FIELD (rsg_movement)).lim (0, 1),
        Row ("rsg_mix", LVX_FIELD (rsg_mix)).lim (0, 1),
        Row ("rsg_hiCutHz", LVX_FIELD (rsg_hiCutHz)).lim (200, 18000),
        Row ("rsg_loCutHz", LVX_FIELD (rsg_loCutHz)).lim (20, 1000),
        // Not snapped to the editor's intervals, only kept within two octaves.
        Row ("rsg_intervalSt", LVX_FIELD (rsg_intervalSt)).lim (-24, 24),
        Row ("rsg_bypassed", LVX_FIELD (rsg_bypassed)),
        Row ("rsg_listen", LVX_FIELD (rsg_listen)),
    };
}

// Wet and dry are two separate levels, each from 0 to 1, and nothing here makes them add up to 1.
// The two selectors are limited separately as well: a stored rfg_irSelector of 7 reads as 3 in
// each category.
NodeAttributeFamily roomPresetReverbG()
{
    return {
        Row ("rfg_predelayMs", LVX_FIELD (rfg_predelayMs)).lim (0, 500),
        Row ("rfg_decay", LVX_FIELD (rfg_decay)).lim (0, 1),
        Row ("rfg_size", LVX_FIELD (rfg_size)).lim (0.25, 4),
        Row ("rfg_rPos", LVX_FIELD (rfg_rPos)).lim (0, 1),
        Row ("rfg_wet", LVX_FIELD (rfg_wet)).lim (0, 1),
        Row ("rfg_dry", LVX_FIELD (rfg_dry)).lim (0, 1),
        Row ("rfg_start", LVX_FIELD (rfg_start)).lim (0, 1),
        Row ("rfg_reverse", LVX_FIELD (rfg_reverse)),
        Row ("rfg_mute", LVX_FIELD (rfg_mute)),
        Row ("rfg_bypassed", LVX_FIELD (rfg_bypassed)),
        Row ("rfg_listen", LVX_FIELD (rfg_listen)),
        Row ("rfg_irCategory", LVX_FIELD (rfg_irCategory)).lim (0, 2),
        Row ("rfg_irSelector", LVX_FIELD (rfg_irSelector)).lim (0, 3),
    };
}

// The ranges of trg_lpHz and trg_hpHz overlap between 200 and 2000. Each is limited alone, without
// a look at the other, so their order is not changed on reading.
NodeAttributeFamily ruvorirReverbG()
{
    return {
        Row ("trg_size", LVX_FIELD (trg_size)).lim (0, 1),
        Row ("trg_lpHz", LVX_FIELD (trg_lpHz)).lim (200, 20000),
        Row ("trg_hpHz", LVX_FIELD (trg_hpHz)).lim (20, 2000),
        Row ("trg_mix", LVX_FIELD (trg_mix)).lim (0, 1),
        Row ("trg_freeze", LVX_FIELD (trg_freeze)),
        Row ("trg_mute", LVX_FIELD (trg_mute)),
        Row ("trg_bypassed", LVX_FIELD (trg_bypassed)),
        Row ("trg_listen", LVX_FIELD (trg_listen)),
    };
}

// Start and stop share one range and are not put in order, so a stop frequency below the start is
// read back as it was saved.
NodeAttributeFamily harmonicSynthG()
{
    return {
        Row ("hsg_trig", LVX_FIELD (hsg_trig)).lim (0, 1),
        Row ("hsg_subMix", LVX_FIELD (hsg_subMix)).lim (0, 1),
        Row ("hsg_dryMix", LVX_FIELD (hsg_dryMix)).lim (0, 1),
        Row ("hsg_octMix", LVX_FIELD (hsg_octMix)).lim (0, 1),
        Row ("hsg_sqrMix", LVX_FIELD (hsg_sqrMix)).lim (0, 1),
        Row ("hsg_attMs", LVX_FIELD (hsg_attMs)).lim (0.1, 200),
        Row ("hsg_res", LVX_FIELD (hsg_res)).lim (0, 0.95),
        Row ("hsg_startHz", LVX_FIELD (hsg_startHz)).lim (50, 18000),
        Row ("hsg_stopHz", LVX_FIELD (hsg_stopHz)).lim (50, 18000),
        Row ("hsg_rateMs", LVX_FIELD (hsg_rateMs)).lim (1, 2000),
        Row ("hsg_mode", LVX_FIELD (hsg_mode)).lim (0, 1),
        Row ("hsg_bypassed", LVX_FIELD (hsg_bypassed)),
        Row ("hsg_listen", LVX_FIELD (hsg_listen)),
    };
}

// The four amounts are fractions from 0 to 1, not percentages: a stored 50 would read as 1. The
// other four rows have neither default nor limits, so a missing one keeps the record's state.
NodeAttributeFamily mulhollandDriveG()
{
    return {
        Row ("mlg_drive", LVX_FIELD (mlg_drive)).lim (0, 1),
        Row ("mlg_tone", LVX_FIELD (mlg_tone)).lim (0, 1),
        Row ("mlg_feedback", LVX_FIELD (mlg_feedback)).lim (0, 1),
        Row ("mlg_mix", LVX_FIELD (mlg_mix)).lim (0, 1),
        Row ("mlg_gateOn", LVX_FIELD (mlg_gateOn)),
        Row ("mlg_fbInvert", LVX_FIELD (mlg_fbInvert)),
        Row ("mlg_bypassed", LVX_FIELD (mlg_bypassed)),
        Row ("mlg_listen", LVX_FIELD (mlg_listen)),
    };
}

// An upper limit also fixes which modes survive a reload: a stored smg_mode of 25 reads as 21.
// Adding a mode past 21 means raising this limit too.
NodeAttributeFamily modulatedFdnReverbG()
{
    return {
        Row ("smg_width", LVX_FIELD (smg_width)).lim (-100, 100),
        Row ("smg_outGainDb", LVX_FIELD (smg_outGainDb)).lim (-24, 24),
        Row ("smg_delayWarp", LVX_FIELD (smg_delayWarp)).lim (0, 100),
        Row ("smg_mode", LVX_FIELD (smg_mode)).lim (0, 21),
        Row ("smg_bypassed", LVX_FIELD (smg_bypassed)),
        Row ("smg_listen", LVX_FIELD (smg_listen)),
    };
}

// Selectors count from 0, so the limit 11 on hz_tuningKey admits twelve keys and the limit 2 on
// hz_tuningMode three modes. The limits are the last valid index, not the number of choices.
NodeAttributeFamily harmonizer()
{
    return {
        Row ("hz_tuningMode", LVX_FIELD (hz_tuningMode)).lim (0, 2),
        Row ("hz_tuningKey", LVX_FIELD (hz_tuningKey)).lim (0, 11),
        Row ("hz_tuningScale", LVX_FIELD (hz_tuningScale)).lim (0, 2),
        Row ("hz_pitchMono", LVX_FIELD (hz_pitchMono)).lim (0, 127),
        Row ("hz_noteShift", LVX_FIELD (hz_noteShift)).lim (-12, 12),
        Row ("hz_octaveOn", LVX_FIELD (hz_octaveOn)),
        Row ("hz_warbleRate", LVX_FIELD (hz_warbleRate)).lim (0, 1),
        Row ("hz_widenAmt", LVX_FIELD (hz_widenAmt)).lim (0, 1),
        Row ("hz_filterHz", LVX_FIELD (hz_filterHz)).lim (50, 18000),
        Row ("hz_resonance", LVX_FIELD (hz_resonance)).lim (0, 0.95),
        Row ("hz_bypassed", LVX_FIELD (hz_bypassed)),
        Row ("hz_listen", LVX_FIELD (hz_listen)),
    };
}

// A count of 0 is valid and is kept; a stored 12 reads as 8.
NodeAttributeFamily humanHarmony()
{
    return {
        Row ("hh_bypassed", LVX_FIELD (hh_bypassed)),
        Row ("hh_addOutputs", LVX_FIELD (hh_addOutputs)).lim (0, 8),
    };
}

// Serves two node types: FxSplitV2 uses these rows as they are, and fxSplit() puts its own behind
// them. A row added here is therefore saved for both. Only the mode has a reader default; the two
// frequencies are limited one by one and not put in order.
NodeAttributeFamily fxSplitCrossover()
{
    return {
        Row ("fxs_mode", LVX_FIELD (fxs_mode)).def (0).lim (0, 3),
        Row ("fxs_fc1", LVX_FIELD (fxs_fc1)).lim (20, 20000),
        Row ("fxs_fc2", LVX_FIELD (fxs_fc2)).lim (20, 20000),
        Row ("fxs_msWidth", LVX_FIELD (fxs_msWidth)).lim (0, 2),
    };
}

NodeAttributeFamily fxSplit()
{
    // Starts from a fresh copy of the shared rows, so the additions below do not reach the other
    // split node.
    auto f = fxSplitCrossover();
    f.push_back (Row ("fxs_dryWet", LVX_FIELD (fxs_dryWet)).lim (0, 1));
    f.push_back (Row ("fxs_trim", LVX_FIELD (fxs_trim)).lim (-24, 24));
    // One set of rows for each of the three outputs: for g = 1 the name is "fxs_gain1" and the
    // locator finds fxs_gain[1]. A missing gain reads as 1, which leaves the level unchanged, and
    // a missing mute or solo as off.
    for (int g = 0; g < 3; ++g)
    {
        f.push_back (Row ("fxs_gain" + juce::String (g), LVX_FIELD (fxs_gain[k]), g).def (1).lim (0, 2));
        f.push_back (Row ("fxs_mute" + juce::String (g), LVX_FIELD (fxs_mute[k]), g).def (0));
        f.push_back (Row ("fxs_solo" + juce::String (g), LVX_FIELD (fxs_solo[k]), g).def (0));
    }
    return f;
}

NodeAttributeFamily fxJoin()
{
    NodeAttributeFamily f {
        Row ("fxj_mode", LVX_FIELD (fxj_mode)).lim (0, 1),
        Row ("fxj_msWidth", LVX_FIELD (fxj_msWidth)).lim (0, 2),
        Row ("fxj_trim", LVX_FIELD (fxj_trim)).lim (-24, 24),
    };
    // The gains have no reader default here, unlike those of fxSplit(). A missing fxj_gain1 keeps
    // the record's gain, while a missing mute or solo is set to off.
    for (int g = 0; g < 3; ++g)
    {
        f.push_back (Row ("fxj_gain" + juce::String (g), LVX_FIELD (fxj_gain[k]), g).lim (0, 2));
        f.push_back (Row ("fxj_mute" + juce::String (g), LVX_FIELD (fxj_mute[k]), g).def (0));
        f.push_back (Row ("fxj_solo" + juce::String (g), LVX_FIELD (fxj_solo[k]), g).def (0));
    }
    return f;
}

// Every row has a reader default, so reading sets all of these fields even from an empty element.
// Fields such as fftSize hold an index: the default 3 picks the fourth entry and is not a number
// of samples.
NodeAttributeFamily eqzGlobals()
{
    // Analyser settings are selectors into the analyser's tables; they keep to the editor's ranges.
    return {
        Row ("channelMode", LVX_FIELD (channelMode)).def (0).lim (0, 1),
        Row ("equalizerLinked", LVX_FIELD (equalizerLinked)).def (0),
        Row ("analyzerMode", LVX_FIELD (analyzerMode)).def (2).lim (0, 3),
        Row ("fftSize", LVX_FIELD (fftSize)).def (3).lim (0, 4),
        Row ("fftWindow", LVX_FIELD (fftWindow)).def (0).lim (0, 4),
        Row ("smoothing", LVX_FIELD (smoothing)).def (1).lim (0, 3),
        Row ("average", LVX_FIELD (average)).def (1).lim (0, 4),
        Row ("peakHold", LVX_FIELD (peakHold)).def (0),
        Row ("peakHoldMs", LVX_FIELD (peakHoldMs)).def (800).lim (0, 10000),
        Row ("boostFlattenPct", LVX_FIELD (boostFlattenPct)).def (100).lim (0, 200),
        Row ("narrowWidenPct", LVX_FIELD (narrowWidenPct)).def (100).lim (0, 200),
        Row ("phasePct", LVX_FIELD (phasePct)).def (0).lim (0, 100),
        Row ("oversampleEnable", LVX_FIELD (oversampleEnable)).def (0),
        Row ("bypassed", LVX_FIELD (bypassed)).def (0),
        Row ("outputGainDb", LVX_FIELD (outputGainDb)).def (0).lim (-24, 24),
        // The record holds 8 bands; a larger count must never index past them.
        Row ("bandCount", LVX_FIELD (bandCount)).def (4).lim (0, EqualizerZBlock::maxBands),
    };
}

// The attribute names do not contain the band, so each band needs an element of its own; two bands
// written to one element would overwrite each other. Only the locator's index tells them apart.
// All rows have reader defaults. The colour has no limits because every bit of it belongs to the
// packed value.
NodeAttributeFamily eqzBand (int band)
{
    return {
        Row ("enabled", LVX_FIELD (bands[k].enabled), band).def (0),
        Row ("shape", LVX_FIELD (bands[k].shape), band).def (0).lim (0, 22),
        Row ("freqHz", LVX_FIELD (bands[k].freqHz), band).def (1000).lim (20, 20000),
        Row ("gainDb", LVX_FIELD (bands[k].gainDb), band).def (0).lim (-18, 18),
        Row ("q", LVX_FIELD (bands[k].q), band).def (1).lim (0.1, 36),
        Row ("route", LVX_FIELD (bands[k].route), band).def (0).lim (0, 2),
        Row ("visibleOnCurve", LVX_FIELD (bands[k].visibleOnCurve), band).def (1),
        Row ("colorArgb", LVX_FIELD (bands[k].colorArgb), band).def (-44976),
        Row ("saturationEnable", LVX_FIELD (bands[k].saturationEnable), band).def (0),
        Row ("saturationAmount", LVX_FIELD (bands[k].saturationAmount), band).def (0).lim (0, 1),
        Row ("saturationAsymmetry", LVX_FIELD (bands[k].saturationAsymmetry), band).def (0).lim (-1, 1),
        Row ("solo", LVX_FIELD (bands[k].solo), band).def (0).lim (0, 2),
        Row ("altSoloFreq", LVX_FIELD (bands[k].altSoloFreq), band).def (1000).lim (20, 20000),
        Row ("altSoloGain", LVX_FIELD (bands[k].altSoloGain), band).def (0).lim (-18, 18),
        Row ("altSoloQ", LVX_FIELD (bands[k].altSoloQ), band).def (1).lim (0.1, 36),
        Row ("dynamicEnable", LVX_FIELD (bands[k].dynamicEnable), band).def (0),
        Row ("dynamicThresholdDb", LVX_FIELD (bands[k].dynamicThresholdDb), band).def (-24).lim (-60, 0),
        Row ("dynamicAttackMs", LVX_FIELD (bands[k].dynamicAttackMs), band).def (10).lim (0.1, 200),
        Row ("dynamicReleaseMs", LVX_FIELD (bands[k].dynamicReleaseMs), band).def (100).lim (1, 1000),
        Row ("dynamicRatio", LVX_FIELD (bands[k].dynamicRatio), band).def (2).lim (1, 10),
    };
}

#undef LVX_FIELD

// Owns all the tables. byType points into families of the same object, so a copy would still point
// into the object it was copied from; the one instance is built in place and not copied. The list
// below fills 18 of the 19 places in families, so more than one further node type needs a larger
// array.
struct FamilyTables
{
    std::vector<const NodeAttributeFamily*> byType;
    NodeAttributeFamily families[19];
    // The equalizer's rows are kept apart from byType because they come as one global family and
    // one family for each band. They are reached through their own two functions.
    NodeAttributeFamily eqGlobals = eqzGlobals();
    NodeAttributeFamily eqBands[EqualizerZBlock::maxBands];

    // One slot for each node type, null until a family is entered, so a type left out of the list
    // below stays null.
    FamilyTables() : byType (numNodeTypes, nullptr)
    {
        // Where a node type and its builder have different names, as with DuzoriraroveG and
        // modulatedFdnReverbG, this list is what joins them. The order of the entries has no
        // effect, since each is stored under its type.
        const std::pair<int, NodeAttributeFamily> rows[] = {
            { NodeType::MaximizerZ, maximizerZ() },
            { NodeType::VintageCompressorZ, vintageCompressorZ() },
            { NodeType::VintageLimiterZ, vintageLimiterZ() },
            { NodeType::TwinDelayG, twinDelayG() },
            { NodeType::PsycheDelayG, psycheDelayG() },
            { NodeType::TapeEchoG, tapeEchoG() },
            { NodeType::ZadizadGrG, characterDelayG() },
            { NodeType::ZadizadShimmerG, shimmerG() },
            { NodeType::RovivividG, roomPresetReverbG() },
            { NodeType::RuvorirReverbG, ruvorirReverbG() },
            { NodeType::HarmonicSynthesizerG, harmonicSynthG() },
            { NodeType::MulhollandDriveG, mulhollandDriveG() },
            { NodeType::DuzoriraroveG, modulatedFdnReverbG() },
            { NodeType::FxSplit, fxSplit() },
            { NodeType::FxSplitV2, fxSplitCrossover() },
            { NodeType::FxJoin, fxJoin() },
            { NodeType::Harmonizer, harmonizer() },
            { NodeType::HumanHarmony, humanHarmony() },
        };
        // Counts the places used in families; it has nothing to do with the type's own number.
        int n = 0;
        for (const auto& [type, family] : rows)
        {
            // Copied out first, because rows is gone when the constructor ends. The pointer below
            // goes to the member array, whose elements do not move.
            families[n] = family;
            byType[static_cast<size_t> (type)] = &families[n];
            ++n;
        }
        // Each band gets its own family, since the band index is stored in the rows themselves.
        for (int k = 0; k < EqualizerZBlock::maxBands; ++k)
            eqBands[k] = eqzBand (k);
    }
};

const FamilyTables& tables()
{
    // Built on the first call, which C++ makes safe when several threads arrive at once, and
    // constant from then on. The pointers and references handed out stay valid until the program
    // ends.
    static const FamilyTables t;
    return t;
}

double limitValue (const NodeAttribute& a, double v)
{
    // The limits are inclusive; a row without them passes the value on unchanged.
    return a.limited ? std::clamp (v, a.minValue, a.maxValue) : v;
}
} // namespace

// Returns null for a number that is no node type and also for a valid type without a family, so
// the result has to be checked before use. The test comes first because the type is used as an
// index.
const NodeAttributeFamily* getNodeAttributeFamily (int nodeType)
{
    if (! isValidNodeType (nodeType))
        return nullptr;
    return tables().byType[static_cast<size_t> (nodeType)];
}

const NodeAttributeFamily& getEqZGlobalAttributes() { return tables().eqGlobals; }

// A band outside the range gives the nearest one: -1 gives the first band, and a number past the
// end the last. The locators in the returned rows thus stay within the record's bands.
const NodeAttributeFamily& getEqZBandAttributes (int band)
{
    return tables().eqBands[std::clamp (band, 0, EqualizerZBlock::maxBands - 1)];
}

// Writes every row, also values equal to the defaults, and applies no limits. Attributes of the
// element that are not in the family are left alone, so several families with different names can
// share one element.
void writeNodeAttributes (const NodeAttributeFamily& family, const NodeRecord& record, juce::ValueTree& element)
{
    // The locators only take addresses; nothing is written through them here.
    auto& rec = const_cast<NodeRecord&> (record);
    for (const auto& a : family)
    {
        // The locator gives an untyped address, and width says what lies there. Each case must
        // cast to exactly that type, or it would read the wrong number of bytes.
        const auto f = a.locate (rec, a.index);
        switch (f.width)
        {
            case Width::real32: element.setProperty (a.name, static_cast<double> (*static_cast<float*> (f.field)), nullptr); break;
            case Width::int32:  element.setProperty (a.name, static_cast<int> (*static_cast<int32_t*> (f.field)), nullptr); break;
            // Goes through int, so that the byte is stored as a number and not as a character.
            case Width::uint8:  element.setProperty (a.name, static_cast<int> (*static_cast<uint8_t*> (f.field)), nullptr); break;
            case Width::flag:   element.setProperty (a.name, *static_cast<bool*> (f.field), nullptr); break;
        }
    }
}

// For each row the first usable source wins: the stored number, then the reader default, then the
// value already in the record. The last makes the record's earlier contents matter, so a record
// used before can carry old values over. Take a float field with default -6 and limits -30 to 0: a
// stored -45 gives -30, text that is no number gives -6.
void readNodeAttributes (const NodeAttributeFamily& family, const juce::ValueTree& element, NodeRecord& record)
{
    for (const auto& a : family)
    {
        // Null when the element has no such attribute, which keeps a missing one apart from one
        // that holds 0.
        const auto* stored = element.getPropertyPointer (a.name);
        const auto f = a.locate (record, a.index);
        // Flags take a path of their own, through readStateFlag, and skip the number handling and
        // the limits below.
        if (f.width == Width::flag)
        {
            // A flag that is a number but not a finite one reads as if it were missing.
            const bool current = *static_cast<bool*> (f.field);
            // A reader default is kept as a number, so any value but 0 means on: def (1) gives
            // true.
            const bool fallback = a.hasReaderDefault ? a.readerDefault != 0.0 : current;
            *static_cast<bool*> (f.field) = readStateFlag (element, a.name, fallback);
            continue;
        }

        // A value that is not a finite number is read as if it were missing.
        auto value = stored != nullptr ? readStoredNumber (*stored, a.name.toString()) : std::nullopt;
        // The default goes through the same truncation and limits below as a stored number does.
        if (! value.has_value() && a.hasReaderDefault)
            value = a.readerDefault;
        if (! value.has_value())
            continue;   // keeps the new record's value

        // The value is finite here, so the clamps and casts below need not deal with NaN or
        // infinity.
        switch (f.width)
        {
            // Limited as a double first and then narrowed to float.
            case Width::real32:
                *static_cast<float*> (f.field) = static_cast<float> (limitValue (a, *value));
                break;
            // The fraction is cut off before limiting: 1.9 becomes 1 and -0.7 becomes 0. The clamp
            // to the 32-bit range matters for rows without limits, since casting a double that
            // does not fit is undefined in C++.
            case Width::int32:
                *static_cast<int32_t*> (f.field) = static_cast<int32_t> (
                    std::clamp (limitValue (a, std::trunc (*value)), (double) INT32_MIN, (double) INT32_MAX));
                break;
            // With limits 0 to 4 a stored 300 becomes 4. Without limits its low byte is kept,
            // which gives 44, and -1 gives 255. The value passes through a 32-bit integer because
            // casting a negative double straight to an unsigned byte is undefined.
            case Width::uint8:
                // 8-bit fields keep the low 8 bits of the (limited) value.
                *static_cast<uint8_t*> (f.field) = static_cast<uint8_t> (
                    static_cast<int32_t> (std::clamp (limitValue (a, std::trunc (*value)), (double) INT32_MIN, (double) INT32_MAX)) & 0xff);
                break;
            // Not reached, since flags have left the loop body above; listed so that the switch
            // names every width.
            case Width::flag:
                break;
        }
    }
}
} // namespace lumivarex

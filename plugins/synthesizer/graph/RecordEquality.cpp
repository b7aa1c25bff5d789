/*
 * Decides whether two graph records hold the same values, field by field. Each record type has a
 * list of references to its fields; the comparison walks two such lists in step and descends into
 * arrays and nested records until it reaches single values. Padding bytes therefore play no part,
 * as they would in a comparison of raw memory. A field missing from its list is silently ignored,
 * which is why the record sizes are checked at compile time. Floats are compared by their bits and
 * not by their numeric value.
 */
#include "graph/RecordEquality.h"

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace lumivarex
{
namespace
{
// Every field of each record, in declaration order.
auto fields (const KnobModPoint& r) noexcept
{
    // The tuple holds references, so nothing is copied and an array field keeps its array type.
    // With std::make_tuple an array would decay to a pointer, and addresses would be compared
    // instead of elements.
    return std::tie (r.x, r.y);
}

auto fields (const KnobModSettings& r) noexcept
{
    // A count such as pointCount is compared like the other fields; it does not limit how much of
    // an array is looked at.
    return std::tie (r.enabled, r.type, r.activateOnNote, r.repeat, r.globalMode, r.bpm, r.weight, r.intervalMs,
                     r.fromModulationNode, r.points, r.pointCount, r.shapeTab, r.shapePos, r.segmentTypes, r.ctrlA, r.ctrlB);
}

auto fields (const EqZBand& r) noexcept
{
    return std::tie (r.enabled, r.shape, r.freqHz, r.gainDb, r.q, r.route, r.visibleOnCurve, r.colorArgb, r.saturationEnable,
                     r.saturationAmount, r.saturationAsymmetry, r.solo, r.altSoloFreq, r.altSoloGain, r.altSoloQ,
                     r.dynamicEnable, r.dynamicThresholdDb, r.dynamicAttackMs, r.dynamicReleaseMs, r.dynamicRatio);
}

auto fields (const EqzBandKnobMod& r) noexcept
{
    return std::tie (r.bandIdx, r.field, r.settings);
}

auto fields (const VczDetectorBand& r) noexcept
{
    return std::tie (r.enabled, r.type, r.freqHz, r.gainDb, r.q, r.slope);
}

auto fields (const NodeCommonFields& r) noexcept
{
    // The id and the slot numbers take part, so two nodes with identical settings but different
    // ids are unequal.
    return std::tie (r.type, r.enabled, r.useMixPoint, r.id, r.p, r.paramMods, r.scopeRing, r.pluginSlot, r.sampleRackSlot,
                     r.sampleInstrumentSlot, r.drumsSlot);
}

auto fields (const FxSplitBlock& r) noexcept
{
    return std::tie (r.fxs_mode, r.fxs_fc1, r.fxs_fc2, r.fxs_msWidth, r.fxs_dryWet, r.fxs_trim, r.fxs_gain, r.fxs_mute,
                     r.fxs_solo);
}

auto fields (const FxJoinBlock& r) noexcept
{
    return std::tie (r.fxj_mode, r.fxj_msWidth, r.fxj_trim, r.fxj_gain, r.fxj_mute, r.fxj_solo);
}

auto fields (const EqualizerZBlock& r) noexcept
{
    // Where a field or an array element is a record with a list of its own, the comparison goes on
    // through that list.
    return std::tie (r.channelMode, r.equalizerLinked, r.analyzerMode, r.fftSize, r.fftWindow, r.smoothing, r.average,
                     r.peakHold, r.peakHoldMs, r.boostFlattenPct, r.narrowWidenPct, r.phasePct, r.oversampleEnable,
                     r.bypassed, r.outputGainDb, r.bands, r.bandCount, r.bandKnobMods, r.bandKnobModCount);
}

auto fields (const MaximizerZBlock& r) noexcept
{
    // Listed fields all weigh the same: a difference in mz_activeView alone makes two records
    // unequal, just as one in mz_thresholdDb does.
    return std::tie (r.mz_thresholdDb, r.mz_ceilingDb, r.mz_linkThreshCeil, r.mz_character, r.mz_maxCharacter, r.mz_mode,
                     r.mz_ircIIIMode, r.mz_spectralStyle, r.mz_stereoLinkEnabled, r.mz_sustainLinkPct, r.mz_transientLinkPct,
                     r.mz_stereoAmountsLinked, r.mz_transientEnabled, r.mz_transientAmount, r.mz_preventIsp,
                     r.mz_dcFilterEnabled, r.mz_softClipEnabled, r.mz_softClipMix, r.mz_softClipMode, r.mz_listen,
                     r.mz_bypassed, r.mz_outputGainDb, r.mz_learnInProgress, r.mz_learnMode, r.mz_targetLoudnessLufs,
                     r.mz_learnedThreshPct, r.mz_learnedThresholdDb, r.mz_gainReductionsLearnEnabled,
                     r.mz_currentlyVisibleMeter, r.mz_historySpan, r.mz_activeView);
}

auto fields (const VintageLimiterZBlock& r) noexcept
{
    return std::tie (r.vlz_thresholdDb, r.vlz_ceilingDb, r.vlz_linkThreshCeil, r.vlz_character, r.vlz_mode, r.vlz_truePeak,
                     r.vlz_dcFilterEnabled, r.vlz_bypassed, r.vlz_listen, r.vlz_historySpan, r.vlz_activeView);
}

auto fields (const TwinDelayGBlock& r) noexcept
{
    return std::tie (r.tdg_levelLeftDb, r.tdg_levelRightDb, r.tdg_width, r.tdg_mix, r.tdg_sync, r.tdg_preSync,
                     r.tdg_inputMute, r.tdg_crossFeedback, r.tdg_feedbackLeft, r.tdg_feedbackRight, r.tdg_timeLeftMs,
                     r.tdg_timeRightMs, r.tdg_timeLeftDivision, r.tdg_timeRightDivision, r.tdg_preDelayLeftMs,
                     r.tdg_preDelayRightMs, r.tdg_preDelayLeftDivision, r.tdg_preDelayRightDivision, r.tdg_bypassed,
                     r.tdg_listen, r.tdg_activeView, r.tdg_historySpan);
}

auto fields (const ShimmerGBlock& r) noexcept
{
    return std::tie (r.rsg_timeSec, r.rsg_feedback, r.rsg_shimmer, r.rsg_diffusion, r.rsg_size, r.rsg_movement, r.rsg_mix,
                     r.rsg_hiCutHz, r.rsg_loCutHz, r.rsg_intervalSt, r.rsg_bypassed, r.rsg_listen);
}

auto fields (const NoiseTailReverbGBlock& r) noexcept
{
    return std::tie (r.rfg_predelayMs, r.rfg_decay, r.rfg_size, r.rfg_rPos, r.rfg_wet, r.rfg_dry, r.rfg_start, r.rfg_reverse,
                     r.rfg_mute, r.rfg_bypassed, r.rfg_listen, r.rfg_irCategory, r.rfg_irSelector);
}

auto fields (const RuvorirReverbGBlock& r) noexcept
{
    return std::tie (r.trg_size, r.trg_lpHz, r.trg_hpHz, r.trg_mix, r.trg_freeze, r.trg_mute, r.trg_bypassed, r.trg_listen);
}

auto fields (const ModulatedFdnReverbGBlock& r) noexcept
{
    // Because smg_clearRequested is listed, setting it in one of two otherwise equal records makes
    // them unequal.
    return std::tie (r.smg_delayMs, r.smg_feedback, r.smg_density, r.smg_modRate, r.smg_modDepth, r.smg_lowCut,
                     r.smg_highCut, r.smg_mix, r.smg_width, r.smg_outGainDb, r.smg_delayWarp, r.smg_mode, r.smg_bypassed,
                     r.smg_listen, r.smg_clearRequested);
}

auto fields (const HarmonicSynthGBlock& r) noexcept
{
    return std::tie (r.hsg_trig, r.hsg_subMix, r.hsg_dryMix, r.hsg_octMix, r.hsg_sqrMix, r.hsg_attMs, r.hsg_res,
                     r.hsg_startHz, r.hsg_stopHz, r.hsg_rateMs, r.hsg_mode, r.hsg_bypassed, r.hsg_listen);
}

auto fields (const HarmonizerBlock& r) noexcept
{
    return std::tie (r.hz_params, r.hz_noteShift, r.hz_warbleRate, r.hz_widenAmt, r.hz_filterHz, r.hz_resonance,
                     r.hz_tuningMode, r.hz_tuningKey, r.hz_tuningScale, r.hz_pitchMono, r.hz_octaveOn, r.hz_bypassed,
                     r.hz_listen);
}

auto fields (const HumanHarmonyBlock& r) noexcept
{
    return std::tie (r.hh_params, r.hh_bypassed, r.hh_addOutputs);
}

auto fields (const PsycheDelayGBlock& r) noexcept
{
    return std::tie (r.pdg_timeMs, r.pdg_detuneCents, r.pdg_feedback, r.pdg_pitchSemis, r.pdg_mix, r.pdg_stereoDelayMs,
                     r.pdg_crossFeedback, r.pdg_tempoSync, r.pdg_timeDivision, r.pdg_reverse, r.pdg_stereoReverse,
                     r.pdg_stereoDetune, r.pdg_inputMute, r.pdg_bypassed, r.pdg_listen);
}

auto fields (const TapeEchoGBlock& r) noexcept
{
    return std::tie (r.tpg_speed, r.tpg_feedback, r.tpg_echoBass, r.tpg_echoTreble, r.tpg_echoVolDb, r.tpg_verbBass,
                     r.tpg_verbTreble, r.tpg_verbVolDb, r.tpg_sizeMs, r.tpg_decaySec, r.tpg_headA, r.tpg_headB,
                     r.tpg_speedSyncIndex, r.tpg_inputEnabled, r.tpg_dryEnabled, r.tpg_muted, r.tpg_bypassed, r.tpg_listen);
}

auto fields (const CharacterDelayGBlock& r) noexcept
{
    return std::tie (r.rgg_timeMs, r.rgg_feedback, r.rgg_saturation, r.rgg_hiCutHz, r.rgg_depth, r.rgg_rateHz, r.rgg_loCutHz,
                     r.rgg_mix, r.rgg_stereoMode, r.rgg_style, r.rgg_tempoSync, r.rgg_timeDivision, r.rgg_stereoEnabled,
                     r.rgg_bypassed, r.rgg_listen);
}

auto fields (const MulhollandDriveGBlock& r) noexcept
{
    return std::tie (r.mlg_drive, r.mlg_tone, r.mlg_feedback, r.mlg_mix, r.mlg_gateOn, r.mlg_fbInvert, r.mlg_bypassed,
                     r.mlg_listen);
}

auto fields (const VintageCompressorZBlock& r) noexcept
{
    return std::tie (r.vz_thresholdDb, r.vz_ratio, r.vz_attackMs, r.vz_releaseMs, r.vz_makeupGainDb, r.vz_autoGainEnabled,
                     r.vz_kneeMode, r.vz_character, r.vz_thresholdLinked, r.vz_thresholdDbR, r.vz_b, r.vz_softSaturation,
                     r.vz_dcFilterEnabled, r.vz_listen, r.vz_bypassed, r.vz_outputGainDb, r.vz_traceSpan, r.vz_meterViewMode,
                     r.vz_detectorSolo);
}

auto fields (const ArpNote& r) noexcept
{
    return std::tie (r.pitch, r.startTicks, r.lengthTicks, r.velocity);
}

auto fields (const ChordSlot& r) noexcept
{
    // Two slots with the same noteCount still differ when their notes differ beyond that count.
    return std::tie (r.learnedNote, r.noteCount, r.velocity, r.notes);
}

auto fields (const MidiNodeRecord& r) noexcept
{
    // As with chain nodes, the id and slotIndex count: the same arpeggio in two MIDI nodes with
    // different ids does not compare equal.
    return std::tie (r.slotIndex, r.id, r.activeTab, r.mode, r.scaleId, r.keyRoot, r.bpmTimes10, r.deviceFilter, r.arpNotes,
                     r.arpNoteCount, r.stepCount, r.stepDurationTicks, r.stepVelocity, r.arpDirection, r.arpReactionMode,
                     r.noteLengthTicks, r.octaveRange, r.gatePercent, r.upDownInclusive, r.loopStartTicks, r.loopEndTicks,
                     r.zoomTimes10, r.gridDivision, r.snapEnabled, r.chordSlots, r.chordSlotCount, r.enabled);
}

auto fields (const CustomShapeRecord& r) noexcept
{
    return std::tie (r.pointX, r.pointY, r.pointCount, r.segmentTypes, r.ctrlAX, r.ctrlAY, r.ctrlBX, r.ctrlBY);
}

auto fields (const NodeRecord& r) noexcept
{
    // The casts pick each base block's own list, so a field added to a block is listed there and
    // not here. The blocks are compared whatever the node's type is: a difference left in one
    // block makes the nodes unequal even if their type is that of another. A new base block must
    // be added here, or its fields are ignored.
    return std::tie (static_cast<const NodeCommonFields&> (r), static_cast<const FxSplitBlock&> (r),
                     static_cast<const FxJoinBlock&> (r), static_cast<const EqualizerZBlock&> (r),
                     static_cast<const MaximizerZBlock&> (r), static_cast<const VintageLimiterZBlock&> (r),
                     static_cast<const TwinDelayGBlock&> (r), static_cast<const ShimmerGBlock&> (r),
                     static_cast<const NoiseTailReverbGBlock&> (r), static_cast<const RuvorirReverbGBlock&> (r),
                     static_cast<const ModulatedFdnReverbGBlock&> (r), static_cast<const HarmonicSynthGBlock&> (r),
                     static_cast<const HarmonizerBlock&> (r), static_cast<const HumanHarmonyBlock&> (r),
                     static_cast<const PsycheDelayGBlock&> (r), static_cast<const TapeEchoGBlock&> (r),
                     static_cast<const CharacterDelayGBlock&> (r), static_cast<const MulhollandDriveGBlock&> (r),
                     static_cast<const VintageCompressorZBlock&> (r));
}

// A field added to a record almost always changes its size: these fail then, as a reminder that
// the field belongs in the lists above too (and then the size here is the new one).
template <size_t actual, size_t listed>
constexpr bool sizeAsListed()
{
    // Both sizes are template arguments, so the compiler can show the actual one beside the listed
    // one when this fails.
    static_assert (actual == listed, "a record changed: list its new fields above");
    return true;
}
// These are the four types that get an operator== below. A smaller record is covered only through
// the size of one that holds it by value. A new bool that fits into existing padding leaves the
// size as it is and passes unnoticed, so the lists need a look whenever a record is edited.
static_assert (sizeAsListed<sizeof (NodeRecord), 18688>());
static_assert (sizeAsListed<sizeof (MidiNodeRecord), 1524>());
static_assert (sizeAsListed<sizeof (KnobModSettings), 424>());
static_assert (sizeAsListed<sizeof (CustomShapeRecord), 788>());

// Tells whether a type has a field list. The lists must stand above this trait: they are in an
// unnamed namespace, where lookup by argument type does not find them, so only those declared
// earlier are seen. A record listed further down would count as having none and fail the assertion
// in same().
template <typename T, typename = void>
struct HasFields : std::false_type
{
};

// Chosen when the call to fields() is well formed for T; the call is only examined by the
// compiler, never made.
template <typename T>
struct HasFields<T, std::void_t<decltype (fields (std::declval<const T&>()))>> : std::true_type
{
};

// Declared ahead because sameEach and same call each other. For a float or int argument there is
// no namespace to search later, so the name must be known before sameEach.
template <typename T>
bool same (const T& a, const T& b) noexcept;

template <typename Tuple, size_t... I>
bool sameEach (const Tuple& a, const Tuple& b, std::index_sequence<I...>) noexcept
{
    // The fold stops at the first difference. For two NodeRecords the common fields come first and
    // type is first among them, so nodes of different type are told apart after one comparison.
    // The order of a list affects only this speed, not the answer.
    return (same (std::get<I> (a), std::get<I> (b)) && ...);
}

template <typename T>
bool same (const T& a, const T& b) noexcept
{
    if constexpr (std::is_array<T>::value)
    {
        // Runs over the full declared length, since no count is known here: with a count of 2 in
        // both records, a difference in entry 5 still gives false. An array of arrays is handled
        // by the recursion, one dimension at a time.
        for (size_t i = 0; i < std::extent<T>::value; ++i)
            if (! same (a[i], b[i]))
                return false;
        return true;
    }
    else if constexpr (std::is_same<T, float>::value)
    {
        // Comparing bits makes a NaN equal to an exact copy of itself, which == on floats would
        // deny, so a copied record equals its source. In return 0.0f and -0.0f differ, as their
        // bits are 0x00000000 and 0x80000000. Copying with memcpy avoids reading a float through
        // an integer pointer, which the language does not allow.
        uint32_t x, y;
        std::memcpy (&x, &a, sizeof (x));
        std::memcpy (&y, &b, sizeof (y));
        return x == y;
    }
    else if constexpr (HasFields<T>::value)
    {
        // Both tuples refer into a and b, so they are valid only while those live. For a
        // KnobModPoint the index sequence is 0, 1, which compares x and then y.
        const auto x = fields (a), y = fields (b);
        return sameEach (x, y, std::make_index_sequence<std::tuple_size<decltype (x)>::value>());
    }
    else
    {
        // Stops the build for a type with no rule here, such as double, so that it is not compared
        // with == unnoticed. A new record type used as a field needs its own fields() overload to
        // get past this.
        static_assert (std::is_integral<T>::value || std::is_pointer<T>::value || std::is_same<T, NodeUuid>::value,
                       "a field of another kind needs its own comparison");
        // A pointer is compared by address: two records pointing to separate objects with equal
        // contents are unequal.
        return a == b;
    }
}
} // namespace

// These operators are the only way in from outside the unnamed namespace. Nested records do not
// pass through them, as same() finds their lists directly.
bool operator== (const KnobModSettings& a, const KnobModSettings& b) noexcept { return same (a, b); }
bool operator== (const NodeRecord& a, const NodeRecord& b) noexcept { return same (a, b); }
bool operator== (const MidiNodeRecord& a, const MidiNodeRecord& b) noexcept { return same (a, b); }
bool operator== (const CustomShapeRecord& a, const CustomShapeRecord& b) noexcept { return same (a, b); }
} // namespace lumivarex

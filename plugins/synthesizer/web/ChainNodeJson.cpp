/*
 * Turns node records into the JSON objects the page reads. serializeChainNode writes the keys
 * common to all nodes, then takes from settingsBlock the one block that belongs to the node's
 * type; the chain, split-branch and master rack forms are arrays of its results. The branches of a
 * split are not in the record but in the model, found by the node's id, so they are added to a
 * finished node object in a second step that needs the processor. Nodes inside a branch do not get
 * that step, so the nesting ends after one level.
 */
#include "web/ChainNodeJson.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "web/JsonValues.h"
#include "web/ModulationJson.h"

#include <algorithm>

namespace lumivarex
{
namespace
{
// Taking the array by reference keeps its length N in the type, so every element is written, in
// index order, and the page can address an element by its fixed position.
template <typename T, size_t N>
juce::var arrayJson (const T (&values)[N])
{
    juce::Array<juce::var> array;
    for (const auto& v : values)
    {
        // Decided per element type at compile time: only float goes through floatJson. Every other
        // type, double included, takes the else path and must convert to juce::var by itself.
        if constexpr (std::is_same_v<T, float>)
            array.add (floatJson (v));
        else
            array.add (v);
    }
    // Moving hands the elements over to the var instead of copying each one; the local array is
    // not used afterwards.
    return juce::var (std::move (array));
}

// One equalizer band as an object of its own. The keys equal the field names of EqZBand, and a
// disabled band is written like an enabled one, with "enabled" telling them apart.
juce::var eqZBandJson (const EqZBand& b)
{
    return JsonObjectWriter()
        .add ("enabled", b.enabled)
        .add ("shape", b.shape)
        .add ("freqHz", b.freqHz)
        .add ("gainDb", b.gainDb)
        .add ("q", b.q)
        .add ("route", b.route)
        .add ("visibleOnCurve", b.visibleOnCurve)
        .add ("colorArgb", b.colorArgb)
        .add ("saturationEnable", b.saturationEnable)
        .add ("saturationAmount", b.saturationAmount)
        .add ("saturationAsymmetry", b.saturationAsymmetry)
        .add ("solo", b.solo)
        .add ("altSoloFreq", b.altSoloFreq)
        .add ("altSoloGain", b.altSoloGain)
        .add ("altSoloQ", b.altSoloQ)
        .add ("dynamicEnable", b.dynamicEnable)
        .add ("dynamicThresholdDb", b.dynamicThresholdDb)
        .add ("dynamicAttackMs", b.dynamicAttackMs)
        .add ("dynamicReleaseMs", b.dynamicReleaseMs)
        .add ("dynamicRatio", b.dynamicRatio)
        .toVar();
}

// Nested lists are built first, because the writer takes finished values. The settings here come
// from record fields without a prefix, unlike those of the other effect types, whose fields start
// with a prefix of their own.
juce::var eqZJson (const NodeRecord& r)
{
    juce::Array<juce::var> bands;
    // Goes through the whole of r.bands, not just the first bandCount: a band's place in the JSON
    // array is its index in the record, and "bandCount" is sent separately.
    for (const auto& band : r.bands)
        bands.add (eqZBandJson (band));

    // Free slots lie beyond the count and are not written.
    juce::Array<juce::var> bandMods;
    // The loop is bounded by usedBandKnobModCount(), while the "bandKnobModCount" key below
    // carries the stored field as it is. The length of the "bandKnobMods" array is therefore what
    // tells how many entries were written.
    for (int i = 0; i < r.usedBandKnobModCount(); ++i)
    {
        // An entry names its target by band index and field. The cast to int8_t leaves indices up
        // to 127 unchanged and makes larger byte values negative: 3 stays 3, 200 becomes -56.
        const auto& slot = r.bandKnobMods[i];
        bandMods.add (JsonObjectWriter()
                          .add ("bandIdx", static_cast<int8_t> (slot.bandIdx))   // a free slot's 255 reads -1
                          .add ("field", slot.field)
                          .add ("enabled", slot.settings.enabled)
                          .toVar());
    }

    // Both lists are moved in, so neither may be read after this statement.
    return JsonObjectWriter()
        .add ("channelMode", r.channelMode)
        .add ("equalizerLinked", r.equalizerLinked)
        .add ("analyzerMode", r.analyzerMode)
        .add ("fftSize", r.fftSize)
        .add ("fftWindow", r.fftWindow)
        .add ("smoothing", r.smoothing)
        .add ("average", r.average)
        .add ("peakHold", r.peakHold)
        .add ("peakHoldMs", r.peakHoldMs)
        .add ("boostFlattenPct", r.boostFlattenPct)
        .add ("narrowWidenPct", r.narrowWidenPct)
        .add ("phasePct", r.phasePct)
        .add ("oversampleEnable", r.oversampleEnable)
        .add ("bypassed", r.bypassed)
        .add ("outputGainDb", r.outputGainDb)
        .add ("bandCount", r.bandCount)
        .add ("bands", std::move (bands))
        .add ("bandKnobModCount", r.bandKnobModCount)
        .add ("bandKnobMods", std::move (bandMods))
        .toVar();
}

// Keys are the record's field names without the "mz_" prefix. The block sits under its own key in
// the node object, so short names such as "thresholdDb" can occur in several blocks without
// clashing. The node-settings functions name fields by these same keys, so a key renamed here must
// be renamed there too.
juce::var maxZJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("thresholdDb", r.mz_thresholdDb)
        .add ("ceilingDb", r.mz_ceilingDb)
        .add ("linkThreshCeil", r.mz_linkThreshCeil)
        .add ("character", r.mz_character)
        .add ("maxCharacter", r.mz_maxCharacter)
        .add ("mode", r.mz_mode)
        .add ("ircIIIMode", r.mz_ircIIIMode)
        .add ("spectralStyle", r.mz_spectralStyle)
        .add ("stereoLinkEnabled", r.mz_stereoLinkEnabled)
        .add ("sustainLinkPct", r.mz_sustainLinkPct)
        .add ("transientLinkPct", r.mz_transientLinkPct)
        .add ("stereoAmountsLinked", r.mz_stereoAmountsLinked)
        .add ("transientEnabled", r.mz_transientEnabled)
        .add ("transientAmount", r.mz_transientAmount)
        .add ("preventIsp", r.mz_preventIsp)
        .add ("dcFilterEnabled", r.mz_dcFilterEnabled)
        .add ("softClipEnabled", r.mz_softClipEnabled)
        .add ("softClipMix", r.mz_softClipMix)
        .add ("softClipMode", r.mz_softClipMode)
        .add ("listen", r.mz_listen)
        .add ("bypassed", r.mz_bypassed)
        .add ("outputGainDb", r.mz_outputGainDb)
        .add ("learnInProgress", r.mz_learnInProgress)
        .add ("learnMode", r.mz_learnMode)
        .add ("targetLoudnessLufs", r.mz_targetLoudnessLufs)
        .add ("learnedThreshPct", r.mz_learnedThreshPct)
        .add ("learnedThresholdDb", r.mz_learnedThresholdDb)
        .add ("gainReductionsLearnEnabled", r.mz_gainReductionsLearnEnabled)
        .add ("currentlyVisibleMeter", r.mz_currentlyVisibleMeter)
        .add ("historySpan", r.mz_historySpan)
        .add ("activeView", r.mz_activeView)
        .toVar();
}

// Besides the plain settings this block carries a list of detector bands, written in the order of
// r.vz_b so that the array index identifies the band.
juce::var vczJson (const NodeRecord& r)
{
    // All detector bands are written, whether enabled or not, and no count key goes with them: the
    // array's length is the number of bands. Their keys overlap with those of the equalizer bands,
    // but "type" and "slope" occur only here.
    juce::Array<juce::var> detectorBands;
    for (const auto& b : r.vz_b)
        detectorBands.add (JsonObjectWriter()
                               .add ("enabled", b.enabled)
                               .add ("type", b.type)
                               .add ("freqHz", b.freqHz)
                               .add ("gainDb", b.gainDb)
                               .add ("q", b.q)
                               .add ("slope", b.slope)
                               .toVar());

    return JsonObjectWriter()
        .add ("thresholdDb", r.vz_thresholdDb)
        .add ("thresholdDbR", r.vz_thresholdDbR)
        .add ("thresholdLinked", r.vz_thresholdLinked)
        .add ("ratio", r.vz_ratio)
        .add ("attackMs", r.vz_attackMs)
        .add ("releaseMs", r.vz_releaseMs)
        .add ("makeupGainDb", r.vz_makeupGainDb)
        .add ("autoGainEnabled", r.vz_autoGainEnabled)
        .add ("kneeMode", r.vz_kneeMode)
        .add ("character", r.vz_character)
        .add ("softSaturation", r.vz_softSaturation)
        .add ("dcFilterEnabled", r.vz_dcFilterEnabled)
        .add ("listen", r.vz_listen)
        .add ("bypassed", r.vz_bypassed)
        .add ("detectorSolo", r.vz_detectorSolo)
        .add ("outputGainDb", r.vz_outputGainDb)
        .add ("meterViewMode", r.vz_meterViewMode)
        .add ("traceSpan", r.vz_traceSpan)
        .add ("detectorBands", std::move (detectorBands))
        .toVar();
}

// Shares many key names with maxZJson but reads the "vlz_" fields. A record has the fields of both
// types, so a line copied between the two functions with its old prefix would still compile and
// send the other effect's value.
juce::var vlimZJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("thresholdDb", r.vlz_thresholdDb)
        .add ("ceilingDb", r.vlz_ceilingDb)
        .add ("linkThreshCeil", r.vlz_linkThreshCeil)
        .add ("character", r.vlz_character)
        .add ("mode", r.vlz_mode)
        .add ("truePeak", r.vlz_truePeak)
        .add ("dcFilterEnabled", r.vlz_dcFilterEnabled)
        .add ("bypassed", r.vlz_bypassed)
        .add ("listen", r.vlz_listen)
        .add ("historySpan", r.vlz_historySpan)
        .add ("activeView", r.vlz_activeView)
        .toVar();
}

// Times are sent in both forms, milliseconds and note division, whatever "sync" and "preSync" say.
// No choice between them is made here, so the object always has the same keys.
juce::var tdlyGJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("levelLeftDb", r.tdg_levelLeftDb)
        .add ("levelRightDb", r.tdg_levelRightDb)
        .add ("width", r.tdg_width)
        .add ("mix", r.tdg_mix)
        .add ("sync", r.tdg_sync)
        .add ("preSync", r.tdg_preSync)
        .add ("inputMute", r.tdg_inputMute)
        .add ("crossFeedback", r.tdg_crossFeedback)
        .add ("feedbackLeft", r.tdg_feedbackLeft)
        .add ("feedbackRight", r.tdg_feedbackRight)
        .add ("timeLeftMs", r.tdg_timeLeftMs)
        .add ("timeRightMs", r.tdg_timeRightMs)
        .add ("timeLeftDivision", r.tdg_timeLeftDivision)
        .add ("timeRightDivision", r.tdg_timeRightDivision)
        .add ("preDelayLeftMs", r.tdg_preDelayLeftMs)
        .add ("preDelayRightMs", r.tdg_preDelayRightMs)
        .add ("preDelayLeftDivision", r.tdg_preDelayLeftDivision)
        .add ("preDelayRightDivision", r.tdg_preDelayRightDivision)
        .add ("bypassed", r.tdg_bypassed)
        .add ("listen", r.tdg_listen)
        .add ("activeView", r.tdg_activeView)
        .add ("historySpan", r.tdg_historySpan)
        .toVar();
}

juce::var rshimGJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("timeSec", r.rsg_timeSec)
        .add ("feedback", r.rsg_feedback)
        .add ("shimmer", r.rsg_shimmer)
        .add ("diffusion", r.rsg_diffusion)
        .add ("size", r.rsg_size)
        .add ("movement", r.rsg_movement)
        .add ("mix", r.rsg_mix)
        .add ("hiCutHz", r.rsg_hiCutHz)
        .add ("loCutHz", r.rsg_loCutHz)
        .add ("intervalSt", r.rsg_intervalSt)
        .add ("bypassed", r.rsg_bypassed)
        .add ("listen", r.rsg_listen)
        .toVar();
}

juce::var reflektGJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("predelayMs", r.rfg_predelayMs)
        .add ("decay", r.rfg_decay)
        .add ("size", r.rfg_size)
        .add ("rPos", r.rfg_rPos)
        .add ("wet", r.rfg_wet)
        .add ("dry", r.rfg_dry)
        .add ("start", r.rfg_start)
        .add ("reverse", r.rfg_reverse)
        .add ("mute", r.rfg_mute)
        .add ("bypassed", r.rfg_bypassed)
        .add ("listen", r.rfg_listen)
        .add ("irCategory", r.rfg_irCategory)
        .add ("irSelector", r.rfg_irSelector)
        .toVar();
}

juce::var traktrvGJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("size", r.trg_size)
        .add ("lpHz", r.trg_lpHz)
        .add ("hpHz", r.trg_hpHz)
        .add ("mix", r.trg_mix)
        .add ("freeze", r.trg_freeze)
        .add ("mute", r.trg_mute)
        .add ("bypassed", r.trg_bypassed)
        .add ("listen", r.trg_listen)
        .toVar();
}

// The field prefix "smg_" does not resemble the block's key "duzoriraroveG"; settingsBlock is the
// place that ties the two together.
juce::var duzoriraroveGJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("delayMs", r.smg_delayMs)
        .add ("feedback", r.smg_feedback)
        .add ("density", r.smg_density)
        .add ("modRate", r.smg_modRate)
        .add ("modDepth", r.smg_modDepth)
        .add ("width", r.smg_width)
        .add ("highCut", r.smg_highCut)
        .add ("mix", r.smg_mix)
        .add ("lowCut", r.smg_lowCut)
        .add ("delayWarp", r.smg_delayWarp)
        .add ("outGainDb", r.smg_outGainDb)
        .add ("mode", r.smg_mode)
        .add ("bypassed", r.smg_bypassed)
        .add ("listen", r.smg_listen)
        .toVar();
}

juce::var hsynthGJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("trig", r.hsg_trig)
        .add ("subMix", r.hsg_subMix)
        .add ("dryMix", r.hsg_dryMix)
        .add ("octMix", r.hsg_octMix)
        .add ("sqrMix", r.hsg_sqrMix)
        .add ("attMs", r.hsg_attMs)
        .add ("res", r.hsg_res)
        .add ("startHz", r.hsg_startHz)
        .add ("stopHz", r.hsg_stopHz)
        .add ("rateMs", r.hsg_rateMs)
        .add ("mode", r.hsg_mode)
        .add ("bypassed", r.hsg_bypassed)
        .add ("listen", r.hsg_listen)
        .toVar();
}

// Reads the "hz_" fields. The similar prefix "hh_" belongs to humanHarmonyJson, a different node
// type with its own block.
juce::var harmonizerJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("tuningMode", r.hz_tuningMode)
        .add ("tuningKey", r.hz_tuningKey)
        .add ("tuningScale", r.hz_tuningScale)
        .add ("pitchMono", r.hz_pitchMono)
        .add ("noteShift", r.hz_noteShift)
        .add ("octaveOn", r.hz_octaveOn)
        .add ("warbleRate", r.hz_warbleRate)
        .add ("widenAmt", r.hz_widenAmt)
        .add ("filterHz", r.hz_filterHz)
        .add ("resonance", r.hz_resonance)
        .add ("bypassed", r.hz_bypassed)
        .add ("listen", r.hz_listen)
        .toVar();
}

// "additionalOutputs" comes from hh_addOutputs, so here the key is not simply the field name
// without its prefix, and a search for one does not find the other.
juce::var humanHarmonyJson (const NodeRecord& r)
{
    return JsonObjectWriter().add ("bypassed", r.hh_bypassed).add ("additionalOutputs", r.hh_addOutputs).toVar();
}

// As in tdlyGJson, the free time ("timeMs") and the synced one ("timeDivision") are both written,
// with "tempoSync" beside them.
juce::var pdlyGJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("timeMs", r.pdg_timeMs)
        .add ("detuneCents", r.pdg_detuneCents)
        .add ("feedback", r.pdg_feedback)
        .add ("pitchSemis", r.pdg_pitchSemis)
        .add ("mix", r.pdg_mix)
        .add ("stereoDelayMs", r.pdg_stereoDelayMs)
        .add ("crossFeedback", r.pdg_crossFeedback)
        .add ("tempoSync", r.pdg_tempoSync)
        .add ("timeDivision", r.pdg_timeDivision)
        .add ("reverse", r.pdg_reverse)
        .add ("stereoReverse", r.pdg_stereoReverse)
        .add ("stereoDetune", r.pdg_stereoDetune)
        .add ("inputMute", r.pdg_inputMute)
        .add ("bypassed", r.pdg_bypassed)
        .add ("listen", r.pdg_listen)
        .toVar();
}

juce::var tapeGJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("speed", r.tpg_speed)
        .add ("feedback", r.tpg_feedback)
        .add ("echoBass", r.tpg_echoBass)
        .add ("echoTreble", r.tpg_echoTreble)
        .add ("echoVolDb", r.tpg_echoVolDb)
        .add ("verbBass", r.tpg_verbBass)
        .add ("verbTreble", r.tpg_verbTreble)
        .add ("verbVolDb", r.tpg_verbVolDb)
        .add ("sizeMs", r.tpg_sizeMs)
        .add ("decaySec", r.tpg_decaySec)
        .add ("headA", r.tpg_headA)
        .add ("headB", r.tpg_headB)
        .add ("speedSyncIndex", r.tpg_speedSyncIndex)
        .add ("inputEnabled", r.tpg_inputEnabled)
        .add ("dryEnabled", r.tpg_dryEnabled)
        .add ("muted", r.tpg_muted)
        .add ("bypassed", r.tpg_bypassed)
        .add ("listen", r.tpg_listen)
        .toVar();
}

// "stereoMode" and "stereoEnabled" are two separate fields, and both are sent: the mode is written
// even while stereo is off.
juce::var rgrGJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("timeMs", r.rgg_timeMs)
        .add ("feedback", r.rgg_feedback)
        .add ("saturation", r.rgg_saturation)
        .add ("hiCutHz", r.rgg_hiCutHz)
        .add ("depth", r.rgg_depth)
        .add ("rateHz", r.rgg_rateHz)
        .add ("loCutHz", r.rgg_loCutHz)
        .add ("mix", r.rgg_mix)
        .add ("stereoMode", r.rgg_stereoMode)
        .add ("style", r.rgg_style)
        .add ("tempoSync", r.rgg_tempoSync)
        .add ("timeDivision", r.rgg_timeDivision)
        .add ("stereoEnabled", r.rgg_stereoEnabled)
        .add ("bypassed", r.rgg_bypassed)
        .add ("listen", r.rgg_listen)
        .toVar();
}

juce::var mullGJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("drive", r.mlg_drive)
        .add ("tone", r.mlg_tone)
        .add ("feedback", r.mlg_feedback)
        .add ("mix", r.mlg_mix)
        .add ("gateOn", r.mlg_gateOn)
        .add ("fbInvert", r.mlg_fbInvert)
        .add ("bypassed", r.mlg_bypassed)
        .add ("listen", r.mlg_listen)
        .toVar();
}

// The crossover frequencies, width, mix and trim are the node's generic parameters 0 to 4.
juce::var fxSplitJson (const NodeRecord& r, bool fullForm)
{
    // The writer is a named variable here, not one chained expression, because the second group of
    // keys depends on fullForm.
    JsonObjectWriter block;
    // These four keys are written in both forms. The p values also appear in the node's common
    // "params" array, so p[0] reaches the page twice, as params[0] and as "fc1".
    block.add ("mode", r.fxs_mode).add ("fc1", r.p[0]).add ("fc2", r.p[1]).add ("msWidth", r.p[2]);
    if (fullForm)
        block.add ("dryWet", r.p[3])
            .add ("outTrimDb", r.p[4])
            .add ("branchGain", arrayJson (r.fxs_gain))
            .add ("branchMute", arrayJson (r.fxs_mute))
            .add ("branchSolo", arrayJson (r.fxs_solo));
    return block.toVar();
}

// The same generic parameters mean other things than in fxSplitJson: the width is p[0] here but
// p[2] there, and the trim p[1] here but p[4] there. An index into p has a meaning only together
// with the node's type.
juce::var fxJoinJson (const NodeRecord& r)
{
    return JsonObjectWriter()
        .add ("mode", r.fxj_mode)
        .add ("msWidth", r.p[0])
        .add ("outTrimDb", r.p[1])
        .add ("inGain", arrayJson (r.fxj_gain))
        .add ("inMute", arrayJson (r.fxj_mute))
        .add ("inSolo", arrayJson (r.fxj_solo))
        .toVar();
}

// The settings block of a node's type; a void key for the types that keep everything in "params".
std::pair<const char*, juce::var> settingsBlock (const NodeRecord& r)
{
    // The record holds the fields of every type, and r.type alone decides which of them are sent.
    // A new type with a settings block needs a case here: without one it falls to the default
    // without any error, and the page gets only the common keys. The keys are string literals, so
    // the returned pointer stays valid after the call.
    switch (r.type)
    {
        case NodeType::EqualizerZ:           return { "eqZ", eqZJson (r) };
        case NodeType::MaximizerZ:           return { "maxZ", maxZJson (r) };
        case NodeType::VintageCompressorZ:   return { "vcz", vczJson (r) };
        case NodeType::VintageLimiterZ:      return { "vlimZ", vlimZJson (r) };
        case NodeType::TwinDelayG:           return { "tdlyG", tdlyGJson (r) };
        case NodeType::ZadizadShimmerG:      return { "rshimG", rshimGJson (r) };
        case NodeType::RovivividG:           return { "reflektG", reflektGJson (r) };
        case NodeType::RuvorirReverbG:       return { "traktrvG", traktrvGJson (r) };
        case NodeType::DuzoriraroveG:        return { "duzoriraroveG", duzoriraroveGJson (r) };
        case NodeType::HarmonicSynthesizerG: return { "hsynthG", hsynthGJson (r) };
        case NodeType::Harmonizer:           return { "harmonizer", harmonizerJson (r) };
        case NodeType::HumanHarmony:         return { "humanHarmony", humanHarmonyJson (r) };
        case NodeType::PsycheDelayG:         return { "pdlyG", pdlyGJson (r) };
        case NodeType::TapeEchoG:            return { "tapeG", tapeGJson (r) };
        case NodeType::ZadizadGrG:           return { "rgrG", rgrGJson (r) };
        case NodeType::MulhollandDriveG:     return { "mullG", mullGJson (r) };
        // Both split types use the key "fxSplit", so the key alone does not tell them apart;
        // "typeId" does, as does the presence of "dryWet", which only this full form has.
        case NodeType::FxSplit:              return { "fxSplit", fxSplitJson (r, true) };
        case NodeType::FxSplitV2:            return { "fxSplit", fxSplitJson (r, false) };
        case NodeType::FxJoin:               return { "fxJoin", fxJoinJson (r) };
        // The null pointer is the sign for "no block", tested in serializeChainNode before the key
        // is used.
        default:                             return { nullptr, {} };
    }
}

// Changes the node object in place. A juce::var refers to its object and does not contain it, so
// the new property is seen through every var that shares the object.
void addBranchesIfSplit (const SynthProcessor& processor, const NodeRecord& record, juce::var& nodeObject)
{
    // Only FxSplit has branches. FxSplitV2 also writes an "fxSplit" block but is left without a
    // "branches" key.
    if (record.type != NodeType::FxSplit)
        return;
    // The rack is looked up by the record's id, so record and nodeObject must describe the same
    // node; otherwise the branches of one split would be attached to another.
    if (auto* object = nodeObject.getDynamicObject())
        object->setProperty ("branches", serializeSplitBranches (findSplitRack (processor.model(), record.id)));
}
} // namespace

// Works from the record alone, without the processor, which is why it cannot add "branches".
// Callers that want them pass the result on to addBranchesIfSplit.
juce::var serializeChainNode (const NodeRecord& r)
{
    // Modulations are collected before the node is written, in the order of paramMods.
    juce::Array<juce::var> mods;
    for (const auto& mod : r.paramMods)
        mods.add (serializeModulationNode (mod));

    JsonObjectWriter node;
    // The type goes out twice, as the name the page uses and as the enum value. The id is sent in
    // its dashed text form.
    node.add ("type", webNodeTypeName (r.type))
        .add ("typeId", r.type)
        .add ("id", r.id.toDashedString())
        .add ("enabled", r.enabled)
        .add ("useMixPoint", r.useMixPoint)
        .add ("params", arrayJson (r.p))
        .add ("mods", std::move (mods))
        .add ("pluginSlotIndex", r.pluginSlot)
        .add ("sampleRackSlotIndex", r.sampleRackSlot)
        .add ("sampleInstrumentSlotIndex", r.sampleInstrumentSlot)
        .add ("drumsSlotIndex", r.drumsSlot);

    // For a type without settings, block is a void var and is not added: the key is then absent
    // from the object, not present with an empty value.
    auto [blockKey, block] = settingsBlock (r);
    if (blockKey != nullptr)
        node.add (blockKey, block);
    return node.toVar();
}

// Every node here goes through serializeChainNode only, so a split in the chain has no "branches"
// yet; serializeOscillatorChain adds them to the result.
juce::var serializeChain (const NodeChain& chain)
{
    juce::Array<juce::var> nodes;
    // usedNodeCount() bounds the read of chain.nodes, while "nodeCount" below is the stored field
    // as it is.
    for (int i = 0; i < chain.usedNodeCount(); ++i)
        nodes.add (serializeChainNode (chain.nodes[i]));
    return makeJsonObject ({ { "nodeCount", chain.nodeCount }, { "nodes", std::move (nodes) } });
}

// The outer array has one entry for each branch even when a branch is empty, so the index in it is
// always the branch number.
juce::var serializeSplitBranches (const SplitRack& rack)
{
    juce::Array<juce::var> branches;
    for (int b = 0; b < SplitRack::numBranches; ++b)
    {
        juce::Array<juce::var> nodes;
        // Limits the stored count to the branch's capacity, so that the loop does not read past
        // the end of the array. A negative count needs no limit of its own: with -1 the loop's
        // condition fails at i = 0 and the branch becomes an empty array.
        const int count = std::min (rack.nodeCount[b], SplitRack::maxBranchNodes);
        // A split node inside a branch is written with its settings but without "branches", since
        // addBranchesIfSplit is not called here. This also keeps the function from calling itself
        // through nested racks.
        for (int i = 0; i < count; ++i)
            nodes.add (serializeChainNode (rack.branches[b][i]));
        branches.add (std::move (nodes));
    }
    return juce::var (std::move (branches));
}

// Pairs records and JSON nodes by index, so chainObject must come from serializeChain for this
// same chain, with the order of its nodes unchanged.
void addSplitBranchesToChain (const SynthProcessor& processor, const NodeChain& chain, juce::var& chainObject)
{
    auto* object = chainObject.getDynamicObject();
    // The pointer leads to the array held by the object, not to a copy, so changes made through it
    // show in chainObject without being written back. A missing "nodes" key, or one that holds no
    // array, gives null.
    auto* nodes = object != nullptr ? object->getProperty ("nodes").getArray() : nullptr;
    if (nodes == nullptr)
        return;

    // Both lengths count: one bounds the read of chain.nodes, the other the access to the JSON
    // array. With 5 used records and 3 JSON nodes, only the first 3 pairs are visited.
    const int n = std::min (chain.usedNodeCount(), nodes->size());
    for (int i = 0; i < n; ++i)
        addBranchesIfSplit (processor, chain.nodes[i], nodes->getReference (i));
}

// Works in two steps: the plain chain first, then the branches, which can only be attached to node
// objects that already exist.
juce::var serializeOscillatorChain (const SynthProcessor& processor, int oscillator)
{
    // An index outside the range yields the object of an empty chain instead of a void value, so
    // the page receives the same "nodeCount" and "nodes" keys as for a real oscillator.
    if (oscillator < 0 || oscillator >= numOscillators)
        return serializeChain (getEmptyNodeChain());

    // A reference into the live model, not a snapshot: it is read twice, by serializeChain and by
    // addSplitBranchesToChain, and the chain must not change in between. The check above has ruled
    // out negative values, which the cast would turn into huge indices.
    const auto& chain = processor.model().chains[(size_t) oscillator];
    auto chainObject = serializeChain (chain);
    addSplitBranchesToChain (processor, chain, chainObject);
    return chainObject;
}

// The master rack has the same node objects as a chain, but its own keys, "slotCount" and "slots",
// so addSplitBranchesToChain, which looks for "nodes", does not apply. Branches are added slot by
// slot instead.
juce::var serializeMasterFx (const SynthProcessor& processor)
{
    const auto& rack = processor.model().masterFxSlots;
    // The limited count bounds the loop and is also what is sent, so "slotCount" always equals the
    // length of "slots". With a stored count of 11 and 8 slots, both are 8.
    const int slotCount = limitCount (rack.slotCount, MasterFxSlots::maxSlots);

    juce::Array<juce::var> slots;
    for (int i = 0; i < slotCount; ++i)
    {
        // Kept in a named variable because addBranchesIfSplit takes the var by non-const reference
        // and extends the object before it joins the list.
        auto node = serializeChainNode (rack.slots[i]);
        addBranchesIfSplit (processor, rack.slots[i], node);
        slots.add (node);
    }
    return makeJsonObject ({ { "slotCount", slotCount }, { "slots", std::move (slots) } });
}
} // namespace lumivarex

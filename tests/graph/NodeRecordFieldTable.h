/*
 * Supplies the default values expected of a newly constructed NodeRecord as a list of name, reader
 * and number, so that a single loop can compare them all. Each reader takes a record and widens
 * one of its fields to double, which lets flags, integers and floats share one column. The list is
 * built on the first call and then shared by reference. It is a sample and not a full listing: a
 * field added to the record stays unchecked until it gets an entry here.
 */
#pragma once

#include "graph/NodeRecord.h"

#include <functional>
#include <string>
#include <vector>

namespace lumivarex
{

// One field and its expected default. Because the reader is a function, an entry can reach array
// elements and nested fields such as bands[7].freqHz in the same way as plain members.
struct NodeRecordField
{
    // Shown when a comparison fails. It does not select the field, so it has to be kept in step
    // with the reader by hand.
    std::string name;
    // The lambda returns the field in its own type and std::function converts the result to
    // double. That conversion is exact for bool, float and 32-bit integers, so the values can be
    // compared for strict equality.
    std::function<double (const NodeRecord&)> read;
    // For a float field whose default has no exact binary form, the number needs the f suffix.
    // 0.7f widened to double is about 0.699999988, which is not equal to the double 0.7, so an
    // entry written without the suffix would fail. Whole numbers and values such as 0.5 are exact
    // either way.
    double expected;
};

// Spot checks across the common part and every type block, with the constructor defaults.
inline const std::vector<NodeRecordField>& nodeRecordFieldTable()
{
    // A static local is initialised once, even with several threads calling, and lives until the
    // program ends, so the returned reference stays valid. Changing a default in the record means
    // changing its entry here too. Arrays are sampled at more than one index where the elements
    // differ: hz_params starts at 0.2 but ends at 1, and each vz_b band has its own type or
    // frequency. Elements beyond a default count matter as well: bandCount is 4, yet bands[7] must
    // hold its defaults. The negative colour is a 32-bit pattern read as a signed number:
    // 0xFFFF5050 minus 2^32 is -44976.
    static const std::vector<NodeRecordField> cases = {
        { "type", [] (const NodeRecord& r) { return r.type; }, 0 },
        { "enabled", [] (const NodeRecord& r) { return r.enabled; }, 1 },
        { "useMixPoint", [] (const NodeRecord& r) { return r.useMixPoint; }, 0 },
        { "p7", [] (const NodeRecord& r) { return r.p[7]; }, 0 },
        { "pluginSlot", [] (const NodeRecord& r) { return r.pluginSlot; }, -1 },
        { "sampleRackSlot", [] (const NodeRecord& r) { return r.sampleRackSlot; }, -1 },
        { "sampleInstrumentSlot", [] (const NodeRecord& r) { return r.sampleInstrumentSlot; }, -1 },
        { "drumsSlot", [] (const NodeRecord& r) { return r.drumsSlot; }, -1 },
        { "fxs_mode", [] (const NodeRecord& r) { return r.fxs_mode; }, 0 },
        { "fxs_fc1", [] (const NodeRecord& r) { return r.fxs_fc1; }, 250 },
        { "fxs_fc2", [] (const NodeRecord& r) { return r.fxs_fc2; }, 2500 },
        { "fxs_gain[2]", [] (const NodeRecord& r) { return r.fxs_gain[2]; }, 1 },
        { "fxs_solo[1]", [] (const NodeRecord& r) { return r.fxs_solo[1]; }, 0 },
        { "fxj_msWidth", [] (const NodeRecord& r) { return r.fxj_msWidth; }, 1 },
        { "fxj_gain[0]", [] (const NodeRecord& r) { return r.fxj_gain[0]; }, 1 },
        { "analyzerMode", [] (const NodeRecord& r) { return r.analyzerMode; }, 2 },
        { "fftSize", [] (const NodeRecord& r) { return r.fftSize; }, 3 },
        { "peakHoldMs", [] (const NodeRecord& r) { return r.peakHoldMs; }, 800 },
        { "boostFlattenPct", [] (const NodeRecord& r) { return r.boostFlattenPct; }, 100 },
        { "bandCount", [] (const NodeRecord& r) { return r.bandCount; }, 4 },
        { "bands[7].freqHz", [] (const NodeRecord& r) { return r.bands[7].freqHz; }, 1000 },
        { "bands[0].colorArgb", [] (const NodeRecord& r) { return r.bands[0].colorArgb; }, -44976 },
        { "bands[3].dynamicThresholdDb", [] (const NodeRecord& r) { return r.bands[3].dynamicThresholdDb; }, -24 },
        { "bands[5].visibleOnCurve", [] (const NodeRecord& r) { return r.bands[5].visibleOnCurve; }, 1 },
        { "bandKnobModCount", [] (const NodeRecord& r) { return r.bandKnobModCount; }, 0 },
        { "mz_ceilingDb", [] (const NodeRecord& r) { return r.mz_ceilingDb; }, -0.3f },
        { "mz_mode", [] (const NodeRecord& r) { return r.mz_mode; }, 1 },
        { "mz_ircIIIMode", [] (const NodeRecord& r) { return r.mz_ircIIIMode; }, 2 },
        { "mz_sustainLinkPct", [] (const NodeRecord& r) { return r.mz_sustainLinkPct; }, 0 },
        { "mz_targetLoudnessLufs", [] (const NodeRecord& r) { return r.mz_targetLoudnessLufs; }, -14 },
        { "mz_learnedThreshPct", [] (const NodeRecord& r) { return r.mz_learnedThreshPct; }, 80 },
        { "vlz_character", [] (const NodeRecord& r) { return r.vlz_character; }, 5 },
        { "vlz_truePeak", [] (const NodeRecord& r) { return r.vlz_truePeak; }, 1 },
        { "tdg_timeRightMs", [] (const NodeRecord& r) { return r.tdg_timeRightMs; }, 500 },
        { "tdg_timeRightDivision", [] (const NodeRecord& r) { return r.tdg_timeRightDivision; }, 14 },
        { "tdg_preDelayLeftDivision", [] (const NodeRecord& r) { return r.tdg_preDelayLeftDivision; }, 5 },
        { "rsg_hiCutHz", [] (const NodeRecord& r) { return r.rsg_hiCutHz; }, 7000 },
        { "rsg_intervalSt", [] (const NodeRecord& r) { return r.rsg_intervalSt; }, 12 },
        { "rfg_dry", [] (const NodeRecord& r) { return r.rfg_dry; }, 0.7f },
        { "trg_lpHz", [] (const NodeRecord& r) { return r.trg_lpHz; }, 20000 },
        { "smg_highCut", [] (const NodeRecord& r) { return r.smg_highCut; }, 20000 },
        { "smg_width", [] (const NodeRecord& r) { return r.smg_width; }, 100 },
        { "hsg_sqrMix", [] (const NodeRecord& r) { return r.hsg_sqrMix; }, 0.3f },
        { "hsg_stopHz", [] (const NodeRecord& r) { return r.hsg_stopHz; }, 10000 },
        { "hz_params[0]", [] (const NodeRecord& r) { return r.hz_params[0]; }, 0.2f },
        { "hz_params[7]", [] (const NodeRecord& r) { return r.hz_params[7]; }, 1 },
        { "hz_filterHz", [] (const NodeRecord& r) { return r.hz_filterHz; }, 8000 },
        { "hz_pitchMono", [] (const NodeRecord& r) { return r.hz_pitchMono; }, 60 },
        { "hh_params[5]", [] (const NodeRecord& r) { return r.hh_params[5]; }, 1 },
        { "hh_addOutputs", [] (const NodeRecord& r) { return r.hh_addOutputs; }, 5 },
        { "pdg_stereoDelayMs", [] (const NodeRecord& r) { return r.pdg_stereoDelayMs; }, 125 },
        { "pdg_tempoSync", [] (const NodeRecord& r) { return r.pdg_tempoSync; }, 1 },
        { "pdg_stereoDetune", [] (const NodeRecord& r) { return r.pdg_stereoDetune; }, 1 },
        { "tpg_verbVolDb", [] (const NodeRecord& r) { return r.tpg_verbVolDb; }, -6 },
        { "tpg_decaySec", [] (const NodeRecord& r) { return r.tpg_decaySec; }, 1.8f },
        { "tpg_speedSyncIndex", [] (const NodeRecord& r) { return r.tpg_speedSyncIndex; }, 11 },
        { "tpg_dryEnabled", [] (const NodeRecord& r) { return r.tpg_dryEnabled; }, 1 },
        { "rgg_rateHz", [] (const NodeRecord& r) { return r.rgg_rateHz; }, 0.5f },
        { "rgg_stereoEnabled", [] (const NodeRecord& r) { return r.rgg_stereoEnabled; }, 1 },
        { "mlg_drive", [] (const NodeRecord& r) { return r.mlg_drive; }, 0.35f },
        { "mlg_gateOn", [] (const NodeRecord& r) { return r.mlg_gateOn; }, 1 },
        { "vz_thresholdDbR", [] (const NodeRecord& r) { return r.vz_thresholdDbR; }, -18 },
        { "vz_dcFilterEnabled", [] (const NodeRecord& r) { return r.vz_dcFilterEnabled; }, 1 },
        { "vz_meterViewMode", [] (const NodeRecord& r) { return r.vz_meterViewMode; }, 2 },
        { "vz_b[0].q", [] (const NodeRecord& r) { return r.vz_b[0].q; }, 0.707f },
        { "vz_b[1].type", [] (const NodeRecord& r) { return r.vz_b[1].type; }, 2 },
        { "vz_b[1].freqHz", [] (const NodeRecord& r) { return r.vz_b[1].freqHz; }, 1000 },
        { "vz_b[2].type", [] (const NodeRecord& r) { return r.vz_b[2].type; }, 3 },
        { "vz_b[2].freqHz", [] (const NodeRecord& r) { return r.vz_b[2].freqHz; }, 8000 },
        { "vz_b[2].slope", [] (const NodeRecord& r) { return r.vz_b[2].slope; }, 12 },
        { "vz_b[2].enabled", [] (const NodeRecord& r) { return r.vz_b[2].enabled; }, 1 },
    };
    return cases;
}

} // namespace lumivarex

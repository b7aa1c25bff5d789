/*
 * Registers the page functions of the VC-Z compressor node. Most are table rows that store one
 * argument in one field. The thresholds and the detector bands need more: while the link is on,
 * each threshold or link edit ends by copying the left threshold to the right, and a band edit
 * first picks one of three bands and then writes the keys it was given.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
constexpr NodeSettingsFamily vcz { findVczNode, "VC-Z node not found" };

/** While linked, the right threshold is the left one. */
void followLeftThreshold (NodeRecord& node)
{
    // The copy goes one way only. Linked, with -18 dB on the left and -30 dB on the right, both
    // end at -18 dB; unlinked, the right one is left alone.
    if (node.vz_thresholdLinked)
        node.vz_thresholdDbR = node.vz_thresholdDb;
}

// The flag is stored before the copy, so switching the link on aligns the right threshold at once.
// Switching it off leaves the right threshold at the value it last had.
NodeEditResult setThresholdLink (NodeRecord& node, const juce::DynamicObject& args)
{
    applyKey (node, { "linked", &NodeRecord::vz_thresholdLinked }, args);
    followLeftThreshold (node);
    return NodeEditResult::ok();
}

// Changes several settings of one band in a single edit. With bandIdx 1 and gain 6, only the gain
// of the middle band changes; a bandIdx of 7 would pick band 2.
NodeEditResult setDetectorBand (NodeRecord& node, const juce::DynamicObject& args)
{
    // An index outside 0..2 edits the nearest band; one that is not finite edits band 0.
    auto& band = node.vz_b[readPageInteger (args.getProperty ("bandIdx"), 0, 2).value_or (0)];
    applyPresentKeys (band,
                      { { "enabled", &VczDetectorBand::enabled },
                        { "type", &VczDetectorBand::type, 0, 4 },
                        { "freq", &VczDetectorBand::freqHz, 10.0f, 20000.0f },
                        { "gain", &VczDetectorBand::gainDb, -18.0f, 18.0f },
                        { "q", &VczDetectorBand::q, 0.1f, 18.0f },
                        { "slope", &VczDetectorBand::slope, 12, 48 } },
                      args);
    return NodeEditResult::ok();
}
} // namespace

void addVintageCompressorZFunctions (NativeFunctionRegistry& table)
{
    // Both thresholds are stored before the follow-up runs, so the left one wins while they are
    // linked: dbL -20 with dbR -10 leaves both at -20 dB. Unlinked, each keeps the value sent for
    // it.
    addNodeMultiSetter (table, "vczSetThreshold", vcz,
                        { { "dbL", &NodeRecord::vz_thresholdDb, -40.0f, 0.0f },
                          { "dbR", &NodeRecord::vz_thresholdDbR, -40.0f, 0.0f } },
                        [] (NodeRecord& node, const juce::DynamicObject&) { followLeftThreshold (node); });
    addNodeFunction (table, "vczSetThresholdLink", vcz, setThresholdLink);
    addNodeSetters (table, vcz,
                    { { "vczSetRatio", { "ratio", &NodeRecord::vz_ratio, 1.0f, 20.0f } },
                      { "vczSetAttack", { "ms", &NodeRecord::vz_attackMs, 0.1f, 300.0f } },
                      { "vczSetRelease", { "ms", &NodeRecord::vz_releaseMs, 5.0f, 3000.0f } },
                      { "vczSetMakeup", { "db", &NodeRecord::vz_makeupGainDb, -12.0f, 24.0f } },
                      { "vczSetAutoGain", { "enabled", &NodeRecord::vz_autoGainEnabled } },
                      { "vczSetKneeMode", { "mode", &NodeRecord::vz_kneeMode, 0, 2 } },
                      { "vczSetCharacter", { "value", &NodeRecord::vz_character, 0.0f, 100.0f } } });
    // Not a table row, because its fields lie in a band chosen by the arguments and not directly
    // in the node.
    addNodeFunction (table, "vczSetDetectorBand", vcz, setDetectorBand);
    addNodeSetters (table, vcz,
                    { { "vczSetSoftSat", { "enabled", &NodeRecord::vz_softSaturation } },
                      { "vczSetDcFilter", { "enabled", &NodeRecord::vz_dcFilterEnabled } },
                      { "vczSetListen", { "enabled", &NodeRecord::vz_listen } },
                      { "vczSetBypass", { "bypass", &NodeRecord::vz_bypassed } },
                      { "vczSetOutputGain", { "db", &NodeRecord::vz_outputGainDb, -24.0f, 24.0f } },
                      { "vczSetMeterViewMode", { "mode", &NodeRecord::vz_meterViewMode, 0, 3 } },
                      { "vczSetTraceSpan", { "span", &NodeRecord::vz_traceSpan, 0, 2 } },
                      { "vczSetDetectorSolo", { "enabled", &NodeRecord::vz_detectorSolo } } });
}
} // namespace lumivarex

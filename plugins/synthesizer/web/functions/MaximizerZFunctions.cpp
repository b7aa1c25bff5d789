/*
 * Binds the "maxz…" functions of the page to the mz_ fields of a node record. Most entries only
 * pair an argument key with a field and its range, and the shared node setting helpers do the rest
 * with the one family declared here. Code of its own appears where one call affects several
 * fields: the linked threshold and ceiling, the linked stereo amounts, the start of learning and
 * the reset.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "graph/NodeFactories.h"
#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
// Shared by every registration below: how the node is found, and the error text that belongs to a
// failed search.
constexpr NodeSettingsFamily maxz { findMaxzNode, "MaxZ node not found" };

// Threshold and ceiling move together while linked.
const LevelField threshold { &NodeRecord::mz_thresholdDb, -30.0f, 0.0f };
// The two levels have different floors, -30 for the threshold and -12 for the ceiling, so each
// description carries its own range for the linked setter to work with.
const LevelField ceiling { &NodeRecord::mz_ceilingDb, -12.0f, 0.0f };

/** While the two amounts are linked, the one given (sustain first) sets the other. */
void linkStereoAmounts (NodeRecord& node, const juce::DynamicObject& args)
{
    // Reads the link flag and the amounts from the node, not from the arguments, so it has to run
    // after the call's keys were written. A call that carries "linked" is then judged by the new
    // state.
    if (! node.mz_stereoAmountsLinked)
        return;
    // With sustain 40 and transient 70 in one call, both end at 40. When only "linked" is sent
    // neither branch runs, and the two amounts stay different until one of them is next set.
    if (args.hasProperty ("sustain"))
        node.mz_transientLinkPct = node.mz_sustainLinkPct;
    else if (args.hasProperty ("transient"))
        node.mz_sustainLinkPct = node.mz_transientLinkPct;
}

// Stores the mode, the optional target and then the progress flag. A missing or unknown "mode"
// gives mode 0 and is not an error.
NodeEditResult startLearn (NodeRecord& node, const juce::DynamicObject& args)
{
    // Compared exactly: "Percentile" is the other mode.
    node.mz_learnMode = args.getProperty ("mode").toString() == "percentile" ? 1 : 0;
    // Only a key that was sent is applied, so a call without "target" learns towards the loudness
    // set earlier.
    applyPresentKeys (node, { { "target", &NodeRecord::mz_targetLoudnessLufs, -30.0f, 0.0f } }, args);
    node.mz_learnInProgress = true;
    return NodeEditResult::ok();
}
} // namespace

void addMaximizerZFunctions (NativeFunctionRegistry& table)
{
    // This call and the next use the same link flag with the two levels swapped, so the level the
    // user moves is the one that leads.
    addNodeFunction (table, "maxzSetThreshold", maxz, setLinkedLevel (threshold, ceiling, &NodeRecord::mz_linkThreshCeil));
    addNodeFunction (table, "maxzSetCeiling", maxz, setLinkedLevel (ceiling, threshold, &NodeRecord::mz_linkThreshCeil));
    // Entries without limits are on/off flags; the others give the lowest and highest value of the
    // field.
    addNodeSetters (table, maxz,
                    { { "maxzSetLink", { "linked", &NodeRecord::mz_linkThreshCeil } },
                      { "maxzSetCharacter", { "value", &NodeRecord::mz_character, 0.0f, 100.0f } },
                      { "maxzSetMaxCharacter", { "value", &NodeRecord::mz_maxCharacter, 0.0f, 100.0f } },
                      { "maxzSetMode", { "mode", &NodeRecord::mz_mode, 0, 4 } },
                      { "maxzSetIrcIIIMode", { "sub", &NodeRecord::mz_ircIIIMode, 0, 3 } },
                      { "maxzSetSpectralStyle", { "style", &NodeRecord::mz_spectralStyle, 0, 3 } } });
    addNodeMultiSetter (table, "maxzSetTransient", maxz,
                        { { "enabled", &NodeRecord::mz_transientEnabled },
                          { "amount", &NodeRecord::mz_transientAmount, -100.0f, 100.0f } });
    // linkStereoAmounts is passed as the last step, which evens out the two amounts after the keys
    // listed here.
    addNodeMultiSetter (table, "maxzSetStereoLink", maxz,
                        { { "enabled", &NodeRecord::mz_stereoLinkEnabled },
                          { "sustain", &NodeRecord::mz_sustainLinkPct, 0.0f, 100.0f },
                          { "transient", &NodeRecord::mz_transientLinkPct, 0.0f, 100.0f },
                          { "linked", &NodeRecord::mz_stereoAmountsLinked } },
                        linkStereoAmounts);
    addNodeMultiSetter (table, "maxzSetSoftClip", maxz,
                        { { "enabled", &NodeRecord::mz_softClipEnabled },
                          { "mix", &NodeRecord::mz_softClipMix, 0.0f, 100.0f },
                          { "mode", &NodeRecord::mz_softClipMode, 0, 2 } });
    addNodeSetters (table, maxz,
                    { { "maxzSetIsp", { "enabled", &NodeRecord::mz_preventIsp } },
                      { "maxzSetDcFilter", { "enabled", &NodeRecord::mz_dcFilterEnabled } },
                      { "maxzSetListen", { "enabled", &NodeRecord::mz_listen } },
                      { "maxzSetBypass", { "bypass", &NodeRecord::mz_bypassed } },
                      { "maxzSetOutputGain", { "db", &NodeRecord::mz_outputGainDb, -12.0f, 12.0f } },
                      { "maxzSetHistorySpan", { "span", &NodeRecord::mz_historySpan, 0, 2 } } });
    addNodeFunction (table, "maxzStartLearn", maxz, startLearn);
    // The target loudness has the same field and range as in startLearn; change both places
    // together.
    addNodeSetters (table, maxz,
                    { { "maxzSetTargetLoudness", { "lufs", &NodeRecord::mz_targetLoudnessLufs, -30.0f, 0.0f } },
                      { "maxzSetLearnedPercentile", { "pct", &NodeRecord::mz_learnedThreshPct, 0.0f, 100.0f } },
                      { "maxzSetVisibleMeter", { "meter", &NodeRecord::mz_currentlyVisibleMeter, 0, 3 } },
                      { "maxzSetView", { "view", &NodeRecord::mz_activeView, 0, 1 } } });
    // The default values come from the node factory, so a reset and a newly made node cannot drift
    // apart.
    addNodeFunction (table, "maxzReset", maxz, resetBlockFrom<MaximizerZBlock> (makeMaximizerZNode));
}
} // namespace lumivarex

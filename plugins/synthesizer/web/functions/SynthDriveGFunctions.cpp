/*
 * Registers the page functions that edit three kinds of chain node. Each family pairs a node
 * lookup with the message for a lookup that finds nothing, and the registration helpers combine it
 * with an edit of the found record. Plain settings are rows of a table: the argument key, the
 * NodeRecord field it writes and, for numbers, the lowest and highest value. Resets, the clear
 * request and the refused delay sync are added one by one because they do more than store an
 * argument. The edits change only the node's record, not the engine directly.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
constexpr NodeSettingsFamily hsynth { findHsynthNode, "Harmonic Synth - G node not found" };
constexpr NodeSettingsFamily smg { findSmgNode, "Duzorirarove - G node not found" };
constexpr NodeSettingsFamily mull { findMullNode, "Mulholland Drive - G node not found" };

// The Duzorirarove engine takes its low cut from the sixth generic parameter, which the state
// keeps and knob modulations move; the named field mirrors it for the page.
constexpr int smgLowCutParam = 5;

// Steps the counter through 1..255: 7 becomes 8, and 255 % 255 + 1 gives 1. A record still at 0
// goes to 1 and no request brings it back to 0, so two requests in a row always carry different
// numbers. The page's arguments are not used.
NodeEditResult requestClear (NodeRecord& node, const juce::DynamicObject&)
{
    // A new request number, which the engine serves once, however soon the next one follows.
    node.smg_clearRequested = static_cast<uint8_t> (node.smg_clearRequested % 255 + 1);
    return NodeEditResult::ok();
}
} // namespace

void addSynthDriveGFunctions (NativeFunctionRegistry& table)
{
    // The keys must match what the page sends: flags arrive as "enabled" or "bypass" and take no
    // range, while the mode has its own key. Start and stop share one range and are written
    // independently of each other.
    addNodeSetters (table, hsynth,
                    { { "hsynthSetTrig", { "value", &NodeRecord::hsg_trig, 0.0f, 1.0f } },
                      { "hsynthSetSubMix", { "value", &NodeRecord::hsg_subMix, 0.0f, 1.0f } },
                      { "hsynthSetDryMix", { "value", &NodeRecord::hsg_dryMix, 0.0f, 1.0f } },
                      { "hsynthSetOctMix", { "value", &NodeRecord::hsg_octMix, 0.0f, 1.0f } },
                      { "hsynthSetSqrMix", { "value", &NodeRecord::hsg_sqrMix, 0.0f, 1.0f } },
                      { "hsynthSetAtt", { "value", &NodeRecord::hsg_attMs, 0.1f, 200.0f } },
                      { "hsynthSetRes", { "value", &NodeRecord::hsg_res, 0.0f, 0.95f } },
                      { "hsynthSetStart", { "value", &NodeRecord::hsg_startHz, 50.0f, 18000.0f } },
                      { "hsynthSetStop", { "value", &NodeRecord::hsg_stopHz, 50.0f, 18000.0f } },
                      { "hsynthSetRate", { "value", &NodeRecord::hsg_rateMs, 1.0f, 2000.0f } },
                      { "hsynthSetMode", { "mode", &NodeRecord::hsg_mode, 0, 1 } },
                      { "hsynthSetBypass", { "bypass", &NodeRecord::hsg_bypassed } },
                      { "hsynthSetListen", { "enabled", &NodeRecord::hsg_listen } } });
    addNodeFunction (table, "hsynthReset", hsynth, resetBlockToDefaults<HarmonicSynthGBlock>());

    // The low cut row has a fifth entry, the generic parameter index, so that one edit reaches
    // both the named field and the parameter the engine reads. Without it the page would show the
    // new cut while the engine kept the old one.
    addNodeSetters (table, smg,
                    { { "smgSetWidth", { "value", &NodeRecord::smg_width, -100.0f, 100.0f } },
                      { "smgSetGain", { "value", &NodeRecord::smg_outGainDb, -24.0f, 24.0f } },
                      { "smgSetDelayWarp", { "value", &NodeRecord::smg_delayWarp, 0.0f, 100.0f } },
                      { "smgSetMode", { "value", &NodeRecord::smg_mode, 0, 21 } },
                      { "smgSetLowCut", { "value", &NodeRecord::smg_lowCut, 10.0f, 2000.0f, smgLowCutParam } } });
    addNodeFunction (table, "smgClear", smg, requestClear);
    // The node has no delay-sync setting: the page is told so rather than answered ok.
    addNodeFunction (table, "smgSetDelaySync", smg,
                     [] (NodeRecord&, const juce::DynamicObject&) { return NodeEditResult::failed ("delay sync not supported"); });

    addNodeSetters (table, mull,
                    { { "mullSetDrive", { "value", &NodeRecord::mlg_drive, 0.0f, 1.0f } },
                      { "mullSetTone", { "value", &NodeRecord::mlg_tone, 0.0f, 1.0f } },
                      { "mullSetFeedback", { "value", &NodeRecord::mlg_feedback, 0.0f, 1.0f } },
                      { "mullSetMix", { "value", &NodeRecord::mlg_mix, 0.0f, 1.0f } },
                      { "mullSetGate", { "enabled", &NodeRecord::mlg_gateOn } },
                      { "mullSetFbInvert", { "enabled", &NodeRecord::mlg_fbInvert } },
                      { "mullSetBypass", { "bypass", &NodeRecord::mlg_bypassed } },
                      { "mullSetListen", { "enabled", &NodeRecord::mlg_listen } } });
    // The template argument names the block whose defaults come back, so it has to match the
    // family on the same line.
    addNodeFunction (table, "mullReset", mull, resetBlockToDefaults<MulhollandDriveGBlock>());
}
} // namespace lumivarex

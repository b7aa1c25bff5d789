/*
 * Connects the page's controls for two reverb nodes, Rovivivid - G and Ruvorir Reverb, to fields
 * of their NodeRecord. Tables of key, field and range drive the simple setters of each family, and
 * resets are built from the matching block type. Only the category change has an edit function of
 * its own, because it touches two fields.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
// Each family pairs a finder with its own error text, so a call for one reverb cannot edit the
// other's node.
constexpr NodeSettingsFamily reflekt { findReflektNode, "Rovivivid - G node not found" };
constexpr NodeSettingsFamily traktrv { findTraktrvNode, "Ruvorir Reverb - G node not found" };

// Shared by the category edit and the "reflektSetIR" range, so both keep the same upper bound.
constexpr int lastIrSelector = 3;

NodeEditResult setCategory (NodeRecord& node, const juce::DynamicObject& args)
{
    // The category goes first, within 0 to 2, then the selector is limited to 0 to 3: a restored 7
    // becomes 3, a restored -2 becomes 0, and a 2 stays as it is.
    applyKey (node, { "value", &NodeRecord::rfg_irCategory, 0, 2 }, args);
    // A restored state may hold any selector; a category change brings it back into range.
    node.rfg_irSelector = juce::jlimit (0, lastIrSelector, (int) node.rfg_irSelector);
    return NodeEditResult::ok();
}
} // namespace

void addReverbGFunctions (NativeFunctionRegistry& table)
{
    addNodeSetters (table, reflekt,
                    { { "reflektSetPredelay", { "value", &NodeRecord::rfg_predelayMs, 0.0f, 500.0f } },
                      { "reflektSetDecay", { "value", &NodeRecord::rfg_decay, 0.0f, 1.0f } },
                      { "reflektSetSize", { "value", &NodeRecord::rfg_size, 0.25f, 4.0f } },
                      { "reflektSetRPos", { "value", &NodeRecord::rfg_rPos, 0.0f, 1.0f } },
                      { "reflektSetWet", { "value", &NodeRecord::rfg_wet, 0.0f, 1.0f } },
                      { "reflektSetDry", { "value", &NodeRecord::rfg_dry, 0.0f, 1.0f } },
                      { "reflektSetStart", { "value", &NodeRecord::rfg_start, 0.0f, 1.0f } },
                      { "reflektSetReverse", { "enabled", &NodeRecord::rfg_reverse } },
                      { "reflektSetMute", { "enabled", &NodeRecord::rfg_mute } },
                      { "reflektSetBypass", { "bypass", &NodeRecord::rfg_bypassed } },
                      { "reflektSetListen", { "enabled", &NodeRecord::rfg_listen } } });
    // Registered apart from the table, since a table entry names one field and could not bring the
    // selector into range as well.
    addNodeFunction (table, "reflektSetCategory", reflekt, setCategory);
    addNodeSetters (table, reflekt, { { "reflektSetIR", { "value", &NodeRecord::rfg_irSelector, 0, lastIrSelector } } });
    // The template argument decides whose defaults are restored, so it must be the block that
    // belongs to this family.
    addNodeFunction (table, "reflektReset", reflekt, resetBlockToDefaults<NoiseTailReverbGBlock>());

    addNodeSetters (table, traktrv,
                    { { "traktrvSetSize", { "value", &NodeRecord::trg_size, 0.0f, 1.0f } },
                      { "traktrvSetLP", { "value", &NodeRecord::trg_lpHz, 200.0f, 20000.0f } },
                      { "traktrvSetHP", { "value", &NodeRecord::trg_hpHz, 20.0f, 2000.0f } },
                      { "traktrvSetMix", { "value", &NodeRecord::trg_mix, 0.0f, 1.0f } },
                      { "traktrvSetFreeze", { "enabled", &NodeRecord::trg_freeze } },
                      { "traktrvSetMute", { "enabled", &NodeRecord::trg_mute } },
                      { "traktrvSetBypass", { "bypass", &NodeRecord::trg_bypassed } },
                      { "traktrvSetListen", { "enabled", &NodeRecord::trg_listen } } });
    addNodeFunction (table, "traktrvReset", traktrv, resetBlockToDefaults<RuvorirReverbGBlock>());
}
} // namespace lumivarex

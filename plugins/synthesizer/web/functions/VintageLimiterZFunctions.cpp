/*
 * Registers the page functions of the VLim-Z limiter node. Threshold and ceiling go through a
 * linked edit that knows both fields and the link flag; the other settings are table rows that
 * each store one argument.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "graph/NodeFactories.h"
#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
constexpr NodeSettingsFamily vlim { findVlimNode, "VLim-Z node not found" };

// Threshold and ceiling move together while linked.
const LevelField threshold { &NodeRecord::vlz_thresholdDb, -30.0f, 0.0f };
// Each level carries its own range, and they differ: -20 dB is a valid threshold but lies below
// the lowest ceiling.
const LevelField ceiling { &NodeRecord::vlz_ceilingDb, -12.0f, 0.0f };
} // namespace

void addVintageLimiterZFunctions (NativeFunctionRegistry& table)
{
    // The first level is the one the page edits and the second is its partner, so the next call
    // passes the same pair the other way round.
    addNodeFunction (table, "vlimSetThreshold", vlim, setLinkedLevel (threshold, ceiling, &NodeRecord::vlz_linkThreshCeil));
    addNodeFunction (table, "vlimSetCeiling", vlim, setLinkedLevel (ceiling, threshold, &NodeRecord::vlz_linkThreshCeil));
    // Setting the link stores only the flag; neither level is changed by this row.
    addNodeSetters (table, vlim,
                    { { "vlimSetLink", { "linked", &NodeRecord::vlz_linkThreshCeil } },
                      { "vlimSetCharacter", { "value", &NodeRecord::vlz_character, 0.0f, 100.0f } },
                      { "vlimSetMode", { "mode", &NodeRecord::vlz_mode, 0, 2 } },
                      { "vlimSetTruePeak", { "enabled", &NodeRecord::vlz_truePeak } },
                      { "vlimSetDcFilter", { "enabled", &NodeRecord::vlz_dcFilterEnabled } },
                      { "vlimSetListen", { "enabled", &NodeRecord::vlz_listen } },
                      { "vlimSetBypass", { "bypass", &NodeRecord::vlz_bypassed } },
                      { "vlimSetView", { "view", &NodeRecord::vlz_activeView, 0, 1 } },
                      { "vlimSetHistorySpan", { "span", &NodeRecord::vlz_historySpan, 0, 2 } } });
    addNodeFunction (table, "vlimReset", vlim, resetBlockFrom<VintageLimiterZBlock> (makeVintageLimiterZNode));
}
} // namespace lumivarex

/*
 * Registers the page functions that set, tap and reset a node found through findRgrNode. The
 * setters form one table: each row ties a function name to one argument key, one NodeRecord field
 * and, for numbers, a range. The family passed with the table supplies the node lookup and the
 * error text, so the rows hold neither.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "graph/NodeFactories.h"
#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
// Shared by the setter table and the reset, so a failed lookup gives the page the same text from
// both.
constexpr NodeSettingsFamily rgr { findRgrNode, "Zadizad GR - G node not found" };
} // namespace

void addCharacterDelayGFunctions (NativeFunctionRegistry& table)
{
    // The time in milliseconds and the division have setters of their own, whatever the sync flag.
    addNodeSetters (table, rgr,
                    { { "rgrSetTime", { "value", &NodeRecord::rgg_timeMs, 5.0f, 2000.0f } },
                      { "rgrSetFeedback", { "value", &NodeRecord::rgg_feedback, 0.0f, 0.95f } },
                      { "rgrSetSaturation", { "value", &NodeRecord::rgg_saturation, 0.0f, 1.0f } },
                      { "rgrSetHiCut", { "value", &NodeRecord::rgg_hiCutHz, 200.0f, 20000.0f } },
                      { "rgrSetDepth", { "value", &NodeRecord::rgg_depth, 0.0f, 1.0f } },
                      { "rgrSetRate", { "value", &NodeRecord::rgg_rateHz, 0.05f, 8.0f } },
                      { "rgrSetLoCut", { "value", &NodeRecord::rgg_loCutHz, 10.0f, 1000.0f } },
                      { "rgrSetMix", { "value", &NodeRecord::rgg_mix, 0.0f, 1.0f } },
                      { "rgrSetStereoMode", { "value", &NodeRecord::rgg_stereoMode, 0, 2 } },
                      { "rgrSetStyle", { "value", &NodeRecord::rgg_style, 0, 3 } },
                      { "rgrSetStereoEnabled", { "enabled", &NodeRecord::rgg_stereoEnabled } },
                      { "rgrSetTempoSync", { "enabled", &NodeRecord::rgg_tempoSync } },
                      { "rgrSetTimeDivision", { "value", &NodeRecord::rgg_timeDivision, 0, 16 } },
                      { "rgrSetBypass", { "bypass", &NodeRecord::rgg_bypassed } },
                      { "rgrSetListen", { "enabled", &NodeRecord::rgg_listen } } });
    // Registered without the family, so the tap is tied to no node here and sets no field.
    table.add ("rgrTap", NativeWrapperKind::Plain, makeAcknowledgeHandler());
    // The reset takes its values from the node factory, so defaults changed there need no second
    // edit here.
    addNodeFunction (table, "rgrReset", rgr, resetBlockFrom<CharacterDelayGBlock> (makeCharacterDelayGNode));
}
} // namespace lumivarex

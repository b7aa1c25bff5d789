/*
 * Registers the page functions of the tape echo node. Nearly all are table rows that store one
 * argument in one NodeRecord field within a range, on the node that the family's lookup finds. The
 * tap and the reset are added separately, since neither stores an argument.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "graph/NodeFactories.h"
#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
constexpr NodeSettingsFamily tape { findTapeNode, "Tape Echo - G node not found" };
} // namespace

void addTapeEchoGFunctions (NativeFunctionRegistry& table)
{
    // A speed sync index of -1 runs the echo at the free speed, which keeps its own value.
    addNodeSetters (table, tape,
                    { { "tapeSetSpeed", { "value", &NodeRecord::tpg_speed, 0.25f, 2.0f } },
                      { "tapeSetSpeedSyncIndex", { "value", &NodeRecord::tpg_speedSyncIndex, -1, 16 } },
                      { "tapeSetFeedback", { "value", &NodeRecord::tpg_feedback, 0.0f, 0.95f } },
                      { "tapeSetEchoBass", { "value", &NodeRecord::tpg_echoBass, -1.0f, 1.0f } },
                      { "tapeSetEchoTreble", { "value", &NodeRecord::tpg_echoTreble, -1.0f, 1.0f } },
                      { "tapeSetEchoVol", { "value", &NodeRecord::tpg_echoVolDb, -60.0f, 6.0f } },
                      { "tapeSetVerbBass", { "value", &NodeRecord::tpg_verbBass, -1.0f, 1.0f } },
                      { "tapeSetVerbTreble", { "value", &NodeRecord::tpg_verbTreble, -1.0f, 1.0f } },
                      { "tapeSetVerbVol", { "value", &NodeRecord::tpg_verbVolDb, -60.0f, 6.0f } },
                      { "tapeSetHeadA", { "value", &NodeRecord::tpg_headA, 0, 4 } },
                      { "tapeSetHeadB", { "value", &NodeRecord::tpg_headB, 0, 4 } },
                      { "tapeSetInputEnabled", { "enabled", &NodeRecord::tpg_inputEnabled } },
                      { "tapeSetDryEnabled", { "enabled", &NodeRecord::tpg_dryEnabled } },
                      { "tapeSetMuted", { "enabled", &NodeRecord::tpg_muted } },
                      { "tapeSetBypass", { "bypass", &NodeRecord::tpg_bypassed } },
                      { "tapeSetListen", { "enabled", &NodeRecord::tpg_listen } } });
    // Added straight to the table with a handler that only acknowledges. It bypasses the tape
    // family, so a tap involves neither the node lookup nor a node edit.
    table.add ("tapeTap", NativeWrapperKind::Plain, makeAcknowledgeHandler());
    // The defaults come from the factory that makes new tape echo nodes, so a reset node and a
    // fresh one take their settings from the same place.
    addNodeFunction (table, "tapeReset", tape, resetBlockFrom<TapeEchoGBlock> (makeTapeEchoGNode));
}
} // namespace lumivarex

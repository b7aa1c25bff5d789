/*
 * Registers the page functions of the twin delay node. Plain settings are table rows that store
 * one argument in one field. The four times are different: each has a division field and a
 * millisecond field, and a sync flag in the node decides at the moment of the edit which one the
 * argument is written to. The page therefore has to set the sync flag before it sends a time in
 * the new unit.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "graph/NodeFactories.h"
#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
constexpr NodeSettingsFamily tdly { findTdlyNode, "Twin Delay - G node not found" };

constexpr int lastDivision = 16;

/** Sets a time from "msOrDiv": a tempo division while the node's sync flag is on, else
    milliseconds. The other form keeps its value for when the flag changes. */
NodeEdit setSyncedTime (bool NodeRecord::*sync, uint8_t NodeRecord::*division, float NodeRecord::*ms, float msLo, float msHi)
{
    // Captures by value, because the returned edit is kept in the table and runs long after this
    // function's parameters are gone.
    return [=] (NodeRecord& node, const juce::DynamicObject& args)
    {
        // The flag is read from the node at each call. For the left time, an argument of 8 stores
        // division 8 while sync is on and 8 ms while it is off.
        if (node.*sync)
            applyKey (node, { "msOrDiv", division, 0, lastDivision }, args);
        else
            applyKey (node, { "msOrDiv", ms, msLo, msHi }, args);
        return NodeEditResult::ok();
    };
}
} // namespace

void addTwinDelayGFunctions (NativeFunctionRegistry& table)
{
    addNodeSetters (table, tdly,
                    { { "tdlySetLevelLeft", { "db", &NodeRecord::tdg_levelLeftDb, -60.0f, 6.0f } },
                      { "tdlySetLevelRight", { "db", &NodeRecord::tdg_levelRightDb, -60.0f, 6.0f } },
                      { "tdlySetWidth", { "value", &NodeRecord::tdg_width, 0.0f, 1.0f } },
                      { "tdlySetMix", { "value", &NodeRecord::tdg_mix, 0.0f, 1.0f } },
                      { "tdlySetSync", { "enabled", &NodeRecord::tdg_sync } },
                      { "tdlySetPreSync", { "enabled", &NodeRecord::tdg_preSync } } });
    // Tapping changes nothing in the node; the unchanged chain is committed all the same.
    addNodeFunction (table, "tdlyTap", tdly, [] (NodeRecord&, const juce::DynamicObject&) { return NodeEditResult::ok(); });
    addNodeSetters (table, tdly,
                    { { "tdlySetInputMute", { "enabled", &NodeRecord::tdg_inputMute } },
                      { "tdlySetCrossFeedback", { "value", &NodeRecord::tdg_crossFeedback, 0.0f, 0.95f } },
                      { "tdlySetFeedbackLeft", { "value", &NodeRecord::tdg_feedbackLeft, 0.0f, 0.95f } },
                      { "tdlySetFeedbackRight", { "value", &NodeRecord::tdg_feedbackRight, 0.0f, 0.95f } } });
    // The two main times follow tdg_sync and the two pre-delays follow tdg_preSync, so one pair
    // can run in divisions while the other is in milliseconds.
    addNodeFunction (table, "tdlySetTimeLeft", tdly,
                     setSyncedTime (&NodeRecord::tdg_sync, &NodeRecord::tdg_timeLeftDivision, &NodeRecord::tdg_timeLeftMs, 1.0f, 2000.0f));
    addNodeFunction (table, "tdlySetTimeRight", tdly,
                     setSyncedTime (&NodeRecord::tdg_sync, &NodeRecord::tdg_timeRightDivision, &NodeRecord::tdg_timeRightMs, 1.0f, 2000.0f));
    // A pre-delay may be 0 ms, that is, none at all, whereas the main times start at 1 ms.
    addNodeFunction (table, "tdlySetPreDelayLeft", tdly,
                     setSyncedTime (&NodeRecord::tdg_preSync, &NodeRecord::tdg_preDelayLeftDivision, &NodeRecord::tdg_preDelayLeftMs, 0.0f, 1000.0f));
    addNodeFunction (table, "tdlySetPreDelayRight", tdly,
                     setSyncedTime (&NodeRecord::tdg_preSync, &NodeRecord::tdg_preDelayRightDivision, &NodeRecord::tdg_preDelayRightMs, 0.0f, 1000.0f));
    addNodeSetters (table, tdly,
                    { { "tdlySetBypass", { "bypass", &NodeRecord::tdg_bypassed } },
                      { "tdlySetListen", { "enabled", &NodeRecord::tdg_listen } },
                      { "tdlySetView", { "view", &NodeRecord::tdg_activeView, 0, 1 } },
                      { "tdlySetHistorySpan", { "span", &NodeRecord::tdg_historySpan, 0, 2 } } });
    // The defaults come from the factory for new twin delay nodes, which covers both forms of each
    // time as well as the sync flags.
    addNodeFunction (table, "tdlyReset", tdly, resetBlockFrom<TwinDelayGBlock> (makeTwinDelayGNode));
}
} // namespace lumivarex

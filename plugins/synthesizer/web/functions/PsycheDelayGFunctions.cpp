/*
 * Connects the page's controls for the Psyche Delay - G node to fields of its NodeRecord. A table
 * drives the plain setters, giving for each the argument key, the field and, for numbers, the
 * lowest and highest value, while the reset goes through a handler of its own. All but the tap
 * call find their node through the shared family.
 */
#include "web/functions/NodeSettingsFamilies.h"

#include "graph/NodeFactories.h"
#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
// Joins the function that finds the node with the error text for when there is none, so that
// setters and reset look it up alike.
constexpr NodeSettingsFamily pdly { findPdlyNode, "Psyche Delay - G node not found" };
} // namespace

void addPsycheDelayGFunctions (NativeFunctionRegistry& table)
{
    // The time in milliseconds and the division have setters of their own, whatever the sync flag.
    addNodeSetters (table, pdly,
                    { { "pdlySetTimeMs", { "value", &NodeRecord::pdg_timeMs, 1.0f, 6000.0f } },
                      { "pdlySetDetuneCents", { "value", &NodeRecord::pdg_detuneCents, -100.0f, 100.0f } },
                      { "pdlySetFeedback", { "value", &NodeRecord::pdg_feedback, 0.0f, 0.95f } },
                      { "pdlySetPitchSemis", { "value", &NodeRecord::pdg_pitchSemis, -12.0f, 12.0f } },
                      { "pdlySetMix", { "value", &NodeRecord::pdg_mix, 0.0f, 1.0f } },
                      { "pdlySetReverse", { "enabled", &NodeRecord::pdg_reverse } },
                      { "pdlySetInputMute", { "enabled", &NodeRecord::pdg_inputMute } },
                      { "pdlySetTempoSync", { "enabled", &NodeRecord::pdg_tempoSync } },
                      { "pdlySetTimeDivision", { "division", &NodeRecord::pdg_timeDivision, 0, 16 } },
                      { "pdlySetStereoDelayMs", { "value", &NodeRecord::pdg_stereoDelayMs, 0.0f, 2000.0f } },
                      { "pdlySetStereoReverse", { "enabled", &NodeRecord::pdg_stereoReverse } },
                      { "pdlySetStereoDetune", { "enabled", &NodeRecord::pdg_stereoDetune } },
                      { "pdlySetCrossFeedback", { "value", &NodeRecord::pdg_crossFeedback, 0.0f, 0.95f } },
                      { "pdlySetBypass", { "bypass", &NodeRecord::pdg_bypassed } },
                      { "pdlySetListen", { "enabled", &NodeRecord::pdg_listen } } });
    // Registered without the family, so a tap needs no node and changes no field here; tempo
    // changes arrive through the setters.
    table.add ("pdlyTap", NativeWrapperKind::Plain, makeAcknowledgeHandler());
    // The reset takes its values from a node built by makePsycheDelayGNode, so a changed default
    // belongs in that factory and not in this table.
    addNodeFunction (table, "pdlyReset", pdly, resetBlockFrom<PsycheDelayGBlock> (makePsycheDelayGNode));
}
} // namespace lumivarex

#include "web/functions/NodeSettingsFamilies.h"

#include "engine/SynthProcessor.h"
#include "graph/NodeIds.h"
#include "model/ChainEditing.h"
#include "model/GraphEditOps.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/NodeSettingsHandlers.h"

namespace lumivarex
{
namespace
{
constexpr NodeSettingsFamily harmonizer { findHarmonizerNode, "Harmonizer node not found" };
constexpr NodeSettingsFamily humanHarmony { findHumanHarmonyNode, "Human Harmony node not found" };

constexpr int maxAdditionalOutputs = 8;

/** Stores the count and answers where it was stored, in the chain index the lookup used. The
    pattern's steps, with the edges of the ports that went dropped after the commit. */
NativeReply setOutputs (SynthProcessor& processor, const NativeArgs& args)
{
    // message thread
    const auto* object = firstArgObject (args);
    if (object == nullptr)
        return makeErrorReply ("missing args");
    const auto lookup = humanHarmony.find (processor.model(), *object);
    if (! lookup.found)
        return makeErrorReply (humanHarmony.notFoundMessage);

    auto& node = lookup.node();
    applyKey (node, { "additionalOutputs", &NodeRecord::hh_addOutputs, 0, maxAdditionalOutputs }, *object);
    commitChainEdit (processor.model(), lookup.chainIndex, *lookup.chain);

    // Outputs are graph ports only of an oscillator chain's node; edges from the ports that
    // are gone would otherwise hang from nothing.
    if (lookup.chainIndex < numOscillators)
        removeEdgesFromGonePorts (processor.model(), makeChainNodeId (lookup.chainIndex, lookup.nodeIndex), node.hh_addOutputs + 1);

    return makeOkDataReply (JsonObjectWriter()
                                .add ("oscIdx", lookup.chainIndex)
                                .add ("nodeIdx", lookup.nodeIndex)
                                .add ("additionalOutputs", node.hh_addOutputs)
                                .toVar());
}
} // namespace

void addHarmonyFunctions (NativeFunctionRegistry& table)
{
    // The harmony flags are read from "value", as the page sends them.
    addNodeSetters (table, harmonizer,
                    { { "harmonizerSetTuningMode", { "value", &NodeRecord::hz_tuningMode, 0, 2 } },
                      { "harmonizerSetTuningKey", { "value", &NodeRecord::hz_tuningKey, 0, 11 } },
                      { "harmonizerSetTuningScale", { "value", &NodeRecord::hz_tuningScale, 0, 2 } },
                      { "harmonizerSetNote", { "value", &NodeRecord::hz_pitchMono, 0, 127 } },
                      { "harmonizerSetNoteShift", { "value", &NodeRecord::hz_noteShift, -12.0f, 12.0f } },
                      { "harmonizerSetOctave", { "value", &NodeRecord::hz_octaveOn } } });
    addNodeSetters (table, humanHarmony, { { "humanHarmonySetBypassed", { "value", &NodeRecord::hh_bypassed } } });
    table.add ("chainSetNodeOutputs", NativeWrapperKind::Plain, setOutputs);
}
} // namespace lumivarex

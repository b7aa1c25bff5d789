#pragma once

#include "engine/PluginRouting.h"

namespace lumivarex
{
class SynthModel;

/** Rebuilds the table, the follower processors and the modulation lists, publishes them and
    collects retired plug-in instances and follower processors. */
void rebuildPluginRouting (SynthModel& model);

/** Rebuilds and publishes only the parameter-modulation lists. */
void publishPluginParamMods (SynthModel& model);

/** The enabled modulations of every hosted entry, by the slot of its node. */
PluginParamModLists collectPluginParamMods (const SynthModel& model);
} // namespace lumivarex

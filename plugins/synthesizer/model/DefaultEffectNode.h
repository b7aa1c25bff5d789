#pragma once

#include "graph/NodeRecord.h"

namespace lumivarex
{
/** Fills `node` with a new node of `type` (a new id) and the settings an effect has when the
    page adds it to the master rack or an FX Split branch, and answers true; answers false and
    leaves `node` as it was for types that have no such defaults (plug-ins, sample players,
    split/join and routing nodes, drums, unknown ids). The mix-point flag is the caller's. */
bool makeDefaultEffectNode (int type, NodeRecord& node);
} // namespace lumivarex

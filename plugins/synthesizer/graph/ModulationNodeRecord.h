#pragma once

#include "graph/KnobModSettings.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{

/** A modulation source node on the canvas. Only `id`, `name`, `enabled` and `settings`
    are stored; the meta modulations, effective values and phases are rebuilt at run time. */
struct ModulationNodeRecord
{
    juce::String id;
    KnobModSettings settings;
    juce::String name;
    bool enabled = true;
    KnobModSettings weightMod;
    KnobModSettings tempoMod;
    float effectiveWeight = 1.0f;
    float effectiveBpm = 120.0f;
    float effectiveIntervalMs = 500.0f;
    double weightPhase = 0.0;
    double tempoPhase = 0.0;
};

} // namespace lumivarex

#pragma once

#include "graph/KnobModSettings.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lumivarex
{
/** One node of a saved group. Which fields carry meaning depends on `kind`. */
struct GroupMemberDef
{
    static constexpr int kindOscillator = 0;
    static constexpr int kindChainNode = 1;
    static constexpr int kindModulation = 2;

    int kind = kindChainNode;
    juce::String localId;
    juce::String name;
    float dx = 0.0f;
    float dy = 0.0f;
    juce::String type;      // chain nodes: the node type's display name
    float p[8] {};          // chain nodes: the generic parameters
    float op[7] {};         // oscillators: level, pitch, fine, shape position, unison, unused, shape table
    KnobModSettings knobMod; // modulation sources
    bool modEnabled = true;  // modulation sources
};

/** One connection between members, named by their local ids. */
struct GroupEdgeDef
{
    juce::String from;
    int fromPort = 0;
    juce::String to;
    int toPort = 0;
    int toParamIdx = -1;   // -1: audio connection; else the target parameter
};

/** A saved group of nodes with the edges between them. */
struct GroupDefinition
{
    juce::String id;
    juce::String name;
    float boundsW = 0.0f;
    float boundsH = 0.0f;
    std::vector<GroupMemberDef> members;
    std::vector<GroupEdgeDef> edges;
};

// Reads "groups.json" into the library; a missing or unreadable file leaves it as it was.
void loadGroupLibrary (std::vector<GroupDefinition>& library);
} // namespace lumivarex

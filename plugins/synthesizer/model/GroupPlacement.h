#pragma once

#include "library/GroupLibrary.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lumivarex
{
class SynthModel;

// Saving a selection of graph nodes into the group library and placing a saved group into the
// graph again. Message thread only.

/** One node the editor selected for a new group. */
struct GroupMemberSelection
{
    juce::String kind;     // "osc", "chain" or "modulation"
    juce::String localId;  // the editor's own id of the member; edges name members by it
    juce::String nodeId;   // the graph id of the node to save
    float dx = 0.0f;
    float dy = 0.0f;
};

/** A member filled from the node a selection names, or the text that refuses it. */
struct GroupMemberCapture
{
    GroupMemberDef member;
    juce::String error;
};

/** Reads the current settings of the selected node: an oscillator's normalised level, pitch,
    fine, shape position, unison and shape table parameters and its name; a chain node's type
    name, generic parameters and name; a modulation node's settings, enabled flag and name. */
GroupMemberCapture captureGroupMember (const SynthModel& model, const GroupMemberSelection& selection);

struct GroupSaveResult
{
    juce::String groupId;  // empty when a member was refused
    juce::String error;
};

/** Captures every selected node and stores the group in the model's group library. The first
    refused member ends it with its error and nothing is stored. A library file that cannot be
    written keeps the group in memory only, and the error says so and why. Edges whose ends are
    not both named are dropped. */
GroupSaveResult saveNodeGroup (SynthModel& model, const juce::String& name,
                               const std::vector<GroupMemberSelection>& selection,
                               const std::vector<GroupEdgeDef>& edges, float boundsW, float boundsH);

struct GroupInsertResult
{
    std::vector<juce::String> insertedNodeIds; // in member order
    float boundsW = 0.0f;
    float boundsH = 0.0f;
    juce::String error;  // "unknown groupId", "not enough free oscillator slots" or "chain full"
};

/** Places new copies of a saved group's members with new ids: oscillators on free (switched
    off) oscillators, chain nodes appended to one chain (the first newly used oscillator's, else
    `oscIdx`, limited to 0..7), modulation nodes as new modulation nodes; each at the anchor plus
    its offset; Sample Rack and Sample Instrument members claim new empty slots. Then the edges
    among the placed members. Nothing changes when the group is unknown,
    lacks free oscillators or would overfill the chain. Chain members of types above 23 or of
    unknown names are left out, with the edges that touch them. */
GroupInsertResult insertNodeGroup (SynthModel& model, const juce::String& groupId, int oscIdx,
                                   float anchorX, float anchorY);

/** The node types insertNodeGroup would append for the group (none for an unknown group), for
    the edit that places it to measure first. */
std::vector<int> nodeTypesOfGroup (const SynthModel& model, const juce::String& groupId);
} // namespace lumivarex

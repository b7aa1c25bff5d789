/*
 * Converts a node group to and from a juce::ValueTree, with one child element for each member and
 * each edge. Writing copies the definition out as it stands, while reading takes numbers and texts
 * through the shared state readers and gives real values a range. A member's kind decides which
 * further fields are written, and the reader branches on the same kind, so the two sets of
 * branches have to be changed together. A modulation's details are handed on to writeKnobMod and
 * readKnobMod.
 */
#include "library/NodeGroupTree.h"

#include "dsp/NodeParamInfo.h"
#include "graph/NodeType.h"
#include "graph/StateBounds.h"
#include "library/KnobModTree.h"
#include "library/StateNumbers.h"

#include <algorithm>

namespace lumivarex
{
namespace
{
const juce::Identifier groupDefType ("GroupDef");
const juce::Identifier memberType ("Member");
const juce::Identifier groupEdgeType ("GroupEdge");
const juce::Identifier knobModType ("KnobMod");

juce::Identifier indexed (const char* prefix, int i)
{
    return juce::Identifier (prefix + juce::String (i));
}

// Offsets and sizes on the canvas: finite, with room for sums of them.
constexpr double canvasExtent = 1.0e7;

// The fallback is 0. Unless the caller narrows the range, values on both sides of zero are
// accepted, as offsets need; the group's bounds pass 0 as their lower limit instead.
float readFloat (const juce::ValueTree& t, const juce::Identifier& name, double lo = -canvasExtent, double hi = canvasExtent)
{
    return readStateReal (t, name, 0.0f, lo, hi);
}

int readInt (const juce::ValueTree& t, const juce::Identifier& name, int fallback)
{
    return readStateInt (t, name, fallback);
}

// A member node's value within the range its knob turns over, for the type the member names.
float readMemberParam (const juce::ValueTree& el, const juce::String& typeName, int index)
{
    // The type comes from the name stored in the member, so the same index can have different
    // limits in different node types.
    const int type = nodeTypeIdFromName (typeName.toRawUTF8());
    const auto& params = getNodeTypeParams (type);
    // An index the type does not use, or one whose table entry has its field set, takes no knob
    // range from the table, only the wide limit of a million either way.
    if (! params.uses (index) || params.params[index].field != nullptr)
        return readStateReal (el, indexed ("p", index), 0.0f, -1.0e6, 1.0e6);
    const auto& info = params.params[index];
    // The lower limit is at most 0, so a stored 0 stays in range: a knob from 20 to 20000 is read
    // within 0 to 20000, and one from -24 to 24 keeps its own range.
    return readStateReal (el, indexed ("p", index), 0.0f, std::min (info.minimum, 0.0f), info.maximum);
}

juce::ValueTree writeMember (const GroupMemberDef& m)
{
    juce::ValueTree el (memberType);
    el.setProperty ("kind", m.kind, nullptr);
    el.setProperty ("localId", m.localId, nullptr);
    if (m.name.isNotEmpty())
        el.setProperty ("name", m.name, nullptr);
    // A juce::var holds reals as double; each float has an exact double, so the cast loses
    // nothing.
    el.setProperty ("dx", (double) m.dx, nullptr);
    el.setProperty ("dy", (double) m.dy, nullptr);

    if (m.kind == GroupMemberDef::kindChainNode)
    {
        el.setProperty ("type", m.type, nullptr);
        for (int i = 0; i < 8; ++i)
            el.setProperty (indexed ("p", i), (double) m.p[i], nullptr);
    }
    else if (m.kind == GroupMemberDef::kindOscillator)
    {
        for (int i = 0; i < 7; ++i)
            el.setProperty (indexed ("op", i), (double) m.op[i], nullptr);
    }
    else if (m.kind == GroupMemberDef::kindModulation)
    {
        el.setProperty ("modEnabled", m.modEnabled, nullptr);
        el.appendChild (writeKnobMod (m.knobMod, 0), nullptr);
    }
    return el;
}

GroupMemberDef readMember (const juce::ValueTree& el)
{
    GroupMemberDef m;
    m.kind = readInt (el, "kind", GroupMemberDef::kindChainNode);
    m.localId = readBoundedText (el, stateBounds::memberLocalId);
    m.name = readBoundedText (el, stateBounds::memberName);
    m.dx = readFloat (el, "dx");
    m.dy = readFloat (el, "dy");

    if (m.kind == GroupMemberDef::kindChainNode)
    {
        // Read before the parameters, because readMemberParam looks up their limits by this name.
        m.type = readBoundedText (el, stateBounds::memberType);
        for (int i = 0; i < 8; ++i)
            m.p[i] = readMemberParam (el, m.type, i);
    }
    else if (m.kind == GroupMemberDef::kindOscillator)
    {
        for (int i = 0; i < 7; ++i)
            m.op[i] = readFloat (el, indexed ("op", i), 0.0, 1.0);   // normalised host values
    }
    else if (m.kind == GroupMemberDef::kindModulation)
    {
        m.modEnabled = readStateFlag (el, "modEnabled", true);
        // Without a KnobMod child the member keeps the knobMod it was constructed with.
        const auto knob = el.getChildWithName (knobModType);
        if (knob.isValid())
            m.knobMod = readKnobMod (knob);
    }
    return m;
}
} // namespace

juce::ValueTree writeGroupDef (const GroupDefinition& group)
{
    juce::ValueTree el (groupDefType);
    el.setProperty ("id", group.id, nullptr);
    el.setProperty ("name", group.name, nullptr);
    el.setProperty ("boundsW", (double) group.boundsW, nullptr);
    el.setProperty ("boundsH", (double) group.boundsH, nullptr);

    for (const auto& m : group.members)
        el.appendChild (writeMember (m), nullptr);

    for (const auto& e : group.edges)
    {
        juce::ValueTree edge (groupEdgeType);
        edge.setProperty ("from", e.from, nullptr);
        edge.setProperty ("fromPort", e.fromPort, nullptr);
        edge.setProperty ("to", e.to, nullptr);
        edge.setProperty ("toPort", e.toPort, nullptr);
        // -1 is left out of the element, and readGroupDef uses -1 as its fallback, so the value
        // survives the round trip.
        if (e.toParamIdx != -1)
            edge.setProperty ("toParamIdx", e.toParamIdx, nullptr);
        el.appendChild (edge, nullptr);
    }
    return el;
}

GroupDefinition readGroupDef (const juce::ValueTree& element)
{
    GroupDefinition group;
    group.id = readBoundedText (element, stateBounds::groupId);
    group.name = readBoundedText (element, stateBounds::groupName);
    group.boundsW = readFloat (element, "boundsW", 0.0, canvasExtent);
    group.boundsH = readFloat (element, "boundsH", 0.0, canvasExtent);

    // Members and edges are gathered in two separate passes, so it does not matter how they are
    // mixed in the element.
    forEachBoundedChild (element, stateBounds::groupMember, [&group] (const juce::ValueTree& child)
    {
        group.members.push_back (readMember (child));
        return true;
    });
    forEachBoundedChild (element, stateBounds::groupEdge, [&group] (const juce::ValueTree& child)
    {
        GroupEdgeDef e;
        e.from = readBoundedText (child, stateBounds::groupEdgeFrom);
        e.fromPort = readInt (child, "fromPort", 0);
        e.to = readBoundedText (child, stateBounds::groupEdgeTo);
        e.toPort = readInt (child, "toPort", 0);
        e.toParamIdx = readInt (child, "toParamIdx", -1);
        group.edges.push_back (std::move (e));
        return true;
    });
    return group;
}
} // namespace lumivarex

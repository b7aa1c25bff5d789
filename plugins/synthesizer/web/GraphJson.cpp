/*
 * Turns the canvas side of the processor's model into one JSON tree for the page. serializeGraph
 * fetches the graph model, the canvas and the group library, hands them to small helpers that each
 * build the value of one key, and joins the results; the helpers share no state and change nothing
 * in the model. The requested form decides only where the view and window size stand and how much
 * each group definition tells. No lock is taken here, so the caller has to keep the model still
 * until the tree is complete.
 */
#include "web/GraphJson.h"

#include "engine/SynthProcessor.h"
#include "web/JsonValues.h"
#include "web/LibraryJson.h"
#include "web/ModulationJson.h"

#include <cstring>

namespace lumivarex
{
namespace
{
// Keyed by node id instead of listed, so the page can look a node up directly. A model without
// positions gives an empty object, not null.
juce::var positionsJson (const GraphModel& model)
{
    // Reference-counted: the var made at the end takes it over, so it must not be deleted by hand.
    auto* positions = new juce::DynamicObject();
    for (const auto& [id, p] : model.nodePositions)
        positions->setProperty (id, makeJsonObject ({ { "x", floatJson (p.x) }, { "y", floatJson (p.y) } }));
    return juce::var (positions);
}

// Built like the positions, and independent of them: an id is present here only if the model has a
// size for it.
juce::var sizesJson (const GraphModel& model)
{
    auto* sizes = new juce::DynamicObject();
    for (const auto& [id, s] : model.nodeSizes)
        sizes->setProperty (id, makeJsonObject ({ { "w", floatJson (s.w) }, { "h", floatJson (s.h) } }));
    return juce::var (sizes);
}

// Edges keep the model's order. "toHandle" is left out when empty, so a reader must take the
// missing key to mean an edge without a handle.
juce::var edgesJson (const GraphModel& model)
{
    juce::Array<juce::var> edges;
    for (const auto& e : model.edges)
    {
        JsonObjectWriter edge;
        edge.add ("id", e.id)
            .add ("fromId", e.fromId)
            .add ("fromPort", e.fromPort)
            .add ("toId", e.toId)
            .add ("toPort", e.toPort)
            .add ("toParamIdx", e.toParamIdx);
        if (e.toHandle.isNotEmpty())
            edge.add ("toHandle", e.toHandle);
        // The var shares the writer's object by reference count, so the object outlives the
        // writer, which ends with this pass of the loop.
        edges.add (edge.toVar());
    }
    return juce::var (std::move (edges));
}

// The node's own fields stay on the outer object and its settings nest under "curve", in the same
// form that the oscillators' modulations have in the initial state.
juce::var modulationNodesJson (const GraphModel& model)
{
    juce::Array<juce::var> nodes;
    for (const auto& m : model.modulationNodes)
        nodes.add (makeJsonObject ({ { "id", m.id },
                                     { "name", m.name },
                                     { "enabled", m.enabled },
                                     { "curve", serializeModulationNode (m.settings) } }));
    return juce::var (std::move (nodes));
}

juce::var midiNodesJson (const GraphModel& model)
{
    juce::Array<juce::var> nodes;
    for (const auto& node : model.midiNodes)
        nodes.add (serializeMidiNode (node));
    return juce::var (std::move (nodes));
}

// A bare array: the position in it is the only link between a name and its oscillator, so an empty
// name must still be added.
juce::var namesJson (const GraphModel& model)
{
    juce::Array<juce::var> names;
    for (const auto& name : model.oscNames)
        names.add (name);
    return juce::var (std::move (names));
}

// One boolean per entry of the model, in its order; as with the names, the position is the only
// key.
juce::var warpCollapsedJson (const GraphModel& model)
{
    juce::Array<juce::var> flags;
    for (bool collapsed : model.warpCollapsed)
        flags.add (collapsed);
    return juce::var (std::move (flags));
}

// Every entry, also behind each chain's node count: names belong to positions, not to nodes.
juce::var chainNodeNamesJson (const GraphModel& model)
{
    juce::Array<juce::var> chains;
    for (const auto& chainNames : model.chainNodeNames)
    {
        juce::Array<juce::var> names;
        // Only reserves room, to spare regrowth while adding; the array's length still comes from
        // the names added below.
        names.ensureStorageAllocated (maxChainNodes);
        for (const auto& name : chainNames)
            names.add (name);
        // Added as one nested array, so the outer position remains the chain's index.
        chains.add (std::move (names));
    }
    return juce::var (std::move (chains));
}

// Both forms send counts in place of the members and edges themselves. The initial state takes the
// shared group object, with its bounds; the event spells out its own four keys, so a key added to
// serializeGroupDefinition does not reach the event unless it is added here too.
juce::var groupDefinitionsJson (const GroupLibrary& library, GraphJsonForm form)
{
    juce::Array<juce::var> groups;
    for (const auto& group : library.getDefinitions())
    {
        if (form == GraphJsonForm::initialState)
            groups.add (serializeGroupDefinition (group));
        else
            groups.add (makeJsonObject ({ { "id", group.id },
                                          { "name", group.name },
                                          { "memberCount", static_cast<int> (group.members.size()) },
                                          { "edgeCount", static_cast<int> (group.edges.size()) } }));
    }
    return juce::var (std::move (groups));
}

// Members are listed by node id only; the nodes themselves are described under the other keys of
// the graph object.
juce::var activeGroupsJson (const GraphModel& model)
{
    juce::Array<juce::var> groups;
    for (const auto& g : model.activeGroups)
    {
        juce::Array<juce::var> members;
        for (const auto& id : g.memberNodeIds)
            members.add (id);
        groups.add (JsonObjectWriter()
                        .add ("id", g.id)
                        .add ("name", g.name)
                        .add ("bx", g.bx)
                        .add ("by", g.by)
                        .add ("bw", g.bw)
                        .add ("bh", g.bh)
                        .add ("memberNodeIds", std::move (members))
                        .toVar());
    }
    return juce::var (std::move (groups));
}

// The fields go through the writer's typed overloads, so a narrow integer field arrives as a plain
// integer and a float as a double.
juce::var noteJson (const ArpNote& note)
{
    return JsonObjectWriter()
        .add ("pitch", note.pitch)
        .add ("startTicks", note.startTicks)
        .add ("lengthTicks", note.lengthTicks)
        .add ("velocity", note.velocity)
        .toVar();
}

juce::var chordSlotJson (const ChordSlot& slot)
{
    juce::Array<juce::var> notes;
    // Going through uint8_t keeps the number within 0..255: a signed byte holding -56 comes out as
    // 200, where a direct cast to int would give -56.
    for (int i = 0; i < slot.usedNoteCount(); ++i)
        notes.add (static_cast<int> (static_cast<uint8_t> (slot.notes[i])));
    return JsonObjectWriter()
        .add ("learnedNote", slot.learnedNote)
        .add ("velocity", slot.velocity)
        .add ("notes", std::move (notes))
        .toVar();
}
} // namespace

// Notes and chord slots are gathered first and then moved into the object. Only entries in use are
// written, so the length of each array is its count, and the unused tail of the record's fixed
// arrays never reaches the page.
juce::var serializeMidiNode (const MidiNodeRecord& node)
{
    juce::Array<juce::var> notes;
    for (int i = 0; i < node.usedArpNoteCount(); ++i)
        notes.add (noteJson (node.arpNotes[i]));

    juce::Array<juce::var> chordSlots;
    for (int i = 0; i < node.usedChordSlotCount(); ++i)
        chordSlots.add (chordSlotJson (node.chordSlots[i]));

    // The text up to its terminating zero, never past the record's 63 bytes.
    const auto filterBytes = strnlen (node.deviceFilter, MidiNodeRecord::deviceFilterSize - 1);

    // The filter text is passed together with its measured length, so reading it does not depend
    // on a terminating zero being there.
    return JsonObjectWriter()
        .add ("id", midiNodeIdPrefix + node.id.toHexString())
        .add ("slotIndex", node.slotIndex)
        .add ("activeTab", node.activeTab)
        .add ("mode", node.mode)
        .add ("scaleId", node.scaleId)
        .add ("keyRoot", node.keyRoot)
        .add ("bpmTimes10", node.bpmTimes10)
        .add ("stepCount", node.stepCount)
        .add ("stepDurationTicks", node.stepDurationTicks)
        .add ("stepVelocity", node.stepVelocity)
        .add ("loopStartTicks", node.loopStartTicks)
        .add ("loopEndTicks", node.loopEndTicks)
        .add ("arpDirection", node.arpDirection)
        .add ("arpReactionMode", node.arpReactionMode)
        .add ("noteLengthTicks", node.noteLengthTicks)
        .add ("octaveRange", node.octaveRange)
        .add ("gatePercent", node.gatePercent)
        .add ("upDownInclusive", node.upDownInclusive)
        .add ("zoomTimes10", node.zoomTimes10)
        .add ("gridDivision", node.gridDivision)
        .add ("snapEnabled", node.snapEnabled)
        .add ("enabled", node.enabled)
        .add ("deviceFilter", juce::String::fromUTF8 (node.deviceFilter, static_cast<int> (filterBytes)))
        .add ("notes", std::move (notes))
        .add ("chordSlots", std::move (chordSlots))
        .toVar();
}

juce::var serializeGraph (const SynthProcessor& processor, GraphJsonForm form)
{
    const auto& model = processor.model().graphModel;
    const auto& canvas = processor.model().canvas;
    // View and window size are built once, ahead of the two places where a form may put them.
    const auto viewport = makeJsonObject ({ { "zoom", floatJson (canvas.zoom) },
                                            { "panX", floatJson (canvas.panX) },
                                            { "panY", floatJson (canvas.panY) } });
    const auto windowSize = makeJsonObject ({ { "w", canvas.winW }, { "h", canvas.winH } });

    // Keys appear in the order they are added. Exactly one of the two form checks below holds, so
    // both forms carry the same keys and each has the view and window size once. A third form
    // would match neither check and lack both keys until it is given a place of its own.
    JsonObjectWriter graph;
    graph.add ("nodePositions", positionsJson (model)).add ("nodeSizes", sizesJson (model)).add ("edges", edgesJson (model));
    if (form == GraphJsonForm::event)
        graph.add ("viewport", viewport).add ("windowSize", windowSize);
    graph.add ("modulationNodes", modulationNodesJson (model))
        .add ("midiNodes", midiNodesJson (model))
        .add ("oscNames", namesJson (model))
        .add ("warpCollapsed", warpCollapsedJson (model))
        .add ("chainNodeNames", chainNodeNamesJson (model))
        .add ("groupDefinitions", groupDefinitionsJson (processor.model().groupLibrary, form))
        .add ("activeGroups", activeGroupsJson (model));
    if (form == GraphJsonForm::initialState)
        graph.add ("viewport", viewport).add ("windowSize", windowSize);
    return graph.toVar();
}
} // namespace lumivarex

/*
 * Builds large sample states for tests and stretches them past given bounds. richState sets up a
 * live model, saves it and parses the result, then appends the elements it writes as XML;
 * richerState starts from that tree and adds further elements. The two widening functions take
 * such a state, work on a deep copy, find a fitting element depth first, and either multiply one
 * child or replace one attribute's text. They answer an invalid tree when the state offers no
 * place for the bound.
 */
#include "library/RichState.h"

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "library/ChainNodeElement.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "support/NodeFamilies.h"

#include <algorithm>
#include <functional>

namespace lumivarex::test
{
// Every node family in oscillator 0's chain, an FX Split with a Gain in a branch and an FX Join in
// the master rack, knob and node modulations, a matrix connection, a custom shape, canvas places,
// groups and the three sample banks.
juce::ValueTree richState()
{
    test::ProcessorRig rig;
    auto& model = rig->model();
    // One family to each oscillator's chain, every chain between its oscillator and the output.
    std::vector<std::vector<NodeRecord>> chains;
    // The families are copied into local lists first, so the chains can be cut and changed before
    // the model sees them.
    for (const auto& family : test::nodeFamilies())
        chains.push_back (family.nodes);
    chains.push_back ({ makeNewChainNode (NodeType::HumanHarmony), makeNewChainNode (NodeType::FxSplitV2),
                        makeNewChainNode (NodeType::DuzoriraroveG), makeNewChainNode (NodeType::FxJoin) });
    // Cuts from the end when there are more lists than oscillators, so the chain appended just
    // above is the first to go.
    chains.resize (std::min<size_t> (chains.size(), (size_t) numOscillators));
    // Must come before the loop below, which copies the nodes into the model.
    chains[0][0].paramMods[0].enabled = true;
    chains[0][0].paramMods[0].weight = 0.3f;
    model.graphModel.edges.clear();
    for (int o = 0; o < (int) chains.size(); ++o)
    {
        auto& chain = getChainForEdit (model, o);
        chain.setNodeCount ((int) chains[(size_t) o].size());
        for (size_t i = 0; i < chains[(size_t) o].size(); ++i)
            chain.nodes[i] = chains[(size_t) o][i];
        commitChainEdit (model, o, chain);
        // Names a node by chain and position, both counted from 0: with o = 2, id (1) is
        // "chain-2-1".
        const auto id = [o] (int n) { return "chain-" + juce::String (o) + "-" + juce::String (n); };
        rig.edge ("osc-" + juce::String (o), id (0));
        for (int n = 1; n < (int) chains[(size_t) o].size(); ++n)
            rig.edge (id (n - 1), id (n));
        rig.edge (id ((int) chains[(size_t) o].size() - 1), "master-out");
        // Parameter names count oscillators from 1, unlike the node names: o = 0 sets
        // "osc_1_level".
        rig.setParameter (("osc_" + juce::String (o + 1) + "_level").toRawUTF8(), 0.3f);
    }

    NodeRecord slots[numMasterFxSlots];
    slots[0] = test::lowBandSplit();
    slots[1] = makeNewChainNode (NodeType::FxJoin);
    setMasterFxSlots (model, 2, slots);
    // The split sits in slot 0 of the master rack, so its branch is addressed through the rack's
    // chain index instead of an oscillator's.
    auto& branch = getChainForEdit (model, makeSplitBranchIndex (masterRackChainIndex, 0, 0));
    branch.setNodeCount (1);
    branch.nodes[0] = makeGainNode ({ 0.9f });
    commitChainEdit (model, makeSplitBranchIndex (masterRackChainIndex, 0, 0), branch);

    ModulationNodeRecord mod;
    mod.id = "mod-1";
    mod.settings.enabled = true;
    model.graphModel.modulationNodes.push_back (mod);
    model.modConnections.push_back ({ 1, modTargetId ("amp_level"), 0.2f, 1, true });
    CustomShapeRecord shape {};
    // Two points make the shape; the first keeps its initial values and the second is placed at
    // (1, 0.5).
    shape.pointCount = 2;
    shape.pointX[1] = 1.0f;
    shape.pointY[1] = 0.5f;
    model.oscData.setOscCustomShape (0, shape);
    model.graphModel.setNodePosition ("chain-0-0", 100.0f, 50.0f);
    model.graphModel.setNodeSize ("chain-0-0", 300.0f, 120.0f);
    ActiveGroupRecord group;
    group.id = "g1";
    group.name = "Pair";
    group.bx = 10.0f;
    group.bw = 200.0f;
    group.bh = 90.0f;
    group.memberNodeIds = { "chain-0-0" };
    model.graphModel.activeGroups.push_back (group);
    // Comes after all the chains, edges and modulations are in place, so the plan is made from the
    // complete graph.
    model.compileGraphPlan();

    // Going through the saved bytes gives the tree the form the processor itself writes, which the
    // appended XML then extends.
    juce::MemoryBlock block;
    rig->getStateInformation (block);
    auto state = parseStateBlock (block.getData(), (int) block.getSize());

    // A carried group and the sample banks, written as a saved state holds them.
    auto layout = state.getChildWithName (stateIds::graphLayout);
    // The edge names its ends by the members' localId values, so "a" and "b" must match the two
    // Member elements.
    auto def = juce::ValueTree::fromXml (R"(<GroupDef id="lib-1" name="Kept" boundsW="300" boundsH="120">
        <Member kind="0" localId="a" type="Gain" dx="5" dy="6" p0="0.7"/>
        <Member kind="1" localId="b" op0="0.5" op6="0.25"/>
        <GroupEdge from="a" fromPort="0" to="b" toPort="0"/></GroupDef>)");
    layout.appendChild (def, nullptr);
    // The three banks use different slots: the instrument 0, the rack 1 and the kit 2.
    state.appendChild (juce::ValueTree::fromXml (R"(<sampleInstruments>
        <instrument uuid="11111111-2222-3333-4444-555555555555" slot="0" startMs="10" endMs="400" volumeDb="-3"
                    fadeInMs="2" fadeOutMs="20" originalPitch="64"/></sampleInstruments>)"), nullptr);
    state.appendChild (juce::ValueTree::fromXml (R"(<sampleRacks>
        <rack uuid="21111111-2222-3333-4444-555555555555" slot="1">
          <cell idx="0" midiNote="36" startMs="5" endMs="300" volumeDb="-6" fadeInMs="1" fadeOutMs="4"/></rack></sampleRacks>)"), nullptr);
    // The note's sampleSlot refers to the sample with slot 1 in the same piece; changing one
    // number means changing the other.
    state.appendChild (juce::ValueTree::fromXml (R"(<drums>
        <kit uuid="31111111-2222-3333-4444-555555555555" slot="2" mixVolumeDb="-2">
          <piece idx="3" footCc="4" muted="0" soloed="0" sendToMix="1">
            <sample slot="1" startMs="3" endMs="200" fadeInMs="1" fadeOutMs="2"/>
            <note note="42" sampleSlot="1"/></piece></kit></drums>)"), nullptr);
    return state;
}


juce::ValueTree richerState()
{
    // richState builds a new tree on each call, so the additions below do not reach another
    // caller's state.
    auto state = richState();
    auto layout = state.getChildWithName (stateIds::graphLayout);
    layout.appendChild (juce::ValueTree::fromXml (R"(<MidiNode id="0123456789abcdef0123456789abcdef" slotIndex="0" stepCount="4">
        <ArpNote pitch="60" startTicks="0" lengthTicks="24" velocity="100"/>
        <ChordSlot learnedNote="48" velocity="90" notes="60,64,67"/></MidiNode>)"), nullptr);
    layout.appendChild (juce::ValueTree::fromXml (R"(<OscName idx="0" name="Lead"/>)"), nullptr);
    layout.appendChild (juce::ValueTree::fromXml (R"(<OscWarpUI idx="0" collapsed="0"/>)"), nullptr);
    layout.appendChild (juce::ValueTree::fromXml (R"(<ChainNodeName oscIdx="0" nodeIdx="0" name="First"/>)"), nullptr);

    auto ui = state.getChildWithName (stateIds::uiState);
    ui.appendChild (juce::ValueTree::fromXml (R"(<ChainMod oscIdx="0" nodeIdx="0" expanded="1"/>)"), nullptr);

    auto mappings = state.getChildWithName (stateIds::midiMappings);
    mappings.appendChild (juce::ValueTree::fromXml (R"(<Mapping cc="74" note="-1" source="0" ch="0" param="amp_level" min="0.0" max="1.0"
        takeover="0" sinkKind="0" optionCount="0" currentIndex="0"/>)"), nullptr);

    // A hosted plug-in node at the end of the last chain; its plug-in is not known here, so the node
    // keeps what the state says of it.
    auto chains = state.getChildWithName (stateIds::oscChains);
    // Looks the chain up by its idx attribute, not by its position among the children.
    auto chain = findFirstChildOfTypeWithIdx (chains, stateIds::oscChain, numOscillators - 1);
    // The old count is also the new node's index: a chain of 3 nodes gets the plug-in at index 3
    // and a count of 4.
    const int count = chain.getProperty (stateIds::nodeCount);
    auto plugin = writeChainNode (makeNewChainNode (NodeType::Vst3Plugin), count);
    plugin.setProperty (stateIds::pluginIdentifier, "VST3-Absent-1a2b3c4d-5e6f7a8b", nullptr);
    plugin.setProperty (stateIds::pluginDisplayName, "Absent", nullptr);
    // The 13 bytes are the characters of the text without its terminating zero.
    plugin.setProperty (stateIds::pluginStateB64, juce::MemoryBlock ("plug-in state", 13).toBase64Encoding(), nullptr);
    plugin.appendChild (juce::ValueTree::fromXml (R"(<PluginParamExposed idx="20" exposed="1"/>)"), nullptr);
    plugin.appendChild (juce::ValueTree::fromXml (R"(<PluginParamMod paramIdx="3" baseNorm="0.25"><KnobMod idx="0" enabled="1"/></PluginParamMod>)"), nullptr);
    chain.appendChild (plugin, nullptr);
    // Raised together with the append, so the stored count still agrees with the nodes in the
    // chain.
    chain.setProperty (stateIds::nodeCount, count + 1, nullptr);
    return state;
}

int copiesOf (const juce::ValueTree& element)
{
    const auto bytes = (int) element.toXmlString().getNumBytesAsUTF8();
    // 16 << 20 is 16,777,216 bytes. An element of 1,000 bytes is copied 16,777 times; one of 100
    // bytes would give 167,772 and is held to 100,000; one of 20,000 would give 838 and is raised
    // to 2,000. The inner max keeps the division from meeting zero.
    return juce::jlimit (2000, 100000, (16 << 20) / std::max (1, bytes));
}

namespace
{
// The first element of the type in the tree (depth first) for which `holds` answers true.
juce::ValueTree findFirst (const juce::ValueTree& tree, const juce::Identifier& type,
                           const std::function<bool (const juce::ValueTree&)>& holds)
{
    // A parent is tested before its children, so an outer match wins over one nested inside it.
    if (tree.hasType (type) && holds (tree))
        return tree;
    for (const auto& child : tree)
        if (auto found = findFirst (child, type, holds); found.isValid())
            return found;
    return {};
}

// The same walk as findFirst, but led by the attribute alone, for bounds that are not tied to one
// element type.
juce::ValueTree findFirstCarrying (const juce::ValueTree& tree, const juce::Identifier& attribute)
{
    if (tree.hasProperty (attribute))
        return tree;
    for (const auto& child : tree)
        if (auto found = findFirstCarrying (child, attribute); found.isValid())
            return found;
    return {};
}
} // namespace

juce::ValueTree widenedByChild (const juce::ValueTree& state, const ChildBound& bound)
{
    // A deep copy is needed because assigning a ValueTree shares its data, and the caller's state
    // would be widened too.
    auto widened = state.createCopy();
    // Asking for the child as well passes over parents of the right type that have nothing to
    // copy.
    auto parent = findFirst (widened, bound.parent, [&bound] (const juce::ValueTree& t) { return t.getChildWithName (bound.child).isValid(); });
    if (! parent.isValid())
        return {};
    const auto child = parent.getChildWithName (bound.child);
    // Each round needs its own copy, since a tree can have only one parent. The original stays, so
    // the parent ends with at least copies + 1 children of the type.
    for (int i = 0, copies = copiesOf (child); i < copies; ++i)
        parent.appendChild (child.createCopy(), nullptr);
    return widened;
}

juce::ValueTree widenedByText (const juce::ValueTree& state, const TextBound& bound, const juce::String& text)
{
    auto widened = state.createCopy();
    const juce::Identifier attribute (bound.attribute);
    // "*" in the bound stands for an element of whatever type.
    const bool anyType = juce::String (bound.element) == "*";
    auto element = anyType ? findFirstCarrying (widened, attribute)
                           : findFirst (widened, bound.element, [&attribute] (const juce::ValueTree& t) { return t.hasProperty (attribute); });
    // Chooses where to put an attribute that no fitting element carries yet. The sample base is
    // recognised by address, so the caller must pass stateBounds::sampleBase itself; a copy with
    // equal contents would take one of the other routes.
    if (! element.isValid())
        element = &bound == &stateBounds::sampleBase ? widened.getChildWithName ("sampleRacks")
                  : anyType                           ? findFirst (widened, "instrument", [] (const juce::ValueTree&) { return true; })
                                                      : findFirst (widened, bound.element, [] (const juce::ValueTree&) { return true; });
    if (! element.isValid())
        return {};
    element.setProperty (attribute, text, nullptr);
    return widened;
}
} // namespace lumivarex::test

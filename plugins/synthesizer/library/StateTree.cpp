/*
 * Converts the synthesizer's records to value trees and back, and the root tree to the host's
 * binary block and back. Both block parsers share one path that checks header, length, XML and
 * closing tag before a tree is made, and they report refusal as an invalid tree. FX Split racks
 * live outside their chains, in a map keyed by node id, while in the tree a rack element names its
 * node by slot index; nodes are therefore read before their racks. Counts and indexes from the
 * tree are limited before they address the fixed-size arrays. Nothing is remembered between calls:
 * results go into the records or trees the caller passes or receives.
 */
#include "library/StateTree.h"

#include "graph/NodeType.h"
#include "graph/StateBounds.h"
#include "library/ChainNodeElement.h"
#include "library/KnobModTree.h"
#include "library/StateNumbers.h"
#include "platform/TextReading.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <limits>

namespace lumivarex
{
// The bounds table and the records state the same sizes separately. Changing one without the other
// stops the build here, rather than letting the table admit a different number of elements than
// the arrays hold.
static_assert (stateBounds::splitBranch.most == SplitRack::numBranches);
static_assert (stateBounds::branchNode.most == SplitRack::maxBranchNodes);
static_assert (stateBounds::shapePoint.most == CustomShapeRecord::maxPoints);
static_assert (stateBounds::pluginParameters == HostedPluginState::maxParameters);

namespace
{
int readInt (const juce::ValueTree& t, const juce::Identifier& name, int def)
{
    return readStateInt (t, name, def);
}

// The end of the text as the framework's string of it ends, white space trimmed: read from its last
// few kilobytes (a copy of a state of hundreds of megabytes would cost as much as its parse), unless
// so much of them is white space that the root's closing tag might not be in them, or the text holds
// a zero byte (where the string ends).
juce::String trimmedEndOf (const char* utf8, juce::uint32 length)
{
    // The cast of the length to int further down relies on the caller having checked it against an
    // int block size, as parseStateBlockWithin does.
    constexpr juce::uint32 tailBytes = 4096;
    if (length > tailBytes && std::memchr (utf8, 0, length) == nullptr)
    {
        // The cut can fall inside a multi-byte UTF-8 character. Continuation bytes have the bit
        // pattern 10xxxxxx, so 0xA9 & 0xC0 gives 0x80 and is skipped until a character starts.
        auto from = length - tailBytes;
        while (from < length && (static_cast<unsigned char> (utf8[from]) & 0xc0) == 0x80)
            ++from;
        auto tail = juce::String::fromUTF8 (utf8 + from, (int) (length - from)).trimEnd();
        // A closing tag is far shorter than 256 characters, so a trimmed tail of that length holds
        // it whole. With less left, for example after thousands of trailing spaces, the full text
        // is converted instead.
        if (tail.length() >= 256)
            return tail;
    }
    return juce::String::fromUTF8 (utf8, (int) length).trimEnd();
}

// Lookup for the writers: an FX Split node whose id has no entry is written with the empty rack,
// and the map stays as it was.
const SplitRack& findRack (const SplitRackMap& racks, const NodeUuid& id)
{
    const auto it = racks.find (id);
    return it != racks.end() ? it->second : getEmptySplitRack();
}

// Lookup for the readers. A rack already in the map comes back with its contents, so branches that
// the element being read does not mention keep what they held.
SplitRack& getOrCreateRack (SplitRackMap& racks, const NodeUuid& id)
{
    auto it = racks.find (id);
    if (it == racks.end())
        it = racks.emplace (id, getEmptySplitRack()).first;
    return it->second;
}
} // namespace

//==============================================================================
juce::MemoryBlock makeStateBlock (const juce::ValueTree& root)
{
    // An invalid tree gives no XML and therefore an empty block. Otherwise copyXmlToBinary writes
    // two 32-bit little-endian words, the marker and the text length, then the text and a zero
    // byte; parseStateBlockWithin relies on that layout.
    juce::MemoryBlock block;
    if (auto xml = root.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

namespace
{
// Each check depends on the ones before it: the size is known to cover the header before the
// header is read, and the announced length is known to fit before the text is touched.
juce::ValueTree parseStateBlockWithin (const void* data, int sizeInBytes, juce::String* whyNot, const platform::XmlReaderBounds& bounds)
{
    // Gives every refusal the same form: the reason is stored if the caller asked for one, and an
    // invalid tree is returned.
    const auto refuse = [whyNot] (const juce::String& reason)
    {
        if (whyNot != nullptr)
            *whyNot = reason;
        return juce::ValueTree();
    };
    constexpr juce::uint32 magic = 0x21324356;
    // Eight bytes of header and at least one of text. The size is tested before the pointer, so a
    // null block of size 0 is reported as too short.
    if (sizeInBytes < 9)
        return refuse ("the block is shorter than its header (" + juce::String (juce::jmax (0, sizeInBytes)) + " bytes)");
    if (data == nullptr)
        return refuse ("no block was given");
    if (juce::ByteOrder::littleEndianInt (data) != magic)
        return refuse ("the block is not a state of this synthesizer (no state header)");

    // A cut block still parses as far as it goes and would restore an emptied synthesiser: the
    // text must be all there (the length the header gives) and form a complete document, which
    // ends with the root's closing tag (the parser accepts elements left open at the end).
    const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    // The sum is made in 64 bits because an announced length of 0xFFFFFFFF plus 8 would wrap to 7
    // in 32 bits and pass. Bytes after the text are accepted: a length of 100 in a block of 109
    // passes, which leaves room for the closing zero byte.
    if (length == 0 || (juce::uint64) length + 8 > (juce::uint64) sizeInBytes)
        return refuse ("its text is cut short (" + juce::String ((juce::uint64) length) + " bytes announced, "
                       + juce::String (sizeInBytes - 8) + " there)");
    const auto* utf8 = static_cast<const char*> (data) + 8;
    juce::String notParsed;
    const auto xml = parseStateXml (utf8, length, &notParsed, bounds);
    if (xml == nullptr)
        return refuse (notParsed);
    // The tag name comes from the block, so no more than 64 characters of it go into the message.
    if (! xml->hasTagName (stateIds::root.toString()))
        return refuse ("its root element is <" + xml->getTagName().substring (0, 64) + ">, not <" + stateIds::root.toString() + ">");
    const auto end = trimmedEndOf (utf8, length);
    // A root without children may be written as a single self-closing tag. With children, an
    // ending of "/>" belongs to the last child, as in a text cut right after one parameter
    // element, and so does not count as the root's end.
    if (! end.endsWith ("</" + stateIds::root.toString() + ">") && ! (xml->getNumChildElements() == 0 && end.endsWith ("/>")))
        return refuse ("its text is cut short (the root element is not closed)");
    auto tree = juce::ValueTree::fromXml (*xml);
    return tree.hasType (stateIds::root) ? tree : refuse ("its root element does not make a state tree");
}
} // namespace

juce::ValueTree parseStateBlock (const void* data, int sizeInBytes, juce::String* whyNot)
{
    // Default reader bounds are passed here, not the state table, so a state larger than the table
    // allows is not refused on the table's account.
    return parseStateBlockWithin (data, sizeInBytes, whyNot, {});
}

juce::ValueTree parseStateBlockWithinBounds (const void* data, int sizeInBytes, juce::String* whyNot)
{
    // Same checks as parseStateBlock, but the table of state bounds is already applied while the
    // XML is read.
    return parseStateBlockWithin (data, sizeInBytes, whyNot, stateBounds::all);
}

// Returns null on failure. The reason is written to whyNot only then, so after a success the
// caller's string is unchanged.
std::unique_ptr<juce::XmlElement> parseStateXml (const char* utf8, size_t size, juce::String* whyNot,
                                                 const platform::XmlReaderBounds& bounds)
{
    // Room for what a later version may add; hundreds of levels would still be safe on a small
    // stack. The size is the host's to give: a state may carry its samples.
    const platform::XmlLimits limits { (std::size_t) std::numeric_limits<int>::max(), 32, bounds };
    juce::String notParsed;
    auto xml = platform::parseXmlWithin (utf8, size, notParsed, limits);
    if (xml == nullptr && whyNot != nullptr)
        *whyNot = notParsed;
    return xml;
}

//==============================================================================
juce::ValueTree keepParameterValues (const juce::ValueTree& state,
                                     const std::function<const juce::RangedAudioParameter* (const juce::String&)>& parameterOf)
{
    // Builds a new tree of the same type and leaves the given one alone. The result holds
    // parameter elements alone, each with just an id and a value; other children and attributes do
    // not come along.
    juce::ValueTree kept (state.getType());
    std::set<juce::String> seen;
    forEachBoundedChild (state, stateBounds::param, [&] (const juce::ValueTree& child)
    {
        const auto id = readBoundedText (child, stateBounds::paramId);
        const auto* parameter = parameterOf (id);
        // The first element of an id wins and later ones are dropped. The callback answers false
        // for an element it does not take. An unknown id is turned away before it enters the set.
        if (parameter == nullptr || ! seen.insert (id).second)
            return false;
        // getDefaultValue is normalised to 0..1, so it is converted to the parameter's own units.
        // This value stands when the element has no value or one that is not a readable number.
        auto held = parameter->convertFrom0to1 (parameter->getDefaultValue());
        if (const auto* value = child.getPropertyPointer (stateIds::value))
            if (const auto number = readStoredNumber (*value, id))
            {
                const auto& range = parameter->getNormalisableRange();
                // Limited while still a double, since a stored 1e300 does not fit a float. In a
                // range of 0 to 1 it becomes 1.
                const auto limited = juce::jlimit ((double) range.start, (double) range.end, *number);
                // The trip through the normalised value and back also snaps to the parameter's
                // steps: in a range from 0 with an interval of 1, a stored 2.6 becomes 3.
                held = parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) limited));
            }
        juce::ValueTree param (stateIds::param);
        param.setProperty (stateIds::id, id, nullptr);
        param.setProperty (stateIds::value, held, nullptr);
        kept.appendChild (param, nullptr);
        return true;
    });
    return kept;
}

// Takes out the elements that the writers produce anew, so that appending fresh ones does not
// leave the old beside them. Parameter elements are not listed and stay.
void removeWrittenChildren (juce::ValueTree& state)
{
    for (const auto* type : { &stateIds::modMatrix, &stateIds::midiMappings, &stateIds::oscChains,
                              &stateIds::oscParamMods, &stateIds::uiState, &stateIds::customShapes,
                              &stateIds::graphLayout, &stateIds::sampleRacks, &stateIds::sampleInstruments,
                              &stateIds::masterFx, &stateIds::drums })
    {
        // getChildWithName finds the first child of a type, so one call removes one element of
        // each type.
        const auto child = state.getChildWithName (*type);
        if (child.isValid())
            state.removeChild (child, nullptr);
    }
}

//==============================================================================
juce::ValueTree writeSplitRack (const SplitRack& rack, int nodeIndex)
{
    // The rack is stored beside its node, not inside it; this slot number is what
    // findSplitRackElement gets to match them again.
    juce::ValueTree el (stateIds::splitRack);
    el.setProperty (stateIds::slot, nodeIndex, nullptr);
    for (int b = 0; b < SplitRack::numBranches; ++b)
    {
        // The same limited count bounds the array access and is stored as nodeCount, so the
        // attribute agrees with the number of children. Empty branches are written too, with a
        // count of 0.
        const int count = limitCount (rack.nodeCount[b], SplitRack::maxBranchNodes);
        juce::ValueTree branch (stateIds::branch);
        branch.setProperty (stateIds::idx, b, nullptr);
        branch.setProperty (stateIds::nodeCount, count, nullptr);
        for (int n = 0; n < count; ++n)
            branch.appendChild (writeChainNode (rack.branches[b][n], n), nullptr);
        el.appendChild (branch, nullptr);
    }
    return el;
}

// Writes the nodes alone. Racks of FX Split nodes are added by writeOscChains, which has the map,
// so a caller using this directly gets a chain without its branches.
juce::ValueTree writeOscChain (const NodeChain& chain, int oscillator)
{
    juce::ValueTree el (stateIds::oscChain);
    el.setProperty (stateIds::idx, oscillator, nullptr);
    el.setProperty (stateIds::nodeCount, chain.nodeCount, nullptr);
    for (int i = 0; i < chain.usedNodeCount(); ++i)
        el.appendChild (writeChainNode (chain.nodes[i], i), nullptr);
    return el;
}

juce::ValueTree writeOscChains (const std::array<NodeChain, numOscillators>& chains, const SplitRackMap& racks)
{
    juce::ValueTree el (stateIds::oscChains);
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& chain = chains[static_cast<size_t> (o)];
        auto chainEl = writeOscChain (chain, o);
        // The racks follow after all the nodes of the chain. A split at node 2 yields a rack
        // element with slot 2 at the end of the chain element.
        for (int i = 0; i < chain.usedNodeCount(); ++i)
            if (chain.nodes[i].type == NodeType::FxSplit)
                chainEl.appendChild (writeSplitRack (findRack (racks, chain.nodes[i].id), i), nullptr);
        el.appendChild (chainEl, nullptr);
    }
    return el;
}

void readChainNodes (const juce::ValueTree& chainElement, NodeChain& chain)
{
    // The count is set first because the loop runs up to chain.nodeCount. Nodes are then found by
    // their idx, so their order in the element does not matter.
    chain.setNodeCount (limitCount (readInt (chainElement, stateIds::nodeCount, 0), stateBounds::chainNodeCount.most));
    for (int i = 0; i < chain.nodeCount; ++i)
        readChainNodeInto (findFirstChildWithIdx (chainElement, i), chain.nodes[i]);
}

// Without a rack element the rack is left as it was, which is empty when getOrCreateRack has just
// made it. Branches that are present get a new count and have their slots filled from 0.
void readSplitRack (const juce::ValueTree& chainElement, int nodeIndex, SplitRack& rack)
{
    const auto el = findSplitRackElement (chainElement, nodeIndex);
    if (! el.isValid())
        return;

    forEachBoundedChild (el, stateBounds::splitBranch, [&rack] (const juce::ValueTree& branch)
    {
        // A missing idx reads as 0, and one out of range lands on the nearest branch instead of
        // being dropped. If two elements name the same branch, the later one sets its count.
        const int b = std::clamp (readInt (branch, stateIds::idx, 0), 0, SplitRack::numBranches - 1);
        const int wanted = limitCount (readInt (branch, stateIds::nodeCount, 0), SplitRack::maxBranchNodes);
        // Accepted nodes are packed. With nodeCount 3 and children delay, split, filter, the split
        // is skipped, the filter goes to slot 1, and the branch ends with 2 nodes. A further child
        // could still fill slot 2, since the limit applies to accepted nodes.
        int accepted = 0;
        forEachBoundedChild (branch, stateBounds::branchNode, [&] (const juce::ValueTree& child)
        {
            if (accepted >= wanted)
                return false;
            auto& slot = rack.branches[b][accepted];
            // The node is read straight into its slot, as its type is not known earlier. A refused
            // one must therefore be cleared again, or its settings would stay behind in the rack.
            readChainNodeInto (child, slot);
            if (slot.type == NodeType::FxSplit)
            {
                slot = NodeRecord();   // no split inside a split
                return false;
            }
            ++accepted;
            return true;
        });
        rack.nodeCount[b] = accepted;
        return true;
    });
}

void readOscChains (const juce::ValueTree& oscChainsElement, std::array<NodeChain, numOscillators>& chains,
                    SplitRackMap& racks)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        auto& chain = chains[static_cast<size_t> (o)];
        // Each chain is emptied before the lookup, so an oscillator without an element ends up
        // with no nodes instead of keeping its previous ones.
        chain = getEmptyNodeChain();
        const auto chainEl = findFirstChildWithIdx (oscChainsElement, o);
        if (! chainEl.isValid())
            continue;
        readChainNodes (chainEl, chain);
        // Runs after readChainNodes because both the type that marks a split and the id that keys
        // its rack come from the nodes just read.
        for (int m = 0; m < chain.usedNodeCount(); ++m)
            if (chain.nodes[m].type == NodeType::FxSplit)
                readSplitRack (chainEl, m, getOrCreateRack (racks, chain.nodes[m].id));
    }
}

// With no slots in use the result is an invalid tree, so the caller has to test it before
// appending.
juce::ValueTree writeMasterFx (const MasterFxSlots& rack, const SplitRackMap& racks)
{
    if (rack.slotCount <= 0)
        return {};
    juce::ValueTree el (stateIds::masterFx);
    el.setProperty (stateIds::slotCount, rack.slotCount, nullptr);
    const int count = limitCount (rack.slotCount, MasterFxSlots::maxSlots);
    for (int s = 0; s < count; ++s)
    {
        el.appendChild (writeChainNode (rack.slots[s], s), nullptr);
        if (rack.slots[s].type == NodeType::FxSplit)
            el.appendChild (writeSplitRack (findRack (racks, rack.slots[s].id), s), nullptr);
    }
    return el;
}

void readMasterFx (const juce::ValueTree& masterFxElement, MasterFxSlots& rack, SplitRackMap& racks)
{
    rack = MasterFxSlots();
    const int count = limitCount (readInt (masterFxElement, stateIds::slotCount, 0), MasterFxSlots::maxSlots);
    // Here l is the index in the file and kept the packed position. If file slot 1 of three is
    // missing or not rackable, file slot 2 moves to rack slot 1 and kept ends at 2. As kept never
    // passes l, it stays within maxSlots.
    int kept = 0;
    for (int l = 0; l < count; ++l)
    {
        const auto nodeEl = findFirstChildOfTypeWithIdx (masterFxElement, stateIds::oscChainNode, l);
        if (! nodeEl.isValid())
            continue;
        auto& slot = rack.slots[kept];
        readChainNodeInto (nodeEl, slot);
        if (! isRackableNodeType (slot.type))
        {
            slot = NodeRecord();
            continue;
        }
        // The branches are found by the index in the file, not the packed one.
        if (slot.type == NodeType::FxSplit)
            readSplitRack (masterFxElement, l, getOrCreateRack (racks, slot.id));
        ++kept;
    }
    rack.slotCount = kept;
}

//==============================================================================
bool HostedPluginState::isExposed (int parameterIndex) const
{
    // The list holds individual flags and the first match decides; a parameter without an entry
    // follows the default, exposed when its index is below defaultExposedBelow.
    for (const auto& [index, flag] : exposedFlags)
        if (index == parameterIndex)
            return flag;
    return parameterIndex < defaultExposedBelow;
}

void writeHostedPluginPart (juce::ValueTree& node, const HostedPluginState& plugin)
{
    // The identifier decides whether there is a plugin at all: without one nothing is written, and
    // readHostedPluginPart returns nullopt for such a node.
    if (plugin.identifier.isEmpty())
        return;
    node.setProperty (stateIds::pluginIdentifier, plugin.identifier, nullptr);
    node.setProperty (stateIds::pluginDisplayName, plugin.displayName, nullptr);
    node.setProperty (stateIds::pluginIsInstrument, plugin.isInstrument, nullptr);
    // This is JUCE's own text form of a MemoryBlock, not standard Base64, so it has to be read
    // with fromBase64Encoding.
    if (! plugin.stateBlock.isEmpty())
        node.setProperty (stateIds::pluginStateB64, plugin.stateBlock.toBase64Encoding(), nullptr);

    for (const auto& [index, flag] : plugin.exposedFlags)
    {
        // A flag equal to the default is left out, since isExposed gives the same answer without
        // it. Changing defaultExposedBelow would thus change the meaning of states already saved.
        if (flag == (index < HostedPluginState::defaultExposedBelow))
            continue;
        juce::ValueTree el (stateIds::pluginParamExposed);
        el.setProperty (stateIds::idx, index, nullptr);
        el.setProperty (stateIds::exposed, flag, nullptr);
        node.appendChild (el, nullptr);
    }

    for (const auto& mod : plugin.paramMods)
    {
        // Disabled modulations are not stored, which is why the reader can set enabled on each one
        // it finds.
        if (! mod.settings.enabled)
            continue;
        juce::ValueTree el (stateIds::pluginParamMod);
        el.setProperty (stateIds::paramIdx, mod.paramIdx, nullptr);
        el.setProperty (stateIds::baseNorm, mod.baseNorm, nullptr);
        el.appendChild (writeKnobMod (mod.settings, 0), nullptr);
        node.appendChild (el, nullptr);
    }
}

std::optional<HostedPluginState> readHostedPluginPart (const juce::ValueTree& node)
{
    HostedPluginState plugin;
    plugin.identifier = readBoundedText (node, stateBounds::pluginIdentifier);
    if (plugin.identifier.isEmpty())
        return std::nullopt;
    plugin.displayName = readBoundedText (node, stateBounds::pluginDisplayName);
    plugin.isInstrument = readStateFlag (node, stateIds::pluginIsInstrument, false);
    const auto b64 = readBoundedText (node, stateBounds::pluginState);
    // A block that does not decode is emptied, so no partial bytes remain; the plugin itself is
    // still returned, without a state.
    if (b64.isNotEmpty() && ! plugin.stateBlock.fromBase64Encoding (b64))
        plugin.stateBlock.reset();

    // Indexes beyond what an instance can have are dropped with the negative ones.
    const auto usableIndex = [] (int i) { return i >= 0 && i < HostedPluginState::maxParameters; };

    // One flag per parameter: the first one read, which is the one isExposed finds.
    std::vector<bool> flagged ((size_t) HostedPluginState::maxParameters);
    forEachBoundedChild (node, stateBounds::pluginParamExposed, [&] (const juce::ValueTree& el)
    {
        const int index = readInt (el, stateIds::idx, -1);
        // The range test has to come first because index addresses the flagged vector. A missing
        // idx reads as -1 and is dropped here.
        if (! usableIndex (index) || flagged[(size_t) index])
            return false;
        flagged[(size_t) index] = true;
        plugin.exposedFlags.emplace_back (index, readStateFlag (el, stateIds::exposed, true));
        return true;
    });

    forEachBoundedChild (node, stateBounds::pluginParamMod, [&] (const juce::ValueTree& el)
    {
        const int index = readInt (el, stateIds::paramIdx, -1);
        const auto knob = el.getChildWithName (stateIds::knobMod);
        if (! usableIndex (index) || ! knob.isValid())
            return false;
        HostedParamModState mod;
        mod.paramIdx = index;
        const auto* base = el.getPropertyPointer (stateIds::baseNorm);
        // A missing or unreadable base becomes 0.5, the middle of the normalised range, and others
        // are limited to 0..1; a stored 1.7 gives 1.
        mod.baseNorm = std::clamp (readStoredNumber (base != nullptr ? *base : juce::var (0.5), stateIds::baseNorm.toString()).value_or (0.5), 0.0, 1.0);
        mod.settings = readKnobMod (knob);
        mod.settings.enabled = true;
        // Unlike the exposed flags, the last element wins: a second modulation of parameter 5
        // replaces the first at its place in the list, so each parameter has at most one.
        auto same = std::find_if (plugin.paramMods.begin(), plugin.paramMods.end(),
                                  [index] (const HostedParamModState& m) { return m.paramIdx == index; });
        if (same != plugin.paramMods.end())
            *same = mod;
        else
            plugin.paramMods.push_back (mod);
        return true;
    });
    return plugin;
}

//==============================================================================
juce::ValueTree writeOscParamMods (const OscillatorGraphData& data)
{
    // All modulations of all oscillators are written, the disabled ones included, so each knob is
    // found again by its index.
    juce::ValueTree el (stateIds::oscParamMods);
    for (int o = 0; o < numOscillators; ++o)
    {
        juce::ValueTree mods (stateIds::oscMods);
        mods.setProperty (stateIds::idx, o, nullptr);
        const auto& set = data.getOscParamMods (o);
        for (int m = 0; m < OscillatorGraphData::numOscParamMods; ++m)
            mods.appendChild (writeKnobMod (set[static_cast<size_t> (m)], m), nullptr);
        el.appendChild (mods, nullptr);
    }
    return el;
}

void readOscParamMods (const juce::ValueTree& element, OscillatorGraphData& data)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto mods = findFirstChildWithIdx (element, o);
        // An oscillator without an element keeps the modulations it has. One with an element gets
        // a whole new set, in which knobs that are not listed have default settings.
        if (! mods.isValid())
            continue;
        OscillatorGraphData::OscParamMods set {};
        for (int m = 0; m < OscillatorGraphData::numOscParamMods; ++m)
        {
            const auto knob = findFirstChildWithIdx (mods, m);
            if (knob.isValid())
                set[static_cast<size_t> (m)] = readKnobMod (knob);
        }
        data.setOscParamMods (o, set);
    }
}

juce::ValueTree writeUiState (const UiStateValues& ui)
{
    juce::ValueTree el (stateIds::uiState);
    el.setProperty (stateIds::visibleOscCount, ui.visibleOscCount, nullptr);
    for (int o = 0; o < numOscillators; ++o)
        el.setProperty ("oscEnabled" + juce::String (o), ui.oscEnabled[static_cast<size_t> (o)], nullptr);

    for (int o = 0; o < numOscillators; ++o)
    {
        juce::ValueTree mod (stateIds::oscMod);
        mod.setProperty (stateIds::idx, o, nullptr);
        mod.setProperty (stateIds::expanded, ui.oscExpanded[static_cast<size_t> (o)], nullptr);
        el.appendChild (mod, nullptr);
    }
    // Only expanded nodes get an element, to keep the state small; a node without one is a
    // collapsed node.
    for (int o = 0; o < numOscillators; ++o)
        for (int n = 0; n < maxChainNodes; ++n)
            if (ui.chainExpanded[static_cast<size_t> (o)][static_cast<size_t> (n)])
            {
                juce::ValueTree mod (stateIds::chainMod);
                mod.setProperty (stateIds::oscIdx, o, nullptr);
                mod.setProperty (stateIds::nodeIdx, n, nullptr);
                mod.setProperty (stateIds::expanded, true, nullptr);
                el.appendChild (mod, nullptr);
            }
    return el;
}

UiStateValues readUiState (const juce::ValueTree& element)
{
    UiStateValues ui;
    // At least one oscillator stays visible: a stored 0 becomes 1, and a number too high becomes
    // numOscillators.
    ui.visibleOscCount = std::clamp (readInt (element, stateIds::visibleOscCount, 1), 1, numOscillators);
    for (int o = 0; o < numOscillators; ++o)
    {
        // Absent flags have different defaults: an oscillator counts as enabled, while its
        // modulation panel counts as not expanded.
        ui.oscEnabled[static_cast<size_t> (o)] = readStateFlag (element, "oscEnabled" + juce::String (o), true);
        const auto mod = findFirstChildWithIdx (element, o);
        ui.oscExpanded[static_cast<size_t> (o)] = mod.isValid() && readStateFlag (mod, stateIds::expanded, false);
    }
    forEachBoundedChild (element, stateBounds::chainModFlag, [&ui] (const juce::ValueTree& mod)
    {
        const int o = readInt (mod, stateIds::oscIdx, -1);
        const int n = readInt (mod, stateIds::nodeIdx, -1);
        // Missing indexes read as -1 and are dropped with those out of range, before they address
        // chainExpanded.
        if (o < 0 || o >= numOscillators || n < 0 || n >= maxChainNodes)
            return false;
        ui.chainExpanded[static_cast<size_t> (o)][static_cast<size_t> (n)] = readStateFlag (mod, stateIds::expanded, false);
        return true;
    });
    return ui;
}

juce::ValueTree writeCustomShapes (const OscillatorGraphData& data)
{
    juce::ValueTree el (stateIds::customShapes);
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto& shape = data.getOscCustomShape (o);
        const int count = shape.usedPointCount();
        // A curve needs two points to have a segment, so smaller shapes are not written.
        if (count < 2)
            continue;
        juce::ValueTree sh (stateIds::shape);
        sh.setProperty (stateIds::idx, o, nullptr);
        sh.setProperty (stateIds::pointCount, count, nullptr);
        for (int i = 0; i < count; ++i)
        {
            juce::ValueTree p (stateIds::pt);
            p.setProperty (stateIds::x, static_cast<double> (shape.pointX[i]), nullptr);
            p.setProperty (stateIds::y, static_cast<double> (shape.pointY[i]), nullptr);
            sh.appendChild (p, nullptr);
        }
        el.appendChild (sh, nullptr);
    }
    return el;
}

void readCustomShapes (const juce::ValueTree& element, OscillatorGraphData& data)
{
    for (int o = 0; o < numOscillators; ++o)
    {
        const auto sh = findFirstChildWithIdx (element, o);
        // An oscillator without a shape element keeps the shape that data already holds.
        if (! sh.isValid())
            continue;
        CustomShapeRecord shape {};
        const int count = limitCount (readInt (sh, stateIds::pointCount, 0), stateBounds::shapePointCount.most);
        int n = 0;
        forEachBoundedChild (sh, stateBounds::shapePoint, [&] (const juce::ValueTree& p)
        {
            // Points beyond the announced count are ignored: with pointCount 3 and five points,
            // the first three are taken. The limit on count also keeps n inside the point arrays.
            if (n >= count)
                return false;
            // As the waveform editor keeps them: x along the cycle 0..1, y -1..1.
            shape.pointX[n] = readStateReal (p, stateIds::x, 0.0f, 0.0, 1.0);
            shape.pointY[n] = readStateReal (p, stateIds::y, 0.0f, -1.0, 1.0);
            ++n;
            return true;
        });
        shape.pointCount = count;
        data.setOscCustomShape (o, shape);
    }
}

//==============================================================================
void appendSampleBankElements (juce::ValueTree& root, const SampleBankStates& banks)
{
    const auto append = [&root] (SampleBankStateSource* bank, const juce::File& folder)
    {
        if (bank == nullptr)
            return;
        auto el = bank->writeBankState (folder);
        // A bank that has nothing to store leaves no element, which readSampleBankElements answers
        // by clearing that bank. A null bank is skipped in both directions.
        if (el.isValid() && el.getNumChildren() > 0)
            root.appendChild (el, nullptr);
    };
    append (banks.racks, banks.rackFolder);
    append (banks.instruments, banks.instrumentFolder);
    append (banks.drums, {});
}

void readSampleBankElements (const juce::ValueTree& root, const SampleBankStates& banks)
{
    const auto read = [&root] (SampleBankStateSource* bank, const juce::Identifier& type, const juce::File& folder)
    {
        if (bank == nullptr)
            return;
        // If the root holds several elements of this type, the last one is read.
        const auto el = findLastChildOfType (root, type);
        if (el.isValid())
            bank->readBankState (el, folder);
        else
            bank->clearBankState();
    };
    read (banks.racks, stateIds::sampleRacks, banks.rackFolder);
    read (banks.instruments, stateIds::sampleInstruments, banks.instrumentFolder);
    read (banks.drums, stateIds::drums, {});
}
} // namespace lumivarex

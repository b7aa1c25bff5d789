#pragma once

#include "engine/MasterFxChain.h"
#include "graph/KnobModSettings.h"
#include "graph/NodeChain.h"
#include "graph/NodeIds.h"
#include "graph/OscillatorGraphData.h"
#include "graph/SplitRack.h"
#include "platform/XmlText.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace lumivarex
{
/** Element and attribute names of the plug-in state. */
namespace stateIds
{
inline const juce::Identifier root ("LumivarexSynth");
inline const juce::Identifier idx ("idx");
inline const juce::Identifier id ("id");
inline const juce::Identifier value ("value");
inline const juce::Identifier param ("PARAM");
inline const juce::Identifier modMatrix ("ModMatrix");
inline const juce::Identifier midiMappings ("MidiMappings");
inline const juce::Identifier oscChains ("OscChains");
inline const juce::Identifier oscChain ("OscChain");
inline const juce::Identifier oscChainNode ("OscChainNode");
inline const juce::Identifier nodeCount ("nodeCount");
inline const juce::Identifier splitRack ("SplitRack");
inline const juce::Identifier slot ("slot");
inline const juce::Identifier branch ("Branch");
inline const juce::Identifier masterFx ("MasterFx");
inline const juce::Identifier slotCount ("slotCount");
inline const juce::Identifier oscParamMods ("OscParamMods");
inline const juce::Identifier oscMods ("OscMods");
inline const juce::Identifier knobMod ("KnobMod");
inline const juce::Identifier uiState ("UIState");
inline const juce::Identifier visibleOscCount ("visibleOscCount");
inline const juce::Identifier oscMod ("OscMod");
inline const juce::Identifier chainMod ("ChainMod");
inline const juce::Identifier expanded ("expanded");
inline const juce::Identifier oscIdx ("oscIdx");
inline const juce::Identifier nodeIdx ("nodeIdx");
inline const juce::Identifier customShapes ("CustomShapes");
inline const juce::Identifier shape ("Shape");
inline const juce::Identifier pointCount ("pointCount");
inline const juce::Identifier pt ("Pt");
inline const juce::Identifier x ("x");
inline const juce::Identifier y ("y");
inline const juce::Identifier graphLayout ("GraphLayout");
inline const juce::Identifier sampleRacks ("sampleRacks");
inline const juce::Identifier sampleInstruments ("sampleInstruments");
inline const juce::Identifier drums ("drums");
inline const juce::Identifier pluginIdentifier ("pluginIdentifier");
inline const juce::Identifier pluginDisplayName ("pluginDisplayName");
inline const juce::Identifier pluginIsInstrument ("pluginIsInstrument");
inline const juce::Identifier pluginStateB64 ("pluginStateB64");
inline const juce::Identifier pluginParamExposed ("PluginParamExposed");
inline const juce::Identifier exposed ("exposed");
inline const juce::Identifier pluginParamMod ("PluginParamMod");
inline const juce::Identifier paramIdx ("paramIdx");
inline const juce::Identifier baseNorm ("baseNorm");
} // namespace stateIds

using SplitRackMap = std::map<NodeUuid, SplitRack>;

//==============================================================================
// The host's binary block: magic number, length, the XML text and a zero byte.

/** Wraps the tree as XML text into the host's block. */
juce::MemoryBlock makeStateBlock (const juce::ValueTree& root);

/** The tree of a block, or an invalid tree when the block is short, foreign, not XML or its
    root is not "LumivarexSynth"; then `whyNot`, when given, says which. Any bytes are safe to pass. */
juce::ValueTree parseStateBlock (const void* data, int sizeInBytes, juce::String* whyNot = nullptr);

/** The tree a restore reads: as parseStateBlock takes or refuses the block, with what the readers
    would not take (children and texts beyond the table of bounds, stateBounds::all) left out as
    the text is read, so that a restore's time follows what it keeps, not what was sent. A check
    of what a tree holds beyond the bounds (describeBoundExcess) reads it with parseStateBlock. */
juce::ValueTree parseStateBlockWithinBounds (const void* data, int sizeInBytes, juce::String* whyNot = nullptr);

/** The document element of a state's or a group library's UTF-8 text; null when the text is not
    well-formed UTF-8, does not parse cleanly, or nests elements deeper than either is ever written
    (a state nests 8 deep): the parser, and the tree made from its result, recurse once per level
    and would exhaust the stack. Then `whyNot`, when given, says which. Any bytes are safe to pass.
    What `bounds` names beyond its bounds is not in the tree. */
std::unique_ptr<juce::XmlElement> parseStateXml (const char* utf8, size_t size, juce::String* whyNot = nullptr,
                                                 const platform::XmlReaderBounds& bounds = {});

//==============================================================================
// Lookups.

/** The last child of `type` (top-level children), or an invalid tree. */
juce::ValueTree findLastChildOfType (const juce::ValueTree& parent, const juce::Identifier& type);

/** The first child of any type whose "idx" is exactly the decimal text of `index`. */
juce::ValueTree findFirstChildWithIdx (const juce::ValueTree& parent, int index);

/** The first child of `type` whose "idx" is exactly the decimal text of `index`. */
juce::ValueTree findFirstChildOfTypeWithIdx (const juce::ValueTree& parent, const juce::Identifier& type, int index);

/** The first "SplitRack" child whose "slot" equals `nodeIndex`, or an invalid tree. */
juce::ValueTree findSplitRackElement (const juce::ValueTree& parent, int nodeIndex);

/** The first "PARAM" child with that "id", or an invalid tree. */
juce::ValueTree readParamChild (const juce::ValueTree& tree, const juce::String& parameterId);

/** Removes the first child of each type the writer appends itself (left there by a restore). */
void removeWrittenChildren (juce::ValueTree& state);

/** What a restore keeps of a state for the parameter tree: a root of the same type holding, for
    each parameter `parameterOf` finds by its id, the first "PARAM" child with that id, as "id" and
    "value": the value the parameter holds once set to the stored number (limited to its range and
    taken to and from its normalised form, as the parameter tree sets it), or its default when
    there is no finite number. The parameter tree leaves a value it already holds as it was given
    and sets any other through the normalised form; given what that form gives back, it saves the
    same whatever the parameter held before. Everything else of a state is read into the model and
    written anew from it at the next save, or is unknown: kept, it would be written back at every
    save, however much of it a state brought. */
juce::ValueTree keepParameterValues (const juce::ValueTree& state,
                                     const std::function<const juce::RangedAudioParameter* (const juce::String&)>& parameterOf);

//==============================================================================
// Oscillator chains, FX Split branches and the master rack.

juce::ValueTree writeSplitRack (const SplitRack& rack, int nodeIndex);

/** "OscChain" with one "OscChainNode" per node (no "SplitRack" children). */
juce::ValueTree writeOscChain (const NodeChain& chain, int oscillator);

/** "OscChains": every chain with, after its nodes, the "SplitRack" of each FX Split node
    (an empty rack for a node that has none in `racks`). */
juce::ValueTree writeOscChains (const std::array<NodeChain, numOscillators>& chains, const SplitRackMap& racks);

/** Node count (limited to 0..64) and the nodes found by "idx"; absent nodes are default records. */
void readChainNodes (const juce::ValueTree& chainElement, NodeChain& chain);

/** The branches of the FX Split node at `nodeIndex` from the element's "SplitRack" with that slot;
    `rack` is left as it was when there is none. Nested FX Split nodes are dropped. */
void readSplitRack (const juce::ValueTree& chainElement, int nodeIndex, SplitRack& rack);

/** Empties every chain, then reads each oscillator's "OscChain" and the racks of its FX Split nodes
    (created in `racks` when missing). */
void readOscChains (const juce::ValueTree& oscChainsElement, std::array<NodeChain, numOscillators>& chains,
                    SplitRackMap& racks);

/** "MasterFx", or an invalid tree when the rack has no slot (the element is then not written). */
juce::ValueTree writeMasterFx (const MasterFxSlots& rack, const SplitRackMap& racks);

/** Fills `rack` from scratch with the rackable nodes, packed; FX Split branches go into `racks`. */
void readMasterFx (const juce::ValueTree& masterFxElement, MasterFxSlots& rack, SplitRackMap& racks);

//==============================================================================
// Hosted plug-in part of a type-15 node element.

struct HostedParamModState
{
    int paramIdx = -1;
    double baseNorm = 0.5;
    KnobModSettings settings;
};

struct HostedPluginState
{
    static constexpr int defaultExposedBelow = 16;
    static constexpr int maxParameters = 1024;

    juce::String identifier;
    juce::String displayName;
    bool isInstrument = false;
    juce::MemoryBlock stateBlock;
    std::vector<std::pair<int, bool>> exposedFlags;  // {parameter index, exposed}
    std::vector<HostedParamModState> paramMods;      // enabled modulations only are written

    /** The exposed flag of a parameter: the listed one, else exposed below index 16. */
    bool isExposed (int parameterIndex) const;
};

/** Adds the plug-in attributes and children after the node's own; writes nothing for an
    empty identifier. Exposed flags are written only where they differ from the default rule. */
void writeHostedPluginPart (juce::ValueTree& nodeElement, const HostedPluginState& plugin);

/** The plug-in part of a node element; none when its identifier is missing or empty. */
std::optional<HostedPluginState> readHostedPluginPart (const juce::ValueTree& nodeElement);

//==============================================================================
// Oscillator modulations, editor flags and custom shapes.

juce::ValueTree writeOscParamMods (const OscillatorGraphData& data);

/** Replaces the modulations of each oscillator whose "OscMods" is present (moving its revision). */
void readOscParamMods (const juce::ValueTree& element, OscillatorGraphData& data);

struct UiStateValues
{
    int visibleOscCount = 1;
    std::array<bool, numOscillators> oscEnabled { true, true, true, true, true, true, true, true };
    std::array<bool, numOscillators> oscExpanded {};
    std::array<std::array<bool, maxChainNodes>, numOscillators> chainExpanded {};
};

juce::ValueTree writeUiState (const UiStateValues& ui);
UiStateValues readUiState (const juce::ValueTree& element);

juce::ValueTree writeCustomShapes (const OscillatorGraphData& data);

/** Stores the shape of each oscillator whose "Shape" is present (moving its revision). */
void readCustomShapes (const juce::ValueTree& element, OscillatorGraphData& data);

//==============================================================================
// Sample bank children: the banks write and read their own elements.

class SampleBankStateSource
{
public:
    virtual ~SampleBankStateSource() = default;

    /** The bank's element ("sampleRacks", "sampleInstruments" or "drums"); it is appended only
        when it has children. Relative sample paths are taken from `sampleFolder`. */
    virtual juce::ValueTree writeBankState (const juce::File& sampleFolder) = 0;
    virtual void readBankState (const juce::ValueTree& element, const juce::File& sampleFolder) = 0;

    /** The state holds no element: free every slot. */
    virtual void clearBankState() = 0;
};

struct SampleBankStates
{
    SampleBankStateSource* racks = nullptr;
    SampleBankStateSource* instruments = nullptr;
    SampleBankStateSource* drums = nullptr;
    juce::File rackFolder;
    juce::File instrumentFolder;
};

/** Appends "sampleRacks", "sampleInstruments" and "drums", each when it has children. */
void appendSampleBankElements (juce::ValueTree& root, const SampleBankStates& banks);

/** Reads each bank's last element of its type; a bank without one is cleared. */
void readSampleBankElements (const juce::ValueTree& root, const SampleBankStates& banks);
} // namespace lumivarex

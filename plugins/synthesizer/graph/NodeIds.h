#pragma once

#include "graph/NodeUuid.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{

constexpr int numOscillators = 8;
constexpr int maxChainNodes = 64;
constexpr int numMasterFxSlots = 8;

extern const char* const masterOutNodeId;     // "master-out"
extern const char* const oscNodeIdPrefix;     // "osc-"
extern const char* const chainNodeIdPrefix;   // "chain-"
extern const char* const masterFxNodeIdPrefix; // "master-fx-"
extern const char* const modNodeIdPrefix;     // "mod-"
extern const char* const midiNodeIdPrefix;    // "midi-"

/** What a node id names, as far as its text alone tells. */
enum class NodeIdKind
{
    invalid,
    oscillator,
    chainNode,
    masterOut,
    masterFx,
    modulation,
    midi
};

struct ParsedNodeId
{
    NodeIdKind kind = NodeIdKind::invalid;
    int oscillator = -1;    // oscillator and chain-node ids
    int index = -1;         // chain node or master slot
    NodeUuid uuid;          // "mod-" and "midi-" ids
};

/** Reads the leading decimal number of `text` as atoi does: optional white space and
    sign, then digits; no digits gives 0. Values beyond int saturate. */
int parseIdNumber (juce::StringRef text) noexcept;

/** True when `id` begins "chain-" and has a separating "-" after the prefix that is not
    its first character; oscillator and node are read as parseIdNumber, not range-checked. */
bool parseChainNodeId (const juce::String& id, int& oscillator, int& node);

juce::String makeOscNodeId (int oscillator);
juce::String makeChainNodeId (int oscillator, int node);
juce::String makeMasterFxNodeId (int slot);
juce::String makeMidiNodeId (const NodeUuid& uuid);
juce::String makeModNodeId (const NodeUuid& uuid);

/** Classifies an id by its text and the fixed capacities: oscillator 0..7, chain node
    0..63 of oscillator 0..7, master slot 0..7, "mod-"/"midi-" with exactly 32 lower-case
    hexadecimal digits. Anything else is `invalid`. Whether the node is present in the
    current patch is `GraphModel::nodeExists`'s question. */
ParsedNodeId parseNodeId (const juce::String& id);

} // namespace lumivarex

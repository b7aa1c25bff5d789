#pragma once

#include "engine/MasterFxChain.h"
#include "graph/DisplayBlock.h"
#include "graph/GraphModel.h"
#include "graph/HostedPluginEntry.h"
#include "graph/MidiSourceMasks.h"
#include "graph/NodeChain.h"
#include "graph/OscillatorGraphData.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace lumivarex
{
class SynthModel;
class PluginPool;

/** Per chain node, the MIDI sources a harmony node hears (0 = no MIDI-node edge). */
using ChainNodeMidiMasks = std::array<std::array<int32_t, maxChainNodes>, numOscillators>;

/** The MIDI routing of one compile: the source masks and, per chain node, the mask of the
    harmony nodes (0 = no MIDI-node edge). */
struct MidiRouting
{
    MidiSourceMasks masks;
    ChainNodeMidiMasks chainNodeMasks {};
};

/** Which targets a modulation compile or tick rewrote and must be republished. */
struct ModulationChanges
{
    std::array<bool, numOscillators> chainChanged {};
    std::array<bool, numOscillators> oscChanged {};
    bool masterChanged = false;
    bool pluginsChanged = false;

    bool any() const noexcept;
};

/** What modulation routing reads and writes; message thread only. */
struct ModulationTargets
{
    GraphModel& model;
    std::array<NodeChain, numOscillators>& chains;
    OscillatorGraphData& oscData;
    MasterFxSlots& masterSlots;
    // Hosted plug-in entries by node key, and the pool whose instances give a new modulation
    // its base; without them hosted parameters are not routed.
    std::unordered_map<std::string, HostedPluginEntry>* hostedPlugins = nullptr;
    PluginPool* pluginPool = nullptr;
};

/** Field code of an equalizer band handle's field ("satAmount" 1 .. "bandQ" 9); 0 for none. */
int eqzBandFieldCode (const juce::String& field) noexcept;

/** Reads "eqz-band" + band + "-" + field (+ "-in"); false when the handle is not of that form
    or the field is unknown. */
bool parseEqzBandHandle (const juce::String& handle, int& band, int& fieldCode);

/** Builds the MIDI routing from the edges out of MIDI nodes. */
MidiRouting buildMidiRouting (const GraphModel& model, const std::array<NodeChain, numOscillators>& chains);

/** Copies every enabled modulation node's settings into the targets its edges reach and
    clears the copies whose edge is gone. Returns what changed; publishing is the caller's. */
ModulationChanges compileModulationTargets (ModulationTargets targets);

/** Advances the meta modulations of every modulation node by dtMs (limited to 0..200), writes
    the display of the first 32 nodes and pushes effective weights and intervals into the
    copies. Only targets whose values really moved are reported as changed. */
ModulationChanges tickModulationTargets (ModulationTargets targets, double dtMs, ModulationDisplayBlock* display);

//==============================================================================
// Processor-level entry points (message thread)

/** Compiles the MIDI routing and hands the masks to the MIDI node engine and the chain-node
    masks to the master-rate renderer. */
void compileMidiRouting (SynthModel& model);

/** compileModulationTargets, then publishes the changed chains, oscillator modulations and
    master rack, and the modulation-matrix list. */
void compileModulation (SynthModel& model);

/** The modulation tick of the editor's timer, timed by a high-resolution clock. */
void tickModulation (SynthModel& model);
/** The tick at a given clock reading in milliseconds (tests drive the clock). */
void tickModulationAt (SynthModel& model, double nowMs);

} // namespace lumivarex

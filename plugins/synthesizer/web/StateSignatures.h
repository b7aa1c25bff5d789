#pragma once

// Cheap fingerprints of the state the page shows, compared by the bridge's timer every tick so that
// the full state is serialised only when its fingerprint moved. Each reads a few numbers per node,
// mapping, cell or piece, and strings only through their 32-bit hash or their first 8 characters.
// A change a fingerprint does not cover reaches the page through the wrappers' refreshes instead.

#include "engine/MidiMappingManager.h"
#include "graph/NodeChain.h"
#include "samples/DrumKitBank.h"
#include "samples/SampleInstrumentBank.h"
#include "samples/SampleRackBank.h"

#include <cstdint>

namespace lumivarex
{
/** Node count × 100, plus the first node's type when there is one: 0 for an empty chain. */
int32_t chainSignature (const NodeChain& chain) noexcept;

/** Prefix hash: from `seed`, h = h × 131 + c over the first min(length, 8) code points. */
int64_t prefixHash (const juce::String& text, int64_t seed) noexcept;

/** The armed parameter id and, per mapping, its source, channel, note, controller, the first 8
    characters of its parameter id, its select index and sink kind; read under the table's lock.
    0 with no mapping and nothing armed. */
int64_t midiLearnHash (const MidiMappingManager& mappings);

/** Per used rack: its slot and armed cell; per cell its name, times, level, fades, note and
    whether a sample is loaded; read under each rack's lock. 0 with no rack. */
int64_t sampleRacksHash (const SampleRackBank& bank);

/** Per used instrument: its slot, name, pitch, mode, times, level, fades and whether a sample is
    loaded. 0 with no instrument. */
int64_t sampleInstrumentsHash (const SampleInstrumentBank& bank);

/** Per used kit: its slot and mix level; per piece its flags, foot controller, note mappings and
    sample names. 0 with no kit. */
int64_t drumKitsHash (const DrumKitBank& bank);
} // namespace lumivarex

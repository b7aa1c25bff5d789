#pragma once

// The sample banks as the page sees them: a drum kit with its pieces, samples and notes, a sample
// rack with its cells, a sample instrument; read-only views of the records.

#include "samples/SampleRecords.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{
class SynthProcessor;

/** {"slot", "id", "mixVolumeDb", "armedLearnPiece", "armedLearnSlot", "armedCcPiece", "pieces"}: 8 pieces
    of 3 samples each with their note mappings (those with a note of 0 or more). Takes the kit's lock
    only to copy what it reads. */
juce::var serializeDrumKit (int slot, DrumKit& kit);

/** {"slot", "id", "cells", "armedCellLearn"}: all 16 cells, empty ones included. */
juce::var serializeSampleRack (int slot, SampleRack& rack);

/** {"slot", "id", "filePath", "displayName", "startMs", "endMs", "volumeDb", "fadeInMs", "fadeOutMs",
    "originalPitch", "noteMode", "loaded", "durationMs", "sampleRate", "channels"}. */
juce::var serializeSampleInstrument (int slot, SampleInstrument& instrument);

/** "Kick", "Snare", "Snare Rim", "Hi-Hat", "Crash", "Ride", "Toms", "Tom Rim" for pieces 0..7, "?"
    for any other number. */
const char* drumPieceName (int piece) noexcept;

/** One object per occupied slot in ascending slot order, read under the bank's lock: the arrays of
    "state/drums", "state/sampleRacks" and "state/sampleInstruments" and of the initial state.
    Message thread. */
juce::var serializeDrumKits (const SynthProcessor& processor);
juce::var serializeSampleRacks (const SynthProcessor& processor);
juce::var serializeSampleInstruments (const SynthProcessor& processor);

/** The play positions the page marks, one entry per sounding voice: [{"slot", "cellIdx",
    "positionMs"}] of the rack player and [{"slot", "midiNote", "positionMs"}] of the instrument
    engine. Read without locks: display values. */
juce::var serializeSampleRackHeads (const SynthProcessor& processor);
juce::var serializeSampleInstrumentVoices (const SynthProcessor& processor);
} // namespace lumivarex

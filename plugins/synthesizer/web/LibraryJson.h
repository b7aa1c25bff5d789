#pragma once

// The small library records as the page sees them: MIDI mappings, saved node groups, preset banks
// and presets.

#include "engine/MidiMappingManager.h"
#include "library/GroupLibrary.h"
#include "library/PresetDatabase.h"

#include <juce_core/juce_core.h>

namespace lumivarex
{
class SynthProcessor;

/** {"ccNumber", "noteNumber", "source" ("CC" for source 0, else "Note"), "channel", "parameterId",
    "minValue", "maxValue", "takeoverMode", "sinkKind" ("Select" for 1, else "Float"), "optionCount",
    "currentIndex"}. */
juce::var serializeMidiMapping (const MidiMapping& mapping);

/** {"id", "name", "boundsW", "boundsH", "memberCount", "edgeCount"}. */
juce::var serializeGroupDefinition (const GroupDefinition& group);

/** {"id", "name"}. */
juce::var serializeBank (const BankInfo& bank);

/** {"id", "bankId", "name", "author", "category", "filePath", "plugin", "tags"}. */
juce::var serializePreset (const PresetInfo& preset);

/** {"armedParamId", "mappings", "selectIndices"}: the MIDI learn state, each part copied under the
    mapping table's lock; the payload of "state/midiLearn" and the "midiLearn" of the initial state. */
juce::var serializeMidiLearnState (const SynthProcessor& processor);

/** {"banks", "presets"}: every bank and the presets of this plug-in's kind, empty when the database
    cannot be read. Message thread (it queries the preset database). */
juce::var serializePresetLibrary (SynthProcessor& processor);

/** The preset library followed by "currentBankId" (always 0) and "currentPresetId"; the payload of
    "state/presets" and the "presets" of the initial state. Message thread. */
juce::var serializePresetsState (SynthProcessor& processor);
} // namespace lumivarex

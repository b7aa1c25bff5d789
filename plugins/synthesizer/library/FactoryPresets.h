#pragma once

#include "library/PresetDatabase.h"

#include <cstdint>
#include <vector>

namespace lumivarex
{
class SynthModel;
class WholeSynthState;

// The factory presets are built into the live synthesiser by code and then saved as ordinary
// presets. The builds change only what each names; everything else stays as the live state holds
// it. Message thread.

/** Replaces the graph model with the default one ("osc-0" routed to "master-out") and rebuilds
    what derives from it. Chains, master rack and parameters are not touched. */
void buildDefaultGraph (SynthModel& model);

/** The default graph and a master rack of one FX Split node whose three branches hold a
    "Compressor - K", a "3-Band EQ - K" and a "Distortion - K". */
void buildMultibandSplitRouting (SynthModel& model);

/** Audio input through a Harmonizer in oscillator chain 0 to the master output, with oscillator
    1 silenced. The master rack is not touched. */
void buildVocalHumanoid (SynthModel& model);

/** The synthesiser of a new preset: every parameter at its default (host-visible changes), the
    eight chains empty with default parameter modulations, oscillator 0 alone switched on and
    shown, an empty master rack, and a new graph of "osc-0" routed to "master-out" through the
    edge "edge-new-osc0-master". Custom shapes, MIDI mappings, samples and import roots stay. */
void buildNewPreset (SynthModel& model);

/** "New" in both editors: the fresh sound of buildNewPreset saved as the preset `name` into
    `bankId` and made the current preset. A save that fails brings back the sound and the current
    preset that were there, so no work is lost. The new preset's id, or -1. */
int64_t makeNewPreset (WholeSynthState& synth, PresetDatabase& database, const LibraryName& name, int64_t bankId);

/** Each finds the factory preset of kind "synthesizer" by its exact name and returns its id;
    when there is none, builds it into the live synthesiser and saves it with author "Factory"
    into bank 1, returning the new id, or -1 when the save fails. */
int64_t ensureFactorySimpleSine (WholeSynthState& synth, PresetDatabase& database);
int64_t ensureFactoryMultibandSplit (WholeSynthState& synth, PresetDatabase& database);
int64_t ensureFactoryVocalHumanoid (WholeSynthState& synth, PresetDatabase& database);

/** A factory preset is one whose author is "Factory". A person's save never replaces one: they save
    a copy under a name of their own, and restoreFactoryPresets brings the sounds back. */
bool isFactoryPreset (const PresetInfo& preset);

/** What renaming or deleting a factory preset is refused with: they stay as they came, under their
    own names; a copy is the person's own. */
constexpr const char* factoryRenameRefusal = "factory presets cannot be renamed: duplicate it and rename the copy";
constexpr const char* factoryDeleteRefusal = "factory presets cannot be deleted";

/** The factory preset whose file a save of `name` (kind "synthesizer") would replace; a
    PresetInfo whose id is 0 when there is none. */
PresetInfo factoryPresetSavedAs (PresetDatabase& database, const juce::String& name);

/** Writes the three factory presets again as they came, into the "Factory" bank: the way back to
    the factory sounds. The live sound, the current preset and every other preset stay; a factory
    name taken by a preset of a person's own is left to it. How many were written. */
int restoreFactoryPresets (WholeSynthState& synth, PresetDatabase& database);

/** The node types the factory presets hold, for restoreFactoryPresets' edit to measure first. */
std::vector<int> factoryPresetNodeTypes();

/** The bank a preset a person saves as `name` goes into, so every saved preset has a bank both
    editors list: the bank the preset of that name already has, which the save replaces and which
    stays where it is; else bankForNewPreset's. A person's save never goes into the "Factory" bank.
    0 when no bank can be had (no database). */
int64_t bankForSaving (PresetDatabase& database, const juce::String& name, int64_t requestedBankId, int64_t currentPresetId);

/** The bank of a preset that replaces none (a copy): the bank asked for when it exists; else the
    bank of the preset `currentPresetId`; else the bank "User" (made when missing); never the
    "Factory" bank. 0 when no bank can be had (no database). */
int64_t bankForNewPreset (PresetDatabase& database, int64_t requestedBankId, int64_t currentPresetId);

/** The name of the bank that holds the factory presets. */
constexpr const char* factoryBankName = "Factory";
/** The name of the bank for presets saved without a bank of their own. */
constexpr const char* userBankName = "User";
} // namespace lumivarex

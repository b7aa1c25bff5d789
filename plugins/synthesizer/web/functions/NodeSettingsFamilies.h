#pragma once

// The node-settings functions of the "- Z", "- G" and harmony families, each family registering its own
// names (all with the Plain wrapper) from its own source.

#include "web/NativeFunctionRegistry.h"

namespace lumivarex
{
void addEqualizerZFunctions (NativeFunctionRegistry& table);          // "eqz…"
void addMaximizerZFunctions (NativeFunctionRegistry& table);          // "maxz…"
void addVintageCompressorZFunctions (NativeFunctionRegistry& table);  // "vcz…"
void addVintageLimiterZFunctions (NativeFunctionRegistry& table);     // "vlim…"
void addTwinDelayGFunctions (NativeFunctionRegistry& table);          // "tdly…"
void addShimmerGFunctions (NativeFunctionRegistry& table);            // "rshim…"
void addPsycheDelayGFunctions (NativeFunctionRegistry& table);        // "pdly…"
void addTapeEchoGFunctions (NativeFunctionRegistry& table);           // "tape…"
void addCharacterDelayGFunctions (NativeFunctionRegistry& table);     // "rgr…"
void addReverbGFunctions (NativeFunctionRegistry& table);             // "reflekt…", "traktrv…"
void addSynthDriveGFunctions (NativeFunctionRegistry& table);         // "hsynth…", "smg…", "mull…"
void addHarmonyFunctions (NativeFunctionRegistry& table);             // "harmonizer…", "humanHarmony…", "chainSetNodeOutputs"
} // namespace lumivarex

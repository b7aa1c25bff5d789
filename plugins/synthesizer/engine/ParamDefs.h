#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

namespace lumivarex
{
// One row of the host parameter table. Texts are plain pointers: static rows point at literals,
// generated rows at interned copies that live until the process ends.
struct ParamDef
{
    const char* id;
    const char* name;
    const char* group;
    float min;
    float max;
    float def;
    int curveKind;      // 0 linear, 1 frequency, 2 time, 3 square-root-ish
    const char* unit;   // nullptr on unitless static rows
    bool automatable;   // false only on "master_voices"; nothing reads it
    bool stepped;       // integer parameter
};

constexpr int numParamDefs = 179;

// The 179 rows, built once on first use (thread-safe) and read-only afterwards.
const std::vector<ParamDef>& getParamDefs();

void buildParamDefs (std::vector<ParamDef>& out);

// Stores a copy whose characters never move and returns them.
const char* internParamText (const juce::String& text);

float skewForCurveKind (int curveKind);

// The names of a stepped row's values from its minimum up (an oscillator's wave, a warp mode or
// source, a switch); empty for a row shown as a number.
juce::StringArray getParamChoices (const ParamDef& def);

// The row's name after its section ("Osc 1 Level", "Filter 2 Cutoff", "Master Volume"): no two
// rows share one, so a host that lists parameters without their groups tells them apart.
juce::String getParamTitle (const ParamDef& def);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace lumivarex

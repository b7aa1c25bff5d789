#pragma once

#include "engine/ModulationMatrix.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace lumivarex
{
/** The 12 oscillator modulation targets, by index in an oscillator's parameter modulations. */
namespace oscModTarget
{
constexpr int level = 0;
constexpr int pitch = 1;
constexpr int fine = 2;
constexpr int shapePos = 3;
constexpr int unison = 4;   // shown, never modulated
constexpr int warp1Amount = 5;
constexpr int warp2Amount = 6;
constexpr int warp1Var = 7;
constexpr int warp2Var = 8;
constexpr int warp1Spread = 9;
constexpr int warp2Spread = 10;
constexpr int none = 11;
constexpr int count = 12;
} // namespace oscModTarget

/** Pitch and fine reach of a full-scale oscillator modulation at weight 1. */
constexpr float oscModPitchRangeSemitones = 24.0f;
constexpr float oscModFineRangeCents = 100.0f;

/** Zeroes `sources` and fills the note's MPE values (pressure, bend, timbre, velocity, note);
    the voice fills the envelopes and LFOs itself. */
void fillNoteModSources (const juce::MPENote& note, ModSources& sources) noexcept;   // audio thread
} // namespace lumivarex

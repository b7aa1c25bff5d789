#pragma once

#include "dsp/creative/CharacterDelay.h"
#include "dsp/creative/CombReverb.h"
#include "dsp/creative/DriveTiltEngine.h"
#include "dsp/creative/HarmonizerEngine.h"
#include "dsp/creative/HumanHarmonyEngine.h"
#include "dsp/creative/ModulatedFdnReverb.h"
#include "dsp/creative/PitchShiftDelay.h"
#include "dsp/creative/PitchTrackingSynth.h"
#include "dsp/creative/RoomPresetReverb.h"
#include "dsp/creative/ShimmerEngine.h"
#include "dsp/creative/TapeEchoEngine.h"
#include "dsp/creative/TwinDelayEngine.h"

namespace lumivarex
{
class NodeProcessor;
struct NodeTypeHooks;
struct StereoSample;

/** The "- G" and harmony engines of one NodeProcessor, held by value. */
struct CreativeEngines
{
    TwinDelayEngine twinDelay;
    ShimmerEngine shimmer;
    RoomPresetReverb roomPresetReverb;
    CombReverb combReverb;
    ModulatedFdnReverb modulatedFdnReverb;
    PitchTrackingSynth pitchTrackingSynth;
    PitchShiftDelay pitchShiftDelay;
    TapeEchoEngine tapeEcho;
    CharacterDelay characterDelay;
    DriveTiltEngine driveTilt;
    HarmonizerEngine harmonizer;
    HumanHarmonyEngine humanHarmony;

    /** Host tempo for the synced delays, handed to each engine before its block update. */
    double hostTempo = 120.0;
};

/** Rows of the node-type table for types 28 to 36, 41, 42 and 45, and the appliers that write
    each node's settings into its engine: modulatable values from the processor's slots (raw or
    smoothed), the rest from the record's block, every value limited to the engine's range.
    Each applier prepares its engine at sampleRate first if it is not prepared. */
struct CreativeNodeHooks
{
    static void fillRows (NodeTypeHooks* table) noexcept;

    static void applyTwinDelayParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;           // audio thread
    static void applyShimmerParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;             // audio thread
    static void applyNoiseTailReverbParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;     // audio thread
    static void applyCombReverbParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;          // audio thread
    static void applyModulatedFdnReverbParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;  // audio thread
    static void applyPitchTrackingSynthParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;  // audio thread
    static void applyPitchShiftDelayParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;     // audio thread
    static void applyTapeEchoParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;            // audio thread
    static void applyCharacterDelayParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;      // audio thread
    static void applyDriveTiltParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;           // audio thread
    static void applyHarmonizerParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;          // audio thread
    static void applyHumanHarmonyParameters (NodeProcessor&, const NodeRecord&, double sampleRate) noexcept;        // audio thread

    /** One sample of a prepared Human Harmony engine with numOutputs per-voice outputs. */
    static StereoSample humanHarmonyVoicesSample (NodeProcessor&, StereoSample input, StereoSample* voiceOutputs,
                                                  int numOutputs) noexcept;   // audio thread
};
} // namespace lumivarex

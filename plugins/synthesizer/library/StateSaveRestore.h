#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace lumivarex
{
class SynthModel;

/** The whole synthesiser as the host's state block. Changes nothing in the model. */
void saveProcessorState (SynthModel& model, juce::MemoryBlock& destination);

/** Restores a block written by saveProcessorState. A block that yields no "LumivarexSynth"
    tree, or whose text is cut short, changes nothing. May run on a host thread while the audio
    thread renders and the message thread edits: the state is read off to the side, then written
    under the model's edit lock; every record the audio thread reads is handed over through
    its publication, and every sounding note ends. Returns whether the block was taken. */
bool restoreProcessorState (SynthModel& model, const void* data, int sizeInBytes);

/** The node types a block's chains, master slots and FX Split branches hold, each once (none for
    a block restoreProcessorState would not take), for the edit that restores it to measure first. */
std::vector<int> nodeTypesInState (const void* data, int sizeInBytes);

/** Old states stored "osc_N_waveform"; each without an "osc_N_shapeTab" child gets one. */
void convertOldWaveformParams (juce::ValueTree& state);

/** A "PARAM" value that is not a finite number (as the parameter reads it) is dropped, so that the
    parameter takes its default instead. */
void dropNonFiniteParamValues (juce::ValueTree& state);

/** The visible oscillator count of a state without editor flags: the highest oscillator 2..8
    whose level is above 0.01, else 1. `levelOf` takes an oscillator number 1..8. */
template <typename LevelOf>
int visibleOscCountFromLevels (LevelOf&& levelOf)
{
    for (int n = 8; n >= 2; --n)
        if (levelOf (n) > 0.01f)
            return n;
    return 1;
}
} // namespace lumivarex

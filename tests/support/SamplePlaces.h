#pragma once

// A sound with samples in four places: a Sample Rack on oscillator 0's chain (cells 0..2 on notes
// 48, 50, 52) and a Sample Instrument on oscillator 1's (root note 60), both to the output. The
// page's calls that put samples there, and what a processor plays in each place, told by the
// spectrum of its output.

#include "engine/ProcessorTestRig.h"

#include <functional>
#include <map>

namespace lumivarex::test
{
constexpr int instrumentPlace = 3;   // places 0..2 are rack cells 0..2
constexpr int numSamplePlaces = 4;
constexpr int instrumentRootNote = 60;

// The note that plays a place.
int noteOfPlace (int place);

// Place -> the tone it plays, in hertz.
using PlaceTones = std::map<int, double>;
juce::String describeTones (const PlaceTones& tones);

// The plug-in state of the sound without samples (48 kHz); `more` may add to the model first.
juce::MemoryBlock rackAndInstrumentState (const std::function<void (SynthModel&, int rackSlot)>& more = {});

// A sine of `hz` at 0.3 as a 48 kHz 16-bit WAV file's bytes.
juce::MemoryBlock toneWavBytes (double hz, double seconds = 0.5);

// The page's call that uploads `bytes` as `name` into a place, and its argument object.
juce::String uploadFunctionOf (int place);
juce::String uploadArgumentsOf (int place, const juce::String& name, const juce::MemoryBlock& bytes);
// The argument object of "sampleBrowserSelectForNode" that picks `file` for a place.
juce::String pickArgumentsOf (int place, const juce::File& file);

// Plays each place's note (held 0.3 s) on the processor and measures its tone between 0.1 and
// 0.3 s. Empty when every place of `tones` plays its tone, else what is missing. Waits for the
// processor's sample loads first.
juce::String missingTones (ProcessorRig& rig, const PlaceTones& tones);
} // namespace lumivarex::test

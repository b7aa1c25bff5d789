#pragma once

// The offline renderer behind "testHarness/renderAudio" and the command-line render tool: a second
// synthesiser with a copy of the live state plays timed notes (and optionally a test tone into its
// audio input) as fast as it can, the result goes to a WAV file and its signal metrics come back.
// The live synthesiser is only read.

#include "web/NativeFunctionTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumivarex
{
/** A note-on (0x90) or note-off (0x80) on channel 1 at a time from the start of the render. */
struct TestMidiEvent
{
    double atMs = 0.0;
    std::array<uint8_t, 3> message {};
};

/** One element of "midi": {"atMs" (0), "type" ("noteOn"), "midi" (60), "velocity" (100)}; anything
    that is not an object reads every key at its default. A type other than exactly "noteOn" or
    "noteOff" is rejected. The note keeps the low 7 bits of "midi"; a note-on's velocity keeps the
    low 8 bits of "velocity", limited to 127. */
std::optional<TestMidiEvent> parseTestMidiEvent (const juce::var& value);

/** The accepted elements of an array, earliest first; none for anything else. */
std::vector<TestMidiEvent> parseTestMidiEvents (const juce::var& value);

/** Renders round(seconds x rate) frames (halves to even) in blocks of at most blockSize; each
    block receives the events due before its end, at their frame within it, and the input's
    frames in its first two channels (a mono input in both). Returns the first two output
    channels. The processor must be prepared for the rate and block size. */
juce::AudioBuffer<float> renderOffline (juce::AudioProcessor& processor, const std::vector<TestMidiEvent>& events,
                                        float seconds, double sampleRate, int blockSize,
                                        const juce::AudioBuffer<float>* input);

/** max(1, seconds x rate truncated) frames of 0.5 x sin(2 pi f i / rate), the same on both channels. */
juce::AudioBuffer<float> makeTestTone (double frequency, float seconds, double sampleRate);

/** Writes the buffer as 24-bit PCM WAV, creating missing parent folders. The file is written under
    a new name and moved into place: a file of that name is replaced, never written into. False
    when the file cannot be written or moved. */
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

/** Where renders go: the folder "agent-results" in the folder "tasks" of the user's Lumivarex
    documents folder. A "wavPath" is taken inside it and may not leave it, by ".." or by a link
    (the render folder and the folders above it up to the documents folder included). */
juce::File getRenderFolder();

/** The file a "wavPath" names inside the render folder (a new "pw-render-<uuid>.wav" for an
    empty one); nothing when it would lie outside it. */
std::optional<juce::File> renderFileFor (const juce::String& wavPath);

/** The whole render for an argument object ({"seconds", "sampleRate", "blockSize", "midi",
    "inputToneHz", "wavPath"}): the reply {"ok": true, "data": {"wavPath", "metrics"}} or the
    error. `output`, when given, is the file a person named (the command-line tool's) and
    replaces "wavPath". Message thread; the live processor is only read. */
NativeReply renderAudio (SynthProcessor& live, const juce::DynamicObject* args, std::optional<juce::File> output = std::nullopt);

/** "testHarness/renderAudio". */
NativeReply renderAudioFunction (SynthProcessor& live, const NativeArgs& args);
} // namespace lumivarex

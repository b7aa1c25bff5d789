#pragma once

#include "graph/NodeRecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumivarex
{
/** "Harmonizer": a vocoder-style harmonizer. It follows the pitch of its input by rising zero
    crossings, chooses up to five voice pitches (the tracked pitch snapped to a scale, a fixed
    note, or the held notes, each optionally with the octave below), plays a band-limited saw and
    five additive sines at each, and lays the input's spectral envelope over them with a 22-band
    filter bank. The result passes a comb tuned to the input, a saturating low-pass, a waveshaper
    and a formant filter, is gated by the input level, reshaped by the spectral shaper (1024
    samples late), given a resonant peak and an optional modulated widening, soft-clipped and
    mixed with the input. Its listen output is the output minus the input.

    The working state lives on the heap, made by prepare() on the message thread; preparing again
    (any rate) allocates nothing. */
class HarmonizerEngine
{
public:
    using Settings = HarmonizerBlock;
    static constexpr int maxVoices = 5;
    static constexpr int maxTargetNotes = 5;
    static constexpr int numBands = 22;

    HarmonizerEngine() noexcept;
    ~HarmonizerEngine();
    HarmonizerEngine (HarmonizerEngine&&) noexcept;
    HarmonizerEngine& operator= (HarmonizerEngine&&) noexcept;

    /** Whether prepare (rate) would have to allocate. */
    bool needsAllocation (double rate) const noexcept;
    /** Band filters, coefficients and the shaper for the rate, then reset(). */
    void prepare (double newSampleRate);

    /** Clears the signal state: voices back at 110 Hz, lines, filters, shaper and tail. */
    void reset() noexcept;   // audio thread

    /** One stereo sample with the current settings and target notes. A non-finite input
        sample counts as silence. */
    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** Chooses the voice pitches for the tuning mode, glides the voices toward them and returns
        how many sound. */
    int updateVoices() noexcept;   // audio thread

    /** The pitch that tuning mode 0 plays for a MIDI pitch (fractional) in a key (0 = C) and
        scale (0 major, 1 minor, 2 chromatic): the nearest scale note, the lower on a tie. */
    static int snapToScale (double midiPitch, int key, int scale) noexcept;

    /** Soft clip: up to 0.7 unchanged, beyond a tanh knee toward 0.944. */
    static float softClip (float v) noexcept;

    float getTrackedFrequency() const noexcept;
    float getVoiceFrequency (int voice) const noexcept;
    float getGateGain() const noexcept;
    size_t memoryBytes() const noexcept;

    /** Rest on silence. Silent input leaves its band levels at zero and with them the output, but
        the carriers go on through the synthesis bank, whose states the next sound is laid over:
        they have no closed form in floats, so resting runs them (voices, noise and bank) and skips
        the rest. The signature takes everything but the clocks, phases, noise, synthesis states
        and line places; whether the lines, band levels and shaper are silent. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the output
    int32_t targetNotes[maxTargetNotes] {};
    int32_t targetNoteCount = 0;

private:
    struct State;

    void runVoices (State& s, int n, float r, float& sawSum, float& sineSum) noexcept;
    static float nextNoise (State& s) noexcept;
    float synthesizeBands (State& s, float carrierSaw, float carrierSine, float carrierNoise, float& sine, float& noise) noexcept;
    float postProcess (State& s, float q) noexcept;
    void updateFormantFilter (State& s, float formant) const noexcept;
    float resonate (State& s, int channel, float e) noexcept;
    float readWiden (const State& s, float delay) const noexcept;

    std::unique_ptr<State> state;
};
} // namespace lumivarex

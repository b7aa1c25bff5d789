#pragma once

#include "dsp/blocks/Biquad.h"
#include "graph/NodeRecord.h"

#include <cstdint>

namespace lumivarex
{
/** "Mulholland Drive - G": a biased tanh overdrive with its own (optionally inverted) feedback,
    taken after the DC blocker and before the tone, so the loop stays below unity at every
    frequency; a tilt tone control (a 200 Hz low shelf and a 5 kHz high shelf moving by up to 6 dB in
    opposite directions), a noise gate with hysteresis on the input (open above -36 dB, closed
    below -44 dB), a 20 Hz DC blocker that takes away the bias and a mix. It holds no lines, so
    it may be prepared on any thread. */
class DriveTiltEngine
{
public:
    using Settings = MulhollandDriveGBlock;
    static constexpr float gateOpenLevel = 0.01585f;   // -36 dB
    static constexpr float gateCloseLevel = 0.00631f;  // -44 dB

    /** Coefficients for the rate; clears the state, the next block starts the controls at once. */
    void prepare (double newSampleRate) noexcept;

    /** Clears the gate, the feedback, the filters and the DC blocker; the next block starts the
        controls at once. */
    void reset() noexcept;   // audio thread

    /** Recomputes the tone filters from the current tone. */
    void updateTone() noexcept;   // audio thread

    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    bool isGateOpen() const noexcept { return gateState > 0.5f; }

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the output (dry part included)
    struct Control
    {
        float current = 0.0f;
        float target = 0.0f;
    };
    Control drive, tone, feedback, mix;
    bool controlsStarted = false;
    float toneFor = -1.0f;    // tone the tone filters were computed for
    int toneUpdates = 0;      // how often the tone filters were recomputed

    /** Rest on silence: a hash of the state and settings that silent input could move or that
        shape the sound, leaving out lines and what moves on its own; whether the lines hold only
        zeros; and what moves on its own advanced over n silent samples, as processing would. */
    uint64_t restSignature() const noexcept;
    bool linesSilent() const noexcept;
    void skipSilentSamples (int n) noexcept;   // audio thread

private:
    struct Channel
    {
        Biquad lowShelf, highShelf;
        float dcIn = 0.0f, dcOut = 0.0f;   // the DC blocker's output is also what is fed back
    };

    float controlStep = 0.0f, gateAttack = 0.0f, gateRelease = 0.0f, gateGainStep = 0.0f, dcPole = 0.0f;
    float gateEnvelope = 0.0f, gateState = 0.0f, gateGain = 0.0f;
    Channel channels[2];
};
} // namespace lumivarex

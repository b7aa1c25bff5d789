#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace lumivarex
{
/** Keeps a source that ran away (a feedback loop gone unstable, a stack of gains, a sample full of
    huge values) from reaching the host. While every sample stays within the ceiling it touches
    nothing: the owner hands in the peak it already has, or a cheap per-block one (peakOf). From
    the first sample beyond it, the source is held within a bound that falls from its level before
    to silence over a few milliseconds, instead of stepping; then the owner resets the source, and after a rest the
    guard fades it back in, so a setting that keeps running away pulses quietly rather than
    buzzing at the ceiling. */
class RunawayGuard
{
public:
    /** +24 dBFS: far above any mix a person means to make, far below what harms ears and speakers
        once something downstream turns it up. */
    static constexpr float ceiling = 15.848932f;
    static constexpr double fadeSeconds = 0.005;
    static constexpr double restSeconds = 0.25;

    /** What process found; bits. */
    enum Outcome : unsigned
    {
        passed = 0,
        ranAway = 1,    // a sample beyond the ceiling (or not a number): the fade began
        fadedOut = 2,   // the fade reached silence: reset the source now
    };

    void prepare (double sampleRate) noexcept;
    /** Passing everything again, as after preparation (a new note on a voice). */
    void clear() noexcept { phase = Phase::passing; position = 0; lastPeak = 0.0f; }
    /** Something out of the ordinary is going on: process must run, whatever the peak. */
    bool acting() const noexcept { return phase != Phase::passing; }

    /** n samples of a stereo pair, in place (right may be left), whose largest magnitude is `peak`
        (NaN, or anything beyond the ceiling, when one is not a finite number). */
    unsigned process (float* left, float* right, int n, float peak) noexcept;   // audio thread

    /** As process, for a guard that only fades out: it then stays silent until cleared. */
    unsigned processFinal (float* left, float* right, int n, float peak) noexcept;   // audio thread

    /** The largest magnitude of n samples of both rows, NaN-safe as process expects: anything
        that is not a number counts as beyond the ceiling. Runs as wide as the machine allows. */
    static float peakOf (const float* left, const float* right, int n) noexcept;

private:
    enum class Phase : uint8_t { passing, fadingOut, resting, fadingIn, silent };
    Phase phase = Phase::passing;
    int position = 0;
    // The fade holds the source within a bound that falls from the level it had before it ran
    // away to silence: however loud it went, it never steps up or down.
    float level = 0.0f;
    float lastPeak = 0.0f;   // of what passed last
    int fadeSamples = 240;
    int restSamples = 12000;

    unsigned run (float* left, float* right, int n, bool comesBack) noexcept;
};

/** Where a runaway was caught, for the one line the error output gets about it. */
struct RunawaySource
{
    enum Kind : uint8_t
    {
        voiceNode,      // a node of an oscillator's chain, in a voice
        voiceOscillator,
        voiceFilter,    // the voice filter, after a plan whose nodes stayed within the ceiling
        voices,         // the voices together
        masterRate,     // the plan's master-rate steps
        masterRack,     // a master rack slot
        samples,        // the sample racks, instruments and preview
        output          // the instance's output as a whole
    };
    Kind kind = output;
    int8_t osc = -1;     // voiceNode, voiceOscillator, and voices or masterRate where one node is named
    int16_t node = -1;   // voiceNode, voices, masterRate: chain position; masterRack: slot
    int16_t type = -1;   // node type, where there is one

    uint32_t packed() const noexcept;
    static RunawaySource unpacked (uint32_t code) noexcept;
    juce::String describe() const;
};

/** The runaways the guards caught, said on the error output by the message thread, each source
    once per instance. The audio thread only stores a code. */
class RunawayReports final : private juce::Timer
{
public:
    static constexpr int reportCheckIntervalMs = 500;

    RunawayReports();
    ~RunawayReports() override;

    void post (const RunawaySource& source) noexcept;   // audio thread
    /** How many runaways were caught since construction. */
    uint32_t count() const noexcept { return written.load (std::memory_order_acquire); }

    /** Says what arrived since the last call; the timer calls it. Message thread. */
    void reportPending();

private:
    static constexpr uint32_t ringSize = 16;
    std::array<std::atomic<uint32_t>, ringSize> codes {};
    std::atomic<uint32_t> written { 0 };
    uint32_t read = 0;
    std::vector<uint32_t> said;

    void timerCallback() override { reportPending(); }

    JUCE_DECLARE_NON_COPYABLE (RunawayReports)
};
} // namespace lumivarex

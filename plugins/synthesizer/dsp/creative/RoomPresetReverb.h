#pragma once

#include "dsp/LargeBlocks.h"
#include "graph/NodeRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivarex
{
/** "Rovivivid - G": a reverb with twelve room presets (three categories of four rooms), each a
    decay time, damping low-pass and high-pass and a diffusion. The mono sum of the input passes a
    pre-delay and four allpasses into an eight-line feedback network whose output is placed in the
    stereo field by an equal-power position. A reverse switch fades in (over 30 ms) windowed
    replays of the last second of reverb; start takes the reverb away. Line and allpass lengths
    are tuned in samples at 48 kHz and scaled with the rate; each line's loop gain follows from
    its own length and makes up for the damping's loss at its peak, so the room's decay time is
    what the reverb measures, at every rate. (The mono output needs one network: a second fed
    and mixed alike, its lines a rotation of the first's, gave the very same signal.)
    Pre-delay, lines and the replay buffer live on the heap, made by prepare(). */
class RoomPresetReverb
{
public:
    using Settings = NoiseTailReverbGBlock;
    static constexpr int numLines = 8;
    static constexpr int numAllpasses = 4;
    static constexpr int lineLengths[numLines] = { 743, 919, 1117, 1399, 1607, 1801, 2003, 2143 };   // at 48 kHz
    static constexpr int allpassLengths[numAllpasses] = { 113, 233, 379, 521 };                      // at 48 kHz

    /** The decay time in seconds the room table gives a row (before the size scales it). */
    static float roomDecaySeconds (int row) noexcept;

    static constexpr int numRooms = 12;
    /** The row of the room table a stored category and room select (each limited to its range). */
    static int roomRow (int category, int room) noexcept;

    /** Samples per network line at a rate. */
    static int lineLengthFor (double rate) noexcept;

    bool needsAllocation (double rate) const noexcept;
    /** Sizes and clears every buffer for the rate, starts the smoothers at the settings and
        applies the room. */
    void prepare (double newSampleRate);

    /** Silences every buffer and the reverse replay; the smoothers start at the settings. */
    void reset() noexcept;   // audio thread

    /** Takes the row for the stored category and room. */
    void applyRoomPreset() noexcept;   // audio thread

    void processSample (float left, float right, float& outLeft, float& outRight) noexcept;   // audio thread

    /** The longest a sound stays inside before it reaches the output, in samples. */
    int longestHold() const noexcept;
    /** n samples of silent input once the tail is gone: smoothers, modulation and positions
        move on as processSample moves them, and the lines take the silence. */
    void skipSilentSamples (int n) noexcept;   // audio thread

    /** The room row in use. */
    int getRoomRow() const noexcept { return roomRowInUse; }
    size_t memoryBytes() const noexcept;

    Settings settings;
    double sampleRate = 48000.0;
    double tailLevel = 0.0;   // decaying peak of the placed reverb
    double networkLevel = 0.0;   // the same of the network's output, before start and position take it away
    // Control smoothers the applier starts at their first values.
    float wetCurrent = 0.0f, dryCurrent = 0.0f;
    bool wetDryStarted = false;
    float inverseSizeCurrent = 1.0f, decayCurrent = 1.0f;
    bool sizeDecayStarted = false;
    int roomPresetUpdates = 0;   // how often a room row was applied

private:
    struct Line
    {
        float lowPass = 0.0f, highPass = 0.0f;   // damping states
    };

    struct State
    {
        SampleVector preDelay;
        int preDelayWrite = 0;
        SampleVector allpassStore;
        int allpassLength[numAllpasses] {};
        int allpassIndex[numAllpasses] {};
        SampleVector lines;   // numLines of lineLength
        int lineLength = 0;
        double lengthAtRate[numLines] {};   // each line's length at the rate, in whole samples
        int writeIndex = 0;
        Line damping[numLines];
        SampleVector reverse;
        int reverseWrite = 0;
        int replayCounter = 0;
        float reverseLevel = 0.0f;
        bool reverseSeen = false;
        // Loop gains for the scale, decay time and decay they were computed for.
        float gainFor[3] { -1.0f, -1.0f, -1.0f };
        float loopGain[numLines] {};
        bool dirty = false;
    };

    float roomDecay = 1.7f, roomDiffusion = 0.65f;
    float lowPassCoefficient = 0.0f, highPassCoefficient = 0.0f;
    float dampingPeak = 1.0f;   // largest gain of the damping pair, over all frequencies
    int roomRowInUse = 0;
    float fastStep = 0.0f, slowStep = 0.0f;   // 5 ms and 60 ms
    float positionFor = -1.0f;                // position the equal-power gains were computed for
    float positionGains[2] { 1.0f, 0.0f };
    std::unique_ptr<State> state;
};
} // namespace lumivarex

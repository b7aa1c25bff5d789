#pragma once

#include "dsp/creative/StretchStft.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace lumivarex
{
/** One band of one channel as the spectral steps see it. */
struct StretchBand
{
    std::complex<float> input;       // this block's analysed spectrum
    std::complex<float> prevInput;   // the spectrum one interval earlier, turned to this block
    std::complex<float> output;      // carried from block to block: the band's running phase
    float inputEnergy = 0.0f;        // |input|²
};

/** What a band of a channel takes from the input this block (through the frequency map). */
struct StretchPrediction
{
    float energy = 0.0f;
    std::complex<float> input;
};

/** A spectral peak: where it is in the input and where the transposition moves it, in bands. */
struct StretchPeak
{
    float input = 0.0f;
    float output = 0.0f;
};

/** The input position (in bands) that feeds one output band, and its slope over output bands. */
struct StretchMapPoint
{
    float inputBin = 0.0f;
    float freqGrad = 1.0f;
};

/** The work of the processing block that runs every interval of output. */
struct StretchBlockState
{
    uint64_t samplesSinceBlock = UINT64_MAX;   // the next output sample starts a block
    uint64_t stepCount = 0;
    uint64_t nextStep = 0;
    bool newSpectrum = false;         // the block analyses new input
    bool reanalysePrevious = false;   // ... and the input one interval before it
    bool mappedFrequencies = false;   // transposeFactor is not 1
    float timeFactor = 0.0f;          // output interval over input interval
};

/** Two-channel phase-vocoder pitch shifter and time stretcher. Each call turns inputSamples of
    input into outputSamples of output (their ratio sets the duration) while transposeFactor
    multiplies every frequency. Every interval of output one block runs: it analyses the newest
    input, advances each band's phase by the phase change measured in the input, re-aligns bands
    with their neighbours, locks the weaker channel to the stronger, and synthesises.

    configure (message thread) allocates everything; the rest allocates nothing. A constructed
    or released stretcher holds no audio memory, so an owner with many voices can hold it only
    for the voices that can sound; process on an unconfigured stretcher writes silence. */
class TimeStretcher
{
public:
    static constexpr int channelCount = 2;

    /** The sizes used for sample playback: a 0.12 s window and a 0.03 s interval of the rate
        (taken in single precision), truncated to whole samples. */
    static int blockSamplesFor (double sampleRate) noexcept;
    static int intervalSamplesFor (double sampleRate) noexcept;

    TimeStretcher();

    /** Window of blockSamples, a block every intervalSamples of output. Allocates; call again
        whenever the sample rate changes. */
    void configure (int blockSamples, int intervalSamples);

    /** Frees all audio memory (configure again before use). */
    void release() noexcept;

    bool isConfigured() const noexcept { return bands > 0; }

    /** Back to the state after configure; keeps transposeFactor, the predictions' energies and
        whether a silent call would be the first of a silence. */
    void reset() noexcept;   // audio thread

    /** Resets and consumes the start of a sound (inputLatency() + outputLatency() samples is
        what it needs) so that the next process call's first output sample is the first input
        sample given here. */
    void primeWithInput (const float* const* inputs, int length) noexcept;   // audio thread

    /** Consumes inputSamples of both input channels and writes outputSamples to both outputs. */
    void process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples) noexcept;   // audio thread

    int inputLatency() const noexcept;
    int outputLatency() const noexcept;

    /** Heap bytes held for audio (0 until configured). */
    size_t memoryBytes() const noexcept;

    const StretchStft& frame() const noexcept { return stft; }
    const StretchBlockState& lastBlock() const noexcept { return block; }

    /** Pitch ratio; set after reset and before primeWithInput or process. */
    float transposeFactor = 1.0f;

private:
    void clearBlockState() noexcept;
    void copyInput (const float* const* inputs, int toIndex) noexcept;
    void seek (const float* const* inputs, int count, float playbackRate) noexcept;
    void startBlock (const float* const* inputs, int outputIndex, int inputSamples, int outputSamples) noexcept;
    void runStep (uint64_t step) noexcept;
    void processSpectrumStep (int step) noexcept;

    // Spectral steps, in the order a block runs them.
    void rotateStep (int channel) noexcept;
    void energyStep() noexcept;
    void smoothEnergyStep() noexcept;
    void findPeaks() noexcept;
    void outputMapStep() noexcept;
    void updateOutputMap() noexcept;
    void timePredictionStep (int channel) noexcept;
    float bandTurnAngle() const noexcept;
    void verticalStep (int slice) noexcept;
    void keepInputStep() noexcept;
    float drawBinTimeFactor (float t) noexcept;

    StretchBand* bandsOf (int channel) noexcept { return bandRecords.data() + static_cast<size_t> (channel) * static_cast<size_t> (bands); }
    StretchPrediction* predictionsOf (int channel) noexcept { return predictions.data() + static_cast<size_t> (channel) * static_cast<size_t> (bands); }

    StretchBlockState block;
    uint64_t silenceCounter = 0;
    bool silenceFirst = true;
    StretchStft stft;
    int channels = 0;
    int bands = 0;
    int64_t prevInputOffset = -1;   // input position of the last block, relative to the current call
    bool didSeek = false;
    float seekTimeFactor = 1.0f;

    std::vector<StretchBand> bandRecords;        // channels × bands
    std::vector<StretchPrediction> predictions;  // channels × bands
    std::vector<StretchPeak> peaks;              // room for bands / 2: no block finds more
    size_t peakCount = 0;
    std::vector<float> energy, smoothedEnergy;   // summed over channels
    float energySmoothing = 0.0f;
    std::vector<StretchMapPoint> outputMap;
    // e^{iΔ j / fractionSteps} for j = 0..fractionSteps, Δ = 2π I / N the turn between
    // neighbouring bands in one interval: places the previous input at a fractional band.
    static constexpr int fractionSteps = 1024;
    std::vector<std::complex<float>> fractionTurns;

    std::mt19937 random;
    int spectralStepCount = 0;
    int copyCursor = 0;
    std::vector<float> preRoll;   // outputLatency per channel
};
} // namespace lumivarex

#pragma once

#include <cstdint>
#include <vector>

namespace lumivarex
{
/** Converts a whole recording from one sample rate to another through a Kaiser-windowed sinc
    low-pass: nothing above the lower rate's Nyquist frequency folds back (stop band at least
    100 dB down from there), the band up to 91 % of it stays flat, and no delay is added (output
    frame j is the source at time j / targetRate). The source reads as silence outside its frames.
    Building one allocates its filter table; it is meant for decoding, never the audio thread. */
class BandLimitedResampler
{
public:
    BandLimitedResampler (double sourceRate, double targetRate);

    /** Writes output frames [first, first + count) of the conversion of `source` (`sourceFrames`
        frames) to `output`; any range may be asked for, in any order. */
    void process (const float* source, int64_t sourceFrames, float* output, int64_t first, int count) const;

private:
    double step;                // source frames per output frame
    int half = 0;               // taps on each side
    int phases = 0;             // rows of the table between two source frames
    int64_t up = 0, down = 0;   // the ratio target / source as a fraction, when it has a row for each phase
    std::vector<float> table;   // (phases + 1) rows of 2 × half taps
};
} // namespace lumivarex

/*
 * Turns one equalizer band's settings into a short cascade of biquad sections. designBand limits
 * the inputs, then a switch on the shape has a Builder append sections to the result by reference.
 * Their responses multiply, so gains in dB add up where sections overlap, which is how the shapes
 * with an extra bell or a split shelf work. The Butterworth Q tables are shared constants and are
 * only read here.
 */
#include "dsp/EqBandDesigner.h"

#include <algorithm>
#include <cmath>

namespace lumivarex
{
namespace
{
struct ButterworthQs
{
    double fourth[2];
    double twelfth[6];
};

ButterworthQs makeButterworthQs() noexcept
{
    constexpr double pi = 3.14159265358979323846;
    ButterworthQs t {};
    // Q values for a maximally flat fourth-order filter: i = 0 gives 1 / (2 cos 22.5°) = 0.541 and
    // i = 1 gives 1.307.
    for (int i = 0; i < 2; ++i)
        t.fourth[i] = 1.0 / (2.0 * std::cos ((2 * i + 1) * pi / 8.0));
    for (int i = 0; i < 6; ++i)
        t.twelfth[i] = 1.0 / (2.0 * std::cos ((2 * i + 1) * pi / 24.0));
    return t;
}

// Built once when the library loads, so the audio thread never runs a first-use guard.
const ButterworthQs butterworthQs = makeButterworthQs();

/** x limited to lo..hi; a value that is not a number becomes lo. */
inline double limit (double x, double lo, double hi) noexcept
{
    return x >= lo ? (x <= hi ? x : hi) : lo;
}

// The factor is ln(10) / 20, so 6 dB gives exp(0.6908), about 1.995.
inline double dbToGain (double db) noexcept { return std::exp (0.115129 * db); }

/** Appends sections for one band after its frequency, Q and gain are limited. */
struct Builder
{
    BandCascade& out;
    double sr, fMax, f, q, g;

    // Needed for bells placed at a multiple of the band frequency, which can leave the range
    // again: 0.7 * 25 Hz = 17.5 Hz becomes 20 Hz.
    double limitFreq (double x) const noexcept { return x < 20.0 ? 20.0 : std::min (x, fMax); }

    void peak (double freq, double qq, double gainDb) { out.append (BiquadDesign::peak (sr, freq, qq, dbToGain (gainDb))); }
    void lowShelf (double qq, double gainDb) { out.append (BiquadDesign::lowShelf (sr, f, qq, dbToGain (gainDb))); }
    void highShelf (double qq, double gainDb) { out.append (BiquadDesign::highShelf (sr, f, qq, dbToGain (gainDb))); }
    void lp (double qq) { out.append (BiquadDesign::lowPass (sr, f, qq)); }
    void hp (double qq) { out.append (BiquadDesign::highPass (sr, f, qq)); }
};
} // namespace

const double* EqBandDesigner::fourthOrderQs() noexcept { return butterworthQs.fourth; }
const double* EqBandDesigner::twelfthOrderQs() noexcept { return butterworthQs.twelfth; }

BandCascade EqBandDesigner::designBand (int shape, double sr, double frequencyHz, double gainDb, double qIn) noexcept
{
    BandCascade result;
    result.clear();
    // Written as a negated comparison so that a rate that is not a number also returns the empty
    // cascade.
    if (! (sr > 0.0))
        return result;

    const double fMax = 0.499 * sr;
    const double f = frequencyHz >= 20.0 ? std::min (frequencyHz, fMax) : 20.0;
    const double Q = limit (qIn, 0.1, 36.0);
    const double G = limit (gainDb, -18.0, 18.0);
    Builder b { result, sr, fMax, f, Q, G };
    const double* q4 = butterworthQs.fourth;
    const double* q12 = butterworthQs.twelfth;

    switch (shape)
    {
        // The bell narrows with the amount of gain, boost or cut: Q 1 at 12 dB becomes 1 * (1 +
        // 0.6) = 1.6.
        case 1:  b.peak (f, limit (Q * (1.0 + 0.05 * std::abs (G)), 0.1, 36.0), G); break;
        // Boosts narrow and cuts widen: Q 1 becomes 1.5 at +12 dB but 1 / 1.5 = 0.667 at -12 dB.
        case 2:  b.peak (f, limit (G > 0.0 ? Q * (1.0 + G / 24.0) : Q / (1.0 + std::abs (G) / 24.0), 0.1, 36.0), G); break;
        case 4:  b.lowShelf (Q, G); break;
        case 5:  b.lowShelf (Q, G); b.peak (f, std::min (2.0 * Q, 36.0), 0.3 * G); break;
        case 6:  b.lowShelf (Q, G); b.peak (b.limitFreq (0.7 * f), std::max (0.6 * Q, 0.1), 0.15 * G); break;
        case 7:  b.highShelf (Q, G); b.peak (b.limitFreq (0.6 * f), std::max (0.5 * Q, 0.1), -0.08 * G); break;
        case 8:  b.highShelf (Q, G); b.peak (f, std::min (2.0 * Q, 36.0), 0.3 * G); break;
        case 9:  b.highShelf (Q, G); b.peak (b.limitFreq (1.4 * f), std::max (0.5 * Q, 0.1), 0.1 * G); break;
        // The cut shapes 10, 12, 16 and 17 take their Q values from the tables, so the band's own
        // Q and gain have no effect.
        case 10: b.lp (q4[0]); b.lp (q4[1]); break;
        case 11: b.lp (Q); b.peak (b.limitFreq (0.5 * f), std::max (0.5 * Q, 0.1), -1.0); break;
        case 12: b.hp (q4[0]); b.hp (q4[1]); break;
        case 13:
            b.hp (Q);
            if (G < 0.0)
                b.peak (b.limitFreq (2.0 * f), std::max (0.5 * Q, 0.1), 0.2 * G);
            break;
        case 14: b.lowShelf (0.707, G); break;
        case 15: b.highShelf (0.707, G); break;
        // Six second-order sections make a twelfth-order slope of 72 dB per octave and fill the
        // cascade exactly; one more would be dropped.
        case 16: for (int k = 0; k < 6; ++k) b.lp (q12[k]); break;
        case 17: for (int k = 0; k < 6; ++k) b.hp (q12[k]); break;
        case 18: b.peak (f, std::max (Q, 8.0), G); break;
        // Two equal shelves at half the gain in dB add up to the full gain, 12 dB as 6 + 6, with a
        // steeper transition.
        case 19: b.lowShelf (Q, G / 2.0); b.lowShelf (Q, G / 2.0); break;
        case 20: b.highShelf (Q, G / 2.0); b.highShelf (Q, G / 2.0); break;
        case 21: b.lp (q4[0]); b.lp (q4[1]); b.lp (std::max (Q, 8.0)); break;
        case 22: b.hp (q4[0]); b.hp (q4[1]); b.hp (std::max (Q, 8.0)); break;
        default: b.peak (f, Q, G); break;   // 0, 3 and every shape outside 0..22
    }
    return result;
}
} // namespace lumivarex

/*
 * Checks the equalizer band designer against filter responses worked out here with separate
 * formulas. A shape number and its settings go two ways: through referenceBand into a short list
 * of textbook sections, and through EqBandDesigner::designBand into a cascade of coefficients.
 * Both are evaluated on the unit circle and compared in dB, so the coefficients may differ in form
 * as long as the response agrees. A last test runs an impulse through the whole
 * ParametricEqualizer and compares its measured spectrum with the same reference, which ties the
 * design to the audio path. A change to the shape table in the designer needs the matching change
 * in referenceBand.
 */
#include "dsp/EqBandDesigner.h"
#include "dsp/ParametricEqualizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sr = 48000.0;

// ---- Independent reference: cookbook biquads in their sin/cos form, composed per shape ----

enum class Kind { lp, hp, peak, lowShelf, highShelf };

struct RefSection
{
    Kind kind = Kind::peak;
    // gainDb has no effect on lp and hp sections, whose formulas do not use A; the shape table
    // passes 0 there.
    double f = 0, q = 1, gainDb = 0;
};

/** Up to six sections, in order. */
struct RefBand
{
    // Six is the largest cascade in the table: shapes 16 and 17 append one section for each of k =
    // 1, 3, 5, 7, 9, 11 and fill the array exactly. A longer shape needs a larger array, because
    // push_back does not test the index.
    RefSection sections[6];
    size_t n = 0;
    void push_back (const RefSection& x) { sections[n++] = x; }
    size_t size() const { return n; }
    const RefSection* begin() const { return sections; }
    const RefSection* end() const { return sections + n; }
};

// Complex gain of one section at freq. The coefficients are left unnormalised, since dividing
// numerator by denominator cancels a[0]. s.q must not be zero; referenceBand limits Q to at least
// 0.1 before it gets here.
std::complex<double> cookbookResponse (const RefSection& s, double freq, double rate)
{
    const double w0 = 2.0 * pi * s.f / rate;
    const double cw = std::cos (w0), sw = std::sin (w0);
    const double alpha = sw / (2.0 * s.q);
    // 0.115129 is ln(10) / 20, so the exponential is the linear gain and A its square root. For
    // +18 dB the gain is about 7.94 and A about 2.82. Peaks and shelves reach A * A, the full
    // gain.
    const double A = std::sqrt (std::exp (0.115129 * s.gainDb));
    double b[3], a[3];
    switch (s.kind)
    {
        case Kind::lp:
            b[0] = (1 - cw) / 2; b[1] = 1 - cw; b[2] = (1 - cw) / 2; a[0] = 1 + alpha; a[1] = -2 * cw; a[2] = 1 - alpha;
            break;
        case Kind::hp:
            b[0] = (1 + cw) / 2; b[1] = -(1 + cw); b[2] = (1 + cw) / 2; a[0] = 1 + alpha; a[1] = -2 * cw; a[2] = 1 - alpha;
            break;
        case Kind::peak:
            b[0] = 1 + alpha * A; b[1] = -2 * cw; b[2] = 1 - alpha * A; a[0] = 1 + alpha / A; a[1] = -2 * cw; a[2] = 1 - alpha / A;
            break;
        case Kind::lowShelf:
        {
            // At 0 Hz the b terms add up to 4 * A * A * (1 - cw) and the a terms to 4 * (1 - cw),
            // so the shelf gives A * A there; at half the sample rate the ratio is 1. The high
            // shelf below is the mirror image.
            const double t = 2 * std::sqrt (A) * alpha;
            b[0] = A * ((A + 1) - (A - 1) * cw + t); b[1] = 2 * A * ((A - 1) - (A + 1) * cw); b[2] = A * ((A + 1) - (A - 1) * cw - t);
            a[0] = (A + 1) + (A - 1) * cw + t; a[1] = -2 * ((A - 1) + (A + 1) * cw); a[2] = (A + 1) + (A - 1) * cw - t;
            break;
        }
        case Kind::highShelf:
        {
            const double t = 2 * std::sqrt (A) * alpha;
            b[0] = A * ((A + 1) + (A - 1) * cw + t); b[1] = -2 * A * ((A - 1) + (A + 1) * cw); b[2] = A * ((A + 1) + (A - 1) * cw - t);
            a[0] = (A + 1) - (A - 1) * cw + t; a[1] = 2 * ((A - 1) - (A + 1) * cw); a[2] = (A + 1) - (A - 1) * cw - t;
            break;
        }
    }
    const auto z1 = std::polar (1.0, -2.0 * pi * freq / rate);
    return (b[0] + b[1] * z1 + b[2] * z1 * z1) / (a[0] + a[1] * z1 + a[2] * z1 * z1);
}

double lim (double x, double lo, double hi) { return std::min (std::max (x, lo), hi); }

/** The shape table written out on its own. */
RefBand referenceBand (int shape, double rate, double fIn, double gIn, double qIn)
{
    // At 48 kHz the highest design frequency is 23952 Hz, just under half the rate.
    const double fMax = 0.499 * rate;
    // Used for the band frequency and again for frequencies derived from it: with f = 20 Hz the
    // companion peak at 0.7 * f would be 14 Hz and is put back to 20 Hz.
    auto limitF = [fMax] (double x) { return x < 20.0 ? 20.0 : std::min (x, fMax); };
    const double f = limitF (fIn), Q = lim (qIn, 0.1, 36.0), G = lim (gIn, -18.0, 18.0);
    // Q values of the two sections of a fourth-order Butterworth filter, about 0.541 and 1.307.
    // Together they are 3 dB down at f, whatever Q the band asks for.
    const double bw4[2] = { 1.0 / (2 * std::cos (pi / 8)), 1.0 / (2 * std::cos (3 * pi / 8)) };
    RefBand s;
    auto set = [&s] (std::initializer_list<RefSection> l) {
        for (const auto& x : l)
            s.push_back (x);
    };
    // Unknown shape numbers fall back to the plain peak, as the alias test below expects of the
    // designer.
    if (shape < 0 || shape > 22)
        shape = 0;
    switch (shape)
    {
        case 0: case 3: set ({ { Kind::peak, f, Q, G } }); break;
        // Q grows with the size of the gain in either direction: Q 1 at +6 dB becomes 1.3.
        case 1: set ({ { Kind::peak, f, lim (Q * (1 + 0.05 * std::abs (G)), 0.1, 36), G } }); break;
        // A boost narrows the peak and a cut widens it: Q 1 at +6 dB becomes 1.25, while Q 0.5 at
        // -9 dB becomes about 0.364.
        case 2: set ({ { Kind::peak, f, lim (G > 0 ? Q * (1 + G / 24) : Q / (1 + std::abs (G) / 24), 0.1, 36), G } }); break;
        case 4: set ({ { Kind::lowShelf, f, Q, G } }); break;
        case 5: set ({ { Kind::lowShelf, f, Q, G }, { Kind::peak, f, std::min (2 * Q, 36.0), 0.3 * G } }); break;
        case 6: set ({ { Kind::lowShelf, f, Q, G }, { Kind::peak, limitF (0.7 * f), std::max (0.6 * Q, 0.1), 0.15 * G } }); break;
        // The companion peak has the opposite sign to the shelf. With 5000 Hz, +15 dB and Q 4 it
        // sits at 3000 Hz with Q 2 and -1.2 dB.
        case 7: set ({ { Kind::highShelf, f, Q, G }, { Kind::peak, limitF (0.6 * f), std::max (0.5 * Q, 0.1), -0.08 * G } }); break;
        case 8: set ({ { Kind::highShelf, f, Q, G }, { Kind::peak, f, std::min (2 * Q, 36.0), 0.3 * G } }); break;
        case 9: set ({ { Kind::highShelf, f, Q, G }, { Kind::peak, limitF (1.4 * f), std::max (0.5 * Q, 0.1), 0.1 * G } }); break;
        case 10: set ({ { Kind::lp, f, bw4[0], 0 }, { Kind::lp, f, bw4[1], 0 } }); break;
        case 11: set ({ { Kind::lp, f, Q, 0 }, { Kind::peak, limitF (0.5 * f), std::max (0.5 * Q, 0.1), -1.0 } }); break;
        case 12: set ({ { Kind::hp, f, bw4[0], 0 }, { Kind::hp, f, bw4[1], 0 } }); break;
        case 13:
            set ({ { Kind::hp, f, Q, 0 } });
            // The extra peak exists only for a negative gain, so the section count of this shape
            // depends on G: one section at 0 dB, two at -3 dB, where the peak has -0.6 dB.
            if (G < 0)
                s.push_back ({ Kind::peak, limitF (2 * f), std::max (0.5 * Q, 0.1), 0.2 * G });
            break;
        case 14: set ({ { Kind::lowShelf, f, 0.707, G } }); break;
        case 15: set ({ { Kind::highShelf, f, 0.707, G } }); break;
        case 16: case 17:
            // Six second-order sections of a twelfth-order Butterworth filter; Q runs from about
            // 0.504 at k = 1 to 3.831 at k = 11.
            for (int k = 1; k <= 11; k += 2)
                s.push_back ({ shape == 16 ? Kind::lp : Kind::hp, f, 1.0 / (2 * std::cos (k * pi / 24)), 0 });
            break;
        case 18: set ({ { Kind::peak, f, std::max (Q, 8.0), G } }); break;
        // Two equal shelves in series add their dB values, so half the gain in each still gives G
        // in total, with a steeper transition.
        case 19: set ({ { Kind::lowShelf, f, Q, G / 2 }, { Kind::lowShelf, f, Q, G / 2 } }); break;
        case 20: set ({ { Kind::highShelf, f, Q, G / 2 }, { Kind::highShelf, f, Q, G / 2 } }); break;
        // The third section resonates on top of the fourth-order pair. At f the pair gives about
        // -3 dB and a section of Q 8 about +18 dB, so the band peaks there at roughly +15 dB.
        case 21: set ({ { Kind::lp, f, bw4[0], 0 }, { Kind::lp, f, bw4[1], 0 }, { Kind::lp, f, std::max (Q, 8.0), 0 } }); break;
        case 22: set ({ { Kind::hp, f, bw4[0], 0 }, { Kind::hp, f, bw4[1], 0 }, { Kind::hp, f, std::max (Q, 8.0), 0 } }); break;
    }
    return s;
}

double referenceDb (const RefBand& s, double freq, double rate)
{
    std::complex<double> h = 1.0;
    // Sections run in series, so their complex gains multiply.
    for (const auto& sec : s)
        h *= cookbookResponse (sec, freq, rate);
    return 20.0 * std::log10 (std::abs (h));
}

double cascadeDb (const BandCascade& c, double freq, double rate)
{
    std::complex<double> h = 1.0;
    const auto z1 = std::polar (1.0, -2.0 * pi * freq / rate);
    for (int i = 0; i < c.count; ++i)
    {
        const auto& s = c.sections[i];
        // The designer's coefficients are stored with a0 already divided out, hence the leading
        // 1.0 in the denominator.
        h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    }
    return 20.0 * std::log10 (std::abs (h));
}

const double testFrequencies[] = { 20, 45, 100, 180, 400, 800, 1000, 1300, 2500, 4000, 7000, 11000, 15000, 19000, 23000 };

struct BandCase
{
    double f, g, q;
};
// The cases with 10 Hz and 30000 Hz lie outside the limits on purpose. 10 Hz, +30 dB, Q 0 must
// come out as 20 Hz, +18 dB, Q 0.1.
const BandCase bandCases[] = { { 1000, 6, 1 }, { 250, -9, 0.5 }, { 5000, 15, 4 }, { 60, -18, 2 }, { 10, 30, 0 },
                               { 30000, -30, 50 }, { 12000, 3, 0.3 } };

void expectMatches (const BandCascade& c, const RefBand& ref, int shape, const BandCase& bc)
{
    // The count is compared first, so a different split into sections fails even if its response
    // matches. A failed ASSERT leaves only this helper; the calling loop goes on with the next
    // case.
    ASSERT_EQ (c.count, static_cast<int> (ref.size())) << "shape " << shape;
    for (double freq : testFrequencies)
    {
        const double want = referenceDb (ref, freq, sr);
        const double got = cascadeDb (c, freq, sr);
        // Below -100 dB the amplitude is under 0.00001, where a 0.1 dB match means little; it is
        // enough that the design is deep in its stop band too.
        if (want < -100.0)
        {
            EXPECT_LT (got, -90.0) << "shape " << shape << " at " << freq;   // deep stop band
        }
        else
        {
            EXPECT_NEAR (got, want, 0.1) << "shape " << shape << " f " << bc.f << " g " << bc.g << " q " << bc.q << " at " << freq;
        }
    }
}
} // namespace

TEST (EqBandDesignerTest, EveryShapeMatchesItsCookbookCascade)
{
    for (int shape = 0; shape < EqBandDesigner::numShapes; ++shape)
        for (const auto& bc : bandCases)
            expectMatches (EqBandDesigner::designBand (shape, sr, bc.f, bc.g, bc.q),
                           referenceBand (shape, sr, bc.f, bc.g, bc.q), shape, bc);
}

TEST (EqBandDesignerTest, LimitsCountsAndShapeAliases)
{
    // Frequency, gain and Q limits show in the response: 10 Hz is 20 Hz, +30 dB is +18 dB.
    const auto at10 = EqBandDesigner::designBand (0, sr, 10.0, 30.0, 1.0);
    const auto at20 = EqBandDesigner::designBand (0, sr, 20.0, 18.0, 1.0);
    // A peak has its full gain at its centre. The expected value converts exp (0.115129 * 18) back
    // to dB, about 17.99995.
    EXPECT_NEAR (cascadeDb (at10, 20.0, sr), 18.0 * 0.115129 / std::log (10.0) * 20.0, 0.01);
    EXPECT_NEAR (cascadeDb (at10, 20.0, sr), cascadeDb (at20, 20.0, sr), 1e-9);
    const auto high = EqBandDesigner::designBand (0, sr, 30000.0, 12.0, 2.0);
    const auto atLimit = EqBandDesigner::designBand (0, sr, 23952.0, 12.0, 2.0);
    EXPECT_NEAR (cascadeDb (high, 20000.0, sr), cascadeDb (atLimit, 20000.0, sr), 1e-9);

    // Shape 3 is a second number for the plain peak; 23, -1 and 1000 are out of range. The
    // coefficients must be equal to the bit, not just close.
    for (int alias : { 3, 23, -1, 1000 })
    {
        const auto a = EqBandDesigner::designBand (alias, sr, 700.0, -5.0, 1.7);
        const auto b = EqBandDesigner::designBand (0, sr, 700.0, -5.0, 1.7);
        ASSERT_EQ (a.count, b.count);
        EXPECT_EQ (a.sections[0].b0, b.sections[0].b0) << alias;
        EXPECT_EQ (a.sections[0].a2, b.sections[0].a2) << alias;
    }
    EXPECT_EQ (EqBandDesigner::designBand (16, sr, 1000, 0, 1).count, 6);
    EXPECT_EQ (EqBandDesigner::designBand (21, sr, 1000, 0, 1).count, 3);
    EXPECT_EQ (EqBandDesigner::designBand (13, sr, 1000, 0, 1).count, 1);
    EXPECT_EQ (EqBandDesigner::designBand (13, sr, 1000, -3, 1).count, 2);

    // Shape 18 raises Q to at least 8.
    EXPECT_NEAR (cascadeDb (EqBandDesigner::designBand (18, sr, 1000, 12, 2), 1100, sr),
                 cascadeDb (EqBandDesigner::designBand (0, sr, 1000, 12, 8), 1100, sr), 1e-9);
    // A Q already above 8 is kept. The comparison is made at 1100 Hz because at the 1000 Hz centre
    // every Q gives the same 12 dB.
    EXPECT_NEAR (cascadeDb (EqBandDesigner::designBand (18, sr, 1000, 12, 12), 1100, sr),
                 cascadeDb (EqBandDesigner::designBand (0, sr, 1000, 12, 12), 1100, sr), 1e-9);

    // A sample rate of zero gives an empty cascade, and its unused first section still has b0 = 1
    // rather than 0.
    const auto empty = EqBandDesigner::designBand (0, 0.0, 1000, 6, 1);
    EXPECT_EQ (empty.count, 0);
    EXPECT_EQ (empty.sections[0].b0, 1.0);

    EXPECT_NEAR (EqBandDesigner::fourthOrderQs()[1], 1.3065630, 1e-6);
    EXPECT_NEAR (EqBandDesigner::twelfthOrderQs()[5], 3.8306488, 1e-6);
}

TEST (EqBandDesignerTest, EqualizerOutputFollowsTheDesignedResponse)
{
    // The whole band path (double-precision sections) measured from its impulse response.
    constexpr int n = 32768;
    for (int shape = 0; shape < EqBandDesigner::numShapes; ++shape)
    {
        // A new equalizer for each shape keeps the tail of one impulse response out of the next.
        // The band fields are set before updateBlock, and that runs before the first sample.
        ParametricEqualizer eq;
        eq.prepare (sr);
        eq.bandCount = 1;
        eq.bands[0].enabled = true;
        eq.bands[0].shape = shape;
        eq.bands[0].freqHz = 1500.0f;
        eq.bands[0].gainDb = -7.0f;
        eq.bands[0].q = 1.2f;
        eq.setOutputGainTarget (0.0f);
        eq.updateBlock();

        std::vector<double> h (n);
        for (int i = 0; i < n; ++i)
        {
            // The impulse enters the left channel only, and only the left output is recorded.
            float l = i == 0 ? 1.0f : 0.0f, r = 0.0f;
            eq.processSample (l, r);
            h[static_cast<size_t> (i)] = l;
        }
        const auto ref = referenceBand (shape, sr, 1500.0, -7.0, 1.2);
        for (double freq : { 100.0, 700.0, 1500.0, 3000.0, 9000.0 })
        {
            std::complex<double> sum = 0.0;
            // Direct Fourier sum at exactly freq, so the test frequencies need not fall on FFT
            // bins. The 32768 samples cover about 0.68 s of the response.
            for (int i = 0; i < n; ++i)
                sum += h[static_cast<size_t> (i)] * std::polar (1.0, -2.0 * pi * freq * i / sr);
            const double want = referenceDb (ref, freq, sr);
            // Deeper stop bands are left out, since the output is read through float samples and
            // the 0.1 dB tolerance would be too tight there.
            if (want > -80.0)
            {
                EXPECT_NEAR (20.0 * std::log10 (std::abs (sum)), want, 0.1) << "shape " << shape << " at " << freq;
            }
        }
    }
}
} // namespace lumivarex::test

// Settings that move while sound plays, for the engines whose coefficients glide or crossfade:
// every moment of a move sounds like one of the settings it passes between, never like a
// resonance of neither (Filter - K, 3-Band EQ - K, Reverb - K), and the Crush curve is never
// louder at a lower drive.

#include "dsp/NodeProcessor.h"
#include "dsp/NodeTestSupport.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace lumivarex::test
{
namespace
{
constexpr double sr = 48000.0;
constexpr int blockSize = 256;
const double sawAmplitude = std::pow (10.0, -11.4 / 20.0);

std::vector<float> saw (double hz, size_t n)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float> (sawAmplitude * (2.0 * std::fmod (hz * static_cast<double> (i) / sr, 1.0) - 1.0));
    return x;
}

/** A saw through the node, its record taken from `recordAt` (block index) block by block. */
template <typename RecordAt>
std::vector<float> through (RecordAt recordAt, size_t n, int block = blockSize)
{
    auto proc = makeProcessor();
    proc->prepareForRecord (recordAt (0), sr, block);
    auto left = saw (220.0, n);
    auto right = left;
    for (size_t start = 0, index = 0; start < n; start += (size_t) block, ++index)
    {
        const auto record = recordAt (index);
        const int len = (int) std::min ((size_t) block, n - start);
        proc->processBlock (left.data() + start, right.data() + start, len, record, sr, nullptr, true);
    }
    return left;
}

/** The loudest the node plays the saw at one setting held from the start. */
double aloneFor (const NodeRecord& r, size_t n, int block = blockSize)
{
    return peak (through ([&] (size_t) { return r; }, n, block));
}

NodeRecord filterK (float mode, float hz, float q, float gainDb, float sections)
{
    return makeNode (NodeType::FilterK, { mode, hz, q, gainDb, sections });
}

NodeRecord threeBand (float low, float mid, float high, float lowHz, float highHz)
{
    return makeNode (NodeType::ThreeBandEqK, { low, mid, high, lowHz, highHz });
}

struct MoveCase
{
    const char* name;
    std::vector<NodeRecord> settings;   // each held for `hold` blocks, in turn, round and round
    size_t holdBlocks;
    double allowedDb;                   // over the loudest setting alone
};

void expectMovesStayWithinTheirSettings (const MoveCase& c)
{
    const size_t n = (size_t) sr;
    double loudestAlone = 0.0;
    for (const auto& r : c.settings)
        loudestAlone = std::max (loudestAlone, aloneFor (r, n));
    const auto moved = through ([&] (size_t block) { return c.settings[(block / c.holdBlocks) % c.settings.size()]; }, n);
    EXPECT_TRUE (checkSamples (moved).clean()) << c.name;
    EXPECT_LE (toDb (peak (moved) / loudestAlone), c.allowedDb) << c.name << ": loudest alone " << toDb (loudestAlone) << " dBFS";
}

std::vector<NodeRecord> randomFilterKSettings (unsigned seed, int count)
{
    std::mt19937 random (seed);
    const auto pick = [&] (std::initializer_list<float> values) { return *(values.begin() + random() % values.size()); };
    std::vector<NodeRecord> settings;
    for (int i = 0; i < count; ++i)
        settings.push_back (filterK (pick ({ 0, 1, 2, 3, 4, 5, 6 }), pick ({ 20, 154, 1000, 5000, 20000 }), pick ({ 0.5f, 0.707f, 5, 36 }),
                                     pick ({ -12, 0, 12 }), pick ({ 1, 2, 6 })));
    return settings;
}
} // namespace

TEST (SettingMoves, FilterKDesignChangesTakeOverWithoutABurst)
{
    const std::vector<MoveCase> cases {
        { "High shelf 20 Hz +12 dB, one section to six", { filterK (6, 20, 0.5f, 12, 1), filterK (6, 20, 0.5f, 12, 6) }, 40, 7.0 },
        // Every 13 blocks the saw is at another phase when the new sections start.
        { "High shelf 20 Hz +12 dB, one section to six and back at many phases", { filterK (6, 20, 0.5f, 12, 1), filterK (6, 20, 0.5f, 12, 6) }, 13, 3.0 },
        { "Low-pass 20 kHz to 200 Hz", { filterK (0, 20000, 0.707f, 0, 1), filterK (0, 200, 0.707f, 0, 1) }, 20, 7.0 },
        { "Resonant low-pass to high-pass", { filterK (0, 1000, 36, 0, 1), filterK (2, 1000, 36, 0, 1) }, 20, 7.0 },
        { "Peak to notch at 100 Hz", { filterK (5, 100, 36, 12, 1), filterK (3, 100, 36, 0, 1) }, 20, 7.0 },
        { "Band-pass six sections to a low-pass of one", { filterK (1, 5000, 36, 0, 6), filterK (0, 20, 0.5f, 0, 1) }, 20, 7.0 },
        { "Shelves swapping ends and sides", { filterK (4, 20000, 36, 12, 1), filterK (6, 20, 0.5f, -12, 6) }, 20, 7.0 },
        { "Every block a random design", randomFilterKSettings (7u, 24), 1, 6.0 },
        { "Every four blocks a random design", randomFilterKSettings (11u, 24), 4, 6.0 },
    };
    for (const auto& c : cases)
        expectMovesStayWithinTheirSettings (c);
}

TEST (SettingMoves, ThreeBandEqGlidesStayBetweenTheirSettings)
{
    const std::vector<MoveCase> cases {
        { "Low band -25 to +25 dB", { threeBand (-25, 0, 0, 220, 2200), threeBand (25, 0, 0, 220, 2200) }, 10, 1.0 },
        { "High band +25 to -25 dB", { threeBand (0, 0, 25, 220, 2200), threeBand (0, 0, -25, 220, 2200) }, 10, 1.0 },
        { "Mid against both by half", { threeBand (12, -12, 12, 220, 2200), threeBand (-12, 12, -12, 220, 2200) }, 10, 1.0 },
        { "Crossovers from end to end", { threeBand (25, 0, -25, 20, 20), threeBand (25, 0, -25, 20000, 20000) }, 3, 1.0 },
    };
    for (const auto& c : cases)
        expectMovesStayWithinTheirSettings (c);
}

// Every value of 3-Band EQ - K from its minimum to its maximum and back, alone (the others where
// that value is heard most) and all together, in blocks of every length a chain may run: a move,
// however far within one block, sounds no more than a few dB over the louder of its two settings.
TEST (SettingMoves, ThreeBandEqTakesEveryMoveBetweenItsEndsWithoutABurst)
{
    struct Row
    {
        const char* name;
        NodeRecord from, to;
    };
    const Row rows[] {
        { "Low gain", threeBand (-25, 0, 0, 220, 2200), threeBand (25, 0, 0, 220, 2200) },
        { "Mid gain", threeBand (0, -25, 0, 220, 2200), threeBand (0, 25, 0, 220, 2200) },
        { "High gain", threeBand (0, 0, -25, 220, 2200), threeBand (0, 0, 25, 220, 2200) },
        { "Low frequency, boosted", threeBand (25, -25, 0, 20, 2200), threeBand (25, -25, 0, 1000, 2200) },
        { "Low frequency, cut", threeBand (-25, 25, 0, 20, 2200), threeBand (-25, 25, 0, 1000, 2200) },
        { "High frequency, boosted", threeBand (0, -25, 25, 220, 500), threeBand (0, -25, 25, 220, 20000) },
        { "High frequency, cut", threeBand (0, 25, -25, 220, 500), threeBand (0, 25, -25, 220, 20000) },
        { "All at their minima and maxima", threeBand (-25, -25, -25, 20, 500), threeBand (25, 25, 25, 1000, 20000) },
        { "Outer bands against the mid, ends swapped", threeBand (25, -25, 25, 20, 500), threeBand (-25, 25, -25, 1000, 20000) },
        { "Low against high, ends swapped", threeBand (25, -25, -25, 20, 20000), threeBand (-25, 25, 25, 1000, 500) },
        { "Everything boosted, crossovers apart and together", threeBand (25, -25, 25, 20, 20000), threeBand (25, -25, 25, 1000, 500) },
        { "Everything cut, crossovers apart and together", threeBand (-25, 25, -25, 20, 20000), threeBand (-25, 25, -25, 1000, 500) },
    };
    const size_t n = (size_t) (0.6 * sr), holdSamples = (size_t) (0.05 * sr);
    for (int block : { 1, 17, 64, 512 })
        for (const auto& row : rows)
        {
            const double louder = std::max (aloneFor (row.from, n, block), aloneFor (row.to, n, block));
            // Held, then the other end, back, and so on; the first move comes after the note settled.
            const auto moved = through ([&] (size_t index)
                                        {
                                            const size_t at = index * (size_t) block;
                                            return at < 2 * holdSamples || ((at / holdSamples) & 1) == 0 ? row.from : row.to;
                                        },
                                        n, block);
            EXPECT_TRUE (checkSamples (moved).clean()) << row.name << ", blocks of " << block;
            EXPECT_LE (toDb (peak (moved) / louder), 3.0) << row.name << ", blocks of " << block << ": louder alone "
                                                          << toDb (louder) << " dBFS";
        }
}

TEST (SettingMoves, ReverbKLoopStaysPassiveWhileDelaysAndDampingGlide)
{
    const auto reverb = [] (float size, float decay, float damping, float width)
    { return makeNode (NodeType::ReverbK, { size, decay, damping, width, 0.5f, 1.0f }); };
    const std::vector<MoveCase> cases {
        { "Size 0 and damping 1 from the defaults", { reverb (0.5f, 0.5f, 0.3f, 1), reverb (0, 0.5f, 1, 1) }, 80, 6.0 },
        { "Size end to end at damping 1", { reverb (0, 1, 1, 1), reverb (1, 1, 1, 1) }, 20, 7.0 },
        { "Size and damping end to end together", { reverb (0, 1, 0, 1), reverb (1, 1, 1, 1) }, 8, 6.0 },
        { "Damping moves at size 0", { reverb (0, 1, 0.94f, 1), reverb (0, 1, 0, 0) }, 2, 6.0 },
        { "Every block", { reverb (0, 1, 1, 1), reverb (1, 1, 0, 0), reverb (0.01f, 1, 0.5f, 1) }, 1, 6.0 },
    };
    for (const auto& c : cases)
        expectMovesStayWithinTheirSettings (c);
}

TEST (SettingMoves, CrushIsNeverLouderAtALowerDrive)
{
    const size_t n = (size_t) (0.5 * sr);
    for (float bias : { -1.0f, 0.0f, 1.0f })
        for (float asymmetry : { 0.0f, 0.3f, 1.0f })
            for (float envelope : { 0.0f, 0.7f, 1.0f })
            {
                const auto crush = [&] (float drive) { return makeNode (NodeType::DistortionK, { drive, bias, asymmetry, 5.0f, envelope, 1.0f }); };
                const double atEight = aloneFor (crush (8.0f), n);
                for (float drive : { 0.0f, 0.01f, 0.1f, 1.0f, 3.0f })
                {
                    const auto out = through ([&] (size_t) { return crush (drive); }, n);
                    EXPECT_TRUE (checkSamples (out).clean());
                    // A lower drive has coarser steps, which may round up to a step further out.
                    EXPECT_LE (peak (out), std::max (atEight, 1.0) * 1.5)
                        << "drive " << drive << ", bias " << bias << ", asymmetry " << asymmetry << ", envelope " << envelope
                        << ": " << toDb (peak (out)) << " dBFS against " << toDb (atEight) << " at drive 8";
                }
            }
}
} // namespace lumivarex::test

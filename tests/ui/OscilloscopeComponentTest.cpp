#include "ui/OscilloscopeComponent.h"

#include "support/ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace lumivarex
{
namespace
{
using test::colourNear;

// Both ring kinds, filled the way their writers fill them: the output ring a block at a time,
// a node's tap a sample at a time.
struct Rings
{
    std::unique_ptr<OutputScopeRing> output = std::make_unique<OutputScopeRing>();
    std::unique_ptr<ScopeTapBuffer> tap = std::make_unique<ScopeTapBuffer>();

    void write (int count, const std::function<float (int)>& sample)
    {
        juce::AudioBuffer<float> block (1, 256);
        for (int start = 0; start < count; start += 256)
        {
            const int n = std::min (256, count - start);
            block.setSize (1, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                block.setSample (0, i, sample (start + i));
                tap->push (sample (start + i));
            }
            output->write (block);
        }
    }
};

TEST (ScopeRing, CopiesOldestSampleFirst)
{
    Rings rings;
    rings.write (5000, [] (int i) { return (float) i; });

    std::vector<float> fromOutput (4096), fromTap (4096);
    copyScopeRing (*rings.output, fromOutput.data());
    copyScopeRing (*rings.tap, fromTap.data());
    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_FLOAT_EQ (fromOutput[(size_t) i], (float) (5000 - 4096 + i)) << i;
        ASSERT_FLOAT_EQ (fromTap[(size_t) i], (float) (5000 - 4096 + i)) << i;
    }

    // A write counter that has wrapped past its largest value still starts at the oldest sample.
    OutputScopeRing wrapped;
    wrapped.writeCounter.store (-3);   // position 4093
    for (int i = 0; i < 4096; ++i)
        wrapped.samples[(size_t) i].store ((float) i);
    copyScopeRing (wrapped, fromOutput.data());
    EXPECT_FLOAT_EQ (fromOutput[0], 4093.0f);
    EXPECT_FLOAT_EQ (fromOutput[3], 0.0f);
}

TEST (OscilloscopeColumns, AverageTheirShareOfTheRing)
{
    std::vector<float> ramp (4096);
    for (int i = 0; i < 4096; ++i)
        ramp[(size_t) i] = (float) i;

    // 300 columns: 13 samples each, the last one from sample 4082 (4082..4094).
    EXPECT_FLOAT_EQ (OscilloscopeComponent::columnMean (ramp.data(), 299, 300), 4088.0f);
    EXPECT_FLOAT_EQ (OscilloscopeComponent::columnMean (ramp.data(), 0, 300), 6.0f);
    // Wider than the ring: one sample per column, never past the end.
    EXPECT_FLOAT_EQ (OscilloscopeComponent::columnMean (ramp.data(), 4999, 5000), 4095.0f);
    EXPECT_FLOAT_EQ (OscilloscopeComponent::columnMean (ramp.data(), 1, 4096), 1.0f);
    EXPECT_FLOAT_EQ (OscilloscopeComponent::columnMean (ramp.data(), 1, 2), 3071.5f);
}

// A pixel of the trace (0xff1d4fdb), also where it only partly covers the pixel; the panel, its
// rims and the centre line are grey.
bool isTrace (juce::Colour c) { return (int) c.getBlue() - (int) c.getRed() > 60; }

enum class RingKind { output, tap };

class OscilloscopeTrace : public ::testing::TestWithParam<RingKind> {};

TEST_P (OscilloscopeTrace, ASineGivesTheExpectedRows)
{
    Rings rings;
    const auto sine = [] (int i) { return 0.8f * std::sin (2.0f * juce::MathConstants<float>::twoPi * (float) i / 4096.0f); };
    rings.write (4096 + 1000, sine);   // the oldest sample is number 1000

    OscilloscopeComponent scope;
    scope.setSize (408, 108);   // trace area (4, 4, 400, 100): centre row 54, 45 px per unit
    if (GetParam() == RingKind::output)
        scope.setSource (rings.output.get());
    else
        scope.setSource (rings.tap.get());
    const auto image = test::paintOffscreen (scope, juce::Colour (0xffeceff3));

    for (int column = 1; column < 399; ++column)
    {
        double sum = 0.0;
        for (int k = 0; k < 10; ++k)   // 4096 / 400 samples, from column * 4096 / 400
            sum += sine (1000 + column * 4096 / 400 + k);
        const double expectedY = 54.0 - 45.0 * (sum / 10.0);

        bool found = false;
        for (int y = (int) std::floor (expectedY) - 1; y <= (int) std::floor (expectedY) + 1; ++y)
            found = found || isTrace (image.getPixelAt (4 + column, y));
        ASSERT_TRUE (found) << "column " << column << " expected near row " << expectedY;

        for (int y = 4; y < 104; ++y)
        {
            if (std::abs ((double) y + 0.5 - expectedY) > 4.0)
            {
                ASSERT_FALSE (isTrace (image.getPixelAt (4 + column, y))) << "column " << column << " row " << y;
            }
        }
    }

    // The centre line runs under the trace where the sine is far from zero.
    const auto centre = image.getPixelAt (4 + 50, 54);   // column 50: a quarter cycle, the trace at the top
    EXPECT_TRUE (colourNear (centre, juce::Colour (0xffdce1e9).overlaidWith (juce::Colour (0xffb8bfcc).withAlpha ((juce::uint8) 166)), 2));
}

INSTANTIATE_TEST_SUITE_P (BothRings, OscilloscopeTrace, ::testing::Values (RingKind::output, RingKind::tap),
                          [] (const auto& p) { return p.param == RingKind::output ? "OutputRing" : "NodeTap"; });

TEST (Oscilloscope, WithoutASourceShowsTheEmptyPanel)
{
    OscilloscopeComponent scope;
    scope.setSize (408, 108);
    EXPECT_TRUE (scope.isTimerRunning());
    EXPECT_EQ (scope.getTimerInterval(), 33);

    Rings rings;
    rings.write (4096, [] (int) { return 0.5f; });
    scope.setSource (rings.tap.get());
    scope.setSource (nullptr);   // taken away again
    const auto image = test::paintOffscreen (scope, juce::Colour (0xffeceff3));
    for (int x = 4; x < 404; x += 3)
        for (int y = 4; y < 104; ++y)
            ASSERT_TRUE (colourNear (image.getPixelAt (x, y), juce::Colour (0xffdce1e9), 30)) << x << "," << y;
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 54), juce::Colour (0xffdce1e9), 0)) << "no centre line";
}

TEST (Oscilloscope, OnePixelWideDrawsOnlyTheCentreLine)
{
    Rings rings;
    rings.write (4096, [] (int) { return 1.0f; });
    OscilloscopeComponent scope;
    scope.setSize (9, 60);   // trace area (4, 4, 1, 52): centre row 30
    scope.setSource (rings.tap.get());
    const auto image = test::paintOffscreen (scope, juce::Colour (0xffeceff3));

    EXPECT_LT (test::brightness (image.getPixelAt (4, 30)), test::brightness (image.getPixelAt (4, 20)) - 10.0f);
    for (int y = 4; y < 56; ++y)
        EXPECT_FALSE (isTrace (image.getPixelAt (4, y))) << y;
}
} // namespace
} // namespace lumivarex

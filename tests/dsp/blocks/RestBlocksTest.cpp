// The pieces a resting node is built from: the hash that compares named values only, the hooks
// only the node processor may call, and the sweep a rest moves on in closed form.

#include "dsp/NodeProcessor.h"
#include "dsp/blocks/RestHash.h"
#include "dsp/blocks/SteppedPhase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <type_traits>

namespace lumivarex
{
namespace
{
struct Padded   // a bool and a float: three bytes between them that no member names
{
    bool on = false;
    float level = 0.0f;
};
struct Named
{
    bool on = false;
    float level = 0.0f;
    void addRestState (RestHash& h) const noexcept { h.addAll (on, level); }
};

// What a resting node hashes: numbers, arrays of them and objects that name their values, never
// an object's raw bytes.
static_assert (RestHash::takes<float> && RestHash::takes<double[2][4]> && RestHash::takes<Named[3]>);
static_assert (! RestHash::takes<Padded> && ! RestHash::takes<Padded[2]> && ! RestHash::takes<long double>);

// Only the node processor calls a type's rest hooks: an owner that tried would not compile.
using SkipHook = RestHook<void (NodeProcessor&, int)>;
static_assert (! std::is_invocable_v<const SkipHook&, NodeProcessor&, int>);
static_assert (std::is_assignable_v<SkipHook&, void (*) (NodeProcessor&, int)>);

TEST (RestHash, NamedValuesHashAlikeWhateverTheBytesBetweenThem)
{
    // Two objects of the same values in memory that held different bytes before.
    alignas (Named) unsigned char first[sizeof (Named)], second[sizeof (Named)];
    std::memset (first, 0x00, sizeof (first));
    std::memset (second, 0xa5, sizeof (second));
    const auto* a = new (first) Named { true, 0.25f };
    const auto* b = new (second) Named { true, 0.25f };
    RestHash ha, hb;
    ha.add (*a);
    hb.add (*b);
    EXPECT_EQ (ha.value(), hb.value());

    RestHash other;
    other.add (Named { true, -0.25f });
    EXPECT_NE (other.value(), ha.value());
    RestHash signedZero, zero;
    signedZero.add (-0.0f);
    zero.add (0.0f);
    EXPECT_NE (signedZero.value(), zero.value()) << "a rest must tell the zeros apart: the output does";
}

// Any number of ticks at once lands on the very phase the ticks one by one reach, across step
// changes and the count's fresh starts, so that a rest of any length resumes to the bit.
TEST (SteppedPhase, TicksAtOnceLandWhereTicksOneByOneDo)
{
    constexpr double twoPi = 6.283185307179586;
    std::mt19937 random (7u);
    SteppedPhase oneByOne, atOnce;
    double phase = 0.0, jumped = 0.0;
    int64_t ticked = 0;
    for (int run = 0; run < 60; ++run)
    {
        const double step = (double) static_cast<float> ((double) (random() % 20000) * 1.0e-6);
        const int64_t ticks = run % 10 == 9 ? (int64_t) (1 << 24) + (int64_t) (random() % 1000) : (int64_t) (random() % 5000);
        for (int64_t i = 0; i < ticks; ++i)
            phase = oneByOne.advance (step, 1, twoPi);
        // A rest moves the count on alone; the next tick takes the phase.
        if (run % 2 == 0 && ticks > 0)
        {
            atOnce.skip (step, ticks - 1, twoPi);
            jumped = atOnce.advance (step, 1, twoPi);
        }
        else
            jumped = atOnce.advance (step, ticks, twoPi);
        ticked += ticks;
        ASSERT_EQ (std::memcmp (&phase, &jumped, sizeof (phase)), 0) << "run " << run << " after " << ticked << " ticks";
        ASSERT_GE (phase, 0.0);
        ASSERT_LT (phase, twoPi);
    }
    EXPECT_GT (ticked, 6 * (int64_t) (1 << 24));   // the count started afresh several times
}
} // namespace
} // namespace lumivarex

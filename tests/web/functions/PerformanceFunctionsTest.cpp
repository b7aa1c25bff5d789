// The performance settings and the audio callback's timing as the page reads and changes them.

#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/TestEnvironment.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lumivarex
{
namespace
{
using namespace test;

// A failed call is recorded as a test failure but does not stop the test; the caller then gets
// whatever data the reply has, or an empty value.
juce::var metrics (FunctionPage& page)
{
    const auto reply = page.call ("getPerformanceMetrics", NativeArgs {});
    EXPECT_TRUE (isOkReply (reply));
    return reply.getProperty ("data", {});
}

/** The reply of `name` on a processor no host has prepared, called as the bridge calls it. */
juce::var callUnprepared (SynthProcessor& processor, const char* name)
{
    // The table is built anew for each call, and the result of find is used unchecked, so the name
    // must be a registered one.
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    return table.find (name)->handler (processor, NativeArgs {});
}

// The environment variable is set while the constructor runs and is released when this function
// returns, so the processor must be built inside it.
std::unique_ptr<SynthProcessor> newProcessor()
{
    ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    return std::make_unique<SynthProcessor>();
}

//==============================================================================
TEST (PerformanceFunctions, AreRegisteredPlain)
{
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    for (const auto* name : { "getPerformanceSettings", "setPerformanceSettings", "getPerformanceMetrics", "resetPerformanceMetrics" })
    {
        // This has to be an assertion that stops the test, since the next line dereferences the
        // same pointer.
        ASSERT_NE (table.find (name), nullptr) << name;
        EXPECT_EQ (table.find (name)->kind, NativeWrapperKind::Plain) << name;
    }
}

TEST (PerformanceFunctions, MaxVoicesIsKeptWithinOneTo64AndBecomesTheVoiceLimit)
{
    FunctionPage page;
    struct Case
    {
        const char* keys;
        int expected;
    };
    // The order matters: the cases run on one page, and the empty object expects the 12 set just
    // before it. Values outside the range are clamped (100 becomes 64, -3 becomes 1), fractions
    // are cut off (7.9 becomes 7) and numeric text is converted.
    const Case cases[] {
        { R"({"maxVoices": 0})", 1 },     { R"({"maxVoices": 100})", 64 }, { R"({"maxVoices": 12})", 12 },
        { "{}", 12 },                      // absent: unchanged
        { R"({"maxVoices": null})", 1 },   // present, null reads as 0
        { R"({"maxVoices": 7.9})", 7 },    { R"({"maxVoices": -3})", 1 },   { R"({"maxVoices": "40"})", 40 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.keys);
        EXPECT_TRUE (isOkReply (page.call ("setPerformanceSettings", c.keys)));
        // The same number must come back from the settings, from the metrics and from the voice
        // manager that enforces it.
        EXPECT_EQ ((int) at (page.call ("getPerformanceSettings", NativeArgs {}), "data.maxVoices"), c.expected);
        EXPECT_EQ ((int) metrics (page)["maxVoices"], c.expected);
        EXPECT_EQ (page->engine().voiceManager.getVoiceLimit(), c.expected);
    }
    // No argument at all, or one that is not an object, is an error, unlike the empty object
    // above, which is accepted and changes nothing.
    EXPECT_EQ (replyError (page.call ("setPerformanceSettings", NativeArgs {})), "missing args");
    EXPECT_EQ (replyError (page.call ("setPerformanceSettings", NativeArgs { 5 })), "missing args");
}

TEST (PerformanceFunctions, SwitchesChangeOnlyWhereTheirKeyIsGivenAndANewProcessorStartsFromTheDefaults)
{
    // The comparison is on the whole text, so the order of the keys counts as well as their
    // values.
    const juce::String defaults = R"({"ok": true, "data": {"maxVoices": 64, "oversampleEnabled": true, "blockRateKEngines": true, "modShapeCacheOn": true, "masterScopeOn": true, "phaseOutputOn": true}})";
    {
        FunctionPage page;
        EXPECT_EQ (oneLineJson (page.call ("getPerformanceSettings", NativeArgs {})), defaults);
        // A switch given as 0 or null turns off, while the two keys left out, oversampleEnabled
        // and modShapeCacheOn, stay on.
        page.call ("setPerformanceSettings", R"({"maxVoices": 9, "blockRateKEngines": false, "masterScopeOn": 0, "phaseOutputOn": null})");
        EXPECT_EQ (oneLineJson (page.call ("getPerformanceSettings", NativeArgs {})),
                   R"({"ok": true, "data": {"maxVoices": 9, "oversampleEnabled": true, "blockRateKEngines": false, "modShapeCacheOn": true, "masterScopeOn": false, "phaseOutputOn": false}})");
        // Only the two named switches change; the 9 voices and the switches turned off earlier
        // must survive this call.
        page.call ("setPerformanceSettings", R"({"oversampleEnabled": false, "phaseOutputOn": 1})");
        EXPECT_EQ (oneLineJson (page.call ("getPerformanceSettings", NativeArgs {})),
                   R"({"ok": true, "data": {"maxVoices": 9, "oversampleEnabled": false, "blockRateKEngines": false, "modShapeCacheOn": true, "masterScopeOn": false, "phaseOutputOn": true}})");
    }
    // The page with the changed settings is gone by now, so a change kept outside its processor
    // would show up here.
    auto fresh = newProcessor();
    EXPECT_EQ (oneLineJson (callUnprepared (*fresh, "getPerformanceSettings")), defaults);
}

TEST (PerformanceFunctions, TheVoiceLimitCapsHowManyNotesSound)
{
    FunctionPage page;
    page.call ("setPerformanceSettings", R"({"maxVoices": 3})");
    juce::MidiBuffer chord;
    // Six notes, 60 to 65, start at the same sample, twice as many as the limit of 3 lets sound.
    for (int note = 60; note < 66; ++note)
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    page.render (chord);
    page.render();
    EXPECT_EQ (page.activeVoices(), 3);
    EXPECT_EQ ((int) metrics (page)["activeVoices"], 3);
}

TEST (PerformanceFunctions, MasterScopeOffFreezesTheScopeAndOnMovesItAgain)
{
    FunctionPage page;
    // A held note keeps the output moving, so a scope that was still running would write new
    // samples.
    page.render (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100));
    const auto counter = [&page] { return page->engine().outputScope.writeCounter.load(); };
    const auto sample = [&page] (int i) { return page->engine().outputScope.samples[(size_t) i].load(); };

    page.call ("setPerformanceSettings", R"({"masterScopeOn": false})");
    // One block is rendered after the switch and before the snapshot, so the scope only has to
    // stand still from the end of that block.
    page.render();
    const int frozenAt = counter();
    std::vector<float> frozen;
    for (int i = 0; i < OutputScopeRing::size; ++i)
        frozen.push_back (sample (i));
    for (int b = 0; b < 4; ++b)
        page.render();
    // The counter and the whole ring are both compared, which would also catch samples written
    // without the counter moving.
    EXPECT_EQ (counter(), frozenAt);
    for (int i = 0; i < OutputScopeRing::size; ++i)
        ASSERT_EQ (sample (i), frozen[(size_t) i]) << i;

    page.call ("setPerformanceSettings", R"({"masterScopeOn": true})");
    page.render();
    // The counter goes up by one for each sample and carries on from where it stopped, so a single
    // block adds exactly its own length.
    EXPECT_EQ (counter(), frozenAt + page.block);
}

TEST (PerformanceFunctions, MetricsKeysComeInOrderAndPercentilesTakeTheFloorIndex)
{
    FunctionPage page;
    page.call ("resetPerformanceMetrics", NativeArgs {});
    // The time one block of audio lasts, in milliseconds: 512 × 1000 / 48000 is about 10.67.
    const auto budget = page.block * 1000.0 / page.rate;

    // Right after a reset: zeros, the budget kept, the percentages 0.
    const auto empty = metrics (page);
    for (const auto* key : { "meanMs", "p50Ms", "p95Ms", "p99Ms", "worstMs", "xrunCount", "sampleCount", "totalBlocks", "activeVoices",
                             "meanPct", "p95Pct", "p99Pct", "worstPct" })
        EXPECT_EQ ((double) empty[key], 0.0) << key;
    // The budget comes from block size and rate, not from measured durations, so a reset has no
    // reason to clear it.
    EXPECT_DOUBLE_EQ ((double) empty["bufferDeadlineMs"], budget);
    EXPECT_EQ ((int) empty["maxVoices"], 64);

    // Ten durations given out of order: p50 at index floor(9 × 0.5) = 4, p95 and p99 at index 8.
    for (double ms : { 7.0, 1.0, 10.0, 3.0, 5.0, 2.0, 9.0, 4.0, 8.0, 6.0 })
        recordBlockDuration (page->engine().blockTiming, ms);
    // Sorted, the durations are 1 to 10. They add up to 55, which gives the mean of 5.5. Index 4
    // holds 5, and 9 × 0.95 = 8.55 and 9 × 0.99 = 8.91 both round down to index 8, which holds 9.
    auto m = metrics (page);
    EXPECT_EQ (keysOf (m), juce::StringArray ({ "meanMs", "p50Ms", "p95Ms", "p99Ms", "worstMs", "xrunCount", "sampleCount", "totalBlocks",
                                               "bufferDeadlineMs", "activeVoices", "maxVoices", "meanPct", "p95Pct", "p99Pct", "worstPct" }));
    EXPECT_DOUBLE_EQ ((double) m["meanMs"], 5.5);
    EXPECT_DOUBLE_EQ ((double) m["p50Ms"], 5.0);
    EXPECT_DOUBLE_EQ ((double) m["p95Ms"], 9.0);
    EXPECT_DOUBLE_EQ ((double) m["p99Ms"], 9.0);
    EXPECT_DOUBLE_EQ ((double) m["worstMs"], 10.0);
    EXPECT_EQ ((int) m["sampleCount"], 10);
    // Percentages are shares of the budget: 9 ms of 10.67 ms is 84.375, and 10 ms is 93.75.
    EXPECT_NEAR ((double) m["p95Pct"], 9.0 * 100.0 / budget, 1e-9);
    EXPECT_NEAR ((double) m["worstPct"], 10.0 * 100.0 / budget, 1e-9);
    // The median is reported in milliseconds only, unlike the mean, the other percentiles and the
    // worst.
    EXPECT_FALSE (m.hasProperty ("p50Pct"));
    // Only 11 ms and more exceed the budget of 512 samples at 48 kHz (10.67 ms).
    EXPECT_EQ ((int) m["xrunCount"], 0);
    recordBlockDuration (page->engine().blockTiming, 11.0);
    EXPECT_EQ ((int) metrics (page)["xrunCount"], 1);

    // With two durations the median is the smaller one.
    page.call ("resetPerformanceMetrics", NativeArgs {});
    // The durations go in larger first, so the result depends on sorting: floor(1 × 0.5) = 0 picks
    // the 2.0.
    recordBlockDuration (page->engine().blockTiming, 4.0);
    recordBlockDuration (page->engine().blockTiming, 2.0);
    EXPECT_DOUBLE_EQ ((double) metrics (page)["p50Ms"], 2.0);
}

TEST (PerformanceFunctions, ABlockAsLongAsTheBudgetIsNoOverrun)
{
    FunctionPage page;
    page.call ("resetPerformanceMetrics", NativeArgs {});
    // Reading the stored budget, instead of working it out again, makes the first duration equal
    // to it to the last bit.
    const auto budget = page->engine().blockTiming.budgetMs;
    recordBlockDuration (page->engine().blockTiming, budget);
    EXPECT_EQ ((int) metrics (page)["xrunCount"], 0);
    // A millionth of a millisecond over is enough, so the comparison is strictly greater, with no
    // tolerance.
    recordBlockDuration (page->engine().blockTiming, budget + 1e-6);
    EXPECT_EQ ((int) metrics (page)["xrunCount"], 1);
    // A block counts towards the total whether or not it overran.
    EXPECT_EQ ((int) metrics (page)["totalBlocks"], 2);
}

TEST (PerformanceFunctions, After5000RenderedBlocksTheRingHoldsTheLast1024)
{
    FunctionPage page;
    page.call ("resetPerformanceMetrics", NativeArgs {});
    for (int b = 0; b < 5000; ++b)
        page.render();
    const auto m = metrics (page);
    // The percentiles are taken from at most 1024 kept durations, while the total goes on counting
    // past the size of the ring.
    EXPECT_EQ ((int) m["sampleCount"], 1024);
    EXPECT_EQ ((int) m["totalBlocks"], 5000);
    EXPECT_GT ((double) m["worstMs"], 0.0);
    // Measured times differ from machine to machine, so only their order and sign can be checked.
    EXPECT_LE ((double) m["p50Ms"], (double) m["p95Ms"]);
    EXPECT_LE ((double) m["p95Ms"], (double) m["p99Ms"]);
    EXPECT_LE ((double) m["p99Ms"], (double) m["worstMs"]);
    EXPECT_TRUE (std::isfinite ((double) m["meanPct"]));

    // A reset keeps the budget.
    page.call ("resetPerformanceMetrics", NativeArgs {});
    EXPECT_EQ ((int) metrics (page)["totalBlocks"], 0);
    EXPECT_DOUBLE_EQ ((double) metrics (page)["bufferDeadlineMs"], page.block * 1000.0 / page.rate);
}

TEST (PerformanceFunctions, BeforeTheHostPreparesTheDeadlineIsTheDefault)
{
    auto fresh = newProcessor();
    // With no block size or sample rate to work from, the deadline is a fixed number, compared
    // here as the literal 5.333 and not as a quotient.
    EXPECT_DOUBLE_EQ ((double) at (callUnprepared (*fresh, "getPerformanceMetrics"), "data.bufferDeadlineMs"), 5.333);
}
} // namespace
} // namespace lumivarex

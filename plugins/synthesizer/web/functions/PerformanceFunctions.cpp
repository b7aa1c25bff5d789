/*
 * Lets the page read and change the engine's run-time options and follow how long its audio blocks
 * take. The options live in the engine's performance settings as atomics, which the getter and
 * setter load and store one by one. The voice limit is also held by the voice manager, so the
 * setter updates both places. The timing figures come from the engine's block timing, which sums
 * them up on request and can be reset.
 */
#include "web/functions/PerformanceFunctions.h"

#include "engine/SynthProcessor.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"
#include "web/functions/PageArguments.h"

#include <iterator>

namespace lumivarex
{
namespace
{
// The five switches in the order the page reads and writes them, after "maxVoices".
constexpr std::atomic<bool> PerformanceSettings::*switches[] = {
    &PerformanceSettings::oversampleEnabled, &PerformanceSettings::blockRateKEngines,
    &PerformanceSettings::modShapeCacheOn,   &PerformanceSettings::masterScopeOn,
    &PerformanceSettings::phaseOutputOn,
};
// Paired with `switches` by position, so a new switch goes to the same place in both lists. The
// assertion below catches a differing length, but not a differing order.
constexpr const char* switchKeys[] = { "oversampleEnabled", "blockRateKEngines", "modShapeCacheOn", "masterScopeOn", "phaseOutputOn" };
static_assert (std::size (switches) == std::size (switchKeys));

NativeReply getSettings (SynthProcessor& processor, const NativeArgs&)
{
    // Each value is loaded on its own, so a change made during the call may show in some of the
    // values and not in others.
    const auto& settings = processor.engine().performance;
    JsonObjectWriter data;
    data.add ("maxVoices", (int32_t) settings.maxVoices.load());
    for (size_t i = 0; i < std::size (switches); ++i)
        data.add (switchKeys[i], (settings.*switches[i]).load());
    return makeOkDataReply (data.toVar());
}

NativeReply setSettings (SynthProcessor& processor, const juce::DynamicObject& args)
{
    auto& settings = processor.engine().performance;
    // A key that is present counts, whatever its value: null reads as 0 (one voice) or false.
    if (args.hasProperty ("maxVoices"))
    {
        const int voices = readLimitedInt (args.getProperty ("maxVoices"), PerformanceSettings::minVoices,
                                           PerformanceSettings::maxVoiceLimit);
        // The voice manager takes the limited number, and the setting keeps the same one:
        // getSettings reports the setting, getMetrics the voice manager's limit, and the two would
        // disagree if only one were changed.
        processor.engine().voiceManager.setVoiceLimit (voices);
        settings.maxVoices.store (voices);
    }
    // Switches whose keys are absent keep their state, so the page can send just the one it
    // changes.
    for (size_t i = 0; i < std::size (switches); ++i)
        if (args.hasProperty (switchKeys[i]))
            (settings.*switches[i]).store (readFlagArg (args, switchKeys[i]));
    return makeOkReply();
}

NativeReply getMetrics (SynthProcessor& processor, const NativeArgs&)
{
    // Computed once, so the times and the percentages below describe the same set of measurements.
    const auto stats = processor.engine().blockTiming.computeStats();
    JsonObjectWriter data;
    data.add ("meanMs", juce::var (stats.meanMs))
        .add ("p50Ms", juce::var (stats.p50Ms))
        .add ("p95Ms", juce::var (stats.p95Ms))
        .add ("p99Ms", juce::var (stats.p99Ms))
        .add ("worstMs", juce::var (stats.worstMs))
        .add ("xrunCount", (int32_t) stats.overBudgetCount)
        .add ("sampleCount", (int32_t) stats.sampleCount)
        .add ("totalBlocks", (int32_t) stats.blockCount)
        .add ("bufferDeadlineMs", juce::var (stats.budgetMs))
        .add ("activeVoices", (int32_t) processor.engine().voiceManager.countPublishedActiveVoices())
        .add ("maxVoices", (int32_t) processor.engine().voiceManager.getVoiceLimit());
    // Without a known time budget there is nothing to divide by, so the percentage keys are left
    // out of the reply altogether.
    if (stats.budgetMs > 0.0)
    {
        // The share of the budget a block used: 2.5 ms of a 10 ms budget gives 25, and a block
        // that overran gives more than 100.
        const auto percent = [&stats] (double ms) { return juce::var (ms * 100.0 / stats.budgetMs); };
        data.add ("meanPct", percent (stats.meanMs))
            .add ("p95Pct", percent (stats.p95Ms))
            .add ("p99Pct", percent (stats.p99Ms))
            .add ("worstPct", percent (stats.worstMs));
    }
    return makeOkDataReply (data.toVar());
}

NativeReply resetMetrics (SynthProcessor& processor, const NativeArgs&)
{
    processor.engine().blockTiming.reset();
    return makeOkReply();
}
} // namespace

void addPerformanceFunctions (NativeFunctionRegistry& table)
{
    // The three functions that read no arguments are registered directly, so they also answer a
    // call without an argument object; only the setter needs the wrapper.
    table.add ("getPerformanceSettings", NativeWrapperKind::Plain, getSettings);
    table.add ("setPerformanceSettings", NativeWrapperKind::Plain, makeArgumentsHandler (setSettings));
    table.add ("getPerformanceMetrics", NativeWrapperKind::Plain, getMetrics);
    table.add ("resetPerformanceMetrics", NativeWrapperKind::Plain, resetMetrics);
}
} // namespace lumivarex

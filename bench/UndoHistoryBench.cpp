#include <benchmark/benchmark.h>

#include "engine/SynthProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>

using namespace lumivarex;

namespace
{
// A minute of automation at the parameter tree's fastest flush (50 per second) in which
// `movingParams` parameters change before every flush. Reports the undo history's stored units
// (the manager counts each recorded value change by its action's size in bytes) at the end, the
// units of one action, and how many transactions' worth of actions that is.
void undoHistoryUnderAutomation (benchmark::State& state, int movingParams)
{
    static juce::ScopedJuceInitialiser_GUI juceInit;
    ::setenv ("LUMIVAREX_BLANK_INIT", "1", 1);
    auto processor = std::make_unique<SynthProcessor>();
    auto& tree = processor->parameters;
    auto& history = processor->undoManager;

    juce::Array<juce::RangedAudioParameter*> moving;
    for (auto* p : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && moving.size() < movingParams)
            moving.add (ranged);

    constexpr int flushes = 60 * 50;
    int unitsPerAction = 0;
    for (auto _ : state)
    {
        history.clearUndoHistory();
        for (int f = 0; f < flushes; ++f)
        {
            for (int i = 0; i < moving.size(); ++i)
                moving[i]->setValueNotifyingHost ((float) ((f + i) % 100) / 100.0f);
            tree.copyState();
            history.dispatchPendingMessages();
            if (unitsPerAction == 0)
                unitsPerAction = history.getNumberOfUnitsTakenUpByStoredCommands() / juce::jmax (1, moving.size());
        }
    }

    const int units = history.getNumberOfUnitsTakenUpByStoredCommands();
    state.counters["storedUnits"] = units;
    state.counters["unitsPerAction"] = unitsPerAction;
    state.counters["actionsKept"] = unitsPerAction > 0 ? units / unitsPerAction : 0;
}
} // namespace

BENCHMARK_CAPTURE (undoHistoryUnderAutomation, oneParameter, 1)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK_CAPTURE (undoHistoryUnderAutomation, twoParameters, 2)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK_CAPTURE (undoHistoryUnderAutomation, allParameters, 179)->Unit (benchmark::kMillisecond)->Iterations (1);

#include <benchmark/benchmark.h>

#include "engine/SynthProcessor.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <optional>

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

// One edit of a node's value, as a knob turn or a page call makes it, in a patch of
// `nodesPerChain` Filters after each of the eight oscillators; `recorded`: inside an edit of the
// undo history, which takes the patch before and after, compares them and keeps the step. The
// two runs side by side give what the history adds to an edit, and the units its one step keeps.
void nodeValueEdit (benchmark::State& state, int nodesPerChain, bool recorded)
{
    static juce::ScopedJuceInitialiser_GUI juceInit;
    ::setenv ("LUMIVAREX_BLANK_INIT", "1", 1);
    auto processor = std::make_unique<SynthProcessor>();
    auto& model = processor->model();
    {
        const ChainEditSession session (model, { NodeType::Filter });
        for (int o = 0; o < numOscillators; ++o)
        {
            auto chain = std::make_unique<NodeChain> (getEmptyNodeChain());
            for (int k = 0; k < nodesPerChain; ++k)
                chain->nodes[chain->nodeCount++] = makeNewChainNode (NodeType::Filter);
            commitChainEdit (model, o, *chain);
        }
    }
    processor->undoManager.clearUndoHistory();

    int n = 0;
    for (auto _ : state)
    {
        std::optional<EditHistory::Edit> edit;
        if (recorded)
            edit.emplace (processor->undoHistory);
        const ChainEditSession session (model);
        auto& chain = getChainForEdit (model, 0);
        chain.nodes[0].p[0] = 200.0f + (float) (n++ % 1000);
        commitChainEdit (model, 0, chain);
    }
    state.counters["storedUnits"] = processor->undoManager.getNumberOfUnitsTakenUpByStoredCommands();
}
} // namespace

BENCHMARK_CAPTURE (nodeValueEdit, bare8PerChain, 8, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (nodeValueEdit, recorded8PerChain, 8, true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (nodeValueEdit, bare32PerChain, 32, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (nodeValueEdit, recorded32PerChain, 32, true)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (undoHistoryUnderAutomation, oneParameter, 1)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK_CAPTURE (undoHistoryUnderAutomation, twoParameters, 2)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK_CAPTURE (undoHistoryUnderAutomation, allParameters, 179)->Unit (benchmark::kMillisecond)->Iterations (1);

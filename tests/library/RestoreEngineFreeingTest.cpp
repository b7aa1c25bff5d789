// A restore of a light state over heavy engines frees the old engines once it has handed the new
// state over, not while it holds the edit lock that edits and the host's other calls wait for.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/AllocationCounter.h"
#include "support/NodeFamilies.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumivarex
{
namespace
{
// Notes the heap when the restore hands the host's parameters their values, which it does under
// the edit lock after it has let the old engines go.
struct HeapWhenParametersChange final : juce::AudioProcessorValueTreeState::Listener
{
    std::optional<double> heap;
    void parameterChanged (const juce::String&, float) override
    {
        if (! heap)
            heap = test::heapBytesInUse();
    }
};

TEST (RestoreEngineFreeing, TheOldEnginesAreFreedAfterTheRestoreHasHandedItsStateOver)
{
    juce::MemoryBlock light;
    {
        test::ProcessorRig source (48000.0, 512);
        source.setParameter ("amp_level", 0.3f);
        source->getStateInformation (light);
    }

    struct Case
    {
        const char* name;
        NodeRecord (*make)();
        bool inTheRack;
    };
    // Tens of megabytes each, far more than the restore itself holds for a moment.
    const Case cases[] = { { "Duzorirarove - G in every master slot", makeModulatedFdnReverbGNode, true },
                           { "two Zadizad Shimmer - G in a voice chain", makeShimmerGNode, false },
                           { "two Rovivivid - G in a voice chain", makeNoiseTailReverbGNode, false } };
    for (const auto& [name, make, inTheRack] : cases)
    {
        SCOPED_TRACE (name);
        test::ProcessorRig rig (48000.0, 512, inTheRack);
        const double empty = test::heapBytesInUse();
        if (inTheRack)
        {
            NodeRecord slots[numMasterFxSlots];
            for (auto& s : slots)
                s = make();
            setMasterFxSlots (rig->model(), numMasterFxSlots, slots);
        }
        else
            test::placeVoiceChainPatch (rig, { make(), make() });
        rig.render();
        const double heavy = test::heapBytesInUse();
        ASSERT_GT (heavy - empty, 30.0e6) << "the engines are not heavy";

        HeapWhenParametersChange probe;
        rig->parameters.addParameterListener ("amp_level", &probe);
        rig->setStateInformation (light.getData(), (int) light.getSize());
        rig->parameters.removeParameterListener ("amp_level", &probe);
        const double after = test::heapBytesInUse();

        ASSERT_TRUE (probe.heap.has_value()) << "the restore changed no parameter";
        EXPECT_LT (after - empty, 0.25 * (heavy - empty)) << "the old engines are not freed";
        EXPECT_GT (*probe.heap - after, 0.75 * (heavy - after)) << "the old engines were freed during the restore's hand-over";
    }
}
} // namespace
} // namespace lumivarex

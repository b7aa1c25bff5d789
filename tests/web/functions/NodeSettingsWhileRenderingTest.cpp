// Node settings edited from the page while the host's audio thread renders and while the host
// restores states on a thread of its own: nodes in a voice chain, the master rack and an FX Split
// branch of the rack, edited call after call. Run it under ThreadSanitizer
// (scripts/sanitize.sh thread 'NodeSettingsWhileRendering.*') to see that neither the audio
// thread nor a restore ever meets a node while the page's edit writes it.

#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "support/JsonInspection.h"
#include "support/NodeFamilies.h"
#include "support/NodeSettingsPage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumivarex
{
namespace
{
using namespace test;

TEST (NodeSettingsWhileRendering, EditsReachTheAudioThreadWholeWherever)
{
    NodeSettingsPage page;
    placeNodes (page, NodePlace::voiceChain, { makeEqualizerZNode(), makeMaximizerZNode(), makeTwinDelayGNode() });
    page.setChain (masterRackChainIndex, { makeVintageLimiterZNode(), makeFxSplitNode() });
    const int branch = makeSplitBranchIndex (masterRackChainIndex, 1, 0);
    page.setChain (branch, { makeTapeEchoGNode(), makePsycheDelayGNode() });

    struct Edit
    {
        const char* function;
        int oscIdx;
        int nodeIdx;
        const char* key;
        double lo, hi;
    };
    const Edit edits[] {
        { "eqzSetOutputGain", 0, 0, "gainDb", -12.0, 6.0 },
        { "maxzSetThreshold", 0, 1, "db", -20.0, 0.0 },
        { "tdlySetTimeLeft", 0, 2, "msOrDiv", 10.0, 900.0 },
        { "tdlySetMix", 0, 2, "value", 0.0, 1.0 },
        { "vlimSetCeiling", masterRackChainIndex, 0, "db", -12.0, 0.0 },
        { "tapeSetFeedback", branch, 0, "value", 0.0, 0.95 },
        { "pdlySetPitchSemis", branch, 1, "value", -12.0, 12.0 },
    };

    BackgroundAudio audio (*page, page.block);
    int calls = 0;
    // At least a few hundred edits, and long enough for the audio thread to render between them.
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    while (calls < 300 || (juce::Time::getMillisecondCounter() < until && audio.blocks.load() < 50))
    {
        const auto& e = edits[(size_t) calls % std::size (edits)];
        const double t = (calls * 0.37) - std::floor (calls * 0.37);
        auto* args = new juce::DynamicObject();
        args->setProperty ("oscIdx", e.oscIdx);
        args->setProperty ("nodeIdx", e.nodeIdx);
        args->setProperty (e.key, e.lo + t * (e.hi - e.lo));
        const auto reply = page.call (e.function, NativeArgs { juce::var (args) });
        ASSERT_TRUE (isOkReply (reply)) << e.function << " " << oneLineJson (reply);
        ++calls;
    }
    audio.stop();

    EXPECT_GT (audio.blocks.load(), 10);
    EXPECT_EQ (audio.badBlocks.load(), 0);
    // Every edit went back into its own chain, which kept its nodes.
    EXPECT_EQ (page->model().chains[0].nodeCount, 3);
    EXPECT_EQ (page->model().masterFxSlots.slotCount, 2);
    EXPECT_EQ (findSplitRack (page->model(), page->model().masterFxSlots.slots[1].id).nodeCount[0], 2);
}
juce::MemoryBlock stateOf (SynthProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Restores replace the chains the page edits; each call's copy, change and commit take their turn
// with them, so no call commits a copy that a restore has replaced in the meantime.
TEST (NodeSettingsWhileRendering, RestoresOnAHostThreadTakeTurnsWithThePage)
{
    juce::MemoryBlock states[2];
    for (int s = 0; s < 2; ++s)
    {
        NodeSettingsPage source;
        std::vector<NodeRecord> chain { makeTwinDelayGNode() };
        std::vector<NodeRecord> rack { makeVintageLimiterZNode() };
        if (s == 1)
        {
            chain.push_back (makeMaximizerZNode());
            rack.push_back (makeTapeEchoGNode());
        }
        placeNodes (source, NodePlace::voiceChain, chain);
        source.setChain (masterRackChainIndex, rack);
        states[s] = stateOf (*source);
    }

    NodeSettingsPage page;
    BackgroundAudio audio (*page, page.block);
    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };
    std::thread host ([&]
    {
        while (! stop.load())
        {
            const auto& state = states[restores.load() % 2];
            page->setStateInformation (state.getData(), (int) state.getSize());
            restores.fetch_add (1);
        }
    });

    int calls = 0;
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    while (juce::Time::getMillisecondCounter() < until || restores.load() < 6)
    {
        // Before the first restore the chains are empty; after it every state holds both nodes.
        const bool restored = restores.load() > 0;
        const auto mix = page.call ("tdlySetMix", argumentsAt (R"({"value": 0.25})", 0, 0));
        const auto ceiling = page.call ("vlimSetCeiling", argumentsAt (R"({"db": -3})", masterRackChainIndex, 0));
        if (restored)
        {
            ASSERT_TRUE (isOkReply (mix)) << oneLineJson (mix);
            ASSERT_TRUE (isOkReply (ceiling)) << oneLineJson (ceiling);
        }
        ++calls;
    }
    stop.store (true);
    host.join();
    audio.stop();

    EXPECT_GT (calls, 5);
    EXPECT_EQ (audio.badBlocks.load(), 0);
    const int count = page->model().chains[0].nodeCount;
    EXPECT_TRUE (count == 1 || count == 2) << count;
}
} // namespace
} // namespace lumivarex

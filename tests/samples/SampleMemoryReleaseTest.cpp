// A sample that leaves its place (cleared, replaced, restored away or removed with its node) gives
// its memory back to the sample memory budget once no note plays it any more and the message loop
// has run, so that a load fitting only in the room it freed goes in. (At 4 MiB a cleared 2.4 MB
// sample stayed charged until its node went, and a 3.0 MB pick into its place was refused.)

#include "engine/SynthProcessor.h"
#include "graph/NodeIds.h"
#include "support/AllocationCounter.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/PluginTestSupport.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumivarex
{
namespace
{
using namespace test;

constexpr int64_t budgetLimit = int64_t { 4 } << 20;
constexpr int64_t bytesPerFrame = 2 * sizeof (float);   // stereo, decoded at the rig's 48 kHz
constexpr int firstFrames = 300000;                      // 2.4 MB
constexpr int nextFrames = 375000;                       // 3.0 MB: fits only once the first is gone
constexpr int smallFrames = 50000;                       // 0.4 MB

struct Place
{
    const char* name;
    const char* kind;   // as the browser picks for it
    int typeId;
    const char* at;     // the place beside "nodeIdx"
    const char* clear;
    const char* audition;
};

const Place places[] = {
    { "rack cell", "rack", 22, "\"cellIdx\": 0", "sampleRackClearCell", "sampleRackPreviewCell" },
    { "instrument", "instrument", 23, "", "sampleInstrumentClearSample", "sampleInstrumentPreview" },
    { "drum piece", "drums", 46, "\"piece\": 0, \"sampleSlot\": 0", "drumsClearSample", "drumsPreviewPiece" },
};

enum class Leaving
{
    cleared,
    replaced,
    restoredAway,
    removed
};

struct Way
{
    const char* name;
    Leaving how;
    bool playing;   // a note plays the sample when it leaves
};

const Way ways[] = {
    { "cleared", Leaving::cleared, false },
    { "cleared while a note plays it", Leaving::cleared, true },
    { "replaced while a note plays it", Leaving::replaced, true },
    { "restored away while a note plays it", Leaving::restoredAway, true },
    { "removed with its node while a note plays it", Leaving::removed, true },
};

// The place's node, the chain's only one, added where the oscillator reaches the output; a drum
// kit's 8 outputs reach it too.
void addNode (FunctionPage& rig, const Place& place)
{
    ASSERT_TRUE (isOkReply (rig.call ("chainAddNode", "{\"typeId\": " + juce::String (place.typeId) + "}")));
    if (juce::String (place.kind) != "drums")
        return;
    for (int port = 0; port < DrumKit::numPieces; ++port)
    {
        GraphEdge e;
        e.fromId = makeChainNodeId (0, 0);
        e.fromPort = port;
        e.toId = masterOutNodeId;
        rig->model().graphModel.addEdge (e);
    }
    rig->model().compileGraphPlan();
}

juce::String argsOf (const Place& place, const juce::String& more = {})
{
    juce::String json = "{\"nodeIdx\": 0";
    if (juce::String (place.at).isNotEmpty())
        json << ", " << place.at;
    if (more.isNotEmpty())
        json << ", " << more;
    return json + "}";
}

float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    return peak;
}

TEST (SampleMemoryRelease, ASampleThatLeavesItsPlaceGivesItsMemoryBack)
{
    clearTestHome();
    const auto root = getTestHome().getChildFile ("Samples");
    const auto fileOf = [&] (const char* name, int frames)
    {
        return writeAudioFile (root.getChildFile (name), { ".wav", 2, 48000.0, frames, 16 });
    };
    const auto first = fileOf ("a.wav", firstFrames), next = fileOf ("b.wav", nextFrames), small = fileOf ("c.wav", smallFrames);
    const auto pickArgs = [] (const Place& place, const juce::File& file)
    {
        return argsOf (place, "\"kind\": \"" + juce::String (place.kind) + "\", \"path\": " + juce::JSON::toString (file.getFullPathName()));
    };

    for (const auto& place : places)
    {
        for (const auto& way : ways)
        {
            SCOPED_TRACE (juce::String (place.name) + " " + way.name);
            FunctionPage rig;
            auto& model = rig->model();
            auto& budget = model.sampleMemoryBudget;
            budget.setLimit (budgetLimit);
            addNode (rig, place);
            ASSERT_FALSE (HasFatalFailure());
            ASSERT_TRUE (isOkReply (rig.call ("sampleBrowserSetRoot", oneLineJson (makeJsonObject ({ { "rootPath", root.getFullPathName() } })))));
            juce::MemoryBlock withoutSample;
            rig->getStateInformation (withoutSample);
            const auto before = budget.getUsed();

            const auto pick = [&] (const juce::File& file) { return rig.call ("sampleBrowserSelectForNode", pickArgs (place, file)); };
            ASSERT_TRUE (isOkReply (pick (first)));
            ASSERT_EQ (budget.getUsed(), before + firstFrames * bytesPerFrame);

            if (way.playing)
            {
                ASSERT_TRUE (isOkReply (rig.call (place.audition, argsOf (place))));
                float peak = 0.0f;
                for (int i = 0; i < 8; ++i)
                {
                    rig.render();
                    peak = std::max (peak, peakOf (rig.buffer));
                }
                ASSERT_GT (peak, 0.05f) << "no note plays the sample";
            }

            switch (way.how)
            {
                case Leaving::cleared: ASSERT_TRUE (isOkReply (rig.call (place.clear, argsOf (place)))); break;
                case Leaving::replaced: ASSERT_TRUE (isOkReply (pick (small))); break;
                case Leaving::restoredAway: rig->setStateInformation (withoutSample.getData(), (int) withoutSample.getSize()); break;
                case Leaving::removed: ASSERT_TRUE (isOkReply (rig.call ("chainRemoveNode", "{\"nodeIdx\": 0}"))); break;
            }
            rig.waitForSampleLoads();

            // Longer than the sample: a note still playing it ends. Its audio is let go of off the
            // audio thread.
            {
                const ScopedAllocationCounter audioThread;
                for (int i = 0; i < (int) std::ceil (1.1 * firstFrames / rig.block); ++i)
                    rig.render();
                EXPECT_EQ (audioThread.releases(), 0u) << "the audio thread freed memory";
                EXPECT_EQ (audioThread.allocations(), 0u) << "the audio thread allocated";
            }
            // The message loop, until the charge is back (at once, when nothing lets it go).
            const auto left = way.how == Leaving::replaced ? smallFrames * bytesPerFrame : 0;
            pumpMessagesUntil ([&] { return budget.getUsed() == before + left; }, 10000);
            EXPECT_EQ (budget.getUsed(), before + left) << "the sample that left still holds its memory";

            if (way.how == Leaving::removed)
                addNode (rig, place);
            const auto reply = pick (next);
            EXPECT_TRUE (isOkReply (reply)) << replyError (reply);
            EXPECT_EQ (budget.getUsed(), before + nextFrames * bytesPerFrame);
        }
    }
    clearTestHome();
}
} // namespace
} // namespace lumivarex

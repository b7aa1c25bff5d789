/*
 * Checks how parameter changes reach the page as "state/params" events. The bridge stores changes
 * as they happen and timerCallback sends them as one patch, so the tests write first, tick by hand
 * and then read what the recording page received. tickPatches does the tick and empties the
 * recorder afterwards, so each call shows only what is new. Oscillator flags sent through
 * emitOscEnabledParam take another path: they go out at once unless a batch is open, and then wait
 * for flushParamPatch.
 */
#include "engine/ParamDefs.h"
#include "support/AllocationCounter.h"
#include "support/WebPageRecorder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace lumivarex
{
namespace
{
class ParameterEvents : public ::testing::Test
{
protected:
    test::WebEditorRig rig;

    void SetUp() override
    {
        rig.open();
        // The first tick sends the visible oscillator count; start from a quiet bridge.
        rig.bridge().timerCallback();
        rig.page.clear();
    }

    juce::RangedAudioParameter& parameter (const char* id) const
    {
        auto* p = rig.processor->parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // Each patch of the tick as (id, value) pairs in the order of its properties.
    std::vector<std::vector<std::pair<juce::String, double>>> tickPatches()
    {
        rig.bridge().timerCallback();
        std::vector<std::vector<std::pair<juce::String, double>>> patches;
        for (const auto& event : rig.page.events ("state/params"))
        {
            // Added before the payload is looked at, so an event without a patch object still
            // counts as an empty list and the result has one list per event.
            auto& patch = patches.emplace_back();
            if (auto* object = event.payload["patch"].getDynamicObject())
                for (const auto& property : object->getProperties())
                    patch.emplace_back (property.name.toString(), (double) property.value);
        }
        rig.page.clear();
        return patches;
    }
};

TEST_F (ParameterEvents, ManyChangesBetweenTicksMakeOnePatchInIdOrder)
{
    for (int i = 0; i < 200; ++i)
        parameter ("osc_1_level").setValueNotifyingHost ((float) i / 400.0f);
    // These are written after the oscillator level although their ids sort before it, so the order
    // of writing cannot produce the order expected below.
    parameter ("flt_1_cutoff").setValueNotifyingHost (0.3f);
    parameter ("amp_level").setValueNotifyingHost (0.7f);

    const auto patches = tickPatches();
    ASSERT_EQ (patches.size(), 1u);
    // The values as the parameters hold them, so a parameter's own steps do not matter.
    const std::vector<std::pair<juce::String, double>> expected { { "amp_level", (double) parameter ("amp_level").getValue() },
                                                                  { "flt_1_cutoff", (double) parameter ("flt_1_cutoff").getValue() },
                                                                  { "osc_1_level", (double) parameter ("osc_1_level").getValue() } };
    // Only the last of the 200 writes may show, 199 / 400 = 0.4975. The margin leaves room for the
    // parameter's steps.
    EXPECT_NEAR (expected[2].second, 199.0 / 400.0, 0.01);
    EXPECT_EQ (patches[0], expected);

    // The first tick took the stored changes, so a second one without new writes has no patch to
    // send.
    EXPECT_TRUE (tickPatches().empty());
}

TEST_F (ParameterEvents, ValuesAreNormalisedWhateverTheUnit)
{
    auto& cutoff = parameter ("flt_1_cutoff");
    cutoff.setValueNotifyingHost (1.0f);
    // at() throws if no patch came, which fails the test instead of reading past the end of an
    // empty list.
    EXPECT_EQ (tickPatches().at (0).at (0), std::make_pair (juce::String ("flt_1_cutoff"), 1.0));
    cutoff.setValueNotifyingHost (0.0f);
    EXPECT_EQ (tickPatches().at (0).at (0), std::make_pair (juce::String ("flt_1_cutoff"), 0.0));
}

TEST_F (ParameterEvents, EveryParameterIsListenedTo)
{
    const auto& defs = getParamDefs();
    for (const auto& def : defs)
    {
        auto& p = parameter (def.id);
        // Goes to the far end of the range, from 0.3 to 1 or from 0.8 to 0, so the value really
        // changes. A small move could round back to the same step, and then there would be no
        // change to report.
        p.setValueNotifyingHost (p.getValue() < 0.5f ? 1.0f : 0.0f);
    }

    const auto patches = tickPatches();
    ASSERT_EQ (patches.size(), 1u);
    // The set drops repeated ids, so a size equal to the number of definitions leaves no room for
    // a missing or a foreign one.
    std::set<juce::String> ids;
    for (const auto& [id, value] : patches[0])
        ids.insert (id);
    EXPECT_EQ (ids.size(), defs.size());
    for (const auto& def : defs)
        EXPECT_EQ (ids.count (def.id), 1u) << def.id;
}

TEST_F (ParameterEvents, ChangesFromOtherThreadsArriveWithTheirLastValues)
{
    const char* ids[] = { "amp_level", "master_volume", "osc_2_pitch", "flt_1_cutoff" };

    // Writers hammer the parameters while the message thread ticks; whatever each tick took,
    // the last patch value seen per id must end as the value last written.
    std::vector<std::thread> writers;
    for (const char* id : ids)
    {
        // The parameter is looked up here, before the thread starts, so the writer holds only a
        // reference to it and uses neither the fixture nor the loop variable.
        writers.emplace_back ([&p = parameter (id)]
                              {
                                  for (int i = 0; i < 5000; ++i)
                                      p.setValueNotifyingHost ((float) (i % 1000) / 1000.0f);
                                  // 0.125 is a power of two and exact as float and as double, so
                                  // the check at the end can compare without a margin.
                                  p.setValueNotifyingHost (0.125f);
                              });
    }

    // Only the test's own thread reads and writes this map, so it needs no lock.
    std::map<juce::String, double> lastSeen;
    auto collect = [&]
    {
        for (const auto& patch : tickPatches())
            for (const auto& [id, value] : patch)
                lastSeen[id] = value;
    };
    for (int tick = 0; tick < 50; ++tick)
        collect();
    // The writers may outlast the 50 ticks. Joining them before the last collect makes sure their
    // final value is stored by then; the other way round it could still be waiting in the bridge.
    for (auto& writer : writers)
        writer.join();
    collect();

    for (const char* id : ids)
        EXPECT_EQ (lastSeen[id], 0.125) << id;
}

TEST_F (ParameterEvents, StoringAChangeAllocatesNothing)
{
    // As the tree calls it: with the parameter's own id text.
    auto& bridge = rig.bridge();
    // Built before the counter starts, because making the strings allocates memory that would be
    // counted.
    juce::StringArray ids;
    for (const auto& def : getParamDefs())
        ids.add (def.id);

    test::ScopedAllocationCounter counter;
    for (int i = 0; i < 1000; ++i)
        bridge.parameterChanged (ids[i % ids.size()], 0.5f);
    EXPECT_EQ (counter.count(), 0u);
}

TEST_F (ParameterEvents, AnIdOutsideTheTreeKeepsItsValueInOrder)
{
    // No parameter has these ids, so there is no range to normalise by: 2.5 and -1 must pass
    // unchanged, sorted in among the known ids.
    rig.bridge().parameterChanged ("zz_extra", 2.5f);
    rig.bridge().parameterChanged ("a_extra", -1.0f);
    parameter ("amp_level").setValueNotifyingHost (0.5f);

    const std::vector<std::pair<juce::String, double>> expected { { "a_extra", -1.0 }, { "amp_level", 0.5 }, { "zz_extra", 2.5 } };
    EXPECT_EQ (tickPatches().at (0), expected);
}

TEST_F (ParameterEvents, OscillatorFlagsGoAloneOutsideABatch)
{
    // Oscillators are counted from 0 here but from 1 in their ids, so index 2 is sent as
    // osc_3_enabled. The event carries one paramId and value instead of a patch.
    rig.processor->model().setOscEnabled (2, true);
    rig.bridge().emitOscEnabledParam (2);
    const auto sent = rig.page.events ("state/params");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].payload["paramId"].toString(), "osc_3_enabled");
    EXPECT_EQ ((double) sent[0].payload["value"], 1.0);

    rig.page.clear();
    // The indices just outside the eight oscillators are ignored: no message goes out now, and
    // nothing is stored for the next tick.
    for (int outside : { -1, 8 })
        rig.bridge().emitOscEnabledParam (outside);
    EXPECT_TRUE (rig.page.messages().empty());
    EXPECT_TRUE (tickPatches().empty());
}

TEST_F (ParameterEvents, AnEmptyFlushSendsNothingButEndsTheBatch)
{
    // With a batch open the flag is held back, and the flush sends it.
    rig.bridge().openParamBatch();
    rig.bridge().emitOscEnabledParam (0);
    EXPECT_TRUE (rig.page.messages().empty());

    rig.bridge().flushParamPatch();
    EXPECT_EQ (rig.page.events ("state/params").size(), 1u);

    rig.page.clear();
    // The second batch has nothing to send, yet the flush must still close it, or later flags
    // would go on being held back.
    rig.bridge().openParamBatch();
    rig.bridge().flushParamPatch();
    EXPECT_TRUE (rig.page.messages().empty());
    EXPECT_FALSE (rig.bridge().isBatchingParams());
}

TEST_F (ParameterEvents, VisibleOscillatorCountIsSentWhenItChanges)
{
    // The tick in SetUp has already sent the starting count, so what this tick sends is due to the
    // change to 3.
    rig.processor->model().visibleOscCount = 3;
    rig.bridge().timerCallback();
    const auto sent = rig.page.events ("state/visibleOscCount");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].json(), "{\"count\": 3}");
    EXPECT_EQ (rig.bridge().getLastVisibleOscCount(), 3);

    // The streams go out every tick; the count only when it changed.
    rig.page.clear();
    rig.bridge().timerCallback();
    EXPECT_TRUE (rig.page.events ("state/visibleOscCount").empty());
}

TEST_F (ParameterEvents, AHiddenPageMissesWhatWasTaken)
{
    rig.page.setVisible (false);
    parameter ("amp_level").setValueNotifyingHost (0.9f);
    // The tick takes the stored change even though the page gets nothing, so 0.9 is not sent late
    // once the page is visible again.
    EXPECT_TRUE (tickPatches().empty());

    rig.page.setVisible (true);
    EXPECT_TRUE (tickPatches().empty());
}

TEST_F (ParameterEvents, ChangesAfterTheWindowClosedGoNowhere)
{
    rig.close();
    parameter ("amp_level").setValueNotifyingHost (0.2f);
    rig.open();
    rig.page.clear();
    parameter ("amp_level").setValueNotifyingHost (0.4f);
    // 0.4 has no exact float, so the expected value is widened from 0.4f, about 0.400000006. The
    // plain double 0.4 would not be equal.
    EXPECT_EQ (tickPatches().at (0).at (0), std::make_pair (juce::String ("amp_level"), (double) 0.4f));
}
} // namespace
} // namespace lumivarex

/*
 * Runs page calls through each wrapper kind and checks what the page gets back, in which order and
 * at which moment. A call runs its handler at once, under the edit lock. Plain, echo and custom
 * functions also answer before the call returns, while refresh kinds leave events and reply to a
 * job that runs when the test pumps the message loop. Several tests use the gap between call and
 * pump to look at the page, fire a timer tick or close the editor. The rest covers registration by
 * name, test mode, and the reply and argument helpers.
 */
#include "support/TestEnvironment.h"
#include "support/WebPageRecorder.h"
#include "web/NativeReplies.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumivarex
{
namespace
{
using test::PageMessage;

juce::StringArray operator+ (juce::StringArray a, const juce::StringArray& b)
{
    a.addArray (b);
    return a;
}

// A sequence entry holds the event name without the oscillator, so all eight lines are the same.
// Which oscillator each one names is checked by a test of its own below.
juce::StringArray eachChain()
{
    juce::StringArray names;
    for (int osc = 0; osc < 8; ++osc)
        names.add ("event state/chain");
    return names;
}

// One params event, eight chains, the graph if asked for, then seven more: 17 entries with the
// graph and 16 without. Order matters, as the expected list is compared with the recorded sequence
// entry by entry.
juce::StringArray fullRefresh (bool withGraph)
{
    return juce::StringArray { "event state/params" } + eachChain() + (withGraph ? juce::StringArray { "event state/graph" } : juce::StringArray {})
           + juce::StringArray { "event state/visibleOscCount", "event state/presets", "event state/midiLearn", "event state/sampleRacks",
                                 "event state/sampleInstruments", "event state/drums", "event state/masterFx" };
}

void setNormalised (SynthProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (value);
}

// The page's calls land in these handlers; each counts its runs.
struct Handlers
{
    int runs = 0;

    // The returned function holds a pointer to this object, so the object has to live as long as
    // calls can still reach the table it was added to.
    NativeHandler ok()
    {
        return [this] (SynthProcessor&, const NativeArgs&) { ++runs; return makeOkReply(); };
    }

    NativeHandler failing()
    {
        return [this] (SynthProcessor&, const NativeArgs&) { ++runs; return makeErrorReply ("nope"); };
    }

    // Changes a parameter while it runs, as a preset load does.
    NativeHandler changingAmpLevel()
    {
        return [this] (SynthProcessor& p, const NativeArgs&)
        {
            ++runs;
            setNormalised (p, "amp_level", 0.25f);
            return makeOkReply();
        };
    }

    // Records whether another thread (a host restoring a state) could take the edit lock while
    // the handler runs.
    bool otherThreadGotEditLock = true;

    // Tries the lock from a second thread, since a re-entrant lock would let the thread that
    // already holds it in again and the answer would say nothing. tryEnter doesn't wait, so the
    // join can't hang while the caller holds the lock.
    static bool otherThreadTakes (SynthProcessor& p)
    {
        bool taken = false;
        std::thread other ([&]
                           {
                               taken = p.model().getEditLock().tryEnter();
                               if (taken)
                                   p.model().getEditLock().exit();
                           });
        other.join();
        return taken;
    }

    NativeHandler probingEditLock()
    {
        return [this] (SynthProcessor& p, const NativeArgs&)
        {
            ++runs;
            otherThreadGotEditLock = otherThreadTakes (p);
            return makeOkReply();
        };
    }

    // Sets an oscillator's flag from {"oscIdx", "enabled"}; fails, changing nothing, without both.
    NativeHandler settingOscEnabled()
    {
        return [this] (SynthProcessor& p, const NativeArgs& args)
        {
            ++runs;
            auto* object = firstArgObject (args);
            // A missing flag is refused before the index is looked at, so {"oscIdx": 5} fails and
            // leaves the oscillator as it was. The echo test uses this to get a failing call that
            // still names an oscillator.
            if (object == nullptr || ! object->hasProperty ("enabled"))
                return makeErrorReply ("missing args");
            const int osc = object->getProperty ("oscIdx");
            if (osc < 0 || osc > 7)
                return makeErrorReply ("oscIdx out of range");
            p.model().setOscEnabled (osc, object->getProperty ("enabled"));
            return makeOkReply();
        };
    }
};

class NativeWrappers : public ::testing::Test
{
protected:
    test::WebEditorRig rig;
    Handlers handlers;

    void SetUp() override
    {
        // refreshFailing and midiLearnEcho get handlers that fail, which shows that their events
        // go out whatever the handler answers. refreshWithGraph changes a parameter, which gives
        // the refresh something to put in its patch.
        rig.open ([this] (NativeFunctionRegistry& table)
                  {
                      table.add ("plain", NativeWrapperKind::Plain, handlers.ok());
                      table.addRefreshAll ("refreshWithGraph", true, handlers.changingAmpLevel());
                      table.addRefreshAll ("refreshNoGraph", false, handlers.ok());
                      table.addRefreshAll ("refreshFailing", true, handlers.failing());
                      table.add ("graphRefresh", NativeWrapperKind::RefreshGraph, handlers.ok());
                      table.add ("masterFxRefresh", NativeWrapperKind::RefreshMasterFx, handlers.ok());
                      table.add ("masterFxChainsRefresh", NativeWrapperKind::RefreshMasterFxAndChains, handlers.ok());
                      table.add ("midiLearnEcho", NativeWrapperKind::EchoMidiLearn, handlers.failing());
                      table.add ("oscSetEnabled", NativeWrapperKind::EchoOscEnabled, handlers.settingOscEnabled());
                      table.addCustom ("custom", [] (SynthProcessor&, WebBridge& bridge, const NativeArgs&, NativeCompletion done)
                                       {
                                           // A custom function decides its own order. Replying
                                           // before emitting is the reverse of what the refresh
                                           // and echo kinds do, so the sequence shows that nothing
                                           // reorders it.
                                           done (makeOkReply());
                                           bridge.emitMasterFxState();
                                       });
                  });
        // What opening the window sent is not what these tests look at.
        rig.page.clear();
    }
};

TEST_F (NativeWrappers, EachKindSendsItsEventsThenReplies)
{
    // Each sequence is taken twice, right after the call and after the loop has run. An empty
    // first list means the kind sends from a queued job; equal lists mean it finished within the
    // call.
    struct Case
    {
        const char* name;
        juce::StringArray beforeLoopRuns;   // what the page has when the call returns
        juce::StringArray afterLoopRuns;
    };

    const Case cases[] = {
        { "plain", { "reply plain" }, { "reply plain" } },
        { "refreshWithGraph", {}, fullRefresh (true) + juce::StringArray { "reply refreshWithGraph" } },
        { "refreshNoGraph", {}, fullRefresh (false) + juce::StringArray { "reply refreshNoGraph" } },
        { "refreshFailing", {}, fullRefresh (true) + juce::StringArray { "reply refreshFailing" } },
        { "graphRefresh", {}, juce::StringArray { "event state/graph" } + eachChain() + juce::StringArray { "event state/masterFx", "reply graphRefresh" } },
        { "masterFxRefresh", {}, { "event state/masterFx", "reply masterFxRefresh" } },
        { "masterFxChainsRefresh", {}, juce::StringArray { "event state/masterFx" } + eachChain() + juce::StringArray { "reply masterFxChainsRefresh" } },
        { "midiLearnEcho", { "event state/midiLearn", "reply midiLearnEcho" }, { "event state/midiLearn", "reply midiLearnEcho" } },
        { "custom", { "reply custom", "event state/masterFx" }, { "reply custom", "event state/masterFx" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rig.page.clear();
        rig.page.call (c.name, "{}");
        EXPECT_EQ (rig.page.sequence(), c.beforeLoopRuns);
        rig.page.pump();
        EXPECT_EQ (rig.page.sequence(), c.afterLoopRuns);
    }
}

TEST_F (NativeWrappers, HandlersOfEveryKindRunUnderTheEditLock)
{
    const NativeWrapperKind kinds[] = { NativeWrapperKind::Plain, NativeWrapperKind::RefreshGraph, NativeWrapperKind::RefreshMasterFx,
                                        NativeWrapperKind::RefreshMasterFxAndChains, NativeWrapperKind::EchoOscEnabled,
                                        NativeWrapperKind::EchoMidiLearn };
    for (auto kind : kinds)
    {
        Handlers probe;
        // Functions are handed over when the editor opens, so each kind needs a new editor to be
        // registered under the same name.
        rig.close();
        rig.open ([&] (NativeFunctionRegistry& table)
                  {
                      table.add ("probe", kind, probe.probingEditLock());
                      table.addRefreshAll ("probeAll", true, probe.probingEditLock());
                      table.addCustom ("probeCustom", [&] (SynthProcessor& p, WebBridge&, const NativeArgs&, NativeCompletion done)
                                       {
                                           probe.otherThreadGotEditLock = Handlers::otherThreadTakes (p);
                                           done (makeOkReply());
                                       });
                  });
        for (const char* name : { "probe", "probeAll", "probeCustom" })
        {
            // Reset to true before each call, so a handler that never ran fails the check just
            // like one that ran without the lock.
            probe.otherThreadGotEditLock = true;
            rig.page.call (name, juce::String ("{}"));
            // No pump is needed: the handler has run by the time the call returns, for the refresh
            // kinds too.
            EXPECT_FALSE (probe.otherThreadGotEditLock) << name << " kind " << (int) kind;
        }
    }
    // Between calls the lock is free again.
    EXPECT_TRUE (Handlers::otherThreadTakes (*rig.processor));
}

TEST_F (NativeWrappers, RefreshesNameTheOscillatorsInOrder)
{
    rig.page.call ("graphRefresh", "{}");
    rig.page.pump();
    const auto chains = rig.page.events ("state/chain");
    ASSERT_EQ (chains.size(), 8u);
    for (int osc = 0; osc < 8; ++osc)
        EXPECT_EQ ((int) chains[(size_t) osc].payload["oscIdx"], osc);
}

TEST_F (NativeWrappers, AFailedReplyArrivesAfterTheWholeRefresh)
{
    rig.page.call ("refreshFailing", "{}");
    rig.page.pump();
    const auto replies = rig.page.replies();
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (replies[0].json(), "{\"ok\": false, \"error\": \"nope\"}");
    // A failing handler doesn't cut the refresh short: 17 events and then the one reply.
    EXPECT_EQ (rig.page.sequence().size(), fullRefresh (true).size() + 1);
}

TEST_F (NativeWrappers, FullRefreshPatchHoldsTheFlagsAndTheHandlersChanges)
{
    rig.processor->model().setOscEnabled (2, false);
    rig.page.call ("refreshWithGraph", "{}");
    rig.page.pump();

    const auto params = rig.page.events ("state/params");
    // A single params event, because values are collected in a batch during the refresh and sent
    // as one patch.
    ASSERT_EQ (params.size(), 1u);
    auto* patch = params[0].payload["patch"].getDynamicObject();
    ASSERT_NE (patch, nullptr);

    // amp_level comes first because the handler sets it during the call, while the eight flags are
    // added later by the job.
    juce::StringArray expectedIds { "amp_level" };
    for (int osc = 1; osc <= 8; ++osc)
        expectedIds.add ("osc_" + juce::String (osc) + "_enabled");
    juce::StringArray ids;
    for (const auto& property : patch->getProperties())
        ids.add (property.name.toString());
    EXPECT_EQ (ids, expectedIds);
    EXPECT_DOUBLE_EQ ((double) patch->getProperty ("amp_level"), (double) 0.25f);
    EXPECT_EQ ((double) patch->getProperty ("osc_3_enabled"), 0.0);
    EXPECT_EQ ((double) patch->getProperty ("osc_1_enabled"), rig.processor->model().isOscEnabled (0) ? 1.0 : 0.0);
    EXPECT_FALSE (rig.bridge().isBatchingParams());
}

TEST_F (NativeWrappers, ValuesWaitingWhenARefreshStartsGoOutWithIt)
{
    // The handler of refreshNoGraph changes nothing, so master_volume can only reach the patch
    // because it was already waiting when the call came.
    setNormalised (*rig.processor, "master_volume", 0.5f);
    rig.page.call ("refreshNoGraph", "{}");
    rig.page.pump();

    const auto params = rig.page.events ("state/params");
    ASSERT_EQ (params.size(), 1u);
    EXPECT_DOUBLE_EQ ((double) params[0].payload["patch"]["master_volume"], 0.5);

    // Sent once: the next tick has nothing left to send.
    rig.page.clear();
    rig.bridge().timerCallback();
    EXPECT_TRUE (rig.page.events ("state/params").empty());
}

TEST_F (NativeWrappers, ATickBeforeTheJobClosesTheBatch)
{
    rig.page.call ("refreshWithGraph", "{}");
    // The tick falls between the call and its job. The handler has already set amp_level, so the
    // tick sends it as a patch and ends the batch early.
    rig.bridge().timerCallback();
    const auto tickParams = rig.page.events ("state/params");
    ASSERT_EQ (tickParams.size(), 1u);
    EXPECT_TRUE (tickParams[0].payload["patch"].hasProperty ("amp_level"));

    rig.page.clear();
    rig.page.pump();
    // The batch is closed, so the job's flags go out one by one.
    const auto flags = rig.page.events ("state/params");
    // Each flag now has its own event with a paramId instead of sharing one patch, and the order
    // still runs from oscillator 1 to 8.
    ASSERT_EQ (flags.size(), 8u);
    for (int osc = 0; osc < 8; ++osc)
        EXPECT_EQ (flags[(size_t) osc].payload["paramId"].toString(), "osc_" + juce::String (osc + 1) + "_enabled");
    EXPECT_EQ (rig.page.replies().size(), 1u);
}

TEST_F (NativeWrappers, AJobThatFindsTheBridgeGoneSendsNothing)
{
    for (const char* name : { "refreshWithGraph", "graphRefresh", "masterFxRefresh", "masterFxChainsRefresh" })
    {
        SCOPED_TRACE (name);
        rig.open ([this, name] (NativeFunctionRegistry& table)
                  {
                      table.addRefreshAll ("refreshWithGraph", true, handlers.ok());
                      table.add ("graphRefresh", NativeWrapperKind::RefreshGraph, handlers.ok());
                      table.add ("masterFxRefresh", NativeWrapperKind::RefreshMasterFx, handlers.ok());
                      table.add ("masterFxChainsRefresh", NativeWrapperKind::RefreshMasterFxAndChains, handlers.ok());
                  });
        rig.page.clear();
        const int runsBefore = handlers.runs;
        rig.page.call (name, "{}");
        // The call has queued its job and the editor goes away before it can run. The job has to
        // notice this when the pump reaches it, as it would otherwise emit through a bridge that
        // no longer exists.
        rig.close();
        rig.page.pump();
        // The handler's work isn't undone: it ran inside the call, before the close. Only the
        // events and the reply are lost.
        EXPECT_EQ (handlers.runs, runsBefore + 1);
        EXPECT_TRUE (rig.page.messages().empty()) << rig.page.sequence().joinIntoString (", ");
    }
}

TEST_F (NativeWrappers, OscEnabledEchoSendsTheNamedFlagBeforeTheReply)
{
    struct Case
    {
        const char* label;
        // Arguments are given as a list, not as text, which allows none at all or a first one that
        // isn't an object.
        NativeArgs args;
        const char* flagId;   // null: no flag
        double value;
        bool ok;
    };

    // Whether the call succeeds or not, the flag goes out with its current value.
    const Case cases[] = {
        { "index 3 on", { juce::JSON::parse ("{\"oscIdx\": 3, \"enabled\": true}") }, "osc_4_enabled", 1.0, true },
        { "index 2 off", { juce::JSON::parse ("{\"oscIdx\": 2, \"enabled\": false}") }, "osc_3_enabled", 0.0, true },
        { "index 5, failing", { juce::JSON::parse ("{\"oscIdx\": 5}") }, "osc_6_enabled", 1.0, false },
        { "index 6, failing", { juce::JSON::parse ("{\"oscIdx\": 6}") }, "osc_7_enabled", 0.0, false },
        { "index 9", { juce::JSON::parse ("{\"oscIdx\": 9, \"enabled\": true}") }, nullptr, 0.0, false },
        { "index -1", { juce::JSON::parse ("{\"oscIdx\": -1, \"enabled\": true}") }, nullptr, 0.0, false },
        { "empty object", { juce::JSON::parse ("{}") }, "osc_1_enabled", 1.0, false },
        { "no arguments", {}, nullptr, 0.0, false },
        { "a number", { juce::var (3) }, nullptr, 0.0, false },
        { "an array", { juce::JSON::parse ("[{\"oscIdx\": 1}]") }, nullptr, 0.0, false },
    };

    // The failing calls change nothing, so these settings decide what they report: 1 for index 5,
    // 0 for index 6 and 1 for the empty object, whose absent oscIdx reads as 0 and so names
    // osc_1_enabled.
    rig.processor->model().setOscEnabled (0, true);
    rig.processor->model().setOscEnabled (5, true);
    rig.processor->model().setOscEnabled (6, false);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        rig.page.clear();
        rig.page.call ("oscSetEnabled", c.args);

        // No flag is expected where no oscillator can be named: an index outside 0 to 7, or
        // arguments without an object first. The reply comes in each case.
        juce::StringArray expected;
        if (c.flagId != nullptr)
            expected.add ("event state/params");
        expected.add ("reply oscSetEnabled");
        EXPECT_EQ (rig.page.sequence(), expected);
        EXPECT_EQ ((bool) rig.page.replies().at (0).payload["ok"], c.ok);

        if (c.flagId != nullptr)
        {
            const auto flag = rig.page.events ("state/params").at (0);
            EXPECT_EQ (flag.payload["paramId"].toString(), c.flagId);
            EXPECT_TRUE (flag.payload["value"].isDouble());
            EXPECT_EQ ((double) flag.payload["value"], c.value);
        }
    }
}

TEST (NativeFunctionTable, NamesAreExactAndALaterEntryReplacesAnEarlierOne)
{
    test::WebEditorRig rig;
    int first = 0, second = 0;
    rig.open ([&] (NativeFunctionRegistry& table)
              {
                  table.add ("eqzSetBand", NativeWrapperKind::Plain, [&] (SynthProcessor&, const NativeArgs&) { ++first; return makeOkReply(); });
                  table.add ("eqzSetBand", NativeWrapperKind::Plain, [&] (SynthProcessor&, const NativeArgs&) { ++second; return makeOkReply(); });
              });

    EXPECT_TRUE (rig.page.hasFunction ("eqzSetBand"));
    EXPECT_FALSE (rig.page.hasFunction ("EqzSetBand"));
    EXPECT_FALSE (rig.page.hasFunction ("eqzsetband"));
    // The second add took the place of the first, so the page gets one function and not two with
    // the same name.
    EXPECT_EQ (rig.page.options()->nativeFunctions.size(), 1u);

    rig.page.call ("eqzSetBand", "{}");
    EXPECT_EQ (first, 0);
    EXPECT_EQ (second, 1);
}

TEST (NativeFunctionTable, TestModeFunctionsOnlyInTestMode)
{
    struct Case
    {
        std::optional<std::string> value;
        bool present;
    };
    // Only a leading 1 counts: "0" and "true" leave the mode off. Length matters as well, as
    // "1abcdef" with seven characters passes and "1abcdefg" with eight does not.
    const Case cases[] = {
        { std::nullopt, false }, { "", false }, { "0", false }, { "true", false },
        { "1", true },           { "1abcdef", true }, { "1abcdefg", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.value_or ("(unset)"));
        // Set before the editor opens, and declared before the rig so that it is still in force
        // while the rig is destroyed.
        test::ScopedEnvironment mode ("LUMIVAREX_TEST_MODE", c.value);
        test::WebEditorRig rig;
        rig.open ([] (NativeFunctionRegistry& table)
                  { table.add ("appInfo", NativeWrapperKind::Plain, [] (SynthProcessor&, const NativeArgs&) { return makeOkReply(); }); },
                  [] (NativeFunctionRegistry& table)
                  {
                      table.add ("testHarness/getState", NativeWrapperKind::Plain,
                                 [] (SynthProcessor&, const NativeArgs&) { return makeOkReply(); });
                  });
        EXPECT_TRUE (rig.page.hasFunction ("appInfo"));
        EXPECT_EQ (rig.page.hasFunction ("testHarness/getState"), c.present);
    }
}

TEST (NativeReplies, ShapesAndArgumentObject)
{
    EXPECT_EQ (juce::JSON::toString (makeOkReply(), true), "{\"ok\": true}");
    EXPECT_EQ (juce::JSON::toString (makeErrorReply ("missing args"), true), "{\"ok\": false, \"error\": \"missing args\"}");

    juce::var list (juce::Array<juce::var> { 1, 2 });
    // The reply refers to the same array as list, so a handler that goes on changing its data also
    // changes a reply it has already built.
    const auto reply = makeOkDataReply (list);
    EXPECT_EQ (juce::JSON::toString (reply, true), "{\"ok\": true, \"data\": [1, 2]}");
    list.append (3);   // shared, not copied
    EXPECT_EQ (reply["data"].size(), 3);

    auto object = juce::JSON::parse ("{\"oscIdx\": 1}");
    // Only an object in first place counts. The text "{}" isn't parsed, and an array holding an
    // object isn't unpacked.
    const std::pair<const char*, NativeArgs> noObject[] = {
        { "none", {} },
        { "number", { juce::var (4) } },
        { "string", { juce::var ("{}") } },
        { "array", { juce::JSON::parse ("[{}]") } },
        { "null", { juce::JSON::parse ("null") } },
        { "undefined", { juce::var() } },
        { "bool", { juce::var (true) } },
    };
    for (const auto& [label, args] : noObject)
        EXPECT_EQ (firstArgObject (args), nullptr) << label;

    // The very same object comes back, not a copy, so the pointer lasts only as long as something
    // still holds that object. The second argument is ignored.
    EXPECT_EQ (firstArgObject (NativeArgs { object, juce::var (2) }), object.getDynamicObject());
}
} // namespace
} // namespace lumivarex

// Hosts that call the built plug-in in orders VST3 does not allow but hosts use all the same: a
// preparation or a rate change while their audio thread is inside `process`, restores on two
// threads at once, restores while the editor opens and closes. A table of named orders and a
// seeded random sweep of them, each with the audio thread playing notes throughout: no block may
// hold a sample that is not a number, nothing may crash (run under AddressSanitizer, a write to
// freed or replaced engines is reported where it happens), and afterwards the instance plays its
// state at the right pitch.
//
// LUMIVAREX_CALL_ORDER_CASES sets the number of random cases, LUMIVAREX_CALL_ORDER_SEED the first
// seed (for long runs from a tool, and to repeat a case).

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "model/ChainEditing.h"
#include "platform/Environment.h"
#include "support/RawVst3Host.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#ifdef LUMIVAREX_VST3_BUNDLE

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumivarex
{
namespace
{
using namespace Steinberg;

// Oscillator 0 to "master-out" through the voice chain given (saved straight from the edited chain,
// no engines made), the master rack given, a short release: saved without a host.
juce::MemoryBlock stateWith (std::initializer_list<NodeRecord> chain, std::initializer_list<NodeRecord> masterRack)
{
    test::ProcessorRig rig (48000.0, 512, false);
    auto& p = *rig;
    if (chain.size() > 0)
    {
        auto& edited = getChainForEdit (p.model(), 0);
        edited.setNodeCount ((int) chain.size());
        int n = 0;
        for (const auto& record : chain)
        {
            edited.nodes[n] = record;
            edited.nodes[n].useMixPoint = false;
            ++n;
        }
        rig.edge ("osc-0", "chain-0-0");
        for (int i = 0; i + 1 < n; ++i)
            rig.edge ("chain-0-" + juce::String (i), "chain-0-" + juce::String (i + 1));
        rig.edge ("chain-0-" + juce::String (n - 1), "master-out");
    }
    else
    {
        rig.edge ("osc-0", "master-out");
    }
    NodeRecord slots[numMasterFxSlots];
    int count = 0;
    for (const auto& r : masterRack)
        slots[count++] = r;
    setMasterFxSlots (p.model(), count, slots);
    p.model().compileGraphPlan();
    rig.setParameter ("osc_1_phaseRand", 0.0f);
    rig.setParameter ("env_1_release", 0.01f);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

struct States
{
    // Reverbs in the voices and the master rack: the engines a rate change and a restore replace.
    juce::MemoryBlock reverbs = stateWith ({ makeReverbKNode ({ 0.5f, 0.5f, 0.3f }) }, { makeReverbKNode ({ 0.4f, 0.5f, 0.3f }) });
    // Delays in the voices and a look-ahead maximizer in the master rack (a latency).
    juce::MemoryBlock delays = stateWith ({ makeDelayKNode(), makeGainNode ({ 0.8f }) }, { makeMaximizerZNode() });
    // The oscillator alone, for the sound afterwards.
    juce::MemoryBlock plain = stateWith ({}, {});
};

const States& states()
{
    static const States s;
    return s;
}

// A component handler that takes every restart and counts them.
class CountingHandler final : public test::RawComponentHandler
{
public:
    std::atomic<int> restarts { 0 };

    tresult PLUGIN_API restartComponent (int32) override
    {
        ++restarts;
        return kResultOk;
    }
};

// What a host's thread does to the instance.
enum class Call
{
    setup,        // setupProcessing at another rate and block size, active and processing
    reactivate,   // setActive (false), setupProcessing, setActive (true), the audio thread running on
    restore,      // the component's setState, then (on the UI thread) the controller's setComponentState
    save,         // the component's getState
    editor        // the editor made and let go (createView, release)
};

struct Step
{
    Call call;
    int variant = 0;   // the rate and block of a setup, the state of a restore
};

using Steps = std::vector<Step>;

const char* callName (Call c)
{
    switch (c)
    {
        case Call::setup:      return "setup";
        case Call::reactivate: return "reactivate";
        case Call::restore:    return "restore";
        case Call::save:       return "save";
        case Call::editor:     return "editor";
    }
    return "?";
}

constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0, 22050.0 };
constexpr int blocks[] = { 512, 64, 1024, 256, 480 };

// One instance, active and processing at 48 kHz in blocks of 512, its audio thread playing a new
// note every few blocks from construction until stopAudio.
class CallOrderHost
{
public:
    CallOrderHost() : plugin (juce::File (LUMIVAREX_VST3_BUNDLE), &handler)
    {
        if (! plugin.error.isEmpty())
            return;
        processor = FUnknownPtr<Vst::IAudioProcessor> (plugin.component);
        processing = std::make_unique<test::RawVst3Processing> (plugin, 48000.0, 512);
        if (! processing->error.isEmpty())
            return;
        audio = std::thread ([this] { runAudio(); });
    }

    ~CallOrderHost()
    {
        stopAudio();
        processing.reset();
    }

    juce::String error() const { return plugin.error.isNotEmpty() ? plugin.error : processing != nullptr ? processing->error : "no processing"; }
    bool ready() const { return plugin.error.isEmpty() && processing != nullptr && processing->error.isEmpty(); }

    void stopAudio()
    {
        stopping = true;
        if (audio.joinable())
            audio.join();
    }

    void run (const Step& step, bool onUiThread)
    {
        switch (step.call)
        {
            case Call::setup:
                setup (step.variant);
                break;
            case Call::reactivate:
                plugin.component->setActive (false);
                setup (step.variant);
                plugin.component->setActive (true);
                break;
            case Call::restore:
            {
                const auto& state = step.variant % 2 == 0 ? states().reverbs : states().delays;
                MemoryStream stream (const_cast<void*> (state.getData()), (TSize) state.getSize());
                plugin.component->setState (&stream);
                // The controller's side is the UI thread's.
                if (onUiThread)
                {
                    stream.seek (0, IBStream::kIBSeekSet, nullptr);
                    plugin.controller->setComponentState (&stream);
                }
                break;
            }
            case Call::save:
            {
                MemoryStream stream;
                plugin.component->getState (&stream);
                break;
            }
            case Call::editor:
                if (auto* view = plugin.controller->createView (Vst::ViewType::kEditor))
                    view->release();
                break;
        }
    }

    /** The last rate and block size set up. */
    double rate() const { return lastRate.load(); }

    std::atomic<long> blocksPlayed { 0 }, nonFiniteBlocks { 0 };
    CountingHandler handler;
    test::RawVst3Plugin plugin;
    FUnknownPtr<Vst::IAudioProcessor> processor;
    std::unique_ptr<test::RawVst3Processing> processing;

private:
    void setup (int variant)
    {
        const auto rate = rates[(size_t) variant % std::size (rates)];
        const auto block = blocks[(size_t) (variant / 3) % std::size (blocks)];
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, rate };
        processor->setupProcessing (setup);
        lastRate = rate;
    }

    void runAudio()
    {
        for (long b = 0; ! stopping.load(); ++b)
        {
            if (b % 8 == 0)
            {
                Vst::Event e {};
                e.type = Vst::Event::kNoteOnEvent;
                e.noteOn = { 0, (int16) (48 + (b / 8) % 24), 0.0f, 0.9f, 0, -1 };
                processing->events.addEvent (e);
            }
            processing->process();
            bool finite = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    finite = finite && std::isfinite (processing->output (ch)[i]);
            if (! finite)
                ++nonFiniteBlocks;
            ++blocksPlayed;
        }
    }

    std::atomic<bool> stopping { false };
    std::atomic<double> lastRate { 48000.0 };
    std::thread audio;
};

// Runs each list of steps on a host thread of its own, all at once, while the audio thread plays
// (the first list is the host's UI thread's, the others its workers');
// then checks the blocks, stops the audio and has the instance play note 69 of the plain state at
// 48 kHz, as a host does after it set things right.
void runOrder (const std::vector<Steps>& threads, const juce::String& name)
{
    SCOPED_TRACE (name);
    CallOrderHost host;
    ASSERT_TRUE (host.ready()) << host.error();

    std::vector<std::thread> hostThreads;
    for (size_t t = 0; t < threads.size(); ++t)
        hostThreads.emplace_back ([&host, &steps = threads[t], ui = t == 0]
        {
            for (const auto& step : steps)
                host.run (step, ui);
        });
    for (auto& t : hostThreads)
        t.join();
    // The audio thread went on through all of it.
    const auto played = host.blocksPlayed.load();
    while (host.blocksPlayed.load() < played + 4)
        std::this_thread::yield();
    host.stopAudio();
    EXPECT_EQ (host.nonFiniteBlocks.load(), 0) << "blocks with a sample that is not a number";

    // As a host does afterwards: stopped, set up, active again, the plain state, a note.
    host.processor->setProcessing (false);
    host.plugin.component->setActive (false);
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
    ASSERT_EQ (host.processor->setupProcessing (setup), kResultOk);
    host.plugin.component->setActive (true);
    host.processor->setProcessing (true);
    {
        const auto& state = states().plain;
        MemoryStream stream (const_cast<void*> (state.getData()), (TSize) state.getSize());
        ASSERT_EQ (host.plugin.component->setState (&stream), kResultOk);
    }
    test::Signal out;
    for (int b = 0; b < 60; ++b)
    {
        if (b == 0)
        {
            Vst::Event e {};
            e.type = Vst::Event::kNoteOnEvent;
            e.noteOn = { 0, 69, 0.0f, 0.9f, 0, -1 };
            host.processing->events.addEvent (e);
        }
        host.processing->process();
        out.insert (out.end(), host.processing->output (0), host.processing->output (0) + 512);
    }
    EXPECT_TRUE (test::checkSamples (out).allFinite());
    const test::Signal held (out.begin() + 8192, out.end());
    EXPECT_GT (test::rms (held), 0.01) << "the note sounds";
    EXPECT_NEAR (test::frequencyByFft (held, 48000.0), 440.0, 3.0) << "at its pitch";
}

TEST (Vst3CallOrder, NamedOrdersNeitherCrashNorLeaveTheInstanceBroken)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ScopedEnvironment legacy ("LUMIVAREX_LEGACY_UI", "1");
    const auto repeat = [] (Steps steps, int times)
    {
        Steps out;
        for (int i = 0; i < times; ++i)
            out.insert (out.end(), steps.begin(), steps.end());
        return out;
    };
    const Step to96 { Call::setup, 2 }, to192 { Call::setup, 3 + 3 }, to44 { Call::setup, 0 + 3 }, to48 { Call::setup, 1 };
    const Step reverbs { Call::restore, 0 }, delays { Call::restore, 1 };
    const struct
    {
        const char* name;
        std::vector<Steps> threads;
    } orders[] = {
        { "setup while processing", { repeat ({ to96, to192, to44, to48 }, 3) } },
        { "deactivated and set up while the audio thread goes on", { repeat ({ { Call::reactivate, 2 }, { Call::reactivate, 1 + 3 } }, 3) } },
        { "two restores at once", { repeat ({ reverbs, delays }, 4), repeat ({ delays, reverbs }, 4) } },
        { "restores while the editor opens and closes", { repeat ({ { Call::editor } }, 8), repeat ({ reverbs, delays }, 4) } },
        { "rate changes while restoring", { repeat ({ to96, to44, to192, to48 }, 2), repeat ({ reverbs, delays }, 4) } },
        { "saves while preparing", { repeat ({ { Call::reactivate, 2 }, { Call::reactivate, 4 } }, 3), repeat ({ { Call::save } }, 12) } },
    };
    for (const auto& order : orders)
        runOrder (order.threads, order.name);
}

// The host's UI thread (the first list: any call, the editor's among them) and one or two worker
// threads that restore and save on their own, each a few random calls.
std::vector<Steps> randomOrder (juce::Random& random)
{
    std::vector<Steps> threads ((size_t) (2 + random.nextInt (2)));
    for (size_t t = 0; t < threads.size(); ++t)
    {
        const int count = 2 + random.nextInt (4);
        for (int i = 0; i < count; ++i)
        {
            // Restores and setups twice as often as the rest; a worker only restores and saves.
            static constexpr Call uiCalls[] = { Call::setup, Call::setup, Call::reactivate, Call::restore, Call::restore, Call::save, Call::editor };
            static constexpr Call workerCalls[] = { Call::restore, Call::restore, Call::save };
            const auto call = t == 0 ? uiCalls[random.nextInt ((int) std::size (uiCalls))]
                                     : workerCalls[random.nextInt ((int) std::size (workerCalls))];
            threads[t].push_back ({ call, random.nextInt (15) });
        }
    }
    return threads;
}

juce::String describe (const std::vector<Steps>& threads)
{
    juce::StringArray parts;
    for (const auto& steps : threads)
    {
        juce::StringArray calls;
        for (const auto& s : steps)
            calls.add (juce::String (callName (s.call)) + "(" + juce::String (s.variant) + ")");
        parts.add (calls.joinIntoString (" "));
    }
    return parts.joinIntoString (" | ");
}

TEST (Vst3CallOrder, RandomOrdersNeitherCrashNorLeaveTheInstanceBroken)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::ScopedEnvironment legacy ("LUMIVAREX_LEGACY_UI", "1");
    const int first = (int) platform::readEnvironmentNumber ("LUMIVAREX_CALL_ORDER_SEED", 1, 0, 1 << 30);
    const int cases = (int) platform::readEnvironmentNumber ("LUMIVAREX_CALL_ORDER_CASES", 8, 1, 1 << 20);
    for (int seed = first; seed < first + cases; ++seed)
    {
        juce::Random random (seed);
        const auto order = randomOrder (random);
        runOrder (order, "seed " + juce::String (seed) + ": " + describe (order));
    }
}
} // namespace
} // namespace lumivarex

#endif

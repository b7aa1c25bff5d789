// The built bundle against hosts that break the VST3 contract or call back at the wrong moment: a
// damaged state, blocks longer than prepared, parameter values that are not numbers, and a host
// that must not be called back from inside setComponentState; and a sound that ran away in a host.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "support/NodeFamilies.h"
#include "support/PluginTestSupport.h"
#include "support/RawVst3Host.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#ifdef LUMIVAREX_VST3_BUNDLE

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;

// A headless state of oscillator 0 through a Gain to the output.
juce::MemoryBlock gainPatchState()
{
    test::ProcessorRig rig (rate, 512, false);
    test::placeVoiceChainPatch (rig, { makeGainNode ({ 0.8f }) });
    juce::MemoryBlock state;
    rig->getStateInformation (state);
    return state;
}

juce::AudioProcessorParameter* ownParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : test::ownParameters (instance))
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

struct LoadedBundle
{
    test::ScopedEnvironment blank { "LUMIVAREX_BLANK_INIT", "1" };
    test::Vst3Host host;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    explicit LoadedBundle (int blockSize = 512, const juce::MemoryBlock& pluginState = gainPatchState())
    {
        instance = host.load (LUMIVAREX_VST3_BUNDLE, rate, blockSize);
        if (instance == nullptr)
            return;
        instance->prepareToPlay (rate, blockSize);
        const auto hosted = test::asHostedState (pluginState);
        instance->setStateInformation (hosted.getData(), (int) hosted.getSize());
    }

    ~LoadedBundle()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    /** Blocks of the given lengths, a note held from the first sample; the left channel. */
    std::vector<float> play (const std::vector<int>& lengths, int note = 69)
    {
        std::vector<float> out;
        for (size_t b = 0; b < lengths.size(); ++b)
        {
            juce::AudioBuffer<float> buffer (2, lengths[b]);
            buffer.clear();
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.9f), 0);
            instance->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + lengths[b]);
        }
        return out;
    }

    juce::MemoryBlock ownState()
    {
        juce::MemoryBlock hosted;
        instance->getStateInformation (hosted);
        return test::pluginStateFromHosted (hosted);
    }
};

// The 64-bit size in front of the wrapper's "JUCEPrivateData" trailer, set far beyond the block,
// made the wrapper read from before the block (a crash). The trailer is left unread; the state in
// front of it restores.
TEST (Vst3HostFaults, AStateWithADamagedTrailerSizeStillRestores)
{
    LoadedBundle source;
    ASSERT_NE (source.instance, nullptr) << source.host.error;
    auto damaged = source.ownState();
    const auto expected = source.play (std::vector<int> (20, 512));
    ASSERT_GT (test::rms (expected), 0.01);
    const juce::String trailer ("JUCEPrivateData");
    ASSERT_GT (damaged.getSize(), (size_t) trailer.length() + 8);
    auto* sizeField = static_cast<char*> (damaged.getData()) + damaged.getSize() - (size_t) trailer.length() - 8;
    ASSERT_EQ (juce::String (sizeField + 8, (size_t) trailer.length()), trailer);

    for (const juce::uint64 size : { juce::uint64 { 0x7fffffff }, ~juce::uint64 { 0 }, juce::uint64 (damaged.getSize()) })
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) size).toStdString());
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (size);
        std::memcpy (sizeField, &littleEndian, sizeof (littleEndian));

        LoadedBundle target (512, damaged);
        ASSERT_NE (target.instance, nullptr) << target.host.error;
        auto* level = ownParameter (*target.instance, "Amp Level");
        ASSERT_NE (level, nullptr);
        EXPECT_NEAR (level->getValue(), 0.6f, 1.0e-6f);
        EXPECT_EQ (target.play (std::vector<int> (20, 512)), expected);
    }
}

// A host prepared for 256 samples that passes 2 × 256 + 1 made the plug-in write past the
// wrapper's buffers (a corrupted heap). Such a block plays exactly as the same audio does in blocks
// of the prepared size, with a note that starts inside the second piece.
TEST (Vst3HostFaults, ABlockLongerThanPreparedPlaysLikePreparedSizeBlocks)
{
    constexpr int prepared = 256;
    LoadedBundle longBlocks (prepared), preparedBlocks (prepared);
    ASSERT_NE (longBlocks.instance, nullptr) << longBlocks.host.error;
    ASSERT_NE (preparedBlocks.instance, nullptr) << preparedBlocks.host.error;

    const auto render = [] (LoadedBundle& bundle, int length, int noteAt, std::vector<float>& left, std::vector<float>& right)
    {
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        juce::MidiBuffer midi;
        if (noteAt >= 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.9f), noteAt);
        bundle.instance->processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + length);
    };

    std::vector<float> longLeft, longRight, preparedLeft, preparedRight;
    for (int round = 0; round < 4; ++round)
    {
        render (longBlocks, 2 * prepared + 1, round == 0 ? prepared + 40 : -1, longLeft, longRight);
        render (preparedBlocks, prepared, -1, preparedLeft, preparedRight);
        render (preparedBlocks, prepared, round == 0 ? 40 : -1, preparedLeft, preparedRight);
        render (preparedBlocks, 1, -1, preparedLeft, preparedRight);
    }
    ASSERT_EQ (longLeft.size(), preparedLeft.size());
    EXPECT_GT (test::rms (longLeft), 0.01);
    EXPECT_TRUE (test::checkSamples (longLeft).clean());
    EXPECT_EQ (longLeft, preparedLeft);
    EXPECT_EQ (longRight, preparedRight);
    EXPECT_EQ (test::peak (test::Signal (longLeft.begin(), longLeft.begin() + prepared + 40)), 0.0) << "nothing before the note";
}

// A host that sends NaN for Amp Level (a broken automation lane) silenced the instance and had it
// save value="nan", so an instance opened from that state was silent too. The value is ignored.
TEST (Vst3HostFaults, ANaNFromTheHostIsIgnored)
{
    LoadedBundle reference, bundle;
    ASSERT_NE (reference.instance, nullptr) << reference.host.error;
    ASSERT_NE (bundle.instance, nullptr) << bundle.host.error;
    const auto expected = reference.play (std::vector<int> (20, 512));
    ASSERT_GT (test::rms (expected), 0.01);

    for (const auto* name : { "Amp Level", "Master Volume", "Osc 1 Level" })
    {
        auto* parameter = ownParameter (*bundle.instance, name);
        ASSERT_NE (parameter, nullptr) << name;
        parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    }
    ownParameter (*bundle.instance, "Filter 1 Cutoff")->setValueNotifyingHost (std::numeric_limits<float>::infinity());
    test::pumpMessagesFor (100);   // the host hands values to the controller from its message loop

    const auto played = bundle.play (std::vector<int> (20, 512));
    EXPECT_TRUE (test::checkSamples (played).allFinite());
    EXPECT_EQ (played, expected);

    const auto state = bundle.ownState();
    const auto tree = parseStateBlock (state.getData(), (int) state.getSize());
    ASSERT_TRUE (tree.isValid());
    for (const auto& child : tree)
        if (child.hasType (stateIds::param))
            EXPECT_TRUE (std::isfinite ((float) child[stateIds::value])) << child[stateIds::id].toString() << " saved as " << child[stateIds::value].toString();

    LoadedBundle reopened (512, state);
    ASSERT_NE (reopened.instance, nullptr) << reopened.host.error;
    EXPECT_EQ (reopened.play (std::vector<int> (20, 512)), expected);
}

//==============================================================================
// Ardour 7.3 holds its process lock while it calls setComponentState and takes the same lock in
// its restartComponent, so a call back from inside setComponentState hangs it. JUCE hosts reach
// a removed instance when restartComponent comes from a thread of the plug-in's own. This handler
// is such a host: it records the thread of every restartComponent and each call made inside its
// lock or after it released the controller, instead of hanging or crashing.
class LockingHandler final : public test::RawComponentHandler
{
public:
    std::mutex processLock;
    std::atomic<bool> calledFromInside { false }, calledAfterRelease { false }, released { false };
    std::atomic<Steinberg::int32> restartFlags { 0 };

    // What the host does around its call into the controller.
    template <typename Call>
    void whileLocked (Call&& call)
    {
        const std::lock_guard<std::mutex> lock (processLock);
        insideThread = std::this_thread::get_id();
        call();
        insideThread = std::thread::id();
    }

    std::vector<std::thread::id> callingThreads()
    {
        const std::lock_guard<std::mutex> lock (threadsLock);
        return threads;
    }

    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override
    {
        {
            const std::lock_guard<std::mutex> lock (threadsLock);
            threads.push_back (std::this_thread::get_id());
        }
        if (released.load())
            calledAfterRelease = true;
        if (insideThread.load() == std::this_thread::get_id())
        {
            calledFromInside = true;
            return Steinberg::kResultOk;
        }
        const std::lock_guard<std::mutex> lock (processLock);
        restartFlags.fetch_or (flags);
        return Steinberg::kResultOk;
    }

private:
    std::atomic<std::thread::id> insideThread {};
    std::mutex threadsLock;
    std::vector<std::thread::id> threads;
};

double ampLevelOf (Steinberg::Vst::IEditController& controller)
{
    for (Steinberg::int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        if (controller.getParameterInfo (i, info) == Steinberg::kResultOk
            && juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title)) == "Amp Level")
            return controller.getParamNormalized (info.id);
    }
    return -1.0;
}

// A state whose master rack holds these nodes; `latency` is what the instance reports with it.
juce::MemoryBlock masterRackState (std::initializer_list<NodeRecord> rack, int& latency)
{
    test::ProcessorRig rig (rate, 512);
    NodeRecord slots[numMasterFxSlots];
    int count = 0;
    for (const auto& r : rack)
        slots[count++] = r;
    setMasterFxSlots (rig->model(), count, slots);
    latency = rig->getLatencySamples();
    juce::MemoryBlock state;
    rig->getStateInformation (state);
    return state;
}

// Both halves of a restore as a host makes them: the component's state, then the controller's.
void restoreBothHalves (test::RawVst3Plugin& plugin, const juce::MemoryBlock& state)
{
    Steinberg::MemoryStream stream (const_cast<void*> (state.getData()), (Steinberg::TSize) state.getSize());
    EXPECT_EQ (plugin.component->setState (&stream), Steinberg::kResultOk);
    stream.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    plugin.controller->setComponentState (&stream);
}

// A preset chosen in the host's plug-in window: the host sets the component's state, then the
// controller's, holding its lock, on a thread of its own. The host hears that the parameter
// values changed on that thread, outside its lock, when it next calls the controller; a host
// that releases the instance at once is never called back.
TEST (Vst3HostFaults, TheControllerTellsOfNewValuesOnTheHostsThreadOnly)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    const auto pluginState = gainPatchState();

    for (const bool releaseAtOnce : { false, true })
    {
        SCOPED_TRACE (releaseAtOnce ? "released right after setComponentState" : "host calls the controller next");
        LockingHandler handler;
        std::thread::id hostThread;
        std::thread host ([&]
        {
            hostThread = std::this_thread::get_id();
            auto plugin = std::make_unique<test::RawVst3Plugin> (juce::File (LUMIVAREX_VST3_BUNDLE), &handler);
            ASSERT_TRUE (plugin->error.isEmpty()) << plugin->error;

            for (int preset = 0; preset < (releaseAtOnce ? 1 : 3); ++preset)
            {
                handler.restartFlags = 0;
                Steinberg::MemoryStream stream (const_cast<char*> (static_cast<const char*> (pluginState.getData())),
                                                (Steinberg::TSize) pluginState.getSize());
                handler.whileLocked ([&]
                {
                    ASSERT_EQ (plugin->component->setState (&stream), Steinberg::kResultOk);
                    stream.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
                    plugin->controller->setComponentState (&stream);
                });
                if (releaseAtOnce)
                    break;

                EXPECT_NEAR (ampLevelOf (*plugin->controller), 0.6, 1.0e-6) << "the controller reports what the state holds";
                EXPECT_NE (handler.restartFlags.load() & Steinberg::Vst::kParamValuesChanged, 0) << "the host never heard of the new values";
            }
            plugin.reset();
            handler.released = true;
        });
        host.join();

        // A notification still on its way from another thread would arrive now.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_FALSE (handler.calledFromInside.load()) << "restartComponent from inside setComponentState";
        EXPECT_FALSE (handler.calledAfterRelease.load()) << "restartComponent after the host released the controller";
        for (const auto thread : handler.callingThreads())
            EXPECT_EQ (thread, hostThread) << "restartComponent from a thread other than the host's";
    }
}

// A DAW whose plug-in window is closed loads a preset and then only processes: it makes no call
// into the controller and has no run loop for the plug-in. The latency the preset's master rack
// brings, and the one the next preset takes away, reach it all the same: on its own threads (here
// after a block, on its audio thread), never inside its state call and never from a thread of the
// plug-in's, within a few blocks, and getLatencySamples says the same.
TEST (Vst3HostFaults, AHostThatOnlyProcessesHearsTheLatencyEachPresetBrings)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    int maximizerLatency = 0, limiterLatency = 0, noLatency = -1;
    const auto maximizer = masterRackState ({ makeMaximizerZNode() }, maximizerLatency);
    const auto both = masterRackState ({ makeMaximizerZNode(), makeVintageLimiterZNode() }, limiterLatency);
    const auto none = masterRackState ({ makeGainNode ({ 0.8f }) }, noLatency);
    ASSERT_GT (maximizerLatency, 0);
    ASSERT_GT (limiterLatency, maximizerLatency);
    ASSERT_EQ (noLatency, 0);

    LockingHandler handler;
    test::RawVst3Plugin plugin (juce::File (LUMIVAREX_VST3_BUNDLE), &handler);
    ASSERT_TRUE (plugin.error.isEmpty()) << plugin.error;
    test::RawVst3Processing processing (plugin, rate, 512);
    ASSERT_TRUE (processing.error.isEmpty()) << processing.error;
    Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> processor (plugin.component);
    ASSERT_EQ (processor->getLatencySamples(), 0u);

    const struct
    {
        const char* name;
        const juce::MemoryBlock& state;
        int latency;
    } presets[] = { { "a maximizer", maximizer, maximizerLatency }, { "a maximizer and a limiter", both, limiterLatency },
                    { "no latency", none, 0 } };
    std::vector<std::thread::id> hostsThreads;
    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        handler.restartFlags = 0;
        // The preset, on the host's own thread inside its lock, as Ardour loads one.
        std::thread host ([&] { handler.whileLocked ([&] { restoreBothHalves (plugin, preset.state); }); });
        hostsThreads.push_back (host.get_id());
        host.join();
        int blocks = 0;
        std::thread audio ([&]
        {
            for (; blocks < 100 && (handler.restartFlags.load() & Steinberg::Vst::kLatencyChanged) == 0; ++blocks)
                processing.process();
        });
        hostsThreads.push_back (audio.get_id());
        audio.join();
        EXPECT_NE (handler.restartFlags.load() & Steinberg::Vst::kLatencyChanged, 0) << "never told, after " << blocks << " blocks";
        EXPECT_LE (blocks, 4);
        EXPECT_EQ ((int) processor->getLatencySamples(), preset.latency);
        for (const auto thread : handler.callingThreads())
            EXPECT_NE (std::find (hostsThreads.begin(), hostsThreads.end(), thread), hostsThreads.end())
                << "restartComponent from a thread of the plug-in's";
    }
    EXPECT_FALSE (handler.calledFromInside.load()) << "restartComponent from inside setState or setComponentState";
}

//==============================================================================
// A host whose UI thread holds one lock across both halves of a restore and takes it in its
// restartComponent, while its audio thread plays. Between the halves it makes the controller's
// stream from its own copy of the state (hosts keep the two apart). It counts the restarts that met
// its lock and waited there while it went on with the restore: each stalls its audio thread for the
// rest of the restore (and a host that waits for that thread meanwhile would never get it back).
class RestoringHostHandler final : public test::RawComponentHandler
{
public:
    std::mutex restoreLock;
    std::atomic<int> stateCallsBegun { 0 }, restarts { 0 }, restartsThatMetTheLock { 0 }, restartsInsideARestore { 0 };
    std::atomic<Steinberg::int32> flagsHeard { 0 };

    // Waits until a restart with `flag` arrived since the last wait, at most `timeout`.
    bool waitForRestart (Steinberg::int32 flag, std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> lock (heardLock);
        const auto arrived = heardChanged.wait_for (lock, timeout, [&] { return (heard & flag) != 0; });
        heard = 0;
        return arrived;
    }

    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override
    {
        const auto begun = stateCallsBegun.load();
        std::unique_lock<std::mutex> lock (restoreLock, std::try_to_lock);
        if (! lock.owns_lock())
        {
            ++restartsThatMetTheLock;
            lock.lock();
            if (stateCallsBegun.load() != begun)
                ++restartsInsideARestore;
        }
        ++restarts;
        flagsHeard.fetch_or (flags);
        {
            const std::lock_guard<std::mutex> heardGuard (heardLock);
            heard |= flags;
        }
        heardChanged.notify_all();
        return Steinberg::kResultOk;
    }

private:
    std::mutex heardLock;
    std::condition_variable heardChanged;
    Steinberg::int32 heard = 0;
};

// The host's UI thread restores presets of three latencies in turn, each once it heard of the
// last one's latency, a minute's worth of them (as many as a host setting a preset every 0-3 ms
// gets through), while its audio thread plays 64-sample blocks as fast as it can. Every latency
// reaches it, and none while it holds its lock for a restore under way: not from a block that ends
// while a state call runs (deciding that none runs and delivering are one step), nor between the
// halves of a restore.
TEST (Vst3HostFaults, NoRestartReachesAHostWhileItHoldsItsLockForARestore)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    int latencies[3] = {};
    const juce::MemoryBlock states[] = { masterRackState ({ makeMaximizerZNode() }, latencies[0]),
                                         masterRackState ({ makeMaximizerZNode(), makeVintageLimiterZNode() }, latencies[1]),
                                         masterRackState ({ makeGainNode ({ 0.8f }) }, latencies[2]) };
    ASSERT_TRUE (latencies[0] != latencies[1] && latencies[1] != latencies[2] && latencies[2] != latencies[0]);

    RestoringHostHandler handler;
    test::RawVst3Plugin plugin (juce::File (LUMIVAREX_VST3_BUNDLE), &handler);
    ASSERT_TRUE (plugin.error.isEmpty()) << plugin.error;
    test::RawVst3Processing processing (plugin, rate, 64);
    ASSERT_TRUE (processing.error.isEmpty()) << processing.error;

    std::atomic<bool> playing { true };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&]
    {
        while (playing.load())
        {
            processing.process();
            ++blocks;
        }
    });

    constexpr int restores = 1400;
    int heard = 0;
    for (int r = 0; r < restores; ++r)
    {
        const auto& state = states[r % 3];
        {
            const std::lock_guard<std::mutex> lock (handler.restoreLock);
            Steinberg::MemoryStream componentStream (const_cast<void*> (state.getData()), (Steinberg::TSize) state.getSize());
            ++handler.stateCallsBegun;
            EXPECT_EQ (plugin.component->setState (&componentStream), Steinberg::kResultOk);

            Steinberg::MemoryStream controllerStream;
            controllerStream.write (const_cast<void*> (state.getData()), (Steinberg::int32) state.getSize(), nullptr);
            controllerStream.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
            ++handler.stateCallsBegun;
            plugin.controller->setComponentState (&controllerStream);
        }
        if (! handler.waitForRestart (Steinberg::Vst::kLatencyChanged, std::chrono::seconds (30)))
            break;
        ++heard;
    }
    playing = false;
    audio.join();

    const auto summary = juce::String (handler.restarts.load()) + " restarts over " + juce::String ((juce::int64) blocks.load())
                         + " blocks, flags 0x" + juce::String::toHexString (handler.flagsHeard.load()) + "; "
                         + juce::String (handler.restartsThatMetTheLock.load()) + " met the host's lock";
    RecordProperty ("restarts", summary.toStdString());
    SCOPED_TRACE (summary);
    EXPECT_EQ (heard, restores) << "a latency never reached the host";
    EXPECT_EQ (handler.restartsInsideARestore.load(), 0) << "restarts waited for the host's lock while it went on restoring";
}

// A host that restores each preset on a short-lived loading thread of its own and then reads the
// values on its UI thread (the thread that gave the controller its handler). It hears of each
// restore's new values there, when it asks, although the loading thread has ended: on its UI
// thread, and never on another.
TEST (Vst3HostFaults, RestoresOnShortLivedThreadsReachTheUiThreadAsNewValues)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    const auto stateWithLevel = [] (float level)
    {
        test::ProcessorRig rig (rate, 512);
        rig.setParameter ("amp_level", level);
        juce::MemoryBlock state;
        rig->getStateInformation (state);
        return state;
    };
    const struct
    {
        float level;
        juce::MemoryBlock state;
    } presets[] = { { 0.25f, stateWithLevel (0.25f) }, { 0.7f, stateWithLevel (0.7f) } };

    LockingHandler handler;
    const auto uiThread = std::this_thread::get_id();
    test::RawVst3Plugin plugin (juce::File (LUMIVAREX_VST3_BUNDLE), &handler);
    ASSERT_TRUE (plugin.error.isEmpty()) << plugin.error;

    constexpr int restores = 42;
    int told = 0;
    for (int r = 0; r < restores; ++r)
    {
        const auto& preset = presets[r % 2];
        handler.restartFlags = 0;
        std::thread loader ([&] { restoreBothHalves (plugin, preset.state); });
        loader.join();

        EXPECT_NEAR (ampLevelOf (*plugin.controller), preset.level, 1.0e-6) << "restore " << r;
        if ((handler.restartFlags.load() & Steinberg::Vst::kParamValuesChanged) != 0)
            ++told;
    }
    EXPECT_EQ (told, restores) << "restores whose new values the UI thread never heard of";
    for (const auto thread : handler.callingThreads())
        EXPECT_EQ (thread, uiThread) << "restartComponent from a thread other than the host's UI thread";
}

// A host's bypass (the wrapper's own parameter) from 1 s to 3 s while a note plays from 0 s: what
// ends the note inside the bypass ends it, the bypass is silent even with a side-chain input, and
// the note does not come back when the bypass ends.
TEST (Vst3HostFaults, ANoteEndedWhileBypassedStaysEnded)
{
    constexpr int length = 480;   // 100 blocks a second
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, juce::MidiMessage>> events;   // at the start of these blocks
    };
    const Case cases[] = {
        { "note-off at 2 s", { { 0, juce::MidiMessage::noteOn (1, 69, 0.9f) }, { 200, juce::MidiMessage::noteOff (1, 69) } } },
        { "all notes off at 2 s", { { 0, juce::MidiMessage::noteOn (1, 69, 0.9f) }, { 200, juce::MidiMessage::allNotesOff (1) } } },
        { "note-off under the pedal at 0.5 s, pedal up at 2 s",
          { { 0, juce::MidiMessage::controllerEvent (1, 64, 127) }, { 0, juce::MidiMessage::noteOn (1, 69, 0.9f) },
            { 50, juce::MidiMessage::noteOff (1, 69) }, { 200, juce::MidiMessage::controllerEvent (1, 64, 0) } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoadedBundle bundle (length);
        ASSERT_NE (bundle.instance, nullptr) << bundle.host.error;
        auto* bypass = bundle.instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);
        bundle.instance->releaseResources();
        bundle.instance->enableAllBuses();   // the side-chain input too
        bundle.instance->prepareToPlay (rate, length);
        ASSERT_GE (bundle.instance->getTotalNumInputChannels(), 1);

        std::vector<float> before, during, after;
        for (int b = 0; b < 450; ++b)
        {
            if (b == 100 || b == 300)
                bypass->setValueNotifyingHost (b == 100 ? 1.0f : 0.0f);
            const bool bypassed = b >= 100 && b < 300;
            juce::AudioBuffer<float> buffer (std::max (bundle.instance->getTotalNumInputChannels(), bundle.instance->getTotalNumOutputChannels()), length);
            buffer.clear();
            if (bypassed)   // a side-chain signal that must not reach the output
                for (int ch = 0; ch < bundle.instance->getTotalNumInputChannels(); ++ch)
                    for (int i = 0; i < length; ++i)
                        buffer.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * (b * length + i) / rate));
            juce::MidiBuffer midi;
            for (const auto& [at, message] : c.events)
                if (at == b)
                    midi.addEvent (message, 0);
            bundle.instance->processBlock (buffer, midi);
            auto& into = b < 100 ? before : bypassed ? during : after;
            into.insert (into.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
        }
        EXPECT_GT (test::rms (before), 0.01) << "the note sounds before the bypass";
        EXPECT_EQ (test::peak (test::Signal (during.begin() + 2 * length, during.end())), 0.0) << "the bypass is silent";
        EXPECT_TRUE (test::checkSamples (after).clean());
        EXPECT_LT (test::peak (test::Signal (after.begin() + 50 * length, after.end())), 1.0e-4) << "the note came back after the bypass";
    }
}

//==============================================================================
// A host's event list of note events, for blocks handed to the component directly.
class NoteEvents final : public Steinberg::Vst::IEventList
{
public:
    std::vector<Steinberg::Vst::Event> events;

    void note (bool on, int sampleOffset)
    {
        Steinberg::Vst::Event e {};
        e.sampleOffset = sampleOffset;
        e.type = on ? Steinberg::Vst::Event::kNoteOnEvent : Steinberg::Vst::Event::kNoteOffEvent;
        if (on)
            e.noteOn = { 0, 69, 0.0f, 0.9f, 0, -1 };
        else
            e.noteOff = { 0, 69, 0.0f, -1, 0.0f };
        events.push_back (e);
    }

    Steinberg::int32 PLUGIN_API getEventCount() override { return (Steinberg::int32) events.size(); }
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return Steinberg::kInvalidArgument;
        e = events[(size_t) index];
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override
    {
        events.push_back (e);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

// Blocks a host passes with a negative length or count, or a null channel behind a bus's channel
// count, crashed the plug-in. Each plays as an empty block; the blocks after it play as before.
TEST (Vst3HostFaults, MalformedBlocksPlayAsEmptyOnes)
{
    using namespace Steinberg;
    constexpr int length = 256;
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    const auto pluginState = gainPatchState();
    test::RawVst3Plugin plugin (juce::File (LUMIVAREX_VST3_BUNDLE));
    ASSERT_TRUE (plugin.error.isEmpty()) << plugin.error;
    MemoryStream stream (const_cast<char*> (static_cast<const char*> (pluginState.getData())), (TSize) pluginState.getSize());
    ASSERT_EQ (plugin.component->setState (&stream), kResultOk);
    FUnknownPtr<Vst::IAudioProcessor> processor (plugin.component);
    ASSERT_NE (processor.get(), nullptr);
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, length, rate };
    ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
    // Every bus, the side-chain input too.
    for (const auto [type, direction] : { std::pair { Vst::kAudio, Vst::kInput }, { Vst::kAudio, Vst::kOutput }, { Vst::kEvent, Vst::kInput } })
        ASSERT_EQ (plugin.component->activateBus (type, direction, 0, true), kResultOk);
    ASSERT_EQ (plugin.component->setActive (true), kResultOk);
    processor->setProcessing (true);

    std::vector<float> channels[4];
    for (auto& c : channels)
        c.assign ((size_t) length, 0.0f);
    float* inputs[2] = { channels[0].data(), channels[1].data() };
    float* outputs[2] = { channels[2].data(), channels[3].data() };

    struct Block
    {
        Vst::AudioBusBuffers in {}, out {};
        Vst::ProcessData data {};
        NoteEvents events;
        float* inChannels[2] {};
        float* outChannels[2] {};

        Block (float** ins, float** outs)
        {
            std::copy (ins, ins + 2, inChannels);
            std::copy (outs, outs + 2, outChannels);
            in.numChannels = out.numChannels = 2;
            in.channelBuffers32 = inChannels;
            out.channelBuffers32 = outChannels;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = length;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &in;
            data.outputs = &out;
            data.inputEvents = &events;
        }
    };

    struct Case
    {
        const char* name;
        void (*damage) (Block&);
    };
    const Case cases[] = {
        { "a length of -1", [] (Block& b) { b.data.numSamples = -1; } },
        { "a length of -65536", [] (Block& b) { b.data.numSamples = -65536; } },
        { "a null right output channel", [] (Block& b) { b.outChannels[1] = nullptr; } },
        { "a null left side-chain channel", [] (Block& b) { b.inChannels[0] = nullptr; } },
        { "a null output channel array", [] (Block& b) { b.out.channelBuffers32 = nullptr; } },
        { "a null input bus array", [] (Block& b) { b.data.inputs = nullptr; } },
        { "a null output bus array", [] (Block& b) { b.data.outputs = nullptr; } },
        { "a negative output channel count", [] (Block& b) { b.out.numChannels = -2; } },
        { "a negative output bus count", [] (Block& b) { b.data.numOutputs = -1; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Block damaged (inputs, outputs);
        c.damage (damaged);
        processor->process (damaged.data);

        // A note after it sounds, clean, and ends.
        std::vector<float> played;
        for (int b = 0; b < 300; ++b)
        {
            Block good (inputs, outputs);
            if (b == 1 || b == 40)
                good.events.note (b == 1, 0);
            ASSERT_EQ (processor->process (good.data), kResultOk);
            played.insert (played.end(), channels[2].begin(), channels[2].end());
        }
        EXPECT_TRUE (test::checkSamples (played).clean());
        EXPECT_GT (test::rms (test::Signal (played.begin() + length, played.begin() + 40 * length)), 0.01);
        EXPECT_LT (test::peak (test::Signal (played.end() - 20 * length, played.end())), 1.0e-4) << "the note did not end";
    }
    processor->setProcessing (false);
    plugin.component->setActive (false);
}

// Two ring warps on a unison oscillator fed on their own output and reached about +520 dBFS in a
// host; through the bundle the note stays at a sane level and still sounds.
TEST (Vst3Sound, TwoRingWarpsOnAUnisonOscillatorStayBounded)
{
    juce::MemoryBlock state;
    {
        test::ProcessorRig rig (rate, 512);
        rig.setParameter ("osc_1_unison", 3.0f);
        rig.setParameter ("osc_1_warp1Mode", 36.0f);
        rig.setParameter ("osc_1_warp1Spread", 0.84f);
        rig.setParameter ("osc_1_warp2Mode", 36.0f);
        rig.setParameter ("osc_1_warp2Amount", 0.86f);
        rig->getStateInformation (state);
    }
    LoadedBundle bundle (512, state);
    ASSERT_NE (bundle.instance, nullptr);
    const auto played = bundle.play (std::vector<int> (40, 512));
    float peak = 0.0f;
    double energy = 0.0;
    for (const float s : played)
    {
        ASSERT_TRUE (std::isfinite (s));
        peak = std::max (peak, std::fabs (s));
        energy += (double) s * s;
    }
    EXPECT_LT (peak, 4.0f) << "the ring warps ran away";
    EXPECT_GT (std::sqrt (energy / (double) played.size()), 0.01) << "the note is silent";
}

} // namespace
} // namespace lumivarex

#endif

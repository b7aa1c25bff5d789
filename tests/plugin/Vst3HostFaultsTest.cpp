// The built bundle against hosts that break the VST3 contract or call back at the wrong moment: a
// damaged state, blocks longer than prepared, parameter values that are not numbers, and a host
// that must not be called back from inside setComponentState; and a sound that ran away in a host.

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "library/StateTree.h"
#include "support/NodeFamilies.h"
#include "support/PluginTestSupport.h"
#include "support/RawVst3Host.h"
#include "support/SignalAnalysis.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#ifdef LUMIVAREX_VST3_BUNDLE

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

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
// its restartComponent, so a call back from inside setComponentState hangs it. This handler is
// such a host, but records that call instead of hanging.
class LockingHandler final : public Steinberg::Vst::IComponentHandler
{
public:
    std::mutex processLock;
    std::atomic<bool> calledFromInside { false };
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

    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override
    {
        if (insideThread.load() == std::this_thread::get_id())
        {
            calledFromInside = true;
            return Steinberg::kResultOk;
        }
        const std::lock_guard<std::mutex> lock (processLock);
        restartFlags.fetch_or (flags);
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::Vst::IComponentHandler::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
        {
            addRef();
            *object = this;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

private:
    std::atomic<std::thread::id> insideThread {};
    std::atomic<Steinberg::uint32> references { 1 };
};

// A preset chosen in the host's plug-in window: the host sets the component's state, then the
// controller's, holding its lock. The host hears that the parameter values changed only after
// setComponentState has returned, from the plug-in's message loop.
TEST (Vst3HostFaults, TheControllerTellsOfNewValuesOnlyAfterSetComponentState)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    const auto pluginState = gainPatchState();
    LockingHandler handler;
    {
        test::RawVst3Plugin plugin (juce::File (LUMIVAREX_VST3_BUNDLE), &handler);
        ASSERT_TRUE (plugin.error.isEmpty()) << plugin.error;

        for (int preset = 0; preset < 3; ++preset)
        {
            handler.restartFlags = 0;
            Steinberg::MemoryStream stream (const_cast<char*> (static_cast<const char*> (pluginState.getData())),
                                            (Steinberg::TSize) pluginState.getSize());
            handler.whileLocked ([&]
            {
                ASSERT_EQ (plugin.component->setState (&stream), Steinberg::kResultOk);
                stream.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
                plugin.controller->setComponentState (&stream);
            });
            EXPECT_FALSE (handler.calledFromInside.load()) << "restartComponent from inside setComponentState";

            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while ((handler.restartFlags.load() & Steinberg::Vst::kParamValuesChanged) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            EXPECT_NE (handler.restartFlags.load() & Steinberg::Vst::kParamValuesChanged, 0) << "the host never heard of the new values";
        }

        // The controller reports what the state holds.
        for (Steinberg::int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
        {
            Steinberg::Vst::ParameterInfo info {};
            if (plugin.controller->getParameterInfo (i, info) == Steinberg::kResultOk
                && juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title)) == "Amp Level")
            {
                EXPECT_NEAR (plugin.controller->getParamNormalized (info.id), 0.6, 1.0e-6);
            }
        }
    }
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

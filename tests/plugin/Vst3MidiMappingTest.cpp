#include "engine/ProcessorTestRig.h"
#include "support/RawVst3Host.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"

#include <gtest/gtest.h>

#ifdef LUMIVAREX_VST3_BUNDLE

#include <cmath>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace lumivarex
{
namespace
{
using namespace Steinberg;

// A second edit controller of the bundle, made by its own factory and connected to the component
// JUCE's host made, as a host that asks the controller for its MIDI mapping has one.
struct BundleController
{
    test::Vst3Module module;
    Vst::IEditController* controller = nullptr;
    FUnknownPtr<Vst::IConnectionPoint> controllerPoint;
    FUnknownPtr<Vst::IConnectionPoint> componentPoint;
    juce::String error;

    BundleController (const juce::File& bundle, Vst::IComponent& component) : module (bundle)
    {
        TUID controllerClass {};
        if (module.factory == nullptr || component.getControllerClassId (controllerClass) != kResultTrue
            || module.factory->createInstance (controllerClass, Vst::IEditController::iid, (void**) &controller) != kResultOk
            || controller == nullptr || controller->initialize (nullptr) != kResultOk)
        {
            error = module.error.isNotEmpty() ? module.error : "no edit controller";
            return;
        }
        controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);
        componentPoint = FUnknownPtr<Vst::IConnectionPoint> (&component);
        if (controllerPoint.get() == nullptr || componentPoint.get() == nullptr || controllerPoint->connect (componentPoint) != kResultTrue)
            error = "the controller does not connect to the component";
    }

    ~BundleController()
    {
        if (controller != nullptr)
        {
            if (controllerPoint.get() != nullptr && componentPoint.get() != nullptr)
                controllerPoint->disconnect (componentPoint);
            controller->terminate();
            controllerPoint = nullptr;
            controller->release();
        }
    }
};

// Steinberg's validator asks for mappings just outside the wrapper's table (the controller
// number 130 on each channel, the channel after the last) and takes any answer but "no
// mapping" as a fault. Inside the table every controller has one parameter of its own.
TEST (Vst3MidiMapping, OnlyTheEventBusChannelsAndControllerNumbersHaveMappings)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    test::Vst3Host host;
    auto instance = host.load (LUMIVAREX_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr) << host.error;
    struct ComponentOf final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    } visitor;
    instance->getExtensions (visitor);
    auto* component = visitor.component;
    ASSERT_NE (component, nullptr);

    BundleController bundle (juce::File (LUMIVAREX_VST3_BUNDLE), *component);
    ASSERT_TRUE (bundle.error.isEmpty()) << bundle.error;
    FUnknownPtr<Vst::IMidiMapping> mapping (bundle.controller);
    ASSERT_NE (mapping.get(), nullptr);

    std::set<Vst::ParamID> controllerParameters;
    for (int32 i = 0; i < bundle.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (bundle.controller->getParameterInfo (i, info) == kResultOk)
            controllerParameters.insert (info.id);
    }

    std::set<Vst::ParamID> mapped;
    int unknown = 0;
    for (int16 channel = 0; channel < 16; ++channel)
        for (Vst::CtrlNumber number = 0; number < Vst::kCountCtrlNumber; ++number)
        {
            Vst::ParamID id = 0;
            ASSERT_EQ (mapping->getMidiControllerAssignment (0, channel, number, id), kResultTrue) << channel << " " << number;
            mapped.insert (id);
            unknown += controllerParameters.count (id) == 0 ? 1 : 0;
        }
    EXPECT_EQ (mapped.size(), (size_t) 16 * Vst::kCountCtrlNumber);
    EXPECT_EQ (unknown, 0);

    struct Query
    {
        int32 bus;
        int16 channel;
        Vst::CtrlNumber number;
    };
    const Query outside[] = {
        { 0, 0, Vst::kCountCtrlNumber }, { 0, 15, Vst::kCountCtrlNumber }, { 0, 0, -1 }, { 0, 3, 1000 },
        { 0, 0, 32767 },                  { 0, 16, 0 },                     { 0, -1, 7 }, { 0, 200, 64 },
        { 0, -32768, -32768 },            { 1, 0, 0 },                      { -1, 0, 7 },
    };
    for (const auto& q : outside)
    {
        Vst::ParamID id = 12345;
        EXPECT_EQ (mapping->getMidiControllerAssignment (q.bus, q.channel, q.number, id), kResultFalse)
            << "bus " << q.bus << ", channel " << q.channel << ", controller " << q.number;
        EXPECT_EQ (id, 12345u);
    }

    // The validator's own sweep: the first number past the table, on every channel.
    int answered = 0;
    for (int16 channel = 0; channel < 16; ++channel)
    {
        Vst::ParamID id = 0;
        answered += mapping->getMidiControllerAssignment (0, channel, Vst::kCountCtrlNumber, id) == kResultTrue ? 1 : 0;
    }
    EXPECT_EQ (answered, 0);
}

// A controller mapped to a parameter moves it on the audio thread, and the host hears of each move
// in the block that made it, through the block's output parameter changes; the blocks between
// report nothing. Moves come in consecutive blocks, after a long idle stretch, and as the first
// block's.
TEST (Vst3MidiMapping, TheHostHearsOfAMappedControllersMoveInItsBlock)
{
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    constexpr int controller = 21;
    juce::MemoryBlock pluginState;
    {
        test::ProcessorRig rig;
        juce::ValueTree mappings ("MidiMappings"), mapping ("Mapping");
        mapping.setProperty ("cc", controller, nullptr);
        mapping.setProperty ("param", "amp_level", nullptr);
        mappings.appendChild (mapping, nullptr);
        rig->engine().midiMappings.readState (mappings);
        rig->getStateInformation (pluginState);
    }

    test::RawVst3Plugin plugin (juce::File (LUMIVAREX_VST3_BUNDLE));
    ASSERT_TRUE (plugin.error.isEmpty()) << plugin.error;
    MemoryStream stream (pluginState.getData(), (TSize) pluginState.getSize());
    ASSERT_EQ (plugin.component->setState (&stream), kResultOk);
    FUnknownPtr<Vst::IMidiMapping> midiMapping (plugin.controller);
    ASSERT_NE (midiMapping.get(), nullptr);
    Vst::ParamID controllerId = 0;
    ASSERT_EQ (midiMapping->getMidiControllerAssignment (0, 0, controller, controllerId), kResultTrue);
    std::optional<Vst::ParamID> levelId;
    for (int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (plugin.controller->getParameterInfo (i, info) == kResultOk
            && juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title)) == "Amp Level")
            levelId = info.id;
    }
    ASSERT_TRUE (levelId.has_value());

    test::RawVst3Processing host (plugin, 48000.0, 512);
    ASSERT_TRUE (host.error.isEmpty()) << host.error;

    // The controller's value sent in each block, -1 for none.
    std::vector<int> sent (300, -1);
    for (const auto& [block, value] : { std::pair { 0, 10 }, { 1, 20 }, { 2, 127 }, { 3, 0 }, { 50, 64 }, { 298, 100 }, { 299, 30 } })
        sent[(size_t) block] = value;

    // A host's audio thread, not the thread that made the plug-in.
    std::vector<std::optional<double>> reported (sent.size());
    std::thread audio ([&]
    {
        for (size_t b = 0; b < sent.size(); ++b)
        {
            if (sent[b] >= 0)
                host.inputChanges.add (controllerId, 0, sent[b] / 127.0);
            host.process();
            double value = 0.0;
            if (host.outputChanges.lastValue (*levelId, value))
                reported[b] = value;
        }
    });
    audio.join();

    for (size_t b = 0; b < sent.size(); ++b)
    {
        SCOPED_TRACE ("block " + std::to_string (b));
        if (sent[b] < 0)
        {
            EXPECT_FALSE (reported[b].has_value()) << "a change reported in a block without one";
            continue;
        }
        ASSERT_TRUE (reported[b].has_value()) << "the move was not reported in its block";
        EXPECT_NEAR (*reported[b], sent[b] / 127.0, 1.0e-3);
    }
}
} // namespace
} // namespace lumivarex

#endif

#pragma once

// A built VST3 bundle hosted through the VST3 SDK's own interfaces, without JUCE's hosting (which
// puts its own component handler on the edit controller and makes its own calls around each of
// the host's): for tests that must be the host's side of a call themselves, and for timing the
// plug-in's own work per block apart from a hosting library's.

#include <juce_core/juce_core.h>

#include <array>
#include <utility>
#include <vector>

#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

namespace lumivarex::test
{
/** The bundle's module, entered as a host enters it, and its factory. */
struct Vst3Module
{
    explicit Vst3Module (const juce::File& bundle);
    ~Vst3Module();

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    juce::DynamicLibrary library;
    Steinberg::IPluginFactory* factory = nullptr;
    juce::String error;

private:
    bool entered = false;
};

/** A host's component handler for tests: edits are taken and dropped, and a test says what a
    restart does. It lives as long as the test holds it (no reference counting). */
class RawComponentHandler : public Steinberg::Vst::IComponentHandler
{
public:
    virtual ~RawComponentHandler() = default;

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

/** The bundle's first audio component and its edit controller, made by the factory, initialised
    and connected to each other as a host connects them. */
struct RawVst3Plugin
{
    /** `handler`, when given, becomes the controller's component handler. */
    explicit RawVst3Plugin (const juce::File& bundle, Steinberg::Vst::IComponentHandler* handler = nullptr);
    ~RawVst3Plugin();

    RawVst3Plugin (const RawVst3Plugin&) = delete;
    RawVst3Plugin& operator= (const RawVst3Plugin&) = delete;

    Vst3Module module;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    juce::String error;

private:
    Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
};
} // namespace lumivarex::test

namespace lumivarex::test
{
/** A host's parameter changes for one block: a queue of points per parameter in fixed room, so
    that passing a block allocates nothing. */
class RawParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    static constexpr int maxQueues = 64;
    static constexpr int maxPoints = 16;

    void clear() noexcept { used = 0; }
    /** False when the room is full. */
    bool add (Steinberg::Vst::ParamID id, int sampleOffset, double value);
    /** The last point of `id`'s queue; false when it has none. */
    bool lastValue (Steinberg::Vst::ParamID id, double& value) const;

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    class Queue final : public Steinberg::Vst::IParamValueQueue
    {
    public:
        Steinberg::Vst::ParamID id = 0;
        Steinberg::int32 count = 0;
        std::array<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>, (size_t) maxPoints> points {};

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset, Steinberg::Vst::ParamValue& value) override;
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override;
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };

    std::array<Queue, (size_t) maxQueues> queues;
    Steinberg::int32 used = 0;
};

/** A host's events for one block, in fixed room. */
class RawEventList final : public Steinberg::Vst::IEventList
{
public:
    static constexpr int maxEvents = 256;

    void clear() noexcept { used = 0; }

    Steinberg::int32 PLUGIN_API getEventCount() override { return used; }
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::array<Steinberg::Vst::Event, (size_t) maxEvents> events {};
    Steinberg::int32 used = 0;
};

/** The component of a plug-in set up, active and processing as a host runs it: the buses it
    marks active by default switched on (or every bus), 32-bit, stereo output, a stopped
    transport at 120 BPM, and the host's lists of each block. Blocks run on whichever thread
    calls `process`. */
struct RawVst3Processing
{
    RawVst3Processing (RawVst3Plugin& plugin, double sampleRate, int blockSize, bool everyBus = false);
    ~RawVst3Processing();

    RawVst3Processing (const RawVst3Processing&) = delete;
    RawVst3Processing& operator= (const RawVst3Processing&) = delete;

    /** One block with the changes and events given since the last; afterwards `outputChanges`
        holds what the plug-in reported and the inputs are empty again. */
    Steinberg::tresult process();

    /** The left or right output channel of the last block. */
    const float* output (int channel) const { return outputPointers[(size_t) channel]; }

    RawParameterChanges inputChanges, outputChanges;
    RawEventList events;
    // The channels the buses pass, all buses' in a row: at first each its own, zeroed; a host's
    // arrangement (in place, or crossed) may point them elsewhere.
    std::vector<float*> inputPointers, outputPointers;
    juce::String error;

private:
    Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> processor;
    Steinberg::Vst::IComponent* component = nullptr;
    bool active = false;
    std::vector<std::vector<float>> inputChannels, outputChannels;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputs, outputs;
    Steinberg::Vst::ProcessContext context {};
    Steinberg::Vst::ProcessData data {};
};
} // namespace lumivarex::test

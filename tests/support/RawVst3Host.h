#pragma once

// A built VST3 bundle hosted through the VST3 SDK's own interfaces, without JUCE's hosting (which
// puts its own component handler on the edit controller and makes its own calls around each of
// the host's): for tests that must be the host's side of a call themselves.

#include <juce_core/juce_core.h>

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

#pragma once

#include "graph/KnobModSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace lumivarex
{
/** What the editor knows of one parameter of a hosted plug-in. */
struct HostedParamInfo
{
    static constexpr int maxNameLength = 64;
    static constexpr int maxTextLength = 32;

    int32_t index = -1;
    juce::String name;
    juce::String label;
    bool isBoolean = false;
    bool isDiscrete = false;   // also true for boolean parameters
    int32_t numSteps = 0;
    float defaultNorm = 0.0f;
    float currentNorm = 0.0f;
    juce::String currentText;
    bool exposed = true;
};

/** A modulation of one hosted plug-in parameter. */
struct PluginParamModRecord
{
    KnobModSettings settings;
    float phase = 0.0f;
    float baseNorm = 0.5f;             // the value the modulation moves the parameter around
    bool fromModulationNode = false;   // made by the modulation-routing compiler
};

/** Caches the values a hosted plug-in's parameters report. The callback may run on any
    thread (the audio thread while it modulates, or the plug-in's own), so it only stores a
    float and raises atomic flags, which the message thread consumes; on the message thread it
    also wakes the reader that keeps the plug-in's saved state current. */
class PluginParamListener : public juce::AudioProcessorParameter::Listener,
                            public juce::AudioProcessorListener
{
public:
    static constexpr int maxParameters = 1024;

    PluginParamListener() noexcept;
    ~PluginParamListener() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    // The instance's own changes: its state set dirty, and every parameter (also those past
    // maxParameters, whose values are not kept).
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;

    /** The last value received for the index; NaN when none (or outside 0..1023). */
    float getValue (int parameterIndex) const noexcept;

    std::array<std::atomic<float>, maxParameters> values;
    std::atomic<bool> dirty { false };
    // Raised with every change: the copy of the plug-in's state kept for saving is older.
    std::atomic<bool> stateChanged { false };
    // Woken by a change on the message thread, to read the state at its next message.
    juce::AsyncUpdater* stateReader = nullptr;
    bool attached = false;   // message thread only
};

/** What the system keeps of the plug-in hosted by one "VST3 Plugin" node. */
struct HostedPluginEntry
{
    static constexpr int maxParameters = PluginParamListener::maxParameters;
    static constexpr int defaultExposedBelow = 16;

    juce::String identifier;
    juce::String displayName;
    bool isInstrument = false;
    juce::MemoryBlock pendingState;   // handed to the instance when it arrives
    bool ready = false;
    std::vector<HostedParamInfo> params;
    std::map<int32_t, PluginParamModRecord> paramMods;
    std::unique_ptr<PluginParamListener> listener;
    // The number of the load request the entry waits for, taken from the processor's counter,
    // which never repeats: a creation that finishes after a newer request, or after the node was
    // removed and loaded again, can tell that its instance is no longer wanted.
    uint64_t loadGeneration = 0;
};
} // namespace lumivarex

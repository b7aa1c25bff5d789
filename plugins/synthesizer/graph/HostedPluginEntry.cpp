/*
 * Keeps the values reported by a hosted plug-in's parameters in atomics, so that reporting threads
 * and the polling reader need no lock. Each value is stored before `dirty` is raised with release
 * order, so a reader that acquires the flag also sees the value behind it. `stateChanged` is a
 * separate signal that covers changes without a stored value too.
 */
#include "graph/HostedPluginEntry.h"

#include <cmath>
#include <limits>

namespace lumivarex
{
// NaN marks an index that has reported nothing, which 0 could not do, being a valid parameter
// value.
PluginParamListener::PluginParamListener() noexcept
{
    for (auto& v : values)
        v.store (std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
}

PluginParamListener::~PluginParamListener() = default;

// any thread, including the audio thread
namespace
{
void markStateChanged (std::atomic<bool>& stateChanged, juce::AsyncUpdater* stateReader)
{
    stateChanged.store (true, std::memory_order_release);
    // Only there: posting a message is no work for the audio thread.
    if (stateReader != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        stateReader->triggerAsyncUpdate();
}
} // namespace

void PluginParamListener::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    markStateChanged (stateChanged, stateReader);
}

void PluginParamListener::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    markStateChanged (stateChanged, stateReader);
}

void PluginParamListener::parameterValueChanged (int parameterIndex, float newValue)
{
    // Comes before the range check, so a parameter at index 1024 or above still marks the saved
    // state as outdated.
    markStateChanged (stateChanged, stateReader);
    if (parameterIndex < 0 || parameterIndex >= maxParameters)
        return;
    values[(size_t) parameterIndex].store (newValue, std::memory_order_relaxed);
    dirty.store (true, std::memory_order_release);
}

void PluginParamListener::parameterGestureChanged (int, bool) {}

float PluginParamListener::getValue (int parameterIndex) const noexcept
{
    if (parameterIndex < 0 || parameterIndex >= maxParameters)
        return std::numeric_limits<float>::quiet_NaN();
    return values[(size_t) parameterIndex].load (std::memory_order_relaxed);
}
} // namespace lumivarex

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <unordered_map>

namespace lumivarex
{
// Hosting of external VST3 plug-ins: scan, pool, nodes and their audio path. The shapes the
// processor owns from construction; behaviour arrives with the plug-in hosting work.
class PluginHostManager
{
public:
    PluginHostManager() = default;
};

class PluginPool
{
public:
    static constexpr int numSlots = 32;
    PluginPool() = default;
};

struct PluginRoutingTable
{
};

struct HostedPluginEntry
{
    juce::String identifier;
    juce::String displayName;
    bool isInstrument = false;
    bool ready = false;
};

struct PluginRouting
{
    PluginRoutingTable published;
    int version = 0;
    int seenVersion = 0;
    juce::SpinLock lock;
};
} // namespace lumivarex

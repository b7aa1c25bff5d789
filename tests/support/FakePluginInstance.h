#pragma once

// A stereo fake plug-in that also counts its preparations, releases and
// deletions in a shared log, so tests can follow an instance through the pool.

#include "support/FakeHostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace lumivarex::test
{
struct FakeInstanceLog
{
    std::atomic<int> prepareCalls { 0 };
    std::atomic<int> releaseCalls { 0 };
    std::atomic<int> deleted { 0 };
    std::atomic<int> deletedOnMessageThread { 0 };
    std::function<void()> onDeleted;   // set before the instance can go; runs where it is deleted
    double lastRate = 0.0;
    int lastBlock = 0;
};

class FakePluginInstance : public FakeHostedPlugin
{
public:
    explicit FakePluginInstance (std::shared_ptr<FakeInstanceLog> log, float gain = 1.0f, bool throwOnRelease = false);
    ~FakePluginInstance() override;

    /** Whether the instance has not been deleted yet. */
    static bool isAlive (const FakePluginInstance* instance);

    void prepareToPlay (double rate, int block) override;
    void releaseResources() override;

private:
    std::shared_ptr<FakeInstanceLog> log;
    bool throwOnRelease = false;
};
} // namespace lumivarex::test

/*
 * Construction and destruction enter and remove the instance's address in one process-wide set
 * guarded by liveLock, which isAlive reads. Calls are counted in the log instead, and because the
 * log is shared, its counts stay readable after the instance is gone. Audio processing is
 * inherited unchanged.
 */
#include "support/FakePluginInstance.h"

#include <stdexcept>

namespace lumivarex::test
{
namespace
{
std::mutex liveLock;
std::set<const FakePluginInstance*>& liveInstances()
{
    static std::set<const FakePluginInstance*> live;
    return live;
}
} // namespace

FakePluginInstance::FakePluginInstance (std::shared_ptr<FakeInstanceLog> l, float gain, bool throwing)
    : FakeHostedPlugin (2, 2), log (std::move (l)), throwOnRelease (throwing)
{
    // The base doubles the parameter, so gain 1.0 is stored as 0.5.
    setGainNorm (0.5f * gain);
    const std::lock_guard<std::mutex> sl (liveLock);
    liveInstances().insert (this);
}

FakePluginInstance::~FakePluginInstance()
{
    {
        const std::lock_guard<std::mutex> sl (liveLock);
        liveInstances().erase (this);
    }
    if (juce::MessageManager::existsAndIsCurrentThread())
        ++log->deletedOnMessageThread;
    if (log->onDeleted)
        log->onDeleted();
    // Counted last: whoever sees this count rise knows that onDeleted has returned.
    ++log->deleted;
}

bool FakePluginInstance::isAlive (const FakePluginInstance* instance)
{
    const std::lock_guard<std::mutex> sl (liveLock);
    return liveInstances().count (instance) != 0;
}

void FakePluginInstance::prepareToPlay (double rate, int block)
{
    ++log->prepareCalls;
    log->lastRate = rate;
    log->lastBlock = block;
}

void FakePluginInstance::releaseResources()
{
    ++log->releaseCalls;
    if (throwOnRelease)
        throw std::runtime_error ("release failed");
}
} // namespace lumivarex::test

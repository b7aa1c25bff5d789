/*
 * Keeps the callback in a shared, locked block, so that a call posted to the message thread can
 * outlive the object that posted it.
 */
#include "engine/StateRestoredCallback.h"

#include <juce_events/juce_events.h>

namespace lumivarex
{
StateRestoredCallback& StateRestoredCallback::operator= (std::function<void()> callback)
{
    const juce::ScopedLock lock (shared->lock);
    shared->callback = std::move (callback);
    return *this;
}

StateRestoredCallback::operator bool() const
{
    const juce::ScopedLock lock (shared->lock);
    return (bool) shared->callback;
}

void StateRestoredCallback::trigger()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        shared->run();
        return;
    }
    // The queued call holds only a weak pointer and never uses this, which may be destroyed before
    // the call runs.
    juce::MessageManager::callAsync ([weak = std::weak_ptr<Shared> (shared)]
                                     {
                                         if (const auto alive = weak.lock())
                                             alive->run();
                                     });
}

void StateRestoredCallback::Shared::run() const
{
    // The copy keeps the callable alive while it runs, even if it replaces the stored one.
    std::function<void()> copy;
    {
        const juce::ScopedLock guard (lock);
        copy = callback;
    }
    // Called outside the lock: the callback may set or clear itself.
    if (copy)
        copy();
}
} // namespace lumivarex

#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace lumivarex
{
/** The processor's state-restored callback. The editor sets and clears it on the message thread;
    a restore triggers it from whatever thread the host restores on. It always runs on the message
    thread: a trigger elsewhere posts the call, which runs whatever callback is set by then (none
    once it was cleared, nothing once the processor is gone), so it never touches a component
    from another thread. */
class StateRestoredCallback
{
public:
    StateRestoredCallback() = default;
    StateRestoredCallback (const StateRestoredCallback&) = delete;
    StateRestoredCallback& operator= (const StateRestoredCallback&) = delete;

    /** Sets (or, with an empty function, clears) the callback; any thread. */
    StateRestoredCallback& operator= (std::function<void()> callback);
    StateRestoredCallback& operator= (std::nullptr_t) { return *this = std::function<void()>(); }

    /** Whether a callback is set. */
    explicit operator bool() const;

    /** Runs the callback now on the message thread, or posts it there from any other thread. */
    void trigger();

private:
    struct Shared
    {
        juce::CriticalSection lock;
        std::function<void()> callback;
        void run() const;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};
} // namespace lumivarex

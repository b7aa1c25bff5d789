#pragma once

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>
#include <vector>

namespace lumivarex
{
/** Deletes what it is handed on the message thread, in a message of its own, never inside the
    call that hands it over: that call may run on a host's thread or under a lock the message
    thread may be waiting for, and hosted plug-ins and their editors tear down on the message
    thread (a VST3 instance's destructor waits for it). What is still on its way when the
    disposal itself goes is deleted then, on that thread, so nothing outlives its owner.
    Without a message thread, objects are deleted at once. */
template <typename Object>
class MessageThreadDisposal
{
public:
    using Release = void (*) (Object&);

    /** `release`, when given, runs on each object just before it is deleted; what it throws is
        ignored, as it is someone else's code. */
    explicit MessageThreadDisposal (Release release = nullptr) : pending (std::make_shared<Pending>())
    {
        pending->release = release;
    }

    ~MessageThreadDisposal() { deleteNow(); }

    MessageThreadDisposal (const MessageThreadDisposal&) = delete;
    MessageThreadDisposal& operator= (const MessageThreadDisposal&) = delete;

    /** The lock objects are deleted under from then on; none by default. Set before the first
        object is handed over. */
    void setLock (std::shared_ptr<std::recursive_mutex> lock) noexcept { pending->lock = std::move (lock); }
    const std::shared_ptr<std::recursive_mutex>& getLock() const noexcept { return pending->lock; }

    void dispose (std::unique_ptr<Object> object) const
    {
        if (object == nullptr)
            return;
        {
            const std::lock_guard<std::mutex> sl (pending->listLock);
            pending->objects.push_back (std::move (object));
        }
        const auto later = [weak = std::weak_ptr<Pending> (pending)]
        {
            if (auto p = weak.lock())
                p->deleteAll();
        };
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || ! juce::MessageManager::callAsync (later))
            pending->deleteAll();
    }

    /** Deletes what is on its way now, on the calling thread. */
    void deleteNow() const { pending->deleteAll(); }

private:
    struct Pending
    {
        std::mutex listLock;
        std::vector<std::unique_ptr<Object>> objects;
        std::shared_ptr<std::recursive_mutex> lock;
        Release release = nullptr;

        void deleteAll()
        {
            std::vector<std::unique_ptr<Object>> going;
            {
                const std::lock_guard<std::mutex> sl (listLock);
                going.swap (objects);
            }
            if (going.empty())
                return;
            std::unique_lock<std::recursive_mutex> sl;
            if (lock != nullptr)
                sl = std::unique_lock<std::recursive_mutex> (*lock);
            for (auto& object : going)
            {
                if (release != nullptr)
                {
                    try
                    {
                        release (*object);
                    }
                    catch (...)
                    {
                    }
                }
                object.reset();
            }
        }
    };

    // Shared with the messages on their way, which hold it only weakly.
    std::shared_ptr<Pending> pending;
};
} // namespace lumivarex

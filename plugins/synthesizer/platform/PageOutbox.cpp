/*
 * Passes messages to the send function while there is room, and queues them in held otherwise.
 * Nothing new is sent directly while an entry is held, so a reply cannot overtake events queued
 * before it. acknowledge frees the room of the oldest messages sent, and flush then moves held
 * entries out from the front.
 */
#include "platform/PageOutbox.h"

namespace lumivarex::platform
{
namespace
{
// Events of one kind replace each other while held: one per stream, per parameter, per
// oscillator's chain, per note and per controller.
juce::String coalescingKey (const juce::String& eventName, const juce::var& payload)
{
    // An empty key marks a reply, so an event needs a name. Name "e" with paramId "x" and ch 1
    // gives "e", "paramId=x" and "ch=1" on separate lines.
    auto key = eventName;
    if (auto* object = payload.getDynamicObject())
        for (const char* identity : { "paramId", "oscIdx", "note", "cc", "ch" })
            if (object->hasProperty (identity))
                key << "\n" << identity << "=" << object->getProperty (identity).toString();
    return key;
}

// Parameter patches held one after another become one patch with the latest value of each.
juce::var merged (const juce::var& older, const juce::var& newer)
{
    auto* olderPatch = older["patch"].getDynamicObject();
    auto* newerPatch = newer["patch"].getDynamicObject();
    if (olderPatch == nullptr || newerPatch == nullptr)
        return newer;

    // Filled as a new object because a var shares its object by reference, and writing into the
    // older patch would change it for other holders. {a:1, b:2} followed by {b:3} gives {a:1,
    // b:3}.
    juce::DynamicObject::Ptr patch (new juce::DynamicObject (*olderPatch));
    for (const auto& property : newerPatch->getProperties())
        patch->setProperty (property.name, property.value);
    auto result = newer.getDynamicObject()->clone();
    result->setProperty ("patch", juce::var (patch.get()));
    return juce::var (result.get());
}
} // namespace

std::string latestOnlyKey (const juce::String& eventName)
{
    return eventName.startsWith ("stream/") && eventName != "stream/midiCc" ? eventName.toStdString() : std::string();
}

PageOutbox::PageOutbox (Send s) : send (std::move (s)) {}

bool PageOutbox::hasRoom() const noexcept
{
    // The size of the next message is not asked, so one message may pass the byte limit; otherwise
    // a reply larger than the limit could never leave.
    return waitingSizes.size() < maxWaitingScripts && waitingTotal < maxWaitingBytes;
}

void PageOutbox::transmit (Message message)
{
    const auto size = message.eventName.size() + message.text.size();
    // Kept per message, since acknowledge is told only a number of scripts and must take off their
    // sizes in sending order.
    waitingSizes.push_back (size);
    waitingTotal += size;
    send (std::move (message));
}

void PageOutbox::transmitEvent (const juce::String& eventName, const juce::var& payload)
{
    transmit ({ false, eventName.toStdString(), juce::JSON::toString (payload, true).toStdString(), latestOnlyKey (eventName) });
}

void PageOutbox::sendEvent (const juce::String& eventName, const juce::var& payload)
{
    if (held.empty() && hasRoom())
        transmitEvent (eventName, payload);
    else
        hold (eventName, payload);
}

void PageOutbox::sendReply (std::string script)
{
    if (held.empty() && hasRoom())
    {
        transmit ({ true, {}, std::move (script), {} });
        return;
    }
    heldReplyTotal += script.size();
    held.push_back ({ {}, {}, {}, std::move (script) });
}

void PageOutbox::hold (const juce::String& eventName, const juce::var& payload)
{
    const auto key = coalescingKey (eventName, payload);
    // A match keeps its place in the queue: the newer value leaves where the first one stood, even
    // ahead of a reply held between them.
    for (auto& entry : held)
        if (entry.key == key)
        {
            entry.payload = merged (entry.payload, payload);
            return;
        }

    held.push_back ({ key, eventName, payload, {} });
    if (++heldEvents <= maxHeldEvents)
        return;
    // Steps over replies and drops the oldest event. The loop must end after the erase, which
    // invalidates its iterator.
    for (auto it = held.begin(); it != held.end(); ++it)
        if (it->key.isNotEmpty())
        {
            held.erase (it);
            --heldEvents;
            break;
        }
}

void PageOutbox::acknowledge (std::size_t scripts)
{
    // A count beyond what is waiting is ignored, so waitingTotal cannot wrap.
    for (; scripts > 0 && ! waitingSizes.empty(); --scripts)
    {
        waitingTotal -= waitingSizes.front();
        waitingSizes.pop_front();
    }
    flush();
}

void PageOutbox::flush()
{
    // Room is asked for again before each entry, since the one just sent has used some.
    while (! held.empty() && hasRoom())
    {
        auto entry = std::move (held.front());
        held.pop_front();
        if (entry.key.isEmpty())
        {
            heldReplyTotal -= entry.script.size();
            transmit ({ true, {}, std::move (entry.script), {} });
        }
        else
        {
            --heldEvents;
            transmitEvent (entry.eventName, entry.payload);
        }
    }
}
} // namespace lumivarex::platform

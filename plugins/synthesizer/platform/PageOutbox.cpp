#include "platform/PageOutbox.h"

namespace lumivarex::platform
{
namespace
{
juce::String jsString (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text));
}

// Events of one kind replace each other while held: one per stream, per parameter, per
// oscillator's chain, per note and per controller.
juce::String coalescingKey (const juce::String& eventName, const juce::var& payload)
{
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

    juce::DynamicObject::Ptr patch (new juce::DynamicObject (*olderPatch));
    for (const auto& property : newerPatch->getProperties())
        patch->setProperty (property.name, property.value);
    auto result = newer.getDynamicObject()->clone();
    result->setProperty ("patch", juce::var (patch.get()));
    return juce::var (result.get());
}
} // namespace

juce::String makeEventScript (const juce::String& eventName, const juce::var& payload)
{
    return "window.__lumivarexNative&&window.__lumivarexNative.emit(" + jsString (eventName) + ","
           + jsString (juce::JSON::toString (payload, true)) + ")";
}

PageOutbox::PageOutbox (Send s) : send (std::move (s)) {}

bool PageOutbox::hasRoom() const noexcept
{
    return waitingSizes.size() < maxWaitingScripts && waitingTotal < maxWaitingBytes;
}

void PageOutbox::transmit (std::string script, bool settlesCall)
{
    waitingSizes.push_back (script.size());
    waitingTotal += script.size();
    send (std::move (script), settlesCall);
}

void PageOutbox::sendEvent (const juce::String& eventName, const juce::var& payload)
{
    if (held.empty() && hasRoom())
        transmit (makeEventScript (eventName, payload).toStdString(), false);
    else
        hold (eventName, payload);
}

void PageOutbox::sendReply (std::string script)
{
    if (held.empty() && hasRoom())
    {
        transmit (std::move (script), true);
        return;
    }
    heldReplyTotal += script.size();
    held.push_back ({ {}, {}, {}, std::move (script) });
}

void PageOutbox::hold (const juce::String& eventName, const juce::var& payload)
{
    const auto key = coalescingKey (eventName, payload);
    for (auto& entry : held)
        if (entry.key == key)
        {
            entry.payload = merged (entry.payload, payload);
            return;
        }

    held.push_back ({ key, eventName, payload, {} });
    if (++heldEvents <= maxHeldEvents)
        return;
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
    for (; scripts > 0 && ! waitingSizes.empty(); --scripts)
    {
        waitingTotal -= waitingSizes.front();
        waitingSizes.pop_front();
    }
    flush();
}

void PageOutbox::flush()
{
    while (! held.empty() && hasRoom())
    {
        auto entry = std::move (held.front());
        held.pop_front();
        if (entry.key.isEmpty())
        {
            heldReplyTotal -= entry.script.size();
            transmit (std::move (entry.script), true);
        }
        else
        {
            --heldEvents;
            transmit (makeEventScript (entry.eventName, entry.payload).toStdString(), false);
        }
    }
}
} // namespace lumivarex::platform

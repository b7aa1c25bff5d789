/*
 * Builds the replies handlers return, including those resolved after the handler is done. A
 * LaterReply travels as the object inside an ordinary reply value; laterReplyOf finds it again so
 * that a callback can be registered. Resolving and registering may happen in either order.
 */
#include "web/NativeReplies.h"

#include <juce_events/juce_events.h>

namespace lumivarex
{
NativeReply makeOkReply()
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    return juce::var (reply);
}

NativeReply makeOkDataReply (const juce::var& data)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("data", data);
    return juce::var (reply);
}

NativeReply makeErrorReply (const juce::String& message)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", false);
    reply->setProperty ("error", message);
    return juce::var (reply);
}

NativeReply makeResultReply (const juce::Result& result)
{
    return result.wasOk() ? makeOkReply() : makeErrorReply (result.getErrorMessage());
}

juce::DynamicObject* firstArgObject (const NativeArgs& args)
{
    if (args.isEmpty())
        return nullptr;
    return args.getReference (0).getDynamicObject();
}

void LaterReply::resolve (const NativeReply& reply)
{
    // The captured Ptr keeps this object alive until the posted message has run.
    juce::MessageManager::callAsync ([self = Ptr (this), reply] { self->deliver (reply); });
}

void LaterReply::whenResolved (std::function<void (const NativeReply&)> use)
{
    if (isDelivered)
        use (delivered);
    else
        waiting = std::move (use);
}

void LaterReply::deliver (const NativeReply& reply)
{
    // The first delivery wins; later ones are dropped.
    if (isDelivered)
        return;
    isDelivered = true;
    delivered = reply;
    // Moved to a local so the callback's captures are released on return.
    if (auto use = std::move (waiting))
        use (reply);
}

NativeReply makeLaterReply (const LaterReply::Ptr& later)
{
    return juce::var (later.get());
}

LaterReply* laterReplyOf (const NativeReply& reply)
{
    // Ordinary replies hold a DynamicObject, for which the cast gives null.
    return dynamic_cast<LaterReply*> (reply.getObject());
}
} // namespace lumivarex

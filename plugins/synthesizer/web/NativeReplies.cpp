#include "web/NativeReplies.h"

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

juce::DynamicObject* firstArgObject (const NativeArgs& args)
{
    if (args.isEmpty())
        return nullptr;
    return args.getReference (0).getDynamicObject();
}
} // namespace lumivarex

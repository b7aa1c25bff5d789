#pragma once

#include "web/NativeFunctionTypes.h"

namespace lumivarex
{
NativeReply makeOkReply();
/** The value is shared with the reply, not copied. */
NativeReply makeOkDataReply (const juce::var& data);
NativeReply makeErrorReply (const juce::String& message);
/** Ok, or the error with the result's message. */
NativeReply makeResultReply (const juce::Result& result);

/** The object that element 0 holds; null when the list is empty or element 0 is no object.
    Valid for the duration of the call. */
juce::DynamicObject* firstArgObject (const NativeArgs& args);

/** The reply of a handler whose work goes on after it returned (a sample decoding on the loader's
    thread): its wrapper keeps the call open, and sends its events and the reply once the work
    resolved it. */
class LaterReply final : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LaterReply>;

    /** Any thread, once: the reply reaches the wrapper on the message thread. */
    void resolve (const NativeReply& reply);
    /** Message thread: `use` runs with the reply once it is there, at once when it already is. */
    void whenResolved (std::function<void (const NativeReply&)> use);

private:
    void deliver (const NativeReply& reply);   // message thread

    std::function<void (const NativeReply&)> waiting;
    NativeReply delivered;
    bool isDelivered = false;
};

/** What a handler answers to say that `later` will carry its reply. */
NativeReply makeLaterReply (const LaterReply::Ptr& later);
/** The later reply a handler answered; null for an ordinary reply. */
LaterReply* laterReplyOf (const NativeReply& reply);
} // namespace lumivarex

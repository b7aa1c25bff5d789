#pragma once

#include "web/NativeFunctionTypes.h"

namespace lumivarex
{
NativeReply makeOkReply();
/** The value is shared with the reply, not copied. */
NativeReply makeOkDataReply (const juce::var& data);
NativeReply makeErrorReply (const juce::String& message);

/** The object that element 0 holds; null when the list is empty or element 0 is no object.
    Valid for the duration of the call. */
juce::DynamicObject* firstArgObject (const NativeArgs& args);
} // namespace lumivarex

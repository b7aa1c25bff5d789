#pragma once

#include "web/NativeFunctionTypes.h"

#include <limits>

namespace lumivarex
{
/** What one function does with the page's argument object. */
using ArgumentEdit = NativeReply (*) (SynthProcessor& processor, const juce::DynamicObject& args);

/** The handler of a function that takes named arguments: "missing args" when the call has no
    argument object, otherwise the edit (which the wrappers run under the processor's edit lock). */
NativeHandler makeEditHandler (ArgumentEdit edit);

/** The key's value as an integer (cut toward zero; text as the number it begins with; absent,
    false or not a number as 0), limited to lo..hi. */
int readIntegerArg (const juce::DynamicObject& args, const char* key,
                    int lo = std::numeric_limits<int>::min(), int hi = std::numeric_limits<int>::max());

/** The key's value as a flag: a number is true when it is not 0; absent is false. */
bool readFlagArg (const juce::DynamicObject& args, const char* key);
} // namespace lumivarex

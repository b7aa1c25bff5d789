#pragma once

// How the graph, undo, MIDI learn and keyboard functions read the page's argument object.

#include "web/NativeFunctionTypes.h"

#include <limits>

namespace lumivarex
{
/** What a function that reads keys does with the argument object. */
using ArgumentsHandler = NativeReply (*) (SynthProcessor& processor, const juce::DynamicObject& args);

/** "missing args" when the call has no argument object; otherwise the function. */
NativeHandler makeArgumentsHandler (ArgumentsHandler function);

/** The same, the function running under the processor's edit lock, so that a host's save or
    restore never meets its edit of the graph half done. */
NativeHandler makeEditArgumentsHandler (ArgumentsHandler function);

/** Whether the key holds a value: present, and neither null nor undefined. */
bool hasArgument (const juce::DynamicObject& args, const char* key);

/** The key's value as text; empty when it holds none. */
juce::String readTextArg (const juce::DynamicObject& args, const char* key);

/** The key's value as a number; `fallback` when it holds none or no finite float. */
float readNumberArg (const juce::DynamicObject& args, const char* key, float fallback = 0.0f);

/** The key's value as an integer (cut toward zero), or `fallback` when it holds none or no
    finite number; limited to lo..hi either way. */
int readIntegerArg (const juce::DynamicObject& args, const char* key, int fallback = 0,
                    int lo = std::numeric_limits<int>::min(), int hi = std::numeric_limits<int>::max());

/** The key's value as a flag (a number is true when it is not 0); `fallback` when it holds none. */
bool readFlagArg (const juce::DynamicObject& args, const char* key, bool fallback = false);
} // namespace lumivarex

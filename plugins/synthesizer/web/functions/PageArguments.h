#pragma once

// How the page functions read the page's argument object.

#include "web/NativeFunctionTypes.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace lumivarex
{
/** What a function that reads keys does with the argument object. */
using ArgumentsHandler = NativeReply (*) (SynthProcessor& processor, const juce::DynamicObject& args);

/** "missing args" when the call has no argument object; otherwise the function. */
NativeHandler makeArgumentsHandler (ArgumentsHandler function);

/** What a function does to the subject one text key names; it answers {"ok": true}. */
using NamedEdit = void (*) (SynthProcessor& processor, const juce::String& name, const juce::DynamicObject& args);

/** "missing args" when the call has no argument object, `missingMessage` when `key` holds no
    text, otherwise the edit and {"ok": true}. */
NativeHandler makeNamedEditHandler (const char* key, const char* missingMessage, NamedEdit edit);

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

/** The row id under `key`, which the function declares among its row ids (RowIdArgument), so that
    its call was refused before it ran when the key held anything but a whole number; 0 when the key
    is absent. The one way a function takes a row id. */
int64_t readRowIdArg (const juce::DynamicObject& args, const char* key);

/** The row ids of the list under `key`, which the function declares a list of row ids; nothing
    when the key holds no array. */
std::optional<std::vector<int64_t>> readRowIdListArg (const juce::DynamicObject& args, const char* key);

/** The key's value as a flag (a number is true when it is not 0); `fallback` when it holds none. */
bool readFlagArg (const juce::DynamicObject& args, const char* key, bool fallback = false);
} // namespace lumivarex

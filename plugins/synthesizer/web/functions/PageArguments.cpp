/*
 * Gives the page functions one way to unpack a call. The two make...Handler functions wrap a plain
 * function so that a call without an argument object is answered before the function runs. The
 * readers then fetch single keys, and most go through hasArgument, so that an absent key and a
 * null one both take the fallback.
 */
#include "web/functions/PageArguments.h"

#include "engine/SynthProcessor.h"
#include "web/JsonValues.h"
#include "web/NativeReplies.h"

#include <cmath>

namespace lumivarex
{
NativeHandler makeArgumentsHandler (ArgumentsHandler function)
{
    return [function] (SynthProcessor& processor, const NativeArgs& args)
    {
        const auto* object = firstArgObject (args);
        return object != nullptr ? function (processor, *object) : makeErrorReply ("missing args");
    };
}

NativeHandler makeNamedEditHandler (const char* key, const char* missingMessage, NamedEdit edit)
{
    // Both texts are captured as pointers, so they must outlive the handler; string literals do.
    return [key, missingMessage, edit] (SynthProcessor& processor, const NativeArgs& args)
    {
        const auto* object = firstArgObject (args);
        if (object == nullptr)
            return makeErrorReply ("missing args");
        const auto name = readTextArg (*object, key);
        if (name.isEmpty())
            return makeErrorReply (missingMessage);
        edit (processor, name, *object);
        return makeOkReply();
    };
}

bool hasArgument (const juce::DynamicObject& args, const char* key)
{
    const auto& value = args.getProperty (key);
    return ! value.isVoid() && ! value.isUndefined();
}

juce::String readTextArg (const juce::DynamicObject& args, const char* key)
{
    // Checked first because an undefined value would otherwise turn into the word "undefined".
    return hasArgument (args, key) ? args.getProperty (key).toString() : juce::String();
}

float readNumberArg (const juce::DynamicObject& args, const char* key, float fallback)
{
    return hasArgument (args, key) ? readFiniteFloat (args.getProperty (key), fallback) : fallback;
}

int readIntegerArg (const juce::DynamicObject& args, const char* key, int fallback, int lo, int hi)
{
    const auto number = hasArgument (args, key) ? numberOf (args.getProperty (key)) : (double) fallback;
    // An infinite number takes the fallback, not the nearest limit; the fallback is limited too.
    // With limits 0 and 3, 2.9 gives 2 and 7 gives 3.
    return readLimitedInt (std::isfinite (number) ? number : (double) fallback, lo, hi);
}

int64_t readRowIdArg (const juce::DynamicObject& args, const char* key)
{
    return rowIdOf (args.getProperty (key)).value_or (0);
}

std::optional<std::vector<int64_t>> readRowIdListArg (const juce::DynamicObject& args, const char* key)
{
    const auto* elements = args.getProperty (key).getArray();
    if (elements == nullptr)
        return std::nullopt;
    std::vector<int64_t> ids;
    // An element that is no row id becomes 0, so the list keeps its length and order.
    for (const auto& element : *elements)
        ids.push_back (rowIdOf (element).value_or (0));
    return ids;
}

bool readFlagArg (const juce::DynamicObject& args, const char* key, bool fallback)
{
    return hasArgument (args, key) ? flagOf (args.getProperty (key)) : fallback;
}
} // namespace lumivarex

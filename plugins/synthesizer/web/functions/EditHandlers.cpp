/*
 * Adapts a page call to an edit that works on its argument object, and reads that object's keys as
 * limited integers or flags.
 */
#include "web/functions/EditHandlers.h"

#include "web/JsonValues.h"
#include "web/NativeReplies.h"

namespace lumivarex
{
NativeHandler makeEditHandler (ArgumentEdit edit)
{
    return [edit] (SynthProcessor& processor, const NativeArgs& args) -> NativeReply
    {
        // message thread
        const auto* object = firstArgObject (args);
        // Checked here so that edits can take the object by reference without a null test.
        if (object == nullptr)
            return makeErrorReply ("missing args");
        return edit (processor, *object);
    };
}

int readIntegerArg (const juce::DynamicObject& args, const char* key, int lo, int hi)
{
    return readLimitedInt (args.getProperty (key), lo, hi);
}

bool readFlagArg (const juce::DynamicObject& args, const char* key)
{
    return static_cast<bool> (args.getProperty (key));
}
} // namespace lumivarex

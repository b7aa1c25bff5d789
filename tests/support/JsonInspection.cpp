/*
 * Reads values without changing them; at() follows its path one step at a time and lets the kind
 * of the current value decide how the step is read.
 */
#include "support/JsonInspection.h"

namespace lumivarex::test
{
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}

juce::String oneLineJson (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

juce::var at (const juce::var& root, const juce::String& path)
{
    juce::var value = root;
    for (const auto& step : juce::StringArray::fromTokens (path, ".", ""))
    {
        if (const auto* array = value.getArray())
        {
            const int index = step.getIntValue();
            // getIntValue turns text such as "x" into 0, which would pick the first element, so a
            // step into an array must be digits only. With 3 elements, "2" is the last valid step.
            if (! step.containsOnly ("0123456789") || index >= array->size())
                return {};
            value = array->getReference (index);
        }
        else if (auto* object = value.getDynamicObject())
        {
            if (! object->hasProperty (step))
                return {};
            value = object->getProperty (step);
        }
        else
        {
            return {};
        }
    }
    return value;
}
} // namespace lumivarex::test

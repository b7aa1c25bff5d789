#include "platform/TextReading.h"

#include "platform/JsonText.h"

#include <mutex>
#include <set>

namespace lumivarex::platform
{
juce::Result parseJsonWithin (const juce::String& text, juce::var& result, JsonLimits limits)
{
    result = juce::var();
    const std::string_view utf8 (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (utf8.size() > limits.maxBytes)
        return juce::Result::fail ("larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes");
    if (! jsonNestsWithin (utf8, limits.maxDepth))
        return juce::Result::fail ("nested deeper than " + juce::String (limits.maxDepth) + " levels");
    if (! jsonIntegersFit (utf8))
        return juce::Result::fail ("an integer too long to read");
    return juce::JSON::parse (text, result);
}

juce::Result readJsonFile (const juce::File& file, juce::var& result, JsonLimits limits)
{
    result = juce::var();
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return juce::Result::fail ("cannot be opened");
    if (in.getTotalLength() > (juce::int64) limits.maxBytes)
        return juce::Result::fail ("larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes");

    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (juce::int64) limits.maxBytes + 1);
    if (bytes.getSize() > limits.maxBytes)
        return juce::Result::fail ("larger than " + juce::String ((juce::int64) limits.maxBytes) + " bytes");
    const auto* data = static_cast<const char*> (bytes.getData());
    if (! juce::CharPointer_UTF8::isValidString (data, (int) bytes.getSize()))
        return juce::Result::fail ("not UTF-8 text");
    return parseJsonWithin (juce::String::fromUTF8 (data, (int) bytes.getSize()), result, limits);
}

void reportUnreadableFile (const juce::File& file, const juce::String& reason)
{
    static std::mutex lock;
    static std::set<juce::String> reported;
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (! reported.insert (file.getFullPathName()).second)
            return;
    }
    juce::Logger::writeToLog ("Lumivarex: " + file.getFullPathName() + " was not read (" + reason
                              + "); defaults are used and the file is left as it is");
}
} // namespace lumivarex::platform

/*
 * Restores the sample browser's root folder from a JSON file in the user's documents folder.
 */
#include "samples/SampleEngines.h"

#include "platform/UserFolders.h"

namespace lumivarex
{
void readSampleBrowserSettings (juce::String& root)
{
    root.clear();
    const auto file = platform::getDocumentsFolder().getChildFile ("sample_browser.json");
    if (! file.existsAsFile())
        return;

    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    // Malformed JSON parses to a void value, so it leaves `root` empty, like a non-string
    // rootPath.
    if (auto* object = parsed.getDynamicObject())
        if (object->hasProperty ("rootPath") && object->getProperty ("rootPath").isString())
            root = object->getProperty ("rootPath").toString();
}
} // namespace lumivarex

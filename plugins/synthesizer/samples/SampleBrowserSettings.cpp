#include "samples/SampleBrowserSettings.h"

#include "library/PresetFiles.h"
#include "platform/UserFolders.h"

namespace lumivarex
{
juce::File sampleBrowserSettingsPath()
{
    return platform::getDocumentsFolder().getChildFile ("sample_browser.json");
}

juce::Result writeSampleBrowserSettings (const juce::String& root)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty ("rootPath", root);
    return replaceFileWithText (sampleBrowserSettingsPath(), juce::JSON::toString (object.get(), false, 15));
}

void readSampleBrowserSettings (juce::String& root)
{
    root.clear();
    const auto file = sampleBrowserSettingsPath();
    if (! file.existsAsFile())
        return;

    // Only text is a path: a number or an object under "rootPath" leaves the root empty.
    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    if (auto* object = parsed.getDynamicObject())
        if (object->hasProperty ("rootPath") && object->getProperty ("rootPath").isString())
            root = object->getProperty ("rootPath").toString();
}
} // namespace lumivarex

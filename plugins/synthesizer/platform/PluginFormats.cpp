/*
 * Names the folders for a VST3 scan and finds the format for a plug-in description by going
 * through the manager's formats in order, taking the first that fits.
 */
#include "platform/PluginFormats.h"

namespace lumivarex::platform
{
juce::StringArray defaultVst3SearchPaths()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return { home.getChildFile (".vst3").getFullPathName(), "/usr/lib/vst3", "/usr/local/lib/vst3" };
}

juce::AudioPluginFormat* findFormatForDescription (const juce::AudioPluginFormatManager& formats,
                                                  const juce::PluginDescription& description,
                                                  juce::String& errorMessage)
{
    errorMessage = {};
    for (int i = 0; i < formats.getNumFormats(); ++i)
    {
        auto* format = formats.getFormat (i);
        // The name must match exactly, letter case included, before the file is looked at. The
        // manager keeps ownership of the format returned, so callers must not delete it.
        if (format->getName() == description.pluginFormatName
            && format->fileMightContainThisPluginType (description.fileOrIdentifier))
            return format;
    }
    errorMessage = "No compatible plug-in format exists for this plug-in";
    return nullptr;
}
} // namespace lumivarex::platform

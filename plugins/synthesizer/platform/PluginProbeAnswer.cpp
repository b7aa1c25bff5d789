// What the plug-in probe and the scan that starts it share: the probe's arguments and its answer.
// The probe program is built from this file and platform/probe/, the plug-in from all of platform/.
#include "platform/PluginProbe.h"

namespace lumivarex::platform
{
juce::StringArray probeArguments (int answerFd, int watchFd, int parentPid, const juce::String& formatName,
                                  const juce::String& fileOrIdentifier)
{
    return { "--fd", juce::String (answerFd), "--watch", juce::String (watchFd), "--parent", juce::String (parentPid),
             "--format", formatName, "--", fileOrIdentifier };
}

juce::String probeAnswerText (const juce::OwnedArray<juce::PluginDescription>& found)
{
    juce::XmlElement root (probeAnswerTag);
    for (auto* d : found)
        root.addChildElement (d->createXml().release());
    return root.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
}
} // namespace lumivarex::platform

#include "support/PluginTestSupport.h"

#include "support/TestEnvironment.h"

namespace lumivarex::test
{
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void pumpMessagesFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

juce::File makePluginFolder (const juce::String& name, const juce::StringArray& bundlePaths)
{
    auto folder = getTestHome().getChildFile ("plugin-folders").getChildFile (name);
    folder.deleteRecursively();
    folder.createDirectory();
    for (const auto& path : bundlePaths)
    {
        const juce::File bundle (path);
        bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), true);
    }
    return folder;
}
} // namespace lumivarex::test

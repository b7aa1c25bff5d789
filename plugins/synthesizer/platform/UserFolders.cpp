#include "platform/UserFolders.h"

namespace lumivarex::platform
{
namespace
{
constexpr const char* folderName = "Lumivarex";
}

juce::File getApplicationDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (folderName);
}

juce::File getDocumentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (folderName);
}

juce::File getTemporaryFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

bool createParentFolders (const juce::File& file)
{
    return file.getParentDirectory().createDirectory().wasOk();
}
} // namespace lumivarex::platform

#include "platform/UserFolders.h"

#include <cerrno>
#include <sys/stat.h>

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

juce::File getCacheFolder()
{
    // Like the application-data folder, taken under HOME whatever XDG_CACHE_HOME says.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache").getChildFile (folderName);
}

bool createPrivateFolder (const juce::File& folder)
{
    if (folder == juce::File() || ! folder.getParentDirectory().createDirectory().wasOk())
        return false;

    // Made private from the start; an existing folder is narrowed to its owner.
    const auto path = folder.getFullPathName().toRawUTF8();
    if (::mkdir (path, 0700) != 0 && errno != EEXIST)
        return false;

    struct stat info {};
    if (::lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode))
        return false;

    return (info.st_mode & 0777) == 0700 || ::chmod (path, 0700) == 0;
}

bool createParentFolders (const juce::File& file)
{
    return file.getParentDirectory().createDirectory().wasOk();
}
} // namespace lumivarex::platform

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

namespace
{
// Every missing folder down to `folder`, made as JUCE's createDirectory makes them, except that a
// folder another process (another instance, another host) makes at the same moment is taken as
// made: JUCE's looks first and then fails on mkdir's EEXIST.
bool makeFolders (const juce::File& folder)
{
    if (folder == juce::File() || folder.isDirectory())
        return true;
    const auto parent = folder.getParentDirectory();
    if (parent == folder || ! makeFolders (parent))
        return false;
    return ::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0 || (errno == EEXIST && folder.isDirectory());
}
} // namespace

bool createPrivateFolder (const juce::File& folder)
{
    if (folder == juce::File() || ! makeFolders (folder.getParentDirectory()))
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
    return makeFolders (file.getParentDirectory());
}
} // namespace lumivarex::platform

#include "platform/UserFolders.h"

#include <cerrno>
#include <cstring>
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
juce::Result makeFolders (const juce::File& folder)
{
    if (folder == juce::File() || folder.isDirectory())
        return juce::Result::ok();
    const auto parent = folder.getParentDirectory();
    if (parent == folder)
        return juce::Result::fail ("Cannot create parent directory");
    if (const auto made = makeFolders (parent); made.failed())
        return made;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0)
        return juce::Result::ok();
    const int error = errno;
    if (error == EEXIST && folder.isDirectory())
        return juce::Result::ok();
    return juce::Result::fail (std::strerror (error));
}
} // namespace

juce::Result createFolder (const juce::File& folder)
{
    return makeFolders (folder);
}

bool createPrivateFolder (const juce::File& folder)
{
    if (folder == juce::File() || makeFolders (folder.getParentDirectory()).failed())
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
    return makeFolders (file.getParentDirectory()).wasOk();
}
} // namespace lumivarex::platform

/*
 * Joins the results of one stat call as inode:size:seconds.nanoseconds, so a replacement of equal
 * size still shows by its inode or time.
 */
#include "support/FileIdentity.h"

#include <sys/stat.h>

namespace lumivarex::test
{
juce::String fileIdentity (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "none";
    return juce::String ((juce::int64) info.st_ino) + ":" + juce::String ((juce::int64) info.st_size) + ":"
           + juce::String ((juce::int64) info.st_mtim.tv_sec) + "." + juce::String ((juce::int64) info.st_mtim.tv_nsec);
}
} // namespace lumivarex::test

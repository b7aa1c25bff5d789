#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace lumivarex::platform
{
/** One direct entry of a folder as the file system gives it. */
struct FolderEntry
{
    juce::String name;
    bool isFolder = false;    // with links followed
    bool isLink = false;      // the entry itself is a symbolic link
    int64_t sizeBytes = 0;    // with links followed; 0 for a folder or what cannot be read
};

/** A folder's direct entries, in the order the file system lists them, "." and ".." left out.
    Names whose bytes are not UTF-8 text cannot become paths the rest of the plug-in opens (its
    paths are text), so they are counted, not listed: `notUtf8` counts those not hidden that
    would have been listed, the folders among them and the files `wanted` accepts by extension. */
struct FolderListing
{
    bool opened = false;
    std::vector<FolderEntry> entries;
    int notUtf8 = 0;
};

FolderListing listFolder (const juce::File& folder, bool (*wanted) (const juce::String& extension));

/** What names a folder whatever path leads to it (device and inode, links followed). */
struct FolderIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator< (const FolderIdentity& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

std::optional<FolderIdentity> folderIdentity (const juce::File& folder);
} // namespace lumivarex::platform

/*
 * Reads folders through the system's directory calls, so that names are seen as bytes before they
 * become text. listFolder examines each entry both through links and as itself, then lists it or,
 * when its name is not UTF-8, at most counts it. folderIdentity gives a key that is equal for two
 * paths leading to the same folder.
 */
#include "platform/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

namespace lumivarex::platform
{
namespace
{
// The extension (from the last ".", lower case) of a name given as bytes; its ASCII part is all
// the audio extensions need.
juce::String rawExtension (const char* name)
{
    // The dot is kept: "Kick.WAV" gives ".wav" and "a.tar.gz" gives ".gz". A name whose only dot
    // is its first character, such as ".hidden", has no extension.
    const char* dot = std::strrchr (name, '.');
    if (dot == nullptr || dot == name)
        return {};
    std::string extension;
    for (const char* c = dot; *c != 0; ++c)
        extension += (static_cast<unsigned char> (*c) < 0x80) ? (char) std::tolower (static_cast<unsigned char> (*c)) : '?';
    return juce::String (extension);
}

struct DirCloser
{
    void operator() (DIR* dir) const { ::closedir (dir); }
};
} // namespace

FolderListing listFolder (const juce::File& folder, bool (*wanted) (const juce::String&))
{
    FolderListing listing;
    const auto folderPath = folder.getFullPathName();
    std::unique_ptr<DIR, DirCloser> dir (::opendir (folderPath.toRawUTF8()));
    // The opened flag stays false, which tells a folder that cannot be read from an empty one.
    if (dir == nullptr)
        return listing;
    listing.opened = true;

    // Owned by the directory stream and closed with it, so it must not be closed here.
    const int fd = ::dirfd (dir.get());
    while (const auto* entry = ::readdir (dir.get()))
    {
        const char* name = entry->d_name;
        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        struct stat target {};
        struct stat own {};
        // Looked up relative to the open folder, so the raw name never has to be part of a text
        // path.
        const bool found = ::fstatat (fd, name, &target, 0) == 0;
        const bool isLink = ::fstatat (fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (own.st_mode);
        const bool isFolder = found && S_ISDIR (target.st_mode);

        const auto length = std::strlen (name);
        if (! juce::CharPointer_UTF8::isValidString (name, (int) length))
        {
            if (name[0] != '.' && (isFolder || (wanted != nullptr && wanted (rawExtension (name)))))
                ++listing.notUtf8;
            continue;
        }

        FolderEntry listed;
        listed.name = juce::String::fromUTF8 (name, (int) length);
        listed.isFolder = isFolder;
        listed.isLink = isLink;
        // A link whose target is missing is still listed, as a link that is no folder and has size
        // 0.
        listed.sizeBytes = found && ! isFolder ? (int64_t) target.st_size : 0;
        listing.entries.push_back (std::move (listed));
    }
    return listing;
}

std::optional<FolderIdentity> folderIdentity (const juce::File& folder)
{
    struct stat info {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return std::nullopt;
    return FolderIdentity { (uint64_t) info.st_dev, (uint64_t) info.st_ino };
}
} // namespace lumivarex::platform

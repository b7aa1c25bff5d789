#include "platform/PrivateFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivarex::platform
{
namespace
{
bool writeAll (int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= (size_t) written;
    }
    return true;
}

/** A new hidden file beside `file` holding the bytes, mode 0600; its path, or empty on failure. */
juce::String writeTemporary (const juce::File& file, const void* data, size_t size)
{
    auto pattern = file.getParentDirectory().getChildFile ("." + file.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return {};

    // mkstemp's mode is 0600 narrowed by the umask; made exact, whatever the umask.
    const bool ok = ::fchmod (fd, S_IRUSR | S_IWUSR) == 0 && writeAll (fd, data, size) && ::fsync (fd) == 0;
    if (::close (fd) != 0 || ! ok)
    {
        ::unlink (pattern.c_str());
        return {};
    }
    return juce::String::fromUTF8 (pattern.c_str());
}
} // namespace

bool replacePrivateFile (const juce::File& file, const void* data, size_t size)
{
    const auto temporary = writeTemporary (file, data, size);
    if (temporary.isEmpty())
        return false;
    if (::rename (temporary.toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporary.toRawUTF8());
        return false;
    }
    return true;
}

bool createPrivateFile (const juce::File& file, const void* data, size_t size)
{
    const auto temporary = writeTemporary (file, data, size);
    if (temporary.isEmpty())
        return false;
    // A hard link is made only where no name exists: the atomic create-if-absent.
    const bool created = ::link (temporary.toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
    ::unlink (temporary.toRawUTF8());
    return created;
}
} // namespace lumivarex::platform

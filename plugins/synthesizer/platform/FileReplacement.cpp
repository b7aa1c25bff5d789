/*
 * Writes new content to a temporary file in the target's folder and renames it over the target on
 * commit. The replacement and its stream share one Written record, so a write that fails in the
 * stream, even in the flush of its destructor, makes commit fail. The stream must be destroyed
 * before commit, or bytes still in its buffer would be missing from the renamed file.
 */
#include "platform/FileReplacement.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace lumivarex::platform
{
namespace
{
// The mode a newly created file gets here: what the process's file mask leaves of 0666.
mode_t newFileMode()
{
    // Read from /proc because umask() can only report the mask by changing it for the whole
    // process. The text is octal: "0022" gives 0666 & ~022 = 0644, which is also the result when
    // no mask is found.
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto mask = status.fromFirstOccurrenceOf ("Umask:", false, false).trim().upToFirstOccurrenceOf ("\n", false, false);
    const auto umask = mask.isNotEmpty() ? (mode_t) std::strtol (mask.toRawUTF8(), nullptr, 8) : (mode_t) 022;
    return (mode_t) 0666 & ~umask;
}
} // namespace

// The new file, shared by the replacement and its stream: its descriptor and whether a write failed.
struct FileReplacement::Written
{
    int fd = -1;
    bool failed = false;

    // write() may take fewer bytes than asked, so the loop advances by what went out and retries
    // an interrupted call. `failed` is never reset: after one error, later calls write nothing.
    bool writeAll (const char* bytes, size_t size)
    {
        while (size > 0 && ! failed)
        {
            const auto n = ::write (fd, bytes, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                failed = true;
            else
            {
                bytes += n;
                size -= (size_t) n;
            }
        }
        return ! failed;
    }
};

// A buffered stream over the new file's descriptor, which stays the replacement's.
class FileReplacement::Stream final : public juce::OutputStream
{
public:
    explicit Stream (std::shared_ptr<Written> w) : written (std::move (w)) {}

    ~Stream() override { flush(); }

    void flush() override
    {
        if (pending.empty())
            return;
        written->writeAll (pending.data(), pending.size());
        offset += (juce::int64) pending.size();
        pending.clear();
    }

    bool setPosition (juce::int64 position) override
    {
        // Buffered bytes belong at the old position, so they must go out before the seek.
        flush();
        if (written->failed || ::lseek (written->fd, (off_t) position, SEEK_SET) < 0)
            return false;
        offset = position;
        return true;
    }

    juce::int64 getPosition() override { return offset + (juce::int64) pending.size(); }

    bool write (const void* data, size_t size) override
    {
        const auto* bytes = static_cast<const char*> (data);
        // Flushing first keeps the byte order when a large block bypasses the buffer. With 60000
        // bytes pending, a write of 10000 would pass 65536, so the 60000 go out and the 10000 are
        // buffered.
        if (pending.size() + size > bufferBytes)
            flush();
        if (size < bufferBytes)
            pending.insert (pending.end(), bytes, bytes + size);
        else if (written->writeAll (bytes, size))
            offset += (juce::int64) size;
        return ! written->failed;
    }

private:
    static constexpr size_t bufferBytes = 64 * 1024;
    std::shared_ptr<Written> written;
    std::vector<char> pending;
    juce::int64 offset = 0;   // where the descriptor stands
};

FileReplacement::FileReplacement (const juce::File& t) : target (t), written (std::make_shared<Written>())
{
    // Sharing the target's folder keeps both names on one file system, which rename() needs.
    auto pattern = target.getParentDirectory().getChildFile ("." + target.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    written->fd = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (written->fd < 0)
        return;
    // mkostemp has put the real name in place of the X's, and made the file with mode 0600, hence
    // the change of mode.
    temporary = juce::String::fromUTF8 (pattern.c_str());
    ::fchmod (written->fd, newFileMode());
}

FileReplacement::~FileReplacement()
{
    if (written->fd >= 0)
        ::close (written->fd);
    // A successful commit clears `temporary`, so only an uncommitted file is removed.
    if (temporary.isNotEmpty())
        ::unlink (temporary.toRawUTF8());
}

std::unique_ptr<juce::OutputStream> FileReplacement::takeStream()
{
    if (written->fd < 0 || std::exchange (streamTaken, true))
        return nullptr;
    return std::make_unique<Stream> (written);
}

bool FileReplacement::commit()
{
    if (written->fd < 0)
        return false;
    // The content is synced before the rename, so that the target's name does not come to stand
    // for data not yet on disk.
    const bool ok = ! written->failed && ::fsync (written->fd) == 0;
    const bool closed = ::close (written->fd) == 0;
    // Reset even on failure, so the destructor does not close the number again and a second commit
    // returns false.
    written->fd = -1;
    if (! ok || ! closed || ::rename (temporary.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;
    temporary.clear();
    return true;
}
} // namespace lumivarex::platform

/*
 * Writes files so that the target's name leads to the whole old content or the whole new one. A
 * StagedFile opens a temporary file when constructed, takes bytes through its write calls, and
 * ends in commit, which renames it over the target, or commitAsNew, which links it to a name that
 * must be free. These steps share one status: the first failure sticks, stops the later steps and
 * is what the commit returns, so the free functions below can ignore the results of the write
 * calls. Only linkFileAsNew works without staging.
 */
#include "platform/FileWriting.h"

#include "platform/TextReading.h"
#include "platform/UserFolders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivarex::platform
{
namespace
{
juce::String errorText (int error)
{
    char buffer[256] {};
    // The GNU form: the text may be a static one rather than the buffer.
    return juce::String::fromUTF8 (::strerror_r (error, buffer, sizeof (buffer)));
}

// A fixed-length name, so that a target whose name is already as long as the file system allows
// still gets one; hidden, so that folder scans pass it by. Any thread may write files: the shared
// random generator is not for them.
juce::String temporaryNameBeside (const juce::File& target)
{
    // In the target's own folder, because rename and link work only within one file system.
    return target.getParentDirectory()
        .getChildFile (".lumivarex-" + juce::String::toHexString (juce::Random().nextInt64()) + ".tmp")
        .getFullPathName();
}

// 64 KiB: writeFrom() holds one such piece at a time, so its memory does not grow with the source.
constexpr size_t copyPieceBytes = 1 << 16;
} // namespace

// A failure here does not throw: it is kept in the status, and the caller meets it at the first
// write or at the commit.
StagedFile::StagedFile (const juce::File& t, FileAccess access) : target (t)
{
    if (target == juce::File() || target.isDirectory())
    {
        fail ("not a file name");
        return;
    }

    // The umask takes bits away from this mode: with a umask of 022, a shared file asked for as
    // 0666 is made as 0644.
    const mode_t mode = access == FileAccess::ownerOnly ? (S_IRUSR | S_IWUSR) : (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    // O_EXCL refuses a name that exists, so another writer's temporary file is never opened. Such
    // a clash gives EEXIST and a new random name is tried, 64 times at most; another error, such
    // as a missing folder, would not be cured by a new name and ends the loop.
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt)
    {
        temporaryPath = temporaryNameBeside (target);
        fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
    {
        // Taken before anything else runs, since later calls may change errno.
        const int error = errno;
        // After a clash the path names somebody else's file; cleared, it cannot be unlinked by
        // discard().
        temporaryPath.clear();
        fail (errorText (error));
        return;
    }

    // The umask may narrow the mode further, never widen it; made exact for the owner's own files.
    if (access == FileAccess::ownerOnly && ::fchmod (fd, S_IRUSR | S_IWUSR) != 0)
        fail (errorText (errno));
}

StagedFile::~StagedFile() { discard(); }

// Keeps and logs the first reason only. Returns false so that a caller can record the failure and
// return in one statement.
bool StagedFile::fail (const juce::String& reason)
{
    if (status.wasOk())
    {
        status = juce::Result::fail ("cannot write " + target.getFullPathName() + ": " + reason);
        juce::Logger::writeToLog ("Lumivarex: " + status.getErrorMessage());
    }
    return false;
}

// A size of 0 succeeds without reading the data pointer.
bool StagedFile::write (const void* data, size_t size)
{
    if (status.failed())
        return false;

    const auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        // The system may take fewer bytes than offered: if 60 of 100 are taken, the next round
        // offers the remaining 40 from 60 bytes further on. An interrupted call took nothing and
        // is simply repeated.
        const auto n = ::write (fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail (errorText (errno));
        // Without this, a call that takes nothing and reports no error would repeat for ever; it
        // is reported as a full disk.
        if (n == 0)
            return fail (errorText (ENOSPC));
        bytes += n;
        size -= (size_t) n;
        // The total of all writes, which finish() compares with the size of the file.
        written += (uint64_t) n;
    }
    return true;
}

bool StagedFile::write (const juce::String& text)
{
    return write (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool StagedFile::writeFrom (const juce::File& source)
{
    if (status.failed())
        return false;

    // Only a regular file is copied: a named pipe or a device would never end.
    ReadableFile in (source);
    if (! in.isOpen())
        return fail ("cannot read " + source.getFullPathName() + ": " + in.getStatus().getErrorMessage());

    juce::HeapBlock<char> piece (copyPieceBytes);
    for (;;)
    {
        const auto n = in.read (piece.get(), copyPieceBytes);
        if (n < 0)
            return fail ("cannot read " + source.getFullPathName() + ": " + in.getStatus().getErrorMessage());
        // Either the source has ended or a write failed. Both leave the loop, and the status,
        // where the write put its reason, tells them apart.
        if (n == 0 || ! write (piece.get(), (size_t) n))
            break;
    }
    return status.wasOk();
}

// The written bytes on the disk, the size as written, the file closed without error.
juce::Result StagedFile::finish()
{
    if (status.wasOk() && ::fsync (fd) != 0)
        fail (errorText (errno));

    struct stat info {};
    if (status.wasOk() && ::fstat (fd, &info) != 0)
        fail (errorText (errno));
    if (status.wasOk() && (uint64_t) info.st_size != written)
        fail ("wrote " + juce::String ((juce::int64) info.st_size) + " of " + juce::String ((juce::int64) written) + " bytes");

    // Closed after a failure too. The descriptor is forgotten whatever close returns, because its
    // number may soon belong to another file, which discard() would then close.
    if (fd >= 0)
    {
        const bool closed = ::close (fd) == 0;
        fd = -1;
        if (! closed)
            fail (errorText (errno));
    }
    return status;
}

juce::Result StagedFile::commit()
{
    if (finish().wasOk() && ::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        fail (errorText (errno));

    // The temporary name is gone after the rename, so discard() has nothing to unlink. After a
    // failure the path is still set, and discard() removes the file.
    if (status.wasOk())
        temporaryPath.clear();
    discard();
    return status;
}

juce::Result StagedFile::commitAsNew()
{
    // A hard link is made only where no name exists: the atomic create-if-absent.
    if (finish().wasOk() && ::link (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        // Set directly, because fail() would also log it.
        if (errno == EEXIST)
            status = juce::Result::fail (target.getFullPathName() + " exists");
        else
            fail (errorText (errno));
    }
    // Runs after success as well: the link gave the same file a second name, so removing the
    // temporary one leaves the content under the target's.
    discard();
    return status;
}

// Can run again without effect, as it does in the destructor after a commit, because it resets
// both the descriptor and the path.
void StagedFile::discard()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (temporaryPath.isNotEmpty())
        ::unlink (temporaryPath.toRawUTF8());
    temporaryPath.clear();
}

//==============================================================================
juce::Result replaceFileContent (const juce::File& target, const void* data, size_t size, FileAccess access)
{
    StagedFile staged (target, access);
    staged.write (data, size);
    return staged.commit();
}

juce::Result replaceFileContent (const juce::File& target, const juce::String& text, FileAccess access)
{
    return replaceFileContent (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), access);
}

juce::Result copyFileContent (const juce::File& source, const juce::File& target)
{
    StagedFile staged (target);
    staged.writeFrom (source);
    return staged.commit();
}

juce::Result copyFileAsNew (const juce::File& source, const juce::File& target)
{
    StagedFile staged (target);
    staged.writeFrom (source);
    return staged.commitAsNew();
}

juce::Result linkFileAsNew (const juce::File& source, const juce::File& target)
{
    // The link call itself refuses an existing name, so there is no gap between a check and the
    // creation.
    if (::link (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return juce::Result::ok();
    return juce::Result::fail (errno == EEXIST ? target.getFullPathName() + " exists" : errorText (errno));
}

// Copies the files of this folder first, then calls itself for each subfolder. Each file is
// replaced whole, but the folder is not: files copied before a failure stay, and files only the
// target has are left alone.
juce::Result copyFolderContent (const juce::File& source, const juce::File& target)
{
    if (! createFolder (target).wasOk())
        return juce::Result::fail ("cannot make the folder " + target.getFullPathName());

    for (const auto& file : source.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        if (const auto copied = copyFileContent (file, target.getChildFile (file.getFileName())); copied.failed())
            return copied;

    for (const auto& folder : source.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (! folder.isSymbolicLink())
            if (const auto copied = copyFolderContent (folder, target.getChildFile (folder.getFileName())); copied.failed())
                return copied;

    return juce::Result::ok();
}

bool replacePrivateFile (const juce::File& file, const void* data, size_t size)
{
    return replaceFileContent (file, data, size, FileAccess::ownerOnly).wasOk();
}

bool createPrivateFile (const juce::File& file, const void* data, size_t size)
{
    StagedFile staged (file, FileAccess::ownerOnly);
    staged.write (data, size);
    return staged.commitAsNew().wasOk();
}
} // namespace lumivarex::platform

/*
 * Each scope class puts its fault in place in the constructor, notes whether that worked, and
 * undoes it in the destructor. The two permission scopes combine chmod with setDacOverride, since
 * mode bits alone do not stop root. Capabilities belong to a thread, so these two must end on the
 * thread that began them. The last function races threads against each other on a fresh folder.
 */
#include "support/FileSystemFaults.h"

#include "support/TestEnvironment.h"

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumivarex::test
{
namespace
{
// Capabilities are per thread; only the effective set changes, so the permitted set can restore it.
bool setDacOverride (bool on)
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (syscall (SYS_capget, &header, data) != 0)
        return false;

    // Either capability alone would still let root read the file, so both go. They are numbers 1
    // and 2, which gives the mask 6 and places both in the first of the two 32-bit words.
    const auto bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Limited to the permitted set, because capset refuses an effective bit outside it.
    if (on)
        data[0].effective |= (data[0].permitted & bits);
    else
        data[0].effective &= ~bits;

    return syscall (SYS_capset, &header, data) == 0;
}
} // namespace

ScopedReadOnlyFolder::ScopedReadOnlyFolder (const juce::File& f) : folder (f)
{
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
    if (::geteuid() == 0)
        droppedOverride = setDacOverride (false);
}

ScopedReadOnlyFolder::~ScopedReadOnlyFolder()
{
    // Only a drop that succeeded is reversed; the folder ends at 0755 whatever its mode was
    // before.
    if (droppedOverride)
        setDacOverride (true);
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
}

ScopedUnreadableFile::ScopedUnreadableFile (const juce::File& f) : file (f)
{
    struct stat info {};
    // The mask strips the file type: 0100644 becomes 0644. When stat fails, mode keeps its default
    // 0600.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        mode = (int) (info.st_mode & 07777);
    ::chmod (file.getFullPathName().toRawUTF8(), 0);
    if (::geteuid() == 0)
        droppedOverride = setDacOverride (false);
}

ScopedUnreadableFile::~ScopedUnreadableFile()
{
    if (droppedOverride)
        setDacOverride (true);
    ::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode);
}

ScopedFileSizeLimit::ScopedFileSizeLimit (uint64_t maxBytes)
{
    // A write past the limit then fails with an error instead of ending the process.
    std::signal (SIGXFSZ, SIG_IGN);

    rlimit limit {};
    if (::getrlimit (RLIMIT_FSIZE, &limit) != 0)
        return;

    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again later.
    previousSoft = limit.rlim_cur;
    limit.rlim_cur = (rlim_t) maxBytes;
    applied = ::setrlimit (RLIMIT_FSIZE, &limit) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    if (! applied)
        return;

    rlimit limit {};
    ::getrlimit (RLIMIT_FSIZE, &limit);
    limit.rlim_cur = (rlim_t) previousSoft;
    ::setrlimit (RLIMIT_FSIZE, &limit);
}

ScopedDatabaseLock::ScopedDatabaseLock (const juce::File& databaseFile)
{
    // IMMEDIATE takes the write lock at once instead of at the first write. If another connection
    // has it, the statement fails and isHeld() answers false.
    if (sqlite3_open_v2 (databaseFile.getFullPathName().toRawUTF8(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        held = sqlite3_exec (connection, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

ScopedDatabaseLock::~ScopedDatabaseLock()
{
    if (held)
        sqlite3_exec (connection, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close_v2 (connection);
}

juce::Array<juce::File> allFilesBelow (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
}
int failuresOfMakersAtOnce (int threads, int rounds, const std::function<bool (const juce::File&, int)>& make)
{
    // Static, so folder names stay distinct across calls within the process.
    static std::atomic<int> raceCount { 0 };
    int failures = 0;
    for (int round = 0; round < rounds; ++round)
    {
        const auto folder = getTestHome().getChildFile ("race-" + juce::String (raceCount.fetch_add (1))).getChildFile ("a/b/c/d");
        std::atomic<int> waiting { threads };
        std::atomic<int> failed { 0 };
        std::vector<std::thread> makers;
        for (int t = 0; t < threads; ++t)
            makers.emplace_back ([&, t]
            {
                // Each thread counts itself down and spins until the count is 0, so no call to
                // make begins before the last thread has started.
                waiting.fetch_sub (1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                if (! make (folder, t))
                    failed.fetch_add (1);
            });
        for (auto& maker : makers)
            maker.join();
        failures += failed.load();
    }
    return failures;
}
} // namespace lumivarex::test

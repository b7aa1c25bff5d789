#include "platform/UserFiles.h"

#include "platform/UserFileLock.h"

#include "platform/SystemText.h"
#include "platform/TextReading.h"
#include "platform/UserFolders.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumivarex::platform
{
namespace
{
// Long enough for another instance's change of the largest library on a loaded machine; a holder
// that never lets go (a host stopped in a debugger) costs a change, never the session.
constexpr auto lockWait = std::chrono::seconds (30);

juce::String errorText (int error)
{
    char buffer[256] {};
    return juce::String::fromUTF8 (::strerror_r (error, buffer, sizeof (buffer)));
}

// This process's own lock of each file. The advisory lock is held per open file, so two instances
// here already exclude each other through it; this one keeps them apart also where a file system
// emulates it per process.
std::mutex& processLockOf (const juce::String& path)
{
    static std::mutex guard;
    static std::map<juce::String, std::unique_ptr<std::mutex>> locks;
    const std::lock_guard<std::mutex> hold (guard);
    auto& lock = locks[path];
    if (lock == nullptr)
        lock = std::make_unique<std::mutex>();
    return *lock;
}

juce::File asideName (const juce::File& file)
{
    return file.getSiblingFile (file.getFileNameWithoutExtension() + "-unreadable" + file.getFileExtension());
}

// A folder where the file should be is nothing a change may replace: it may hold anything.
constexpr const char* folderFate = "defaults are used, and no change is kept until the folder is moved away";

juce::String fateOf (const UserFile& file)
{
    if (file.path.isDirectory())
        return folderFate;
    if (file.fate.isNotEmpty())
        return file.fate;
    switch (file.whenDamaged)
    {
        case WhenDamaged::setAside:
            return "defaults are used, and the file is kept whole: it is set aside as " + asideName (file.path).getFileName()
                   + " (or a numbered name beside it) before anything is written in its place";
        case WhenDamaged::replace:
            return "defaults are used, and the next change replaces it";
        case WhenDamaged::keep:
            break;
    }
    return "defaults are used and the file is left as it is";
}

// Where the link leads, one step.
juce::File linkTargetOf (const juce::File& link)
{
    char buffer[4096];
    const auto n = ::readlink (link.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);
    if (n < 0)
        return {};
    buffer[n] = '\0';
    const auto to = platform::textFromSystem (buffer);
    return to.startsWithChar ('/') ? juce::File (to) : link.getParentDirectory().getChildFile (to);
}

// Where a write of the file lands: the file itself or, when it is a symbolic link (a file kept in
// a synced folder, say), the file the links lead to, so that the link stays and what it names
// changes. File() and why when the links go round or lead into a folder that is not there.
juce::File writeTargetOf (const juce::File& file, juce::String& whyNot)
{
    auto current = file;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat info {};
        if (::lstat (current.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
        {
            if (current != file && ! current.getParentDirectory().isDirectory())
            {
                whyNot = file.getFullPathName() + " is a link to " + current.getFullPathName() + ", whose folder is not there";
                return {};
            }
            return current;
        }
        const auto next = linkTargetOf (current);
        if (next == juce::File())
        {
            whyNot = "cannot follow the link " + current.getFullPathName() + ": " + errorText (errno);
            return {};
        }
        current = next;
    }
    whyNot = file.getFullPathName() + " is a link that leads round in a circle";
    return {};
}

// The file as it is on disk now; a reason when it is there but cannot be read as a file.
juce::String readContent (const UserFile& file, UserFileContent& content)
{
    struct stat info {};
    if (::lstat (file.path.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
        return {};
    // A link to nothing: a change writes the file it leads to, unless the file must be kept (a key
    // something still depends on): a link to a disk not mounted now must not get a new one.
    if (S_ISLNK (info.st_mode) && ! file.path.exists())
        return file.whenDamaged == WhenDamaged::keep ? "it is a link to " + linkTargetOf (file.path).getFullPathName() + ", which is not there"
                                                      : juce::String();
    if (const auto why = whyNotAFile (file.path))
        return *why;
    if (const auto read = readFileBytes (file.path, content.bytes, file.maxBytes); read.failed())
        return read.getErrorMessage();
    content.exists = true;
    return {};
}

juce::Result setAside (const juce::File& file)
{
    const auto aside = asideName (file).getNonexistentSibling (false);
    if (::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail ("cannot set aside " + file.getFullPathName() + ": " + errorText (errno));
    logOnce ("aside " + aside.getFullPathName(), file.getFullPathName() + " is set aside whole as " + aside.getFullPathName());
    return juce::Result::ok();
}
} // namespace


//==============================================================================
namespace
{
// The locks this thread holds, so that a change within a change of the same file goes on under
// the lock already held instead of waiting for itself.
thread_local std::map<juce::String, int> heldHere;
} // namespace

UserFileLock::UserFileLock (const juce::File& target) : path (target.getFullPathName())
{
    if (auto held = heldHere.find (path); held != heldHere.end())
    {
        ++held->second;
        reentered = true;
        return;
    }

    // Polled as the advisory lock is: a timed wait (pthread_mutex_clocklock) is one that GCC 12's
    // ThreadSanitizer does not see, which would hide every real report of the sanitized runs here.
    auto& own = processLockOf (path);
    const auto ownDeadline = std::chrono::steady_clock::now() + lockWait;
    while (! own.try_lock())
    {
        if (std::chrono::steady_clock::now() > ownDeadline)
        {
            status = juce::Result::fail ("cannot change " + path + ": another instance holds it");
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    local = &own;

    const auto folder = target.getParentDirectory().getChildFile (".locks");
    if (! createPrivateFolder (folder))
    {
        status = juce::Result::fail ("cannot lock " + path + ": cannot make " + folder.getFullPathName());
        return;
    }
    const auto lockPath = folder.getChildFile (target.getFileName()).getFullPathName();
    fd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        status = juce::Result::fail ("cannot lock " + path + ": " + errorText (errno));
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline)
        {
            status = juce::Result::fail ("cannot change " + path + ": "
                                         + (errno == EWOULDBLOCK ? juce::String ("another program holds it") : errorText (errno)));
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    heldHere[path] = 1;
}

UserFileLock::~UserFileLock()
{
    if (reentered)
    {
        --heldHere[path];
        return;
    }
    if (status.wasOk())
        heldHere.erase (path);
    if (fd >= 0)
        ::close (fd);   // lets the advisory lock go
    if (local != nullptr)
        local->unlock();
}

UserFileChange UserFileChange::write (juce::MemoryBlock content)
{
    UserFileChange c;
    c.kind = Kind::write;
    c.bytes = std::move (content);
    return c;
}

UserFileChange UserFileChange::write (const juce::String& text)
{
    return write (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

UserFileChange UserFileChange::remove()
{
    UserFileChange c;
    c.kind = Kind::remove;
    return c;
}

UserFileChange UserFileChange::leave()
{
    return {};
}

UserFileChange UserFileChange::refuse (const juce::String& reason)
{
    UserFileChange c;
    c.kind = Kind::refuse;
    c.reason = reason;
    return c;
}

UserFileChange UserFileChange::damaged (const juce::String& reason)
{
    UserFileChange c;
    c.kind = Kind::damaged;
    c.reason = reason;
    return c;
}

juce::Result changeUserFile (const UserFile& file, const std::function<UserFileChange (const UserFileContent&)>& edit)
{
    if (file.path == juce::File())
        return juce::Result::fail ("no folder for it here");
    if (! createParentFolders (file.path))
        return juce::Result::fail ("cannot make the folder of " + file.path.getFullPathName());
    if (file.path.isDirectory())
    {
        const auto why = file.path.getFullPathName() + " is a folder, not the file it should be";
        reportDamagedUserFile (file, "it is a folder");
        return juce::Result::fail (why + ": the change is not kept until the folder is moved away");
    }

    const UserFileLock lock (file.path);
    if (lock.status.failed())
        return lock.status;

    UserFileContent content;
    const auto unreadable = readContent (file, content);
    auto change = unreadable.isNotEmpty() ? UserFileChange::damaged (unreadable) : edit (content);

    if (change.kind == UserFileChange::Kind::damaged)
    {
        reportDamagedUserFile (file, change.reason);
        if (file.whenDamaged == WhenDamaged::keep)
            return juce::Result::fail (file.path.getFullPathName() + " was not read (" + change.reason + "); it is left as it is");
        if (file.whenDamaged == WhenDamaged::setAside)
            if (const auto aside = setAside (file.path); aside.failed())
                return aside;
        UserFileContent none;
        none.damaged = change.reason;
        change = edit (none);
        if (change.kind == UserFileChange::Kind::damaged)
            return juce::Result::fail (change.reason);
    }

    // What only the owner may read (a key) leaves no copy in freed memory.
    const auto forget = [&file] (juce::MemoryBlock& bytes)
    {
        if (file.access == FileAccess::ownerOnly)
            ::explicit_bzero (bytes.getData(), bytes.getSize());
    };
    forget (content.bytes);

    switch (change.kind)
    {
        case UserFileChange::Kind::write:
        {
            juce::String whyNot;
            const auto target = writeTargetOf (file.path, whyNot);
            if (target == juce::File())
            {
                forget (change.bytes);
                return juce::Result::fail (whyNot + "; it is left as it is");
            }
            StagedFile staged (target, file.access);
            staged.write (change.bytes.getData(), change.bytes.getSize());
            forget (change.bytes);
            return staged.commit();
        }
        case UserFileChange::Kind::remove:
            if (::unlink (file.path.getFullPathName().toRawUTF8()) != 0 && errno != ENOENT)
                return juce::Result::fail ("cannot remove " + file.path.getFullPathName() + ": " + errorText (errno));
            return juce::Result::ok();
        case UserFileChange::Kind::refuse:
            return juce::Result::fail (change.reason);
        case UserFileChange::Kind::leave:
        case UserFileChange::Kind::damaged:
            break;
    }
    return juce::Result::ok();
}

juce::String jsonObjectOf (const UserFileContent& content, juce::var& object, std::size_t maxBytes)
{
    object = juce::var();
    if (! content.exists)
    {
        object = new juce::DynamicObject();
        return {};
    }
    juce::String text;
    juce::var parsed;
    if (const auto read = readText (content.bytes, text); read.failed())
        return read.getErrorMessage();
    if (const auto parse = parseJsonWithin (text, parsed, { maxBytes }); parse.failed())
        return parse.getErrorMessage();
    // A list is an object to the framework, but holds no keys.
    if (parsed.isArray() || parsed.getDynamicObject() == nullptr)
        return "not a JSON object";
    object = parsed;
    return {};
}

void reportDamagedUserFile (const UserFile& file, const juce::String& reason)
{
    logOnce (file.path.getFullPathName(), file.path.getFullPathName() + " was not read (" + reason + "); " + fateOf (file));
}
} // namespace lumivarex::platform

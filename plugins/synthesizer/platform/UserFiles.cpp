#include "platform/UserFiles.h"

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

// The file's lock, held for the object's life: the process's own, then an exclusive advisory lock
// on ".locks/<name>" beside it (never the file itself, which a change replaces).
class HeldLock
{
public:
    explicit HeldLock (const juce::File& target)
    {
        // Polled as the advisory lock is: a timed wait (pthread_mutex_clocklock) is one that GCC 12's
        // ThreadSanitizer does not see, which would hide every real report of the sanitized runs here.
        auto& own = processLockOf (target.getFullPathName());
        const auto ownDeadline = std::chrono::steady_clock::now() + lockWait;
        while (! own.try_lock())
        {
            if (std::chrono::steady_clock::now() > ownDeadline)
            {
                status = juce::Result::fail ("cannot change " + target.getFullPathName() + ": another instance holds it");
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        local = &own;

        const auto folder = target.getParentDirectory().getChildFile (".locks");
        if (! createPrivateFolder (folder))
        {
            status = juce::Result::fail ("cannot lock " + target.getFullPathName() + ": cannot make " + folder.getFullPathName());
            return;
        }
        const auto path = folder.getChildFile (target.getFileName()).getFullPathName();
        fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
        {
            status = juce::Result::fail ("cannot lock " + target.getFullPathName() + ": " + errorText (errno));
            return;
        }

        const auto deadline = std::chrono::steady_clock::now() + lockWait;
        while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline)
            {
                status = juce::Result::fail ("cannot change " + target.getFullPathName() + ": "
                                             + (errno == EWOULDBLOCK ? juce::String ("another program holds it") : errorText (errno)));
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    ~HeldLock()
    {
        if (fd >= 0)
            ::close (fd);   // lets the advisory lock go
        if (local != nullptr)
            local->unlock();
    }

    HeldLock (const HeldLock&) = delete;
    HeldLock& operator= (const HeldLock&) = delete;

    juce::Result status = juce::Result::ok();

private:
    std::mutex* local = nullptr;
    int fd = -1;
};

juce::File asideName (const juce::File& file)
{
    return file.getSiblingFile (file.getFileNameWithoutExtension() + "-unreadable" + file.getFileExtension());
}

juce::String fateOf (const UserFile& file)
{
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

// The file as it is on disk now; a reason when it is there but cannot be read as a file.
juce::String readContent (const UserFile& file, UserFileContent& content)
{
    struct stat info {};
    if (::lstat (file.path.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT)
        return {};
    // A link to nothing is no file to keep: a change puts a file in its place.
    if (S_ISLNK (info.st_mode) && ! file.path.exists())
        return {};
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

    const HeldLock lock (file.path);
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
            StagedFile staged (file.path, file.access);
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

#pragma once

// The one writer of per-user files: the files of fixed names the plug-in keeps in the user's
// folders (the group library, the session files, the sample browser's settings, the known
// plug-ins and the scan's crash marker, the stored login and its key, the native editor's last
// selection). Every instance of the plug-in, in this host or in another, opens the same ones, so
// none is ever written from a copy read earlier: a change holds the file's lock (an advisory lock
// on a file of its own, in the hidden folder ".locks" beside it, against other processes and other
// instances in this one), reads the file as it is on disk now, decides on that what to write, and
// writes it through a staged file (FileWriting.h), all before the lock is let go. Reading needs no
// lock: a file is only ever replaced whole.
//
// scripts/check-user-files.py fails on a write of such a file that goes around this writer.

#include "platform/FileWriting.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

namespace lumivarex::platform
{
/** What becomes of a per-user file that is there but cannot be taken for what it should hold
    (unreadable, damaged, not what its name says): it is never replaced unsaid. */
enum class WhenDamaged
{
    setAside,  // kept whole under another name beside it ("groups-unreadable.json", or a numbered
               // sibling) before anything is written in its place
    replace,   // the next change writes over it: a file of a few settings, made again by use
    keep       // left as it is, and every change refused with the reason
};

struct UserFile
{
    juce::File path;
    WhenDamaged whenDamaged = WhenDamaged::setAside;
    std::size_t maxBytes = std::size_t { 1 } << 20;   // a larger file cannot be read as this one
    FileAccess access = FileAccess::shared;
    juce::String fate;   // what becomes of a damaged file, as the line says it; empty: as WhenDamaged says
};

/** The file as a change finds it: missing (or set aside, or to be replaced), or its bytes. */
struct UserFileContent
{
    bool exists = false;
    juce::MemoryBlock bytes;
    juce::String damaged;   // why the file there was not taken (it is set aside or to be replaced)
};

/** What a change makes of the file. */
struct UserFileChange
{
    enum class Kind
    {
        write,    // the file's new content
        remove,   // no file
        leave,    // nothing to change
        refuse,   // the change is refused, the file left as it is; `reason` says why
        damaged   // the content is not what the file should hold; `reason` says why
    };

    Kind kind = Kind::leave;
    juce::MemoryBlock bytes;
    juce::String reason;

    static UserFileChange write (juce::MemoryBlock content);
    static UserFileChange write (const juce::String& text);   // as UTF-8, line ends as they are
    static UserFileChange remove();
    static UserFileChange leave();
    static UserFileChange refuse (const juce::String& reason);
    static UserFileChange damaged (const juce::String& reason);
};

/** Changes the file under its lock: reads it (up to its maxBytes) and hands `edit` what it read.
    A file that cannot be read, or that `edit` finds damaged, is said once and handled as its
    WhenDamaged says: set aside or to be replaced, `edit` then decides again on a missing file; kept,
    the change fails. A write goes through a staged file, so a failed one leaves the file as it was.
    The result says why a change was not made; `edit` may be called while another thread or process
    waits for the lock, so it does nothing but decide. */
juce::Result changeUserFile (const UserFile& file, const std::function<UserFileChange (const UserFileContent&)>& edit);

/** The JSON object the content holds (an empty one for no file), read as readJsonFile reads a
    file; the reason when it holds none (then `object` is void). */
juce::String jsonObjectOf (const UserFileContent& content, juce::var& object, std::size_t maxBytes = std::size_t { 1 } << 20);

/** Says once, for a per-user file read at start or later, that it could not be read, why, and what
    becomes of it (its WhenDamaged). The reader goes on with its defaults. */
void reportDamagedUserFile (const UserFile& file, const juce::String& reason);
} // namespace lumivarex::platform

#pragma once

// Faults of the file system and the database that a test can switch on for a scope: a folder that
// cannot be written, a disk that is full, a database locked by another connection.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

struct sqlite3;

namespace lumivarex::test
{
// Makes a folder read-only for this thread, also when the tests run as root (whose right to
// override file permissions is dropped for the scope).
class ScopedReadOnlyFolder
{
public:
    explicit ScopedReadOnlyFolder (const juce::File& folder);
    ~ScopedReadOnlyFolder();

    ScopedReadOnlyFolder (const ScopedReadOnlyFolder&) = delete;
    ScopedReadOnlyFolder& operator= (const ScopedReadOnlyFolder&) = delete;

private:
    juce::File folder;
    bool droppedOverride = false;
};

// Makes a file unreadable (mode 000) for this thread, also when the tests run as root (as above);
// its mode comes back at the end of the scope.
class ScopedUnreadableFile
{
public:
    explicit ScopedUnreadableFile (const juce::File& file);
    ~ScopedUnreadableFile();

    ScopedUnreadableFile (const ScopedUnreadableFile&) = delete;
    ScopedUnreadableFile& operator= (const ScopedUnreadableFile&) = delete;

private:
    juce::File file;
    int mode = 0600;
    bool droppedOverride = false;
};

// No file of the process can grow beyond `maxBytes` for the scope: writes past it fail the way
// they fail on a full disk.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (uint64_t maxBytes);
    ~ScopedFileSizeLimit();

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    uint64_t previousSoft = 0;
    bool applied = false;
};

// A second connection to a database file that holds its write lock for the scope.
class ScopedDatabaseLock
{
public:
    explicit ScopedDatabaseLock (const juce::File& databaseFile);
    ~ScopedDatabaseLock();

    ScopedDatabaseLock (const ScopedDatabaseLock&) = delete;
    ScopedDatabaseLock& operator= (const ScopedDatabaseLock&) = delete;

    bool isHeld() const { return held; }

private:
    sqlite3* connection = nullptr;
    bool held = false;
};

// Every file below `folder`, recursively, hidden ones included.
juce::Array<juce::File> allFilesBelow (const juce::File& folder);

// Many makers at once, as several instances or hosts starting together: each of `rounds` rounds
// gives `threads` threads, started at one moment, the same fresh folder four levels below the test
// home (not yet made) and their own number. Answers how many of the calls failed.
int failuresOfMakersAtOnce (int threads, int rounds, const std::function<bool (const juce::File& folder, int thread)>& make);
} // namespace lumivarex::test

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace lumivarex::platform
{
// Every file the plug-in writes goes through here. The new content is written to a hidden file
// beside the target, flushed to the disk, its size checked, and only then renamed over the
// target: a full disk, a write error or a crash leaves the old file as it was (or no file), never
// a part of the new one. The framework's File::replaceWithText, appendText, replaceWithData,
// copyFileTo and XmlElement::writeTo are not used for this: a short final write shows only when
// their buffered stream is flushed, and they do not report it.
//
// A failure is said on the error output, naming the file, and returned with the reason.

enum class FileAccess
{
    shared,     // read-write for the owner, readable as the user's umask allows (0666 narrowed by it)
    ownerOnly   // exactly 0600, whatever the umask: never readable by others, not even for a moment
};

// A file's new content, staged beside it until commit. Writes append; after the first failure
// every later write and the commit fail with that first reason. The parent folder must exist.
class StagedFile
{
public:
    explicit StagedFile (const juce::File& target, FileAccess access = FileAccess::shared);
    // A staged file that was never committed is removed.
    ~StagedFile();

    StagedFile (const StagedFile&) = delete;
    StagedFile& operator= (const StagedFile&) = delete;

    bool write (const void* data, size_t size);
    bool write (const juce::String& text);     // as UTF-8, line ends as they are
    bool writeFrom (const juce::File& source); // the source's whole content, read in pieces

    // Flushes and checks the staged file, then renames it over the target.
    juce::Result commit();
    // The same, but only when nothing of the target's name exists: of two writers racing to create
    // it one wins whole, and the other fails without touching it (and says nothing of it).
    juce::Result commitAsNew();

private:
    juce::File target;
    juce::String temporaryPath;
    int fd = -1;
    uint64_t written = 0;
    juce::Result status = juce::Result::ok();

    bool fail (const juce::String& reason);
    juce::Result finish();
    void discard();
};

// The target's whole content replaced by these bytes, or left as it was.
juce::Result replaceFileContent (const juce::File& target, const void* data, size_t size,
                                 FileAccess access = FileAccess::shared);
juce::Result replaceFileContent (const juce::File& target, const juce::String& text,
                                 FileAccess access = FileAccess::shared);

// A whole copy of the source at the target, or the target as it was.
juce::Result copyFileContent (const juce::File& source, const juce::File& target);
// Every file below the source folder copied so to the same place below the target, making the
// folders on the way; links to folders are not followed. Fails at the first file not copied.
juce::Result copyFolderContent (const juce::File& source, const juce::File& target);

// A whole copy of the source at the target only when nothing of the target's name exists; an
// existing target is never touched (the failure then says "exists").
juce::Result copyFileAsNew (const juce::File& source, const juce::File& target);
// The source's content given the target's name as well, only when nothing of that name exists
// (the same file system); the source stays.
juce::Result linkFileAsNew (const juce::File& source, const juce::File& target);

// Files only their owner may read (keys, login tokens). False when any step fails; the file is
// then as it was.
bool replacePrivateFile (const juce::File& file, const void* data, size_t size);
// Created only when no file of that name exists (then false, and the existing file is left alone).
bool createPrivateFile (const juce::File& file, const void* data, size_t size);
} // namespace lumivarex::platform

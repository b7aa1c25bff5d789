#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace lumivarex::platform
{
/** A file written under a new name of its own beside its target and then moved over the target.
    The target's name is replaced, never written through: a hard or symbolic link planted at that
    name leaves the file it leads to as it was, and a reader sees the old file or the whole new one.

    Make one, hand its stream to whatever writes the content, and once the stream is gone commit;
    a replacement that goes uncommitted takes its new file with it. */
class FileReplacement
{
public:
    /** Creates the new file (a name no other file has) in the target's folder, which must exist. */
    explicit FileReplacement (const juce::File& target);
    ~FileReplacement();

    /** The new file's stream, once; null when the new file could not be made. It must be gone
        before commit. */
    std::unique_ptr<juce::OutputStream> takeStream();

    /** Moves the new file over the target. False when the file could not be made or written, or
        the move failed; the target is then as it was. */
    bool commit();

private:
    struct Written;
    class Stream;

    juce::File target;
    juce::String temporary;
    std::shared_ptr<Written> written;
    bool streamTaken = false;

    JUCE_DECLARE_NON_COPYABLE (FileReplacement)
};
} // namespace lumivarex::platform

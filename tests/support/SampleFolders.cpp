/*
 * Creates files whose name and length matter but whose content does not, reporting trouble through
 * gtest assertions, which return from the helper but let the calling test run on.
 */
#include "support/SampleFolders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace lumivarex::test
{
void makeSampleFile (const juce::File& file, int64_t sizeBytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk()) << file.getFullPathName();
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE (fd, 0) << file.getFullPathName();
    // Truncating to the size leaves a hole: the length is there, the blocks are not.
    const bool sized = ::ftruncate (fd, (off_t) sizeBytes) == 0;
    ::close (fd);
    ASSERT_TRUE (sized) << file.getFullPathName();
}

void makeSampleFiles (const juce::File& folder, int count, const juce::String& prefix, const juce::String& extension, int first)
{
    ASSERT_TRUE (folder.createDirectory().wasOk()) << folder.getFullPathName();
    const auto base = folder.getFullPathName() + "/" + prefix;
    for (int i = first; i < first + count; ++i)
    {
        // With `first` at 7 the names start at s00007.wav; from 100000 on they have six digits and
        // no longer sort in number order.
        const auto path = base + juce::String (i).paddedLeft ('0', 5) + extension;
        // Without O_TRUNC, a file that already exists keeps its bytes.
        const int fd = ::open (path.toRawUTF8(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE (fd, 0) << path;
        ::close (fd);
    }
}
} // namespace lumivarex::test

/*
 * Checks how the sample browser's root path is kept in a small JSON file. One test plants file
 * contents and reads them; the other writes a path, compares the file's exact bytes and reads it
 * back. Both use the one settings path below the test home, so every case clears that home first.
 */
#include "platform/UserFolders.h"
#include "samples/SampleBrowserSettings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
TEST (SampleBrowserSettings, ReadsTheRootPathOrLeavesItEmpty)
{
    const auto file = sampleBrowserSettingsPath();
    EXPECT_EQ (file, test::getTestHome().getChildFile ("Documents/Lumivarex/sample_browser.json"));

    struct Case
    {
        const char* label;
        std::optional<juce::String> content;   // nullopt: no file
        juce::String expected;
    };

    // A missing file, a missing key, a value that is not text, broken JSON and a top level that is
    // no object all end the same way, with an empty path.
    const Case cases[] = {
        { "missing", std::nullopt, {} },
        { "valid", juce::String ("{\"rootPath\": \"/music/samples\"}"), "/music/samples" },
        { "noKey", juce::String ("{\"other\": 1}"), {} },
        { "notText", juce::String ("{\"rootPath\": 12}"), {} },
        { "junk", juce::String ("\x01\x02 not json {"), {} },
        { "array", juce::String ("[1,2,3]"), {} },
    };

    for (const auto& c : cases)
    {
        test::clearTestHome();
        if (c.content.has_value())
        {
            ASSERT_TRUE (platform::createParentFolders (file));
            ASSERT_TRUE (file.replaceWithText (*c.content));
        }

        // Starts non-empty, so a reader that gave up without clearing it would fail the cases that
        // expect nothing.
        juce::String root ("stale");
        readSampleBrowserSettings (root);
        EXPECT_EQ (root, c.expected) << c.label;
    }

    // A folder in the file's place is not read.
    test::clearTestHome();
    // createDirectory also makes the missing parents, so no separate step is needed after the home
    // was cleared.
    ASSERT_TRUE (file.createDirectory().wasOk());
    juce::String root ("stale");
    readSampleBrowserSettings (root);
    EXPECT_TRUE (root.isEmpty());
}

TEST (SampleBrowserSettings, WritesTheRootAsMultiLineJsonWithCrlfAndReadsItBack)
{
    const auto file = sampleBrowserSettingsPath();

    struct Case
    {
        const char* label;
        juce::String root;
        juce::String fileText;
    };

    const Case cases[] = {
        { "path", "/music/samples", "{\r\n  \"rootPath\": \"/music/samples\"\r\n}" },
        { "empty", "", "{\r\n  \"rootPath\": \"\"\r\n}" },
        { "quotes and non-ASCII", juce::CharPointer_UTF8 ("/m/\"q\" \\ \xc3\xa9"), "{\r\n  \"rootPath\": \"/m/\\\"q\\\" \\\\ \\u00e9\"\r\n}" },
    };

    for (const auto& c : cases)
    {
        // Written over an older file, with the folder made first when it is missing.
        test::clearTestHome();
        // The other two cases start without a folder, so there the writer has to create it.
        if (juce::String (c.label) == "path")
        {
            ASSERT_TRUE (platform::createParentFolders (file));
            ASSERT_TRUE (file.replaceWithText ("{\"rootPath\": \"/old\"}"));
        }

        writeSampleBrowserSettings (c.root);

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << c.label;
        // Comparing the raw content makes the CRLF line ends and the missing final line break part
        // of the check.
        EXPECT_EQ (bytes.toString(), c.fileText) << c.label;

        juce::String root ("stale");
        readSampleBrowserSettings (root);
        EXPECT_EQ (root, c.root) << c.label;
    }

    // Nothing is left beside the file but the hidden folder of the per-user files' locks.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // With hidden entries counted there are two, the settings file and .locks; a leftover
    // temporary file would make it three.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
    EXPECT_TRUE (file.getSiblingFile (".locks").isDirectory());
}
} // namespace
} // namespace lumivarex

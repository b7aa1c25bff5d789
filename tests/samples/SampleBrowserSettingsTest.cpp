#include "platform/UserFolders.h"
#include "samples/SampleEngines.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
TEST (SampleBrowserSettings, ReadsTheRootPathOrLeavesItEmpty)
{
    const auto file = platform::getDocumentsFolder().getChildFile ("sample_browser.json");

    struct Case
    {
        const char* label;
        std::optional<juce::String> content;   // nullopt: no file
        juce::String expected;
    };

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

        juce::String root ("stale");
        readSampleBrowserSettings (root);
        EXPECT_EQ (root, c.expected) << c.label;
    }

    // A folder in the file's place is not read.
    test::clearTestHome();
    ASSERT_TRUE (file.createDirectory().wasOk());
    juce::String root ("stale");
    readSampleBrowserSettings (root);
    EXPECT_TRUE (root.isEmpty());
}
} // namespace
} // namespace lumivarex

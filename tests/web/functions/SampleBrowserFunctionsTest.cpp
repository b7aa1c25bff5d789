#include "support/FunctionPage.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
NativeArgs pathArgs (const juce::String& path)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("path", path);
    return { juce::var (object) };
}

// The preview's answers: each refusal with its text, and the decoded length on success.
TEST (SampleBrowserFunctions, PreviewPlayAnswersEachRefusalAndTheDecodedLength)
{
    clearTestHome();
    FunctionPage page;   // prepared at 48 kHz
    auto& preview = page->samplePreviewPlayer;
    const auto folder = getTestHome().getChildFile ("Browse");
    const auto wav = writeAudioFile (folder.getChildFile ("a.wav"), { ".wav", 2, 44100.0, 4410, 16 });
    const auto text = folder.getChildFile ("b.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    const struct
    {
        const char* name;
        NativeArgs args;
        const char* error;
    } refusals[] = {
        { "no arguments", {}, "missing args" },
        { "no object", NativeArgs { 3 }, "missing args" },
        { "no path", NativeArgs { juce::var (new juce::DynamicObject()) }, "missing path" },
        { "empty path", pathArgs (""), "missing path" },
        { "missing file", pathArgs (folder.getChildFile ("none.wav").getFullPathName()), "file not found" },
        { "a folder", pathArgs (folder.getFullPathName()), "file not found" },
        { "a relative path", pathArgs ("a.wav"), "file not found" },
        { "not audio", pathArgs (text.getFullPathName()), "decode failed" },
    };
    for (const auto& c : refusals)
    {
        const auto reply = page.call ("sampleBrowserPreviewPlay", c.args);
        EXPECT_FALSE (isOkReply (reply)) << c.name;
        EXPECT_EQ (replyError (reply), c.error) << c.name;
    }
    EXPECT_FALSE (preview.isActive());

    const auto reply = page.call ("sampleBrowserPreviewPlay", pathArgs (wav.getFullPathName()));
    EXPECT_TRUE (isOkReply (reply));
    EXPECT_NEAR ((double) reply["data"]["durationSec"], 4800.0 / 48000.0, 1.0e-9) << "converted to the player's rate";
    EXPECT_TRUE (preview.isActive());
    EXPECT_EQ (preview.getCurrentPath(), wav.getFullPathName());

    // The bridge's tick announces the file while it plays and an empty path once it has stopped.
    const auto announced = [&page]
    {
        page.page.clear();
        page.bridge().timerCallback();
        const auto sent = page.page.events ("state/sampleBrowserPreviewActive");
        return sent.empty() ? juce::String ("(none)") : sent.back().payload["path"].toString();
    };
    EXPECT_EQ (announced(), wav.getFullPathName());
    EXPECT_EQ (announced(), "(none)") << "sent only when it changes";

    EXPECT_TRUE (isOkReply (page.call ("sampleBrowserPreviewStop", NativeArgs {})));
    page.render();
    EXPECT_FALSE (preview.isActive()) << "faded out within the block";
    EXPECT_EQ (announced(), "");
    clearTestHome();
}
} // namespace
} // namespace lumivarex::test

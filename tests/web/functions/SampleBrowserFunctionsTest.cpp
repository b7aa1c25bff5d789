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

    EXPECT_TRUE (isOkReply (page.call ("sampleBrowserPreviewStop", NativeArgs {})));
    juce::AudioBuffer<float> out (2, 512);
    out.clear();
    preview.render (out);
    EXPECT_FALSE (preview.isActive()) << "faded out within the block";
    clearTestHome();
}
} // namespace
} // namespace lumivarex::test

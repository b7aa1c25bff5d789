#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"
#include "support/WebPageRecorder.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
juce::String oneLine (const juce::var& value) { return juce::JSON::toString (value, true); }

juce::var replyTo (WebEditorRig& rig, const juce::String& function, const NativeArgs& args)
{
    rig.page.clear();
    rig.page.call (function, args);
    rig.page.pump();
    const auto replies = rig.page.replies();
    return replies.size() == 1 ? replies[0].payload : juce::var();
}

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
    WebEditorRig rig;
    rig.processor->prepareToPlay (44100.0, 256);
    rig.open (addNativeFunctions);
    const auto folder = getTestHome().getChildFile ("Browse");
    const auto wav = writeAudioFile (folder.getChildFile ("a.wav"), { ".wav", 2, 48000.0, 4800, 16 });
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
        const auto reply = replyTo (rig, "sampleBrowserPreviewPlay", c.args);
        EXPECT_EQ (oneLine (reply), oneLine (juce::JSON::parse (juce::String ("{\"ok\": false, \"error\": \"") + c.error + "\"}")))
            << c.name;
    }
    EXPECT_FALSE (rig.processor->samplePreviewPlayer.isActive());

    const auto reply = replyTo (rig, "sampleBrowserPreviewPlay", pathArgs (wav.getFullPathName()));
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_NEAR ((double) reply["data"]["durationSec"], 4410.0 / 44100.0, 1.0e-9) << "converted to the player's rate";
    EXPECT_TRUE (rig.processor->samplePreviewPlayer.isActive());
    EXPECT_EQ (rig.processor->samplePreviewPlayer.getCurrentPath(), wav.getFullPathName());

    EXPECT_EQ (oneLine (replyTo (rig, "sampleBrowserPreviewStop", {})), oneLine (juce::JSON::parse ("{\"ok\": true}")));
    juce::AudioBuffer<float> out (2, 256);
    out.clear();
    rig.processor->samplePreviewPlayer.render (out);
    EXPECT_FALSE (rig.processor->samplePreviewPlayer.isActive()) << "faded out within the block";
    rig.close();
    clearTestHome();
}
} // namespace
} // namespace lumivarex::test

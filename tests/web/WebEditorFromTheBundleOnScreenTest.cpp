// The built plug-in as a host loads it, with an editor page placed in a copy of its bundle (the
// bundle that was built stays as it is): the host is shown the page by the web view shipped in the
// bundle, or, where that cannot start, the native editor.

#include "support/ComponentTestSupport.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"
#include "support/WebViewProcesses.h"

#include "ui/SynthEditorLegacy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#ifdef LUMIVAREX_VST3_BUNDLE
namespace lumivarex
{
namespace
{
const juce::Colour pageColour (0xff6a3fd1), heardColour (0xff1e9e4a), nativeSurface (0xffeceff3);

// The page shows itself in one colour and turns to another once the synthesiser tells it that
// a parameter changed. Its script is a file of its own: the page runs no inline script.
const char* const bundledPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Lumivarex</title></head>
<body style="margin:0;background:#6a3fd1;color:white;font:28px sans-serif">
<div style="padding:40px">
  <div>Lumivarex Synthesizer: editor page from the plug-in bundle</div>
  <div id="heard" style="margin-top:24px;font-size:20px">Waiting for the synthesizer</div>
</div>
<script src="page.js"></script>
</body></html>
)HTML";

const char* const bundledScript = R"JS(
window.lumivarex.addEventListener("state/params", function (payload) {
  document.body.style.background = "#1e9e4a";
  document.getElementById("heard").textContent = "Heard state/params: " + JSON.stringify(payload);
});
)JS";

// A copy of the built bundle with the page in Resources/webview-ui, with or without its helper.
juce::File bundleWithPage (const juce::String& folderName, bool keepHelper)
{
    const juce::File built (LUMIVAREX_VST3_BUNDLE);
    const auto copy = test::getTestHome().getChildFile (folderName).getChildFile (built.getFileName());
    copy.getParentDirectory().deleteRecursively();
    EXPECT_TRUE (built.copyDirectoryTo (copy));

    const auto helper = copy.getChildFile ("Contents/x86_64-linux/LumivarexWebView");
    EXPECT_TRUE (helper.existsAsFile()) << "the bundle ships no web view helper";
    if (keepHelper)
        ::chmod (helper.getFullPathName().toRawUTF8(), 0755);
    else
        helper.deleteFile();

    const auto page = copy.getChildFile ("Contents/Resources/webview-ui/index.html");
    page.getParentDirectory().createDirectory();
    page.replaceWithText (bundledPage);
    page.getSiblingFile ("page.js").replaceWithText (bundledScript);
    return copy;
}

// The editor a host opens, in a window of the host's that closes the editor before it goes itself.
struct HostedEditor
{
    juce::Component hostWindow;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<test::ScreenWindow> window;

    explicit HostedEditor (juce::AudioPluginInstance& instance) : editor (instance.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        hostWindow.setSize (editor->getWidth(), editor->getHeight());
        hostWindow.addAndMakeVisible (*editor);
        window = std::make_unique<test::ScreenWindow> (hostWindow, juce::Point<int> { 60, 60 });
    }

    ~HostedEditor()
    {
        editor.reset();
        window.reset();
    }
};

bool covers (const juce::Image& shot, juce::Colour colour, int share)
{
    return test::countNear (shot, shot.getBounds(), colour, 12) > shot.getWidth() * shot.getHeight() / share;
}

TEST (WebEditorFromTheBundleOnScreen, TheHostShowsThePageWhichHearsTheSynthesizer)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const auto bundle = bundleWithPage ("with-page", true);
    const auto helper = bundle.getChildFile ("Contents/x86_64-linux/LumivarexWebView");

    std::vector<int> helperGroups;
    {
        test::Vst3Host host;
        auto instance = host.load (bundle.getFullPathName());
        ASSERT_NE (instance, nullptr) << host.error;

        // Asked for the native editor, the host gets it even with the page there.
        {
            test::ScopedEnvironment legacy ("LUMIVAREX_LEGACY_UI", "1");
            HostedEditor native (*instance);
            ASSERT_NE (native.editor, nullptr);
            const auto shot = native.window->captureWhen ([] (const juce::Image& s) { return covers (s, nativeSurface, 3); });
            EXPECT_TRUE (covers (shot, nativeSurface, 3)) << "not the native editor";
            EXPECT_TRUE (test::processesOf (helper).empty());
        }

        HostedEditor hosted (*instance);
        ASSERT_NE (hosted.editor, nullptr);

        // The web editor, not the native one: the page's own colour fills the window.
        auto shot = hosted.window->captureWhen ([] (const juce::Image& s) { return covers (s, pageColour, 3); }, 30000);
        ASSERT_TRUE (covers (shot, pageColour, 3)) << "the page did not show";
        EXPECT_EQ (test::countNear (shot, shot.getBounds(), nativeSurface, 3), 0);
        helperGroups = test::processesOf (helper);
        EXPECT_EQ (helperGroups.size(), 1u) << "one helper, started from the bundle";

        // A parameter the host moves reaches the page as an event.
        auto parameters = test::ownParameters (*instance);
        ASSERT_FALSE (parameters.empty());
        parameters[0]->setValueNotifyingHost (parameters[0]->getValue() > 0.5f ? 0.1f : 0.9f);
        shot = hosted.window->captureWhen ([] (const juce::Image& s) { return covers (s, heardColour, 3); }, 10000);
        test::saveScreenshot (shot, "web-editor-from-bundle");
        EXPECT_TRUE (covers (shot, heardColour, 3)) << "the page heard no parameter event";
        EXPECT_GT (test::countNear (shot, shot.getBounds(), juce::Colours::white, 60), 500) << "no text on the page";
    }

    EXPECT_FALSE (helperGroups.empty());
    EXPECT_EQ (test::waitForGroupsToEmpty (helperGroups, 5000), 0);
}

TEST (WebEditorFromTheBundleOnScreen, WithoutItsHelperTheHostGetsTheNativeEditorAndTheReasonOnce)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const auto bundle = bundleWithPage ("without-helper", false);

    test::Vst3Host host;
    auto instance = host.load (bundle.getFullPathName());
    ASSERT_NE (instance, nullptr) << host.error;

    juce::String said;
    {
        test::CapturedErrorOutput errors;
        for (int opening = 0; opening < 2; ++opening)
        {
            HostedEditor hosted (*instance);
            ASSERT_NE (hosted.editor, nullptr);
            EXPECT_EQ (hosted.editor->getWidth(), SynthEditorLegacy::defaultWidth);
            EXPECT_EQ (hosted.editor->getHeight(), SynthEditorLegacy::defaultHeight);
            if (opening == 0)
            {
                const auto shot = hosted.window->captureWhen ([] (const juce::Image& s) { return covers (s, nativeSurface, 3); });
                EXPECT_TRUE (covers (shot, nativeSurface, 3)) << "not the native editor";
                EXPECT_EQ (test::countNear (shot, shot.getBounds(), pageColour, 12), 0);
            }
        }
        said = errors.text();
    }

    const auto reason = "no web view for the editor: the web view helper is missing ("
                        + bundle.getChildFile ("Contents/x86_64-linux/LumivarexWebView").getFullPathName() + ")";
    EXPECT_TRUE (said.contains (reason)) << said;
    EXPECT_EQ (said.indexOf (reason), said.lastIndexOf (reason)) << "logged more than once:\n" << said;
    instance.reset();
}
} // namespace
} // namespace lumivarex
#endif

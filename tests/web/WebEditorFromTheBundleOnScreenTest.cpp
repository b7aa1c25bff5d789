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

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <set>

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

// The helpers of this program started with this argument ("--warm": ahead of an editor;
// "--check": to see whether a web view can start), or, for none, those of an editor's web view.
std::vector<int> helpersOf (const juce::File& helper, const char* argument = nullptr)
{
    std::vector<int> found;
    for (const auto pid : test::processesOf (helper))
    {
        juce::MemoryBlock arguments;
        juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsData (arguments);
        const std::string text (static_cast<const char*> (arguments.getData()), arguments.getSize());
        const auto has = [&text] (const char* a) { return text.find ("\0" + std::string (a) + "\0") != std::string::npos; };
        if (argument != nullptr ? has (argument) : ! (has ("--warm") || has ("--check")))
            found.push_back (pid);
    }
    return found;
}

std::vector<int> warmHelpersOf (const juce::File& helper)
{
    return helpersOf (helper, "--warm");
}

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
            // Only the instance's helper kept ready for a web editor runs, none of the editor's.
            EXPECT_TRUE (helpersOf (helper).empty());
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

// A host that scans in its own process makes an instance, looks at it and drops it, which shuts
// the framework down inside the plug-in; the instance it then makes for real still gets its
// helper started ahead of its editor.
TEST (WebEditorFromTheBundleOnScreen, AnInstanceMadeAfterOneWasMadeAndDroppedGetsAHelperReadyAheadOfItsEditor)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const auto bundle = bundleWithPage ("scanned-first", true);
    const auto helper = bundle.getChildFile ("Contents/x86_64-linux/LumivarexWebView");

    std::vector<int> helperGroups;
    {
        test::Vst3Host host;
        {
            auto scanned = host.load (bundle.getFullPathName());
            ASSERT_NE (scanned, nullptr) << host.error;
        }
        test::pumpMessagesFor (1000);
        EXPECT_TRUE (warmHelpersOf (helper).empty()) << "a helper was kept for an instance that is gone";

        auto instance = host.load (bundle.getFullPathName());
        ASSERT_NE (instance, nullptr) << host.error;
        ASSERT_TRUE (test::pumpMessagesUntil ([&] { return warmHelpersOf (helper).size() == 1; }, 30000))
            << "no helper was started ahead of the editor";
        helperGroups = warmHelpersOf (helper);

        // The editor takes it and shows the page.
        HostedEditor hosted (*instance);
        ASSERT_NE (hosted.editor, nullptr);
        const auto shot = hosted.window->captureWhen ([] (const juce::Image& s) { return covers (s, pageColour, 3); }, 30000);
        EXPECT_TRUE (covers (shot, pageColour, 3)) << "the page did not show";
        EXPECT_EQ (warmHelpersOf (helper), helperGroups);
    }

    EXPECT_FALSE (helperGroups.empty());
    EXPECT_EQ (test::waitForGroupsToEmpty (helperGroups, 5000), 0);
}

// The helper's check, which makes sure a web view can start here, takes a second or two; the host
// opening the editor at once does not wait for it. Here the check is held until the editor is open;
// an editor that waited for it would find it run out of time and show the native editor.
TEST (WebEditorFromTheBundleOnScreen, TheEditorOpenedAtOnceDoesNotWaitForTheHelpersCheck)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    const auto bundle = bundleWithPage ("slow-check", true);
    const auto helper = bundle.getChildFile ("Contents/x86_64-linux/LumivarexWebView");
    const auto real = helper.getSiblingFile ("LumivarexWebView.real");
    const auto release = helper.getSiblingFile ("check-released");
    const auto checked = helper.getSiblingFile ("check-ended");
    ASSERT_TRUE (helper.moveFileTo (real));
    ASSERT_TRUE (helper.replaceWithText ("#!/bin/sh\n"
                                         "if [ \"$1\" = --check ]; then\n"
                                         "  i=0; while [ ! -e '" + release.getFullPathName() + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                         "  touch '" + checked.getFullPathName() + "'\n"
                                         "fi\n"
                                         "exec '" + real.getFullPathName() + "' \"$@\"\n",
                                         false, false, "\n"));
    ASSERT_TRUE (helper.setExecutePermission (true));

    test::Vst3Host host;
    auto instance = host.load (bundle.getFullPathName());
    ASSERT_NE (instance, nullptr) << host.error;
    HostedEditor hosted (*instance);
    ASSERT_NE (hosted.editor, nullptr);
    EXPECT_FALSE (checked.exists()) << "the editor waited for the helper's check";
    ASSERT_TRUE (release.create());
    const auto shot = hosted.window->captureWhen ([] (const juce::Image& s) { return covers (s, pageColour, 3); }, 30000);
    EXPECT_TRUE (covers (shot, pageColour, 3)) << "the page did not show";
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
// A page whose script never ends keeps WebKit's page process from ever noticing that its editor
// went: only something that ends it from outside does.
const char* const busyPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Lumivarex</title></head>
<body style="background:#6a3fd1"><script src="page.js"></script></body></html>
)HTML";

// A host killed (SIGKILL) while its web editor is open leaves nothing the editor started running:
// the helper, WebKit's processes and the sandbox around them all end with it, even while a child
// the host forked (a copy of the host that waits, as hosts make) still holds the host's end of the
// editor's socket, so that the helper never reads the end of it. The host is this test run again
// in a fresh process, in its "host" role: it opens the editor on a page whose script spins, forks
// such a child, and waits to be killed. This test process adopts whatever the killed host leaves
// (a child subreaper), so a survivor is seen here rather than by init.
TEST (WebEditorFromTheBundleOnScreen, NothingTheEditorStartedOutlivesAHostKilledWithItOpen)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    constexpr const char* hostRole = "LUMIVAREX_TEST_KILLED_HOST";
    constexpr const char* homeNote = "LUMIVAREX_TEST_KILLED_HOST_HOME_NOTE";
    if (juce::SystemStats::getEnvironmentVariable (hostRole, {}) == "1")
    {
        // Killed, this run never removes its HOME: the test does.
        juce::File (juce::SystemStats::getEnvironmentVariable (homeNote, {})).replaceWithText (test::getTestHome().getFullPathName());
        const auto bundle = bundleWithPage ("killed-host", true);
        bundle.getChildFile ("Contents/Resources/webview-ui/index.html").replaceWithText (busyPage);
        bundle.getChildFile ("Contents/Resources/webview-ui/page.js").replaceWithText ("for (;;) {}\n");
        test::Vst3Host host;
        auto instance = host.load (bundle.getFullPathName());
        ASSERT_NE (instance, nullptr) << host.error;
        HostedEditor editor (*instance);
        ASSERT_NE (editor.editor, nullptr);
        // The copy does nothing but wait: nothing in it but async-signal-safe calls.
        if (::fork() == 0)
            for (;;)
                ::pause();
        // Killed long before this ends.
        test::pumpMessagesFor (600000);
        return;
    }

    test::clearTestHome();
    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto self = (int) ::getpid();
    const auto isPageProcess = [] (int pid) { return test::processName (pid).startsWith ("WebKitWebProces"); };
    const auto pageProcessOf = [&]
    {
        for (const auto pid : test::descendantsOf (self))
            if (isPageProcess (pid))
                return pid;
        return 0;
    };
    const auto reapAdopted = [] { while (::waitpid (-1, nullptr, WNOHANG) > 0) {} };

    std::set<int> tree;
    {
        juce::ChildProcess host;
        {
            const test::ScopedEnvironment role (hostRole, "1");
            const test::ScopedEnvironment note (homeNote, test::getTestHome().getChildFile ("killed-host-home.txt").getFullPathName().toStdString());
            const auto* current = ::testing::UnitTest::GetInstance()->current_test_info();
            ASSERT_TRUE (host.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                         juce::String ("--gtest_filter=") + current->test_suite_name() + "." + current->name() },
                                     0));
        }
        // The page's process spins in its script: it will not end by itself.
        int page = 0;
        const auto deadline = juce::Time::getMillisecondCounter() + 240000;
        while ((page = pageProcessOf()) == 0 || test::cpuTicksOfTree (page) < 50)
        {
            ASSERT_TRUE (host.isRunning()) << host.readAllProcessOutput();
            ASSERT_LT (juce::Time::getMillisecondCounter(), deadline) << "the editor's page never ran";
            juce::Thread::sleep (50);
        }
        // The editor's helper and everything below it; the host's forked child is the host's own.
        for (const auto pid : test::descendantsOf (self))
            if (test::processName (pid) == "LumivarexWebVie")
            {
                tree.insert (pid);
                for (const auto below : test::descendantsOf (pid))
                    tree.insert (below);
            }
        ASSERT_FALSE (tree.empty());
        ASSERT_TRUE (host.kill());   // SIGKILL
        reapAdopted();
    }

    // Everything that ran below the host ends; a generous wait, as a busy machine may be slow to
    // schedule the helper that ends the rest.
    std::vector<int> left;
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    do
    {
        juce::Thread::sleep (50);
        reapAdopted();
        left.clear();
        for (const auto& p : test::allProcesses())
            if (tree.count (p.pid) > 0 && p.state != 'Z')
                left.push_back (p.pid);
    } while (! left.empty() && juce::Time::getMillisecondCounter() < deadline);

    juce::StringArray survivors;
    for (const auto pid : left)
        survivors.add (juce::String (pid) + " " + test::processName (pid));
    for (const auto pid : test::descendantsOf (self))
        ::kill (pid, SIGKILL);
    juce::Thread::sleep (200);
    reapAdopted();
    ::prctl (PR_SET_CHILD_SUBREAPER, 0);
    const juce::File hostHome (test::getTestHome().getChildFile ("killed-host-home.txt").loadFileAsString().trim());
    if (hostHome.getFullPathName().startsWith ("/tmp/lumivarex-test-home-"))
        hostHome.deleteRecursively();
    EXPECT_TRUE (left.empty()) << "still running after the host was killed: " << survivors.joinIntoString (", ");
}
} // namespace
} // namespace lumivarex
#endif

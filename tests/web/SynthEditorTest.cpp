/*
 * Drives the web editor in tests through a rig whose page records navigations, layouts and
 * messages instead of showing anything. The tests stand in for the web view by calling the load
 * callbacks, and for time by calling the bridge's timer callback, so retries are counted in ticks,
 * not seconds. Work the editor posts is seen only after the page is pumped. Environment variables
 * and stored sizes are put in place before a rig opens, as each test checks what opening makes of
 * them. The last test uses no rig and examines the pixels the editor draws itself.
 */
#include "library/SessionFiles.h"
#include "platform/UserFolders.h"
#include "support/LoopbackPorts.h"
#include "support/TestEnvironment.h"
#include "support/WebPageRecorder.h"
#include "web/WebViewStartup.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <thread>

namespace lumivarex
{
namespace
{
const juce::String providerRoot = platform::getResourceProviderRoot();

// Reads the size back from the session file. It starts at -1, which no test expects, so a read
// that leaves the size alone cannot pass for a stored one.
CanvasView storedCanvas()
{
    CanvasView view;
    view.winW = view.winH = -1;
    readCanvasSession (view);
    return view;
}

// The session file is deleted before each step that should write it: opening, resizing and
// closing. A size found afterwards can then only come from that step.
TEST (SynthEditorWindow, OpensAtTheStoredSizeWithinLimitsAndKeepsEverySize)
{
    struct Case
    {
        int storedW, storedH, openW, openH;
    };
    // Each side is limited by itself, to 880..4000 wide and 560..4000 high: 399 x 4001 opens at
    // 880 x 4000, one side raised and the other lowered. 1000 x 560 is within the limits and stays
    // as it is.
    const Case cases[] = { { 300, 200, 880, 560 }, { 5000, 5000, 4000, 4000 }, { 1000, 560, 1000, 560 }, { 399, 4001, 880, 4000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.storedW) + " x " + juce::String (c.storedH));
        test::WebEditorRig rig;
        rig.processor->model().canvas.winW = c.storedW;
        rig.processor->model().canvas.winH = c.storedH;
        // With the file gone, the stored size can reach the editor only through the model, set
        // just above.
        canvasSessionPath().deleteFile();

        rig.open();
        EXPECT_EQ (rig.editor->getWidth(), c.openW);
        EXPECT_EQ (rig.editor->getHeight(), c.openH);
        EXPECT_EQ (rig.processor->model().canvas.winW, c.openW);
        // The file holds the limited size, not the one asked for: a stored width of 300 is written
        // back as 880.
        EXPECT_EQ (storedCanvas().winW, c.openW);
        EXPECT_EQ (storedCanvas().winH, c.openH);

        // The host resizes through the editor's constrainer: never below the size the page needs
        // for its panels. Each step is written.
        ASSERT_NE (rig.editor->getConstrainer(), nullptr);
        EXPECT_EQ (rig.editor->getConstrainer()->getMinimumWidth(), 880);
        EXPECT_EQ (rig.editor->getConstrainer()->getMinimumHeight(), 560);
        canvasSessionPath().deleteFile();
        // 350 x 250 is under both minimums, so the bridge, which fills the editor, ends at 880 x
        // 560.
        rig.editor->setBoundsConstrained ({ 0, 0, 350, 250 });
        EXPECT_EQ (rig.bridge().getBounds(), juce::Rectangle<int> (0, 0, 880, 560));
        rig.editor->setBoundsConstrained ({ 0, 0, 1100, 700 });
        EXPECT_EQ (rig.bridge().getBounds(), juce::Rectangle<int> (0, 0, 1100, 700));
        EXPECT_EQ (storedCanvas().winW, 1100);
        EXPECT_EQ (storedCanvas().winH, 700);

        // Closing must write the size by itself, even though nothing has changed since the last
        // resize.
        canvasSessionPath().deleteFile();
        rig.close();
        EXPECT_EQ (storedCanvas().winW, 1100);
        EXPECT_EQ (storedCanvas().winH, 700);
        EXPECT_EQ (rig.processor->model().canvas.winH, 700);
    }
}

using test::closedLoopbackPort;
using test::LoopbackListener;

TEST (SynthEditorStartPage, TheDevelopmentServerOnlyWhenAskedForAndListening)
{
    // Port 0 lets the system pick a free port, so this test does not compete for the usual
    // development port.
    LoopbackListener server (0);
    ASSERT_TRUE (server.listening);
    const int closed = closedLoopbackPort();

    struct Case
    {
        std::optional<std::string> variable;
        bool listening;
        bool expectDevServer;
    };
    // Two things must hold together: the variable is exactly "1" and something listens on the
    // port. " 1" is not trimmed and "true" does not count, so both lead to the provider's page
    // even with the listener up.
    const Case cases[] = {
        { std::nullopt, true, false }, { std::nullopt, false, false }, { "0", true, false }, { "true", true, false },
        { " 1", true, false },         { "1", true, true },            { "1", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.variable.value_or ("(unset)") + (c.listening ? " listening" : " closed"));
        // Declared before the rig, so the variable is set when the editor opens and is put back
        // only after the rig has gone.
        test::ScopedEnvironment dev ("LUMIVAREX_WEB_DEV_SERVER", c.variable);
        test::WebEditorRig rig;
        const int port = c.listening ? server.port() : closed;
        rig.open ({}, {}, port);

        const auto expected = c.expectDevServer ? devServerRoot (port) : providerRoot;
        EXPECT_EQ (rig.bridge().getStartUrl(), expected);
        // Compares the whole list: one navigation, with no first try at the other address.
        EXPECT_EQ (rig.page.navigations(), juce::StringArray { expected });
    }
}

TEST (SynthEditorStartPage, AListenerOnTheDevelopmentPortGetsNothingUnasked)
{
    // Another run of this test may hold the port for a moment.
    LoopbackListener server (devServerPort);
    // Up to 100 tries 20 ms apart, about two seconds. If the port is still taken the test is
    // skipped, as a listener that belongs to someone else would show nothing about this editor.
    for (int attempt = 0; attempt < 100 && ! server.listening; ++attempt)
    {
        juce::Thread::sleep (20);
        server.listening = server.socket.createListener (devServerPort, "127.0.0.1");
    }
    if (! server.listening)
        GTEST_SKIP() << "port " << devServerPort << " is taken";

    // Whether anything connected to the listener since it last looked.
    const auto connected = [&server]
    {
        // Waits at most 100 ms. A timeout gives 0 and a failure -1, and both count as no
        // connection.
        pollfd pending { server.socket.getRawSocketHandle(), POLLIN, 0 };
        if (::poll (&pending, 1, 100) <= 0)
            return false;
        // Accepting takes the connection off the listener's queue, so a later call does not count
        // it again. It is closed on return.
        std::unique_ptr<juce::StreamingSocket> accepted (server.socket.waitForNextConnection());
        return true;
    };

    {
        test::ScopedEnvironment dev ("LUMIVAREX_WEB_DEV_SERVER", std::nullopt);
        test::WebEditorRig rig;
        rig.open();
        EXPECT_EQ (rig.page.navigations(), juce::StringArray { providerRoot });
        EXPECT_TRUE (rig.page.options()->contentSecurityPolicy.startsWith ("default-src lumivarex:; script-src lumivarex:;"))
            << rig.page.options()->contentSecurityPolicy;
        EXPECT_FALSE (rig.page.options()->contentSecurityPolicy.contains ("127.0.0.1"));
        // Closed before the listener is asked, so a connection made at any time in the editor's
        // life would be waiting there.
        rig.close();
        EXPECT_FALSE (connected()) << "the editor reached the development port without being asked";
    }
    {
        test::ScopedEnvironment dev ("LUMIVAREX_WEB_DEV_SERVER", "1");
        test::WebEditorRig rig;
        rig.open();
        // Written out rather than built with devServerRoot, so a change of the port or of the
        // address's form shows up here.
        EXPECT_EQ (rig.page.navigations(), juce::StringArray { "http://127.0.0.1:5175/" });
        EXPECT_TRUE (connected()) << "asked for, the development server is probed";
        EXPECT_TRUE (rig.page.options()->contentSecurityPolicy.contains ("connect-src lumivarex: http://127.0.0.1:5175 ws://127.0.0.1:5175;"))
            << rig.page.options()->contentSecurityPolicy;
    }
}

TEST (SynthEditorStartPage, SkippedFirstNavigationComesWithTheRetry)
{
    struct Case
    {
        std::optional<std::string> value;
        bool skips;
    };
    // As with the development server, only the exact value "1" counts: "1 " with a space after it
    // navigates at once.
    const Case cases[] = { { "1", true }, { "0", false }, { "true", false }, { "1 ", false }, { std::nullopt, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.value_or ("(unset)"));
        test::ScopedEnvironment skip ("LUMIVAREX_WEBVIEW_SKIP_INITIAL_NAV", c.value);
        test::WebEditorRig rig;
        rig.open();
        EXPECT_EQ (rig.page.navigations().size(), c.skips ? 0 : 1);
        if (! c.skips)
            continue;

        // Ticks 1 to 14 must send nothing. The fifteenth, below the loop, brings the navigation
        // left out at the start.
        for (int tick = 1; tick < 15; ++tick)
            rig.bridge().timerCallback();
        EXPECT_TRUE (rig.page.navigations().isEmpty());
        rig.bridge().timerCallback();
        EXPECT_EQ (rig.page.navigations(), juce::StringArray { providerRoot });
    }
}

// A load that has started but not finished is given 165 ticks before the page is asked for again,
// while a finished one is left alone.
TEST (SynthEditorStartPage, AHungLoadIsReplacedAndALoadedPageNeverIs)
{
    test::WebEditorRig rig;
    rig.open();
    auto& callbacks = rig.page.loadCallbacks();

    // Each navigation starts at once and then hangs.
    std::vector<int> retryTicks;
    callbacks.pageAboutToLoad (providerRoot);
    for (int tick = 1; tick <= 700; ++tick)
    {
        // The count is compared around each single tick, which ties a retry to the tick that sent
        // it.
        const auto before = rig.page.navigations().size();
        rig.bridge().timerCallback();
        if (rig.page.navigations().size() > before)
        {
            retryTicks.push_back (tick);
            callbacks.pageAboutToLoad (providerRoot);
        }
    }
    // Retries come 165 ticks apart and stop after three: a fourth would be due at tick 660, which
    // the 700 ticks include.
    EXPECT_EQ (retryTicks, (std::vector<int> { 165, 330, 495 }));

    test::WebEditorRig loaded;
    loaded.open();
    loaded.page.loadCallbacks().pageFinishedLoading (providerRoot);
    // Forgets the navigation made on opening, so that anything recorded from here on is a retry.
    loaded.page.clear();
    for (int tick = 0; tick < 100; ++tick)
        loaded.bridge().timerCallback();
    EXPECT_TRUE (loaded.page.navigations().isEmpty());
}

// A navigation the web view has not started yet (its helper still coming up) is waited for like a
// load: retries piled up behind it would load the page again and again once the helper is there,
// and the page would flicker for seconds after it first showed.
TEST (SynthEditorStartPage, RetriesDoNotPileUpBehindANavigationNotYetStarted)
{
    test::WebEditorRig rig;
    rig.open();
    ASSERT_EQ (rig.page.navigations().size(), 1);
    // pageAboutToLoad is never called here, which is what keeps the first navigation from counting
    // as started.
    for (int tick = 1; tick <= 150; ++tick)
        rig.bridge().timerCallback();
    EXPECT_EQ (rig.page.navigations().size(), 1) << "the page was asked for again while the first request had not started";
    // The second request falls due by tick 165, the same wait a started load is given.
    for (int tick = 151; tick <= 165; ++tick)
        rig.bridge().timerCallback();
    EXPECT_EQ (rig.page.navigations().size(), 2) << "a request that never started is asked for again in the end";
}

TEST (SynthEditorPage, NavigationOnlyToOurOwnPages)
{
    struct Case
    {
        const char* address;
        // startsLoading matters only for an address that is let through. "about:blank" and the
        // empty address are allowed but do not count as a load.
        bool allowed, allowedWithDevServer, startsLoading;
    };
    // A port nothing listens on: with the development server asked for, the editor probes its port,
    // and a probe of the usual one would reach the test that checks it is not probed unasked.
    const int port = test::closedLoopbackPort();
    // The port is known only at run time, so the table holds the word PORT. "PORT0" turns 40001
    // into 400010, an address that begins like the allowed one but must be refused.
    const auto withPort = [port] (const char* address) { return juce::String (address).replace ("PORT", juce::String (port)); };
    const Case cases[] = {
        { "lumivarex://editor/", true, true, true },
        { "lumivarex://editor/index.html?v=3", true, true, true },
        { "lumivarex://editor", true, true, true },
        { "lumivarex://editor#top", true, true, true },
        { "lumivarex://editorx/", false, false, false },
        { "lumivarex://editor.example.com/", false, false, false },
        { "http://127.0.0.1:PORT/", false, true, true },
        { "http://127.0.0.1:PORT/src/main.js", false, true, true },
        { "http://127.0.0.1:PORT0/", false, false, false },
        { "http://localhost:PORT/", false, false, false },
        { "https://example.com/", false, false, false },
        { "file:///etc/passwd", false, false, false },
        { "data:text/html,<b>x</b>", false, false, false },
        { "javascript:alert(1)", false, false, false },
        { "about:config", false, false, false },
        { "about:blank", true, true, false },
        { "", true, true, false },
    };

    for (const bool devServer : { false, true })
    {
        test::ScopedEnvironment dev ("LUMIVAREX_WEB_DEV_SERVER", devServer ? std::optional<std::string> ("1") : std::nullopt);
        test::WebEditorRig rig;
        rig.open ({}, {}, port);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (withPort (c.address) + (devServer ? " (development server on)" : ""));
            // Without this, the flag set by an earlier address would still stand, and
            // "about:blank" would seem to have started a load.
            rig.page.loadCallbacks().pageLoadHadNetworkError ("Error code: 9");   // clears loading
            const bool answer = rig.page.loadCallbacks().pageAboutToLoad (withPort (c.address));
            EXPECT_EQ (answer, devServer ? c.allowedWithDevServer : c.allowed);
            EXPECT_EQ (rig.bridge().isPageLoading(), c.startsLoading && answer);
        }
    }
}

// Loading and loaded are separate: the end of any page clears the first, but only one of the
// editor's own pages sets the second.
TEST (SynthEditorPage, LoadBookkeepingAndTheRelayoutAfterALoad)
{
    test::WebEditorRig rig;
    rig.open();
    auto& callbacks = rig.page.loadCallbacks();

    callbacks.pageAboutToLoad (providerRoot);
    callbacks.pageFinishedLoading ("about:blank");
    EXPECT_FALSE (rig.bridge().isPageLoading());
    EXPECT_FALSE (rig.bridge().isPageLoaded());

    rig.page.clear();
    // The relayout is posted rather than done inside the load callback, so it appears only once
    // the queue is pumped.
    rig.page.pump();
    const auto w = rig.bridge().getWidth(), h = rig.bridge().getHeight();
    // The view is made one pixel narrower and then full size again, for example 999 and then 1000
    // wide. Its size really changes that way, although the window's did not.
    EXPECT_EQ (rig.page.layouts(), (std::vector<juce::Rectangle<int>> { { 0, 0, w - 1, h }, { 0, 0, w, h } }));

    callbacks.pageAboutToLoad (providerRoot);
    callbacks.pageFinishedLoading (providerRoot);
    EXPECT_TRUE (rig.bridge().isPageLoaded());
    // A blank page that finishes later does not take the loaded state back.
    callbacks.pageFinishedLoading ("about:blank");
    EXPECT_TRUE (rig.bridge().isPageLoaded());

    // A relayout still queued when the window closes finds nothing to do.
    rig.close();
    rig.page.clear();
    rig.page.pump();
    EXPECT_TRUE (rig.page.layouts().empty());
}

TEST (SynthEditorPage, NetworkErrorsClearLoadingAndShowAnErrorPageExceptAborts)
{
    struct Case
    {
        const char* text;
        bool showErrorPage;
    };
    // Only a trailing 9, the code of an aborted load, keeps the error page away. The whole number
    // is read, so "status 19" is not taken for 9, and a text without digits counts as a real
    // error.
    const Case cases[] = { { "Error code: 9", false }, { "Error code: 12", true }, { "no digits", true },
                           { "Error code: -9", true },  { "", true },               { "status 19", true } };

    test::WebEditorRig rig;
    rig.open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Sets loading again for each case, so that finding it cleared below is the work of the
        // error callback.
        rig.page.loadCallbacks().pageAboutToLoad (providerRoot);
        EXPECT_EQ (rig.page.loadCallbacks().pageLoadHadNetworkError (c.text), c.showErrorPage);
        EXPECT_FALSE (rig.bridge().isPageLoading());
    }
    // The minus sign belongs to the number, which is why "Error code: -9" above is no abort.
    // Leading zeros are dropped: "0012" is 12.
    EXPECT_EQ (trailingErrorCode ("Error code: -9"), -9);
    EXPECT_EQ (trailingErrorCode ("code 0012"), 12);
}

TEST (SynthEditorWebView, OptionsAndAPrivateDataFolderPerUser)
{
    struct Case
    {
        std::optional<std::string> suffix;
        const char* folderName;
    };
    // An empty suffix counts as none. Slashes, backslashes and spaces become underscores while
    // dots, hyphens and underscores stay, so any suffix here gives one folder name directly under
    // the parent. The null name marks the case whose expected name is built below: 70 letters are
    // cut to 63.
    const Case cases[] = {
        { std::nullopt, "LumivarexSynthWebView" },
        { "", "LumivarexSynthWebView" },
        { "A", "LumivarexSynthWebView-A" },
        { "host-2_b.x", "LumivarexSynthWebView-host-2_b.x" },
        { "../../../tmp/evil", "LumivarexSynthWebView-.._.._.._tmp_evil" },
        { "a b\\c", "LumivarexSynthWebView-a_b_c" },
        { std::string (70, 'z'), nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.suffix.value_or ("(unset)").substr (0, 20));
        test::ScopedEnvironment suffix ("LUMIVAREX_WEBVIEW_SUFFIX", c.suffix);
        test::WebEditorRig rig;
        rig.open();
        const auto* options = rig.page.options();
        ASSERT_NE (options, nullptr);

        const auto folder = options->userDataFolder;
        EXPECT_EQ (folder.getParentDirectory(), test::getTestHome().getChildFile (".cache/Lumivarex"));
        const auto expectedName = c.folderName != nullptr ? juce::String (c.folderName) : "LumivarexSynthWebView-" + juce::String::repeatedString ("z", 63);
        EXPECT_EQ (folder.getFileName(), expectedName);

        // lstat does not follow links, so a symbolic link in the folder's place would fail the
        // directory check.
        struct stat info {};
        ASSERT_EQ (::lstat (folder.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISDIR (info.st_mode));
        // The mask drops the file type bits and leaves the permissions: everything for the owner,
        // nothing for group or others.
        EXPECT_EQ (info.st_mode & 0777, 0700u);

        EXPECT_EQ (options->allowedOrigin, "lumivarex://editor");
        EXPECT_EQ (options->backgroundColour, juce::Colour (0xffeceff3));
        EXPECT_TRUE (options->nativeIntegration);
    }
}

TEST (SynthEditorWebView, AnExistingDataFolderIsNarrowedToItsOwner)
{
    const auto folder = webViewDataFolder();
    // The mode is then set with chmod, as the one given at creation depends on the umask of the
    // process running the tests.
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0777);

    test::WebEditorRig rig;
    rig.open();
    struct stat info {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST (SynthEditorRestore, ARestoreRefreshesGraphChainsAndMasterRackOnTheMessageThread)
{
    test::WebEditorRig rig;
    rig.open();
    juce::MemoryBlock state;
    // The processor's own state is restored into it, so nothing really changes. The refresh must
    // be sent all the same.
    rig.processor->getStateInformation (state);

    // Ten messages in a fixed order: the graph, one chain for each of the eight oscillators, then
    // the master rack.
    juce::StringArray expected { "event state/graph" };
    for (int osc = 0; osc < 8; ++osc)
        expected.add ("event state/chain");
    expected.add ("event state/masterFx");

    rig.page.clear();
    // Even when called on the message thread, a restore sends nothing at once. The messages come
    // with the pump.
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (rig.page.messages().empty());
    rig.page.pump();
    EXPECT_EQ (rig.page.sequence(), expected);

    rig.page.clear();
    // A host may restore from a thread of its own. Joining it first makes sure the refresh is
    // queued before the pump.
    std::thread host ([&] { rig.processor->setStateInformation (state.getData(), (int) state.getSize()); });
    host.join();
    rig.page.pump();
    EXPECT_EQ (rig.page.sequence(), expected);

    // Restored while the refresh is queued, then closed: nothing is sent. Closed first: nothing either.
    rig.page.clear();
    // The refresh is queued here but the editor closes before it runs, so it must find no editor
    // to send for.
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    rig.close();
    rig.page.pump();
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    rig.page.pump();
    EXPECT_TRUE (rig.page.messages().empty());
    // The processor outlives the editor, so a callback left behind would reach into an editor that
    // is gone.
    EXPECT_FALSE ((bool) rig.processor->onStateRestored);
}

// Draws the editor into an image, with no window on screen, and judges it by counting pixels.
TEST (SynthEditorShipped, TheWindowShowsTheSynthesizerUntilThePageExists)
{
    // The web editor with the web view of this build, not the recording one. (Until a web view can
    // show the page, hosts are given the native editor instead.)
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    auto processor = std::make_unique<SynthProcessor>();
    auto editor = std::make_unique<SynthEditor> (*processor);

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    int panel = 0, text = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            // Each comparison adds 0 or 1. The panel colour must match exactly, and it is far too
            // dark to be counted as text as well.
            panel += pixel.getARGB() == 0xff15171c;
            text += pixel.getBrightness() > 0.5f;
        }
    }
    // Covered by the panel, with the name drawn on it.
    EXPECT_GT (panel, image.getWidth() * image.getHeight() * 9 / 10);
    // The count is kept low because the smoothed edges of letters may fall below the brightness
    // limit, and their exact number depends on the font.
    EXPECT_GT (text, 50);
}
} // namespace
} // namespace lumivarex

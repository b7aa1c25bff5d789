// The web view's plumbing without WebKit: the socket's framing, the helper's launch and end
// (with small stand-in helpers), the check that decides whether a web view can start, and what
// the editor is given when it cannot.

#include "platform/LinuxWebView.h"
#include "platform/WebViewHelperProcess.h"
#include "platform/WebViewWire.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/WebViewProcesses.h"
#include "web/WebViewStartup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace lumivarex
{
namespace
{
namespace wire = platform::wire;

std::string bytesWithZeros (std::size_t size)
{
    std::string bytes (size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 131) & 0xff);
    return bytes;
}

TEST (WebViewWire, MessagesSurviveAnySplitOfTheStream)
{
    const std::vector<wire::Message> sent {
        { wire::Type::ready, { "4194318" } },
        { wire::Type::script, {} },
        { wire::Type::call, { "" } },
        { wire::Type::resource, { "7", "1", "image/png", bytesWithZeros (150000) } },
        { wire::Type::navigation, { "12", "lumivarex://editor/?a=b#c" } },
    };
    std::string stream;
    for (const auto& m : sent)
        stream += wire::encode (m);

    for (const std::size_t chunk : { (std::size_t) 1, (std::size_t) 3, (std::size_t) 4096, stream.size() })
    {
        SCOPED_TRACE ("chunks of " + std::to_string (chunk));
        wire::Reader reader;
        std::vector<wire::Message> received;
        for (std::size_t at = 0; at < stream.size(); at += chunk)
        {
            reader.append (stream.data() + at, std::min (chunk, stream.size() - at));
            while (auto m = reader.next())
                received.push_back (std::move (*m));
        }
        EXPECT_FALSE (reader.failed());
        ASSERT_EQ (received.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i)
        {
            EXPECT_EQ (received[i].type, sent[i].type);
            EXPECT_EQ (received[i].fields, sent[i].fields);
        }
    }
}

TEST (WebViewWire, ABrokenFrameEndsTheStream)
{
    const auto length = [] (std::uint32_t n) { return std::string (reinterpret_cast<const char*> (&n), sizeof (n)); };
    const auto valid = wire::encode ({ wire::Type::ready, { "1" } });

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        { "an empty frame", length (0) },
        { "a frame beyond the limit", length ((std::uint32_t) wire::maxFrameBytes + 1) },
        { "a field longer than its frame", length (1 + 4 + 2) + std::string (1, (char) wire::Type::call) + length (50) + "ab" },
        { "a field length cut short", length (1 + 2) + std::string (1, (char) wire::Type::call) + "ab" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        wire::Reader reader;
        reader.append (c.bytes.data(), c.bytes.size());
        reader.append (valid.data(), valid.size());
        EXPECT_FALSE (reader.next().has_value());
        EXPECT_TRUE (reader.failed());
        EXPECT_FALSE (reader.next().has_value()) << "nothing is read after a broken frame";
    }
}

TEST (WebViewPage, OnlyTheProvidersOriginIsAskedOfTheProvider)
{
    struct Case
    {
        const char* address;
        std::optional<juce::String> path;
    };
    const Case cases[] = {
        { "lumivarex://editor/", "/" },
        { "lumivarex://editor", "/" },
        { "lumivarex://editor/assets/app.js?v=3", "/assets/app.js?v=3" },
        { "lumivarex://editor?v=3", "/?v=3" },
        { "lumivarex://editorx/app.js", std::nullopt },
        { "lumivarex://other/app.js", std::nullopt },
        { "http://127.0.0.1:5175/app.js", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (platform::providerPathOf (c.address, "lumivarex://editor"), c.path) << c.address;

    EXPECT_EQ (platform::providerPathOf ("lumivarex://editor/", ""), std::nullopt);
    EXPECT_EQ (platform::makeErrorPage ("Error code: 12 <script>alert(1)</script> & more"),
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><pre>"
               "Error code: 12 &lt;script&gt;alert(1)&lt;/script&gt; &amp; more</pre></body></html>");
}

//==============================================================================
// A stand-in helper: a shell script of the given body.
juce::File writeScript (const juce::String& name, const juce::String& body)
{
    const auto file = test::getTestHome().getChildFile ("helpers").getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    ::chmod (file.getFullPathName().toRawUTF8(), 0755);
    return file;
}

TEST (WebViewHelperCheck, SaysWhyNoWebViewCanStart)
{
    const auto notRunnable = test::getTestHome().getChildFile ("helpers/not-runnable");
    notRunnable.getParentDirectory().createDirectory();
    notRunnable.replaceWithText ("plain text");
    const auto missingLibrary = writeScript ("missing-library",
                                             "echo 'LumivarexWebView: error while loading shared libraries: libwebkit2gtk-4.0.so.37' >&2\nexit 127");

    struct Case
    {
        const char* what;
        juce::File helper;
        bool replaceDisplay;
        std::optional<std::string> display;
        juce::String expected;
    };
    const auto missing = test::getTestHome().getChildFile ("helpers/none-here");
    const Case cases[] = {
        { "missing", missing, false, {}, "the web view helper is missing (" + missing.getFullPathName() + ")" },
        { "not runnable", notRunnable, false, {}, "cannot start the web view helper: Permission denied" },
        { "a library missing", missingLibrary, false, {},
          "the web view helper cannot run: LumivarexWebView: error while loading shared libraries: libwebkit2gtk-4.0.so.37" },
        { "no display", test::builtWebViewHelper(), true, std::nullopt, "no display for the web view" },
        { "a display nobody serves", test::builtWebViewHelper(), true, ":97", "no display for the web view" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::optional<test::ScopedEnvironment> display;
        if (c.replaceDisplay)
            display.emplace ("DISPLAY", c.display);
        EXPECT_EQ (platform::checkWebViewHelper (c.helper), c.expected);
    }

    // On a display the helper that was built can start.
    if (test::findWindowDisplay().available)
        EXPECT_EQ (platform::checkWebViewHelper (test::builtWebViewHelper()), "");
    else if (test::windowDisplayRequired())
        ADD_FAILURE() << "no display for the helper's check";
}

TEST (WebViewHelperCheck, TheWebViewIsAskedOnlyWhenThePageIsInstalled)
{
    const auto folder = test::getTestHome().getChildFile ("ui-check");
    folder.deleteRecursively();
    folder.createDirectory();
    int asked = 0;
    const auto webView = [&asked] (juce::String answer) { return [&asked, answer] { ++asked; return answer; }; };

    EXPECT_EQ (webEditorUnavailableReason (folder, webView ("")), "the editor page is not installed");
    EXPECT_EQ (asked, 0);

    folder.getChildFile ("index.html").replaceWithText ("<html></html>");
    EXPECT_EQ (webEditorUnavailableReason (folder, webView ("")), "");
    EXPECT_EQ (webEditorUnavailableReason (folder, webView ("no display for the web view")), "no display for the web view");
    EXPECT_EQ (asked, 2);
}

//==============================================================================
// A stand-in helper that writes what it was given into `report`, then waits for the editor to
// close the socket, as the real one does.
const char* const reportingHelper = R"SH(
report="$4"
fds=$(for fd in /proc/$$/fd/*; do echo "fd ${fd##*/} -> $(readlink "$fd")"; done)
printf 'args: %s\n%s\nstat: %s\n' "$*" "$fds" "$(cat /proc/$$/stat)" > "$report.part"
mv "$report.part" "$report"
exec cat <&3 > /dev/null
)SH";

TEST (WebViewHelperProcess, TheHelperGetsItsSocketAloneInAProcessGroupOfItsOwn)
{
    const auto helper = writeScript ("reporting", reportingHelper);
    const auto report = test::getTestHome().getChildFile ("helper-report.txt");
    report.deleteFile();

    // A descriptor of the host's that is not closed on exec must not reach the helper.
    int hostPipe[2];
    ASSERT_EQ (::pipe (hostPipe), 0);
    struct stat hostPipeInfo {};
    ::fstat (hostPipe[0], &hostPipeInfo);

    juce::String error;
    auto process = platform::WebViewHelperProcess::start (helper, { "--report", report.getFullPathName() }, error);
    ASSERT_NE (process, nullptr) << error;
    const int pid = process->getProcessId();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return report.existsAsFile(); }, 10000));
    ::close (hostPipe[0]);
    ::close (hostPipe[1]);

    const auto lines = juce::StringArray::fromLines (report.loadFileAsString());
    EXPECT_EQ (lines[0], "args: --fd 3 --report " + report.getFullPathName());
    juce::StringArray descriptors;
    for (const auto& line : lines)
        if (line.startsWith ("fd "))
            descriptors.add (line);
    EXPECT_TRUE (descriptors.contains ("fd 0 -> /dev/null")) << descriptors.joinIntoString ("\n");
    EXPECT_TRUE (descriptors.contains ("fd 1 -> /dev/null")) << descriptors.joinIntoString ("\n");
    EXPECT_TRUE (descriptors.joinIntoString ("\n").contains ("fd 3 -> socket:[")) << descriptors.joinIntoString ("\n");
    EXPECT_FALSE (descriptors.joinIntoString ("\n").contains ("pipe:[" + juce::String ((juce::int64) hostPipeInfo.st_ino) + "]"))
        << descriptors.joinIntoString ("\n");

    // "pid (name) state ppid pgrp ...": the helper leads a group of its own.
    juce::String stat;
    for (const auto& line : lines)
        if (line.startsWith ("stat: "))
            stat = line.fromFirstOccurrenceOf (") ", false, false);
    EXPECT_EQ (juce::StringArray::fromTokens (stat, " ", "")[2].getIntValue(), pid);

    // Closing the socket ends it at once.
    const auto started = juce::Time::getMillisecondCounter();
    process->stop();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 1000u);
    EXPECT_EQ (test::countProcessesInGroups ({ pid }), 0);
}

TEST (WebViewHelperProcess, AHelperThatIgnoresTheClosedSocketIsEndedWithItsChildren)
{
    // It keeps running, and so does a child it started, whatever happens to its socket.
    const auto helper = writeScript ("stubborn", "trap '' TERM HUP\nsleep 60 &\nexec 3>&-\nwait");
    juce::String error;
    auto process = platform::WebViewHelperProcess::start (helper, {}, error);
    ASSERT_NE (process, nullptr) << error;
    const int pid = process->getProcessId();
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return test::countProcessesInGroups ({ pid }) >= 2; }, 5000));

    const auto started = juce::Time::getMillisecondCounter();
    process->stop();
    const auto took = juce::Time::getMillisecondCounter() - started;
    EXPECT_GE (took, 2500u) << "ended before its grace time";
    EXPECT_LT (took, 6000u);
    EXPECT_EQ (test::waitForGroupsToEmpty ({ pid }, 2000), 0);
}

TEST (WebViewHelperProcess, AHelperThatEndsByItselfIsReportedOnceAndLaterSendsGoNowhere)
{
    const auto helper = writeScript ("quitter", "exit 0");
    juce::String error;
    auto process = platform::WebViewHelperProcess::start (helper, {}, error);
    ASSERT_NE (process, nullptr) << error;

    int disconnected = 0, messages = 0;
    process->onDisconnected = [&] { ++disconnected; };
    process->onMessage = [&] (const wire::Message&) { ++messages; };
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return disconnected > 0; }, 5000));
    EXPECT_FALSE (process->isConnected());

    // A write to a socket whose other end is gone would raise SIGPIPE and end the host.
    for (int i = 0; i < 100; ++i)
        process->send ({ wire::Type::script, { bytesWithZeros (100000) } });
    test::pumpMessagesFor (50);
    EXPECT_EQ (disconnected, 1);
    EXPECT_EQ (messages, 0);
    process->stop();
}

TEST (WebViewHelperProcess, AMissingHelperIsSaidSo)
{
    juce::String error;
    const auto missing = test::getTestHome().getChildFile ("helpers/none-here");
    EXPECT_EQ (platform::WebViewHelperProcess::start (missing, {}, error), nullptr);
    EXPECT_EQ (error, "the web view helper is missing (" + missing.getFullPathName() + ")");
}
} // namespace
} // namespace lumivarex

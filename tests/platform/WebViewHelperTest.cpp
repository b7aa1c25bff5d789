// The web view's plumbing without WebKit: the socket's framing, the helper's launch and end
// (with small stand-in helpers), the check that decides whether a web view can start, and what
// the editor is given when it cannot.

#include "platform/LinuxWebView.h"
#include "platform/PageOutbox.h"
#include "platform/WebViewHelperProcess.h"
#include "platform/WebViewWire.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/WebViewProcesses.h"
#include "web/WebViewStartup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace lumivarex
{
namespace
{
namespace wire = platform::wire;

// Byte i is i * 131 modulo 256. As 131 is odd, each run of 256 bytes takes every value once, with
// a zero at 0, 256, 512 and so on, so code that treats a field as text would cut it short.
std::string bytesWithZeros (std::size_t size)
{
    std::string bytes (size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 131) & 0xff);
    return bytes;
}

// One encoded stream is read back at four chunk sizes, each with a fresh reader, and must give the
// same types and fields in the same order.
TEST (WebViewWire, MessagesSurviveAnySplitOfTheStream)
{
    // A message with no fields and one with a single empty field are both here because they must
    // stay distinct. The 150,000-byte field spreads one frame over dozens of 4096-byte chunks.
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

    // Chunks of 1 split every length prefix, chunks of 3 drift across the frame boundaries, and
    // stream.size() hands over all five messages in one append.
    for (const std::size_t chunk : { (std::size_t) 1, (std::size_t) 3, (std::size_t) 4096, stream.size() })
    {
        SCOPED_TRACE ("chunks of " + std::to_string (chunk));
        wire::Reader reader;
        std::vector<wire::Message> received;
        for (std::size_t at = 0; at < stream.size(); at += chunk)
        {
            // The last chunk is usually short, so it is trimmed to what is left of the stream.
            reader.append (stream.data() + at, std::min (chunk, stream.size() - at));
            // One append can complete no message, one or several, so the reader is drained until
            // it has no whole message left.
            while (auto m = reader.next())
                received.push_back (std::move (*m));
        }
        // Running out of bytes in the middle of a frame is an ordinary wait for more, not a
        // failure.
        EXPECT_FALSE (reader.failed());
        // This has to stop the test on a mismatch, as the loop below indexes both vectors by the
        // size of sent.
        ASSERT_EQ (received.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i)
        {
            EXPECT_EQ (received[i].type, sent[i].type);
            EXPECT_EQ (received[i].fields, sent[i].fields);
        }
    }
}

// A broken frame leaves no way to tell where the next one begins, so the reader gives up on the
// stream instead of searching for a new start.
TEST (WebViewWire, ABrokenFrameEndsTheStream)
{
    // A length is four raw bytes in the machine's own order. The cases build their frames by hand
    // from it, since encode is used here for the well-formed frame.
    const auto length = [] (std::uint32_t n) { return std::string (reinterpret_cast<const char*> (&n), sizeof (n)); };
    const auto valid = wire::encode ({ wire::Type::ready, { "1" } });

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // A frame's length counts its type byte and its fields, each field with a four-byte length of
    // its own. The third case declares 7 bytes, 1 + 4 + 2, but its field claims 50 with 2 left.
    // The fourth declares 3, which leaves 2 bytes where a field length needs 4.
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
        // A whole valid frame follows the broken one, so a reader that skipped the damage and went
        // on would return a message and be caught.
        reader.append (valid.data(), valid.size());
        EXPECT_FALSE (reader.next().has_value());
        EXPECT_TRUE (reader.failed());
        EXPECT_FALSE (reader.next().has_value()) << "nothing is read after a broken frame";
    }
}

// The id and the error are found independently: a refused call still yields its id where a usable
// one stands at the top level, so that the refusal can be addressed to the call that waits for it.
TEST (WebViewWire, CallsAreLookedAtBeforeAnythingParsesThem)
{
    // The object around args is a level itself: nested (63, ...) makes 64 levels in all and
    // passes, nested (64, ...) makes 65 and is refused.
    const auto nested = [] (int depth, const std::string& inner)
    { return std::string ((size_t) depth, '[') + inner + std::string ((size_t) depth, ']'); };

    struct Case
    {
        const char* what;
        std::string json;
        // An empty id means that none could be used, an empty error that the call is let through.
        // The two are separate, so a call without an id can still pass.
        std::string id, error;
    };
    const std::string deepError = "call nested too deeply: at most 64 levels";
    const std::string longError = "call holds an integer of more than 18 digits";
    // Depth is counted on brackets outside strings, and an id is taken when it is a plain string
    // at the top level, even after 100,000 brackets. Closing brackets that were never opened get
    // the nesting error too. For integers the sign is not counted: -9223372036854775809 has 19
    // digits and is refused, while any 18-digit number stays below the 64-bit limit of about
    // 9.22e18.
    const Case cases[] = {
        { "a page's call", R"({"id":"k3x-12","name":"presetSave","args":[{"name":"a [ { ' \" b"}]})", "k3x-12", "" },
        { "64 levels", R"({"id":"a","args":)" + nested (63, "1") + "}", "a", "" },
        { "65 levels", R"({"id":"a","args":)" + nested (64, "1") + "}", "a", deepError },
        { "100,000 levels, id first", R"({"id":"deep-1","name":"x","args":)" + nested (100000, "") + "}", "deep-1", deepError },
        { "id after the deep part", R"({"args":)" + nested (100000, "") + R"(,"id":"late"})", "late", deepError },
        { "brackets in strings do not nest", R"({"id":"s","args":[")" + std::string (200, '[') + R"("]})", "s", "" },
        { "nor in single-quoted ones", R"({"id":"q","args":[')" + std::string (200, '{') + R"(']})", "q", "" },
        { "an id below the top level is none", R"({"args":[{"id":"inner"}],"name":"x"})", "", "" },
        { "an id that is no plain word is none", R"({"id":"a\"b","name":"x"})", "", "" },
        { "an id that is a number is none", R"({"id":12,"name":"x"})", "", "" },
        { "not JSON at all", "]]]", "", deepError },
        // The framework's number reader gathers the digits before a fraction or exponent in a
        // signed 64-bit integer: 19 or more could overflow it.
        { "18 digits", R"({"id":"n","args":[{"presetIds":[123456789012345678]}]})", "n", "" },
        { "20 digits", R"({"id":"n","args":[{"presetIds":[12345678901234567890]}]})", "n", longError },
        { "a negative of 19 digits", R"({"id":"n","args":[-9223372036854775809]})", "n", longError },
        { "19 digits before a fraction", R"({"id":"n","args":[1234567890123456789.5]})", "n", longError },
        { "long fraction and exponent digits", R"({"id":"n","args":[1.12345678901234567890123e+000000000000000000001]})", "n", "" },
        { "digits in a string", R"({"id":"n","args":["123456789012345678901234567890"]})", "n", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto check = wire::checkCall (c.json);
        EXPECT_EQ (check.id, c.id);
        EXPECT_EQ (check.error, c.error);
    }

    // The second argument replaces the default size limit and is the number quoted in the error.
    // The 300 characters of text alone exceed 100 bytes, yet the id is still read.
    const auto large = wire::checkCall (R"({"id":"big","args":[")" + std::string (300, 'x') + R"("]})", 100);
    EXPECT_EQ (large.id, "big");
    EXPECT_EQ (large.error, "call too large: at most 100 bytes");
    EXPECT_LT (wire::maxCallBytes, wire::maxFrameBytes) << "a call that is let through always fits a frame";

    // The refusal is the bridge's own error reply.
    const auto reply = juce::JSON::parse (juce::String (wire::refusalReply ("call too large: at \"most\"")));
    EXPECT_FALSE ((bool) reply["ok"]);
    // The quotes must come back intact, so they have to be escaped in the reply. This also tells a
    // parsed reply from one that failed to parse, whose "ok" would read as false just the same.
    EXPECT_EQ (reply["error"].toString(), "call too large: at \"most\"");
}

//==============================================================================
// The outbox as the page's pace sets it: whatever is sent while the page runs nothing stays bounded.
struct OutboxRecord
{
    // Both vectors are declared before the outbox, so they exist before its callback can run and
    // outlive it on destruction.
    std::vector<platform::PageOutbox::Message> sent;
    std::vector<std::string> replies;   // the scripts of those of `sent` that settle a call
    // The callback holds this, so a record must stay where it was made: a copied or moved one
    // would still write into the first.
    platform::PageOutbox outbox { [this] (platform::PageOutbox::Message m)
                                  {
                                      // The text is copied before the message is moved into sent;
                                      // the other way round it would be read from a moved-from
                                      // message.
                                      if (m.settlesCall)
                                          replies.push_back (m.text);
                                      sent.push_back (std::move (m));
                                  } };

    juce::var event (const char* json) { return juce::JSON::parse (json); }

    // The payload of the i-th message sent, when it is an event of that name.
    juce::var payloadOf (size_t i, const juce::String& name) const
    {
        // A mismatch gives an empty value, which fails the comparison instead of showing another
        // event's payload. The index is not checked, so callers assert the size of sent first.
        if (sent[i].settlesCall || sent[i].eventName != name.toStdString())
            return {};
        return juce::JSON::parse (juce::String (sent[i].text));
    }
};

// The window counts scripts sent but not yet acknowledged. While it has room events pass straight
// through, even several of one name; merging begins when it is full.
TEST (PageOutbox, WhatThePageHasNotRunHoldsEventsBackEachKindOnceWithItsLatestValue)
{
    OutboxRecord page;
    auto& outbox = page.outbox;
    const auto window = platform::PageOutbox::maxWaitingScripts;

    // A page that keeps up gets everything at once.
    for (int i = 0; i < 10; ++i)
    {
        // Each send is acknowledged before the next, so at most one script waits and nothing has a
        // reason to be held.
        outbox.sendEvent ("stream/scope", page.event (R"({"n": 1})"));
        outbox.acknowledge (1);
    }
    EXPECT_EQ (page.sent.size(), 10u);
    EXPECT_EQ (outbox.heldEntries(), 0u);

    // A page that stops running scripts: once the window is full, each stream, parameter and
    // oscillator's chain is held once, with the latest value; replies keep their place.
    page.sent.clear();
    for (size_t i = 0; i < window; ++i)
        outbox.sendEvent ("stream/fill", page.event ("{}"));
    for (int round = 0; round < 1000; ++round)
    {
        // The temporary string behind toRawUTF8 lives until the end of the statement, long enough
        // for event to parse it.
        outbox.sendEvent ("stream/scope", page.event (("{\"n\": " + juce::String (round) + "}").toRawUTF8()));
        outbox.sendEvent ("state/params", page.event (("{\"paramId\": \"amp_level\", \"value\": " + juce::String (round) + "}").toRawUTF8()));
        outbox.sendEvent ("state/params", page.event (("{\"patch\": {\"osc_1_level\": " + juce::String (round) + "}}").toRawUTF8()));
        outbox.sendEvent ("state/chain", page.event (("{\"oscIdx\": " + juce::String (round % 8) + ", \"chain\": " + juce::String (round) + "}").toRawUTF8()));
        // By round 500 all eleven kinds of event are already held, so the reply queues behind
        // them. Later rounds change their values but not their places.
        if (round == 500)
            outbox.sendReply ("reply-500");
    }
    // Patches merge key by key: osc_2_level joins the held osc_1_level instead of replacing the
    // whole patch.
    outbox.sendEvent ("state/params", page.event (R"({"patch": {"osc_2_level": 7}})"));
    EXPECT_EQ (page.sent.size(), window) << "nothing more went out";
    EXPECT_EQ (outbox.waitingScripts(), window);
    // In order: the scope stream, the amp_level parameter, the merged patch, one chain for each of
    // the eight oscIdx values, and the reply, 12 in all out of more than 4,000 sends.
    EXPECT_EQ (outbox.heldEntries(), 1u + 1u + 1u + 8u + 1u);

    // The page runs again: what was held goes out in the order it was first held, each with its
    // latest value, the reply after what was held before it.
    page.sent.clear();
    // Acknowledging the whole window frees enough room for all 12 held entries to leave at once.
    outbox.acknowledge (window);
    ASSERT_EQ (page.sent.size(), 12u);
    EXPECT_EQ ((int) page.payloadOf (0, "stream/scope")["n"], 999);
    EXPECT_EQ ((int) page.payloadOf (1, "state/params")["value"], 999);
    EXPECT_EQ (juce::JSON::toString (page.payloadOf (2, "state/params"), true), R"({"patch": {"osc_1_level": 999, "osc_2_level": 7}})");
    // The last eight rounds are 992 to 999, and 992 is a multiple of 8, so oscillator 0 ends with
    // 992 and oscillator 7 with 999.
    for (int osc = 0; osc < 8; ++osc)
        EXPECT_EQ ((int) page.payloadOf (3 + (size_t) osc, "state/chain")["chain"], 992 + osc) << osc;
    EXPECT_EQ (page.sent[11].text, "reply-500");
    EXPECT_EQ (page.replies, std::vector<std::string> { "reply-500" }) << "the helper is told which scripts settle a call";
    EXPECT_EQ (outbox.heldEntries(), 0u);
}

// What the helper may coalesce before it reaches the page: a stream is a snapshot, redrawn whole;
// every other event counts.
TEST (PageOutbox, OnlyStreamsThatAreSnapshotsAreSentForTheNewestToCount)
{
    OutboxRecord page;
    // The second value is the expected latestKey. An empty key marks an event that may not be
    // dropped for a newer one, and stream/midiCc shows that the "stream/" prefix alone does not
    // earn a key.
    const std::pair<const char*, const char*> cases[] = {
        { "stream/scope", "stream/scope" }, { "stream/modPhase", "stream/modPhase" },
        { "stream/midiCc", "" }, { "midi/note", "" }, { "state/params", "" }, { "state/notice", "" },
    };
    for (const auto& [name, key] : cases)
    {
        page.outbox.sendEvent (name, page.event (R"({"n": 1})"));
        // Without this the window would slowly fill; with it each event goes out at once and is
        // the last in sent.
        page.outbox.acknowledge (1);
        ASSERT_FALSE (page.sent.empty());
        EXPECT_EQ (page.sent.back().latestKey, key) << name;
        EXPECT_EQ (page.sent.back().eventName, name);
        EXPECT_EQ (juce::JSON::toString (page.payloadOf (page.sent.size() - 1, name), true), R"({"n": 1})") << name;
    }
}

TEST (PageOutbox, HeldEventsAndWaitingBytesHaveFixedBounds)
{
    OutboxRecord page;
    auto& outbox = page.outbox;

    // Large payloads: the bytes waiting bound the window before its count does.
    const juce::String large (std::string (300000, 'x'));
    // Nothing is acknowledged, so the first sends use up the byte allowance and the rest fold into
    // one held entry. The margin of 400,000 leaves room for one message past the limit: 300,000
    // characters and what is wrapped around them.
    for (int i = 0; i < 100; ++i)
        outbox.sendEvent ("stream/large", juce::var (large));
    EXPECT_LE (outbox.waitingBytes(), platform::PageOutbox::maxWaitingBytes + 400000u);
    EXPECT_EQ (outbox.heldEntries(), 1u);

    // Events of ever new kinds: the oldest kinds give way.
    for (int i = 0; i < 5000; ++i)
        outbox.sendEvent ("stream/n" + juce::String (i), juce::var (i));
    // The window is still closed and each of the 5000 names is a kind of its own, so nothing
    // merges and the cap alone keeps the count down.
    EXPECT_EQ (outbox.heldEntries(), platform::PageOutbox::maxHeldEvents);
}

TEST (WebViewPage, OnlyTheProvidersOriginIsAskedOfTheProvider)
{
    struct Case
    {
        const char* address;
        // No value means that the address is not the provider's, which is different from the root
        // path "/".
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

    // Every address begins with an empty string, so an empty origin needs its own answer: it
    // matches nothing.
    EXPECT_EQ (platform::providerPathOf ("lumivarex://editor/", ""), std::nullopt);
    // The message is shown as text, so its markup must not become part of the page. An ampersand
    // replaced after the angle brackets would spoil their entities, turning "&lt;" into
    // "&amp;lt;".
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
    // The line ending is given because JUCE's default is a carriage return and line feed, and the
    // kernel would then look for an interpreter named "/bin/sh" plus a carriage return. No byte
    // order mark is written either, as "#!" must be the first two bytes.
    file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    ::chmod (file.getFullPathName().toRawUTF8(), 0755);
    return file;
}

TEST (WebViewHelperCheck, SaysWhyNoWebViewCanStart)
{
    // This file exists but is never given the execute bit, so starting it fails with "Permission
    // denied" and not as missing.
    const auto notRunnable = test::getTestHome().getChildFile ("helpers/not-runnable");
    notRunnable.getParentDirectory().createDirectory();
    notRunnable.replaceWithText ("plain text");
    // This imitates the dynamic loader, which names the missing library on standard error and ends
    // with 127. The check must pass that line on in its reason.
    const auto missingLibrary = writeScript ("missing-library",
                                             "echo 'LumivarexWebView: error while loading shared libraries: libwebkit2gtk-4.0.so.37' >&2\nexit 127");

    struct Case
    {
        const char* what;
        juce::File helper;
        // A separate flag is needed because an empty display already has a meaning, that DISPLAY
        // has no value. The first three cases fail whatever the display is, so they leave it
        // alone.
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
        // Declared inside the loop, so a changed DISPLAY lasts for one case and does not reach the
        // next or the check after the loop.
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

// An empty reason means that the editor can be shown. The page is looked for first, and the
// costlier question about the web view follows once index.html is there.
TEST (WebViewHelperCheck, TheWebViewIsAskedOnlyWhenThePageIsInstalled)
{
    const auto folder = test::getTestHome().getChildFile ("ui-check");
    // An index.html left by an earlier run would make the first expectation fail.
    folder.deleteRecursively();
    folder.createDirectory();
    int asked = 0;
    // The inner lambda outlives the call that makes it, so it keeps its own copy of the answer;
    // the counter is shared by reference.
    const auto webView = [&asked] (juce::String answer) { return [&asked, answer] { ++asked; return answer; }; };

    // The reason names the folder it looked in, so a bundle copied without its page can be mended.
    EXPECT_EQ (webEditorUnavailableReason (folder, webView ("")),
               "the editor page is not installed: no index.html in " + folder.getFullPathName());
    EXPECT_EQ (asked, 0);

    folder.getChildFile ("index.html").replaceWithText ("<html></html>");
    EXPECT_EQ (webEditorUnavailableReason (folder, webView ("")), "");
    EXPECT_EQ (webEditorUnavailableReason (folder, webView ("no display for the web view")), "no display for the web view");
    // Both calls asked afresh, so an earlier answer is not remembered, and a display that appears
    // later can be noticed.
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
    // The wait below ends as soon as the report exists, so an old one would be read in place of
    // this run's.
    report.deleteFile();

    // A descriptor of the host's that is not closed on exec must not reach the helper.
    int hostPipe[2];
    // Plain pipe sets no close-on-exec flag, so both ends would pass into a started program unless
    // the launch closes them.
    ASSERT_EQ (::pipe (hostPipe), 0);
    struct stat hostPipeInfo {};
    ::fstat (hostPipe[0], &hostPipeInfo);

    juce::String error;
    // The launch puts "--fd 3" before the given arguments, which makes the report's path the
    // fourth, where the script looks for it.
    auto process = platform::WebViewHelperProcess::start (helper, { "--report", report.getFullPathName() }, error);
    ASSERT_NE (process, nullptr) << error;
    const int pid = process->getProcessId();
    // The script writes a ".part" file and renames it, so once the report exists it is complete.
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
    // Both ends of a pipe share one inode number, so a single fstat covers them. The script's own
    // command substitutions use pipes too, which is why this one is looked for by number.
    EXPECT_FALSE (descriptors.joinIntoString ("\n").contains ("pipe:[" + juce::String ((juce::int64) hostPipeInfo.st_ino) + "]"))
        << descriptors.joinIntoString ("\n");

    // "pid (name) state ppid pgrp ...": the helper leads a group of its own.
    juce::String stat;
    // The name in parentheses may hold spaces, so the line is cut after it. What remains starts
    // with state, parent and group, which puts the group at index 2.
    for (const auto& line : lines)
        if (line.startsWith ("stat: "))
            stat = line.fromFirstOccurrenceOf (") ", false, false);
    EXPECT_EQ (juce::StringArray::fromTokens (stat, " ", "")[2].getIntValue(), pid);

    // Closing the socket ends it by itself: before the grace time after which it would be ended
    // (the stubborn helper below takes that long).
    const auto started = juce::Time::getMillisecondCounter();
    process->stop();
    // The script's cat ends when its socket does, so this stays well below the grace time.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2500u);
    EXPECT_EQ (test::waitForGroupsToEmpty ({ pid }, 10000), 0);
}

struct NoNavigation final : platform::WebViewHost::PageListener
{
    bool pageAboutToLoad (const juce::String&) override { return false; }
    void pageFinishedLoading (const juce::String&) override {}
    bool pageLoadHadNetworkError (const juce::String&) override { return false; }
};

// A helper slow to end never holds up whoever closes it (an editor closing on the host's message
// thread): the close returns while the helper still runs, and the helper is ended with its children
// after its grace all the same.
TEST (WebViewHelperProcess, AHelperThatIgnoresTheClosedSocketIsEndedWithItsChildrenAfterTheCloseReturned)
{
    // It keeps running, and so does a child it started, whatever happens to its socket.
    const auto helper = writeScript ("stubborn", "trap '' TERM HUP\nsleep 60 &\nexec 3>&-\nwait");
    NoNavigation listener;
    // The two ways to close are brought to one shape, so the same steps check both. A pid of 0
    // means that the start failed.
    struct Opened
    {
        int pid = 0;
        std::function<void()> close;
    };
    const auto startProcess = [&]
    {
        juce::String error;
        // A std::function needs a callable that can be copied, so the process is held by a shared
        // pointer that the lambda can copy.
        std::shared_ptr<platform::WebViewHelperProcess> process = platform::WebViewHelperProcess::start (helper, {}, error);
        EXPECT_NE (process, nullptr) << error;
        return process == nullptr ? Opened {} : Opened { process->getProcessId(), [process] { process->stop(); } };
    };
    const auto openView = [&]
    {
        platform::WebViewOptions options;
        options.userDataFolder = test::getTestHome().getChildFile ("stubborn-view");
        options.allowedOrigin = "lumivarex://editor";
        juce::String error;
        auto view = std::shared_ptr<platform::LinuxWebView> (platform::LinuxWebView::create (std::move (options), listener, helper, error));
        EXPECT_NE (view, nullptr) << error;
        // Once openView returns, the copy in the lambda is the last owner, so its reset destroys
        // the view. The lambda is mutable because reset changes that copy.
        return view == nullptr ? Opened {} : Opened { view->getHelperProcessId(), [view]() mutable { view.reset(); } };
    };
    const std::pair<const char*, std::function<Opened()>> cases[] = {
        { "its process stopped", startProcess },
        { "the web view closed", openView },
    };
    for (const auto& [what, open] : cases)
    {
        SCOPED_TRACE (what);
        auto opened = open();
        ASSERT_GT (opened.pid, 0);
        const int pid = opened.pid;
        // The shell and its sleeping child must both be running before the close, or the count
        // after it would prove nothing.
        ASSERT_TRUE (test::pumpMessagesUntil ([pid] { return test::countProcessesInGroups ({ pid }) >= 2; }, 10000));

        opened.close();
        // Both ignore TERM and HUP, the child by inheritance, so finding two right after the close
        // shows that it returned without waiting for them.
        EXPECT_EQ (test::countProcessesInGroups ({ pid }), 2) << "the close waited for the helper";
        // The child sleeps for 60 seconds, so a group empty within 30 was ended from outside and
        // did not simply run out.
        EXPECT_EQ (test::waitForGroupsToEmpty ({ pid }, 30000), 0);
    }
}

TEST (WebViewHelperProcess, AHelperThatEndsByItselfIsReportedOnceAndLaterSendsGoNowhere)
{
    const auto helper = writeScript ("quitter", "exit 0");
    juce::String error;
    auto process = platform::WebViewHelperProcess::start (helper, {}, error);
    ASSERT_NE (process, nullptr) << error;

    int disconnected = 0, messages = 0;
    // The handlers are set before any message is pumped here, so even a helper that ends at once
    // is counted.
    process->onDisconnected = [&] { ++disconnected; };
    process->onMessage = [&] (const wire::Message&) { ++messages; };
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return disconnected > 0; }, 5000));
    EXPECT_FALSE (process->isConnected());

    // A write to a socket whose other end is gone would raise SIGPIPE and end the host.
    for (int i = 0; i < 100; ++i)
        process->send ({ wire::Type::script, { bytesWithZeros (100000) } });
    // A second report of the disconnect would arrive with the message loop, so it gets time to
    // show before the count is checked.
    test::pumpMessagesFor (50);
    EXPECT_EQ (disconnected, 1);
    EXPECT_EQ (messages, 0);
    process->stop();
}

// The editor's side of the socket refuses what the helper should never have let through: a
// stand-in helper sends calls straight from a file and keeps what it is answered.
TEST (LinuxWebView, CallsTooDeepOrTooLargeAreAnsweredWithAnErrorUnread)
{
    const auto folder = test::getTestHome().getChildFile ("raw-calls");
    folder.deleteRecursively();
    folder.createDirectory();
    // The script copies the prepared frames into the socket and then writes all it receives to the
    // answers file until the editor closes its end.
    const auto callsFile = folder.getChildFile ("calls.bin"), answers = folder.getChildFile ("answers.txt");

    const auto nested = [] (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); };
    std::string calls;
    // Each refused call breaks one limit: the first is over 1,000 levels deep but about 2,000
    // bytes long, below the 4096 set here, and the second is shallow but longer than 5,000 bytes.
    // The acceptable call comes last, so its answer shows that the stream went on after both
    // refusals.
    for (const auto& json : { R"({"id":"deep-1","name":"testEcho","args":[)" + nested (1000) + "]}",
                              R"({"id":"large-1","name":"testEcho","args":[")" + std::string (5000, 'x') + R"("]})",
                              std::string (R"({"id":"fine-1","name":"testEcho","args":[{"n":1}]})") })
        calls += wire::encode ({ wire::Type::call, { json } });
    callsFile.replaceWithData (calls.data(), calls.size());
    const auto helper = writeScript ("raw-caller", "cat '" + callsFile.getFullPathName() + "' >&3\nexec cat <&3 > '"
                                                       + answers.getFullPathName() + "'");

    int echoed = 0;
    platform::WebViewOptions options;
    options.userDataFolder = folder;
    options.allowedOrigin = "lumivarex://editor";
    options.maxCallBytes = 4096;
    options.nativeFunctions["testEcho"] = [&echoed] (const juce::Array<juce::var>& args, auto completion)
    {
        ++echoed;
        completion (args.isEmpty() ? juce::var() : args[0]);
    };
    NoNavigation listener;
    juce::String error;
    auto view = platform::LinuxWebView::create (std::move (options), listener, helper, error);
    ASSERT_NE (view, nullptr) << error;

    // Frames hold zero bytes: read as bytes, not as text.
    const auto received = [&]
    {
        juce::MemoryBlock bytes;
        answers.loadFileAsData (bytes);
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    };
    // The file is read anew at each poll, and the answer to the last call serves as the sign that
    // the earlier ones have been dealt with.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return received().find ("fine-1") != std::string::npos; }, 10000)) << received();
    const auto text = received();
    EXPECT_EQ (echoed, 1) << "only the call within the limits reached its function";
    // The refusal is a JSON text passed as a string argument of resolve, so its quotes are escaped
    // once more. Each must carry the id of its own call.
    for (const auto* refusal : { R"(resolve("deep-1","{\"ok\": false, \"error\": \"call nested too deeply: at most 64 levels\"}"))",
                                 R"(resolve("large-1","{\"ok\": false, \"error\": \"call too large: at most 4096 bytes\"}"))" })
        EXPECT_NE (text.find (refusal), std::string::npos) << refusal << "\n" << text;
    // A refused call costs that call alone: the view keeps running and gives no reason to have
    // stopped.
    EXPECT_TRUE (view->getStopReason().isEmpty()) << view->getStopReason();
}

// The launch reports a missing file in the same words as checkWebViewHelper, through the error
// argument and a null result.
TEST (WebViewHelperProcess, AMissingHelperIsSaidSo)
{
    juce::String error;
    const auto missing = test::getTestHome().getChildFile ("helpers/none-here");
    EXPECT_EQ (platform::WebViewHelperProcess::start (missing, {}, error), nullptr);
    EXPECT_EQ (error, "the web view helper is missing (" + missing.getFullPathName() + ")");
}
} // namespace
} // namespace lumivarex

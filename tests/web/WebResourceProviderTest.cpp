/*
 * Checks how a request path turns into a file's bytes and MIME type or into no answer, how served
 * HTML is rewritten, and which folder the page is taken from. The fixture builds a small folder
 * tree on disk before each of its tests and removes it afterwards, so a test may delete files
 * without affecting the next. Requests go straight to serveUiResource with the folder as an
 * argument; no web view or editor is involved. The rewriting and lookup tests do without the
 * fixture, and the lookup test makes its own tree.
 */
#include "support/TestEnvironment.h"
#include "web/WebResourceProvider.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lumivarex
{
namespace
{
const char* const indexHtml = "<script type=\"module\" crossorigin src=\"/app.js\"></script>\n"
                              "<link rel=\"stylesheet\" crossorigin=\"anonymous\" href=\"/c.css\">\n"
                              "<p TYPE=\"module\">x</p>";
// Written out by hand: both replacements over the whole text, the upper-case attribute left alone.
const char* const indexServed = "<script defer src=\"/app.js\"></script>\n"
                                "<link rel=\"stylesheet\"=\"anonymous\" href=\"/c.css\">\n"
                                "<p TYPE=\"module\">x</p>";
const char* const pageHtml = "<b crossorigin>page</b>";
const char* const pageServed = "<b>page</b>";
// Holds both texts that the HTML rewriting replaces, leading spaces included, so it comes back
// unchanged only if scripts are left out of the rewriting.
const char* const appJs = "load( crossorigin, type=\"module\")";

// A web UI folder with the page's kinds of files, a file beside it that must never be served,
// and links leading inside and out.
class WebUiFolder : public ::testing::Test
{
protected:
    juce::File root = test::getTestHome().getChildFile ("provider");
    juce::File folder = root.getChildFile ("webview-ui");
    juce::File outside = root.getChildFile ("outside.txt");

    void SetUp() override
    {
        // Clears what an interrupted run may have left. Old links matter most, because symlink
        // fails when the name already exists.
        root.deleteRecursively();
        folder.createDirectory();
        outside.replaceWithText ("secret");
        write ("index.html", indexHtml);
        write ("page.HTML", pageHtml);
        write ("app.js", appJs);
        write ("data.json", "{\"a\": \" crossorigin\"}");
        write ("logo.PNG", "png");
        write ("c.css", "css");
        write ("s.svg", "svg");
        write ("f.woff2", "woff2");
        write ("f.woff", "woff");
        write ("m.mjs", "mjs");
        write ("p.jpg", "jpg");
        write ("i.ico", "ico");
        write ("my file.js", "spaced");
        folder.getChildFile ("assets").createDirectory();
        write ("assets/deep.js", "deep");
        link (outside, "leak.txt");
        link (root, "up");
        link (folder.getChildFile ("app.js"), "inner.js");
    }

    void TearDown() override { root.deleteRecursively(); }

    // The null line ending keeps the text as it is. JUCE's default would turn each "\n" of
    // index.html into "\r\n", and the served page would no longer match the expected text.
    void write (const char* name, const char* text) { folder.getChildFile (name).replaceWithText (text, false, false, nullptr); }

    void link (const juce::File& target, const char* name)
    {
        // A failed assertion here leaves only this helper, not SetUp, but GoogleTest still skips
        // the test body after a fatal failure during SetUp.
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), folder.getChildFile (name).getFullPathName().toRawUTF8()), 0);
    }

    static juce::String bodyOf (const platform::WebResource& resource)
    {
        // The bytes carry no terminating zero, so the length has to be passed along.
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (resource.data.data()), (int) resource.data.size());
    }
};

TEST_F (WebUiFolder, AnswersEachRequestByTheTable)
{
    struct Case
    {
        const char* path;
        const char* body;   // null: no resource
        const char* type;
    };

    // The query is dropped and percent codes are decoded before the lookup. A path without a dot
    // gets index.html, even where it names a real folder such as /assets, while /docs.old/route
    // gets nothing because of the dot in its first part. Extensions match in either case, and
    // those without a type of their own are sent as text/plain. A ".." is refused even when it
    // would end inside the folder, as in /assets/../app.js; a link is judged by where it leads, so
    // inner.js is served and leak.txt is not.
    const Case cases[] = {
        { "", indexServed, "text/html" },
        { "/", indexServed, "text/html" },
        { "/?v=3", indexServed, "text/html" },
        { "/index.html", indexServed, "text/html" },
        { "/app.js?x=1", appJs, "application/javascript" },
        { "/settings", indexServed, "text/html" },
        { "/presets/browse", indexServed, "text/html" },
        { "/assets", indexServed, "text/html" },
        { "/assets/deep.js", "deep", "application/javascript" },
        { "/missing.js", nullptr, nullptr },
        { "/docs.old/route", nullptr, nullptr },
        { "/logo.PNG", "png", "image/png" },
        { "/page.HTML", pageServed, "text/html" },
        { "/data.json", "{\"a\": \" crossorigin\"}", "application/json" },
        { "/c.css", "css", "text/css" },
        { "/s.svg", "svg", "image/svg+xml" },
        { "/f.woff2", "woff2", "font/woff2" },
        { "/f.woff", "woff", "text/plain" },
        { "/m.mjs", "mjs", "text/plain" },
        { "/p.jpg", "jpg", "text/plain" },
        { "/i.ico", "ico", "text/plain" },
        { "/my%20file.js", "spaced", "application/javascript" },
        { "/inner.js", appJs, "application/javascript" },
        // Ways out of the folder.
        { "/../outside.txt", nullptr, nullptr },
        { "/assets/../../outside.txt", nullptr, nullptr },
        { "/assets/../app.js", nullptr, nullptr },
        { "/%2e%2e/outside.txt", nullptr, nullptr },
        { "/%2E%2E/outside.txt", nullptr, nullptr },
        { "/..%2foutside.txt", nullptr, nullptr },
        { "/%2e%2e%2foutside.txt", nullptr, nullptr },
        { "/app.js%00.png", nullptr, nullptr },
        { "/%00", nullptr, nullptr },
        { "/leak.txt", nullptr, nullptr },
        { "/up/outside.txt", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        // All cases share the same checks, so the path is added to a failure message to tell which
        // one failed.
        SCOPED_TRACE (c.path);
        const auto answer = serveUiResource (folder, c.path);
        if (c.body == nullptr)
        {
            EXPECT_FALSE (answer.has_value());
            continue;
        }
        // Stops the test here if there is no answer, because the next lines dereference it.
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (bodyOf (*answer), c.body);
        EXPECT_EQ (answer->mimeType, c.type);
    }
}

TEST_F (WebUiFolder, AbsoluteRequestsStayInsideTheFolder)
{
    // JUCE takes a path that starts with "/" or "~" as absolute. With the file at
    // /tmp/x/outside.txt the first request is "//tmp/x/outside.txt", which is still absolute after
    // one slash is removed; the second has one slash more, and the third becomes a home path.
    for (const auto& path : juce::StringArray { "/" + outside.getFullPathName(), "//" + outside.getFullPathName(), "/~/outside.txt" })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (serveUiResource (folder, path).has_value());
    }
}

TEST_F (WebUiFolder, WithoutItsFolderNothingIsServed)
{
    // An empty folder path would otherwise read from the file system's root.
    for (const auto& path : juce::StringArray { "/", "/etc/hostname", "/" + outside.getFullPathName() })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (serveUiResource (juce::File(), path).has_value());
        // Here the folder has a path but does not exist on disk, which must give the same result
        // as no path at all.
        EXPECT_FALSE (serveUiResource (root.getChildFile ("missing"), path).has_value());
    }

    // Routes without an extension are answered with index.html, so once it is deleted they have
    // nothing to fall back on.
    folder.getChildFile ("index.html").deleteFile();
    EXPECT_FALSE (serveUiResource (folder, "/settings").has_value());
}

TEST (WebUiHtml, RewritesModuleScriptsAndCrossorigin)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // The match is plain text: lower case, double quotes and the leading space all count. That is
    // why the TYPE and single-quote cases stay as they are, and why "crossorigin" directly after
    // "<b>" survives. Tags are not parsed, so the string inside a script changes as well.
    const Case cases[] = {
        { "<script type=\"module\" src=a.js>", "<script defer src=a.js>" },
        { "<script TYPE=\"module\">", "<script TYPE=\"module\">" },
        { "<script type='module'>", "<script type='module'>" },
        { "<link crossorigin href=x><link crossorigin=\"anonymous\">", "<link href=x><link=\"anonymous\">" },
        { "var s = ' type=\"module\" crossorigin';", "var s = ' defer';" },
        { "<b>crossorigin</b>", "<b>crossorigin</b>" },
        { "ünïcode type=\"module\"", "ünïcode defer" },
    };
    // Both sides are decoded as UTF-8 because one case has accented letters, which JUCE's plain
    // constructor from a char pointer does not accept.
    for (const auto& c : cases)
        EXPECT_EQ (rewriteUiHtml (juce::String::fromUTF8 (c.in)), juce::String::fromUTF8 (c.out)) << c.in;
}

TEST (WebUiFolderLookup, BundleFirstThenTheDeveloperFolder)
{
    const auto root = test::getTestHome().getChildFile ("bundle-lookup");
    // A bundled folder left from an earlier run would win the first lookup, where none may exist
    // yet.
    root.deleteRecursively();
    // The layout of a VST3 bundle on Linux: from the binary, two levels up is Contents, and the
    // page's folder lies under Resources there.
    const auto module = root.getChildFile ("Synth.vst3/Contents/x86_64-linux/Synth.so");
    const auto bundled = root.getChildFile ("Synth.vst3/Contents/Resources/webview-ui");
    const auto developer = root.getChildFile ("checkout/dist");
    module.create();

    // The developer folder is not created anywhere in this test, so it is returned without having
    // to exist.
    EXPECT_EQ (findWebUiFolder (module, developer), developer);
    EXPECT_EQ (findWebUiFolder (juce::File(), developer), developer);

    // From here on the bundled folder exists and wins, whether or not a developer folder is given.
    bundled.createDirectory();
    EXPECT_EQ (findWebUiFolder (module, developer), bundled);
    EXPECT_EQ (findWebUiFolder (module, juce::File()), bundled);
    root.deleteRecursively();
}

TEST (WebUiFolderLookup, TheCheckoutFolderIsOnlyInDevelopmentBuilds)
{
#ifdef NDEBUG
    // An empty file means no folder, and for that serveUiResource gives no answer.
    EXPECT_EQ (developerWebUiFolder(), juce::File());
#else
    // Only the end of the path is compared, since the checkout may lie anywhere.
    EXPECT_TRUE (developerWebUiFolder().getFullPathName().endsWith ("plugins/synthesizer/webview-ui"));
#endif
}
} // namespace
} // namespace lumivarex

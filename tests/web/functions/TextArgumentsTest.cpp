// Names and other texts the page sends, checked for kind and length before any function works with
// them: an object given as a name is refused rather than stored as its address, and a
// megabyte-long name is refused at once rather than carried into files and the database.

#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "web/ArgumentChecks.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
// Builds deliberately malformed arguments, sends them to the page's functions, and checks that
// each is refused with an exact message and leaves nothing behind. A table of cases drives one
// loop, in which every call must answer with a single reply. The preset list and file names are
// compared after the loop and before the accepted saves at the end, since those saves change the
// list.
juce::var objectOf (const char* json)
{
    // A syntax error in the literal gives a void var, not an exception, so a mistyped case would
    // silently test something else.
    return juce::JSON::parse (json);
}

// Every file below a folder, by name.
juce::StringArray fileNamesBelow (const juce::File& folder)
{
    // Folders are collected as well as files, at every depth, so a bad name used for either is
    // found.
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (file.getFileName());
    return names;
}

TEST (TextArguments, ANameOfTheWrongKindOrSizeIsRefusedBeforeAnyWork)
{
    LibraryPage page;
    const auto presetsBefore = oneLineJson (page.data ("presetList"));
    const juce::String megabyte (std::string (1024 * 1024, 'n'));
    // One character past the limit: with the limit of 1024 named in the expected message, this is
    // 1025 characters.
    const juce::String longQuery (std::string (TextArgumentLimits::query + 1, 'q'));

    struct Case
    {
        const char* function;
        juce::var args;
        juce::String error;
    };
    // Fields beside the faulty one hold acceptable values, so the message can only come from the
    // field under test. For nested input it names the inner field, as with "kind" inside
    // "members".
    const Case cases[] = {
        { "presetSave", makeJsonObject ({ { "name", objectOf (R"({"a": 1})") } }), "name must be text" },
        { "presetSave", makeJsonObject ({ { "name", objectOf ("[\"x\"]") } }), "name must be text" },
        { "presetSave", makeJsonObject ({ { "name", megabyte } }), "name is too long: at most 920 characters" },
        { "presetSave", makeJsonObject ({ { "name", "fine" }, { "author", objectOf ("{}") } }), "author must be text" },
        { "presetSave", makeJsonObject ({ { "name", "fine" }, { "tags", objectOf (R"(["a", {"b": 1}])") } }), "tags must hold only texts" },
        { "presetSave", makeJsonObject ({ { "name", "fine" }, { "category", megabyte } }), "category is too long: at most 920 characters" },
        { "presetRename", makeJsonObject ({ { "presetId", 1 }, { "newName", objectOf ("{}") } }), "newName must be text" },
        { "bankCreate", makeJsonObject ({ { "name", objectOf ("{}") } }), "name must be text" },
        { "groupSave", makeJsonObject ({ { "name", "g" }, { "members", objectOf (R"([{"kind": {"x": 1}, "localId": "a"}])") } }),
          "kind must be text" },
        { "graphAddEdge", makeJsonObject ({ { "fromId", objectOf ("{}") }, { "toId", "master-out" } }), "fromId must be text" },
        { "sampleBrowserSetRoot", makeJsonObject ({ { "rootPath", objectOf ("[\"/\"]") } }), "rootPath must be text" },
        { "sampleBrowserSearch", makeJsonObject ({ { "query", longQuery } }), "query is too long: at most 1024 characters" },
        { "setVst3SearchPaths", makeJsonObject ({ { "paths", objectOf (R"(["/usr/lib/vst3", ["/"]])") } }), "paths must hold only texts" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.function);
        // Clears what earlier calls recorded, so the sequence checked below belongs to this call
        // alone.
        page.page.clear();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto reply = page.call (c.function, NativeArgs { c.args });
        EXPECT_EQ (replyError (reply), c.error);
        EXPECT_EQ (page.page.sequence(), juce::StringArray { "reply " + juce::String (c.function) }) << "no refresh follows a refusal";
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    }
    EXPECT_EQ (oneLineJson (page.data ("presetList")), presetsBefore) << "nothing was saved";
    // JUCE turns an object var into text as "Object 0x" and its address, so that prefix in a name
    // betrays an unchecked conversion.
    for (const auto& name : fileNamesBelow (getTestHome()))
        EXPECT_FALSE (name.contains ("Object 0x")) << name;

    // A number where a name is expected is its digits; texts within their limits pass.
    EXPECT_TRUE (isOkReply (page.call ("presetSave", NativeArgs { makeJsonObject ({ { "name", 4711 } }) })));
    // The letter takes one byte in UTF-8, so this name is exactly at the byte limit, which must
    // still be accepted.
    EXPECT_TRUE (isOkReply (page.call ("presetSave", NativeArgs { makeJsonObject ({ { "name", juce::String (std::string (maxLibraryNameBytes, 'n')) },
                                                                                    { "tags", objectOf (R"(["a", "b"])") } }) })));
    // The quotes around the digits show that the number was stored as text.
    EXPECT_TRUE (oneLineJson (page.data ("presetList")).contains ("\"name\": \"4711\""));
}
} // namespace
} // namespace lumivarex::test

#include "library/PresetTestSupport.h"
#include "library/StateSaveRestore.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
class PresetFileFunctions : public ::testing::Test
{
protected:
    LibraryPage page;

    int64_t save (const juce::String& name, float level)
    {
        page.processor->parameters.getParameter ("osc_1_level")->setValueNotifyingHost (level);
        return (juce::int64) page.data ("presetSave", "{\"name\": " + juce::JSON::toString (name) + "}").getProperty ("presetId", -1);
    }

    juce::String nameOf (int64_t id) { return queryText ("SELECT name FROM presets WHERE id = " + juce::String (id)); }

    juce::var exported (int64_t id)
    {
        return page.data ("presetExportLpreset", "{\"presetId\": " + juce::String (id) + "}").getProperty ("lpreset", {});
    }

    juce::var install (const juce::var& args)
    {
        return page.call ("presetInstallFromLpreset", NativeArgs { args });
    }
};

juce::var objectWith (const char* key, const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (key, value);
    return juce::var (object);
}

TEST_F (PresetFileFunctions, AppInfoNamesTheVersions)
{
    for (const auto* args : { "{}", R"({"anything": [1, 2]})" })
        EXPECT_EQ (oneLineJson (page.data ("appInfo", args)), R"({"synthVersion": "2026.6.0", "presetFormatVersion": 3})");
    EXPECT_EQ (oneLineJson (page.call ("appInfo", NativeArgs {}).getProperty ("data", {})),
               R"({"synthVersion": "2026.6.0", "presetFormatVersion": 3})");
}

// An exported preset installed again (as the object or as its text) is a copy named "<name> 2",
// then "<name> 3", that sounds like the original.
TEST_F (PresetFileFunctions, ExportThenInstallMakesANumberedCopy)
{
    const auto bass = save ("Bass", 0.35f);
    const auto lpreset = exported (bass);
    EXPECT_EQ (lpreset.getProperty ("format", {}).toString(), "lpreset");
    EXPECT_EQ ((int) lpreset.getProperty ("version", {}), 3);
    EXPECT_EQ (at (lpreset, "metadata.name").toString(), "Bass");
    EXPECT_EQ (at (lpreset, "metadata.pluginVersion").toString(), "2026.6.0");

    const auto asObject = install (objectWith ("lpreset", lpreset));
    ASSERT_TRUE (isOkReply (asObject)) << oneLineJson (asObject);
    const auto copy = (juce::int64) at (asObject, "data.presetId");
    EXPECT_EQ (nameOf (copy), "Bass 2");
    EXPECT_TRUE (presetFile ("Bass 2").existsAsFile());
    EXPECT_TRUE (page.page.sequence().contains ("event state/presets"));

    const auto asText = install (objectWith ("lpreset", juce::JSON::toString (lpreset)));
    ASSERT_TRUE (isOkReply (asText));
    EXPECT_EQ (nameOf ((juce::int64) at (asText, "data.presetId")), "Bass 3");

    page.processor->parameters.getParameter ("osc_1_level")->setValueNotifyingHost (0.9f);
    EXPECT_TRUE (isOkReply (page.call ("presetLoad", "{\"presetId\": " + juce::String (copy) + "}")));
    EXPECT_NEAR (page.processor->parameters.getParameter ("osc_1_level")->getValue(), 0.35f, 1.0e-6f);
}

TEST_F (PresetFileFunctions, InstallNamesBanksAndRefusals)
{
    const auto keys = (juce::int64) page.data ("bankCreate", R"({"name": "Keys"})").getProperty ("bankId", -1);
    const auto doc = R"({"format": "lpreset", "version": 3, "minCompatibleVersion": 1, "metadata": {"author": "Ann", "tags": "a b"}, "payload": ""})";

    struct Case
    {
        juce::String args;
        const char* error;       // "" when it installs
        const char* name;
        int64_t bankId;
    };
    const Case cases[] {
        { R"({"lpreset": "   "})", "missing lpreset", "", 0 },
        { "{}", "install failed", "", 0 },
        { R"({"lpreset": [1, 2]})", "install failed", "", 0 },
        { R"({"lpreset": "not json"})", "install failed", "", 0 },
        { juce::String (R"({"name": "  ", "lpreset": )") + doc + "}", "", "Imported", 0 },
        { juce::String (R"({"name": " Given ", "bankId": 0, "lpreset": )") + doc + "}", "", "Given", 0 },
        { juce::String (R"({"name": "Minus", "bankId": -4, "lpreset": )") + doc + "}", "", "Minus", 0 },
        { juce::String (R"({"name": "Filed", "bankId": )") + juce::String (keys) + R"(, "lpreset": )" + doc + "}", "", "Filed", keys },
        { juce::String (R"({"name": "../../Away", "lpreset": )") + doc + "}", "", "../../Away", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        const auto r = page.call ("presetInstallFromLpreset", c.args);
        EXPECT_EQ (replyError (r), c.error);
        if (! isOkReply (r))
            continue;
        const auto id = (juce::int64) at (r, "data.presetId");
        EXPECT_EQ (nameOf (id), c.name);
        EXPECT_EQ (queryInt ("SELECT ifnull(bank_id, 0) FROM presets WHERE id = " + juce::String (id)), c.bankId);
        const auto file = juce::File (queryText ("SELECT file_path FROM presets WHERE id = " + juce::String (id)));
        EXPECT_EQ (file.getParentDirectory(), synthFolder());
        EXPECT_EQ (metadataOf (file, "author").toString(), "Ann");
    }
}

// Text nested far deeper than any preset file is refused before the parser could exhaust the stack;
// brackets inside strings of either quote do not count.
TEST_F (PresetFileFunctions, DeeplyNestedTextIsRefused)
{
    for (const auto& deep : { juce::String::repeatedString ("[", 200000), "['\"', " + juce::String::repeatedString ("{\"a\":", 200000) })
    {
        const auto r = install (objectWith ("lpreset", deep));
        EXPECT_EQ (replyError (r), "install failed");
    }
    const auto inString = juce::String (R"({"metadata": {"name": ")") + juce::String::repeatedString ("[{", 100) + R"("}, "payload": ""})";
    const auto r = install (objectWith ("lpreset", inString));
    ASSERT_TRUE (isOkReply (r)) << oneLineJson (r);
    EXPECT_EQ (nameOf ((juce::int64) at (r, "data.presetId")), juce::String::repeatedString ("[{", 100));
}

// A preset whose state nests far deeper than a state is written installs as any text does, and
// loads as a payload the state reader cannot read does: nothing changes. It is refused before its
// node types are read for the memory check and before the restore, both of which would parse it
// (100,000 levels ran the old parse out of the main thread's stack; the node types are also read
// here on a small stack).
TEST_F (PresetFileFunctions, ADeeplyNestedPayloadIsRefusedAtLoad)
{
    const auto bass = save ("Bass", 0.35f);
    auto lpreset = exported (bass);
    juce::MemoryOutputStream state;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (state, lpreset.getProperty ("payload", {}).toString()));
    const juce::String text (static_cast<const char*> (state.getData()) + 8, state.getDataSize() - 9);
    const auto deepText = text.replace ("</LumivarexSynth>", juce::String::repeatedString ("<m>", 100000)
                                                                 + juce::String::repeatedString ("</m>", 100000) + "</LumivarexSynth>");
    juce::MemoryOutputStream deep;
    deep.writeInt (0x21324356);
    deep.writeInt ((int) deepText.getNumBytesAsUTF8());
    deep.write (deepText.toRawUTF8(), deepText.getNumBytesAsUTF8());
    deep.writeByte (0);
    lpreset.getDynamicObject()->setProperty ("payload", juce::Base64::toBase64 (deep.getData(), deep.getDataSize()));

    const auto installed = install (objectWith ("lpreset", lpreset));
    ASSERT_TRUE (isOkReply (installed)) << oneLineJson (installed);
    const auto id = (juce::int64) at (installed, "data.presetId");

    page.processor->parameters.getParameter ("osc_1_level")->setValueNotifyingHost (0.9f);
    std::vector<int> types { -1 };
    test::runOnSmallStack ([&] { types = nodeTypesInState (deep.getData(), (int) deep.getDataSize()); });
    EXPECT_TRUE (types.empty());
    page.call ("presetLoad", "{\"presetId\": " + juce::String (id) + "}");
    EXPECT_NEAR (page.processor->parameters.getParameter ("osc_1_level")->getValue(), 0.9f, 1.0e-6f);
}

TEST_F (PresetFileFunctions, ExportRefusals)
{
    const auto gone = save ("Gone", 0.5f);
    const auto array = save ("Array", 0.5f);
    ASSERT_TRUE (presetFile ("Gone").deleteFile());
    ASSERT_TRUE (presetFile ("Array").replaceWithText ("[1, 2, 3]"));

    struct Case
    {
        const char* function;
        juce::String args;
        const char* error;
    };
    const Case cases[] {
        { "presetExportLpreset", R"({"presetId": 999999})", "preset not found" },
        { "presetExportLpreset", "{\"presetId\": " + juce::String (gone) + "}", "preset not found" },
        { "presetExportLpreset", "{\"presetId\": " + juce::String (array) + "}", "preset parse failed" },
        { "bankExportLpresets", "{}", "presetIds must be an array" },
        { "bankExportLpresets", R"({"presetIds": 7})", "presetIds must be an array" },
        { "bankExportLpresets", R"({"presetIds": "1,2"})", "presetIds must be an array" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.function) + " " + c.args);
        EXPECT_EQ (replyError (page.call (c.function, c.args)), c.error);
    }
}

// The list export answers the readable presets in request order, twice when named twice, and
// leaves no trace of the others.
TEST_F (PresetFileFunctions, BankExportKeepsRequestOrder)
{
    EXPECT_EQ (oneLineJson (page.data ("bankExportLpresets", R"({"presetIds": []})")), R"({"presets": []})");

    const auto a = save ("Alpha", 0.1f);
    const auto b = save ("Beta", 0.2f);
    const auto gone = save ("Gone", 0.3f);
    ASSERT_TRUE (presetFile ("Gone").deleteFile());

    const auto ids = "[" + juce::String (b) + ", 999999, " + juce::String (a) + ", " + juce::String (gone) + ", " + juce::String (b) + "]";
    const auto presets = page.data ("bankExportLpresets", "{\"presetIds\": " + ids + "}").getProperty ("presets", {});
    ASSERT_EQ (presets.size(), 3);
    const std::pair<int64_t, const char*> expected[] { { b, "Beta" }, { a, "Alpha" }, { b, "Beta" } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (keysOf (presets[i]), juce::StringArray ({ "presetId", "name", "lpreset" }));
        EXPECT_EQ ((juce::int64) presets[i].getProperty ("presetId", 0), expected[i].first);
        EXPECT_EQ (presets[i].getProperty ("name", {}).toString(), expected[i].second);
        EXPECT_EQ (at (presets[i], "lpreset.metadata.name").toString(), expected[i].second);
    }
}
} // namespace
} // namespace lumivarex::test

#include "library/PresetTestSupport.h"
#include "library/StateSaveRestore.h"
#include "platform/PageOutbox.h"
#include "support/AllocationCounter.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <iostream>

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
    const auto payload = exported (save ("Seed", 0.5f)).getProperty ("payload", {}).toString();
    const auto doc = R"({"format": "lpreset", "version": 3, "minCompatibleVersion": 1, "metadata": {"author": "Ann", "tags": "a b"}, "payload": ")"
                     + payload + "\"}";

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
    const auto payload = exported (save ("Seed", 0.5f)).getProperty ("payload", {}).toString();
    const auto inString = juce::String (R"({"metadata": {"name": ")") + juce::String::repeatedString ("[{", 100) + R"("}, "payload": ")"
                          + payload + "\"}";
    const auto r = install (objectWith ("lpreset", inString));
    ASSERT_TRUE (isOkReply (r)) << oneLineJson (r);
    EXPECT_EQ (nameOf ((juce::int64) at (r, "data.presetId")), juce::String::repeatedString ("[{", 100));
}

// A preset whose state nests far deeper than a state is written is not installed, and a file holding
// one loads as a payload the state reader cannot read does: nothing changes. It is refused before its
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

    // Refused at install; a file that holds it anyway is refused at load.
    EXPECT_EQ (replyError (install (objectWith ("lpreset", lpreset))), "install failed: the preset holds no state the synthesizer can read");
    const auto id = bass;
    ASSERT_TRUE (presetFile ("Bass").replaceWithText (juce::JSON::toString (lpreset)));

    page.processor->parameters.getParameter ("osc_1_level")->setValueNotifyingHost (0.9f);
    std::vector<int> types { -1 };
    test::runOnSmallStack ([&] { types = nodeTypesInState (deep.getData(), (int) deep.getDataSize()); });
    EXPECT_TRUE (types.empty());
    page.call ("presetLoad", "{\"presetId\": " + juce::String (id) + "}");
    EXPECT_NEAR (page.processor->parameters.getParameter ("osc_1_level")->getValue(), 0.9f, 1.0e-6f);
}

// An import is checked before anything is stored: a payload that is no readable state and metadata
// that is no text, or longer than a name may be, are refused and leave no preset; the factory's
// author is not taken. A preset file holding such a payload anyway answers its load with the reason.
TEST_F (PresetFileFunctions, PayloadAndMetadataAreCheckedBeforeTheImportIsStored)
{
    const auto seed = save ("Seed", 0.5f);
    const auto good = exported (seed);
    const auto payload = good.getProperty ("payload", {}).toString();
    const auto encode = [] (const juce::String& text) { return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    const auto block = [] (const juce::String& xml)
    {
        // The host's block around the text: magic number, length, text and a zero byte.
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.getNumBytesAsUTF8());
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        out.writeByte (0);
        return juce::Base64::toBase64 (out.getData(), out.getDataSize());
    };
    const auto megabyte = juce::String::repeatedString ("n", 1 << 20);
    const auto object = juce::JSON::parse (R"({"a": 1})");

    struct Case
    {
        const char* what;
        const char* key;      // "payload" or a metadata key
        juce::var value;
        bool installs;
    };
    const Case cases[] {
        { "the exported payload", "payload", payload, true },
        { "payload hello", "payload", "hello", false },
        { "payload @@@@", "payload", "@@@@", false },
        { "empty payload", "payload", "", false },
        { "payload of a number", "payload", 5, false },
        { "payload of another program's state", "payload", block ("<Other/>"), false },
        { "payload of an entity bomb", "payload",
          block (R"(<?xml version="1.0"?><!DOCTYPE LumivarexSynth [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
                 "<LumivarexSynth v=\"&b;\"/>"), false },
        { "payload of plain text", "payload", encode ("just text"), false },
        { "name of an object", "name", object, false },
        { "name of a megabyte", "name", megabyte, false },
        { "author of a megabyte", "author", megabyte, false },
        { "author of a list", "author", juce::Array<juce::var> { 1, 2 }, false },
        { "category of a number", "category", 3, false },
        { "tags of a megabyte", "tags", megabyte, false },
        { "author Factory", "author", "Factory", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = queryInt ("SELECT COUNT(*) FROM presets");
        const auto files = synthFolder().getNumberOfChildFiles (juce::File::findFiles);
        auto lpreset = juce::JSON::parse (juce::JSON::toString (good));
        if (juce::String (c.key) == "payload")
            lpreset.getDynamicObject()->setProperty ("payload", c.value);
        else
            lpreset.getProperty ("metadata", {}).getDynamicObject()->setProperty (c.key, c.value);

        const auto r = install (objectWith ("lpreset", lpreset));
        EXPECT_EQ (isOkReply (r), c.installs) << oneLineJson (r);
        if (! c.installs)
        {
            EXPECT_TRUE (replyError (r).startsWith ("install failed")) << oneLineJson (r);
            EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets"), before);
            EXPECT_EQ (synthFolder().getNumberOfChildFiles (juce::File::findFiles), files);
            continue;
        }
        const auto id = (juce::int64) at (r, "data.presetId");
        EXPECT_NE (queryText ("SELECT ifnull(author, '') FROM presets WHERE id = " + juce::String (id)), "Factory");
        EXPECT_TRUE (isOkReply (page.call ("presetLoad", "{\"presetId\": " + juce::String (id) + "}")));
    }

    // Written in place anyway, a payload that is no state answers the load with the reason.
    for (const auto* bad : { "hello", "@@@@" })
    {
        auto lpreset = juce::JSON::parse (juce::JSON::toString (good));
        lpreset.getDynamicObject()->setProperty ("payload", bad);
        ASSERT_TRUE (presetFile ("Seed").replaceWithText (juce::JSON::toString (lpreset)));
        const auto r = page.call ("presetLoad", "{\"presetId\": " + juce::String (seed) + "}");
        EXPECT_EQ (replyError (r), "the preset holds no state the synthesizer can read") << bad;
    }
}

// A list export whose reply could not be sent is refused as soon as that is known, before it is
// built whole: the memory it takes stays near what one reply may carry, however many ids it lists.
TEST_F (PresetFileFunctions, AListExportTooLargeToSendIsRefusedBeforeItIsBuilt)
{
    const auto id = save ("Big", 0.5f);
    const auto fileBytes = (size_t) presetFile ("Big").getSize();
    ASSERT_GT (fileBytes, 0u);
    // Three replies' worth of files.
    const auto count = (int) (3 * platform::PageOutbox::maxReplyBytes / fileBytes) + 1;
    juce::String ids;
    for (int i = 0; i < count; ++i)
        ids << (i > 0 ? "," : "") << id;

    test::PeakWatch peak;
    const auto r = page.call ("bankExportLpresets", "{\"presetIds\": [" + ids + "]}");
    peak.stop();
    EXPECT_EQ (replyError (r), "reply too large");
    std::cout << "list export of " << count << " presets of " << fileBytes << " bytes: heap grew "
              << peak.grown() / 1048576.0 << " MB\n";
    EXPECT_LT (peak.grown(), 8.0 * (double) platform::PageOutbox::maxReplyBytes);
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

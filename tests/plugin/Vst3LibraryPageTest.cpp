// The built bundle in a host, its editor's page played by the test with the page's own messages:
// a Release change is undone and redone, no save replaces a preset unasked (an emptied name, a
// preset of another bank), names keep one rule and one form, refusals say why, a preset whose
// file is gone says so, and tags reach the library.

#include "support/JsonInspection.h"
#include "support/PluginTestSupport.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"
#include "support/Vst3PageRelay.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

juce::String errorOf (const juce::var& reply)
{
    return reply.getProperty ("error", {}).toString();
}

juce::var presetNamed (const juce::var& list, const juce::String& name)
{
    for (const auto& preset : *list.getProperty ("presets", {}).getArray())
        if (preset.getProperty ("name", {}).toString() == name)
            return preset;
    return {};
}

TEST (Vst3LibraryPage, EditsRedoAndNoSaveReplacesAPresetUnseenThroughTheBundle)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    test::Vst3PageRelay relay ("LibraryPage", juce::File (LUMIVAREX_VST3_BUNDLE));
    test::Vst3Host host;
    auto instance = host.load (relay.bundle().getFullPathName(), rate, blockSize);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (rate, blockSize);
    auto page = relay.open (*instance);
    ASSERT_NE (page, nullptr);
    const auto state = [&instance]
    {
        juce::MemoryBlock block;
        instance->getStateInformation (block);
        return block;
    };
    const auto ok = [] (const juce::var& reply) { return (bool) reply.getProperty ("ok", false); };

    // Release set as the page's slider sets it, undone and redone.
    const auto before = state();
    ASSERT_TRUE (ok (page->call ("paramSetNormalized", R"({"paramId": "env_1_release", "norm01": 0.37})")));
    const auto released = state();
    ASSERT_NE (released, before);
    ASSERT_TRUE (ok (page->call ("undo")));
    EXPECT_EQ (state(), before) << "Undo left the Release change";
    ASSERT_TRUE (ok (page->call ("redo")));
    EXPECT_EQ (state(), released) << "Redo did not bring the Release change back";

    // An emptied or blank name is refused, and "Untitled" is left as it was.
    ASSERT_TRUE (ok (page->call ("presetSave", R"({"name": "Untitled"})")));
    const auto untitled = presetNamed (page->call ("presetList")["data"], "Untitled");
    const juce::File untitledFile (untitled.getProperty ("filePath", {}).toString());
    const auto untitledText = untitledFile.loadFileAsString();
    EXPECT_EQ (errorOf (page->call ("presetSave", R"({"name": ""})")), "empty name");
    EXPECT_EQ (errorOf (page->call ("presetSave", R"({"name": "   "})")), "empty name");
    EXPECT_EQ (untitledFile.loadFileAsString(), untitledText);

    // "Save as" a name of another bank's preset keeps it in its bank.
    const auto pads = (juce::int64) page->call ("bankCreate", R"({"name": "Pads"})")["data"]["bankId"];
    const auto mine = (juce::int64) page->call ("bankCreate", R"({"name": "Mine"})")["data"]["bankId"];
    const auto shared = (juce::int64) page->call ("presetSave", R"({"name": "Shared", "bankId": )" + juce::String (pads) + "}")["data"]["presetId"];
    EXPECT_EQ ((juce::int64) page->call ("presetSave", R"({"name": "Shared", "bankId": )" + juce::String (mine) + "}")["data"]["presetId"], shared);
    EXPECT_EQ ((juce::int64) presetNamed (page->call ("presetList")["data"], "Shared").getProperty ("bankId", 0), pads);

    // Refusals say why.
    EXPECT_EQ (errorOf (page->call ("bankCreate", R"({"name": "Pads"})")), "name is taken: a bank named \"Pads\" exists");
    EXPECT_EQ (errorOf (page->call ("bankCreate", R"({"name": "Factory"})")), "name is taken: \"Factory\" is the bank of the factory presets");
    EXPECT_EQ (errorOf (page->call ("bankCreate", R"({"name": ""})")), "empty name");
    EXPECT_EQ (errorOf (page->call ("bankRename", R"({"bankId": )" + juce::String (mine) + R"(, "newName": "Pads"})")),
               "name is taken: a bank named \"Pads\" exists");
    EXPECT_EQ (errorOf (page->call ("presetSave", test::oneLineJson (makeJsonObject ({ { "name", juce::String (std::string (240, 'M')) } })))),
               "name is too long for a file name: at most 230 bytes in UTF-8");
    EXPECT_EQ (errorOf (page->call ("presetSave", R"({"name": ".."})")),
               "name is not allowed: dots alone, like \".\" and \"..\", name no file");
    EXPECT_EQ (errorOf (page->call ("presetSave", R"({"name": "a\tb"})")),
               "name is not allowed: it holds a control character (a tab or line break, say)");

    // "Café" typed composed and decomposed is one preset.
    const auto cafe = (juce::int64) page->call ("presetSave", "{\"name\": \"Caf\\u00e9\"}")["data"]["presetId"];
    EXPECT_EQ ((juce::int64) page->call ("presetSave", "{\"name\": \"Cafe\\u0301\"}")["data"]["presetId"], cafe);

    // Tags reach the library.
    const auto tagged = page->call ("presetSave", R"({"name": "Tagged", "tags": ["pad", "warm"]})");
    ASSERT_TRUE (ok (tagged)) << test::oneLineJson (tagged);
    EXPECT_EQ (test::oneLineJson (presetNamed (page->call ("presetList")["data"], "Tagged").getProperty ("tags", {})), R"(["pad", "warm"])");

    // A preset whose file was removed by hand is marked, and what needs the file says so.
    ASSERT_TRUE (untitledFile.deleteFile());
    const auto listed = presetNamed (page->call ("presetList")["data"], "Untitled");
    EXPECT_TRUE ((bool) listed.getProperty ("fileMissing", false));
    const auto missing = "the file of \"Untitled\" is missing: " + untitledFile.getFullPathName();
    const auto id = juce::String ((juce::int64) listed.getProperty ("id", 0));
    EXPECT_EQ (errorOf (page->call ("presetLoad", "{\"presetId\": " + id + "}")), "preset load failed: " + missing);
    EXPECT_EQ (errorOf (page->call ("presetDuplicate", "{\"presetId\": " + id + "}")), "duplicate failed: " + missing);
    EXPECT_EQ (errorOf (page->call ("presetRename", "{\"presetId\": " + id + ", \"newName\": \"Other\"}")), "rename failed: " + missing);

    page.reset();
    instance->releaseResources();
}
} // namespace
} // namespace lumivarex

#endif

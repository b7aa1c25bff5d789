// A preset file carrying what no reader takes (an attribute of megabytes, elements of no type a
// state holds, attributes past any an element has, second copies of the root's own elements), as a
// library kept for long or a file from elsewhere may: it loads as the same sound as without it, and
// what it carries beyond that is never copied into the files the page's functions write from it
// (its copy, its renamed file, an export, an install); a preset holding more than a state can is
// refused at its install with the reason, as a wide one is.

#include "graph/NodeFactories.h"
#include "library/PresetTestSupport.h"
#include "library/StateTree.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
constexpr int bulkChars = 4 << 20;

juce::ValueTree stateOf (const juce::String& payload)
{
    juce::MemoryOutputStream decoded;
    juce::Base64::convertFromBase64 (decoded, payload);
    return parseStateBlock (decoded.getData(), (int) decoded.getDataSize());
}

juce::String payloadOf (const juce::ValueTree& state)
{
    const auto block = makeStateBlock (state);
    return juce::Base64::toBase64 (block.getData(), block.getSize());
}

// What a state carries beside what it holds, in the places a reader looks past.
struct Carried
{
    const char* what;
    void (*add) (juce::ValueTree& state);
    const char* installRefusal;   // "" when the install takes the preset, without it
};

const Carried carried[] {
    { "an attribute of 4 MB on the root", [] (juce::ValueTree& s) { s.setProperty ("junk", juce::String::repeatedString ("x", bulkChars), nullptr); },
      "a \"junk\" text of 4194304 characters in \"LumivarexSynth\", at most 1024" },
    { "an attribute of 4 MB on a chain node",
      [] (juce::ValueTree& s)
      {
          s.getChildWithName ("OscChains").getChildWithName ("OscChain").getChildWithName ("OscChainNode")
              .setProperty ("extra", juce::String::repeatedString ("y", bulkChars), nullptr);
      },
      "a \"extra\" text of 4194304 characters in \"OscChainNode\", at most 1024" },
    { "a thousand attributes on the root",
      [] (juce::ValueTree& s)
      {
          for (int i = 0; i < 1000; ++i)
              s.setProperty ("extra" + juce::String (i), juce::String::repeatedString ("z", 1000), nullptr);
      },
      "more than 256 attributes in \"LumivarexSynth\"" },
    { "second copies of the graph's layout",
      [] (juce::ValueTree& s)
      {
          const auto layout = s.getChildWithName ("GraphLayout");
          for (int i = 0; i < 50; ++i)
              s.addChild (layout.createCopy(), 0, nullptr);
      },
      "more than 1 \"GraphLayout\" elements in \"LumivarexSynth\"" },
    { "elements of no type a state holds",
      [] (juce::ValueTree& s)
      {
          for (int i = 0; i < 2000; ++i)
          {
              juce::ValueTree stranger ("Stranger");
              stranger.setProperty ("text", juce::String::repeatedString ("w", 1000), nullptr);
              s.getChildWithName ("GraphLayout").appendChild (stranger, nullptr);
          }
      },
      "" },
    { "a small attribute no reader knows", [] (juce::ValueTree& s) { s.setProperty ("fromALaterVersion", "a word", nullptr); }, "" },
    { "attributes no reader knows on a chain node and a place",
      [] (juce::ValueTree& s)
      {
          s.getChildWithName ("OscChains").getChildWithName ("OscChain").getChildWithName ("OscChainNode").setProperty ("fromALaterVersion", 1, nullptr);
          s.getChildWithName ("GraphLayout").getChildWithName ("Pos").setProperty ("fromALaterVersion", 2, nullptr);
      },
      "" },
};

// Whether the state holds anything `add` put there: its attributes and elements by name.
bool holdsCarried (const juce::ValueTree& state)
{
    if (state.hasProperty ("junk") || state.hasProperty ("extra0") || state.hasProperty ("fromALaterVersion") || state.hasType ("Stranger")
        || state.hasProperty ("extra"))
        return true;
    int layouts = 0;
    for (const auto& child : state)
        layouts += child.hasType ("GraphLayout") ? 1 : 0;
    if (state.hasType ("LumivarexSynth") && layouts > 1)
        return true;
    for (const auto& child : state)
        if (holdsCarried (child))
            return true;
    return false;
}

class UnknownBulk : public ::testing::Test
{
protected:
    LibraryPage page;
    int64_t plain = -1;
    juce::String plainPayload;
    juce::MemoryBlock plainState;   // what a load of the plain preset gives

    void SetUp() override
    {
        page.setChain (0, { makeGainNode ({ 0.5f }) });
        page.setParameter ("osc_1_level", 0.35f);
        plain = (juce::int64) page.data ("presetSave", R"({"name": "Plain"})").getProperty ("presetId", -1);
        ASSERT_GT (plain, 0);
        plainPayload = readJson (presetFile ("Plain")).getProperty ("payload", {}).toString();
        plainState = stateAfterLoading (plain);
    }

    juce::MemoryBlock stateAfterLoading (int64_t id)
    {
        page.setParameter ("osc_1_level", 0.9f);
        EXPECT_TRUE (isOkReply (page.call ("presetLoad", "{\"presetId\": " + juce::String (id) + "}")));
        juce::MemoryBlock state;
        page->getStateInformation (state);
        return state;
    }

    // A preset saved as the plain one, whose file then carries `c` too.
    int64_t carrying (const Carried& c, const juce::String& name)
    {
        const auto id = (juce::int64) page.data ("presetSave", "{\"name\": \"" + name + "\"}").getProperty ("presetId", -1);
        auto file = readJson (presetFile (name));
        auto state = stateOf (plainPayload);
        c.add (state);
        file.getDynamicObject()->setProperty ("payload", payloadOf (state));
        EXPECT_TRUE (presetFile (name).replaceWithText (juce::JSON::toString (file)));
        return id;
    }

    juce::ValueTree stateInFile (const juce::String& name)
    {
        return stateOf (readJson (presetFile (name)).getProperty ("payload", {}).toString());
    }
};

// Load, duplicate, rename and export: the sound is the plain preset's, and nothing carried reaches
// the copy, the renamed file or what is handed out.
TEST_F (UnknownBulk, WhatNoReaderTakesIsNotCopiedIntoTheFilesThePageWrites)
{
    for (const auto& c : carried)
    {
        SCOPED_TRACE (c.what);
        const auto id = carrying (c, "Carrying");
        ASSERT_TRUE (holdsCarried (stateInFile ("Carrying")));
        EXPECT_TRUE (stateAfterLoading (id) == plainState) << "it loads as the plain preset";

        const auto copy = (juce::int64) page.data ("presetDuplicate", "{\"presetId\": " + juce::String (id) + ", \"name\": \"Copied\"}")
                              .getProperty ("newPresetId", -1);
        ASSERT_GT (copy, 0);
        EXPECT_FALSE (holdsCarried (stateInFile ("Copied"))) << "the copy carries it";
        EXPECT_LT (presetFile ("Copied").getSize(), 2 * presetFile ("Plain").getSize());
        EXPECT_TRUE (stateAfterLoading (copy) == plainState) << "the copy sounds as the source";

        const auto lpreset = page.data ("presetExportLpreset", "{\"presetId\": " + juce::String (id) + "}").getProperty ("lpreset", {});
        EXPECT_FALSE (holdsCarried (stateOf (lpreset.getProperty ("payload", {}).toString()))) << "the export carries it";

        ASSERT_TRUE (isOkReply (page.call ("presetRename", "{\"presetId\": " + juce::String (id) + ", \"newName\": \"Renamed\"}")));
        EXPECT_FALSE (holdsCarried (stateInFile ("Renamed"))) << "the renamed file carries it";
        EXPECT_TRUE (stateAfterLoading (id) == plainState) << "the renamed preset sounds as before";

        for (const auto made : std::initializer_list<juce::int64> { id, copy })
            ASSERT_TRUE (isOkReply (page.call ("presetDelete", "{\"presetId\": " + juce::String (made) + "}")));
    }
}

// An install of a preset holding more than a state can is refused with the reason, and nothing is
// stored; one carrying only what no reader takes is installed without it.
TEST_F (UnknownBulk, APresetBeyondTheStatesBoundIsRefusedAtItsInstall)
{
    for (const auto& c : carried)
    {
        SCOPED_TRACE (c.what);
        auto state = stateOf (plainPayload);
        c.add (state);
        auto lpreset = readJson (presetFile ("Plain"));
        lpreset.getDynamicObject()->setProperty ("payload", payloadOf (state));
        const auto presetsBefore = queryInt ("SELECT count(*) FROM presets");
        const auto reply = page.call ("presetInstallFromLpreset", NativeArgs { makeJsonObject ({ { "lpreset", lpreset }, { "name", "Installed" } }) });
        if (juce::String (c.installRefusal).isNotEmpty())
        {
            EXPECT_EQ (replyError (reply), "install failed: the preset holds more than a synthesizer state can: " + juce::String (c.installRefusal));
            EXPECT_EQ (queryInt ("SELECT count(*) FROM presets"), presetsBefore);
            EXPECT_FALSE (presetFile ("Installed").exists());
            continue;
        }
        ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        const auto id = (juce::int64) reply.getProperty ("data", {}).getProperty ("presetId", -1);
        EXPECT_FALSE (holdsCarried (stateInFile ("Installed"))) << "the installed file carries it";
        EXPECT_TRUE (stateAfterLoading (id) == plainState);
        ASSERT_TRUE (isOkReply (page.call ("presetDelete", "{\"presetId\": " + juce::String (id) + "}")));
    }
}

} // namespace
} // namespace lumivarex::test

// Every file the plug-in reads, at start-up and later, damaged in each way a disk, another program or
// a hand can damage it: the instance starts and reads on with its defaults, and the file is left
// exactly as it was for the person to look at.

#include "engine/ProcessorTestRig.h"
#include "library/GroupLibrary.h"
#include "library/PresetFiles.h"
#include "library/SessionFiles.h"
#include "samples/SampleBrowserSettings.h"
#include "samples/ScanTreeJson.h"
#include "support/PluginTestSupport.h"
#include "support/TestEnvironment.h"
#include "web/functions/CommunityAuthFunctions.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
enum class Syntax { json, xml };

struct ReadFile
{
    const char* name;
    Syntax syntax;
    std::function<juce::File()> path;
    // The reads of the file besides the instance's start-up.
    std::function<void (SynthProcessor&, const juce::File&)> readLater;
};

juce::File documentFile (const char* name)
{
    return test::getTestHome().getChildFile ("damaged").getChildFile (name);
}

std::vector<ReadFile> readFiles()
{
    return {
        { "last session", Syntax::json, lastSessionPath, [] (SynthProcessor&, const juce::File&)
          {
              int64_t bank = 0, preset = 0;
              readLastSession (bank, preset);
          } },
        { "canvas session", Syntax::json, canvasSessionPath, [] (SynthProcessor&, const juce::File&)
          {
              CanvasView view;
              readCanvasSession (view);
          } },
        { "sample browser settings", Syntax::json, sampleBrowserSettingsPath, [] (SynthProcessor&, const juce::File&)
          {
              juce::String root;
              readSampleBrowserSettings (root);
          } },
        { "login", Syntax::json, communityAuthFile, [] (SynthProcessor& p, const juce::File&)
          {
              NativeFunctionRegistry table;
              addNativeFunctions (table);
              table.find ("authTokenGet")->handler (p, NativeArgs {});
          } },
        { "group library", Syntax::xml, GroupLibrary::groupLibraryPath, [] (SynthProcessor& p, const juce::File&)
          { p.model().groupLibrary.loadGroupLibrary(); } },
        { "preset file", Syntax::json, [] { return documentFile ("Damaged.lpreset"); }, [] (SynthProcessor&, const juce::File& f)
          { parseLpresetJson (f.loadFileAsString()); } },
        { "scan cache text", Syntax::json, [] { return documentFile ("scan.json"); }, [] (SynthProcessor&, const juce::File& f)
          { scanTreeFromJsonText (f.loadFileAsString()); } },
    };
}

struct Damage
{
    const char* name;
    std::function<juce::MemoryBlock (Syntax)> bytes;
};

juce::MemoryBlock textBlock (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

std::vector<Damage> damages()
{
    return {
        { "deeply nested", [] (Syntax s)
          {
              constexpr int levels = 200000;
              return textBlock (s == Syntax::json ? "{\"a\":" + juce::String::repeatedString ("[", levels)
                                                  : "<Groups>" + juce::String::repeatedString ("<a>", levels));
          } },
        { "huge", [] (Syntax s)
          {
              const auto pad = juce::String::repeatedString ("x", 40 << 20);
              return textBlock (s == Syntax::json ? "{\"pad\":\"" + pad + "\"}" : "<Groups pad=\"" + pad + "\"/>");
          } },
        { "truncated", [] (Syntax s)
          {
              return textBlock (s == Syntax::json ? "{\"presetId\": 12, \"zoom\": 1.5, \"rootPath\": \"/tm"
                                                  : "<Groups><GroupDef id=\"g\" name=\"Pa");
          } },
        { "wrong types", [] (Syntax s)
          {
              return textBlock (s == Syntax::json
                                    ? "{\"presetId\": {\"a\": 1}, \"bankId\": [1], \"zoom\": \"near\", \"rootPath\": 5, "
                                      "\"token\": [1, 2], \"user\": {}, \"payload\": 7, \"children\": \"none\", "
                                      "\"n\": 123456789012345678901234}"
                                    : "<Groups><GroupDef id=\"g\" boundsW=\"wide\"><Member kind=\"x\" p0=\"nan\" dx=\"1e39\"/>"
                                      "</GroupDef><GroupDef/></Groups>");
          } },
        { "not UTF-8", [] (Syntax)
          {
              const char bytes[] = "{\"user\": \"\xff\xfe\xc0\x80\xed\xa0\x80\", \"a\": \"\xf8\x88\x80\x80\x80\"}";
              return juce::MemoryBlock (bytes, sizeof (bytes) - 1);
          } },
    };
}

TEST (DamagedFiles, EveryFileReadIsKeptAndTheInstanceStarts)
{
    for (const auto& file : readFiles())
        for (const auto& damage : damages())
        {
            SCOPED_TRACE (std::string (file.name) + ", " + damage.name);
            test::clearTestHome();
            const auto path = file.path();
            ASSERT_NE (path, juce::File());
            ASSERT_TRUE (path.getParentDirectory().createDirectory());
            const auto bytes = damage.bytes (file.syntax);
            ASSERT_TRUE (path.replaceWithData (bytes.getData(), bytes.getSize()));

            // In a child process, so that a reader that takes the stack down fails this case only.
            const auto ended = test::runInChildProcess ([&]
            {
                test::ProcessorRig rig;
                file.readLater (*rig, path);
                rig.render();
                juce::MemoryBlock after;
                return path.loadFileAsData (after) && after == bytes ? 0 : 10;
            }, 300000);
            ASSERT_TRUE (ended.has_value()) << "did not end";
            EXPECT_EQ (*ended, 0) << (*ended == 10 ? "the file was changed" : "the reading process was ended");
        }
    test::clearTestHome();
}
} // namespace
} // namespace lumivarex

// The sample browser's functions through the page: the root, the scanned tree's listing and
// search, the panel layout, and loading a file into a rack cell, an instrument and a drum slot,
// only from below the root.

#include "engine/SynthProcessor.h"
#include "samples/SampleBrowserSettings.h"
#include "samples/SampleRackPlayer.h"
#include "support/FunctionPage.h"
#include "support/JsonInspection.h"
#include "support/PluginTestSupport.h"
#include "support/SampleFixtures.h"
#include "support/TestEnvironment.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace lumivarex
{
namespace
{
using namespace test;

juce::String argsJson (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return oneLineJson (makeJsonObject (properties));
}

// The names of a listing's entries in order.
juce::StringArray namesOf (const juce::var& entries)
{
    juce::StringArray names;
    for (const auto& e : *entries.getArray())
        names.add (e["name"].toString());
    return names;
}

class SampleBrowserFunctions : public FunctionPageTest
{
protected:
    juce::File root;

    // Samples/{Drums/{Kick 01.wav, kick 02.wav, Snare.wav}, Pads/pad.wav, loop.wav}
    void SetUp() override
    {
        clearTestHome();
        rig.processor->model().sampleBrowserRoot = {};
        root = getTestHome().getChildFile ("Samples");
        for (const auto* path : { "Drums/Kick 01.wav", "Drums/kick 02.wav", "Drums/Snare.wav", "Pads/pad.wav", "loop.wav" })
            ASSERT_TRUE (writeAudioFile (root.getChildFile (path), { ".wav", 1, 48000.0, 480, 16 }).existsAsFile());
    }

    void TearDown() override
    {
        ASSERT_TRUE (pumpMessagesUntil ([this] { return synth().model().scanCache.getScansInFlight() == 0; }));
        clearTestHome();
    }

    void setRootAndScan()
    {
        ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", root.getFullPathName() } }))));
        ASSERT_TRUE (isOkReply (call ("sampleBrowserRefreshTree")));
        ASSERT_TRUE (pumpMessagesUntil ([this] { return synth().model().scanCache.hasCache (root.getFullPathName()); }));
    }

    juce::String path (const char* below) const { return root.getChildFile (below).getFullPathName(); }
};

// The root is taken only as an existing folder, saved, and cleared by an empty text.
TEST_F (SampleBrowserFunctions, TheRootIsAFolderOrNothing)
{
    EXPECT_EQ (oneLineJson (call ("sampleBrowserGetRoot")), "{\"ok\": true, \"data\": {\"rootPath\": \"\"}}");
    ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", root.getFullPathName() } }))));
    EXPECT_EQ (call ("sampleBrowserGetRoot")["data"]["rootPath"].toString(), root.getFullPathName());
    juce::String saved;
    readSampleBrowserSettings (saved);
    EXPECT_EQ (saved, root.getFullPathName());

    for (const auto& refused : { path ("loop.wav"), path ("Nowhere"), juce::String ("Samples") })
    {
        EXPECT_EQ (replyError (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", refused } }))), "not a directory") << refused;
        EXPECT_EQ (synth().model().sampleBrowserRoot, root.getFullPathName()) << refused;
    }
    EXPECT_EQ (replyError (rig.call ("sampleBrowserSetRoot", NativeArgs {})), "missing args");

    ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", "{}")));
    EXPECT_EQ (synth().model().sampleBrowserRoot, "");
    readSampleBrowserSettings (saved);
    EXPECT_EQ (saved, "");
}

// The root confines what the browser loads, so the page may not widen it on its own: it may name
// a folder in the user's home folder; anywhere else only a folder the person picked in the folder
// dialog (or one inside it) counts, however the page names it.
TEST_F (SampleBrowserFunctions, ThePageCannotWidenTheRootBeyondTheHomeFolderOrWhatThePersonPicked)
{
    const auto outside = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("lumivarex-outside-" + juce::Uuid().toDashedString());
    ASSERT_TRUE (writeAudioFile (outside.getChildFile ("Pads/secret.wav"), { ".wav", 1, 48000.0, 480, 16 }).existsAsFile());
    const auto toRoot = getTestHome().getChildFile ("to-root"), toOutside = getTestHome().getChildFile ("to-outside");
    ASSERT_TRUE (juce::File ("/").createSymbolicLink (toRoot, true));
    ASSERT_TRUE (outside.createSymbolicLink (toOutside, true));

    ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", root.getFullPathName() } }))));
    const juce::String refusal = "root must lie in your home folder or be chosen in the folder dialog";
    const juce::String wholeDisk = "root may not be the whole disk";
    for (const auto& [wider, error] : { std::pair { juce::String ("/"), wholeDisk }, { toRoot.getFullPathName(), wholeDisk },
                                        { outside.getFullPathName(), refusal }, { outside.getChildFile ("Pads").getFullPathName(), refusal },
                                        { toOutside.getFullPathName(), refusal }, { toRoot.getChildFile ("tmp").getFullPathName(), refusal } })
    {
        EXPECT_EQ (replyError (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", wider } }))), error) << wider;
        EXPECT_EQ (synth().model().sampleBrowserRoot, root.getFullPathName()) << wider;
    }

    // The person picks the folder: it becomes the root, and the page may name it, or a folder in
    // it, from then on.
    ASSERT_TRUE (isOkReply (call ("sampleBrowserChooseRoot")));
    ASSERT_TRUE (rig.page.answerFolderDialog (outside));
    EXPECT_EQ (synth().model().sampleBrowserRoot, outside.getFullPathName());
    ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", root.getFullPathName() } }))));
    for (const auto& picked : { outside.getFullPathName(), outside.getChildFile ("Pads").getFullPathName(), toOutside.getFullPathName() })
        EXPECT_TRUE (isOkReply (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", picked } })))) << picked;
    EXPECT_EQ (replyError (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", outside.getParentDirectory().getFullPathName() } }))), refusal)
        << "the picked folder's parent is not";
    outside.deleteRecursively();
}

// The root is kept as the folder it names now, with every link resolved: a name whose meaning
// changes (/proc/self/cwd is the working folder of whoever reads it) never becomes the root, and
// neither does the whole disk, whether the page names it or a later session reads it back.
TEST_F (SampleBrowserFunctions, TheRootIsKeptAsItsRealFolderAndNeverInProcOrTheWholeDisk)
{
    struct WorkingFolder
    {
        juce::File before = juce::File::getCurrentWorkingDirectory();
        explicit WorkingFolder (const juce::File& folder) { folder.setAsCurrentWorkingDirectory(); }
        ~WorkingFolder() { before.setAsCurrentWorkingDirectory(); }
    };

    // In the home folder, /proc/self/cwd would name the home folder today.
    {
        const WorkingFolder inHome (getTestHome());
        for (const auto* proc : { "/proc/self/cwd", "/proc/self/cwd/Samples", "/proc/self/root/tmp", "/proc" })
            EXPECT_EQ (replyError (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", proc } }))), "root may not lie in /proc") << proc;
        EXPECT_EQ (synth().model().sampleBrowserRoot, "");
    }

    // A link in the home folder is stored as the folder it leads to.
    const auto link = getTestHome().getChildFile ("samples-link");
    ASSERT_TRUE (root.createSymbolicLink (link, true));
    ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", link.getFullPathName() } }))));
    EXPECT_EQ (synth().model().sampleBrowserRoot, root.getFullPathName());
    juce::String saved;
    readSampleBrowserSettings (saved);
    EXPECT_EQ (saved, root.getFullPathName());

    // What a later session reads back passes the same check: the root is taken only as a real
    // folder of the home folder, or as the real folder it was stored as; one not there now is
    // taken as stored when no link lies on its way.
    const auto outside = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("lumivarex-stored-" + juce::Uuid().toDashedString());
    ASSERT_TRUE (outside.createDirectory());
    const auto toOutside = getTestHome().getChildFile ("to-outside");
    ASSERT_TRUE (outside.createSymbolicLink (toOutside, true));
    // Links whose meaning depends on the reading process, with nothing there behind them now.
    const auto viaWorkingFolder = getTestHome().getChildFile ("via-cwd");
    ASSERT_TRUE (juce::File::createSymbolicLink (viaWorkingFolder, "/proc/self/cwd", true));
    const auto dangling = getTestHome().getChildFile ("dangling");
    ASSERT_TRUE (juce::File::createSymbolicLink (dangling, "/proc/self/cwd/Nowhere", true));
    const WorkingFolder atTheTop (juce::File ("/"));
    struct Case
    {
        juce::String stored, taken;
    };
    for (const auto& c : { Case { "/", "" }, Case { "/proc/self/cwd", "" }, Case { "/proc/self/root", "" }, Case { "/proc", "" },
                           Case { "/proc/nowhere", "" }, Case { "Samples", "" },
                           Case { viaWorkingFolder.getChildFile ("Nowhere").getFullPathName(), "" }, Case { dangling.getFullPathName(), "" },
                           Case { getTestHome().getChildFile ("Nowhere").getFullPathName(), getTestHome().getChildFile ("Nowhere").getFullPathName() },
                           Case { root.getFullPathName(), root.getFullPathName() }, Case { link.getFullPathName(), root.getFullPathName() },
                           Case { outside.getFullPathName(), outside.getFullPathName() }, Case { toOutside.getFullPathName(), "" } })
    {
        writeSampleBrowserSettings (c.stored);
        const test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        const auto later = std::make_unique<SynthProcessor>();
        EXPECT_EQ (later->model().sampleBrowserRoot, c.taken) << c.stored;
    }
    outside.deleteRecursively();
}

// Before a scan the tree is the bare root; after it the summaries count direct children only.
TEST_F (SampleBrowserFunctions, TheTreeSummaryAndFolderPages)
{
    ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", root.getFullPathName() } }))));
    EXPECT_EQ (oneLineJson (call ("sampleBrowserListTree")["data"]),
               argsJson ({ { "root", makeJsonObject ({ { "isFolder", true }, { "path", root.getFullPathName() }, { "name", "" },
                                                       { "sizeBytes", 0 }, { "childCount", 0 } }) },
                           { "hasCache", false }, { "hitEntryCap", false }, { "scanning", false } }));

    setRootAndScan();
    const auto tree = call ("sampleBrowserListTree")["data"];
    EXPECT_TRUE ((bool) tree["hasCache"]);
    EXPECT_EQ ((int) tree["root"]["childCount"], 3);

    const auto top = call ("sampleBrowserListFolder", "{}")["data"];
    EXPECT_EQ (namesOf (top["entries"]), juce::StringArray ({ "Drums", "Pads", "loop.wav" }));
    EXPECT_EQ (keysOf (top["entries"][0]), juce::StringArray ({ "isFolder", "path", "name", "sizeBytes", "childCount" }));
    EXPECT_EQ ((int) top["entries"][0]["childCount"], 3);
    EXPECT_EQ ((juce::int64) top["entries"][2]["sizeBytes"], juce::File (path ("loop.wav")).getSize());
    EXPECT_FALSE ((bool) top["entries"][2]["isFolder"]);

    const struct
    {
        const char* folder;
        int offset, limit;
        juce::StringArray names;
        int total;
        bool hasMore;
    } pages[] = {
        { "Drums", -3, 5, { "Kick 01.wav", "kick 02.wav" }, 3, true },
        { "Drums", 1, 1, { "kick 02.wav" }, 3, true },
        { "Drums", 1, 500, { "kick 02.wav", "Snare.wav" }, 3, false },
        { "Drums", 3, 5, {}, 3, false },
        { "Drums", 0, 0, {}, 3, true },
        { "Drums", 2, -1, {}, 3, true },
        { "loop.wav", 0, 5, {}, 0, false },
        { "Elsewhere", 0, 5, {}, 0, false },
    };
    for (const auto& p : pages)
    {
        const auto data = call ("sampleBrowserListFolder", argsJson ({ { "path", path (p.folder) }, { "offset", p.offset }, { "limit", p.limit } }))["data"];
        const auto label = juce::String (p.folder) + " " + juce::String (p.offset) + "+" + juce::String (p.limit);
        EXPECT_EQ (namesOf (data["entries"]).joinIntoString ("|"), p.names.joinIntoString ("|")) << label;
        EXPECT_EQ ((int) data["total"], p.total) << label;
        EXPECT_EQ ((bool) data["hasMore"], p.hasMore) << label;
    }
    EXPECT_EQ (replyError (rig.call ("sampleBrowserListFolder", NativeArgs {})), "missing args");
}

// A name that is not UTF-8 text is not listed, but the folder's page and summary say how many such
// entries it holds, so the page can tell the person. (They were left out without a word.)
TEST_F (SampleBrowserFunctions, NamesThatAreNotTextAreCountedForThePage)
{
    const auto latin1 = (root.getChildFile ("Drums").getFullPathName() + "/caf").toStdString() + "\xe9.wav";
    ASSERT_EQ (::close (::open (latin1.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    setRootAndScan();

    const auto drums = call ("sampleBrowserListFolder", argsJson ({ { "path", path ("Drums") } }))["data"];
    EXPECT_EQ ((int) drums["total"], 3);
    EXPECT_EQ ((int) drums["namesNotListed"], 1);
    const auto top = call ("sampleBrowserListFolder", "{}")["data"];
    EXPECT_FALSE (top.hasProperty ("namesNotListed")) << "none at the top";
    EXPECT_EQ ((int) top["entries"][0]["namesNotListed"], 1) << "the Drums summary";
}

// The search walks the tree in order, in any letter case, and stops at its limit.
TEST_F (SampleBrowserFunctions, SearchFindsNamesInTreeOrderUpToTheLimit)
{
    setRootAndScan();
    const struct
    {
        juce::String args;
        juce::StringArray names;
        bool hasMore;
    } searches[] = {
        { argsJson ({ { "query", "  KICK " } }), { "Kick 01.wav", "kick 02.wav" }, false },
        { argsJson ({ { "query", "kick" }, { "limit", 2 } }), { "Kick 01.wav", "kick 02.wav" }, true },
        { argsJson ({ { "query", "loop" }, { "limit", 1 } }), { "loop.wav" }, false },
        { argsJson ({ { "limit", 0 } }), { "Kick 01.wav" }, true },
        { "{}", { "Kick 01.wav", "kick 02.wav", "Snare.wav", "pad.wav", "loop.wav" }, false },
        { argsJson ({ { "includeFolders", true } }),
          { root.getFileName(), "Drums", "Kick 01.wav", "kick 02.wav", "Snare.wav", "Pads", "pad.wav", "loop.wav" }, false },
        { argsJson ({ { "query", "S" }, { "includeFolders", true }, { "limit", 3 } }), { root.getFileName(), "Drums", "Snare.wav" }, true },
        { argsJson ({ { "query", "pad" }, { "includeFolders", true }, { "limit", 1 } }), { "Pads" }, true },
        { argsJson ({ { "query", "nothing" } }), {}, false },
    };
    for (const auto& s : searches)
    {
        const auto data = call ("sampleBrowserSearch", s.args)["data"];
        EXPECT_EQ (namesOf (data["entries"]).joinIntoString ("|"), s.names.joinIntoString ("|")) << s.args;
        EXPECT_EQ ((bool) data["hasMore"], s.hasMore) << s.args;
    }
}

TEST_F (SampleBrowserFunctions, ThePanelLayoutIsKeptWholeAndTravelsWithTheState)
{
    const juce::String layout ("{\"panels\": [1, 2], not json at all");
    ASSERT_TRUE (isOkReply (call ("sampleBrowserSetPanelsJson", argsJson ({ { "json", layout } }))));
    EXPECT_EQ (call ("sampleBrowserGetPanelsJson")["data"]["json"].toString(), layout);

    juce::MemoryBlock state;
    synth().getStateInformation (state);
    ASSERT_TRUE (isOkReply (call ("sampleBrowserSetPanelsJson", "{}")));
    EXPECT_EQ (call ("sampleBrowserGetPanelsJson")["data"]["json"].toString(), "");
    synth().setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (call ("sampleBrowserGetPanelsJson")["data"]["json"].toString(), layout);
}

// Loading a file into a node: refusals in their order, only files below the root (or the upload
// folders) with every link resolved, and the file's times kept when it is chosen again.
class SampleBrowserSelect : public SampleBrowserFunctions
{
protected:
    // Oscillator 0: a rack, an instrument, a drum kit, a rack without a slot, a sine.
    static constexpr int rackNode = 0, instrumentNode = 1, drumsNode = 2, slotlessRackNode = 3;
    juce::File outside;

    void SetUp() override
    {
        SampleBrowserFunctions::SetUp();
        for (const int type : { 22, 23, 46, 22, 0 })
            ASSERT_TRUE (isOkReply (call ("chainAddNode", "{\"typeId\": " + juce::String (type) + "}")));
        auto nodes = std::vector<NodeRecord> (synth().model().chains[0].nodes, synth().model().chains[0].nodes + 5);
        nodes[slotlessRackNode].sampleRackSlot = -1;
        setChain (0, nodes);

        outside = writeAudioFile (getTestHome().getChildFile ("Outside").getChildFile ("out.wav"), { ".wav", 1, 48000.0, 960, 16 });
        ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("link.wav"), true));
        ASSERT_TRUE (outside.getParentDirectory().createSymbolicLink (root.getChildFile ("Linked"), true));
        ASSERT_TRUE (root.getChildFile ("notes.wav").replaceWithText ("not audio"));
        ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", argsJson ({ { "rootPath", root.getFullPathName() } }))));
    }

    juce::var select (const char* kind, int node, const juce::String& file, const juce::String& more = {})
    {
        auto json = argsJson ({ { "kind", kind }, { "nodeIdx", node }, { "path", file } });
        if (more.isNotEmpty())
            json = json.dropLastCharacters (1) + ", " + more + "}";
        return call ("sampleBrowserSelectForNode", json);
    }

    const SampleRackCell& cell (int index) const
    {
        return synth().model().sampleRackBank.getRack (synth().model().chains[0].nodes[rackNode].sampleRackSlot)->cells[(size_t) index];
    }
};

TEST_F (SampleBrowserSelect, RefusalsComeInTheirOrder)
{
    const auto loop = path ("loop.wav");
    const struct
    {
        const char* kind;
        int node;
        juce::String file;
        const char* more;
        const char* error;
    } cases[] = {
        { "rack", rackNode, "", "", "missing path" },
        { "rack", 99, path ("Drums"), "", "file not found: Drums cannot be loaded: it is a folder" },
        { "rack", 99, path ("none.wav"), "", "file not found: none.wav cannot be loaded: the file does not exist" },
        { "rack", 99, "loop.wav", "", "file not found: loop.wav cannot be loaded: the file does not exist" },
        { "rack", rackNode, outside.getFullPathName(), "", "path outside the sample browser root" },
        { "rack", rackNode, path ("link.wav"), "", "path outside the sample browser root" },
        { "rack", rackNode, path ("Linked/out.wav"), "", "path outside the sample browser root" },
        { "rack", rackNode, root.getFullPathName() + "/../Outside/out.wav", "", "path outside the sample browser root" },
        { "rack", 5, loop, "", "bad nodeIdx" },
        { "rack", -1, loop, "", "bad nodeIdx" },
        { "Rack", rackNode, loop, "", "unknown kind" },
        { "", rackNode, loop, "", "unknown kind" },
        { "rack", drumsNode, loop, "", "not a SampleRack node" },
        { "rack", slotlessRackNode, loop, "", "rack slot unassigned" },
        { "instrument", rackNode, loop, "", "not a SampleInstrument node" },
        { "drums", instrumentNode, loop, "", "not a Drums node" },
        { "rack", rackNode, loop, "\"cellIdx\": 16", "load failed: loop.wav cannot be loaded: its place is gone" },
        { "drums", drumsNode, loop, "\"piece\": 8", "load failed: loop.wav cannot be loaded: its place is gone" },
        { "drums", drumsNode, loop, "\"sampleSlot\": 3", "load failed: loop.wav cannot be loaded: its place is gone" },
        { "instrument", instrumentNode, path ("notes.wav"), "", "load failed: notes.wav cannot be loaded: it is not an audio file in a format that can be read" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (replyError (select (c.kind, c.node, c.file, c.more)), c.error) << c.kind << " " << c.node << " " << c.file;
    EXPECT_EQ (replyError (rig.call ("sampleBrowserSelectForNode", NativeArgs {})), "missing args");
    EXPECT_TRUE (cell (0).filePath.isEmpty());

    // Without a root only the upload folders are open.
    ASSERT_TRUE (isOkReply (call ("sampleBrowserSetRoot", "{}")));
    EXPECT_EQ (replyError (select ("rack", rackNode, loop)), "path outside the sample browser root");
    const auto uploaded = writeAudioFile (synth().model().sampleRackBank.unsavedFolder().getChildFile ("x/imported-sounds/up.wav"),
                                          { ".wav", 1, 48000.0, 480, 16 });
    EXPECT_TRUE (isOkReply (select ("rack", rackNode, uploaded.getFullPathName())));
    EXPECT_TRUE (isOkReply (select ("drums", drumsNode, uploaded.getFullPathName())));
}

// A path that names no file to read answers "file not found" with the reason, naming the file, as
// the page's load status does: a folder, links that lead round in a loop, a file that is not
// there. (It answered without the name, and then with a bare "file not found".)
TEST_F (SampleBrowserSelect, APathThatNamesNoFileIsNamedInTheLoadStatus)
{
    const auto a = root.getChildFile ("a.wav"), b = root.getChildFile ("b.wav");
    ASSERT_TRUE (b.createSymbolicLink (a, true));
    ASSERT_TRUE (a.createSymbolicLink (b, true));
    const struct
    {
        juce::File file;
        const char* error;
    } cases[] = { { root.getChildFile ("Drums"), "Drums cannot be loaded: it is a folder" },
                  { a, "a.wav cannot be loaded: its links lead round in a loop" },
                  { root.getChildFile ("none.wav"), "none.wav cannot be loaded: the file does not exist" } };
    for (const auto& c : cases)
        for (const char* function : { "sampleBrowserSelectForNode", "sampleBrowserPreviewPlay" })
        {
            SCOPED_TRACE (c.file.getFullPathName() + " " + function);
            rig.page.clear();
            const auto reply = juce::String (function) == "sampleBrowserPreviewPlay"
                                   ? call (function, argsJson ({ { "path", c.file.getFullPathName() } }))
                                   : select ("rack", rackNode, c.file.getFullPathName());
            EXPECT_EQ (replyError (reply), "file not found: " + juce::String (c.error));
            const auto status = rig.loadResult (c.file);
            EXPECT_FALSE ((bool) status["ok"]);
            EXPECT_EQ (status["error"].toString(), c.error);
        }
}

TEST_F (SampleBrowserSelect, AFileBelowTheRootLoadsIntoACellAnInstrumentAndADrumSlot)
{
    ASSERT_TRUE (isOkReply (select ("rack", rackNode, path ("loop.wav"), "\"cellIdx\": 3")));
    EXPECT_EQ (cell (3).filePath, path ("loop.wav"));
    EXPECT_EQ (cell (3).displayName, "loop");
    EXPECT_EQ (cell (3).endMs, 10.0f);

    // The same file again keeps the cell's times; another file starts it afresh.
    call ("sampleRackSetCell", "{\"nodeIdx\": 0, \"cellIdx\": 3, \"startMs\": 2, \"endMs\": 6, \"midiNote\": 40}");
    ASSERT_TRUE (isOkReply (select ("rack", rackNode, path ("loop.wav"), "\"cellIdx\": 3")));
    EXPECT_EQ (cell (3).startMs, 2.0f);
    EXPECT_EQ (cell (3).endMs, 6.0f);
    ASSERT_TRUE (isOkReply (select ("rack", rackNode, path ("Drums/Snare.wav"), "\"cellIdx\": 3")));
    EXPECT_EQ (cell (3).displayName, "Snare");
    EXPECT_EQ (cell (3).startMs, 0.0f);
    EXPECT_EQ (cell (3).endMs, 10.0f);
    EXPECT_EQ (cell (3).midiNote, 40);

    ASSERT_TRUE (isOkReply (select ("instrument", instrumentNode, path ("Pads/pad.wav"))));
    const auto* instrument = synth().model().sampleInstrumentBank.getInstrument (synth().model().chains[0].nodes[instrumentNode].sampleInstrumentSlot);
    EXPECT_EQ (instrument->settings.filePath, path ("Pads/pad.wav"));
    EXPECT_NE (instrument->sampleAudio, nullptr);

    ASSERT_TRUE (isOkReply (select ("drums", drumsNode, path ("Drums/Kick 01.wav"), "\"piece\": 1, \"sampleSlot\": 2")));
    const auto& kit = *synth().model().drumKitBank.getKit (synth().model().chains[0].nodes[drumsNode].drumsSlot);
    EXPECT_EQ (kit.pieces[1].displayName[2], "Kick 01");
    EXPECT_EQ (kit.pieces[1].endMs[2], 10.0f);
    EXPECT_NE (kit.slotAudio[1][2], nullptr);
    EXPECT_EQ (kit.slotAudio[0][0], nullptr);
}

// A file chosen for a cell that has no note gives it the cell's own, 36 + its index, so it plays at
// once; a cell with a note keeps it. (The cell kept -1 and stayed silent until a note was set.)
TEST_F (SampleBrowserSelect, AFileChosenForACellWithoutANotePlaysAtTheCellsOwnNote)
{
    call ("sampleRackSetCell", "{\"nodeIdx\": 0, \"cellIdx\": 6, \"midiNote\": 60}");
    for (const int c : { 0, 5, 6 })
        ASSERT_TRUE (isOkReply (select ("rack", rackNode, path ("loop.wav"), "\"cellIdx\": " + juce::String (c))));
    EXPECT_EQ (cell (0).midiNote, 36);
    EXPECT_EQ (cell (5).midiNote, 41);
    EXPECT_EQ (cell (6).midiNote, 60);

    // The note plays the cell through the rack's player.
    const auto& bank = synth().model().sampleRackBank;
    std::array<uint32_t, 32> masks {};
    masks.fill (1u);
    SampleRackPlayer player;
    player.setSourceMasks (masks.data());
    player.prepare (48000.0, 256);
    player.setRoutedRackMask (uint64_t { 1 } << synth().model().chains[0].nodes[rackNode].sampleRackSlot);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 41, (juce::uint8) 127), 0);
    juce::AudioBuffer<float> out (2, 256);
    out.clear();
    player.process (bank, midi, out);
    EXPECT_GT (out.getMagnitude (0, 0, 256), 0.1f) << "cell 5 sounds at note 41";
}

NativeArgs pathArgs (const juce::String& path)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("path", path);
    return { juce::var (object) };
}

// The preview's answers: each refusal with its text, and the decoded length on success.
TEST (SampleBrowserPreview, PreviewPlayAnswersEachRefusalAndTheDecodedLength)
{
    clearTestHome();
    FunctionPage page;   // prepared at 48 kHz
    auto& preview = page->model().samplePreviewPlayer;
    const auto folder = getTestHome().getChildFile ("Browse");
    const auto wav = writeAudioFile (folder.getChildFile ("a.wav"), { ".wav", 2, 44100.0, 4410, 16 });
    const auto text = folder.getChildFile ("b.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    const struct
    {
        const char* name;
        NativeArgs args;
        const char* error;
    } refusals[] = {
        { "no arguments", {}, "missing args" },
        { "no object", NativeArgs { 3 }, "missing args" },
        { "no path", NativeArgs { juce::var (new juce::DynamicObject()) }, "missing path" },
        { "empty path", pathArgs (""), "missing path" },
        { "missing file", pathArgs (folder.getChildFile ("none.wav").getFullPathName()),
          "file not found: none.wav cannot be loaded: the file does not exist" },
        { "a folder", pathArgs (folder.getFullPathName()), "file not found: Browse cannot be loaded: it is a folder" },
        { "a relative path", pathArgs ("a.wav"), "file not found: a.wav cannot be loaded: the file does not exist" },
        { "not audio", pathArgs (text.getFullPathName()), "decode failed: b.wav cannot be loaded: it is not an audio file in a format that can be read" },
    };
    for (const auto& c : refusals)
    {
        const auto reply = page.call ("sampleBrowserPreviewPlay", c.args);
        EXPECT_FALSE (isOkReply (reply)) << c.name;
        EXPECT_EQ (replyError (reply), c.error) << c.name;
    }
    EXPECT_FALSE (preview.isActive());

    const auto reply = page.call ("sampleBrowserPreviewPlay", pathArgs (wav.getFullPathName()));
    EXPECT_TRUE (isOkReply (reply));
    EXPECT_NEAR ((double) reply["data"]["durationSec"], 4800.0 / 48000.0, 1.0e-9) << "converted to the player's rate";
    EXPECT_TRUE (preview.isActive());
    EXPECT_EQ (preview.getCurrentPath(), wav.getFullPathName());

    // The bridge's tick announces the file while it plays and an empty path once it has stopped.
    const auto announced = [&page]
    {
        page.page.clear();
        page.bridge().timerCallback();
        const auto sent = page.page.events ("state/sampleBrowserPreviewActive");
        return sent.empty() ? juce::String ("(none)") : sent.back().payload["path"].toString();
    };
    EXPECT_EQ (announced(), wav.getFullPathName());
    EXPECT_EQ (announced(), "(none)") << "sent only when it changes";

    EXPECT_TRUE (isOkReply (page.call ("sampleBrowserPreviewStop", NativeArgs {})));
    page.render();
    EXPECT_FALSE (preview.isActive()) << "faded out within the block";
    EXPECT_EQ (announced(), "");
    clearTestHome();
}
} // namespace
} // namespace lumivarex

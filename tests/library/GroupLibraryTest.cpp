/*
 * Runs a group library against its file on disk, then saves groups out of a processor's graph and
 * places them back into it. The file tests write raw bytes or make changes through one
 * GroupLibrary and check them through a second one, so that a result comes from the disk and not
 * from memory. The placement tests go from a selection through saveNodeGroup into the library and
 * through insertNodeGroup into chains, edges, positions and parameters. Both fixtures share the
 * test home folder, which they clear before and after a test; the processor must be built after
 * the clearing, because it reads the library file when it starts.
 */
#include "library/GroupLibrary.h"

#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "model/ChainEditing.h"
#include "model/GroupPlacement.h"
#include "model/ModulationNodes.h"
#include "support/FileIdentity.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace lumivarex
{
namespace
{
// The same path a default-constructed GroupLibrary uses, so the tests mix GroupLibrary() and
// GroupLibrary (libraryFile()) freely.
juce::File libraryFile()
{
    return GroupLibrary::groupLibraryPath();
}

// Creates the parent folder first, since a cleared home may not have it yet. Given the library's
// folder itself as the file, it puts a plain file in that folder's place.
void writeRaw (const juce::File& file, const juce::MemoryBlock& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// Writes the characters without the terminating zero, which would otherwise become a byte of the
// file.
void writeRaw (const juce::File& file, const char* text)
{
    writeRaw (file, juce::MemoryBlock (text, std::strlen (text)));
}

juce::MemoryBlock bytesOf (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

// A missing or unreadable file gives an empty block, so comparing it with bytes that are not empty
// fails as it should.
juce::MemoryBlock readRaw (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

std::vector<juce::String> idsOf (const std::vector<GroupDefinition>& groups)
{
    std::vector<juce::String> ids;
    for (const auto& g : groups)
        ids.push_back (g.id);
    return ids;
}

// Loads through a new object, so the ids are those in the file whatever the library under test
// holds in memory. The result is also empty when the file cannot be read as a library, so an empty
// result alone does not prove a well-formed file.
std::vector<juce::String> idsOnDisk()
{
    GroupLibrary reread (libraryFile());
    reread.loadGroupLibrary();
    return idsOf (reread.getDefinitions());
}

// Has no members or edges, which is enough for the tests that look only at ids, order and
// duplicates.
GroupDefinition namedGroup (const juce::String& id)
{
    GroupDefinition g;
    g.id = id;
    g.name = "Group " + id;
    return g;
}

/** One member of every kind and both edge kinds, with values a default never has. */
void makeRichGroup (std::vector<GroupMemberDef>& members, std::vector<GroupEdgeDef>& edges)
{
    GroupMemberDef osc;
    osc.kind = GroupMemberDef::kindOscillator;
    osc.localId = "o";
    osc.name = "Lead";
    osc.dx = -12.5f;
    osc.dy = 40.0f;
    // Gives 0.1, 0.2, 0.3, 0.4, 0.5, 0 and 0.7. No two values are the same, so a swapped or
    // shifted index shows when they are read back.
    for (int i = 0; i < 7; ++i)
        osc.op[i] = i == 5 ? 0.0f : 0.1f * (float) (i + 1);

    // The kind is left at its default, which stands for a chain node.
    GroupMemberDef chain;
    chain.localId = "c";
    chain.type = "Filter - K";
    // Fills p[0] to p[7] with 100 to 107, again so that each place can be told apart.
    for (int i = 0; i < 8; ++i)
        chain.p[i] = 100.0f + (float) i;

    GroupMemberDef mod;
    mod.kind = GroupMemberDef::kindModulation;
    mod.localId = "m";
    mod.name = "Wobble";
    mod.modEnabled = false;
    mod.knobMod.enabled = true;
    mod.knobMod.intervalMs = 250.0f;
    mod.knobMod.shapeTab = KnobModSettings::shapeSaw;

    members = { osc, chain, mod };

    // toParamIdx is left at its default of -1, which marks an edge into an audio port and not into
    // a parameter.
    GroupEdgeDef audio;
    audio.from = "o";
    audio.to = "c";
    audio.toPort = 0;
    // The other edge kind: a toParamIdx of 0 or more names the parameter of the target node that
    // is modulated.
    GroupEdgeDef param;
    param.from = "m";
    param.fromPort = 0;
    param.to = "c";
    param.toParamIdx = 3;
    edges = { audio, param };
}

// Clearing in TearDown as well as in SetUp keeps a library file from reaching the next test,
// whichever fixture that one uses.
struct GroupLibraryFileTest : ::testing::Test
{
    void SetUp() override { test::clearTestHome(); }
    void TearDown() override { test::clearTestHome(); }
};
} // namespace

//==============================================================================
TEST_F (GroupLibraryFileTest, EmptyLibraryIsADeclarationAndAnEmptyRootInTheApplicationDataFolder)
{
    const auto file = libraryFile();
    EXPECT_EQ (file.getFileName(), "groups.json");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "Lumivarex");
    EXPECT_EQ (file.getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));

    GroupLibrary library;
    library.loadGroupLibrary();
    ASSERT_TRUE (library.saveGroupLibrary());

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    EXPECT_TRUE (text.contains ("<Groups/>")) << text;
    // Once the CRLF pairs are taken out, a carriage return or line feed that is left must have
    // stood alone. containsAnyOf looks for either character, not for the pair.
    EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n")) << "every line end is CRLF";
    EXPECT_TRUE (idsOnDisk().empty());
}

TEST_F (GroupLibraryFileTest, DefinitionsComeBackWholeInOrderWithFreshIds)
{
    std::vector<GroupMemberDef> members;
    std::vector<GroupEdgeDef> edges;
    makeRichGroup (members, edges);

    GroupLibrary library;
    library.loadGroupLibrary();
    // No save call follows, because creating a group writes the file itself; the reread below
    // depends on that. Both groups get the same name to show that only the id tells them apart.
    const auto first = library.createGroupDefinition ("Same", 320.0f, 120.5f, members, edges);
    const auto second = library.createGroupDefinition ("Same", 1.0f, 2.0f, {}, {});

    for (const auto& id : { first, second })
    {
        EXPECT_TRUE (id.startsWith ("groupdef-")) << id;
        // What follows the prefix must be 32 lower-case hexadecimal digits, so an upper-case digit
        // or a dash fails the test.
        const auto digits = id.fromFirstOccurrenceOf ("groupdef-", false, false);
        EXPECT_EQ (digits.length(), 32);
        EXPECT_TRUE (digits.containsOnly ("0123456789abcdef")) << id;
    }
    EXPECT_NE (first, second);

    GroupLibrary reread;
    reread.loadGroupLibrary();
    const auto groups = reread.getDefinitions();
    // Compares the whole list, so a change of order fails as well as a missing group.
    ASSERT_EQ (idsOf (groups), (std::vector<juce::String> { first, second }));

    const auto& g = groups[0];
    EXPECT_EQ (g.name, "Same");
    EXPECT_FLOAT_EQ (g.boundsW, 320.0f);
    EXPECT_FLOAT_EQ (g.boundsH, 120.5f);
    ASSERT_EQ (g.members.size(), 3u);
    EXPECT_EQ (g.members[0].kind, GroupMemberDef::kindOscillator);
    EXPECT_EQ (g.members[0].name, "Lead");
    EXPECT_FLOAT_EQ (g.members[0].dx, -12.5f);
    // From makeRichGroup: 0.1 * (6 + 1) = 0.7. The last element of each array is checked because a
    // loop that stops early would lose it first.
    EXPECT_FLOAT_EQ (g.members[0].op[6], 0.7f);
    EXPECT_EQ (g.members[1].type, "Filter - K");
    EXPECT_FLOAT_EQ (g.members[1].p[7], 107.0f);
    EXPECT_FALSE (g.members[2].modEnabled);
    EXPECT_FLOAT_EQ (g.members[2].knobMod.intervalMs, 250.0f);
    EXPECT_EQ (g.members[2].knobMod.shapeTab, KnobModSettings::shapeSaw);
    ASSERT_EQ (g.edges.size(), 2u);
    // -1 must come back as -1: read as 0, the audio edge would turn into one that modulates the
    // first parameter.
    EXPECT_EQ (g.edges[0].toParamIdx, -1);
    EXPECT_EQ (g.edges[1].from, "m");
    EXPECT_EQ (g.edges[1].toParamIdx, 3);

    // Attributes go on to a new line once a line has passed 60 characters.
    const auto lines = juce::StringArray::fromLines (libraryFile().loadFileAsString());
    int wrapped = 0;
    for (const auto& line : lines)
    {
        if (line.contains ("<GroupDef"))
        {
            // The line that opens the element is already past the limit before boundsH, so that
            // attribute may not stand on it.
            EXPECT_FALSE (line.contains ("boundsH")) << line;
        }
        wrapped += line.trimStart().startsWith ("boundsH=") ? 1 : 0;
    }
    // One wrapped line for each of the two groups.
    EXPECT_EQ (wrapped, 2);
}

TEST_F (GroupLibraryFileTest, FilesThatAreNotALibraryLoadAsEmpty)
{
    // The lambda runs at once and gives the text of a real library with two groups, so the
    // truncated case below is cut from what the library itself writes. The file it leaves behind
    // goes with the clearing at the start of each case.
    const auto valid = [] {
        GroupLibrary writer (libraryFile());
        writer.addRestoredGroupDefinitions ({ namedGroup ("groupdef-a"), namedGroup ("groupdef-b") });
        return libraryFile().loadFileAsString();
    }();

    // Holds a zero byte, so its length has to come from sizeof and not from a string function.
    const uint8_t garbage[] = { 0x00, 0xff, 0xfe, '<', '<', 0x80, 0x01 };
    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
    } cases[] = {
        { "empty", {} },
        { "white space", bytesOf (" \r\n\t") },
        { "foreign root", bytesOf ("<Other><GroupDef id=\"groupdef-x\"/></Other>") },
        { "truncated", juce::MemoryBlock (valid.toRawUTF8(), (size_t) valid.length() / 2) },
        { "binary", juce::MemoryBlock (garbage, sizeof (garbage)) },
        { "declaration only", bytesOf ("<?xml version=\"1.0\"?>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::clearTestHome();
        writeRaw (libraryFile(), c.bytes);
        GroupLibrary library;
        library.loadGroupLibrary();
        // A file that cannot be used is no error for the caller: the load leaves an empty library.
        EXPECT_EQ (library.size(), 0u);
    }

    test::clearTestHome();
    // A folder with the library's name exists but has no text to read, which must also end in an
    // empty library.
    ASSERT_TRUE (libraryFile().createDirectory().wasOk());
    GroupLibrary onFolder;
    onFolder.loadGroupLibrary();
    EXPECT_EQ (onFolder.size(), 0u);
}

TEST_F (GroupLibraryFileTest, OnlyGroupDefChildrenWithAnIdAreKept)
{
    {
        // Elements of other types are passed over however they nest, within the parser's limit.
        GroupLibrary writer (libraryFile());
        writer.addRestoredGroupDefinitions ({ namedGroup ("groupdef-a") });
        const auto text = libraryFile().loadFileAsString();
        // Puts 20 nested elements in front of the closing tag, few enough for the file to be
        // accepted; the test of unreadable files uses 100,000 to get one refused. The pointer from
        // toRawUTF8 belongs to a temporary string that lives until this call ends.
        writeRaw (libraryFile(), text.replace ("</Groups>", juce::String::repeatedString ("<m>", 20)
                                                                + juce::String::repeatedString ("</m>", 20) + "</Groups>")
                                     .toRawUTF8());
        EXPECT_EQ (idsOnDisk(), (std::vector<juce::String> { "groupdef-a" }));
        test::clearTestHome();
    }

    // Of the five children, one has an empty id, one has no id and one has an id but another
    // element name. The two that are left must keep the order of the file.
    writeRaw (libraryFile(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<Groups><GroupDef id=\"\" name=\"blank\"/><GroupDef name=\"none\"/>"
              "<GroupDef id=\"groupdef-1\"/><Other id=\"groupdef-o\"/><GroupDef id=\"groupdef-2\"/></Groups>");

    GroupLibrary library;
    library.loadGroupLibrary();
    EXPECT_EQ (idsOf (library.getDefinitions()), (std::vector<juce::String> { "groupdef-1", "groupdef-2" }));
}

//==============================================================================
// A read that failed must never turn into the loss of what the file held.

TEST_F (GroupLibraryFileTest, AnUnreadableFileIsKeptAsideBeforeItIsReplaced)
{
    // Taken from a real library, so the damaged texts below still hold groups worth keeping.
    const auto valid = [] {
        GroupLibrary writer (libraryFile());
        writer.addRestoredGroupDefinitions ({ namedGroup ("groupdef-a"), namedGroup ("groupdef-b") });
        return libraryFile().loadFileAsString();
    }();

    const struct
    {
        const char* name;
        juce::String text;
    } cases[] = {
        { "truncated", valid.substring (0, valid.length() - 20) },
        { "corrupt", valid.replace ("<GroupDef", "<GroupDef <") },
        { "foreign root", "<Presets><Preset id=\"p\"/></Presets>" },
        // Refused before it is parsed: the parser recurses once per level (here on a small stack).
        { "nested 100,000 deep", valid.replace ("</Groups>", juce::String::repeatedString ("<m>", 100000)
                                                                 + juce::String::repeatedString ("</m>", 100000) + "</Groups>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Also removes the copy kept aside by the case before, without which the count of two
        // files at the end would not hold.
        test::clearTestHome();
        // Sized by the UTF-8 byte count, without the terminator, so that the kept copy can be
        // compared byte for byte.
        const juce::MemoryBlock original (c.text.toRawUTF8(), c.text.getNumBytesAsUTF8());
        writeRaw (libraryFile(), original);

        GroupLibrary library;
        test::runOnSmallStack ([&] { library.loadGroupLibrary(); });
        ASSERT_EQ (library.size(), 0u);
        // No group has this id, but a delete writes the file even without a match. It is therefore
        // the first write after the failed read, and the original must be moved aside before it.
        library.deleteGroupDefinition ("groupdef-none"); // rewrites the file
        // A second write to the same path. By now the file is readable, so no second copy may be
        // kept.
        const auto id = library.createGroupDefinition ("New", 1.0f, 1.0f, {}, {});

        const auto aside = libraryFile().getSiblingFile ("groups-unreadable.json");
        EXPECT_EQ (readRaw (aside), original);
        EXPECT_EQ (idsOnDisk(), (std::vector<juce::String> { id }));
        // The two files are the library and the copy kept aside.
        EXPECT_EQ (libraryFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 2)
            << "kept aside once, no temporary files left";
    }
}

TEST_F (GroupLibraryFileTest, AnEarlierKeptFileIsNotOverwritten)
{
    // Takes the usual name for a kept copy in advance, so the library has to find another one.
    const auto aside = libraryFile().getSiblingFile ("groups-unreadable.json");
    writeRaw (aside, "first");
    writeRaw (libraryFile(), "<Groups><GroupDef id=");

    GroupLibrary library;
    library.loadGroupLibrary();
    // Clearing writes the file, and that makes the library keep the unreadable text first.
    library.clearGroupLibrary();

    EXPECT_EQ (aside.loadFileAsString(), "first");
    const auto folder = libraryFile().getParentDirectory();
    bool secondKept = false;
    // Searches the whole folder by content, because the test does not fix the name of the second
    // copy.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        secondKept = secondKept || f.loadFileAsString() == "<Groups><GroupDef id=";
    EXPECT_TRUE (secondKept);
    // The library file itself now holds the empty library written by the clear.
    EXPECT_TRUE (idsOnDisk().empty());
}

TEST_F (GroupLibraryFileTest, AChangeBeforeTheFirstLoadKeepsTheGroupsOnDisk)
{
    // A temporary library that was never loaded writes the group a person would already have on
    // disk.
    GroupLibrary (libraryFile()).addRestoredGroupDefinitions ({ namedGroup ("groupdef-user") });

    GroupLibrary notLoaded;
    // The change has to read the file before it writes. Starting from the empty list in memory, it
    // would replace the file with the new group alone and lose groupdef-user.
    const auto id = notLoaded.createGroupDefinition ("New", 1.0f, 1.0f, {}, {});
    EXPECT_EQ (idsOnDisk(), (std::vector<juce::String> { "groupdef-user", id }));
}

TEST_F (GroupLibraryFileTest, AFailedWriteKeepsTheLibraryInMemory)
{
    // A plain file where the folder should be: nothing can be written.
    writeRaw (libraryFile().getParentDirectory(), "x");

    GroupLibrary library;
    library.loadGroupLibrary();
    EXPECT_FALSE (library.saveGroupLibrary());
    // The write fails here too, yet the call gives an id and the group stays usable in memory for
    // the session.
    const auto id = library.createGroupDefinition ("Kept", 1.0f, 1.0f, {}, {});
    EXPECT_EQ (idsOf (library.getDefinitions()), (std::vector<juce::String> { id }));
    // The file in the folder's place must not be deleted or replaced to make the write succeed.
    EXPECT_EQ (libraryFile().getParentDirectory().loadFileAsString(), "x");

    // An empty path gives a library that lives in memory only: saving reports failure, while
    // loading and creating still work.
    GroupLibrary inMemory { juce::File() };
    inMemory.loadGroupLibrary();
    EXPECT_FALSE (inMemory.saveGroupLibrary());
    inMemory.createGroupDefinition ("A", 1.0f, 1.0f, {}, {});
    EXPECT_EQ (inMemory.size(), 1u);
}

//==============================================================================
TEST_F (GroupLibraryFileTest, DeleteRemovesEveryMatchAndAlwaysRewrites)
{
    // The id "d" stands twice. Loading does not merge duplicates, so the size is 4 and the delete
    // has two entries to take out.
    writeRaw (libraryFile(),
              "<Groups><GroupDef id=\"a\"/><GroupDef id=\"d\"/><GroupDef id=\"b\"/><GroupDef id=\"d\"/></Groups>");
    GroupLibrary library;
    library.loadGroupLibrary();
    ASSERT_EQ (library.size(), 4u);

    library.deleteGroupDefinition ("d");
    const std::vector<juce::String> remaining { "a", "b" };
    EXPECT_EQ (idsOf (library.getDefinitions()), remaining);
    EXPECT_EQ (idsOnDisk(), remaining);

    // The content is the same before and after the next delete, so only the identity of the file
    // can show that it was written again.
    const auto written = test::fileIdentity (libraryFile());
    // Must write even though nothing matches. The test of unreadable files relies on this to set
    // off the keeping aside.
    library.deleteGroupDefinition ("not-there");
    EXPECT_NE (test::fileIdentity (libraryFile()), written) << "the file was not written again";
    EXPECT_EQ (idsOnDisk(), remaining);

    library.clearGroupLibrary();
    EXPECT_EQ (library.size(), 0u);
    // An empty library is written as an empty root; the file is not deleted.
    EXPECT_TRUE (libraryFile().loadFileAsString().contains ("<Groups/>"));
}

TEST_F (GroupLibraryFileTest, RestoredGroupsAreAddedOnceAndOnlyNewOnesWrite)
{
    GroupLibrary library;
    library.loadGroupLibrary();
    library.addRestoredGroupDefinitions ({ namedGroup ("a") });

    // Only "c" and "e" count as new: "a" is already there, the empty id is passed over, and the
    // second "c" repeats one from the same call.
    EXPECT_EQ (library.addRestoredGroupDefinitions ({ namedGroup ("a"), namedGroup (""), namedGroup ("c"),
                                                      namedGroup ("c"), namedGroup ("e") }),
               2);
    const std::vector<juce::String> expected { "a", "c", "e" };
    EXPECT_EQ (idsOf (library.getDefinitions()), expected);
    EXPECT_EQ (idsOnDisk(), expected);

    // Taken after the additions, to show that a call which adds nothing leaves the file alone.
    // Delete behaves differently and writes in either case.
    const auto written = test::fileIdentity (libraryFile());
    EXPECT_EQ (library.addRestoredGroupDefinitions ({ namedGroup ("a"), namedGroup ("e") }), 0);
    EXPECT_EQ (test::fileIdentity (libraryFile()), written) << "nothing new, nothing written";

    // The library is the file: groups taken out of it (by hand, or by another instance) come back
    // with a project that carries them.
    ASSERT_TRUE (libraryFile().deleteFile());
    // In memory the library still had "a", "c" and "e". It follows the deleted file, so both
    // groups count as new and "c", which is not passed in, does not come back.
    EXPECT_EQ (library.addRestoredGroupDefinitions ({ namedGroup ("a"), namedGroup ("e") }), 2);
    EXPECT_EQ (idsOnDisk(), (std::vector<juce::String> { "a", "e" }));
}

TEST_F (GroupLibraryFileTest, ChangesFromSeveralThreadsAreAllKept)
{
    // One library shared by the threads, so its own locking has to keep each read, change and
    // write together.
    GroupLibrary library;
    library.loadGroupLibrary();

    // 6 threads with 40 changes each must leave 240 groups.
    constexpr int threads = 6, perThread = 40;
    std::vector<std::thread> workers;
    // t is captured by value because the loop goes on changing it while the threads run. The
    // library is captured by reference, which holds because the threads are joined before it goes
    // out of scope.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&library, t] {
            for (int i = 0; i < perThread; ++i)
            {
                // One thread restores groups under ids of its own while the other five create
                // groups, so both ways of adding compete for the file.
                if (t == 0)
                    library.addRestoredGroupDefinitions ({ namedGroup ("restored-" + juce::String (i)) });
                else
                    library.createGroupDefinition ("T" + juce::String (t), 1.0f, 1.0f, {}, {});
                (void) library.getDefinitions();
            }
        });
    // All threads must have ended before the file is read, or the count could be taken too early.
    for (auto& w : workers)
        w.join();

    const auto ids = idsOnDisk();
    // A change written from an outdated list would drop another thread's group and make this
    // number smaller.
    EXPECT_EQ (ids.size(), (size_t) (threads * perThread));
    // A set drops duplicates, so equal sizes mean that no id was given out twice. The next check
    // compares memory with the disk.
    EXPECT_EQ (std::set<juce::String> (ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ (library.size(), ids.size());
}

//==============================================================================
namespace
{
// Holds the rig by pointer so that a test can destroy the processor and build another on the same
// home folder, as a second instance would.
struct GroupPlacementTest : ::testing::Test
{
    std::unique_ptr<test::ProcessorRig> rig;

    void SetUp() override
    {
        // Comes before the processor is built, which would otherwise start with the groups an
        // earlier test left.
        test::clearTestHome();
        rig = std::make_unique<test::ProcessorRig>();
    }

    void TearDown() override
    {
        // The processor goes first, so that the folder is not cleared while it is still alive.
        rig.reset();
        test::clearTestHome();
    }

    // The first star gives the rig and the second its processor.
    SynthProcessor& processor() { return **rig; }

    // Replaces the whole chain of one oscillator: it empties the chain, copies the records to the
    // front, sets the count and commits. There may be no more records than maxChainNodes, since
    // the copy does not check the range.
    void setChain (int osc, const std::vector<NodeRecord>& records)
    {
        auto& chain = getChainForEdit (processor().model(), osc);
        chain = getEmptyNodeChain();
        for (size_t i = 0; i < records.size(); ++i)
            chain.nodes[i] = records[i];
        chain.nodeCount = (int) records.size();
        // The commit hands the edited chain on to the model; writing to the reference alone does
        // not complete the edit.
        commitChainEdit (processor().model(), osc, chain);
    }

    // Finds edges by the start of a node id, in the model's order, and lists an edge once even if
    // both ends match. "chain-2-" covers the whole of chain 2. "chain-2-3" would also match
    // "chain-2-30", so it stands for one node only while the chain is short.
    std::vector<GraphEdge> edgesTouching (const juce::String& prefix) const
    {
        std::vector<GraphEdge> found;
        for (const auto& e : rig->processor->model().graphModel.edges)
            if (e.fromId.startsWith (prefix) || e.toId.startsWith (prefix))
                found.push_back (e);
        return found;
    }
};

// localId is the name the group's edges use for the member. dx and dy are its offset from the
// point where the group is later placed.
GroupMemberSelection pick (const char* kind, const char* localId, const juce::String& nodeId, float dx = 0.0f, float dy = 0.0f)
{
    return { kind, localId, nodeId, dx, dy };
}

// The defaults make an audio edge between the first ports; pass toParamIdx to aim at a parameter
// instead.
GroupEdgeDef link (const char* from, const char* to, int fromPort = 0, int toPort = 0, int toParamIdx = -1)
{
    GroupEdgeDef e;
    e.from = from;
    e.to = to;
    e.fromPort = fromPort;
    e.toPort = toPort;
    e.toParamIdx = toParamIdx;
    return e;
}

} // namespace

TEST_F (GroupPlacementTest, ThreeChainNodesComeBackWithTheirSettingsAndEdgesUnderNewIds)
{
    const std::vector<NodeRecord> originals { makeGainNode ({ 0.25f }), makeFilterNode ({ 1200.0f, 0.7f, 2.0f }),
                                              makeDelayKNode ({ 0.3f, 0.45f, 0.5f, 0.6f }) };
    // Chain 0 is the source and chain 2 the target, so a placed node that kept its old id would be
    // noticed.
    setChain (0, originals);
    auto& model = processor().model().graphModel;
    model.setChainNodeName (0, 0, "Pre");
    model.setChainNodeName (0, 1, "Tone");
    // These edges belong to the live graph. The group gets its edges from the list given to
    // saveNodeGroup, so the ones to osc-0 and master-out do not come along.
    rig->edge ("osc-0", "chain-0-0");
    rig->edge ("chain-0-0", "chain-0-1");
    rig->edge ("chain-0-1", "chain-0-2");
    rig->edge ("chain-0-2", "master-out");

    // Of the five links, the one with an empty end is dropped on saving. The one from "outside" is
    // stored, since it has two ends, but placing drops it because no member has that name. Four
    // are saved and three are placed.
    const auto saved = saveNodeGroup (processor().model(), "Trio",
                                      { pick ("chain", "a", "chain-0-0"), pick ("chain", "b", "chain-0-1", 100.0f),
                                        pick ("chain", "c", "chain-0-2", 200.0f, 10.0f) },
                                      { link ("a", "b"), link ("b", "c"), link ("c", "a", 0, 0, 1), link ("outside", "a"), link ("", "b") },
                                      320.0f, 120.0f);
    ASSERT_TRUE (saved.error.isEmpty()) << saved.error;

    // Placed by another instance, which reads the group from the file.
    rig.reset();
    rig = std::make_unique<test::ProcessorRig>();
    ASSERT_EQ (processor().model().groupLibrary.size(), 1u);
    EXPECT_EQ (processor().model().groupLibrary.getDefinitions()[0].edges.size(), 4u) << "edges without both ends are not saved";

    // Read from the new processor just before placing, so that only the insertion can account for
    // a higher revision.
    const auto revisionBefore = processor().model().oscData.getChainRevision (2);
    const auto placed = insertNodeGroup (processor().model(), saved.groupId, 2, 500.0f, 300.0f);
    ASSERT_TRUE (placed.error.isEmpty()) << placed.error;
    // The ids are made of the oscillator index and the place in the chain, which was empty before.
    EXPECT_EQ (placed.insertedNodeIds, (std::vector<juce::String> { "chain-2-0", "chain-2-1", "chain-2-2" }));
    EXPECT_FLOAT_EQ (placed.boundsW, 320.0f);
    EXPECT_FLOAT_EQ (placed.boundsH, 120.0f);
    EXPECT_GT (processor().model().oscData.getChainRevision (2), revisionBefore) << "the chain was committed";

    // A reference, so the second placement further down is seen through it too.
    const auto& chain = processor().model().chains[2];
    ASSERT_EQ (chain.usedNodeCount(), 3);
    std::set<juce::String> uuids;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (chain.nodes[i].type, originals[(size_t) i].type);
        for (int k = 0; k < 8; ++k)
            EXPECT_FLOAT_EQ (chain.nodes[i].p[k], originals[(size_t) i].p[k]);
        EXPECT_FALSE (chain.nodes[i].id.isNull());
        // A node has a lasting id of its own besides the one made from its place. Copying it from
        // the group would let two nodes share one identity.
        EXPECT_NE (chain.nodes[i].id, originals[(size_t) i].id);
        uuids.insert (chain.nodes[i].id.toHexString());
    }
    EXPECT_EQ (uuids.size(), 3u);

    auto& placedModel = processor().model().graphModel;
    EXPECT_EQ (placedModel.getChainNodeName (2, 0), "Pre");
    EXPECT_EQ (placedModel.getChainNodeName (2, 1), "Tone");
    // The insertion point plus each member's offset: 500 + 100 = 600 and 500 + 200 = 700 across,
    // 300 + 10 = 310 down for the last.
    const float expectedX[] = { 500.0f, 600.0f, 700.0f }, expectedY[] = { 300.0f, 300.0f, 310.0f };
    for (int i = 0; i < 3; ++i)
    {
        const auto pos = placedModel.getNodePosition (placed.insertedNodeIds[(size_t) i]);
        ASSERT_TRUE (pos.has_value());
        EXPECT_FLOAT_EQ (pos->x, expectedX[i]);
        EXPECT_FLOAT_EQ (pos->y, expectedY[i]);
    }

    const auto edges = edgesTouching ("chain-2-");
    // The edges keep the order in which they were saved, which the checks by index depend on.
    ASSERT_EQ (edges.size(), 3u);
    EXPECT_EQ (edges[0].fromId + ">" + edges[0].toId, "chain-2-0>chain-2-1");
    EXPECT_EQ (edges[1].fromId + ">" + edges[1].toId, "chain-2-1>chain-2-2");
    EXPECT_EQ (edges[2].fromId + ">" + edges[2].toId, "chain-2-2>chain-2-0");
    EXPECT_EQ (edges[2].toParamIdx, 1);
    EXPECT_NE (edges[0].id, edges[1].id);

    // Placing it again appends a second, independent copy.
    const auto again = insertNodeGroup (processor().model(), saved.groupId, 2, 0.0f, 0.0f);
    EXPECT_EQ (again.insertedNodeIds, (std::vector<juce::String> { "chain-2-3", "chain-2-4", "chain-2-5" }));
    ASSERT_EQ (chain.usedNodeCount(), 6);
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ (uuids.count (chain.nodes[i].id.toHexString()), 0u);
    // The second copy adds three edges of its own to the first three.
    EXPECT_EQ (edgesTouching ("chain-2-").size(), 6u);
    // Node 3 is "a" of the second copy: one edge leaves it for "b" and one comes in from "c". An
    // edge wired across to the first copy would change this count.
    EXPECT_EQ (edgesTouching ("chain-2-3").size(), 2u);
}

TEST_F (GroupPlacementTest, SaveRefusesABadSelectionAndStoresNothing)
{
    // With two nodes in chain 0, index 2 is the first one out of range. Chain 3 stays empty, so
    // even its index 0 is refused.
    setChain (0, { makeGainNode(), makeGainNode() });
    // A valid member that some cases put before the bad one, to show that one bad member refuses
    // the whole group.
    const auto good = pick ("chain", "g", "chain-0-0");

    const struct
    {
        const char* name;
        juce::String groupName;
        std::vector<GroupMemberSelection> selection;
        const char* error;
    } cases[] = {
        { "no name", "", { good }, "missing name" },
        { "no members", "G", {}, "members must be a non-empty array" },
        { "no local id", "G", { good, pick ("chain", "", "chain-0-1") }, "missing localId" },
        { "master output", "G", { pick ("chain", "x", "master-out") }, "master-out cannot be in a group" },
        { "oscillator 8", "G", { pick ("osc", "x", "osc-8") }, "osc out of range" },
        { "negative oscillator", "G", { pick ("osc", "x", "osc--1") }, "osc out of range" },
        { "chain 8", "G", { pick ("chain", "x", "chain-8-0") }, "chain oscIdx out of range" },
        { "node past the chain", "G", { good, pick ("chain", "x", "chain-0-2") }, "chain nodeIdx out of range" },
        { "empty chain", "G", { pick ("chain", "x", "chain-3-0") }, "chain nodeIdx out of range" },
        { "unknown modulation", "G", { pick ("modulation", "x", "mod-00000000000000000000000000000000") }, "unknown modulation id" },
        { "unknown kind", "G", { pick ("midi", "x", "midi-1") }, "unknown member kind: midi" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = saveNodeGroup (processor().model(), c.groupName, c.selection, {}, 1.0f, 1.0f);
        EXPECT_EQ (result.error, c.error);
        EXPECT_TRUE (result.groupId.isEmpty());
        EXPECT_EQ (processor().model().groupLibrary.size(), 0u);
        // Not only is no group added: the library file is never created.
        EXPECT_FALSE (libraryFile().exists());
    }
}

TEST_F (GroupPlacementTest, InsertChecksEverythingBeforeChangingAnything)
{
    setChain (0, { makeGainNode(), makeGainNode() });
    const auto twoNodes = saveNodeGroup (processor().model(), "Two", { pick ("chain", "a", "chain-0-0"), pick ("chain", "b", "chain-0-1") },
                                         { link ("a", "b") }, 1.0f, 1.0f).groupId;
    const auto withOsc = saveNodeGroup (processor().model(), "Osc", { pick ("osc", "o", "osc-0") }, {}, 1.0f, 1.0f).groupId;

    // Leaves room for exactly one node, so a group of two does not fit, though its first node
    // alone would.
    const std::vector<NodeRecord> nearlyFull ((size_t) maxChainNodes - 1, makeGainNode());
    setChain (4, nearlyFull);
    // Chain 7 is filled as well because an oscillator index of 40 is limited to 7 and must then
    // meet the same lack of room.
    setChain (7, nearlyFull);
    // With every oscillator enabled, a group with an oscillator member finds no free one.
    for (int o = 0; o < numOscillators; ++o)
        processor().model().setOscEnabled (o, true);

    const struct
    {
        const char* name;
        juce::String groupId;
        int oscIdx;
        const char* error;
    } cases[] = {
        { "unknown group", "groupdef-missing", 0, "unknown groupId" },
        { "no room in the chain", twoNodes, 4, "chain full" },
        { "oscillator index limited to 7", twoNodes, 40, "chain full" },
        { "no free oscillator", withOsc, 0, "not enough free oscillator slots" },
    };

    // The state is noted after all the setting up, so any difference in the loop comes from a
    // refused insertion.
    auto& model = processor().model().graphModel;
    const auto edgesBefore = model.edges.size();
    const auto positionsBefore = model.nodePositions.size();
    const auto revisionBefore = processor().model().oscData.getChainRevision (4);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = insertNodeGroup (processor().model(), c.groupId, c.oscIdx, 0.0f, 0.0f);
        EXPECT_EQ (result.error, c.error);
        EXPECT_TRUE (result.insertedNodeIds.empty());
        // One node more would mean that the first of the two was placed before the lack of room
        // was noticed.
        EXPECT_EQ (processor().model().chains[4].usedNodeCount(), maxChainNodes - 1);
        EXPECT_EQ (processor().model().chains[7].usedNodeCount(), maxChainNodes - 1);
        EXPECT_EQ (processor().model().oscData.getChainRevision (4), revisionBefore);
        EXPECT_EQ (model.edges.size(), edgesBefore);
        EXPECT_EQ (model.nodePositions.size(), positionsBefore);
    }
}

TEST_F (GroupPlacementTest, OscillatorAndModulationMembersTakeNewPlaces)
{
    // Parameter ids count oscillators from 1 and node ids from 0, so osc_1 is "osc-0" here and
    // osc_3 further down is "osc-2".
    rig->setParameter ("osc_1_level", 0.4f);
    rig->setParameter ("osc_1_pitch", 7.0f);
    rig->setParameter ("osc_1_shapeTab", 3.0f);
    processor().model().graphModel.setOscName (0, "Lead");
    setChain (0, { makeGainNode ({ 0.5f }) });

    auto& model = processor().model().graphModel;
    // The modulation node gets its own interval, shape, name and disabled state, so that a placed
    // node with plain new settings would be noticed.
    const auto modId = createModNode (model);
    auto settings = makeNewModNodeSettings();
    settings.intervalMs = 250.0f;
    settings.shapeTab = KnobModSettings::shapeSquare;
    setModNodeSettings (processor().model(), modId, settings);
    setModNodeEnabled (processor().model(), modId, false);
    setModNodeName (model, modId, "Wobble");

    const auto saved = saveNodeGroup (processor().model(), "Voice",
                                      { pick ("osc", "o", "osc-0"), pick ("chain", "g", "chain-0-0", 50.0f),
                                        pick ("modulation", "m", modId, 0.0f, 80.0f) },
                                      { link ("o", "g"), link ("m", "g", 0, 0, 0) }, 1.0f, 1.0f);
    ASSERT_TRUE (saved.error.isEmpty()) << saved.error;

    // Leaves oscillators 0 and 1 in use, which makes 2 the first free one.
    for (int o = 0; o < numOscillators; ++o)
        processor().model().setOscEnabled (o, o < 2);
    processor().model().visibleOscCount = 2;
    const int modNodesBefore = (int) processor().model().graphModel.modulationNodes.size();

    // Asks for oscillator 5, but the group brings its own oscillator and its chain node goes there
    // instead. Chain 5 is checked below to have stayed empty.
    const auto placed = insertNodeGroup (processor().model(), saved.groupId, 5, 10.0f, 20.0f);
    ASSERT_TRUE (placed.error.isEmpty()) << placed.error;
    ASSERT_EQ (placed.insertedNodeIds.size(), 3u);
    EXPECT_EQ (placed.insertedNodeIds[0], "osc-2");
    EXPECT_EQ (placed.insertedNodeIds[1], "chain-2-0") << "chain nodes follow the first newly used oscillator";
    const auto newMod = placed.insertedNodeIds[2];
    EXPECT_TRUE (newMod.startsWith ("mod-"));
    EXPECT_NE (newMod, modId);

    auto& p = processor();
    EXPECT_TRUE (p.model().isOscEnabled (2));
    EXPECT_EQ (p.model().visibleOscCount, 3);
    EXPECT_EQ (p.model().graphModel.getOscName (2), "Lead");
    // Parameters store their value scaled to 0 to 1; this converts it back to the range in which
    // it was set above.
    const auto plain = [&p] (const char* id) {
        auto* param = p.parameters.getParameter (id);
        return param->convertFrom0to1 (param->getValue());
    };
    // Compared with a tolerance because the value passes through the scaled form on the way.
    EXPECT_NEAR (plain ("osc_3_level"), 0.4f, 1e-5f);
    EXPECT_NEAR (plain ("osc_3_pitch"), 7.0f, 1e-4f);
    EXPECT_NEAR (plain ("osc_3_shapeTab"), 3.0f, 1e-4f);
    EXPECT_EQ (p.model().chains[5].usedNodeCount(), 0);
    ASSERT_EQ (p.model().chains[2].usedNodeCount(), 1);
    EXPECT_FLOAT_EQ (p.model().chains[2].nodes[0].p[0], 0.5f);

    const auto* mod = p.model().graphModel.findModulationNode (newMod);
    ASSERT_NE (mod, nullptr);
    EXPECT_EQ ((int) p.model().graphModel.modulationNodes.size(), modNodesBefore + 1);
    EXPECT_FLOAT_EQ (mod->settings.intervalMs, 250.0f);
    EXPECT_EQ (mod->settings.shapeTab, KnobModSettings::shapeSquare);
    EXPECT_FALSE (mod->enabled);
    EXPECT_EQ (mod->name, "Wobble");
    const auto modPos = p.model().graphModel.getNodePosition (newMod);
    ASSERT_TRUE (modPos.has_value());
    // The insertion point 20 plus the member's offset 80.
    EXPECT_FLOAT_EQ (modPos->y, 100.0f);

    const auto edges = edgesTouching ("chain-2-0");
    ASSERT_EQ (edges.size(), 2u);
    EXPECT_EQ (edges[0].fromId, "osc-2");
    EXPECT_EQ (edges[0].toParamIdx, -1);
    EXPECT_EQ (edges[1].fromId, newMod);
    // 0 is the first parameter, not "no parameter", so this edge must stay distinct from the audio
    // edge with -1.
    EXPECT_EQ (edges[1].toParamIdx, 0);
}

TEST_F (GroupPlacementTest, MembersThatCannotBeRebuiltAreLeftOutWithTheirEdges)
{
    // Builds members directly and not from selected nodes, because the graph has no nodes of the
    // impossible types needed here.
    const auto chainMember = [] (const char* localId, const char* type, float p0 = 0.0f) {
        GroupMemberDef m;
        m.localId = localId;
        m.type = type;
        m.p[0] = p0;
        return m;
    };
    // A kind that stands for no member type, as a library file could hold.
    GroupMemberDef unknownKind;
    unknownKind.kind = 7;
    unknownKind.localId = "k";

    // Seven members, of which "z", "n" and "k" cannot be rebuilt. The local id "a" is used twice,
    // with p[0] at 1 and at 2, to show which of the two an edge takes.
    const auto id = processor().model().groupLibrary.createGroupDefinition (
        "Mixed", 1.0f, 1.0f,
        { chainMember ("a", "Gain", 1.0f), chainMember ("z", "Equalizer - Z"), chainMember ("n", "Nonsense"),
          chainMember ("a", "Gain", 2.0f), chainMember ("v", "VST3 Plugin"), chainMember ("b", "Filter"), unknownKind },
        { link ("a", "z"), link ("z", "b"), link ("n", "b"), link ("k", "b"), link ("a", "b") });

    const auto placed = insertNodeGroup (processor().model(), id, 3, 0.0f, 0.0f);
    ASSERT_TRUE (placed.error.isEmpty()) << placed.error;
    // The four that can be rebuilt are numbered without gaps: both "a", then "v", then "b".
    EXPECT_EQ (placed.insertedNodeIds, (std::vector<juce::String> { "chain-3-0", "chain-3-1", "chain-3-2", "chain-3-3" }));

    const auto& chain = processor().model().chains[3];
    ASSERT_EQ (chain.usedNodeCount(), 4);
    EXPECT_EQ (chain.nodes[0].type, NodeType::Gain);
    EXPECT_EQ (chain.nodes[1].type, NodeType::Gain);
    EXPECT_FLOAT_EQ (chain.nodes[1].p[0], 2.0f);
    EXPECT_EQ (chain.nodes[2].type, NodeType::Vst3Plugin);
    EXPECT_EQ (chain.nodes[2].pluginSlot, -1) << "no plug-in is loaded";
    EXPECT_EQ (chain.nodes[3].type, NodeType::Filter);

    // Only a -> b survives, from the member inserted last under "a".
    const auto edges = edgesTouching ("chain-3-");
    // The other four links each have an end at a member that was left out.
    ASSERT_EQ (edges.size(), 1u);
    EXPECT_EQ (edges[0].fromId, "chain-3-1");
    EXPECT_EQ (edges[0].toId, "chain-3-3");
}
} // namespace lumivarex

namespace lumivarex
{
// A group carries no samples: each Sample Rack and Sample Instrument member claims a new empty slot
// for its node, and gets none (-1) once all 16 are taken.
TEST_F (GroupPlacementTest, SamplerMembersClaimNewEmptySlots)
{
    const auto member = [] (const char* localId, const char* type) {
        GroupMemberDef m;
        m.localId = localId;
        m.type = type;
        return m;
    };
    const auto id = processor().model().groupLibrary.createGroupDefinition ("Samplers", 1.0f, 1.0f,
                                                                    { member ("r", "Sample Rack"), member ("i", "Sample Instrument") }, {});
    // Takes rack slot 0 in advance. The placed rack must then get slot 1 while the instrument
    // still gets 0, since the two banks count separately.
    ASSERT_EQ (processor().model().sampleRackBank.claimSlot (NodeUuid::generate()), 0);

    ASSERT_TRUE (insertNodeGroup (processor().model(), id, 1, 0.0f, 0.0f).error.isEmpty());
    const auto& chain = processor().model().chains[1];
    ASSERT_EQ (chain.usedNodeCount(), 2);
    EXPECT_EQ (chain.nodes[0].sampleRackSlot, 1);
    EXPECT_EQ (chain.nodes[1].sampleInstrumentSlot, 0);
    ASSERT_NE (processor().model().sampleRackBank.getRack (1), nullptr);
    // The slot carries the new node's id, which ties the two together.
    EXPECT_EQ (processor().model().sampleRackBank.getRack (1)->uuid, chain.nodes[0].id);
    ASSERT_NE (processor().model().sampleInstrumentBank.getInstrument (0), nullptr);
    EXPECT_EQ (processor().model().sampleInstrumentBank.getInstrument (0)->uuid, chain.nodes[1].id);
    EXPECT_TRUE (processor().model().sampleRackBank.getRack (1)->cells[0].filePath.isEmpty());

    // Claims the remaining rack slots; a negative result says that none is free and ends the loop.
    while (processor().model().sampleRackBank.claimSlot (NodeUuid::generate()) >= 0)
    {
    }
    // A full bank does not refuse the group: the node is placed without a slot. The instrument
    // gets 1, because the first placement took 0 and only the racks were used up.
    ASSERT_TRUE (insertNodeGroup (processor().model(), id, 2, 0.0f, 0.0f).error.isEmpty());
    EXPECT_EQ (processor().model().chains[2].nodes[0].sampleRackSlot, -1);
    EXPECT_EQ (processor().model().chains[2].nodes[1].sampleInstrumentSlot, 1);
}
} // namespace lumivarex

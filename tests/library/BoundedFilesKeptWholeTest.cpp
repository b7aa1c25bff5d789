// The files the table of bounds reads -- the group library and the preset files -- holding exactly
// as much as a bound takes, one more, and far more, each followed by every operation that writes
// such a file back: what the person's file held is on disk afterwards, whole (the file untouched,
// changed only as the operation asked, or set aside whole beside it), never the cut reading of it.
// The bounds tried are those of the table that apply to what each file holds, found by walking a
// rich file of that kind.

#include "graph/StateBounds.h"
#include "library/GroupLibrary.h"
#include "library/NodeGroupTree.h"
#include "library/RichState.h"
#include "library/StateTree.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "support/TreeMeasures.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace lumivarex
{
namespace
{
// How much each case puts where a bound applies.
struct Size
{
    const char* name;
    std::function<int (int)> of;
};

const Size sizes[] {
    { "at the bound", [] (int most) { return most; } },
    { "one past it", [] (int most) { return most + 1; } },
    { "far past it", [] (int most) { return 3 * most; } },
};

// The first element of `parentType` that holds a child of `childType` (depth first), and that child.
std::pair<juce::ValueTree, juce::ValueTree> parentAndChild (const juce::ValueTree& t, const juce::Identifier& parentType,
                                                            const juce::Identifier& childType)
{
    if (t.hasType (parentType))
        if (auto child = t.getChildWithName (childType); child.isValid())
            return { t, child };
    for (const auto& child : t)
        if (auto found = parentAndChild (child, parentType, childType); found.first.isValid())
            return found;
    return {};
}

// The first element of the bound's type (any type for "*") that carries its attribute.
juce::ValueTree carrierOf (const juce::ValueTree& t, const TextBound& bound)
{
    if ((juce::String (bound.element) == "*" || t.hasType (bound.element)) && t.hasProperty (bound.attribute))
        return t;
    for (const auto& child : t)
        if (auto found = carrierOf (child, bound); found.isValid())
            return found;
    return {};
}

// One way a tree is made to hold a given amount where one bound applies.
struct Widening
{
    juce::String what;
    int most;
    // Widens a copy of the tree to hold `count` (children or characters).
    std::function<void (juce::ValueTree&, int)> widen;
    // How much a tree holds there.
    std::function<int (const juce::ValueTree&)> measure;
};

// Every bound of the table that applies to what `rich` holds.
std::vector<Widening> wideningsOf (const juce::ValueTree& rich)
{
    std::vector<Widening> found;
    for (const auto* bound : stateBounds::children)
    {
        if (! parentAndChild (rich, bound->parent, bound->child).first.isValid())
            continue;
        found.push_back ({ juce::String (bound->parent) + " > " + bound->child, bound->most,
                           [bound] (juce::ValueTree& tree, int count)
                           {
                               auto [parent, child] = parentAndChild (tree, bound->parent, bound->child);
                               // Copies go after the last of their kind, where a writer puts them.
                               int have = 0, after = 0;
                               for (int i = 0; i < parent.getNumChildren(); ++i)
                                   if (parent.getChild (i).hasType (bound->child))
                                   {
                                       ++have;
                                       after = i + 1;
                                   }
                               for (int i = have; i < count; ++i)
                               {
                                   auto copy = child.createCopy();
                                   // A library's groups are told apart by their ids.
                                   if (copy.hasType ("GroupDef"))
                                       copy.setProperty ("id", "groupdef-copy-" + juce::String (i), nullptr);
                                   parent.addChild (copy, after++, nullptr);
                               }
                           },
                           [bound] (const juce::ValueTree& tree) { return test::mostChildrenOfType (tree, bound->parent, bound->child); } });
    }
    for (const auto* bound : stateBounds::texts)
    {
        // A preset file is read only up to its own size, far below a hosted plug-in's state bound.
        if (! carrierOf (rich, *bound).isValid() || bound->mostChars > stateBounds::documentChars)
            continue;
        found.push_back ({ juce::String (bound->element) + "@" + bound->attribute, bound->mostChars,
                           [bound] (juce::ValueTree& tree, int count)
                           { carrierOf (tree, *bound).setProperty (bound->attribute, juce::String::repeatedString ("x", count), nullptr); },
                           [bound] (const juce::ValueTree& tree) { return test::longestText (tree, *bound); } });
    }
    return found;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Some file in the folder holds exactly these bytes.
bool keptBeside (const juce::File& folder, const juce::MemoryBlock& bytes)
{
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        if (f.getSize() == (juce::int64) bytes.getSize() && bytesOf (f) == bytes)
            return true;
    return false;
}

//==============================================================================
// The group library.

GroupDefinition richGroup (const juce::String& id)
{
    GroupDefinition g;
    g.id = id;
    g.name = "Rich " + id;
    g.boundsW = 300.0f;
    g.boundsH = 120.0f;
    GroupMemberDef osc;
    osc.kind = GroupMemberDef::kindOscillator;
    osc.localId = "o";
    osc.name = "Lead";
    GroupMemberDef chain;
    chain.localId = "c";
    chain.name = "Cut";
    chain.type = "Filter - K";
    GroupMemberDef mod;
    mod.kind = GroupMemberDef::kindModulation;
    mod.localId = "m";
    mod.name = "Wobble";
    mod.knobMod.enabled = true;
    g.members = { osc, chain, mod };
    GroupEdgeDef audio;
    audio.from = "o";
    audio.to = "c";
    GroupEdgeDef param;
    param.from = "m";
    param.to = "c";
    param.toParamIdx = 2;
    g.edges = { audio, param };
    return g;
}

// A library of three groups and the one the bounds are tried on, last, so that a library cut at
// its count of groups would lose it.
juce::ValueTree richLibrary()
{
    juce::ValueTree root ("Groups");
    for (const auto* id : { "groupdef-a", "groupdef-b", "groupdef-c", "groupdef-subject" })
        root.appendChild (writeGroupDef (richGroup (id)), nullptr);
    return root;
}

juce::ValueTree subjectOf (juce::ValueTree& library)
{
    return library.getChildWithProperty ("id", "groupdef-subject");
}

// A state carrying one group the library does not hold.
juce::MemoryBlock stateCarryingAGroup (SynthProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto state = parseStateBlock (block.getData(), (int) block.getSize());
    auto layout = state.getChildWithName (stateIds::graphLayout);
    layout.appendChild (writeGroupDef (richGroup ("groupdef-carried")), nullptr);
    return makeStateBlock (state);
}

struct LibraryOperation
{
    const char* name;
    std::function<void (test::FunctionPage&)> run;
    const char* removes;   // the group the operation deletes, if any
};

const char* const savedGroup = R"({"name": "New", "boundsW": 100, "boundsH": 50, "members": [
    {"kind": "osc", "localId": "o", "nodeId": "osc-0", "dx": 0, "dy": 0}]})";

const LibraryOperation libraryOperations[] {
    { "groupSave", [] (test::FunctionPage& page) { page.call ("groupSave", savedGroup); }, nullptr },
    { "groupDelete of another group", [] (test::FunctionPage& page) { page.call ("groupDelete", R"({"groupId": "groupdef-a"})"); },
      "groupdef-a" },
    { "a restore carrying a group",
      [] (test::FunctionPage& page)
      {
          const auto block = stateCarryingAGroup (*page.processor);
          page.processor->setStateInformation (block.getData(), (int) block.getSize());
      },
      nullptr },
};

// Every group the library held is in the file now as it was (but the one deleted), or the file was
// set aside whole beside it. Answers what is missing.
juce::String lostFromLibrary (const juce::ValueTree& before, const juce::MemoryBlock& beforeBytes, const char* removed)
{
    const auto file = GroupLibrary::groupLibraryPath();
    if (keptBeside (file.getParentDirectory(), beforeBytes))
        return {};
    juce::String whyNot;
    const auto xml = juce::parseXML (file);
    if (xml == nullptr)
        return "the library is no XML now";
    std::multimap<juce::String, const juce::XmlElement*> now;
    for (const auto* e : xml->getChildIterator())
        now.insert ({ e->getStringAttribute ("id"), e });

    int lost = 0;
    juce::String first;
    for (const auto& group : before)
    {
        const auto id = group.getProperty ("id").toString();
        if (removed != nullptr && id == removed)
            continue;
        const auto was = group.createXml();
        bool whole = false;
        for (auto [at, end] = now.equal_range (id); at != end && ! whole; ++at)
            whole = at->second->isEquivalentTo (was.get(), false);
        if (! whole && lost++ == 0)
            first = id.substring (0, 40);
    }
    if (lost == 0)
        return {};
    return juce::String (lost) + " of " + juce::String (before.getNumChildren()) + " groups are not in the file whole (the first "
           + first + "), and no file beside it holds the library as it was";
}

TEST (BoundedFilesKeptWhole, TheGroupLibraryAtAndPastEveryBoundIsKeptThroughEveryChange)
{
    const auto widenings = wideningsOf (richLibrary());
    ASSERT_GE (widenings.size(), 8u) << "the groups, members, edges and texts of a library";
    for (const auto& widening : widenings)
    {
        for (const auto& size : sizes)
        {
            auto library = richLibrary();
            auto subject = subjectOf (library);
            // A bound inside a group is tried on the last group; the count of groups on the whole.
            auto widened = widening.what.startsWith ("Groups >") ? library : subject;
            widening.widen (widened, size.of (widening.most));
            const auto text = library.toXmlString();
            const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

            for (const auto& operation : libraryOperations)
            {
                SCOPED_TRACE ((widening.what + ", " + size.name + ", " + operation.name).toStdString());
                test::clearTestHome();
                const auto file = GroupLibrary::groupLibraryPath();
                ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
                ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
                {
                    // An instance that reads the file as the person left it.
                    test::FunctionPage page;
                    operation.run (page);
                }
                EXPECT_EQ (lostFromLibrary (library, bytes, operation.removes), juce::String());
            }
        }
    }
    test::clearTestHome();
}

//==============================================================================
// The preset files.

juce::String payloadOf (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString()).getProperty ("payload", {}).toString();
}

juce::ValueTree stateOfPayload (const juce::String& payload)
{
    juce::MemoryOutputStream block;
    juce::Base64::convertFromBase64 (block, payload);
    return parseStateBlock (block.getData(), (int) block.getDataSize());
}

juce::var presetRow (test::LibraryPage& page, const juce::String& name)
{
    for (const auto& preset : *page.data ("presetList").getProperty ("presets", {}).getArray())
        if (preset.getProperty ("name", {}).toString() == name)
            return preset;
    return {};
}

TEST (BoundedFilesKeptWhole, APresetAtAndPastEveryBoundIsNeverWrittenBackCut)
{
    const auto rich = test::richerState();
    const auto widenings = wideningsOf (rich);
    ASSERT_GE (widenings.size(), 40u) << "the children and texts of a state";
    test::LibraryPage page;
    int round = 0;
    for (const auto& widening : widenings)
    {
        if (widening.what.startsWith ("Groups >"))
            continue;   // the group library's root, tried above
        for (const auto& size : sizes)
        {
            auto state = rich.createCopy();
            widening.widen (state, size.of (widening.most));
            const auto block = makeStateBlock (state);
            const auto payload = juce::Base64::toBase64 (block.getData(), block.getSize());
            const bool past = size.of (widening.most) > widening.most;

            // A preset of the person's library whose file holds the widened state (as one saved by
            // an older version, or changed by hand, would).
            const auto name = "Wide " + juce::String (++round);
            const auto saved = page.data ("presetSave", test::oneLineJson (makeJsonObject ({ { "name", name } })));
            const auto id = juce::String ((juce::int64) saved.getProperty ("presetId", 0));
            const juce::File file (presetRow (page, name).getProperty ("filePath", {}).toString());
            auto lpreset = juce::JSON::parse (file.loadFileAsString());
            ASSERT_NE (lpreset.getDynamicObject(), nullptr);
            lpreset.getDynamicObject()->setProperty ("payload", payload);
            ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (lpreset)));
            const auto fileBytes = bytesOf (file);

            SCOPED_TRACE ((widening.what + ", " + size.name).toStdString());
            const int held = widening.measure (state);
            ASSERT_EQ (held, size.of (widening.most));

            // Loaded and saved over: a preset the reader would cut is refused, and stays as it was.
            const auto loaded = page.call ("presetLoad", "{\"presetId\": " + id + "}");
            EXPECT_EQ (test::isOkReply (loaded), ! past) << test::oneLineJson (loaded);
            if (test::isOkReply (loaded))
                page.call ("presetSaveOverwrite", "{\"presetId\": " + id + "}");
            if (past)
            {
                EXPECT_TRUE (bytesOf (file) == fileBytes) << "the preset was written back";
            }

            // Duplicated: the preset is as it was, and the copy holds all it held.
            const auto beforeCopy = bytesOf (file);
            const auto copy = page.call ("presetDuplicate", "{\"presetId\": " + id + "}");
            EXPECT_TRUE (bytesOf (file) == beforeCopy) << "the preset was written by its duplication";
            if (past && test::isOkReply (copy))
            {
                const juce::File copyFile (presetRow (page, name + " (Copy)").getProperty ("filePath", {}).toString());
                EXPECT_EQ (widening.measure (stateOfPayload (payloadOf (copyFile))), held) << "the copy holds less than the preset";
            }

            // Renamed: the file under its new name holds what the preset held.
            const auto before = payloadOf (file);
            const auto renamed = page.call ("presetRename", test::oneLineJson (makeJsonObject ({ { "presetId", id.getLargeIntValue() },
                                                                                                   { "newName", name + " renamed" } })));
            ASSERT_TRUE (test::isOkReply (renamed)) << test::oneLineJson (renamed);
            const juce::File renamedFile (presetRow (page, name + " renamed").getProperty ("filePath", {}).toString());
            EXPECT_EQ (payloadOf (renamedFile), before) << "the renamed preset holds other than it did";
        }
    }
}
} // namespace
} // namespace lumivarex

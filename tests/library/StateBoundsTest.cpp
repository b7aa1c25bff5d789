#include "engine/ProcessorTestRig.h"
#include "graph/NodeFactories.h"
#include "graph/NodeType.h"
#include "graph/StateBounds.h"
#include "library/ChainNodeElement.h"
#include "library/GroupLibrary.h"
#include "library/NodeGroupTree.h"
#include "library/RichState.h"
#include "library/StateShape.h"
#include "library/StateTree.h"
#include "model/ChainEditing.h"
#include "model/ChainNodeEdits.h"
#include "platform/Environment.h"
#include "support/AllocationCounter.h"
#include "support/BoundedTrees.h"
#include "support/TestEnvironment.h"
#include "support/TreeMeasures.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <random>
#include <set>

namespace lumivarex
{
namespace
{
juce::MemoryBlock save (SynthProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (SynthProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

juce::ValueTree treeOf (const juce::MemoryBlock& block)
{
    return parseStateBlock (block.getData(), (int) block.getSize());
}

double secondsOf (const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

struct Round
{
    juce::MemoryBlock first, second;
    double restoreSeconds = 0.0, saveSeconds = 0.0;
};

// The state restored and saved, then that save restored and saved again.
Round restoreSaveTwice (SynthProcessor& p, const juce::MemoryBlock& block)
{
    Round r;
    r.restoreSeconds = secondsOf ([&] { restore (p, block); });
    r.saveSeconds = secondsOf ([&] { r.first = save (p); });
    restore (p, r.first);
    r.second = save (p);
    return r;
}

Round restoreSaveTwice (SynthProcessor& p, const juce::ValueTree& state)
{
    return restoreSaveTwice (p, makeStateBlock (state));
}

// Ids in a save that the restore made up (edges without one get a random one) differ between two
// saves of the same thing; the states the bounds are tried on carry every id.
// The first element (depth first) where two saves differ, as each writes it, cut short.
juce::String firstDifference (const juce::ValueTree& a, const juce::ValueTree& b)
{
    const auto shown = [] (const juce::ValueTree& t)
    {
        return t.isValid() ? t.toXmlString (juce::XmlElement::TextFormat().singleLine()).substring (0, 300) : juce::String ("nothing");
    };
    if (! a.isValid() || ! b.isValid() || a.getType() != b.getType() || a.getNumChildren() != b.getNumChildren())
        return shown (a) + "\n against " + shown (b);
    for (int i = 0; i < a.getNumChildren(); ++i)
        if (! a.getChild (i).isEquivalentTo (b.getChild (i)))
            return firstDifference (a.getChild (i), b.getChild (i));
    return shown (a) + "\n against " + shown (b);
}

void expectSameState (const juce::MemoryBlock& a, const juce::MemoryBlock& b, const juce::String& what)
{
    EXPECT_TRUE (a == b) << what << ": the second save differs from the first (" << a.getSize() << " and " << b.getSize()
                         << " bytes): " << firstDifference (treeOf (a), treeOf (b));
}

struct ClearedHome
{
    ClearedHome() { test::clearTestHome(); }
};

class StateBoundsTest : public ::testing::Test
{
protected:
    ClearedHome home;
    test::ProcessorRig rig;
    juce::ValueTree state = test::richerState();
    juce::MemoryBlock plain;

    void SetUp() override
    {
        restore (*rig, makeStateBlock (state));
        plain = save (*rig);
        // The plain state is itself a fixed point.
        restore (*rig, plain);
        expectSameState (plain, save (*rig), "the plain state");
    }
};

// What the state's writer writes is within the bounds, and so is kept whole where a state is
// passed on to another file without what no reader takes (a preset's copy, its renamed file): the
// richest state, with a chain of the most nodes a chain holds.
TEST_F (StateBoundsTest, WhatTheWriterWritesIsWithinTheBoundsAndKeptWholeWhenPassedOn)
{
    // Room for the rich state's heavy effects and 64 more.
    rig->model().setMemoryBudget (std::numeric_limits<size_t>::max() / 2);
    auto& chain = getChainForEdit (rig->model(), 7);
    chain = getEmptyNodeChain();
    chain.setNodeCount (maxChainNodes);
    for (int n = 0; n < maxChainNodes; ++n)
        chain.nodes[n] = makeGainNode ({ 0.5f });
    commitChainEdit (rig->model(), 7, chain);
    const auto full = save (*rig);
    int nodes = 0;
    for (const auto& node : treeOf (full).getChildWithName ("OscChains").getChild (7))
        nodes += node.hasType ("OscChainNode") ? 1 : 0;
    ASSERT_EQ (nodes, maxChainNodes) << "the full chain was not taken";
    for (const auto& saved : { plain, full })
    {
        auto tree = treeOf (saved);
        ASSERT_TRUE (tree.isValid());
        EXPECT_EQ (describeBoundExcess (tree), "");
        std::set<juce::String> unread;
        std::function<void (const juce::ValueTree&)> collect = [&] (const juce::ValueTree& t)
        {
            for (int i = 0; i < t.getNumProperties(); ++i)
                if (! isReadAttribute (t.getPropertyName (i)))
                    unread.insert (t.getType().toString() + "@" + t.getPropertyName (i).toString());
            for (const auto& c : t)
                collect (c);
        };
        collect (tree);
        EXPECT_TRUE (unread.empty()) << "attributes written but not known as read: " << juce::StringArray ([&]
        {
            juce::StringArray a;
            for (const auto& u : unread)
                a.add (u);
            return a;
        }()).joinIntoString (" ");
        const auto before = tree.toXmlString();
        EXPECT_FALSE (keepReadableState (tree));
        EXPECT_EQ (tree.toXmlString(), before);
    }
}

// Every repeatable element of a state, copied again and again into its parent: what is kept stays
// within its bound, the save within twice the plain state's size, and the save restores to itself.
TEST_F (StateBoundsTest, EveryRepeatableElementCopiedAHundredThousandTimesKeepsTheSaveWithinItsBound)
{
    for (const auto* bound : stateBounds::children)
    {
        if (juce::String (bound->parent) == "Groups" || bound == &stateBounds::midiMapping)
            continue;   // the group library's own root, read in the library's test below; the mappings past their bound are saved back (below)
        const juce::String what = juce::String (bound->parent) + " > " + bound->child;
        SCOPED_TRACE (what.toStdString());
        const auto widened = test::widenedByChild (state, *bound);
        ASSERT_TRUE (widened.isValid()) << "the rich state holds no " << what;
        const int copies = test::mostChildrenOfType (widened, bound->parent, bound->child);

        const auto r = restoreSaveTwice (*rig, widened);
        std::cout << what << " x" << copies << ": restore " << r.restoreSeconds << " s, save " << r.saveSeconds << " s, "
                  << r.first.getSize() << " bytes (plain " << plain.getSize() << ")\n";
        EXPECT_LE (r.first.getSize(), 2 * plain.getSize());
        EXPECT_LE (test::mostChildrenOfType (treeOf (r.first), bound->parent, bound->child), bound->most);
        expectSameState (r.first, r.second, what);
    }
}

// A project holding more MIDI mappings than the synthesiser reads: the first 1,024 are used, and
// the host's next save of the project holds every one, in order, as it came; said once.
TEST_F (StateBoundsTest, AProjectPastTheMappingBoundIsSavedBackWithEveryMapping)
{
    for (const int count : { stateBounds::midiMappings + 1, 3000 })
    {
        SCOPED_TRACE (count);
        auto widened = state.createCopy();
        auto mappings = widened.getChildWithName ("MidiMappings");
        if (! mappings.isValid())
        {
            mappings = juce::ValueTree ("MidiMappings");
            widened.appendChild (mappings, nullptr);
        }
        mappings.removeAllChildren (nullptr);
        for (int i = 0; i < count; ++i)
        {
            juce::ValueTree m ("Mapping");
            m.setProperty ("cc", i % 128, nullptr);
            m.setProperty ("ch", 1 + (i / 128) % 16, nullptr);
            m.setProperty ("param", "p" + juce::String (i), nullptr);   // one mapping per parameter id
            m.setProperty ("min", 0.0, nullptr);
            m.setProperty ("max", 1.0 - i / 10000.0, nullptr);
            mappings.appendChild (m, nullptr);
        }

        test::CapturedErrorOutput said;
        restore (*rig, makeStateBlock (widened));
        EXPECT_EQ ((int) rig->engine().midiMappings.listMappings().size(), stateBounds::midiMappings);
        const auto saved = save (*rig);
        const auto savedMappings = treeOf (saved).getChildWithName ("MidiMappings");
        ASSERT_EQ (savedMappings.getNumChildren(), count) << "the save cut the mappings past the bound";
        for (int i = 0; i < count; i += 97)
        {
            EXPECT_EQ (savedMappings.getChild (i).getProperty ("param").toString(), "p" + juce::String (i));
            EXPECT_NEAR ((double) savedMappings.getChild (i).getProperty ("max"), 1.0 - i / 10000.0, 1e-6) << i;
        }
        const auto lines = said.text();
        const juce::String line ("Lumivarex: the restored state holds more than 1024 \"Mapping\" elements in \"MidiMappings\"");
        EXPECT_TRUE (lines.contains (line)) << lines;
        EXPECT_EQ (lines.indexOf (line), lines.lastIndexOf (line)) << lines;

        // Saved again after an edit of the used ones, and by a fresh instance: still every one.
        restore (*rig, saved);
        expectSameState (saved, save (*rig), "the saved project");
        test::ProcessorRig fresh;
        restore (*fresh, saved);
        expectSameState (saved, save (*fresh), "a fresh instance");
    }
}

// Every text a state carries, 50 MB long: a name is cut to the page's limit, an id or document
// longer than it reads as missing; the save stays within twice the plain one and restores to itself.
TEST_F (StateBoundsTest, EveryTextOfFiftyMegabytesKeepsTheSaveWithinItsBound)
{
    const auto huge = juce::String::repeatedString ("x", 50 << 20);
    for (const auto* bound : stateBounds::texts)
    {
        const juce::String what = juce::String (bound->element) + "@" + bound->attribute;
        SCOPED_TRACE (what.toStdString());
        const auto widened = test::widenedByText (state, *bound, huge);
        ASSERT_TRUE (widened.isValid()) << "the rich state holds no " << what;

        const auto r = restoreSaveTwice (*rig, widened);
        std::cout << what << " 50 MB: restore " << r.restoreSeconds << " s, save " << r.saveSeconds << " s, "
                  << r.first.getSize() << " bytes\n";
        EXPECT_LE (test::longestText (treeOf (r.first), *bound), std::max (bound->mostChars, 0));
        // A hosted plug-in's own state is the plug-in's, kept whole up to its bound.
        if (bound != &stateBounds::pluginState)
            EXPECT_LE (r.first.getSize(), 2 * plain.getSize());
        expectSameState (r.first, r.second, what);
    }
}

struct CountedRestore
{
    size_t allocations = 0, bytes = 0;
    juce::MemoryBlock saved;
};

// The block restored over the plain state (so that each starts alike), its heap calls and bytes on
// the restoring thread counted, and saved.
CountedRestore restoreCounted (SynthProcessor& p, const juce::MemoryBlock& plain, const juce::MemoryBlock& block)
{
    restore (p, plain);
    CountedRestore c;
    {
        const test::ScopedAllocationCounter counter;
        restore (p, block);
        c.allocations = counter.allocations();
        c.bytes = counter.bytes();
    }
    c.saved = save (p);
    return c;
}

// The widest states of the two tests above restore at the cost of what the bounds keep of them: the
// host's thread makes about as many heap calls, for about as many bytes, as for a state holding only
// what is kept, and the two save the same. What the bounds drop is never read into a tree.
TEST_F (StateBoundsTest, TheWidestStatesRestoreAtTheCostOfWhatTheBoundsKeep)
{
    const auto check = [this] (const juce::String& what, const juce::ValueTree& widened)
    {
        SCOPED_TRACE (what.toStdString());
        ASSERT_TRUE (widened.isValid()) << "the rich state holds no " << what;
        const auto keptTree = test::keptWithinBounds (widened, stateBounds::all);
        const auto kept = restoreCounted (*rig, plain, makeStateBlock (keptTree));
        const auto sent = restoreCounted (*rig, plain, makeStateBlock (widened));
        std::cout << what << ": " << sent.allocations << " heap calls for " << sent.bytes << " bytes (" << kept.allocations
                  << " for " << kept.bytes << " restoring what is kept)\n";
        // An id the bounds empty is made anew, at random, by each restore.
        std::set<juce::String> given;
        std::function<void (const juce::ValueTree&)> collect = [&] (const juce::ValueTree& t)
        {
            for (int i = 0; i < t.getNumProperties(); ++i)
                given.insert (t.getProperty (t.getPropertyName (i)).toString());
            for (const auto& child : t)
                collect (child);
        };
        collect (keptTree);
        const auto madeUp = [&given] (const juce::MemoryBlock& saved)
        {
            auto tree = treeOf (saved);
            std::function<void (juce::ValueTree)> blank = [&] (juce::ValueTree t)
            {
                for (int i = 0; i < t.getNumProperties(); ++i)
                {
                    const auto value = t.getProperty (t.getPropertyName (i)).toString();
                    if ((value.length() == 32 || value.length() == 36) && value.containsOnly ("0123456789abcdef-")
                        && given.count (value) == 0)
                        t.setProperty (t.getPropertyName (i), "made up", nullptr);
                }
                for (auto child : t)
                    blank (child);
            };
            blank (tree);
            return tree;
        };
        EXPECT_TRUE (madeUp (sent.saved).isEquivalentTo (madeUp (kept.saved)))
            << "what is kept differs: " << firstDifference (madeUp (sent.saved), madeUp (kept.saved));
        EXPECT_LE (sent.allocations, kept.allocations + kept.allocations / 10 + 200);
        EXPECT_LE (sent.bytes, kept.bytes + kept.bytes / 10 + (size_t { 8 } << 20));
    };
    for (const auto* bound : stateBounds::children)
        if (juce::String (bound->parent) != "Groups" && bound != &stateBounds::midiMapping)
            check (juce::String (bound->parent) + " > " + bound->child, test::widenedByChild (state, *bound));
    const auto huge = juce::String::repeatedString ("x", 50 << 20);
    for (const auto* bound : stateBounds::texts)
        check (juce::String (bound->element) + "@" + bound->attribute + " 50 MB", test::widenedByText (state, *bound, huge));
}

// A node element of any type, its values beyond every range or not there at all: restored and saved,
// then restored and saved again, the two saves are the same; a missing value is the new node's.
TEST (StateBoundsNodes, EveryNodeTypeWithValuesOutOfRangeOrMissingIsAFixedPointFromTheFirstSave)
{
    const char* values[] = { "1e30", "-1e30", "2147483648", "-7", "nan", "" };
    for (int type = firstNodeType; type <= lastNodeType; ++type)
    {
        const auto fresh = makeNewChainNode (type);
        for (const auto* value : values)
        {
            SCOPED_TRACE ((juce::String (type) + " = '" + value + "'").toStdString());
            auto element = writeChainNode (fresh, 0);
            std::function<void (juce::ValueTree)> spoil = [&] (juce::ValueTree t)
            {
                for (int i = t.getNumProperties(); --i >= 0;)
                {
                    const auto name = t.getPropertyName (i);
                    if (name == stateIds::idx || name == stateIds::id || name.toString() == "type")
                        continue;
                    if (*value == 0)
                        t.removeProperty (name, nullptr);
                    else
                        t.setProperty (name, value, nullptr);
                }
                for (auto c : t)
                    spoil (c);
            };
            spoil (element);
            const auto first = writeChainNode (readChainNode (element), 0);
            const auto second = writeChainNode (readChainNode (first), 0);
            EXPECT_EQ (first.toXmlString(), second.toXmlString());
            if (*value == 0)
                for (int i = 0; i < numNodeParams; ++i)
                    EXPECT_EQ ((float) (double) first.getProperty ("p" + juce::String (i)), fresh.p[i]) << "p" << i;
        }
    }

    // A type no engine has keeps the node's place as a Gain that passes its input.
    for (const auto* type : { "1e30", "47", "-1", "2147483647" })
    {
        auto element = writeChainNode (makeNewChainNode (NodeType::Filter), 3);
        element.setProperty ("type", type, nullptr);
        const auto read = readChainNode (element);
        EXPECT_EQ (read.type, (int) NodeType::Gain) << type;
        const auto gain = makeNewChainNode (NodeType::Gain);
        EXPECT_TRUE (std::equal (std::begin (read.p), std::end (read.p), std::begin (gain.p))) << type;
    }
}

// Values out of range anywhere in a rich state, or missing, through the processor: the first save is
// already what every later restore and save gives.
TEST_F (StateBoundsTest, OutOfRangeValuesAnywhereAreLimitedOnReadSoTheFirstSaveIsAFixedPoint)
{
    const char* values[] = { "1e30", "-1e30", "-2", "4000000000", "" };
    std::function<void (juce::ValueTree, const char*)> spoil = [&] (juce::ValueTree t, const char* value)
    {
        for (int i = t.getNumProperties(); --i >= 0;)
        {
            const auto name = t.getPropertyName (i).toString();
            const auto text = t.getProperty (name).toString();
            // Numbers only: ids, names and paths stay as they are, and so do the places of records and
            // the node types (a type no engine has is tried by itself above).
            if (text.isEmpty() || ! text.containsOnly ("0123456789.-+e") || name == "id" || name == "idx" || name == "slot"
                || name == "uuid" || name == "nodeCount" || name == "slotCount" || name == "oscIdx" || name == "nodeIdx"
                || name == "type")
                continue;
            if (*value == 0)
                t.removeProperty (name, nullptr);
            else
                t.setProperty (name, value, nullptr);
        }
        for (auto c : t)
            spoil (c, value);
    };
    for (const auto* value : values)
    {
        SCOPED_TRACE (value);
        auto spoiled = state.createCopy();
        spoil (spoiled, value);
        // Edges keep their ends and ids, and a toParamIdx beyond every target's drops its edge.
        const auto r = restoreSaveTwice (*rig, spoiled);
        expectSameState (r.first, r.second, value);
    }
}

// The bound of the child's type in the parent's, or none.
const ChildBound* boundOf (const juce::ValueTree& parent, const juce::ValueTree& child)
{
    for (const auto* bound : stateBounds::children)
        if (parent.hasType (bound->parent) && child.hasType (bound->child))
            return bound;
    return nullptr;
}

// The count the attribute of the element is, or none.
const CountBound* countOf (const juce::ValueTree& element, const juce::Identifier& attribute)
{
    for (const auto* bound : stateBounds::counts)
        if (element.hasType (bound->element) && attribute.toString() == bound->attribute)
            return bound;
    return nullptr;
}

// The places of the element and its ancestors among their siblings, from the root.
std::vector<int> pathOf (juce::ValueTree element)
{
    std::vector<int> path;
    for (auto parent = element.getParent(); parent.isValid(); element = parent, parent = parent.getParent())
        path.insert (path.begin(), parent.indexOf (element));
    return path;
}

// A seeded sweep: random elements of the rich state copied many times (as often as 16 MB of their
// text holds, at most 20,000 times: one that holds copies already is copied the fewer times, one of
// more than 16 MB not at all, so that a case never holds more than six times 16 MB of copies) and
// random attributes set to values beyond any range. Every case saves nothing beyond the bounds, and
// no more than twice the plain state and what the bounds let its copies bring (a bounded element's
// copies up to its bound; an element found by its place or type brings none); the save restores to
// itself, in a fresh instance as in the used one. A count (stateBounds::counts) given a value beyond
// its bound also brings the default records it fills places with: as many as the same count at its
// bound brings to the plain state. LUMIVAREX_STATE_SWEEP_CASES sets how many, from the seed
// LUMIVAREX_STATE_SWEEP_SEED (a failure names its seed).
TEST_F (StateBoundsTest, ASeededSweepOfDuplicatedElementsAndHostileValuesKeepsEverySaveBoundedAndFixed)
{
    const int cases = (int) platform::readEnvironmentNumber ("LUMIVAREX_STATE_SWEEP_CASES", 24, 1, 1 << 20);
    const int first = (int) platform::readEnvironmentNumber ("LUMIVAREX_STATE_SWEEP_SEED", 1, 0, std::numeric_limits<int>::max());
    std::vector<juce::ValueTree> elements;
    std::function<void (const juce::ValueTree&)> collect = [&] (const juce::ValueTree& t)
    {
        for (const auto& c : t)
        {
            elements.push_back (c);
            collect (c);
        }
    };
    const char* hostile[] = { "1e30", "-1e30", "nan", "inf", "-0", "99999999999999999999", "", "x",
                              "2147483648", "-2147483649", "0.5e-40", "65536", "-1" };
    for (int seed = first; seed < first + cases; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        std::mt19937 random ((unsigned) seed);
        auto widened = state.createCopy();
        elements.clear();
        collect (widened);
        const auto pick = [&] (size_t n) { return (size_t) std::uniform_int_distribution<size_t> (0, n - 1) (random); };
        size_t allowed = 2 * plain.getSize();
        for (int k = 0; k < 6; ++k)
        {
            auto element = elements[pick (elements.size())];
            auto parent = element.getParent();
            if (! parent.isValid())
                continue;
            const auto bytes = std::max<size_t> (1, element.toXmlString().getNumBytesAsUTF8());
            const int copies = (int) std::min<size_t> ((size_t { 16 } << 20) / bytes, 20000);
            for (int i = 0; i < copies; ++i)
                parent.appendChild (element.createCopy(), nullptr);
            if (const auto* bound = boundOf (parent, element))
                allowed += (size_t) std::min (copies, bound->most) * bytes;
        }
        for (int k = 0; k < 40; ++k)
        {
            auto element = elements[pick (elements.size())];
            if (element.getNumProperties() == 0)
                continue;
            const auto name = element.getPropertyName ((int) pick ((size_t) element.getNumProperties()));
            if (name.toString() == "id" || name.toString() == "uuid")
                continue;
            element.setProperty (name, hostile[pick (std::size (hostile))], nullptr);
            if (const auto* count = countOf (element, name))
            {
                const auto atBound = state.createCopy();
                auto counted = atBound;
                for (const int place : pathOf (element))
                    counted = counted.getChild (place);
                counted.setProperty (name, count->most, nullptr);
                restore (*rig, makeStateBlock (atBound));
                allowed += (size_t) std::max<juce::int64> (0, (juce::int64) save (*rig).getSize() - (juce::int64) plain.getSize());
            }
        }
        const auto block = makeStateBlock (widened);
        const auto r = restoreSaveTwice (*rig, block);
        EXPECT_EQ (describeBoundExcess (treeOf (r.first)), juce::String());
        EXPECT_LE (r.first.getSize(), allowed);
        expectSameState (r.first, r.second, "seed " + juce::String (seed));

        // A host opening the saved project in a new instance, as the used one opened it for the
        // second save (the first may carry ids the restore made up for copies, which differ).
        test::ProcessorRig fresh;
        restore (*fresh, r.first);
        expectSameState (r.second, save (*fresh), "a fresh instance");
    }
}

// Groups a state carries are added to the person's library only while it stays within what the
// library reads back: however many states bring however long groups, the library is read at the
// next start with the person's own group in it.
TEST (StateBoundsGroups, GroupsCarriedByStatesNeverMakeThePersonsLibraryUnreadable)
{
    test::clearTestHome();
    test::ProcessorRig rig;
    auto& library = rig->model().groupLibrary;
    GroupMemberDef own;
    own.localId = "a";
    own.type = "Gain";
    const auto ownId = library.createGroupDefinition ("Mine", 200.0f, 100.0f, { own }, {});
    ASSERT_TRUE (ownId.isNotEmpty());

    // Two projects carrying 64 groups with names of 300,000 characters (once 19 MB of library), then
    // one carrying 64 groups of 1,024 members each.
    const auto longName = juce::String::repeatedString ("n", 300000);
    for (int s = 0; s < 3; ++s)
    {
        auto state = test::richState();
        auto layout = state.getChildWithName (stateIds::graphLayout);
        for (int g = 0; g < 64; ++g)
        {
            GroupDefinition carried;
            carried.id = "carried-" + juce::String (s) + "-" + juce::String (g);
            carried.name = longName;
            for (int m = 0; m < (s < 2 ? 1 : stateBounds::groupMembers); ++m)
            {
                GroupMemberDef member;
                member.localId = "m" + juce::String (m);
                member.name = juce::String::repeatedString ("n", stateBounds::nameChars);
                member.type = "Gain";
                carried.members.push_back (member);
            }
            layout.appendChild (writeGroupDef (carried), nullptr);
        }
        restore (*rig, makeStateBlock (state));
        EXPECT_LE (library.getFile().getSize(), stateBounds::libraryBytes) << s;
    }

    const auto file = library.getFile();
    EXPECT_LE (file.getSize(), stateBounds::libraryBytes);
    GroupLibrary reread (file);
    reread.loadGroupLibrary();
    ASSERT_TRUE (reread.findGroupDefinition (ownId).has_value());
    EXPECT_GT (reread.size(), 1u);
    for (const auto& g : reread.getDefinitions())
        EXPECT_LE (g.name.length(), stateBounds::nameChars);
}

// A library grown past the size restores keep it in (by an older version, or by hand) is still read:
// the person's groups are there.
TEST (StateBoundsGroups, ALibraryLargerThanItsBoundIsStillRead)
{
    const auto file = test::getTestHome().getNonexistentChildFile ("groups", ".json");
    GroupDefinition big;
    big.name = "Big";
    for (int m = 0; m < 1024; ++m)
    {
        GroupMemberDef member;
        member.localId = "m" + juce::String (m);
        member.name = juce::String::repeatedString ("n", 120);
        member.type = "Gain";
        big.members.push_back (member);
    }
    big.id = "groupdef-0";
    const auto one = (juce::int64) writeGroupDef (big).toXmlString().getNumBytesAsUTF8();
    juce::ValueTree root ("Groups");
    for (int g = 0; g < (int) ((stateBounds::libraryBytes + (4 << 20)) / one) + 1; ++g)
    {
        big.id = "groupdef-" + juce::String (g);
        root.appendChild (writeGroupDef (big), nullptr);
    }
    ASSERT_TRUE (file.replaceWithText (root.toXmlString()));
    ASSERT_GT (file.getSize(), stateBounds::libraryBytes);
    GroupLibrary library (file);
    library.loadGroupLibrary();
    EXPECT_EQ ((int) library.size(), root.getNumChildren());
    file.deleteFile();
}
} // namespace
} // namespace lumivarex

// Two instances of the built bundle in one host, one HOME, their editors' pages played by the test
// with the page's own messages: seeded saves and deletes of groups on either page and restores of
// projects carrying groups into either instance, in any order, leave every group saved and not
// deleted in the library file, once, and none deleted. LUMIVAREX_SHARED_GROUP_BUNDLE_STEPS sets how
// many steps, LUMIVAREX_SHARED_GROUP_SEED the seed.

#include "library/GroupLibrary.h"
#include "library/NodeGroupTree.h"
#include "library/StateTree.h"
#include "platform/Environment.h"
#include "support/JsonInspection.h"
#include "support/ScreenSupport.h"
#include "support/TestEnvironment.h"
#include "support/Vst3Host.h"
#include "support/Vst3PageRelay.h"

#include <limits>
#include <gtest/gtest.h>

#include <random>
#include <set>

#ifdef LUMIVAREX_VST3_BUNDLE

namespace lumivarex
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

// The range asked for, 0 to the largest int, is what lets the result be narrowed to int, and the
// seed be cast to unsigned from there.
int environmentNumber (const char* name, int fallback)
{
    return (int) platform::readEnvironmentNumber (name, fallback, 0, std::numeric_limits<int>::max());
}

// The instance's state with groups added to it, as a project saved elsewhere carries them.
juce::MemoryBlock stateCarrying (juce::AudioPluginInstance& instance, const juce::StringArray& ids)
{
    // The host's wrapping is taken off and the plug-in's own state parsed into a tree; after the
    // edit both steps are undone in reverse order.
    juce::MemoryBlock hosted;
    instance.getStateInformation (hosted);
    const auto own = test::pluginStateFromHosted (hosted);
    auto state = parseStateBlock (own.getData(), (int) own.getSize());
    // A ValueTree is a handle to shared data, so children appended to `layout` show up in `state`.
    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    auto layout = state.getChildWithName (stateIds::graphLayout);
    EXPECT_TRUE (layout.isValid()) << "the hosted state carries no graph layout";
    for (const auto& id : ids)
    {
        // The caller chooses the id, so a restore can bring a brand new group or one the library
        // has already met.
        GroupDefinition g;
        g.id = id;
        g.name = "Carried";
        GroupMemberDef m;
        m.localId = "m";
        m.type = "Gain";
        g.members.push_back (m);
        layout.appendChild (writeGroupDef (g), nullptr);
    }
    return test::asHostedState (makeStateBlock (state));
}

// `expected` is the test's model of the library: each step changes it alongside the bundle, and
// the file is compared with it at the end.
TEST (Vst3SharedLibrary, TwoInstancesOfTheBundleKeepEveryGroupOfOneLibrary)
{
    LUMIVAREX_REQUIRE_WINDOWS();
    test::clearTestHome();
    test::Vst3PageRelay relay ("SharedLibrary", juce::File (LUMIVAREX_VST3_BUNDLE));
    test::Vst3Host host;
    // Declared after the relay and the host, pages last, so even when an ASSERT returns early the
    // pages go first, then the instances, then what they were loaded through.
    std::unique_ptr<juce::AudioPluginInstance> instances[2];
    std::unique_ptr<test::Vst3PageRelay::Page> pages[2];
    for (int i = 0; i < 2; ++i)
    {
        instances[i] = host.load (relay.bundle().getFullPathName(), rate, blockSize);
        ASSERT_NE (instances[i], nullptr);
        instances[i]->prepareToPlay (rate, blockSize);
        pages[i] = relay.open (*instances[i]);
        ASSERT_NE (pages[i], nullptr);
    }

    const int steps = environmentNumber ("LUMIVAREX_SHARED_GROUP_BUNDLE_STEPS", 40);
    const auto seed = (uint32_t) environmentNumber ("LUMIVAREX_SHARED_GROUP_SEED", 9500);
    // Raw draws with % are used because the standard fixes mt19937's sequence, while its
    // distributions may differ between libraries.
    std::mt19937 random (seed);
    std::set<juce::String> expected;
    // Deleted ids stay in here, so later steps can delete them again or carry them back. Ids first
    // seen in a restore are not added.
    std::vector<juce::String> everSaved;
    for (int step = 0; step < steps; ++step)
    {
        const int i = (int) (random() % 2);
        auto& page = *pages[i];
        // 0 to 44 saves, 45 to 74 deletes, 75 to 99 restores.
        const auto pick = random() % 100;
        SCOPED_TRACE ("seed " + juce::String (seed) + ", step " + juce::String (step));
        if (pick < 45)
        {
            const auto reply = page.call ("groupSave", R"({"name": "G)" + juce::String (step)
                                                           + R"(", "boundsW": 100, "boundsH": 50, "members": [
                {"kind": "osc", "localId": "o", "nodeId": "osc-0", "dx": 0, "dy": 0}]})");
            const auto id = reply["data"]["groupId"].toString();
            ASSERT_TRUE (id.isNotEmpty()) << test::oneLineJson (reply);
            expected.insert (id);
            everSaved.push_back (id);
        }
        else if (pick < 75)
        {
            // A group this page lists, or (as a page with an older list would) any group saved.
            const auto listed = page.call ("groupList")["data"]["groups"];
            juce::String id;
            // Three times in four a listed group is taken; otherwise, or with an empty list, any
            // id from `everSaved`, perhaps one already deleted.
            if (listed.size() > 0 && random() % 4 != 0)
                id = listed[(int) (random() % (unsigned) listed.size())]["id"].toString();
            else if (! everSaved.empty())
                id = everSaved[random() % everSaved.size()];
            // Nothing to delete yet; the step still counts towards `steps`.
            if (id.isEmpty())
                continue;
            const auto reply = page.call ("groupDelete", "{\"groupId\": \"" + id + "\"}");
            // Deleting a group that is already gone must be answered with ok too; the erase below
            // then changes nothing.
            ASSERT_TRUE ((bool) reply.getProperty ("ok", false)) << test::oneLineJson (reply);
            expected.erase (id);
        }
        else
        {
            // Seed and step make this id new in every restore.
            juce::StringArray carried { "carried-" + juce::String (seed) + "-" + juce::String (step) };
            // The second id may belong to a deleted group, which the restore is then expected to
            // bring back, or to a kept one, which must not end up in the file twice.
            if (! everSaved.empty() && random() % 2 == 0)
                carried.add (everSaved[random() % everSaved.size()]);
            const auto block = stateCarrying (*instances[i], carried);
            instances[i]->setStateInformation (block.getData(), (int) block.getSize());
            for (const auto& id : carried)
                expected.insert (id);
        }
    }

    // A separate library object reads the file while both instances are still open, so the result
    // rests on what they have written, not on what they hold in memory.
    GroupLibrary file;
    file.loadGroupLibrary();
    // A multiset keeps repeated ids visible. With a and b expected and b, c, c on disk, `lost` is
    // 1 (a), `back` is 2 (both copies of c), and 3 entries against 2 distinct ids fail the last
    // check.
    std::multiset<juce::String> onDisk;
    for (const auto& g : file.getDefinitions())
        onDisk.insert (g.id);
    int lost = 0, back = 0;
    for (const auto& id : expected)
        lost += onDisk.count (id) == 0 ? 1 : 0;
    for (const auto& id : onDisk)
        back += expected.count (id) == 0 ? 1 : 0;
    EXPECT_EQ (lost, 0) << "of " << expected.size() << " groups saved and not deleted, in " << steps << " steps from seed " << seed;
    EXPECT_EQ (back, 0) << "groups deleted are back";
    EXPECT_EQ (onDisk.size(), std::set<juce::String> (onDisk.begin(), onDisk.end()).size()) << "a group is in the file twice";
    std::cout << steps << " steps from seed " << seed << ": " << expected.size() << " groups kept, " << lost << " lost, " << back
              << " back; the file holds " << onDisk.size() << "\n";

    for (int i = 0; i < 2; ++i)
    {
        // The page is closed while its instance is still alive and prepared.
        pages[i].reset();
        instances[i]->releaseResources();
    }
}
} // namespace
} // namespace lumivarex

#endif

// Several instances of the synthesizer keep one group library: two in one project, or two hosts. In
// whatever order their saves, deletes and restores come, every group saved and not deleted is in
// the file at the end, once, and every group deleted is gone.
//
// Each sequence is made from its own seed. LUMIVAREX_SHARED_GROUP_SEQUENCES sets how many run in one
// process (the suite runs a few hundred), LUMIVAREX_SHARED_GROUP_ROUNDS how many rounds of separate
// processes, LUMIVAREX_SHARED_GROUP_SEED the first seed: a failure names its seed.

#include "library/GroupLibrary.h"
#include "platform/Environment.h"
#include "support/PluginTestSupport.h"
#include "support/TestEnvironment.h"

#include <limits>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>

namespace lumivarex
{
namespace
{
int environmentNumber (const char* name, int fallback)
{
    return (int) platform::readEnvironmentNumber (name, fallback, 0, std::numeric_limits<int>::max());
}

GroupDefinition carriedGroup (const juce::String& id)
{
    GroupDefinition g;
    g.id = id;
    g.name = "Carried " + id;
    GroupMemberDef member;
    member.localId = "m";
    member.type = "Gain";
    g.members.push_back (member);
    return g;
}

std::vector<juce::String> idsOnDisk (const juce::File& file)
{
    GroupLibrary reread (file);
    reread.loadGroupLibrary();
    std::vector<juce::String> ids;
    for (const auto& g : reread.getDefinitions())
        ids.push_back (g.id);
    return ids;
}

// What the file must hold when the changes were made one after another in this order.
struct ExpectedLibrary
{
    std::set<juce::String> ids;

    void saved (const juce::String& id) { ids.insert (id); }
    void deleted (const juce::String& id) { ids.erase (id); }
    void restored (const std::vector<GroupDefinition>& groups)
    {
        for (const auto& g : groups)
            ids.insert (g.id);
    }
};

// One seeded sequence of changes by 2 to 4 instances in this process, each with its own library
// object read at its start, as a processor reads it; an instance may also start again. Deletes take
// a group the instance lists (what its page shows), sometimes one another instance saved since.
// Answers what went wrong, or nothing.
juce::String runSequenceInOneProcess (uint32_t seed, int steps)
{
    test::clearTestHome();
    std::mt19937 random (seed);
    const int count = 2 + (int) (random() % 3);
    std::vector<std::unique_ptr<GroupLibrary>> instances;
    const auto start = [&] (int i)
    {
        instances[(size_t) i] = std::make_unique<GroupLibrary>();
        instances[(size_t) i]->loadGroupLibrary();
    };
    instances.resize ((size_t) count);
    for (int i = 0; i < count; ++i)
        start (i);

    ExpectedLibrary expected;
    std::vector<juce::String> everSaved;
    juce::String log;
    for (int step = 0; step < steps; ++step)
    {
        const int i = (int) (random() % (unsigned) count);
        auto& library = *instances[(size_t) i];
        const auto pick = random() % 100;
        if (pick < 45)
        {
            const auto id = library.createGroupDefinition ("G" + juce::String (step), 100.0f, 50.0f, {}, {});
            if (id.isEmpty())
                return "seed " + juce::String (seed) + ": a save was refused";
            expected.saved (id);
            everSaved.push_back (id);
            log << " " << i << ":save";
        }
        else if (pick < 75)
        {
            // What this instance lists, or (as a page with an older list would) any group ever saved.
            const auto listed = library.getDefinitions();
            juce::String id;
            if (! listed.empty() && random() % 4 != 0)
                id = listed[random() % listed.size()].id;
            else if (! everSaved.empty())
                id = everSaved[random() % everSaved.size()];
            if (id.isEmpty())
                continue;
            library.deleteGroupDefinition (id);
            expected.deleted (id);
            log << " " << i << ":delete";
        }
        else if (pick < 95)
        {
            // A project carrying new groups and, sometimes, one of the library's own.
            std::vector<GroupDefinition> carried;
            const int fresh = 1 + (int) (random() % 3);
            for (int k = 0; k < fresh; ++k)
                carried.push_back (carriedGroup ("carried-" + juce::String (seed) + "-" + juce::String (step) + "-" + juce::String (k)));
            if (! everSaved.empty() && random() % 2 == 0)
                carried.push_back (carriedGroup (everSaved[random() % everSaved.size()]));
            // A group carried again is added again only when it is not in the library.
            std::vector<GroupDefinition> added;
            for (const auto& g : carried)
                if (expected.ids.count (g.id) == 0)
                    added.push_back (g);
            library.addRestoredGroupDefinitions (carried);
            expected.restored (added);
            log << " " << i << ":restore";
        }
        else
        {
            start (i);
            log << " " << i << ":start";
        }
    }

    const auto ids = idsOnDisk (GroupLibrary::groupLibraryPath());
    const std::set<juce::String> onDisk (ids.begin(), ids.end());
    juce::String problems;
    if (onDisk.size() != ids.size())
        problems << " the file holds a group twice;";
    for (const auto& id : expected.ids)
        if (onDisk.count (id) == 0)
            problems << " " << id << " saved and not deleted is gone;";
    for (const auto& id : onDisk)
        if (expected.ids.count (id) == 0)
            problems << " " << id << " deleted is back;";
    if (problems.isEmpty())
        return {};
    return "seed " + juce::String (seed) + " (" + juce::String (count) + " instances," + log + "):" + problems;
}

TEST (SharedGroupLibrary, RandomChangesOfSeveralInstancesInOneProcessKeepEveryGroup)
{
    const int sequences = environmentNumber ("LUMIVAREX_SHARED_GROUP_SEQUENCES", 300);
    const auto first = (uint32_t) environmentNumber ("LUMIVAREX_SHARED_GROUP_SEED", 9500);
    int failed = 0;
    for (int k = 0; k < sequences; ++k)
    {
        const auto problem = runSequenceInOneProcess (first + (uint32_t) k, 40);
        if (problem.isNotEmpty() && ++failed <= 5)
            ADD_FAILURE() << problem;
    }
    EXPECT_EQ (failed, 0) << "of " << sequences << " sequences from seed " << first;
    std::cout << sequences << " sequences from seed " << first << ", " << failed << " lost or brought back a group\n";
    test::clearTestHome();
}

//==============================================================================
// The same in separate processes started from this program, all in one HOME and running at once.
// Each process saves, deletes and restores groups of its own (so what the file must hold does not
// depend on how their steps interleave) and writes down what it saved and deleted.

constexpr const char* childRole = "LUMIVAREX_SHARED_GROUP_CHILD";

void runChildShare()
{
    const auto seed = (uint32_t) environmentNumber ("LUMIVAREX_SHARED_GROUP_CHILD_SEED", 0);
    const auto index = environmentNumber ("LUMIVAREX_SHARED_GROUP_CHILD_INDEX", 0);
    const int steps = environmentNumber ("LUMIVAREX_SHARED_GROUP_CHILD_STEPS", 30);
    std::mt19937 random (seed * 7919u + (uint32_t) index);
    auto library = std::make_unique<GroupLibrary>();
    library->loadGroupLibrary();

    std::vector<juce::String> kept;
    juce::StringArray gone;
    const auto tag = juce::String (seed) + "-" + juce::String (index) + "-";
    for (int step = 0; step < steps; ++step)
    {
        const auto pick = random() % 100;
        if (pick < 45)
        {
            const auto id = library->createGroupDefinition ("P" + tag + juce::String (step), 10.0f, 10.0f, {}, {});
            ASSERT_TRUE (id.isNotEmpty()) << "a save was refused";
            kept.push_back (id);
        }
        else if (pick < 70 && ! kept.empty())
        {
            const auto at = random() % kept.size();
            ASSERT_TRUE (library->deleteGroupDefinition (kept[at]).wasOk());
            gone.add (kept[at]);
            kept.erase (kept.begin() + (long) at);
        }
        else if (pick < 92)
        {
            std::vector<GroupDefinition> carried { carriedGroup ("carried-" + tag + juce::String (step)) };
            if (! kept.empty())
                carried.push_back (carriedGroup (kept[random() % kept.size()]));
            library->addRestoredGroupDefinitions (carried);
            kept.push_back (carried.front().id);
        }
        else
        {
            library = std::make_unique<GroupLibrary>();
            library->loadGroupLibrary();
        }
    }

    juce::StringArray lines;
    for (const auto& id : kept)
        lines.add ("keep " + id);
    for (const auto& id : gone)
        lines.add ("gone " + id);
    ASSERT_TRUE (test::getTestHome().getChildFile ("journal-" + tag + ".txt").replaceWithText (lines.joinIntoString ("\n")));
}

TEST (SharedGroupLibrary, RandomChangesOfSeveralProcessesSharingOneHomeKeepEveryGroup)
{
    if (juce::SystemStats::getEnvironmentVariable (childRole, {}) == "1")
    {
        runChildShare();
        return;
    }

    const int rounds = environmentNumber ("LUMIVAREX_SHARED_GROUP_ROUNDS", 10);
    const auto first = (uint32_t) environmentNumber ("LUMIVAREX_SHARED_GROUP_SEED", 9500);
    for (int round = 0; round < rounds; ++round)
    {
        const auto seed = first + (uint32_t) round;
        SCOPED_TRACE ("seed " + juce::String (seed));
        test::clearTestHome();
        const int count = 2 + (int) (seed % 3);
        std::vector<std::unique_ptr<juce::ChildProcess>> children;
        for (int c = 0; c < count; ++c)
        {
            auto child = test::startCurrentTestSharingHome ({ { childRole, "1" },
                                                              { "LUMIVAREX_SHARED_GROUP_CHILD_SEED", juce::String (seed) },
                                                              { "LUMIVAREX_SHARED_GROUP_CHILD_INDEX", juce::String (c) } });
            ASSERT_NE (child, nullptr);
            children.push_back (std::move (child));
        }
        for (auto& child : children)
        {
            const auto output = child->readAllProcessOutput();
            EXPECT_EQ (child->getExitCode(), 0u) << output;
            EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        }

        std::set<juce::String> keep, gone;
        for (const auto& journal : test::getTestHome().findChildFiles (juce::File::findFiles, false, "journal-*.txt"))
        {
            juce::StringArray lines;
            journal.readLines (lines);
            for (const auto& line : lines)
                (line.startsWith ("keep ") ? keep : gone).insert (line.fromFirstOccurrenceOf (" ", false, false));
        }
        ASSERT_EQ (test::getTestHome().getNumberOfChildFiles (juce::File::findFiles, "journal-*.txt"), count);

        const auto ids = idsOnDisk (GroupLibrary::groupLibraryPath());
        const std::set<juce::String> onDisk (ids.begin(), ids.end());
        EXPECT_EQ (onDisk.size(), ids.size()) << "a group is in the file twice";
        int lost = 0, back = 0;
        for (const auto& id : keep)
            lost += onDisk.count (id) == 0 ? 1 : 0;
        for (const auto& id : gone)
            back += onDisk.count (id) != 0 ? 1 : 0;
        EXPECT_EQ (lost, 0) << "of " << keep.size() << " groups saved and not deleted by " << count << " processes";
        EXPECT_EQ (back, 0) << "of " << gone.size() << " groups deleted";
        std::cout << "seed " << seed << ": " << count << " processes, " << keep.size() << " groups kept, " << gone.size()
                  << " deleted; " << lost << " lost, " << back << " back\n";
    }
    test::clearTestHome();
}
} // namespace
} // namespace lumivarex

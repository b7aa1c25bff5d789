// Several instances of the synthesizer keep one preset library: two in one project, or two hosts.
// A save chooses its file against the library as it is and never replaces a preset it was not
// asked to: every save answered ok is in the library with its own content.
//
// LUMIVAREX_SHARED_PRESET_ROUNDS sets how many rounds the processes run, LUMIVAREX_SHARED_PRESET_SEED
// the first seed of the random sweep, LUMIVAREX_SHARED_PRESET_SWEEPS how many sweeps: a failure
// names its seed.

#include "library/PresetTestSupport.h"
#include "platform/Environment.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace lumivarex::test
{
namespace
{
int environmentNumber (const char* name, int fallback)
{
    return (int) platform::readEnvironmentNumber (name, fallback, 0, std::numeric_limits<int>::max());
}

juce::String quoted (const juce::String& text)
{
    return juce::JSON::toString (text);
}

int64_t idIn (const juce::var& reply, const char* key)
{
    return (juce::int64) reply.getProperty ("data", {}).getProperty (key, -1);
}

// Two instances in one process, without any race: the second, whose page never listed the first's
// "Pad", does not replace it by saving under its name; once its page lists it, the page's question
// was asked about it, and the save replaces it.
TEST (SharedPresetLibrary, ASaveReplacesOnlyAPresetThePageWasShown)
{
    struct Two : FreshHome
    {
        FunctionPage a, b;
    } two;
    const auto padId = idIn (two.a.call ("presetSave", "{\"name\": \"Pad\", \"author\": \"A\"}"), "presetId");
    ASSERT_GT (padId, 0);

    const auto unasked = two.b.call ("presetSave", "{\"name\": \"Pad\", \"author\": \"B\"}");
    EXPECT_FALSE (isOkReply (unasked)) << oneLineJson (unasked);
    EXPECT_TRUE (replyError (unasked).startsWith ("name is taken: ")) << oneLineJson (unasked);
    EXPECT_EQ (metadataOf (presetFile ("Pad"), "author").toString(), "A");

    // The refusal's refresh brought the page the list holding "Pad": asked against it, it replaces.
    const auto asked = two.b.call ("presetSave", "{\"name\": \"Pad\", \"author\": \"B\"}");
    ASSERT_TRUE (isOkReply (asked)) << oneLineJson (asked);
    EXPECT_EQ (idIn (asked, "presetId"), padId);
    EXPECT_EQ (metadataOf (presetFile ("Pad"), "author").toString(), "B");
}

//==============================================================================
// Processes of their own on one HOME. Each round both meet at a barrier (files in the HOME), then
// call at once; each writes what was answered ok to its journal.
constexpr const char* childRole = "LUMIVAREX_SHARED_PRESET_CHILD";

void meet (const juce::String& barrier, int index, int count)
{
    const auto folder = getTestHome().getChildFile ("barriers");
    folder.createDirectory();
    folder.getChildFile (barrier + "-" + juce::String (index)).create();
    // Waits for the other process, not for time: the limit only ends a run whose partner died.
    for (int waited = 0; waited < 60000; ++waited)
    {
        if (folder.getNumberOfChildFiles (juce::File::findFiles, barrier + "-*") >= count)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    FAIL() << "the other process never reached " << barrier;
}

// One call of a seeded sweep: a save (a name shared with the other process, one of its own or
// none), a duplicate of a preset it made, a rename, a delete or an overwrite of one of its own.
struct Journal
{
    std::map<int64_t, juce::String> kept;   // id -> the author its file must hold
    std::set<int64_t> gone;
    int calls = 0, ok = 0;
};

void runChild (int index, int count)
{
    const auto seed = (uint32_t) environmentNumber ("LUMIVAREX_SHARED_PRESET_CHILD_SEED", 0);
    const int rounds = environmentNumber ("LUMIVAREX_SHARED_PRESET_ROUNDS", 20);
    std::mt19937 random (seed * 7919u + (uint32_t) index);
    std::mt19937 shared (seed);   // the same in every process: the names they share
    FunctionPage page;
    Journal journal;

    const auto author = [index] (int round, int step) { return "c" + juce::String (index) + "-" + juce::String (round) + "-" + juce::String (step); };
    for (int round = 0; round < rounds; ++round)
    {
        const auto sharedPick = shared() % 4;
        for (int step = 0; step < 2; ++step)
        {
            meet ("r" + juce::String (round) + "s" + juce::String (step), index, count);
            const auto mine = author (round, step);
            const auto pick = step == 0 ? sharedPick : random() % 6;
            juce::var reply;
            int64_t made = -1;
            ++journal.calls;
            if (pick == 0 || pick == 1)
            {
                // Names that differ but whose files are one ("cK/x", "cK:x", "cK*x"), or none: the
                // function's own. (One name saved by two would be a replacement a page may ask for.)
                const auto name = pick == 0 ? "c" + juce::String (round) + juce::String::charToString ((juce::juce_wchar) "/:*?|"[index % 5]) + "x"
                                            : juce::String();
                reply = page.call ("presetSave", "{" + (name.isEmpty() ? juce::String() : "\"name\": " + quoted (name) + ", ")
                                                     + "\"author\": " + quoted (mine) + "}");
                made = idIn (reply, "presetId");
            }
            else if (pick == 2 && ! journal.kept.empty())
            {
                auto source = journal.kept.begin();
                std::advance (source, (long) (random() % journal.kept.size()));
                reply = page.call ("presetDuplicate", "{\"presetId\": " + juce::String (source->first) + "}");
                if (isOkReply (reply))
                {
                    journal.kept[idIn (reply, "newPresetId")] = source->second;
                    ++journal.ok;
                }
                continue;
            }
            else if (pick == 3 && ! journal.kept.empty())
            {
                auto target = journal.kept.begin();
                std::advance (target, (long) (random() % journal.kept.size()));
                reply = page.call ("presetRename", "{\"presetId\": " + juce::String (target->first) + ", \"newName\": "
                                                       + quoted ("r" + mine) + "}");
                journal.ok += isOkReply (reply) ? 1 : 0;
                continue;
            }
            else if (pick == 4 && ! journal.kept.empty())
            {
                auto target = journal.kept.begin();
                std::advance (target, (long) (random() % journal.kept.size()));
                reply = page.call ("presetDelete", "{\"presetId\": " + juce::String (target->first) + "}");
                if (isOkReply (reply))
                {
                    journal.gone.insert (target->first);
                    journal.kept.erase (target);
                    ++journal.ok;
                }
                continue;
            }
            else if (pick == 5 && ! journal.kept.empty())
            {
                auto target = journal.kept.begin();
                std::advance (target, (long) (random() % journal.kept.size()));
                reply = page.call ("presetSaveOverwrite", "{\"presetId\": " + juce::String (target->first) + "}");
                journal.ok += isOkReply (reply) ? 1 : 0;
                continue;
            }
            else
            {
                reply = page.call ("presetSave", "{\"name\": " + quoted ("own " + mine) + ", \"author\": " + quoted (mine) + "}");
                made = idIn (reply, "presetId");
            }
            if (isOkReply (reply))
            {
                ++journal.ok;
                EXPECT_GT (made, 0) << oneLineJson (reply);
                journal.kept[made] = mine;
            }
        }
    }

    juce::StringArray lines;
    lines.add ("calls " + juce::String (journal.calls) + " " + juce::String (journal.ok));
    for (const auto& [id, by] : journal.kept)
        lines.add ("keep " + juce::String (id) + " " + by);
    for (const auto id : journal.gone)
        lines.add ("gone " + juce::String (id));
    ASSERT_TRUE (getTestHome().getChildFile ("journal-" + juce::String (index) + ".txt").replaceWithText (lines.joinIntoString ("\n")));
}

// What the processes' journals say against the library as it is: presets answered ok and not
// deleted that are not there, or whose file holds another save's content, and deleted ones back.
struct Tally
{
    int lost = 0, foreign = 0, back = 0, calls = 0, ok = 0, kept = 0, reused = 0;
    bool complete = true;
};

Tally tallyJournals (int count)
{
    Tally t;
    std::set<juce::String> keptIds, goneIds;
    for (int c = 0; c < count; ++c)
    {
        juce::StringArray lines;
        getTestHome().getChildFile ("journal-" + juce::String (c) + ".txt").readLines (lines);
        t.complete = t.complete && ! lines.isEmpty();
        for (const auto& line : lines)
        {
            const auto words = juce::StringArray::fromTokens (line, " ", "");
            if (words[0] == "calls")
            {
                t.calls += words[1].getIntValue();
                t.ok += words[2].getIntValue();
            }
            else if (words[0] == "keep")
            {
                ++t.kept;
                keptIds.insert (words[1]);
                const auto path = queryText ("SELECT file_path FROM presets WHERE id = " + words[1]);
                if (path.isEmpty() || ! juce::File (path).existsAsFile())
                    ++t.lost;
                else if (metadataOf (juce::File (path), "author").toString() != words[2])
                    ++t.foreign;
            }
            else if (words[0] == "gone")
            {
                goneIds.insert (words[1]);
                t.back += queryInt ("SELECT COUNT(*) FROM presets WHERE id = " + words[1]) > 0 ? 1 : 0;
            }
        }
    }
    // An id deleted by one process was handed to no later preset of another.
    for (const auto& id : goneIds)
        t.reused += keptIds.count (id) > 0 ? 1 : 0;
    return t;
}

TEST (SharedPresetLibrary, SavesOfSeveralProcessesAtOnceKeepEveryPresetAnsweredOk)
{
    if (juce::SystemStats::getEnvironmentVariable (childRole, {}).isNotEmpty())
    {
        runChild (environmentNumber (childRole, 0) - 1, environmentNumber ("LUMIVAREX_SHARED_PRESET_CHILD_COUNT", 2));
        return;
    }

    const int sweeps = environmentNumber ("LUMIVAREX_SHARED_PRESET_SWEEPS", 2);
    const auto first = (uint32_t) environmentNumber ("LUMIVAREX_SHARED_PRESET_SEED", 7300);
    int totalCalls = 0, totalOk = 0, totalKept = 0;
    for (int sweep = 0; sweep < sweeps; ++sweep)
    {
        const auto seed = first + (uint32_t) sweep;
        SCOPED_TRACE ("seed " + juce::String (seed));
        clearTestHome();
        const int count = 2 + (int) (seed % 2);
        std::vector<std::unique_ptr<juce::ChildProcess>> children;
        for (int c = 0; c < count; ++c)
        {
            auto child = startCurrentTestSharingHome ({ { childRole, juce::String (c + 1) },
                                                        { "LUMIVAREX_SHARED_PRESET_CHILD_SEED", juce::String (seed) },
                                                        { "LUMIVAREX_SHARED_PRESET_CHILD_COUNT", juce::String (count) } });
            ASSERT_NE (child, nullptr);
            children.push_back (std::move (child));
        }
        for (auto& child : children)
        {
            const auto output = child->readAllProcessOutput();
            EXPECT_EQ (child->getExitCode(), 0u) << output;
            EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        }

        // Every preset a process was answered ok for and did not delete is there, once, with the
        // content of its own save; none a process deleted came back.
        const auto [lost, foreign, back, calls, ok, kept, reused, complete] = tallyJournals (count);
        EXPECT_TRUE (complete) << "a process left no journal";
        EXPECT_EQ (lost, 0) << "of " << kept << " presets answered ok and not deleted";
        EXPECT_EQ (foreign, 0) << "presets whose file another save replaced, of " << kept;
        EXPECT_EQ (back, 0);
        EXPECT_EQ (reused, 0) << "ids of deleted presets named later ones";
        EXPECT_EQ (queryInt ("SELECT COUNT(*) FROM presets"), queryInt ("SELECT COUNT(DISTINCT file_path) FROM presets"));
        std::cout << "seed " << seed << ": " << count << " processes, " << calls << " calls, " << ok << " ok, " << kept
                  << " presets kept; " << lost << " lost, " << foreign << " replaced, " << back << " back\n";
        totalCalls += calls;
        totalOk += ok;
        totalKept += kept;
    }
    std::cout << sweeps << " sweeps from seed " << first << ": " << totalCalls << " calls, " << totalOk << " ok, " << totalKept
              << " presets kept\n";
    clearTestHome();
}
} // namespace
} // namespace lumivarex::test

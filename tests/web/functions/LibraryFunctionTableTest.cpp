#include "support/LibraryPage.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
enum class Wrapper
{
    plain,
    refreshAll,
    refreshAllWithGraph,
};

struct LibraryFunction
{
    const char* name;
    Wrapper wrapper;
    bool needsArgs;   // answers "missing args" without an argument object
};

const LibraryFunction libraryFunctions[] {
    { "presetList", Wrapper::plain, false },
    { "presetLoad", Wrapper::refreshAllWithGraph, true },
    { "presetNew", Wrapper::refreshAllWithGraph, true },
    { "presetSave", Wrapper::refreshAll, true },
    { "presetSaveOverwrite", Wrapper::refreshAll, true },
    { "presetDuplicate", Wrapper::refreshAll, true },
    { "presetDelete", Wrapper::refreshAll, true },
    { "presetRename", Wrapper::refreshAll, true },
    { "bankCreate", Wrapper::refreshAll, true },
    { "bankRename", Wrapper::refreshAll, true },
    { "bankDelete", Wrapper::refreshAll, true },
    { "appInfo", Wrapper::plain, false },
    { "presetExportLpreset", Wrapper::plain, true },
    { "bankExportLpresets", Wrapper::plain, true },
    { "presetInstallFromLpreset", Wrapper::refreshAll, true },
    { "progressionsList", Wrapper::plain, false },
    { "progressionsCreate", Wrapper::plain, true },
    { "progressionsUpdate", Wrapper::plain, true },
    { "progressionsLoad", Wrapper::plain, true },
    { "progressionsRename", Wrapper::plain, true },
    { "progressionsDelete", Wrapper::plain, true },
    { "progressionsDuplicate", Wrapper::plain, true },
    { "progressionsGetLastOpen", Wrapper::plain, false },
    { "progressionsSetLastOpen", Wrapper::plain, true },
    { "groupList", Wrapper::plain, false },
    { "groupSave", Wrapper::refreshAllWithGraph, true },
    { "groupDelete", Wrapper::refreshAllWithGraph, true },
    { "groupInsert", Wrapper::refreshAllWithGraph, true },
    { "groupSetActive", Wrapper::refreshAllWithGraph, true },
};

// Called without arguments, each answers "missing args" or, when it reads none, succeeds; a Plain
// function answers alone, a refreshing one after the full refresh, with "state/graph" where its
// kind says so.
TEST (LibraryFunctionTable, EveryNameWithItsWrapperAndItsAnswerWithoutArguments)
{
    LibraryPage page;
    for (const auto& f : libraryFunctions)
    {
        SCOPED_TRACE (f.name);
        ASSERT_TRUE (page.page.hasFunction (f.name));
        page.page.clear();

        const auto reply = page.call (f.name, NativeArgs {});
        if (f.needsArgs)
            EXPECT_EQ (replyError (reply), "missing args");
        else
            EXPECT_TRUE (isOkReply (reply));

        const auto sequence = page.page.sequence();
        EXPECT_EQ (sequence[sequence.size() - 1], juce::String ("reply ") + f.name);
        if (f.wrapper == Wrapper::plain)
        {
            EXPECT_EQ (sequence.size(), 1);
            continue;
        }
        EXPECT_TRUE (sequence.contains ("event state/presets"));
        EXPECT_TRUE (sequence.contains ("event state/masterFx"));
        EXPECT_EQ (sequence.contains ("event state/graph"), f.wrapper == Wrapper::refreshAllWithGraph);
    }
}

// A name in any other letter case is not in the table.
TEST (LibraryFunctionTable, NamesAreCaseSensitive)
{
    LibraryPage page;
    for (const char* name : { "presetlist", "PresetSave", "groupinsert", "ProgressionsList", "appinfo" })
        EXPECT_FALSE (page.page.hasFunction (name)) << name;
}
} // namespace
} // namespace lumivarex::test

#include "support/LibraryPage.h"

#include <gtest/gtest.h>

#include <set>

namespace lumivarex::test
{
namespace
{
// The library functions that read no arguments; every other one needs its argument object.
const std::set<juce::String> readNoArguments { "presetList", "appInfo", "progressionsList", "progressionsGetLastOpen",
                                               "groupList" };

const char* const libraryFunctions[] {
    "presetList", "presetLoad", "presetNew", "presetSave", "presetSaveOverwrite", "presetDuplicate", "presetDelete",
    "presetRename", "bankCreate", "bankRename", "bankDelete", "appInfo", "presetExportLpreset", "bankExportLpresets",
    "presetInstallFromLpreset", "progressionsList", "progressionsCreate", "progressionsUpdate", "progressionsLoad",
    "progressionsRename", "progressionsDelete", "progressionsDuplicate", "progressionsGetLastOpen",
    "progressionsSetLastOpen", "groupList", "groupSave", "groupDelete", "groupInsert", "groupSetActive",
};

// Called without arguments, each answers "missing args" or, when it reads none, succeeds, and a
// refused call changes nothing the page would be told about.
TEST (LibraryFunctionTable, WithoutArgumentsEachAnswersMissingArgsOrReadsNone)
{
    LibraryPage page;
    for (const char* name : libraryFunctions)
    {
        SCOPED_TRACE (name);
        const auto reply = page.call (name, NativeArgs {});
        if (readNoArguments.count (name) != 0)
            EXPECT_TRUE (isOkReply (reply));
        else
            EXPECT_EQ (replyError (reply), "missing args");
    }
    EXPECT_EQ (page.data ("presetList").getProperty ("presets", {}).size(), 0);
    EXPECT_EQ (page.data ("progressionsList").getProperty ("progressions", {}).size(), 0);
    EXPECT_EQ (page.data ("groupList").getProperty ("groups", {}).size(), 0);
}
} // namespace
} // namespace lumivarex::test

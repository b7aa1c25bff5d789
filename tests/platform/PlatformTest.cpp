#include "platform/Environment.h"
#include "platform/UserFolders.h"
#include "support/LoggedLines.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
TEST (UserFolders, LiveUnderTheTestHome)
{
    const auto home = test::getTestHome();
    EXPECT_EQ (platform::getApplicationDataFolder(), home.getChildFile (".config/Lumivarex"));
    EXPECT_EQ (platform::getDocumentsFolder().getFileName(), "Lumivarex");
    EXPECT_TRUE (platform::getDocumentsFolder().isAChildOf (home));

    const auto file = platform::getApplicationDataFolder().getChildFile ("a/b/c.json");
    EXPECT_TRUE (platform::createParentFolders (file));
    EXPECT_TRUE (file.getParentDirectory().isDirectory());
}

TEST (Environment, FlagsAndTrimmedOne)
{
    struct Case
    {
        std::optional<std::string> value;
        bool flag;
        bool trimmedOne;
    };

    const Case cases[] = {
        { std::nullopt, false, false }, { "1", true, true },     { "true", true, false },
        { "TRUE", true, false },        { "tRuE", true, false }, { " 1 ", false, true },
        { "\t1\n", false, true },       { "0", false, false },   { "yes", false, false },
        { "", false, false },           { "11", false, false },
    };

    for (const auto& c : cases)
    {
        test::ScopedEnvironment env ("LUMIVAREX_TEST_FLAG", c.value);
        const auto shown = c.value.value_or ("<unset>");
        EXPECT_EQ (platform::isEnvironmentFlagOn ("LUMIVAREX_TEST_FLAG"), c.flag) << shown;
        EXPECT_EQ (platform::isEnvironmentTrimmedOne ("LUMIVAREX_TEST_FLAG"), c.trimmedOne) << shown;
    }
}

// An environment number is a whole number within its range, written as digits alone (a sign and
// white space around them allowed); anything else gives the default and one line that says so,
// where the framework's and the C library's readers took "1e9" for 1, "4096abc" for 4096 and a
// number past the range for whatever it wrapped to, each without a word.
TEST (Environment, NumbersAreWholeAndWithinTheirRangeOrTheDefaultIsSaidOnce)
{
    struct Case
    {
        std::optional<std::string> value;
        long long read;   // from the range 1 to 2^24, default 2048
        bool said;
    };
    const Case cases[] = {
        { std::nullopt, 2048, false },    { "", 2048, false },             { "  ", 2048, false },
        { "4096", 4096, false },          { " 4096\n", 4096, false },      { "+12", 12, false },
        { "1", 1, false },                { "16777216", 16777216, false }, { "004096", 4096, false },
        { "1e9", 2048, true },            { "17592186044416", 2048, true }, { "4096abc", 2048, true },
        { "0", 2048, true },              { "-5", 2048, true },             { "16777217", 2048, true },
        { "4096.0", 2048, true },         { "0x1000", 2048, true },         { "4 096", 2048, true },
        { "99999999999999999999", 2048, true }, { "\xc2\xa0" "4096", 2048, true },
    };
    int round = 0;
    for (const auto& c : cases)
    {
        // A variable of its own each time: a value is said once per process.
        const auto name = "LUMIVAREX_TEST_NUMBER_" + std::to_string (++round);
        const test::ScopedEnvironment env (name.c_str(), c.value);
        const auto shown = c.value.value_or ("<unset>");
        const test::LoggedLines log;
        EXPECT_EQ (platform::readEnvironmentNumber (name.c_str(), 2048, 1, 1 << 24), c.read) << shown;
        EXPECT_EQ (platform::readEnvironmentNumber (name.c_str(), 2048, 1, 1 << 24), c.read) << shown;
        const auto said = log.with (name);
        EXPECT_EQ (said.size(), c.said ? 1 : 0) << shown << ": " << said.joinIntoString ("\n");
        if (c.said && said.size() == 1)
        {
            EXPECT_TRUE (said[0].contains ("is not a whole number from 1 to 16777216; 2048 is used")) << said[0];
        }
    }
}
} // namespace
} // namespace lumivarex

#include "platform/Environment.h"
#include "platform/UserFolders.h"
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
} // namespace
} // namespace lumivarex

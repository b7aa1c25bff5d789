#include "platform/Environment.h"
#include "platform/TextReading.h"
#include "platform/UserFolders.h"
#include "support/FileSystemFaults.h"
#include "support/LoggedLines.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <thread>
#include <vector>
#include <atomic>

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

// Instances in several hosts make the same folders at once (the settings folder on a first run):
// one that another makes between looking and making is made, not a failure.
TEST (UserFolders, FoldersMadeByManyAtOnceAreMadeForEach)
{
    struct Maker
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
    };
    const Maker makers[] = {
        { "a file's parent folders", [] (const juce::File& f) { return platform::createParentFolders (f.getChildFile ("groups.json")); } },
        { "a folder", [] (const juce::File& f) { return platform::createFolder (f).wasOk(); } },
        { "a private folder", [] (const juce::File& f) { return platform::createPrivateFolder (f); } },
        // The framework's own, for what it makes inside (File::create, copyDirectoryTo).
        { "the framework's folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); } },
        { "the framework's file", [] (const juce::File& f) { return f.getChildFile ("made.txt").create().wasOk(); } },
    };
    constexpr int threads = 8, rounds = 100;
    for (const auto& maker : makers)
    {
        std::atomic<int> missing { 0 };
        const int failures = test::failuresOfMakersAtOnce (threads, rounds, [&] (const juce::File& folder, int)
        {
            const bool made = maker.make (folder);
            if (! folder.isDirectory())
                ++missing;
            return made;
        });
        EXPECT_EQ (failures, 0) << maker.name << ": of " << threads * rounds << " makers";
        EXPECT_EQ (missing.load(), 0) << maker.name;
    }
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
// A seeded sweep of the one number reader, for the environment and for stored values: random
// numbers written as a person or another program writes them (leading zeros, a sign, white space
// around, more digits than 64 bits hold, an exponent), half of them with something beside the
// number. A number alone is taken (an environment number when it is whole and within its range);
// with anything beside it, it is no number: the environment's default and one line, a stored
// value's nothing and one note. LUMIVAREX_NUMBER_SWEEP_CASES and LUMIVAREX_NUMBER_SWEEP_SEED set
// a tool's longer run; a failure names the seed, the case and the text.
TEST (NumberReaders, ASeededSweepTakesANumberAloneAndNothingWithTextBesideIt)
{
    const int cases = (int) platform::readEnvironmentNumber ("LUMIVAREX_NUMBER_SWEEP_CASES", 4000, 1, 1 << 24);
    const auto seed = (uint32_t) platform::readEnvironmentNumber ("LUMIVAREX_NUMBER_SWEEP_SEED", 9506, 0, 0xffffffffLL);
    std::mt19937 random (seed);
    const auto below = [&random] (int n) { return (int) (random() % (unsigned) n); };
    // Never part of a number, wherever they stand.
    const char* const beside[] = { "x", "abc", "k", "\xc2\xa0", ",", "#", "_", "dB", "\xe2\x80\x8b", "%" };
    const char* const spaces[] = { "", "", " ", "  ", "\t", "\n", " \r\n" };
    struct Range
    {
        long long lo, hi, fallback;
    };
    const Range ranges[] { { 1, 1 << 24, 2048 }, { 0, 0xffffffffLL, 7 }, { -1000, 1000, 0 } };
    const auto withBeside = [&] (std::string text)
    {
        text.insert ((size_t) below ((int) text.size() + 1), beside[below ((int) std::size (beside))]);
        return text;
    };

    int taken = 0, refused = 0, storedTaken = 0, storedNoted = 0;
    std::set<std::string> said;
    for (int i = 0; i < cases; ++i)
    {
        // An environment number: digits, from a few to more than 64 bits hold.
        const auto& range = ranges[below ((int) std::size (ranges))];
        std::string digits = std::string ((size_t) below (3), '0');
        const int length = 1 + below (below (4) == 0 ? 24 : 9);
        for (int d = 0; d < length; ++d)
            digits += (char) ('0' + below (10));
        const bool negative = below (4) == 0;
        std::string text = std::string (spaces[below ((int) std::size (spaces))]) + (negative ? "-" : (below (3) == 0 ? "+" : ""))
                           + digits + spaces[below ((int) std::size (spaces))];
        const bool hasBeside = below (2) == 0;
        if (hasBeside)
            text = withBeside (text);

        std::optional<long long> expected;
        const auto significant = digits.find_first_not_of ('0');
        if (! hasBeside && (significant == std::string::npos || digits.size() - significant <= 18))
        {
            const auto value = std::strtoll (digits.c_str(), nullptr, 10) * (negative ? -1 : 1);
            if (value >= range.lo && value <= range.hi)
                expected = value;
        }
        {
            SCOPED_TRACE ("seed " + std::to_string (seed) + " case " + std::to_string (i) + ": environment \"" + text + "\" in "
                          + std::to_string (range.lo) + ".." + std::to_string (range.hi));
            const test::ScopedEnvironment env ("LUMIVAREX_TEST_SWEEP_NUMBER", text);
            const test::LoggedLines log;
            EXPECT_EQ (platform::readEnvironmentNumber ("LUMIVAREX_TEST_SWEEP_NUMBER", range.fallback, range.lo, range.hi),
                       expected.value_or (range.fallback));
            // Said once per process for each text.
            const bool first = ! expected.has_value() && said.insert (text).second;
            EXPECT_EQ (log.with ("LUMIVAREX_TEST_SWEEP_NUMBER").size(), first ? 1 : 0);
            ++(expected.has_value() ? taken : refused);
        }

        // A stored value: a real number in one of the forms a writer uses.
        const double number = (below (2) == 0 ? -1.0 : 1.0) * (double) (random() % 1000000) / 1000.0 * std::pow (10.0, below (41) - 20);
        const char* const forms[] = { "%.17g", "%g", "%e", "%.3f", "%.0f", "%.9E" };
        char written[512];
        std::snprintf (written, sizeof (written), forms[below ((int) std::size (forms))], number);
        std::string stored = std::string (spaces[below ((int) std::size (spaces))]) + (number >= 0 && below (3) == 0 ? "+" : "")
                             + written + spaces[below ((int) std::size (spaces))];
        const bool storedBeside = below (2) == 0;
        if (storedBeside)
            stored = withBeside (stored);
        SCOPED_TRACE ("seed " + std::to_string (seed) + " case " + std::to_string (i) + ": stored \"" + stored + "\"");
        const platform::StoredNumberNotes notes;
        const auto read = platform::readStoredValue (juce::var (juce::String::fromUTF8 (stored.c_str())), "v");
        if (storedBeside)
        {
            EXPECT_FALSE (read.has_value()) << *read;
            EXPECT_EQ (notes.count(), 1);
            ++storedNoted;
        }
        else
        {
            const auto exact = std::strtod (written, nullptr);
            ASSERT_TRUE (read.has_value());
            EXPECT_NEAR (*read, exact, std::abs (exact) * 1.0e-12);
            EXPECT_EQ (notes.count(), 0);
            ++storedTaken;
        }
    }
    std::cout << "number sweep from seed " << seed << ": " << cases << " cases; environment " << taken << " taken, " << refused
              << " refused; stored " << storedTaken << " taken, " << storedNoted << " noted\n";
    EXPECT_GT (taken, cases / 10);
    EXPECT_GT (refused, cases / 4);
}
} // namespace
} // namespace lumivarex

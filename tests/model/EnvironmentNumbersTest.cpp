// The plug-in's environment numbers, as a person sets them: the effects' memory budget
// (LUMIVAREX_MEMORY_BUDGET_MB) and the samples' (LUMIVAREX_SAMPLE_MEMORY_MB), read when an instance
// is made. A whole number within its range is taken; anything else keeps the default and is said
// once, where "1e9" read as 1 MB, "17592186044416" as 0 (its bytes wrapped) and "4096abc" as 4096.

#include "engine/ProcessorTestRig.h"
#include "support/LoggedLines.h"

#include <gtest/gtest.h>

namespace lumivarex
{
namespace
{
constexpr int64_t mb = 1 << 20;

struct Setting
{
    const char* variable;
    int64_t (*read) (SynthModel& model);
};

const Setting settings[] {
    { "LUMIVAREX_MEMORY_BUDGET_MB", [] (SynthModel& m) { return (int64_t) m.getMemoryBudget(); } },
    { "LUMIVAREX_SAMPLE_MEMORY_MB", [] (SynthModel& m) { return m.sampleMemoryBudget.getLimit(); } },
};

TEST (EnvironmentNumbers, EachBudgetTakesAWholeNumberWithinItsRangeOrKeepsItsDefaultAndSaysSo)
{
    struct Case
    {
        const char* value;
        int64_t megabytes;
        bool said;
    };
    const Case cases[] {
        { "64", 64, false },       { " 4096 ", 4096, false },     { "16777216", 16777216, false },
        { "1e9", 2048, true },     { "17592186044416", 2048, true }, { "4096abc", 2048, true },
        { "0", 2048, true },       { "-64", 2048, true },          { "64.5", 2048, true },
    };
    for (const auto& setting : settings)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (setting.variable) + "=" + c.value);
            const test::ScopedEnvironment env (setting.variable, c.value);
            const test::LoggedLines log;
            test::ProcessorRig rig;
            EXPECT_EQ (setting.read (rig->model()), c.megabytes * mb);
            // Said once per process: the line is there only the first time these words are read.
            const auto said = log.with (juce::String (setting.variable) + "=\"" + c.value + "\"");
            EXPECT_EQ (said.size(), c.said ? 1 : 0) << said.joinIntoString ("\n");
        }
}
} // namespace
} // namespace lumivarex

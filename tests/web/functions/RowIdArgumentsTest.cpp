// Every argument of the page's functions that names a database row (a preset, a bank, a
// progression), whatever its key: a whole number, or the call is refused with why before anything
// changes. The functions and their row ids are those the table itself declares; each is called with
// the same hostile values (a flag, fractions, text that begins with a number, a list, null), and in
// a seeded sweep with random values. A value the framework would turn into some row's id (true
// into 1, "2x" into 2) must reach no row.
//
// LUMIVAREX_ROW_ID_SWEEP_CASES sets how many random calls the sweep makes, LUMIVAREX_ROW_ID_SWEEP_SEED
// its seed; a failure names the call.

#include "platform/Environment.h"
#include "support/DatabaseQueries.h"
#include "support/JsonInspection.h"
#include "support/LibraryPage.h"
#include "web/JsonValues.h"
#include "web/functions/NativeFunctionTable.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

namespace lumivarex::test
{
namespace
{
struct RowIdCall
{
    juce::String function;
    RowIdArgument rowId;
};

// Every function of the table that declares a row id, once for each.
std::vector<RowIdCall> rowIdCalls()
{
    NativeFunctionRegistry table;
    addNativeFunctions (table);
    addTestModeNativeFunctions (table);
    std::vector<RowIdCall> calls;
    for (const auto& entry : table.getEntries())
        for (const auto& rowId : entry.rowIds)
            calls.push_back ({ entry.name, rowId });
    return calls;
}

// Values the page might send where a row id belongs, none a whole number.
const char* const notWholeNumbers[] = { "true", "1.9", "\"1.5\"", "\"2x\"", "\" 1 \"", "\"+1\"", "[1]", "null",
                                        "false", "\"1\"", "1.0", "1e0", "{\"id\": 1}", "\"01\"" };

// What the library holds: two presets in two banks, two progressions and the last opened one, so a
// value taken for row 1 or 2 has something to change.
class RowIdArguments : public ::testing::Test
{
protected:
    LibraryPage page;
    juce::var rows;   // the ids made, by the keys the functions read them under

    void SetUp() override
    {
        const auto bank = [this] (const char* name)
        { return (juce::int64) page.data ("bankCreate", "{\"name\": \"" + juce::String (name) + "\"}").getProperty ("bankId", 0); };
        const auto keys = bank ("Keys"), pads = bank ("Pads");
        const auto preset = [this] (const char* name, juce::int64 bankId)
        {
            return (juce::int64) page.data ("presetSave", "{\"name\": \"" + juce::String (name) + "\", \"bankId\": " + juce::String (bankId) + "}")
                .getProperty ("presetId", 0);
        };
        const auto lead = preset ("Lead", keys);
        preset ("Pad", pads);
        const auto progression = [this] (const char* name)
        {
            return (juce::int64) page.data ("progressionsCreate", "{\"name\": \"" + juce::String (name) + "\", \"payload\": \"[1]\"}")
                .getProperty ("id", 0);
        };
        const auto verse = progression ("Verse");
        progression ("Chorus");
        page.data ("progressionsSetLastOpen", "{\"id\": " + juce::String (verse) + "}");

        // Every other argument a function of them reads, as one that would change something.
        const auto lpreset = page.data ("presetExportLpreset", "{\"presetId\": " + juce::String (lead) + "}").getProperty ("lpreset", {});
        rows = makeJsonObject ({ { "presetId", lead }, { "bankId", keys }, { "id", verse }, { "presetIds", juce::Array<juce::var> (juce::var (lead)) },
                                 { "name", "Changed" }, { "newName", "Renamed" }, { "payload", "changed" }, { "lpreset", lpreset } });
        ASSERT_GT (lead, 0);
        ASSERT_GT (verse, 0);
    }

    // Everything a call could change: the library's rows, the preset files and the sound.
    juce::String library()
    {
        juce::String all;
        for (const auto* sql : { "SELECT group_concat(id || ':' || name || ':' || ifnull(bank_id, '') || ':' || file_path, '|') FROM "
                                 "(SELECT * FROM presets ORDER BY id)",
                                 "SELECT group_concat(id || ':' || name, '|') FROM (SELECT * FROM banks ORDER BY id)",
                                 "SELECT group_concat(id || ':' || name || ':' || payload || ':' || updated, '|') FROM "
                                 "(SELECT * FROM progressions ORDER BY id)",
                                 "SELECT group_concat(key || ':' || value, '|') FROM (SELECT * FROM app_settings ORDER BY key)" })
            all << queryText (sql) << "\n";
        for (const auto& file : getTestHome().findChildFiles (juce::File::findFiles, true, "*.lpreset"))
            all << file.getFullPathName() << " " << juce::String (file.loadFileAsString().hashCode64()) << "\n";
        juce::MemoryBlock state;
        page->getStateInformation (state);
        all << juce::String (state.toBase64Encoding().hashCode64()) << " current " << juce::String (page->model().currentPresetId);
        return all;
    }

    // The call with every other argument as `rows` gives it and the row id as `valueJson`.
    juce::var callWith (const RowIdCall& call, const juce::String& valueJson)
    {
        auto* args = new juce::DynamicObject (*rows.getDynamicObject());
        // Removed first: the framework keeps a list it finds equal by its loose comparison ([true] to [1]).
        args->removeProperty (call.rowId.key);
        args->setProperty (call.rowId.key, juce::JSON::parse ("[" + valueJson + "]")[0]);
        return page.call (call.function, NativeArgs { juce::var (args) });
    }
};

TEST_F (RowIdArguments, EveryFunctionRefusesARowIdThatIsNoWholeNumberAndChangesNothing)
{
    const auto calls = rowIdCalls();
    ASSERT_FALSE (calls.empty()) << "the table declares no row id";
    for (const auto& call : calls)
    {
        for (const auto* value : notWholeNumbers)
        {
            const auto sent = call.rowId.list ? juce::String ("[") + value + "]" : juce::String (value);
            SCOPED_TRACE (call.function + " " + call.rowId.key + ": " + sent);
            const auto before = library();
            const auto reply = callWith (call, sent);
            EXPECT_EQ (replyError (reply), juce::String (call.rowId.key) + (call.rowId.list ? " must hold only whole numbers" : " must be a whole number"))
                << oneLineJson (reply);
            EXPECT_EQ (library(), before) << "the refused call changed the library or the sound";
        }
    }
}

// Whole numbers are row ids, whatever row they name: the call is not refused for its id.
TEST_F (RowIdArguments, WholeNumbersAreTakenAsRowIds)
{
    for (const auto& call : rowIdCalls())
        for (const auto* value : { "0", "-1", "987654321", "123456789012345678" })
        {
            const auto sent = call.rowId.list ? juce::String ("[") + value + "]" : juce::String (value);
            SCOPED_TRACE (call.function + " " + call.rowId.key + ": " + sent);
            EXPECT_FALSE (replyError (callWith (call, sent)).contains ("whole number"));
        }
}

// A random JSON value where a row id belongs. Whole numbers name no row of the library (a call that
// takes one may then change it); everything else is made of the digits of rows it has, which the
// framework's conversions would name.
juce::String randomValue (std::mt19937& random)
{
    const auto pick = [&random] (int n) { return (int) (random() % (uint32_t) n); };
    const auto row = juce::String (pick (4));
    const char* const before[] = { "", "+", "-", "0", " ", "0x" };
    const char* const after[] = { "", " ", "x", "abc", ".0", ".5", "e0" };
    switch (pick (11))
    {
        case 0:  return juce::String (pick (2) == 0 ? -1 - pick (1000) : 1000 + pick (100000));
        case 1:  return "123456789012345678";
        case 2:  return "99999999999999999999";   // past 64 bits: a real number
        case 3:  return row + after[4 + pick (3)];
        case 4:  return pick (2) == 0 ? "true" : "false";
        case 5:  return "null";
        case 6:  return "\"" + juce::String (before[pick (6)]) + row + after[pick (7)] + "\"";
        case 7:  return "[" + row + "]";
        case 8:  return "{\"id\": " + row + "}";
        case 9:  return "\"\"";
        default: return "[]";
    }
}

bool isWholeNumberJson (const juce::String& json)
{
    const auto value = juce::JSON::parse ("[" + json + "]")[0];
    return value.isInt() || value.isInt64();
}

// Random values over every function's row ids: a whole number is never refused for its id; anything
// else always is, with the same words, and the call changes nothing.
TEST_F (RowIdArguments, ASeededSweepOfRandomValuesReachesNoRow)
{
    const auto calls = rowIdCalls();
    const int cases = (int) platform::readEnvironmentNumber ("LUMIVAREX_ROW_ID_SWEEP_CASES", 300, 1, 1 << 20);
    const auto seed = (uint32_t) platform::readEnvironmentNumber ("LUMIVAREX_ROW_ID_SWEEP_SEED", 9501, 0, 0xffffffffLL);
    std::mt19937 random (seed);
    int refused = 0, taken = 0;
    for (int i = 0; i < cases; ++i)
    {
        const auto& call = calls[random() % calls.size()];
        auto sent = randomValue (random);
        if (call.rowId.list)
            sent = "[" + sent + "]";
        SCOPED_TRACE ("seed " + juce::String (seed) + " case " + juce::String (i) + ": " + call.function + " " + call.rowId.key + ": " + sent);
        const bool whole = call.rowId.list ? isWholeNumberJson (sent.substring (1, sent.length() - 1)) : isWholeNumberJson (sent);
        const auto before = library();
        const auto error = replyError (callWith (call, sent));
        if (whole)
        {
            ++taken;
            EXPECT_FALSE (error.contains ("whole number")) << error;
            continue;
        }
        ++refused;
        EXPECT_EQ (error, juce::String (call.rowId.key) + (call.rowId.list ? " must hold only whole numbers" : " must be a whole number"));
        EXPECT_EQ (library(), before) << "the refused call changed the library or the sound";
    }
    std::cout << "row id sweep from seed " << seed << ": " << cases << " calls, " << refused << " refused, " << taken << " taken\n";
}
} // namespace
} // namespace lumivarex::test

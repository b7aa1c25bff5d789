// The one rule for preset and bank names, as the page's functions keep it: every function that
// stores a name (save, new, duplicate, rename, bank create and rename) takes the same names, in
// the same composed form, and refuses the same ones with the same reasons; names that differ only
// in how their accents were typed are one name.

#include "library/PresetTestSupport.h"
#include "support/DatabaseQueries.h"
#include "support/JsonInspection.h"
#include "support/LibraryNameCases.h"
#include "support/LibraryPage.h"
#include "web/JsonValues.h"

#include <gtest/gtest.h>

namespace lumivarex::test
{
namespace
{
NativeArgs argsOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return NativeArgs { makeJsonObject (properties) };
}

juce::var dataOf (const juce::var& reply)
{
    return reply.getProperty ("data", {});
}

int64_t idIn (const juce::var& reply, const char* key)
{
    return (juce::int64) dataOf (reply).getProperty (key, -1);
}

struct Operation
{
    const char* function;
    bool bank;
};

// The name an operation stored, after it answered ok; what it made is removed again, so the next
// case starts from the same library.
class NameRule : public ::testing::Test
{
protected:
    LibraryPage page;
    int64_t source = -1, sourceBank = -1;
    juce::StringArray filesBefore;

    static juce::StringArray presetFiles()
    {
        juce::StringArray names;
        for (const auto& file : synthFolder().findChildFiles (juce::File::findFiles, false, "*"))
            names.add (file.getFileName());
        names.sort (false);
        return names;
    }

    void SetUp() override
    {
        source = idIn (page.call ("presetSave", argsOf ({ { "name", "Source" } })), "presetId");
        sourceBank = idIn (page.call ("bankCreate", argsOf ({ { "name", "Source Bank" } })), "bankId");
        ASSERT_GT (source, 0);
        ASSERT_GT (sourceBank, 0);
        filesBefore = presetFiles();
    }

    juce::var call (const Operation& op, const juce::String& typed)
    {
        const juce::String f (op.function);
        if (f == "presetSave" || f == "presetNew" || f == "bankCreate")
            return page.call (f, argsOf ({ { "name", typed } }));
        if (f == "presetDuplicate")
            return page.call (f, argsOf ({ { "presetId", (juce::int64) source }, { "name", typed } }));
        if (f == "presetRename")
            return page.call (f, argsOf ({ { "presetId", (juce::int64) source }, { "newName", typed } }));
        return page.call (f, argsOf ({ { "bankId", (juce::int64) sourceBank }, { "newName", typed } }));
    }

    // The stored name of what the operation made or renamed, and its file (none for a bank); then
    // it is taken back.
    std::pair<juce::String, juce::File> storedAndUndo (const Operation& op, const juce::var& reply)
    {
        const juce::String f (op.function);
        if (op.bank)
        {
            const auto id = f == "bankCreate" ? idIn (reply, "bankId") : sourceBank;
            const auto name = queryText ("SELECT name FROM banks WHERE id = " + juce::String (id));
            if (f == "bankCreate")
                EXPECT_TRUE (isOkReply (page.call ("bankDelete", argsOf ({ { "bankId", (juce::int64) id } }))));
            else
                EXPECT_TRUE (isOkReply (page.call ("bankRename", argsOf ({ { "bankId", (juce::int64) id }, { "newName", "Source Bank" } }))));
            return { name, {} };
        }
        const auto id = f == "presetDuplicate" ? idIn (reply, "newPresetId") : f == "presetRename" ? source : idIn (reply, "presetId");
        const auto name = queryText ("SELECT name FROM presets WHERE id = " + juce::String (id));
        const juce::File file (queryText ("SELECT file_path FROM presets WHERE id = " + juce::String (id)));
        if (f == "presetRename")
            EXPECT_TRUE (isOkReply (page.call ("presetRename", argsOf ({ { "presetId", (juce::int64) id }, { "newName", "Source" } }))));
        else
            EXPECT_TRUE (isOkReply (page.call ("presetDelete", argsOf ({ { "presetId", (juce::int64) id } }))));
        return { name, file };
    }
};

const Operation operations[] {
    { "presetSave", false },      { "presetNew", false },  { "presetDuplicate", false },
    { "presetRename", false },    { "bankCreate", true },  { "bankRename", true },
};

TEST_F (NameRule, EveryFunctionThatStoresANameKeepsTheOneRule)
{
    for (const auto& op : operations)
        for (const auto& c : libraryNameCases())
        {
            SCOPED_TRACE (juce::String (op.function) + ": " + c.label);
            const auto presetsBefore = queryInt ("SELECT count(*) FROM presets");
            const auto banksBefore = queryInt ("SELECT count(*) FROM banks");
            const auto reply = call (op, c.typed);
            if (c.refusal.isNotEmpty())
            {
                EXPECT_EQ (replyError (reply), c.refusal);
                EXPECT_EQ (queryInt ("SELECT count(*) FROM presets"), presetsBefore);
                EXPECT_EQ (queryInt ("SELECT count(*) FROM banks"), banksBefore);
                EXPECT_EQ (queryText ("SELECT name FROM presets WHERE id = " + juce::String (source)), "Source");
                EXPECT_EQ (queryText ("SELECT name FROM banks WHERE id = " + juce::String (sourceBank)), "Source Bank");
                continue;
            }
            ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
            const auto [stored, file] = storedAndUndo (op, reply);
            EXPECT_EQ (stored, c.stored);
            if (! op.bank)
            {
                EXPECT_EQ (file.getParentDirectory(), synthFolder());
                EXPECT_EQ (file.getFileName(), c.fileName);
                EXPECT_FALSE (file.getFileName().startsWith (".")) << "a hidden preset file";
            }
        }
    // Nothing the rule refused left a file, and each name it took was deleted with its file.
    EXPECT_EQ (presetFiles().joinIntoString (" | "), filesBefore.joinIntoString (" | "));
}

// "Café" with one accented letter and with a combining accent is one name: a save replaces, a
// second bank is refused, a rename to the other form is the same name; the list shows one preset.
TEST_F (NameRule, ANameTypedComposedOrDecomposedIsOneName)
{
    const auto composed = juce::String::fromUTF8 ("Caf\xc3\xa9"), decomposed = juce::String::fromUTF8 ("Cafe\xcc\x81");
    ASSERT_NE (composed, decomposed);
    const auto first = idIn (page.call ("presetSave", argsOf ({ { "name", decomposed } })), "presetId");
    ASSERT_GT (first, 0);
    EXPECT_EQ (queryText ("SELECT name FROM presets WHERE id = " + juce::String (first)), composed);
    EXPECT_EQ (idIn (page.call ("presetSave", argsOf ({ { "name", composed } })), "presetId"), first);
    EXPECT_EQ (queryInt ("SELECT count(*) FROM presets WHERE name LIKE 'Caf%'"), 1);
    EXPECT_TRUE (isOkReply (page.call ("presetRename", argsOf ({ { "presetId", (juce::int64) first }, { "newName", decomposed } }))));
    EXPECT_EQ (queryText ("SELECT name FROM presets WHERE id = " + juce::String (first)), composed);

    // A library from before keeps a decomposed name: a save of the composed one finds it.
    ASSERT_TRUE (executeSql ("UPDATE presets SET name = '" + decomposed + "' WHERE id = " + juce::String (first)));
    EXPECT_EQ (idIn (page.call ("presetSave", argsOf ({ { "name", composed } })), "presetId"), first);
    EXPECT_EQ (queryInt ("SELECT count(*) FROM presets WHERE name LIKE 'Caf%'"), 1);

    ASSERT_GT (idIn (page.call ("bankCreate", argsOf ({ { "name", composed } })), "bankId"), 0);
    EXPECT_EQ (replyError (page.call ("bankCreate", argsOf ({ { "name", decomposed } }))),
               "name is taken: a bank named \"" + composed + "\" exists");
}

// Text that is not Unicode (half of a UTF-16 pair on its own, which the page's JSON can send as
// "\ud83c") is no name: kept, it would put bytes that are not UTF-8 into a file name.
TEST_F (NameRule, TextThatIsNotUnicodeIsRefusedAndNamesNoFile)
{
    const auto half = [] (juce::juce_wchar c) { return juce::String::charToString (c); };
    const juce::String texts[] { half (0xd83c), "Pad " + half (0xdfb9), half (0xdfb9) + half (0xd83c), "a" + half (0xd800) + "b" };
    for (const auto& op : operations)
        for (const auto& typed : texts)
        {
            SCOPED_TRACE (juce::String (op.function) + ": " + juce::String (typed.length()) + " characters");
            const auto presetsBefore = queryInt ("SELECT count(*) FROM presets");
            const auto banksBefore = queryInt ("SELECT count(*) FROM banks");
            EXPECT_EQ (replyError (call (op, typed)), "name is not allowed: it is not Unicode text (it holds half of a character pair)");
            EXPECT_EQ (queryInt ("SELECT count(*) FROM presets"), presetsBefore);
            EXPECT_EQ (queryInt ("SELECT count(*) FROM banks"), banksBefore);
            EXPECT_EQ (queryText ("SELECT name FROM presets WHERE id = " + juce::String (source)), "Source");
        }
    // As the page sends it, escaped in its JSON.
    EXPECT_EQ (replyError (page.call ("presetSave", R"({"name": "\ud83c"})")), "name is not allowed: it is not Unicode text (it holds half of a character pair)");
    EXPECT_EQ (presetFiles().joinIntoString (" | "), filesBefore.joinIntoString (" | "));
}

// A copy with no name given is named after its source, "... (Copy)": a source whose name is at or
// near the bound keeps the copy's name within it by a shorter base, cut where a character ends
// (never between a letter and its accent, nor inside a joined emoji), where it answered "no free
// name".
TEST_F (NameRule, ACopysNameFitsTheBoundByAShorterBaseCutWhereACharacterEnds)
{
    const auto qAcute = repeated ("a", 221) + juce::String::fromUTF8 ("q\xcc\x81") + "bbbb";                         // q has no composed form
    const auto coder = repeated ("a", 215) + juce::String::fromUTF8 ("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb") + "bb";   // woman, ZWJ, laptop
    struct Case
    {
        const char* label;
        juce::String source, copy;
    };
    const Case cases[] {
        { "a short name", "Lead", "Lead (Copy)" },
        { "230 one-byte characters", repeated ("a", 230), repeated ("a", 223) + " (Copy)" },
        { "115 two-byte characters", repeated ("\xc3\xa9", 115), repeated ("\xc3\xa9", 111) + " (Copy)" },
        { "57 four-byte characters and 2", repeated ("\xf0\x9d\x84\x9e", 57) + "ab", repeated ("\xf0\x9d\x84\x9e", 55) + " (Copy)" },
        { "a letter and its accent at the cut", qAcute, repeated ("a", 221) + " (Copy)" },
        { "an emoji joined by U+200D at the cut", coder, repeated ("a", 215) + " (Copy)" },
        { "spaces before the cut", repeated ("a", 220) + "   " + repeated ("b", 7), repeated ("a", 220) + " (Copy)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ASSERT_LE (c.source.getNumBytesAsUTF8(), 230u);
        const auto id = idIn (page.call ("presetSave", argsOf ({ { "name", c.source } })), "presetId");
        ASSERT_GT (id, 0);
        const auto reply = page.call ("presetDuplicate", argsOf ({ { "presetId", (juce::int64) id } }));
        ASSERT_TRUE (isOkReply (reply)) << oneLineJson (reply);
        const auto copy = idIn (reply, "newPresetId");
        const auto stored = queryText ("SELECT name FROM presets WHERE id = " + juce::String (copy));
        EXPECT_EQ (stored, c.copy);
        EXPECT_LE (stored.getNumBytesAsUTF8(), 230u);
        EXPECT_TRUE (juce::File (queryText ("SELECT file_path FROM presets WHERE id = " + juce::String (copy))).existsAsFile());
        // A second copy takes the next free name after it.
        const auto second = idIn (page.call ("presetDuplicate", argsOf ({ { "presetId", (juce::int64) id } })), "newPresetId");
        EXPECT_EQ (queryText ("SELECT name FROM presets WHERE id = " + juce::String (second)), c.copy + " 2");
        for (const auto made : { id, copy, second })
            EXPECT_TRUE (isOkReply (page.call ("presetDelete", argsOf ({ { "presetId", (juce::int64) made } }))));
    }
}
} // namespace
} // namespace lumivarex::test

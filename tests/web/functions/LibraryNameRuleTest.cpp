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
} // namespace
} // namespace lumivarex::test

/*
 * Checks how the canvas view and the last preset are kept in two small JSON files, first through
 * the free read and write functions and then through a processor's setters, constructor and state
 * restore. Each file test starts and ends with an empty test home, so no case sees another's
 * files. Readers are given values unlike the defaults, which tells an untouched result from a
 * reset one. The test mode switch is checked alone and then for its effect on both files.
 */
#include "engine/SynthProcessor.h"
#include "library/SessionFiles.h"
#include "platform/TestMode.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumivarex
{
namespace
{
// Clearing on both sides protects a test from files left earlier and leaves none for whatever runs
// next.
class SessionFilesTest : public ::testing::Test
{
protected:
    void SetUp() override { test::clearTestHome(); }
    void TearDown() override { test::clearTestHome(); }

    static void writeRaw (const juce::File& file, const juce::String& text)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (text));
    }
};

// A view unlike the defaults, so a reader that changes nothing can be told from one that resets.
CanvasView sentinelView()
{
    // No field equals the default the read cases expect, which is zoom 1, pan 0 and a window of
    // 1000 by 560.
    CanvasView v;
    v.zoom = 9.5f;
    v.panX = -11.0f;
    v.panY = 12.0f;
    v.winW = 321;
    v.winH = 654;
    return v;
}

void expectView (const CanvasView& actual, const CanvasView& expected)
{
    EXPECT_FLOAT_EQ (actual.zoom, expected.zoom);
    EXPECT_FLOAT_EQ (actual.panX, expected.panX);
    EXPECT_FLOAT_EQ (actual.panY, expected.panY);
    EXPECT_EQ (actual.winW, expected.winW);
    EXPECT_EQ (actual.winH, expected.winH);
}

//==============================================================================
struct CanvasReadCase
{
    const char* label;
    const char* fileText;   // null: a folder stands where the file should be
    bool changes;           // false: the sentinel view stays
    // Not looked at when changes is false, so those cases leave it empty.
    CanvasView expected;
};

// Takes the cleared home from the fixture and the case from the parameter interface.
class CanvasSessionRead : public SessionFilesTest, public ::testing::WithParamInterface<CanvasReadCase> {};

TEST_P (CanvasSessionRead, TakesEachKeyOrItsDefault)
{
    const auto& c = GetParam();
    if (c.fileText == nullptr)
        ASSERT_TRUE (canvasSessionPath().createDirectory().wasOk());
    else
        writeRaw (canvasSessionPath(), c.fileText);

    // Starting from the sentinel separates two outcomes: a missing key in a readable object
    // becomes its default, while an unreadable file leaves the view as it was.
    auto view = sentinelView();
    readCanvasSession (view);
    expectView (view, c.changes ? c.expected : sentinelView());
}

// The cases fix the conversion rules: text is read up to the first character that is no number
// ("1.5x" gives 1.5), 3.9 is cut to 3, and sizes beyond int stop at its limits. The lowest int is
// written as a subtraction because 2147483648 does not fit an int literal. Labels become test
// names, so they must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P (
    Cases, CanvasSessionRead,
    ::testing::Values (
        CanvasReadCase { "OnlyZoom", R"({"zoom": 2})", true, { 2.0f, 0.0f, 0.0f, 1000, 560 } },
        CanvasReadCase { "AllKeys", R"({"zoom": 0.5, "panX": -20.25, "panY": 7.5, "winW": 1280, "winH": 720})", true,
                         { 0.5f, -20.25f, 7.5f, 1280, 720 } },
        CanvasReadCase { "SizesStoredUnclamped", R"({"winW": 50, "winH": 9000})", true, { 1.0f, 0.0f, 0.0f, 50, 9000 } },
        CanvasReadCase { "NegativeZoomKept", R"({"zoom": -3})", true, { -3.0f, 0.0f, 0.0f, 1000, 560 } },
        CanvasReadCase { "OtherTypesConverted", R"({"zoom": "1.5x", "panX": true, "panY": null, "winW": 3.9, "winH": "77"})", true,
                         { 1.5f, 1.0f, 0.0f, 3, 77 } },
        CanvasReadCase { "ObjectsAndArraysReadAsZero", R"({"zoom": [2], "winW": {"a": 1}})", true, { 0.0f, 0.0f, 0.0f, 0, 560 } },
        CanvasReadCase { "HugeSizeSaturates", R"({"winW": 1e20, "winH": -1e20})", true, { 1.0f, 0.0f, 0.0f, 2147483647, -2147483647 - 1 } },
        CanvasReadCase { "EmptyObject", "{}", true, { 1.0f, 0.0f, 0.0f, 1000, 560 } },
        CanvasReadCase { "ArrayRoot", "[1, 2, 3]", false, {} },
        CanvasReadCase { "NumberRoot", "42", false, {} },
        CanvasReadCase { "EmptyFile", "", false, {} },
        CanvasReadCase { "NotJson", "zoom=2", false, {} },
        CanvasReadCase { "FolderInPlace", nullptr, false, {} }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST_F (SessionFilesTest, MissingCanvasFileChangesNothing)
{
    auto view = sentinelView();
    readCanvasSession (view);
    expectView (view, sentinelView());
}

TEST_F (SessionFilesTest, CanvasWriteIsOneLineReplacedWholeAndReadsBack)
{
    // Makes sure that the write below has to create the folder as well as the file.
    ASSERT_FALSE (canvasSessionPath().getParentDirectory().exists());

    CanvasView first;
    first.zoom = 0.1f;
    first.panX = -300.5f;
    first.panY = 12345.75f;
    first.winW = 3999;
    first.winH = 2222;
    writeCanvasSession (first);
    // The float widened to double keeps at most 15 decimal places.
    EXPECT_TRUE (canvasSessionPath().loadFileAsString().startsWith ("{\"zoom\": 0.100000001490116, \"panX\": -300.5, "))
        << canvasSessionPath().loadFileAsString();

    const CanvasView second;   // shorter text than the first
    writeCanvasSession (second);

    const auto text = canvasSessionPath().loadFileAsString();
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << text;
    EXPECT_TRUE (text.startsWith ("{\"zoom\": ")) << text;
    EXPECT_TRUE (text.endsWith ("}")) << text;

    // Keys in their fixed order.
    const int zoom = text.indexOf ("\"zoom\""), panX = text.indexOf ("\"panX\""), panY = text.indexOf ("\"panY\"");
    const int winW = text.indexOf ("\"winW\""), winH = text.indexOf ("\"winH\"");
    // indexOf gives -1 for a missing key, so a start at 0 or more followed by rising positions
    // proves that all five are present and in order.
    EXPECT_TRUE (zoom >= 0 && zoom < panX && panX < panY && panY < winW && winW < winH) << text;
    EXPECT_TRUE (text.contains ("\"winW\": 1000")) << text;

    // No temporary file is left beside it.
    EXPECT_EQ (canvasSessionPath().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 1);
    EXPECT_EQ (canvasSessionPath().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    auto view = sentinelView();
    // Writes the first view again, since the file holds the second by now; its fields differ from
    // the sentinel, so they must come from the file.
    writeCanvasSession (first);
    readCanvasSession (view);
    expectView (view, first);
}

//==============================================================================
struct LastSessionCase
{
    const char* label;
    const char* fileText;
    int64_t bankId;
    int64_t presetId;
};

class LastSessionRead : public SessionFilesTest, public ::testing::WithParamInterface<LastSessionCase> {};

TEST_P (LastSessionRead, ReadsIdsAsIntegers)
{
    const auto& c = GetParam();
    writeRaw (lastSessionPath(), c.fileText);

    // 99 is neither default, so a reader that left the variables alone would fail. Unlike the
    // canvas reader, this one resets on bad input: bank 0 and preset -1.
    int64_t bankId = 99, presetId = 99;
    readLastSession (bankId, presetId);
    EXPECT_EQ (bankId, c.bankId);
    EXPECT_EQ (presetId, c.presetId);
}

// 5000000000 is above the 32-bit range and would come back changed if the id passed through an
// int. An object inside an array does not count as the root, so its presetId is ignored.
INSTANTIATE_TEST_SUITE_P (
    Cases, LastSessionRead,
    ::testing::Values (
        LastSessionCase { "AsWritten", R"({"plugin": "synthesizer", "bankId": 0, "presetId": 42})", 0, 42 },
        LastSessionCase { "IdAsText", R"({"presetId": "17"})", 0, 17 },
        LastSessionCase { "FractionTruncated", R"({"presetId": 3.9})", 0, 3 },
        LastSessionCase { "NoPresetId", R"({"bankId": 5})", 5, -1 },
        LastSessionCase { "SixtyFourBitId", R"({"presetId": 5000000000})", 0, 5000000000LL },
        LastSessionCase { "ArrayRoot", R"([{"presetId": 4}])", 0, -1 },
        LastSessionCase { "Garbage", "presetId: 4", 0, -1 }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// A missing file gives the same answer as an unreadable one, so callers can take -1 as no preset
// in both cases.
TEST_F (SessionFilesTest, MissingLastSessionGivesNoPreset)
{
    int64_t bankId = 99, presetId = 99;
    readLastSession (bankId, presetId);
    EXPECT_EQ (bankId, 0);
    EXPECT_EQ (presetId, -1);
}

// The longer id is written first, so the exact comparison after the second write would show any
// digits left over from it.
TEST_F (SessionFilesTest, LastSessionIsWrittenOnOneLineWithBankZero)
{
    writeLastSession (5000000000LL);
    writeLastSession (42);
    EXPECT_EQ (lastSessionPath().loadFileAsString(), R"({"plugin": "synthesizer", "bankId": 0, "presetId": 42})");

    writeLastSession (-1);
    EXPECT_EQ (lastSessionPath().loadFileAsString(), R"({"plugin": "synthesizer", "bankId": 0, "presetId": -1})");
}

//==============================================================================
struct TestModeCase
{
    const char* label;
    // No value means the variable is unset, which is a different case from one set to empty text.
    std::optional<std::string> value;
    bool on;
};

// Needs no cleared home, because the switch is read from the environment alone.
class TestModeSwitch : public ::testing::TestWithParam<TestModeCase> {};

TEST_P (TestModeSwitch, FirstCharacterOneInAnEightCharacterBuffer)
{
    const auto& c = GetParam();
    test::ScopedEnvironment mode ("LUMIVAREX_TEST_MODE", c.value);
    EXPECT_EQ (isTestModeEnabled(), c.on);
}

// Seven characters and the terminating zero fill the eight places. "12345678" needs nine, so it
// counts as off although it begins with 1.
INSTANTIATE_TEST_SUITE_P (
    Cases, TestModeSwitch,
    ::testing::Values (TestModeCase { "One", "1", true },
                       TestModeCase { "OneFollowedByText", "1abc", true },
                       TestModeCase { "SevenCharacters", "1234567", true },
                       TestModeCase { "EightCharactersDoNotFit", "12345678", false },
                       TestModeCase { "Zero", "0", false },
                       TestModeCase { "Empty", "", false },
                       TestModeCase { "LeadingBlank", " 1", false },
                       TestModeCase { "WordTrue", "true", false },
                       TestModeCase { "Unset", std::nullopt, false }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST_F (SessionFilesTest, TestModeSwitchesOnlyTheCanvasFileOff)
{
    CanvasView stored;
    stored.zoom = 3.0f;
    writeCanvasSession (stored);
    // Taken before the mode is switched on, so it holds the text of a write that went through.
    const auto before = canvasSessionPath().loadFileAsString();

    // Stays in force to the end of the test, so the reads below run in test mode as well as the
    // writes.
    test::ScopedEnvironment mode ("LUMIVAREX_TEST_MODE", "1");

    CanvasView changed;
    changed.zoom = 0.25f;
    writeCanvasSession (changed);
    EXPECT_EQ (canvasSessionPath().loadFileAsString(), before);

    // The file exists and holds zoom 3, so an unchanged sentinel shows that reading is off too,
    // not just writing.
    auto view = sentinelView();
    readCanvasSession (view);
    expectView (view, sentinelView());

    writeLastSession (8);
    int64_t bankId = 0, presetId = 0;
    readLastSession (bankId, presetId);
    EXPECT_EQ (presetId, 8);
}

//==============================================================================
// The processor's setters keep the files in step with the fields.
class SessionSetters : public SessionFilesTest
{
protected:
    void SetUp() override
    {
        // The home is cleared before the processor is built, since construction reads the canvas
        // file. The variable is set only for the construction and ends with this function.
        SessionFilesTest::SetUp();
        test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        processor = std::make_unique<SynthProcessor>();
    }

    void TearDown() override
    {
        // The processor goes first, so it is no longer alive when its files are removed.
        processor.reset();
        SessionFilesTest::TearDown();
    }

    std::unique_ptr<SynthProcessor> processor;
};

TEST_F (SessionSetters, EachChangeRewritesItsFile)
{
    processor->model().setCanvasView (2.5f, 10.0f, -4.0f);
    processor->model().setCanvasWindowSize (1400, 900);
    processor->model().setCurrentPresetId (42);

    // The expected values all differ from a fresh view's, so they can only come from the file the
    // setters wrote.
    CanvasView view;
    readCanvasSession (view);
    expectView (view, { 2.5f, 10.0f, -4.0f, 1400, 900 });
    EXPECT_EQ (processor->model().currentPresetId, 42);

    int64_t bankId = 0, presetId = 0;
    readLastSession (bankId, presetId);
    EXPECT_EQ (presetId, 42);
}

TEST_F (SessionSetters, ConstructionReadsTheCanvasFile)
{
    writeCanvasSession ({ 1.75f, 3.0f, 4.0f, 1111, 777 });
    test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
    // The fixture's processor was built before this file existed, so a second one is needed to see
    // the constructor read it.
    auto second = std::make_unique<SynthProcessor>();
    expectView (second->model().canvas, { 1.75f, 3.0f, 4.0f, 1111, 777 });
}

TEST_F (SessionSetters, RestoringAStateWithAViewLeavesTheFileAlone)
{
    processor->model().setCanvasView (1.5f, 0.0f, 0.0f);
    // Both processors share one home, so the text is noted before the second is built; the
    // comparison then covers its construction and save as well as the restore.
    const auto before = canvasSessionPath().loadFileAsString();

    std::unique_ptr<SynthProcessor> other;
    {
        test::ScopedEnvironment blank ("LUMIVAREX_BLANK_INIT", "1");
        other = std::make_unique<SynthProcessor>();
    }
    // Set on the field directly, because setCanvasView would write the file and spoil the
    // comparison.
    other->model().canvas.zoom = 2.0f;
    juce::MemoryBlock state;
    other->getStateInformation (state);

    processor->setStateInformation (state.getData(), (int) state.getSize());
    // The restored zoom of 2 reaches the model while the file keeps the 1.5 from the setter, so
    // the two differ until the view is next set.
    EXPECT_FLOAT_EQ (processor->model().canvas.zoom, 2.0f);
    EXPECT_EQ (canvasSessionPath().loadFileAsString(), before);
}
} // namespace
} // namespace lumivarex

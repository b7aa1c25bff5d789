#include "platform/NumberText.h"
#include "platform/TextReading.h"
#include "support/PluginTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumivarex
{
namespace
{
juce::File folder()
{
    auto f = test::getTestHome().getChildFile ("reading");
    f.createDirectory();
    return f;
}

juce::File regularFile (const char* name, const juce::String& text)
{
    const auto file = folder().getChildFile (name);
    file.replaceWithText (text);
    return file;
}

juce::File linkTo (const char* name, const char* target)
{
    const auto link = folder().getChildFile (name);
    link.deleteFile();
    EXPECT_EQ (::symlink (target, link.getFullPathName().toRawUTF8()), 0);
    return link;
}

juce::File fifo (const char* name)
{
    const auto file = folder().getChildFile (name);
    file.deleteFile();
    EXPECT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    return file;
}

juce::File socketFile (const char* name)
{
    const auto file = folder().getChildFile (name);
    file.deleteFile();
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, file.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
    EXPECT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ::close (fd);
    return file;
}

// What is not a regular file is refused, saying what it is, before anything opens it: a pipe with
// no writer and a device never end a read. Each read runs in a process of its own, so that one that
// waits fails its case instead of holding the run.
TEST (TextReading, OnlyARegularFileIsReadAndNothingWaits)
{
    const struct
    {
        const char* what;
        std::function<juce::File()> make;
        const char* reason;   // nullptr: read
    } cases[] = {
        { "a regular file", [] { return regularFile ("plain.json", "{\"a\": 1}"); }, nullptr },
        { "a link to a regular file", [] { regularFile ("target.json", "{}"); return linkTo ("link.json", "target.json"); }, nullptr },
        { "a named pipe", [] { return fifo ("pipe.json"); }, "a named pipe, not a file" },
        { "a link to /dev/zero", [] { return linkTo ("zero.json", "/dev/zero"); }, "a device, not a file" },
        { "a link to /dev/urandom", [] { return linkTo ("random.json", "/dev/urandom"); }, "a device, not a file" },
        { "a folder", [] { auto f = folder().getChildFile ("dir.json"); f.createDirectory(); return f; }, "a folder, not a file" },
        { "a socket", [] { return socketFile ("socket.json"); }, "a socket, not a file" },
        { "nothing", [] { return folder().getChildFile ("missing.json"); }, "does not exist" },
        { "a link to nothing", [] { return linkTo ("dangling.json", "gone.json"); }, "does not exist" },
    };
    // Case "C R": case C read by reader R, with the file made in the child's own HOME.
    test::runChildCaseIfAny ([&cases] (const juce::String& key)
    {
        const auto parts = juce::StringArray::fromTokens (key, false);
        const auto& c = cases[parts[0].getIntValue()];
        const int reader = parts[1].getIntValue();
        const auto file = c.make();
        juce::Result result = juce::Result::ok();
        if (reader == 0)
        {
            juce::MemoryBlock bytes;
            result = platform::readFileBytes (file, bytes, 1 << 20);
        }
        else if (reader == 1)
        {
            juce::var parsed;
            result = platform::readJsonFile (file, parsed);
        }
        else
        {
            // JSON text is no document: read, but not parsed.
            juce::String whyNot;
            const bool read = platform::readXmlFile (file, whyNot) != nullptr
                              || ! (whyNot.endsWith ("not a file") || whyNot == "does not exist");
            result = read ? juce::Result::ok() : juce::Result::fail (whyNot);
        }
        if (c.reason == nullptr)
            return result.wasOk() ? 0 : 10;
        return result.getErrorMessage() == c.reason ? 0 : 11;
    });

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        for (int reader = 0; reader < 3; ++reader)
        {
            const auto ended = test::runCaseInChildProcess (juce::String ((int) i) + " " + juce::String (reader), 20000);
            ASSERT_TRUE (ended.has_value()) << "reader " << reader << " waited";
            EXPECT_EQ (*ended, 0) << "reader " << reader << (*ended == 10 ? ": not read" : ": refused for another reason");
        }
    }
}

// The limit holds for the bytes read, whatever size the file system gives: the kernel's files
// say 0 and hold more, a file may grow while it is read.
TEST (TextReading, TheLimitCountsTheBytesActuallyRead)
{
    const auto exact = regularFile ("exact.txt", juce::String::repeatedString ("x", 1000));
    juce::MemoryBlock bytes;
    EXPECT_TRUE (platform::readFileBytes (exact, bytes, 1000).wasOk());
    EXPECT_EQ (bytes.getSize(), 1000u);
    EXPECT_EQ (platform::readFileBytes (exact, bytes, 999).getErrorMessage(), "larger than 999 bytes");
    EXPECT_EQ (bytes.getSize(), 0u);

    const juce::File status ("/proc/self/status");
    ASSERT_EQ (status.getSize(), 0);
    ASSERT_TRUE (platform::readFileBytes (status, bytes, 1 << 20).wasOk());
    EXPECT_GT (bytes.getSize(), 100u);
    EXPECT_TRUE (platform::readFileBytes (status, bytes, 10).failed());
}

TEST (TextReading, TextIsUtf8OrUtf16AfterItsMark)
{
    const auto write = [] (const char* name, const char* data, size_t size)
    {
        const auto file = folder().getChildFile (name);
        file.replaceWithData (data, size);
        return file;
    };
    juce::String text;
    EXPECT_TRUE (platform::readTextFile (write ("bom.txt", "\xEF\xBB\xBFk\xC3\xA9", 6), text, 100).wasOk());
    EXPECT_EQ (text, juce::String::fromUTF8 ("k\xC3\xA9"));
    EXPECT_TRUE (platform::readTextFile (write ("utf16.txt", "\xFF\xFEk\0e\0", 6), text, 100).wasOk());
    EXPECT_EQ (text, "ke");
    EXPECT_EQ (platform::readTextFile (write ("latin1.txt", "k\xE9", 2), text, 100).getErrorMessage(), "not UTF-8 text");
    EXPECT_TRUE (text.isEmpty());
    EXPECT_EQ (platform::readTextFile (write ("surrogate.txt", "\xED\xA0\x80", 3), text, 100).getErrorMessage(), "not UTF-8 text");
}

//==============================================================================
// Numbers in text whose digits or exponent run longer than the framework's readers can gather are
// no numbers; every other text reads as the framework reads it. The framework wraps a long
// exponent around an int: "1e-4294967295" would read as 10 and "1e-4294967296" as 1.
TEST (TextReading, NumberTextIsMeasuredBeforeItIsConverted)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        { "1e-21474836491", std::nullopt },
        { "0.1e-21474836494", std::nullopt },
        { "1e-4294967295", std::nullopt },
        { "1e-4294967296", std::nullopt },
        { "-1e+4294967297", std::nullopt },
        { "  1E999999", std::nullopt },
        { "1e99999", inf },
        { "1e-99999", 0.0 },
        { "1e-000000000000000000005", 1e-5 },
        { "2.5e3", 2500.0 },
        { "-0.125", -0.125 },
        { "  +7", 7.0 },
        { "12abc", 12.0 },
        { "1.5.5e99999999999", 1.5 },
        { "1e", 1.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "nan", nan },
        { "-inf", -inf },
        // The framework reads an exponent below a double's normal range as 0.
        { "5e-324", 0.0 },
        { "4.9e-308", 4.9e-308 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto read = platform::readNumber (juce::String (c.text));
        ASSERT_EQ (read.has_value(), c.expected.has_value());
        if (read.has_value() && std::isnan (*c.expected))
            EXPECT_TRUE (std::isnan (*read));
        else if (read.has_value())
            EXPECT_EQ (*read, *c.expected);
    }

    // Digit runs: as many as a double can need, and one more.
    EXPECT_EQ (platform::readNumber ("1" + juce::String::repeatedString ("0", platform::mostNumberDigits - 1) + "e-799"), 1.0);
    EXPECT_FALSE (platform::readNumber ("1" + juce::String::repeatedString ("0", platform::mostNumberDigits) + "e-800").has_value());
    EXPECT_FALSE (platform::readNumber ("0." + juce::String::repeatedString ("3", platform::mostNumberDigits)).has_value());
    // Text the framework skips before a number is skipped before it is measured too: whatever it
    // takes for white space, it never reaches the long exponent.
    EXPECT_FALSE (platform::readNumber (juce::String (" \t\r\n1e-4294967295")).has_value());
    for (const char* space : { "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80" })
    {
        const auto v = platform::readNumber (juce::String::fromUTF8 (space) + "1e-4294967295");
        EXPECT_TRUE (! v.has_value() || *v == 0.0) << space;
    }
    // A value that is no text is taken as it is; an object or a list is no number.
    EXPECT_EQ (platform::readNumber (juce::var (3)), 3.0);
    EXPECT_EQ (platform::readNumber (juce::var (true)), 1.0);
    EXPECT_FALSE (platform::readNumber (juce::var (juce::Array<juce::var> { 1 })).has_value());
    EXPECT_FALSE (platform::readNumber (juce::var ("1e-4294967296")).has_value());
}

TEST (TextReading, WholeNumbersFitOrAreNone)
{
    const struct
    {
        const char* text;
        std::optional<juce::int64> expected;
    } cases[] = {
        { "17", 17 },
        { "  -2147483648", -2147483648LL },
        { "-6442450944", -6442450944LL },
        { "+5", 5 },
        { "3.9", 3 },
        { "999999999999999999", 999999999999999999LL },
        { "-9223372036854775808", std::nullopt },
        { "12345678901234567890", std::nullopt },
        { "x", std::nullopt },
        { "-", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (platform::readWholeNumber (c.text), c.expected) << c.text;
}

TEST (TextReading, JsonNumbersAreMeasuredBeforeParsing)
{
    const struct
    {
        const char* json;
        const char* error;   // "" when it parses
    } cases[] = {
        { R"({"bx": 1e-21474836491})", "a number with more than 5 digits in its exponent" },
        { R"({"weight": 0.1e-21474836494})", "a number with more than 5 digits in its exponent" },
        { R"([- 1e+4294967296])", "a number with more than 5 digits in its exponent" },
        { R"({"n": 12345678901234567890})", "an integer too long to read" },
        { R"({"n": "1e-21474836491"})", "" },
        { R"({"n": 1.25e-00000000000000000003, "m": -7, "k": [1e308, 5e-324]})", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        juce::var parsed;
        const auto result = platform::parseJsonWithin (c.json, parsed);
        EXPECT_EQ (result.getErrorMessage(), c.error);
        EXPECT_EQ (parsed.isVoid(), juce::String (c.error).isNotEmpty());
    }
    const auto longFraction = "[0." + juce::String::repeatedString ("1", platform::mostNumberDigits) + "]";
    juce::var parsed;
    EXPECT_EQ (platform::parseJsonWithin (longFraction, parsed).getErrorMessage(), "a number with more than 800 digits");
}

// A seeded sweep of number-like text: every text the reader refuses has a digit run or an exponent
// beyond the bounds, counted here on its own; every other text reads as the framework reads it.
TEST (TextReading, RandomNumberTextReadsAsTheFrameworkOrNotAtAll)
{
    const unsigned seed = 8675309;
    std::mt19937 random (seed);
    const auto pick = [&random] (int n) { return (int) (random() % (unsigned) n); };
    const auto digits = [&] (int count)
    {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += (char) ('0' + pick (10));
        return s;
    };
    const std::regex shape (R"(^\s*[-+]?(\d*)\.?(\d*)(?:[eE][-+]?0*(\d+))?)");
    int refused = 0, read = 0;
    for (int i = 0; i < 20000; ++i)
    {
        std::string text = std::string ((size_t) pick (3), ' ');
        if (pick (3) == 0)
            text += pick (2) ? "-" : "+";
        const int lengths[] = { 0, 1, 3, 17, 19, 400, 799, 800, 801, 1200 };
        text += digits (lengths[pick (10)]);
        if (pick (2))
            text += "." + digits (lengths[pick (10)] / (1 + pick (4)));
        if (pick (2))
        {
            text += pick (2) ? "e" : "E";
            if (pick (2))
                text += pick (2) ? "-" : "+";
            text += std::string ((size_t) pick (4), '0') + digits (1 + pick (14));
        }
        if (pick (4) == 0)
            text += "z9";

        SCOPED_TRACE ("seed " + std::to_string (seed) + ", case " + std::to_string (i) + ": " + text.substr (0, 80));
        const auto value = platform::readNumber (juce::String (text));
        std::smatch parts;
        ASSERT_TRUE (std::regex_search (text, parts, shape));
        const auto mantissa = parts[1].length() + parts[2].length();
        const auto exponent = parts[3].str().find_first_not_of ('0');
        const auto exponentDigits = parts[3].matched && exponent != std::string::npos ? parts[3].length() - (long) exponent : 0;
        const bool beyond = (mantissa > 0 && mantissa > platform::mostNumberDigits)
                            || (mantissa > 0 && exponentDigits > platform::mostExponentDigits);
        ASSERT_EQ (value.has_value(), ! beyond);
        if (! value.has_value())
        {
            ++refused;
            continue;
        }
        ++read;
        // Within the bounds the framework's own reading is defined; it is the reading kept.
        EXPECT_EQ (*value, juce::String (text).getDoubleValue());
    }
    EXPECT_GT (refused, 1000);
    EXPECT_GT (read, 1000);
}
} // namespace
} // namespace lumivarex

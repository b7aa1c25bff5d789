#include "platform/Environment.h"
#include "platform/TextReading.h"
#include "platform/XmlText.h"
#include "support/BoundedTrees.h"

#include <limits>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace lumivarex
{
namespace
{
std::string nested (int depth, const std::string& open, const std::string& close)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Every way the parser reads a tag counts as the parser counts it; what hides a tag from the
// parser hides it here, and nothing that the parser opens is missed. Anything the system never
// writes and the parser might read some other way is refused.
TEST (XmlText, NestingIsCountedAsTheParserReadsTheText)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const struct
    {
        const char* name;
        std::string text;
        bool within;   // at most 3 deep
    } cases[] = {
        { "3 levels", header + nested (3, "<a x=\"1\">", "</a>"), true },
        { "4 levels", header + nested (4, "<a x=\"1\">", "</a>"), false },
        { "empty elements do not nest", "<a>" + nested (1, "<b/>", "") + "<b />" + "<c><d/></c></a>", true },
        { "100,000 levels", nested (100000, "<a>", "</a>"), false },
        { "close tags do not count", "<a></a><a></a><a><b><c></c></b></a>", true },
        { "a closing tag without its opening one", "</a><a><b><c><d>", false },
        { "tags in comments, processing instructions and CDATA", "<a><!-- <b><c><d> --><?p <b><c><d> ?><![CDATA[<b><c><d>]]></a>", true },
        { "'>' and '/>' inside attribute values", "<a v=\"/>\" w='>'><b v=\"/>\"><c>x</c></b></a>", true },
        { "a fourth level after them", "<a v=\"/>\"><b v='>'><c><d v=\"/>\">", false },
        { "'/>' in a comment inside a tag still opens", nested (4, "<a <!-- /> -->>", "</a>"), false },
        { "a comment in place of a gap after '<'", nested (4, "< <!-- x -->a>", "</a>"), false },
        { "predefined entities and character references", "<a v=\"&amp;&LT;&gt;&quot;&apos;&#60;&#x3C;\">&amp;&#9;</a>", true },
        { "a document type declaration", "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>", false },
        { "an entity of another name", "<a>&e;</a>", false },
        { "an entity whose name runs to a later ';'", "<a v=\"&x\"/></a></a></a>;\">", false },
        { "a character reference without digits or too long", "<a>&#;</a>", false },
        { "a character reference of nine digits", "<a>&#123456789;</a>", false },
        { "an attribute without '='", "<a v>", false },
        { "an unquoted attribute value", "<a v=1>", false },
        { "'/' not followed by '>'", "<a / >", false },
        { "no tag name", "<>", false },
        { "unterminated comment", "<a><!-- <b><c><d>", true },
        { "UTF-8 text", "<a v=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9\">\xC3\xA9</a>", true },
        // The framework decodes these leniently: an over-long '<', or a stray byte of its low bits,
        // reads as '<'.
        { "an over-long form", "<a>\xC0\xBC" "b>", false },
        { "a stray continuation byte", "<a>\xBC" "b>", false },
        { "a surrogate", "<a>\xED\xA0\x80</a>", false },
        { "a sequence cut short", "<a>\xE2\x82</a>", false },
        { "past U+10FFFF", "<a>\xF4\x90\x80\x80</a>", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (platform::xmlNestsWithin (c.text, 3), c.within) << c.name;
}

// "a" takes two "b", "c" one; a "b" names "n" of 3 characters at most (cut), any element an "id"
// of 4 (emptied).
constexpr platform::XmlChildBound twoB { "a", "b", 2 }, oneB { "c", "b", 1 };
constexpr platform::XmlTextBound shortName { "b", "n", 3, true }, shortId { "*", "id", 4, false };
constexpr const platform::XmlChildBound* someChildren[] = { &twoB, &oneB };
constexpr const platform::XmlTextBound* someTexts[] = { &shortName, &shortId };
constexpr platform::XmlReaderBounds someBounds { someChildren, std::size (someChildren), someTexts, std::size (someTexts) };

std::string without (const std::string& text, const std::vector<platform::XmlSkip>& skips)
{
    std::string kept;
    std::size_t from = 0;
    for (const auto& s : skips)
    {
        EXPECT_LE (from, s.from);
        EXPECT_LT (s.from, s.to);
        kept += text.substr (from, s.from - from);
        from = s.to;
    }
    return kept + text.substr (from);
}

// What a reader within the bounds would not take is found on the nesting pass: each child beyond
// its bound whole (wherever its parent is, counted per parent, only its own type counting), and
// each text beyond its bound cut or emptied as the parser decodes its characters. A text the
// framework might read otherwise keeps everything.
TEST (XmlText, TheBoundsFindWhatAReaderWithinThemWouldNotTake)
{
    const struct
    {
        const char* name;
        std::string text, kept;
    } cases[] = {
        { "a third child", "<a><b/><b/><b/></a>", "<a><b/><b/></a>" },
        { "with what it holds, comments and all", "<a><b/><x/><b>t<b/><!-- </b> --></b><b v=\"</b>\"><b><y/></b><![CDATA[</b>]]></b>z</a>",
          "<a><b/><x/><b>t<b/><!-- </b> --></b>z</a>" },
        { "counted per parent", "<r><a><b/><b/><b/></a><a><b/><b/><b/></a></r>", "<r><a><b/><b/></a><a><b/><b/></a></r>" },
        { "a parent at any depth", "<r><s><c><b/><b></b></c></s></r>", "<r><s><c><b/></c></s></r>" },
        { "other children do not count", "<a><x/><x/><x/><b/><c/><b/></a>", "<a><x/><x/><x/><b/><c/><b/></a>" },
        { "a child of another parent", "<r><b/><b/><b/></r>", "<r><b/><b/><b/></r>" },
        { "a long name cut", "<a><b n=\"abcdef\"/></a>", "<a><b n=\"abc\"/></a>" },
        { "cut after whole references and characters", "<b n=\"&amp;\xC3\xA9&#x41;z\"/>", "<b n=\"&amp;\xC3\xA9&#x41;\"/>" },
        { "a four-byte character is one", "<b n='\xF0\x9D\x84\x9E\xF0\x9D\x84\x9Ex\xF0\x9D\x84\x9E'/>",
          "<b n='\xF0\x9D\x84\x9E\xF0\x9D\x84\x9Ex'/>" },
        { "a name of its bound", "<b n=\"abc\"/>", "<b n=\"abc\"/>" },
        { "a long id emptied", "<q v=\"12345\" id=\"12345\"/>", "<q v=\"12345\" id=\"\"/>" },
        { "an id of its bound", "<q id=\"&lt;&gt;&quot;&apos;\"/>", "<q id=\"&lt;&gt;&quot;&apos;\"/>" },
        { "a name on another element", "<q n=\"abcdef\"/>", "<q n=\"abcdef\"/>" },
        { "a text in a child left out", "<a><b/><b/><b n=\"abcdef\" id=\"123456\"/></a>", "<a><b/><b/></a>" },
        { "a reference to 0 keeps its text", "<q id=\"&#0;2345\"/>", "<q id=\"&#0;2345\"/>" },
        { "a reference to a surrogate keeps its text", "<q id=\"&#xD800;2345\"/>", "<q id=\"&#xD800;2345\"/>" },
        { "a zero byte keeps everything", std::string ("<a><b/><b/><b/></a>\0", 20), std::string ("<a><b/><b/><b/></a>\0", 20) },
        { "a child left out that never closes", "<a><b/><b/><b><x>", "<a><b/><b/>" },
        { "a child left out whose closing tag never ends", "<a><b/><b/><b></b", "<a><b/><b/>" },
    };

    for (const auto& c : cases)
    {
        std::vector<platform::XmlSkip> skips;
        ASSERT_TRUE (platform::xmlNestsWithin (c.text, 8, someBounds, skips)) << c.name;
        EXPECT_EQ (without (c.text, skips), c.kept) << c.name;
        EXPECT_TRUE (platform::xmlNestsWithin (c.text, 8)) << c.name;
    }

    // A reader that looks at twice as many children as it takes is given twice as many.
    auto twice = someBounds;
    twice.lookedAtPerTaken = 2;
    const std::string five = "<a><b/><b/><b/><b/><b/></a>";
    std::vector<platform::XmlSkip> skips;
    ASSERT_TRUE (platform::xmlNestsWithin (five, 8, twice, skips));
    EXPECT_EQ (without (five, skips), "<a><b/><b/><b/><b/></a>");

    // What is refused without bounds is refused with them, and leaves nothing to skip.
    for (const std::string refused : { "<a><b/><b/><b><c><d></d></c></b></a>", "<a><b/><b/><b>&e;</b></a>", "<a><b/><b/><b/></a>\xC0" })
    {
        std::vector<platform::XmlSkip> skips;
        EXPECT_FALSE (platform::xmlNestsWithin (refused, 3, someBounds, skips)) << refused;
        EXPECT_TRUE (skips.empty()) << refused;
    }
}

// A seeded sweep of documents: the tree a parse within the bounds makes is what a reader within them
// takes of the whole document's tree, whatever the nesting, the children's order and the texts'
// characters and references. LUMIVAREX_XML_BOUNDS_SWEEP_CASES sets how many, from the seed
// LUMIVAREX_XML_BOUNDS_SWEEP_SEED (a failure names its seed).
TEST (XmlText, AParseWithinTheBoundsMakesTheTreeAReaderWithinThemTakes)
{
    const int cases = (int) platform::readEnvironmentNumber ("LUMIVAREX_XML_BOUNDS_SWEEP_CASES", 2000, 1, 1 << 24);
    const int first = (int) platform::readEnvironmentNumber ("LUMIVAREX_XML_BOUNDS_SWEEP_SEED", 1, 0, std::numeric_limits<int>::max());
    const char* tags[] = { "a", "b", "c", "x" };
    const char* names[] = { "n", "id", "v" };
    const char* pieces[] = { "a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "&amp;", "&LT;", "&#x41;", "&#233;", " ", "'" };
    int cutOrLeftOut = 0;
    for (int seed = first; seed < first + cases; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        std::mt19937 random ((unsigned) seed);
        const auto pick = [&random] (size_t n) { return (size_t) (random() % n); };
        std::function<void (std::string&, int)> element = [&] (std::string& out, int depth)
        {
            const std::string tag = depth == 0 ? "r" : tags[pick (std::size (tags))];
            out += "<" + tag;
            const auto firstName = pick (std::size (names));
            for (size_t k = 0, n = pick (std::size (names) + 1); k < n; ++k)
            {
                out += std::string (" ") + names[(firstName + k) % std::size (names)] + "=\"";
                for (size_t p = 0, length = pick (8); p < length; ++p)
                    out += pieces[pick (std::size (pieces))];
                out += "\"";
            }
            if (depth == 4 || pick (3) == 0)
            {
                out += "/>";
                return;
            }
            out += ">";
            for (size_t c = 0, n = pick (7); c < n; ++c)
            {
                const auto what = pick (6);
                if (what == 0)
                    out += "t&amp;";
                else if (what == 1)
                    out += "<!-- <b> -->";
                else
                    element (out, depth + 1);
            }
            out += "</" + tag + ">";
        };
        std::string document = "<?xml version=\"1.0\"?>";
        element (document, 0);

        auto bounds = someBounds;
        bounds.lookedAtPerTaken = 1 + seed % 2;
        juce::String whyNot;
        const auto whole = platform::parseXmlWithin (document.data(), document.size(), whyNot);
        const auto bounded = platform::parseXmlWithin (document.data(), document.size(), whyNot, { 1 << 20, 8, bounds });
        ASSERT_NE (whole, nullptr) << whyNot;
        ASSERT_NE (bounded, nullptr) << whyNot;
        const auto kept = test::keptWithinBounds (juce::ValueTree::fromXml (*whole), bounds);
        const auto read = juce::ValueTree::fromXml (*bounded);
        ASSERT_TRUE (read.isEquivalentTo (kept)) << document << "\n" << read.toXmlString() << "\n" << kept.toXmlString();
        cutOrLeftOut += read.isEquivalentTo (juce::ValueTree::fromXml (*whole)) ? 0 : 1;
    }
    // Most documents have something beyond the bounds.
    EXPECT_GT (cutOrLeftOut, cases / 2);
}
} // namespace
} // namespace lumivarex

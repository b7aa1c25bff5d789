#include "platform/XmlText.h"

#include <gtest/gtest.h>

#include <string>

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
} // namespace
} // namespace lumivarex

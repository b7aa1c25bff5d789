#pragma once

// XML text looked at before the framework's parser reads it. That parser (and the tree made from
// its result) recurses once per level of elements, so a text nested deeply enough exhausts the
// stack of whatever thread parses it; this measures the nesting without recursion.

#include <cstddef>
#include <string_view>
#include <vector>

namespace lumivarex::platform
{
/** The most children of one type that a reader takes from an element of a type (by tag name,
    wherever the element is), in document order; it looks at no more than the first
    `most` x XmlReaderBounds::lookedAtPerTaken of them. */
struct XmlChildBound
{
    const char* parent;
    const char* child;
    int most;
};

/** The longest text, in characters as the parser decodes them, that a reader takes from one
    attribute of an element of a type ("*": of any type). A longer one reads cut to it (`cut`) or as
    empty. */
struct XmlTextBound
{
    const char* element;
    const char* attribute;
    int mostChars;
    bool cut;
};

/** The bounds a reader walks a document's tree within (each list may be empty). */
struct XmlReaderBounds
{
    const XmlChildBound* const* children = nullptr;
    std::size_t numChildren = 0;
    const XmlTextBound* const* texts = nullptr;
    std::size_t numTexts = 0;
    /** How many children of a type a reader looks at for each it may take: those it refuses cost
        a look too. */
    int lookedAtPerTaken = 1;
};

/** A piece of the text, [from, to) in bytes, that the bounds leave out. */
struct XmlSkip
{
    std::size_t from, to;
};

/** Whether the UTF-8 text, as the framework's parser would read it, nests elements at most
    `maxDepth` deep. The text is read as that parser reads it (comments, processing instructions and
    CDATA sections skipped, quoted attribute values passed over); anything it might read differently
    is refused: bytes that are not well-formed UTF-8 (the framework decodes over-long forms and stray
    bytes leniently, some of them as '<' or '>', and its conversions can overrun on them), a document
    type declaration (its entities could expand to nested elements, or to themselves), an entity
    other than the five predefined ones and character references, a closing tag without its opening
    one, and any tag the parser would stop at. The system writes none of those. */
bool xmlNestsWithin (std::string_view utf8, int maxDepth);

/** As xmlNestsWithin, and what a reader within `bounds` would never take, found on the same pass:
    each child beyond its bound (whole, from its "<" to the end of its closing tag) and each
    attribute text beyond its bound (the part beyond it, or all of it), in order. The parser reads
    the text without them into the tree the reader would have taken. A text holding a zero byte,
    where the framework stops reading, and an attribute whose character references the framework
    might decode to no character or to something other than one, keep every piece. */
bool xmlNestsWithin (std::string_view utf8, int maxDepth, const XmlReaderBounds& bounds, std::vector<XmlSkip>& skips);

/** Well-formed UTF-8: no stray continuation byte, no over-long form, no surrogate, nothing past
    U+10FFFF, no sequence cut short. */
bool isWellFormedUtf8 (std::string_view text);
} // namespace lumivarex::platform

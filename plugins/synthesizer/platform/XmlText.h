#pragma once

// XML text looked at before the framework's parser reads it. That parser (and the tree made from
// its result) recurses once per level of elements, so a text nested deeply enough exhausts the
// stack of whatever thread parses it; this measures the nesting without recursion.

#include <string_view>

namespace lumivarex::platform
{
/** Whether the UTF-8 text, as the framework's parser would read it, nests elements at most
    `maxDepth` deep. The text is read as that parser reads it (comments, processing instructions and
    CDATA sections skipped, quoted attribute values passed over); anything it might read differently
    is refused: bytes that are not well-formed UTF-8 (the framework decodes over-long forms and stray
    bytes leniently, some of them as '<' or '>', and its conversions can overrun on them), a document
    type declaration (its entities could expand to nested elements, or to themselves), an entity
    other than the five predefined ones and character references, a closing tag without its opening
    one, and any tag the parser would stop at. The system writes none of those. */
bool xmlNestsWithin (std::string_view utf8, int maxDepth);

/** Well-formed UTF-8: no stray continuation byte, no over-long form, no surrogate, nothing past
    U+10FFFF, no sequence cut short. */
bool isWellFormedUtf8 (std::string_view text);
} // namespace lumivarex::platform

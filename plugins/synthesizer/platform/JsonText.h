#pragma once

// JSON text looked at before anything parses it, without recursion, so that no text can exhaust
// a parser's stack. Plain C++: the web view helper, which links no framework, uses it too.

#include <optional>
#include <string_view>

namespace lumivarex::platform
{
/** Whether the text nests objects and lists at most `maxDepth` deep (false too for a closing
    bracket without its opening one). Strings in double or single quotes, as the framework's
    parser takes them, do not nest. */
bool jsonNestsWithin (std::string_view json, int maxDepth);

/** Whether every number outside strings has at most 18 digits before its fraction or exponent:
    the framework's parser gathers those digits in a signed 64-bit integer before it looks further,
    and 19 or more can overflow it. */
bool jsonIntegersFit (std::string_view json);

/** The raw text (escapes left as they are) of the string value that the top-level object holds
    under `key`; nothing when it holds none there. */
std::optional<std::string_view> jsonTopLevelString (std::string_view json, std::string_view key);
} // namespace lumivarex::platform

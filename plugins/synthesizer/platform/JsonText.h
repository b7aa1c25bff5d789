#pragma once

// JSON text looked at before anything parses it, without recursion, so that no text can exhaust
// a parser's stack. Plain C++: the web view helper, which links no framework, uses it too.

#include "platform/NumberText.h"

#include <optional>
#include <string_view>

namespace lumivarex::platform
{
/** Whether the text nests objects and lists at most `maxDepth` deep (false too for a closing
    bracket without its opening one). Strings in double or single quotes, as the framework's
    parser takes them, do not nest. */
bool jsonNestsWithin (std::string_view json, int maxDepth);

/** The first number outside strings that the framework's parser cannot read safely: more than 18
    digits before its fraction or exponent (gathered in a signed 64-bit integer first), more digits
    than a double can need, or an exponent too long for the int its real-number reader gathers it
    in. None when every number can be read. */
NumberFault jsonNumbersFault (std::string_view json);

/** The raw text (escapes left as they are) of the string value that the top-level object holds
    under `key`; nothing when it holds none there. */
std::optional<std::string_view> jsonTopLevelString (std::string_view json, std::string_view key);
} // namespace lumivarex::platform

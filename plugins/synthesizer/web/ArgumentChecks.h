#pragma once

// The page's text arguments checked before any function does work with them: a name, id, path or
// text must be text (a number passes as its digits), never an object or a list, and must fit its
// kind's length, so that no object's address lands in a file name and no megabyte-long name
// reaches the database; a row id must be a whole number, so that no flag or text names a row.

#include "graph/StateBounds.h"
#include "library/LibraryNames.h"
#include "web/NativeFunctionTypes.h"

#include <optional>

namespace lumivarex
{
/** The longest text of each kind, in characters. */
struct TextArgumentLimits
{
    // The same numbers bound what a stored state, preset or group file brings.
    static constexpr int name = stateBounds::nameChars;
    static constexpr int id = stateBounds::idChars;
    static constexpr int path = stateBounds::pathChars;
    static constexpr int query = stateBounds::queryChars;
    static constexpr int document = stateBounds::documentChars;
};

// Room for any name the library's rule accepts, even typed decomposed (a letter and its accents),
// so that the rule, not the length check, gives the reason.
static_assert (TextArgumentLimits::name == 4 * maxLibraryNameBytes);

/** The error text for the first text argument of the call that breaks its rule; nothing when all
    keep them. Only element 0, the argument object, and what lies in it are looked at; the
    function's row ids are not texts. */
std::optional<juce::String> checkTextArguments (const NativeArgs& args, const std::vector<RowIdArgument>& rowIds = {});

/** The error text for the first of the function's row ids that the call gives as anything but a
    whole number (a flag, a fraction, text, a list, null), or, for a list, as an array holding
    anything else; nothing when all are whole numbers or absent. A list that is no array is the
    function's own error to answer. */
std::optional<juce::String> checkRowIdArguments (const std::vector<RowIdArgument>& rowIds, const NativeArgs& args);
} // namespace lumivarex

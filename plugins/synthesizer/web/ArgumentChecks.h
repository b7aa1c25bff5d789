#pragma once

// The page's text arguments checked before any function does work with them: a name, id, path or
// text must be text (a number passes as its digits), never an object or a list, and must fit its
// kind's length, so that no object's address lands in a file name and no megabyte-long name
// reaches the database.

#include "library/LibraryNames.h"
#include "web/NativeFunctionTypes.h"

#include <optional>

namespace lumivarex
{
/** The longest text of each kind, in characters. */
struct TextArgumentLimits
{
    // presets, banks, groups, nodes, devices, files: room for any name the library's rule accepts,
    // even typed decomposed (a letter and its accents), so that the rule gives the reason
    static constexpr int name = 4 * maxLibraryNameBytes;
    static constexpr int id = 256;         // node, edge, group and parameter ids, kinds, flags
    static constexpr int path = 4096;      // files and folders
    static constexpr int query = 1024;     // sample searches
    static constexpr int document = 4 * 1024 * 1024;   // stored page texts (panel layouts, progressions)
};

/** The error text for the first text argument of the call that breaks its rule; nothing when all
    keep them. Only element 0, the argument object, and what lies in it are looked at. */
std::optional<juce::String> checkTextArguments (const NativeArgs& args);
} // namespace lumivarex

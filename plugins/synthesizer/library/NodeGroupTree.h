#pragma once

#include "graph/GroupLibrary.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace lumivarex
{
/** The "GroupDef" element of a saved node group, with "Member" and "GroupEdge" children. */
juce::ValueTree writeGroupDef (const GroupDefinition& group);

/** Never fails; fields not carried for a member's kind keep their fresh values. Nothing is
    limited or validated. */
GroupDefinition readGroupDef (const juce::ValueTree& element);

/** "groups.json" in the application-data folder: XML text, root "Groups". */
juce::File getGroupLibraryFile();

/** The "GroupDef" children of a library file; empty when the file is missing or not a library. */
std::vector<GroupDefinition> readGroupLibraryFile (const juce::File& file);

/** Writes the whole library (CRLF line ends) through a temporary file beside it. */
bool writeGroupLibraryFile (const std::vector<GroupDefinition>& library, const juce::File& file);

/** Groups carried by a restored state: each one whose id is not empty and not yet in the
    library (nor in the file as it is now, since the file may have grown since the library
    was loaded) is appended to `library`. When any was added, the file is rewritten once
    with its own groups and the added ones, so no group the user saved elsewhere is lost
    and no restored group enters the file twice. Returns the number added. */
int addRestoredGroups (std::vector<GroupDefinition>& library, const std::vector<GroupDefinition>& restored,
                       const juce::File& file);
} // namespace lumivarex

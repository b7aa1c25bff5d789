#pragma once

#include "library/GroupLibrary.h"

#include <juce_data_structures/juce_data_structures.h>

namespace lumivarex
{
/** The "GroupDef" element of a saved node group, with "Member" and "GroupEdge" children. */
juce::ValueTree writeGroupDef (const GroupDefinition& group);

/** Never fails; fields not carried for a member's kind keep their fresh values. Nothing is
    limited or validated. */
GroupDefinition readGroupDef (const juce::ValueTree& element);
} // namespace lumivarex

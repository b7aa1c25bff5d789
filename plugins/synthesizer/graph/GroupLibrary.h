#pragma once

#include <juce_core/juce_core.h>

namespace lumivarex
{
// A saved group of nodes; the library file and its members arrive with the node groups work.
struct GroupDefinition
{
    juce::String id;
    juce::String name;
};

// Reads "groups.json" into the library; a missing or unreadable file leaves it as it was.
void loadGroupLibrary (std::vector<GroupDefinition>& library);
} // namespace lumivarex

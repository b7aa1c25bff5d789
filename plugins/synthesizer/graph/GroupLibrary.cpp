/*
 * Defines the group library loader, which leaves the passed vector unchanged.
 */
#include "graph/GroupLibrary.h"

namespace lumivarex
{
void loadGroupLibrary (std::vector<GroupDefinition>&)
{
}
} // namespace lumivarex

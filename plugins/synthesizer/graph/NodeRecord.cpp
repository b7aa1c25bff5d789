/*
 * Gives each default-constructed node record a random id of its own.
 */
#include "graph/NodeRecord.h"

namespace lumivarex
{

NodeRecord::NodeRecord()
{
    id = NodeUuid::generate();
}

} // namespace lumivarex

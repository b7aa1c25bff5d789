#pragma once

namespace lumivarex
{
// The per-node engine object. Its engines, parameter slots and processing arrive with the node
// processor work; the processor already owns its fixed blocks of them.
class NodeProcessor
{
public:
    NodeProcessor() = default;
    NodeProcessor (const NodeProcessor&) = delete;
    NodeProcessor& operator= (const NodeProcessor&) = delete;
};
} // namespace lumivarex

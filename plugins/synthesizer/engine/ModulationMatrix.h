#pragma once

namespace lumivarex
{
// One connection of the modulation matrix; its sources, targets and amounts arrive with the matrix.
struct ModConnection
{
    int source = 0;
    int target = 0;
    float amount = 0.0f;
};
} // namespace lumivarex

#pragma once

namespace lumivarex
{
// Counts that may come from outside (state, the editor) are kept within their fixed capacity.
constexpr int limitCount (int count, int capacity) noexcept
{
    return count < 0 ? 0 : (count > capacity ? capacity : count);
}
} // namespace lumivarex

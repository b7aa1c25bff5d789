#pragma once

#include <cstddef>

namespace lumivarex
{
/** Bytes the process's heap holds now (small blocks and mapped ones), whoever owns the heap (the C
    library's allocator, or a sanitizer's). For measuring what a piece of work allocates. */
size_t heapBytesInUse() noexcept;
} // namespace lumivarex

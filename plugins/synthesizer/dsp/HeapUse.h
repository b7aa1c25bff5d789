#pragma once

#include <cstddef>

namespace lumivarex
{
/** Bytes the process's heap holds now (small blocks and mapped ones), whoever owns the heap (the C
    library's allocator, or a sanitizer's), with the engines' large blocks on pages of their own
    (LargeBlocks.h). For measuring what a piece of work allocates. */
size_t heapBytesInUse() noexcept;
} // namespace lumivarex

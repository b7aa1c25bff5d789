#pragma once

// Memory mapped straight from the system, for large buffers that come and go. The C heap keeps
// much of what it is given back: its threshold for mapping a block on its own rises to the size of
// every large block freed, so the next ones come from its arenas, and a freed block amid others
// stays with the process. Heavy effect engines tried in and out would leave their memory resident;
// pages mapped here go back to the system the moment they are freed.

#include <cstddef>

namespace lumivarex::platform
{
/** `bytes` of zeroed memory on pages of its own, each taken from the system when first written;
    null when the system gives none. Not on the audio thread (a system call). */
void* mapPages (size_t bytes) noexcept;

/** Gives back a block that mapPages returned for the same number of bytes. */
void unmapPages (void* block, size_t bytes) noexcept;

/** Zeros in the whole of a block that mapPages returned for the same number of bytes, without
    reading or writing it: its pages go back to the system and read as zeros again, taken anew
    when next written. A system call, not on the audio thread. */
void zeroPages (void* block, size_t bytes) noexcept;

/** Bytes mapped by mapPages and not given back yet, in whole pages. */
size_t mappedPageBytes() noexcept;

/** Bytes of the process held in memory now (its resident set); 0 when the system does not say. */
size_t residentBytes() noexcept;
} // namespace lumivarex::platform

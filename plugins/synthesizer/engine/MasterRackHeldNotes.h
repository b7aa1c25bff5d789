#pragma once

#include <cstdint>

namespace lumivarex
{
/** Hands the master rack the notes held in the block being rendered on this thread (at most 16,
    highest first), at which its harmony slots sing. processBlock calls it once the master-rate
    steps have run and before the rack runs, on the same thread, so no other thread ever sees
    them. */
void setMasterRackHeldNotes (const int32_t* notes, int count) noexcept;   // audio thread
} // namespace lumivarex

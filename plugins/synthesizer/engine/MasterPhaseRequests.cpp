/*
 * Carries slot swaps and phase restarts from the editing side to the audio thread through a
 * lock-free ring, with a single restart-everything flag for when the ring is full.
 */
#include "engine/MasterPhaseRequests.h"

#include <utility>

namespace lumivarex
{
void MasterPhaseRequests::requestSwap (int a, int b) noexcept
{
    if (a >= 0 && a < 8 && b >= 0 && b < 8 && a != b)
        push ({ 0, (int8_t) a, (int8_t) b });
}

void MasterPhaseRequests::requestRestartFrom (int slot) noexcept
{
    if (slot >= 0 && slot < 8)
        push ({ 1, (int8_t) slot, 0 });
}

void MasterPhaseRequests::push (Request r) noexcept
{
    const auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
    {
        overflowed.store (true, std::memory_order_release);
        return;
    }
    // The scope publishes the entry only when it is destroyed, after this store, so the reader
    // never sees a half-written request.
    ring[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = r;
}

// audio thread
void MasterPhaseRequests::apply (PhaseRows& phases) noexcept
{
    const bool restartAll = overflowed.exchange (false, std::memory_order_acquire);
    const auto scope = fifo.read (fifo.getNumReady());
    if (restartAll)
    {
        for (auto& row : phases)
            row.fill (0.0f);
        // Returning still destroys the read scope, which drops the waiting requests; on zeroed
        // rows they would change nothing.
        return;
    }
    scope.forEach ([this, &phases] (int index)
                   {
                       // Kind 1 with a = 5 zeroes rows 5, 6 and 7.
                       const auto& r = ring[(size_t) index];
                       if (r.kind == 0)
                           std::swap (phases[(size_t) r.a], phases[(size_t) r.b]);
                       else
                           for (int i = r.a; i < 8; ++i)
                               phases[(size_t) i].fill (0.0f);
                   });
}
} // namespace lumivarex

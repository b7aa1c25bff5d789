#pragma once

#include "engine/Recorders.h"
#include "graph/ScopeTapBuffer.h"

#include <cstddef>

namespace lumivarex
{
constexpr int scopeRingSize = 4096;
static_assert (OutputScopeRing::size == scopeRingSize && ScopeTapBuffer::numSamples == scopeRingSize,
               "both scope rings hold the same number of samples");

// Copies a scope ring oldest sample first: element i of dest is ring element
// (write counter + i) mod 4096. The audio thread may write meanwhile; the copy may then mix
// samples of two blocks, which only affects drawing.
void copyScopeRing (const OutputScopeRing& ring, float* dest) noexcept;
void copyScopeRing (const ScopeTapBuffer& ring, float* dest) noexcept;

// One of the two scope ring kinds a view can show, or none.
class ScopeSource
{
public:
    ScopeSource() noexcept = default;
    ScopeSource (std::nullptr_t) noexcept {}
    ScopeSource (const OutputScopeRing* ring) noexcept : output (ring) {}
    ScopeSource (const ScopeTapBuffer* ring) noexcept : tap (ring) {}

    bool isEmpty() const noexcept { return output == nullptr && tap == nullptr; }

    // Copies the ring as copyScopeRing does; leaves dest alone when there is no ring.
    void copyTo (float* dest) const noexcept;

private:
    const OutputScopeRing* output = nullptr;
    const ScopeTapBuffer* tap = nullptr;
};
} // namespace lumivarex

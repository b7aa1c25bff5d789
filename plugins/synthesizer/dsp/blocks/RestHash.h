#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace lumivarex
{
/** A running 64-bit hash of plain bytes: what a node at rest compares from block to block to
    see whether anything that shapes its sound has moved. Four lanes, so that hashing a few
    kilobytes stays a fraction of a microsecond. */
struct RestHash
{
    uint64_t lane[4] { 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull, 0x27d4eb2f165667c5ull };

    void addBytes (const void* data, size_t size) noexcept
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        size_t i = 0;
        for (; i + 32 <= size; i += 32)
        {
            uint64_t w[4];
            std::memcpy (w, bytes + i, sizeof (w));
            for (int k = 0; k < 4; ++k)
                lane[k] = mix (lane[k] ^ w[k]);
        }
        for (; i + 8 <= size; i += 8)
        {
            uint64_t w;
            std::memcpy (&w, bytes + i, sizeof (w));
            lane[0] = mix (lane[0] ^ w);
        }
        uint64_t tail = size;
        for (; i < size; ++i)
            tail = (tail << 8) | bytes[i];
        lane[1] = mix (lane[1] ^ tail);
    }

    /** The bytes from `from` up to (not including) `to`, two places in one object. */
    void addBetween (const void* from, const void* to) noexcept
    {
        const auto* a = static_cast<const unsigned char*> (from);
        const auto* b = static_cast<const unsigned char*> (to);
        if (b > a)
            addBytes (a, static_cast<size_t> (b - a));
    }

    template <typename T>
    void add (const T& value) noexcept { addBytes (&value, sizeof (T)); }

    uint64_t value() const noexcept
    {
        return mix (mix (mix (lane[0] ^ lane[1]) ^ lane[2]) ^ lane[3]);
    }

private:
    static uint64_t mix (uint64_t x) noexcept
    {
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        return x ^ (x >> 29);
    }
};

/** Whether every value holds exact +0 bits. */
template <typename Value>
bool holdsOnlyZeros (const Value* x, size_t n) noexcept
{
    static_assert (sizeof (Value) == 4 || sizeof (Value) == 8, "float or double");
    using Bits = std::conditional_t<sizeof (Value) == 4, uint32_t, uint64_t>;
    Bits any = 0;
    for (size_t i = 0; i < n; ++i)
    {
        Bits bits;
        std::memcpy (&bits, x + i, sizeof (bits));
        any |= bits;
    }
    return any == 0;
}
} // namespace lumivarex

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace lumivarex
{
/** A running 64-bit hash of named values: what a node about to rest compares before and after
    a silent sample to see whether anything that shapes its sound has moved. It takes numbers,
    enumerations, arrays and runs of them, and objects that name their own values
    (addRestState): never an object's raw bytes, whose padding and unset members no setting
    controls. Four lanes, so that hashing a few kilobytes stays a fraction of a microsecond. */
class RestHash
{
    template <typename T>
    static constexpr bool isNumber = (std::is_arithmetic_v<T> && ! std::is_same_v<T, long double>) || std::is_enum_v<T>;

    template <typename T, typename = void>
    struct hasRestState : std::false_type {};
    template <typename T>
    struct hasRestState<T, std::void_t<decltype (std::declval<const T&>().addRestState (std::declval<RestHash&>()))>>
        : std::true_type {};

public:
    /** Whether add takes a T as it stands. */
    template <typename T>
    static constexpr bool takes = isNumber<std::remove_all_extents_t<T>> || hasRestState<std::remove_all_extents_t<T>>::value;

    /** A value of one of the kinds above; anything else does not compile. */
    template <typename T>
    void add (const T& value) noexcept
    {
        static_assert (takes<T>, "name the object's values in an addRestState of its own");
        if constexpr (std::is_array_v<T>)
            add (value, std::extent_v<T>);
        else if constexpr (isNumber<T>)
            addBytes (&value, sizeof (T));
        else
            value.addRestState (*this);
    }

    /** n values from `values` on (a line's or a vector's contents, a counted part of an array). */
    template <typename T>
    void add (const T* values, size_t n) noexcept
    {
        if constexpr (isNumber<T>)
            addBytes (values, n * sizeof (T));   // a run of numbers has no gaps
        else
            for (size_t i = 0; i < n; ++i)
                add (values[i]);
    }

    template <typename... T>
    void addAll (const T&... values) noexcept { (add (values), ...); }

    uint64_t value() const noexcept
    {
        return mix (mix (mix (lane[0] ^ lane[1]) ^ lane[2]) ^ lane[3]);
    }

private:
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

    static uint64_t mix (uint64_t x) noexcept
    {
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        return x ^ (x >> 29);
    }

    uint64_t lane[4] { 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull, 0x27d4eb2f165667c5ull };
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

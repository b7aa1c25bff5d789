#pragma once

// Four floats processed as one value, with the same operations on a single float, so that one
// template gives a per-sample path and a four-samples-at-a-time path that produce the same bits:
// every operation here is an exact IEEE operation, done lane by lane.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumivarex::lanes
{
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = int32_t __attribute__ ((vector_size (16)));

inline Float4 splat (float v) noexcept { return Float4 { v, v, v, v }; }
inline Float4 load (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}
inline void store (float* p, Float4 v) noexcept { std::memcpy (p, &v, sizeof (v)); }

/** A value of the lane type: a float, or the same float in all four lanes. */
template <typename V> V constant (float v) noexcept;
template <> inline float constant<float> (float v) noexcept { return v; }
template <> inline Float4 constant<Float4> (float v) noexcept { return splat (v); }

/** m ? a : b, lane by lane. */
inline float select (bool m, float a, float b) noexcept { return m ? a : b; }
inline Float4 select (Int4 m, Float4 a, Float4 b) noexcept { return (Float4) (((Int4) a & m) | ((Int4) b & ~m)); }

/** 1 where the mask is set, else 0. */
inline float oneWhere (bool m) noexcept { return m ? 1.0f : 0.0f; }
inline Float4 oneWhere (Int4 m) noexcept { return (Float4) (m & (Int4) splat (1.0f)); }

/** Toward zero; |x| below 2^31. */
inline float truncated (float x) noexcept { return static_cast<float> (static_cast<int32_t> (x)); }
inline Float4 truncated (Float4 x) noexcept { return __builtin_convertvector (__builtin_convertvector (x, Int4), Float4); }

/** Largest whole number not above x; |x| below 2^31. */
template <typename V> inline V floorOf (V x) noexcept
{
    const V t = truncated (x);
    return select (x < t, t - 1.0f, t);
}

/** x - floor(x); |x| below 2^31. */
template <typename V> inline V fractionOf (V x) noexcept { return x - floorOf (x); }

/** x - floor(x) for x from 0 up to 2^31 (the same value as fractionOf there, at less cost). */
template <typename V> inline V fractionOfPositive (V x) noexcept { return x - truncated (x); }

/** Nearest whole number, halves away from zero (as std::round); |x| below 2^23. */
template <typename V> inline V roundedHalfAway (V x) noexcept
{
    const V t = truncated (x);
    const V d = x - t;   // exact
    return select (d >= 0.5f, t + 1.0f, select (d <= -0.5f, t - 1.0f, t));
}

inline float absOf (float x) noexcept { return std::fabs (x); }
inline Float4 absOf (Float4 x) noexcept { return (Float4) ((Int4) x & 0x7fffffff); }

/** std::clamp (v, lo, hi) lane by lane: lo below lo, hi above hi, v otherwise (NaN stays NaN). */
template <typename V> inline V clampTo (V v, float lo, float hi) noexcept
{
    return select (v < lo, constant<V> (lo), select (hi < v, constant<V> (hi), v));
}

/** sin(2 pi u) for u in turns (|u| below 2^30), within 2e-7 of the exact value: the turn is
    reduced to -1/4..1/4 and an odd polynomial fitted at Chebyshev nodes takes over. */
template <typename V> inline V sinTurns (V u) noexcept
{
    const V r0 = u - floorOf (u + 0.5f);   // -1/2 .. 1/2
    V r = select (r0 > 0.25f, 0.5f - r0, r0);
    r = select (r < -0.25f, -0.5f - r, r);
    const V s = r * r;
    return r * ((((39.75982666f * s - 76.58116913f) * s + 81.60247803f) * s - 41.34168243f) * s + 6.283185482f);
}

/** sinTurns for a phase from 0 up to 1 (the same value, at less cost). */
template <typename V> inline V sinTurnsOfPhase (V x) noexcept
{
    const V r0 = x - oneWhere (x >= 0.5f);   // exact
    V r = select (r0 > 0.25f, 0.5f - r0, r0);
    r = select (r < -0.25f, -0.5f - r, r);
    const V s = r * r;
    return r * ((((39.75982666f * s - 76.58116913f) * s + 81.60247803f) * s - 41.34168243f) * s + 6.283185482f);
}

/** A value of positive sign (+0 included) given the opposite of sign's sign. */
inline float positiveWithSignOppositeTo (float x, float sign) noexcept { return std::copysign (x, -sign); }
inline Float4 positiveWithSignOppositeTo (Float4 x, Float4 sign) noexcept
{
    const Int4 signBit = Int4 { INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN };
    return (Float4) ((Int4) x | (~(Int4) sign & signBit));
}

/** a > b ? a : b (b when either is NaN). */
inline float maxOf (float a, float b) noexcept { return a > b ? a : b; }
inline Float4 maxOf (Float4 a, Float4 b) noexcept
{
#if defined(__SSE__)
    return __builtin_ia32_maxps (a, b);   // the same rule, b for NaN
#else
    return select (a > b, a, b);
#endif
}


/** Rows r[0..3] become columns: afterwards r[k][lane] holds what r[lane][k] held. */
inline void transpose (Float4* r) noexcept
{
#if defined(__clang__)
    const Float4 t0 = __builtin_shufflevector (r[0], r[1], 0, 4, 1, 5), t1 = __builtin_shufflevector (r[2], r[3], 0, 4, 1, 5);
    const Float4 t2 = __builtin_shufflevector (r[0], r[1], 2, 6, 3, 7), t3 = __builtin_shufflevector (r[2], r[3], 2, 6, 3, 7);
    r[0] = __builtin_shufflevector (t0, t1, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector (t0, t1, 2, 3, 6, 7);
    r[2] = __builtin_shufflevector (t2, t3, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector (t2, t3, 2, 3, 6, 7);
#else
    const Int4 low { 0, 4, 1, 5 }, high { 2, 6, 3, 7 }, first { 0, 1, 4, 5 }, second { 2, 3, 6, 7 };
    const Float4 t0 = __builtin_shuffle (r[0], r[1], low), t1 = __builtin_shuffle (r[2], r[3], low);
    const Float4 t2 = __builtin_shuffle (r[0], r[1], high), t3 = __builtin_shuffle (r[2], r[3], high);
    r[0] = __builtin_shuffle (t0, t1, first);
    r[1] = __builtin_shuffle (t0, t1, second);
    r[2] = __builtin_shuffle (t2, t3, first);
    r[3] = __builtin_shuffle (t2, t3, second);
#endif
}

/** Applies a float function to each lane (for operations without a four-lane form). */
template <typename Fn> inline Float4 eachLane (Float4 x, Fn&& fn) noexcept
{
    return Float4 { fn (x[0]), fn (x[1]), fn (x[2]), fn (x[3]) };
}
template <typename Fn> inline float eachLane (float x, Fn&& fn) noexcept { return fn (x); }
} // namespace lumivarex::lanes

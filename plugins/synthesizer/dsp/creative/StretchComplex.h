#pragma once

#include <complex>

namespace lumivarex::stretch
{
// Plain single-precision complex products for the stretcher's inner loops: std::complex's own
// operator* guards against infinities and NaN through a library call on every product.

inline std::complex<float> mul (std::complex<float> a, std::complex<float> b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

/** a × conj (b) */
inline std::complex<float> mulConj (std::complex<float> a, std::complex<float> b) noexcept
{
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

/** |a|² */
inline float norm2 (std::complex<float> a) noexcept { return a.real() * a.real() + a.imag() * a.imag(); }
} // namespace lumivarex::stretch

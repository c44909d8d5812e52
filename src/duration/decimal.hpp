// The digits of a 64-bit value, written two at a time.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

// For the helpers that must melt into the writers' loops.
#if defined(__GNUC__)
#define VELLORAN_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define VELLORAN_ALWAYS_INLINE inline
#endif

namespace velloran::duration::decimal {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline int digit_count(std::uint64_t magnitude) noexcept
{
#if defined(__GNUC__)
    // From the bit length: 1233 / 4096 is just above log10(2).
    // clang-format off
    static constexpr std::uint64_t kPowersOfTen[] = {
        1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u,
        1000000000u, 10000000000u, 100000000000u, 1000000000000u, 10000000000000u,
        100000000000000u, 1000000000000000u, 10000000000000000u, 100000000000000000u,
        1000000000000000000u, 10000000000000000000u};
    // clang-format on
    const int guess = (64 - __builtin_clzll(magnitude | 1)) * 1233 >> 12;
    return guess + (magnitude >= kPowersOfTen[guess] ? 1 : 0);
#else
    int digits = 1;
    for (; magnitude >= 10; magnitude /= 10) {
        ++digits;
    }
    return digits;
#endif
}

inline std::uint64_t magnitude(std::int64_t value) noexcept
{
    return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                     : static_cast<std::uint64_t>(value);
}

VELLORAN_ALWAYS_INLINE Py_ssize_t decimal_length(std::int64_t value) noexcept
{
    if (value >= 0 && value < 100) {
        return value < 10 ? 1 : 2;  // every part below a week
    }
    return (value < 0 ? 1 : 0) + digit_count(magnitude(value));
}

// Writes `value` in the `length` characters from `out`: two digits at a time.
VELLORAN_ALWAYS_INLINE void write_decimal(Py_UCS1* out, std::int64_t value,
                                          Py_ssize_t length) noexcept
{
    if (value >= 0 && value < 10) {
        *out = static_cast<Py_UCS1>('0' + value);
        return;
    }
    if (value >= 10 && value < 100) {
        std::memcpy(out, kDigitPairs + value * 2, 2);
        return;
    }
    if (value < 0) {
        *out = '-';
    }
    std::uint64_t rest = magnitude(value);
    Py_UCS1* end = out + length;
    while (rest >= 100) {
        end -= 2;
        std::memcpy(end, kDigitPairs + rest % 100 * 2, 2);
        rest /= 100;
    }
    if (rest >= 10) {
        std::memcpy(end - 2, kDigitPairs + rest * 2, 2);
    }
    else {
        end[-1] = static_cast<Py_UCS1>('0' + rest);
    }
}

}  // namespace velloran::duration::decimal

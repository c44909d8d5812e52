// The digits of a 64-bit value, written two at a time.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

// For the helpers that must melt into the writer's loops.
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

inline std::uint64_t magnitude(std::int64_t value) noexcept
{
    return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                     : static_cast<std::uint64_t>(value);
}

// Characters of `value` in decimal, its sign included.
VELLORAN_ALWAYS_INLINE Py_ssize_t decimal_length(std::int64_t value) noexcept
{
    if (value >= 0 && value < 100) {
        return value < 10 ? 1 : 2;  // every part below a week
    }
    const std::uint64_t rest = magnitude(value);
    Py_ssize_t digits = 1;
    for (std::uint64_t power = 10; digits < 19 && rest >= power; power *= 10) {
        ++digits;  // a magnitude of 2**63 at most has 19 digits
    }
    return (value < 0 ? 1 : 0) + digits;
}

// Writes `value` from `out` and returns the end of what it wrote.
VELLORAN_ALWAYS_INLINE Py_UCS1* write_decimal(Py_UCS1* out, std::int64_t value) noexcept
{
    if (value >= 0 && value < 10) {
        *out = static_cast<Py_UCS1>('0' + value);
        return out + 1;
    }
    if (value >= 10 && value < 100) {
        std::memcpy(out, kDigitPairs + value * 2, 2);
        return out + 2;
    }
    Py_UCS1* const end = out + decimal_length(value);
    if (value < 0) {
        *out = '-';
    }
    std::uint64_t rest = magnitude(value);
    Py_UCS1* digit = end;
    while (rest >= 100) {
        digit -= 2;
        std::memcpy(digit, kDigitPairs + rest % 100 * 2, 2);
        rest /= 100;
    }
    if (rest >= 10) {
        std::memcpy(digit - 2, kDigitPairs + rest * 2, 2);
    }
    else {
        digit[-1] = static_cast<Py_UCS1>('0' + rest);
    }
    return end;
}

}  // namespace velloran::duration::decimal

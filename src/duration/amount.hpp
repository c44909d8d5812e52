// display_time, first stage: the amount of seconds, classified once.
#pragma once

#include <Python.h>

#include <climits>
#include <cstdint>

#include "compat.hpp"

namespace velloran::duration {

// Where an exact int lies against the 64-bit range.
enum class IntWidth {
    fits,
    past_positive,
    past_negative,  // the lowest int64 too: divided by -1 it would leave the range
};

// The width of an exact int (borrowed) and, when it fits, its value in `out`.
inline IntWidth read_exact_int(PyObject* number, std::int64_t& out) noexcept
{
    long long value;
    if (compat::compact_int_value(number, value)) {
        out = value;
        return IntWidth::fits;
    }
    int overflow = 0;
    value = PyLong_AsLongLongAndOverflow(number, &overflow);  // an exact int never raises
    if (overflow == 0 && value != LLONG_MIN) {
        out = value;
        return IntWidth::fits;
    }
    return overflow > 0 ? IntWidth::past_positive : IntWidth::past_negative;
}

// Counts up to 2**53 convert to double exactly, so a splittable float divides as an int.
inline constexpr std::int64_t kMaxExactDoubleCount = std::int64_t{1} << 53;

enum class AmountKind {
    exact_int,
    // A float in 0 <= x < 2**53 (90.5, say): it splits exactly into a whole number and a
    // fraction, so its whole part breaks down as an int does and its fraction is dropped.
    splittable_float,
    other,  // anything else takes the number protocols
};

struct Amount {
    AmountKind kind;
    IntWidth width;        // of an exact int; `fits` for a splittable float
    std::int64_t machine;  // the int, or the float's whole part, where it fits
    PyObject* object;      // the caller's, borrowed

    // The int or whole part is a 64-bit number: machine arithmetic can take it.
    bool on_machine_numbers() const noexcept
    {
        return kind != AmountKind::other && width == IntWidth::fits;
    }
};

inline Amount read_amount(PyObject* seconds) noexcept
{
    constexpr double kFirstUnsplitDouble = 9007199254740992.0;  // 2**53
    Amount amount{AmountKind::other, IntWidth::fits, 0, seconds};
    if (PyLong_CheckExact(seconds)) {
        amount.kind = AmountKind::exact_int;
        amount.width = read_exact_int(seconds, amount.machine);
    }
    else if (PyFloat_CheckExact(seconds)) {
        const double real = PyFloat_AS_DOUBLE(seconds);
        if (real >= 0.0 && real < kFirstUnsplitDouble) {
            amount.kind = AmountKind::splittable_float;
            amount.machine = static_cast<std::int64_t>(real);
        }
    }
    return amount;
}

}  // namespace velloran::duration

// display_time, second stage: the amount broken down over the unit table into parts,
// on machine numbers wherever the table and the amount allow it.
#pragma once

#include <Python.h>

#include <cstdint>

#include "duration/amount.hpp"
#include "duration/parts.hpp"
#include "duration/table.hpp"

namespace velloran::duration {

// Floor division as ints do it: the quotient rounds toward minus infinity and the
// remainder takes the divisor's sign. Small non-negative operands, the usual case,
// take a narrower and much cheaper division.
inline void floor_divide(std::int64_t dividend, std::int64_t divisor, std::int64_t& quotient,
                         std::int64_t& remainder) noexcept
{
    if (dividend >= 0 && divisor > 0) {
        if (dividend < divisor) {
            quotient = 0;
            remainder = dividend;
            return;
        }
        if (dividend <= std::int64_t{UINT32_MAX}) {
            const auto narrow_dividend = static_cast<std::uint32_t>(dividend);
            const auto narrow_divisor = static_cast<std::uint32_t>(divisor);
            quotient = narrow_dividend / narrow_divisor;
            remainder = narrow_dividend % narrow_divisor;
            return;
        }
    }
    quotient = dividend / divisor;
    remainder = dividend % divisor;
    if (remainder != 0 && ((remainder < 0) != (divisor < 0))) {
        quotient -= 1;
        remainder += divisor;
    }
}

enum class BreakdownResult {
    done,
    failed,       // with an exception set
    not_covered,  // the number protocols must run; `parts` is empty again and nothing
                  // of the call's is held
};

// Fills `parts` from a pooled table, or from any exact tuple or list `table` (borrowed,
// held by the caller), and an exact int or splittable float `amount`.
BreakdownResult break_down_rows(const TableView& table, const Amount& amount,
                                Parts& parts) noexcept;
BreakdownResult break_down_rows(PyObject* table, const Amount& amount, Parts& parts) noexcept;

// Fills `parts` from any table and amount by the number protocols, walking `table`
// (borrowed, held by the caller) once by the iteration protocol: the interpreter's own
// //, *, -=, truth tests, == 1, rstrip and format. 0, or -1 with an exception set.
int break_down_by_protocols(PyObject* table, PyObject* seconds, Parts& parts) noexcept;

}  // namespace velloran::duration

// display_time on 64-bit integers, with the text written directly into the result.
//
// Every step mirrors what the interpreter's int and float types do for //, *, -=,
// truth testing, == 1 and format(): the table and the amount are read first, and any
// input the mirror does not cover leaves the call to the general route untouched.
// A row where the amount or the count is an int past 64 bits takes the interpreter's
// divmod; what remains is a machine number again wherever it fits.
#include "duration/machine_route.hpp"

#include <cstdint>
#include <utility>

#include "constants.hpp"
#include "duration/granularity.hpp"
#include "duration/join.hpp"
#include "duration/rows.hpp"
#include "duration/standard_route.hpp"

namespace velloran::duration {

namespace {

// Below 2**53 a non-negative double splits exactly into a whole number and a
// fraction, and counts up to 2**53 convert to double exactly.
constexpr double kMaxSplitDouble = 9007199254740992.0;
constexpr std::int64_t kMaxExactDoubleCount = std::int64_t{1} << 53;

// Floor division as ints do it: the quotient rounds toward minus infinity and the
// remainder takes the divisor's sign. Small non-negative operands, the usual case,
// take a narrower and much cheaper division.
void floor_divide(std::int64_t dividend, std::int64_t divisor, std::int64_t& quotient,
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

// Breaks a 64-bit amount down over rows whose counts all fit 64 bits, into their
// values; returns the number of parts.
Py_ssize_t break_down(std::int64_t amount, UnitRow* rows, Py_ssize_t nrows) noexcept
{
    Py_ssize_t nparts = 0;
    for (Py_ssize_t i = 0; i < nrows; ++i) {
        floor_divide(amount, rows[i].count, rows[i].value, amount);
        nparts += rows[i].value != 0 ? 1 : 0;
    }
    return nparts;
}

Ref join_kept_parts(const UnitRow* rows, Py_ssize_t nrows, Py_ssize_t nparts,
                    PyObject* granularity, bool float_values) noexcept
{
    const Py_ssize_t keep = parts_to_keep(granularity, nparts);
    return keep < 0 ? Ref() : join_row_parts(rows, nrows, keep, float_values);
}

// Whether a float splits exactly into a whole number and a fraction below 1; then
// its whole part breaks down as an int does over whole counts below 2**53, and its
// fraction changes no quotient and is dropped at the end either way.
bool splits_exactly(double amount) noexcept
{
    return amount >= 0.0 && amount < kMaxSplitDouble;
}

bool counts_exact_as_doubles(const UnitRow* rows, Py_ssize_t nrows) noexcept
{
    for (Py_ssize_t i = 0; i < nrows; ++i) {
        if (rows[i].count <= 0 || rows[i].count > kMaxExactDoubleCount) {
            return false;
        }
    }
    return true;
}

// The amount while an exact int is broken down: a machine number while it fits one.
struct IntAmount {
    std::int64_t machine = 0;
    Ref past_width;  // the int while it does not fit 64 bits
};

// One row where the amount or the count does not fit 64 bits: the interpreter's
// divmod, after which both the value and the rest are machine numbers again where
// they fit. A value that does not gets its digits, kept in `digit_texts`.
int divide_past_width(IntAmount& amount, UnitRow& row, Ref& digit_texts) noexcept
{
    Ref dividend = amount.past_width ? std::move(amount.past_width)
                                     : Ref::steal(PyLong_FromLongLong(amount.machine));
    Ref quotient_and_rest =
        dividend ? Ref::steal(PyNumber_Divmod(dividend.get(), row.count_object)) : Ref();
    if (!quotient_and_rest) {
        return -1;
    }
    PyObject* quotient = PyTuple_GET_ITEM(quotient_and_rest.get(), 0);
    PyObject* rest = PyTuple_GET_ITEM(quotient_and_rest.get(), 1);
    if (!read_int64(rest, amount.machine)) {
        amount.past_width = Ref::newref(rest);
    }
    if (read_int64(quotient, row.value)) {
        return 0;
    }
    row.value = 0;
    if (!digit_texts) {
        digit_texts = Ref::steal(PyList_New(0));
    }
    Ref digits = digit_texts ? Ref::steal(PyObject_Str(quotient)) : Ref();
    if (!digits || PyList_Append(digit_texts.get(), digits.get()) < 0) {
        return -1;
    }
    row.value_digits = digits.get();
    return 0;
}

// An exact int over rows of exact ints: machine arithmetic wherever the amount and the
// count fit 64 bits, the interpreter's divmod wherever one of them does not.
Ref break_down_int(PyObject* seconds, UnitRow* rows, Py_ssize_t nrows,
                   PyObject* granularity) noexcept
{
    IntAmount amount;
    if (!read_int64(seconds, amount.machine)) {
        amount.past_width = Ref::newref(seconds);
    }
    Ref digit_texts;  // owns the rows' value digits
    Py_ssize_t nparts = 0;
    for (Py_ssize_t i = 0; i < nrows; ++i) {
        UnitRow& row = rows[i];
        const bool machine_amount = !amount.past_width;
        if (machine_amount && row.count != 0) {
            floor_divide(amount.machine, row.count, row.value, amount.machine);
        }
        else if (machine_amount && amount.machine >= 0 && row.count_past_width_positive) {
            row.value = 0;  // such a count exceeds the amount
        }
        else if (divide_past_width(amount, row, digit_texts) < 0) {
            return Ref();
        }
        nparts += row.value != 0 || row.value_digits ? 1 : 0;
    }
    return join_kept_parts(rows, nrows, nparts, granularity, false);
}

// Any table read as rows.
std::optional<Ref> rows_route(UnitRow* rows, Py_ssize_t nrows, bool wide_counts,
                              PyObject* seconds, PyObject* granularity) noexcept
{
    std::int64_t amount;
    if (!wide_counts && read_int64(seconds, amount)) {
        const Py_ssize_t nparts = break_down(amount, rows, nrows);
        return join_kept_parts(rows, nrows, nparts, granularity, false);
    }
    if (PyLong_CheckExact(seconds)) {
        return break_down_int(seconds, rows, nrows, granularity);
    }
    if (PyFloat_CheckExact(seconds) && splits_exactly(PyFloat_AS_DOUBLE(seconds)) &&
        counts_exact_as_doubles(rows, nrows)) {
        const auto whole = static_cast<std::int64_t>(PyFloat_AS_DOUBLE(seconds));
        const Py_ssize_t nparts = break_down(whole, rows, nrows);
        return join_kept_parts(rows, nrows, nparts, granularity, true);
    }
    return std::nullopt;
}

// Reads the table and takes rows_route.
std::optional<Ref> read_rows_route(PyObject* table, PyObject* seconds,
                                   PyObject* granularity) noexcept
{
    RowScratch rows;
    Py_ssize_t nrows;
    bool wide_counts;
    if (!read_table(table, rows, nrows, wide_counts)) {
        return std::nullopt;
    }
    return rows_route(rows.get(), nrows, wide_counts, seconds, granularity);
}

// The import-time table: its constant counts for 64-bit ints and floats that split
// exactly; larger ints as rows.
std::optional<Ref> standard_table_route(PyObject* table, PyObject* seconds,
                                        PyObject* granularity) noexcept
{
    std::int64_t amount;
    if (read_int64(seconds, amount)) {
        return standard_route(amount, granularity, false);
    }
    if (PyFloat_CheckExact(seconds)) {
        const double real = PyFloat_AS_DOUBLE(seconds);
        if (!splits_exactly(real)) {
            return std::nullopt;
        }
        return standard_route(static_cast<std::int64_t>(real), granularity, true);
    }
    return read_rows_route(table, seconds, granularity);
}

}  // namespace

std::optional<Ref> machine_route(PyObject* table, PyObject* seconds,
                                 PyObject* granularity) noexcept
{
    // The table import binds is immutable and made from the constant rows.
    if (table == constants.intervals_table.get()) {
        return standard_table_route(table, seconds, granularity);
    }
    return read_rows_route(table, seconds, granularity);
}

}  // namespace velloran::duration

// The breakdown of display_time: value = seconds // count, seconds -= value * count,
// row by row, on 64-bit numbers wherever they fit. Every step gives what the
// interpreter's int and float types give; a table or an amount it does not cover is
// left, untouched, to the number protocols.
#include "duration/breakdown.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "constants.hpp"
#include "duration/decimal.hpp"
#include "units.hpp"

namespace velloran::duration {

namespace {

// A unit name without its trailing "s" characters: the name a value of 1 takes.
constexpr Py_ssize_t singular_length(const char* name, Py_ssize_t length) noexcept
{
    while (length > 0 && name[length - 1] == 's') {
        --length;
    }
    return length;
}

constexpr UnitName standard_name(int row) noexcept
{
    const char* name = kStandardUnits[row].name;
    const auto length = static_cast<Py_ssize_t>(std::string_view(name).size());
    return {name, length, singular_length(name, length)};
}

template <int... Rows>
constexpr auto standard_names(std::integer_sequence<int, Rows...>) noexcept
{
    return std::array<UnitName, sizeof...(Rows)>{standard_name(Rows)...};
}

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

// Counts up to 2**53 convert to double exactly, so a whole float divides as an int.
constexpr std::int64_t kMaxExactDoubleCount = std::int64_t{1} << 53;

}  // namespace

// What remains of the amount while an exact int or a whole float is broken down.
struct Remainder {
    std::int64_t machine;
    IntWidth width;
    Ref wide;  // the int while it does not fit 64 bits
};

class Breakdown {
public:
    explicit Breakdown(Parts& parts) noexcept : parts_(parts) {}

    // The import-time table: constant counts, so the divisions become multiplications.
    void standard_table(const Amount& amount) noexcept
    {
        static constexpr auto kNames =
            standard_names(std::make_integer_sequence<int, kStandardRows>{});
        std::int64_t values[kStandardRows];
        split_standard(amount.machine, values, std::make_integer_sequence<int, kStandardRows>{});
        for (int row = 0; row < kStandardRows; ++row) {
            if (values[row] != 0) {
                add_part(kNames[row], values[row], nullptr);
            }
        }
        parts_.float_values_ = amount.kind == AmountKind::whole_float;
    }

    // Any other tuple or list of (ASCII str, exact int) tuples.
    BreakdownResult rows(PyObject* table, const Amount& amount) noexcept
    {
        Py_ssize_t nrows;
        PyObject* const* rows = row_array(table, nrows);
        if (!rows || !parts_.parts_.reserve(nrows)) {
            return BreakdownResult::not_covered;
        }
        Remainder rest{amount.machine, amount.width,
                       amount.width == IntWidth::fits ? Ref() : Ref::newref(amount.object)};
        const bool whole_float = amount.kind == AmountKind::whole_float;
        for (Py_ssize_t i = 0; i < nrows; ++i) {
            UnitName unit;
            PyObject* count = read_row(rows[i], unit);
            if (!count) {
                return BreakdownResult::not_covered;
            }
            std::int64_t machine_count;
            const IntWidth count_width = read_exact_int(count, machine_count);
            const bool machine_row = rest.width == IntWidth::fits && count_width == IntWidth::fits;
            if (machine_row && machine_count == 0) {
                return BreakdownResult::not_covered;  // the interpreter's ZeroDivisionError
            }
            if (whole_float &&
                !(machine_row && machine_count > 0 && machine_count <= kMaxExactDoubleCount)) {
                return BreakdownResult::not_covered;
            }
            if (machine_row) {
                std::int64_t value;
                floor_divide(rest.machine, machine_count, value, rest.machine);
                if (value != 0) {
                    add_part(unit, value, nullptr);
                }
            }
            else if (!value_is_zero(rest, count_width, count) &&
                     divide_wide(rest, count, unit) < 0) {
                return BreakdownResult::failed;
            }
        }
        parts_.float_values_ = whole_float;
        return BreakdownResult::done;
    }

private:
    template <int... Rows>
    static void split_standard(std::int64_t amount, std::int64_t* values,
                               std::integer_sequence<int, Rows...>) noexcept
    {
        constexpr std::int64_t week = kStandardUnits[0].seconds;
        values[0] = amount / week;
        std::int64_t below_week = amount % week;
        if (below_week < 0) {
            values[0] -= 1;
            below_week += week;
        }
        // Below a week every count and remainder fits 32 bits.
        auto rest = static_cast<std::uint32_t>(below_week);
        (
            [&] {
                if constexpr (Rows > 0) {
                    constexpr auto count =
                        static_cast<std::uint32_t>(kStandardUnits[Rows].seconds);
                    values[Rows] = rest / count;
                    rest %= count;
                }
            }(),
            ...);
    }

    // The rows of a tuple, or of a list taken into held_rows_, and their number; null
    // for other tables.
    PyObject* const* row_array(PyObject* table, Py_ssize_t& nrows) noexcept
    {
        if (PyTuple_CheckExact(table)) {
            nrows = PyTuple_GET_SIZE(table);
            return &PyTuple_GET_ITEM(table, 0);
        }
        if (!PyList_CheckExact(table)) {
            return nullptr;
        }
        nrows = PyList_GET_SIZE(table);
        if (!parts_.held_rows_.reserve(nrows)) {
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < nrows; ++i) {
            parts_.held_rows_[i] = Ref::newref(PyList_GET_ITEM(table, i)).release();
        }
        parts_.held_count_ = nrows;
        return parts_.held_rows_.get();
    }

    // The part of a row whose value is not 0; its digits, if any, are owned from here.
    // A unit name loses its trailing "s" characters where its value is 1.
    void add_part(const UnitName& unit, std::int64_t value, PyObject* value_digits) noexcept
    {
        const Py_ssize_t value_length =
            value_digits ? PyUnicode_GET_LENGTH(value_digits) : decimal::decimal_length(value);
        parts_.parts_[parts_.count_++] =
            Part{unit.text, value == 1 ? unit.singular_length : unit.length, value, value_digits,
                 value_length};
    }

    // Reads a (name, count) row's unit name; returns the count (borrowed), or null for
    // a row the machine arithmetic does not cover.
    static PyObject* read_row(PyObject* row, UnitName& unit) noexcept
    {
        if (!PyTuple_CheckExact(row) || PyTuple_GET_SIZE(row) != 2) {
            return nullptr;
        }
        PyObject* name = PyTuple_GET_ITEM(row, 0);
        PyObject* count = PyTuple_GET_ITEM(row, 1);
        if (!PyUnicode_CheckExact(name) || !compat::is_ascii_text(name) ||
            !PyLong_CheckExact(count)) {
            return nullptr;
        }
        unit.text = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(name));
        unit.length = PyUnicode_GET_LENGTH(name);
        unit.singular_length = singular_length(unit.text, unit.length);
        return count;
    }

    // For a row where the remainder or the count does not fit 64 bits: whether its
    // value is 0, told without dividing (the remainder lies between 0 and the count).
    static bool value_is_zero(const Remainder& rest, IntWidth count_width,
                              PyObject* count) noexcept
    {
        if (rest.width == IntWidth::fits) {  // so the count is the wider one
            return rest.machine == 0 ||
                   (rest.machine > 0) == (count_width == IntWidth::past_positive);
        }
        if (rest.width != count_width) {  // a narrower count, or one of the other sign
            return false;
        }
        // Both past 64 bits on one side: comparing exact ints runs no code of the caller.
        const int op = rest.width == IntWidth::past_positive ? Py_LT : Py_GT;
        return PyObject_RichCompareBool(rest.wide.get(), count, op) == 1;
    }

    // The interpreter's divmod for one row; after it the value and the remainder are
    // machine numbers again wherever they fit.
    int divide_wide(Remainder& rest, PyObject* count, const UnitName& unit) noexcept
    {
        Ref dividend =
            rest.wide ? std::move(rest.wide) : Ref::steal(PyLong_FromLongLong(rest.machine));
        Ref quotient_and_rest =
            dividend ? Ref::steal(PyNumber_Divmod(dividend.get(), count)) : Ref();
        if (!quotient_and_rest) {
            return -1;
        }
        PyObject* quotient = PyTuple_GET_ITEM(quotient_and_rest.get(), 0);
        PyObject* remainder = PyTuple_GET_ITEM(quotient_and_rest.get(), 1);
        rest.width = read_exact_int(remainder, rest.machine);
        if (rest.width != IntWidth::fits) {
            rest.wide = Ref::newref(remainder);
        }
        std::int64_t value;
        if (read_exact_int(quotient, value) == IntWidth::fits) {
            if (value != 0) {
                add_part(unit, value, nullptr);
            }
            return 0;
        }
        PyObject* digits = PyObject_Str(quotient);
        if (!digits) {
            return -1;
        }
        add_part(unit, 0, digits);
        parts_.owns_digits_ = true;
        return 0;
    }

    Parts& parts_;
};

void Parts::release_references() noexcept
{
    if (owns_digits_) {
        for (Py_ssize_t i = 0; i < count_; ++i) {
            Py_XDECREF(parts_[i].value_digits);
        }
    }
    for (Py_ssize_t i = 0; i < held_count_; ++i) {
        Py_DECREF(held_rows_[i]);
    }
}

BreakdownResult break_down(PyObject* table, const Amount& amount, Parts& parts) noexcept
{
    if (amount.kind == AmountKind::other) {
        return BreakdownResult::not_covered;
    }
    Breakdown breakdown(parts);
    // The table import binds is immutable and made from the constant rows.
    if (table == constants.intervals_table.get() && amount.width == IntWidth::fits) {
        breakdown.standard_table(amount);
        return BreakdownResult::done;
    }
    return breakdown.rows(table, amount);
}

}  // namespace velloran::duration

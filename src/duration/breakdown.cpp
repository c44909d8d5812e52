// display_time's breakdown row by row, for the exact tables and amounts no compiled table
// takes: 64-bit numbers wherever they fit, each step giving what the interpreter's give.
#include "duration/breakdown.hpp"

#include <utility>

#include "compat.hpp"

namespace velloran::duration {

namespace {

// What remains of the amount while it is broken down.
struct Remainder {
    std::int64_t machine;
    IntWidth width;
    Ref wide;  // the int while it does not fit 64 bits
};

// For a row where the remainder or the count does not fit 64 bits: whether its value
// is 0, told without dividing (the remainder lies between 0 and the count).
bool value_is_zero(const Remainder& rest, IntWidth count_width, PyObject* count) noexcept
{
    if (rest.width == IntWidth::fits) {  // so the count is the wider one
        return rest.machine == 0 || (rest.machine > 0) == (count_width == IntWidth::past_positive);
    }
    if (rest.width != count_width) {  // a narrower count, or one of the other sign
        return false;
    }
    // Both past 64 bits on one side: comparing exact ints runs no code of the caller.
    const int op = rest.width == IntWidth::past_positive ? Py_LT : Py_GT;
    return PyObject_RichCompareBool(rest.wide.get(), count, op) == 1;
}

// The interpreter's divmod for one row; after it the value and the remainder are
// machine numbers again wherever they fit. -1 with an exception set on failure.
int divide_wide(Remainder& rest, const UnitRow& row, Parts& parts) noexcept
{
    // The division can start a collection, whose code may drop the row from its table.
    const Ref held_name = Ref::newref(row.name_object);
    const Ref held_count = Ref::newref(row.count_object);
    Ref dividend =
        rest.wide ? std::move(rest.wide) : Ref::steal(PyLong_FromLongLong(rest.machine));
    Ref quotient_and_rest =
        dividend ? Ref::steal(PyNumber_Divmod(dividend.get(), row.count_object)) : Ref();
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
        return value == 0 || parts.add(value, Ref(), row.name_object) ? 0 : -1;
    }
    Ref digits = Ref::steal(PyObject_Str(quotient));
    return digits && parts.add(0, std::move(digits), row.name_object) ? 0 : -1;
}

}  // namespace

RowsResult break_down_rows(PyObject* table, const Amount& amount, Parts& parts) noexcept
{
    const TableRows rows(table);
    const bool float_amount = amount.kind == AmountKind::splittable_float;
    Remainder rest{amount.machine, amount.width,
                   amount.width == IntWidth::fits ? Ref() : Ref::newref(amount.object)};
    const RowsResult result = rows.each([&](const UnitRow& row) noexcept {
        const IntWidth count_width = !row.wide       ? IntWidth::fits
                                     : row.count > 0 ? IntWidth::past_positive
                                                     : IntWidth::past_negative;
        const bool machine_row = rest.width == IntWidth::fits && count_width == IntWidth::fits;
        if (machine_row && row.count == 0) {
            return RowsResult::not_covered;  // the interpreter's ZeroDivisionError
        }
        if (float_amount && !(machine_row && row.count > 0 && row.count <= kMaxExactDoubleCount)) {
            return RowsResult::not_covered;
        }
        if (machine_row) {
            std::int64_t value;
            floor_divide(rest.machine, row.count, value, rest.machine);
            return value == 0 || parts.add(value, Ref(), row.name_object) ? RowsResult::done
                                                                          : RowsResult::failed;
        }
        if (value_is_zero(rest, count_width, row.count_object)) {
            return RowsResult::done;
        }
        return divide_wide(rest, row, parts) == 0 ? RowsResult::done : RowsResult::failed;
    });
    if (result == RowsResult::not_covered) {
        parts.clear();
    }
    else {
        parts.set_float_values(float_amount);
    }
    return result;
}

}  // namespace velloran::duration

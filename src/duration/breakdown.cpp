// display_time's breakdown over a compiled unit table, on 64-bit numbers wherever they
// fit, each step giving what the interpreter's ints and floats give.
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
    Ref made_count = row.count_object ? Ref() : Ref::steal(PyLong_FromLongLong(row.count));
    PyObject* count = row.count_object ? row.count_object : made_count.get();
    Ref quotient_and_rest =
        dividend && count ? Ref::steal(PyNumber_Divmod(dividend.get(), count)) : Ref();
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

// One walk over a table's rows.
class Breakdown {
public:
    Breakdown(const Amount& amount, Parts& parts) noexcept
        : rest_{amount.machine, amount.width,
                amount.width == IntWidth::fits ? Ref() : Ref::newref(amount.object)},
          float_amount_(amount.kind == AmountKind::splittable_float), parts_(parts)
    {}

    RowsResult row(const UnitRow& row) noexcept
    {
        const IntWidth count_width = !row.wide       ? IntWidth::fits
                                     : row.count > 0 ? IntWidth::past_positive
                                                     : IntWidth::past_negative;
        const bool machine_row = rest_.width == IntWidth::fits && count_width == IntWidth::fits;
        if (machine_row && row.count == 0) {
            return RowsResult::not_covered;  // the interpreter's ZeroDivisionError
        }
        if (float_amount_ &&
            !(machine_row && row.count > 0 && row.count <= kMaxExactDoubleCount)) {
            return RowsResult::not_covered;
        }
        if (machine_row) {
            std::int64_t value;
            floor_divide(rest_.machine, row.count, value, rest_.machine);
            return value == 0 || parts_.add(value, Ref(), row.name_object) ? RowsResult::done
                                                                           : RowsResult::failed;
        }
        if (value_is_zero(rest_, count_width, row.count_object)) {
            return RowsResult::done;
        }
        return divide_wide(rest_, row, parts_) == 0 ? RowsResult::done : RowsResult::failed;
    }

    BreakdownResult finish(RowsResult result) noexcept
    {
        if (result == RowsResult::not_covered) {
            parts_.clear();
            return BreakdownResult::not_covered;
        }
        parts_.set_float_values(float_amount_);
        return result == RowsResult::done ? BreakdownResult::done : BreakdownResult::failed;
    }

private:
    Remainder rest_;
    bool float_amount_;
    Parts& parts_;
};

}  // namespace

BreakdownResult break_down_rows(PyObject* table, const Amount& amount, Parts& parts) noexcept
{
    const TableRows rows(table);
    Breakdown breakdown(amount, parts);
    return breakdown.finish(
        rows.each([&breakdown](const UnitRow& row) noexcept { return breakdown.row(row); }));
}

}  // namespace velloran::duration

// display_time's breakdown over a tuple or list of (ASCII str, exact int) rows, on 64-bit
// numbers wherever they fit, each step giving what the interpreter's ints and floats give.
#include "duration/breakdown.hpp"

#include <utility>

#include "compat.hpp"

namespace velloran::duration {

namespace {

// Counts up to 2**53 convert to double exactly, so a splittable float divides as an int.
constexpr std::int64_t kMaxExactDoubleCount = std::int64_t{1} << 53;

// The rows of a tuple, or a list's rows taken before any division: code that a
// collection runs could drop them from the list while the walk still reads them. The
// rows taken go when the breakdown ends, before any code of the caller's runs.
class TableRows {
public:
    explicit TableRows(PyObject* table) noexcept
    {
        if (PyTuple_CheckExact(table)) {
            size_ = PyTuple_GET_SIZE(table);
            rows_ = &PyTuple_GET_ITEM(table, 0);
            return;
        }
        if (!PyList_CheckExact(table)) {
            return;
        }
        Py_BEGIN_CRITICAL_SECTION(table);
        held_ = PyMem_New(PyObject*, static_cast<size_t>(PyList_GET_SIZE(table)) + 1);
        for (Py_ssize_t i = 0; held_ && i < PyList_GET_SIZE(table); ++i) {
            held_[size_++] = Ref::newref(PyList_GET_ITEM(table, i)).release();
        }
        Py_END_CRITICAL_SECTION();
        rows_ = held_;
    }
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;
    ~TableRows()
    {
        for (Py_ssize_t i = 0; held_ && i < size_; ++i) {
            Py_DECREF(held_[i]);
        }
        PyMem_Free(held_);
    }

    // Null for a table of another type, or when a list's rows could not be taken.
    PyObject* const* get() const noexcept { return rows_; }
    Py_ssize_t size() const noexcept { return size_; }

private:
    PyObject** held_ = nullptr;
    PyObject* const* rows_ = nullptr;
    Py_ssize_t size_ = 0;
};

// A (name, count) row's count (borrowed), its name in `name`; null for a row the
// machine arithmetic does not cover.
PyObject* read_row(PyObject* row, PyObject*& name) noexcept
{
    if (!PyTuple_CheckExact(row) || PyTuple_GET_SIZE(row) != 2) {
        return nullptr;
    }
    name = PyTuple_GET_ITEM(row, 0);
    PyObject* count = PyTuple_GET_ITEM(row, 1);
    if (!PyUnicode_CheckExact(name) || !compat::is_ascii_text(name) || !PyLong_CheckExact(count)) {
        return nullptr;
    }
    return count;
}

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
int divide_wide(Remainder& rest, PyObject* count, PyObject* name, Parts& parts) noexcept
{
    Ref dividend =
        rest.wide ? std::move(rest.wide) : Ref::steal(PyLong_FromLongLong(rest.machine));
    Ref quotient_and_rest = dividend ? Ref::steal(PyNumber_Divmod(dividend.get(), count)) : Ref();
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
        return value == 0 || parts.add(value, Ref(), name) ? 0 : -1;
    }
    Ref digits = Ref::steal(PyObject_Str(quotient));
    return digits && parts.add(0, std::move(digits), name) ? 0 : -1;
}

BreakdownResult not_covered(Parts& parts) noexcept
{
    parts.clear();
    return BreakdownResult::not_covered;
}

}  // namespace

BreakdownResult break_down_rows(PyObject* table, const Amount& amount, Parts& parts) noexcept
{
    TableRows rows(table);
    if (!rows.get()) {
        return BreakdownResult::not_covered;
    }
    Remainder rest{amount.machine, amount.width,
                   amount.width == IntWidth::fits ? Ref() : Ref::newref(amount.object)};
    const bool float_amount = amount.kind == AmountKind::splittable_float;
    for (Py_ssize_t i = 0; i < rows.size(); ++i) {
        PyObject* name;
        PyObject* count = read_row(rows.get()[i], name);
        if (!count) {
            return not_covered(parts);
        }
        std::int64_t machine_count;
        const IntWidth count_width = read_exact_int(count, machine_count);
        const bool machine_row = rest.width == IntWidth::fits && count_width == IntWidth::fits;
        if (machine_row && machine_count == 0) {
            return not_covered(parts);  // the interpreter's ZeroDivisionError
        }
        if (float_amount &&
            !(machine_row && machine_count > 0 && machine_count <= kMaxExactDoubleCount)) {
            return not_covered(parts);
        }
        if (machine_row) {
            std::int64_t value;
            floor_divide(rest.machine, machine_count, value, rest.machine);
            if (value != 0 && !parts.add(value, Ref(), name)) {
                return BreakdownResult::failed;
            }
        }
        else if (!value_is_zero(rest, count_width, count) &&
                 divide_wide(rest, count, name, parts) < 0) {
            return BreakdownResult::failed;
        }
    }
    parts.set_float_values(float_amount);
    return BreakdownResult::done;
}

}  // namespace velloran::duration

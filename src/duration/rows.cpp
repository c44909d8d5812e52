// Reading a unit table and an amount without running any code of the caller's objects.
#include "duration/rows.hpp"

#include "compat.hpp"

namespace velloran::duration {

bool RowScratch::reserve(Py_ssize_t nrows) noexcept
{
    if (nrows > kInlineRows) {
        heap_ = PyMem_New(UnitRow, static_cast<size_t>(nrows));
        rows_ = heap_;
    }
    return rows_ != nullptr;
}

bool read_wide_int64(PyObject* number, std::int64_t& out) noexcept
{
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (overflow || value == INT64_MIN) {
        return false;
    }
    out = value;
    return true;
}

bool read_table(PyObject* table, RowScratch& scratch, Py_ssize_t& nrows,
                bool& wide_counts) noexcept
{
    // Only a tuple: a list could lose the rows read here to code that a collection
    // run by an allocation starts.
    if (!PyTuple_CheckExact(table)) {
        return false;
    }
    nrows = PyTuple_GET_SIZE(table);
    if (!scratch.reserve(nrows)) {
        return false;
    }
    UnitRow* rows = scratch.get();
    wide_counts = false;
    for (Py_ssize_t i = 0; i < nrows; ++i) {
        PyObject* row = PyTuple_GET_ITEM(table, i);
        if (!PyTuple_CheckExact(row) || PyTuple_GET_SIZE(row) != 2) {
            return false;
        }
        PyObject* name = PyTuple_GET_ITEM(row, 0);
        UnitRow& unit = rows[i];
        unit.count_object = PyTuple_GET_ITEM(row, 1);
        if (!PyUnicode_CheckExact(name) || !compat::is_ascii_text(name) ||
            !PyLong_CheckExact(unit.count_object)) {
            return false;
        }
        unit.count_past_width_positive = false;
        if (!read_int64(unit.count_object, unit.count)) {
            int overflow = 0;
            PyLong_AsLongLongAndOverflow(unit.count_object, &overflow);
            unit.count = 0;
            unit.count_past_width_positive = overflow > 0;
            wide_counts = true;
        }
        else if (unit.count == 0) {
            return false;  // the general route raises the interpreter's error
        }
        unit.name = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(name));
        unit.name_length = PyUnicode_GET_LENGTH(name);
        unit.singular_length = unit.name_length;
        while (unit.singular_length && unit.name[unit.singular_length - 1] == 's') {
            --unit.singular_length;
        }
        unit.value_digits = nullptr;
    }
    return true;
}

}  // namespace velloran::duration

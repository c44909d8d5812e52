// The rows of a unit table and the amount, as display_time's machine route reads them.
#pragma once

#include <Python.h>

#include <cstdint>

#include "compat.hpp"

namespace velloran::duration {

// One row of a table and, once the amount is broken down, its part.
struct UnitRow {
    const char* name;  // ASCII
    Py_ssize_t name_length;
    Py_ssize_t singular_length;  // without its trailing "s" characters
    PyObject* count_object;      // the int, borrowed from the table
    std::int64_t count;          // its value, or 0 when it does not fit 64 bits
    bool count_past_width_positive;  // a positive count past 64 bits
    std::int64_t value;          // the part's number; 0 gives no part
    PyObject* value_digits;      // a value past 64 bits as ASCII str (borrowed), or null
};

// Room for the rows of one table: inline for the usual tables, on the heap beyond.
class RowScratch {
public:
    RowScratch() noexcept = default;
    RowScratch(const RowScratch&) = delete;
    RowScratch& operator=(const RowScratch&) = delete;
    ~RowScratch() { PyMem_Free(heap_); }

    // False when the memory cannot be had; no exception is set.
    bool reserve(Py_ssize_t nrows) noexcept;

    UnitRow* get() noexcept { return rows_; }

private:
    static constexpr Py_ssize_t kInlineRows = 24;
    UnitRow inline_rows_[kInlineRows];
    UnitRow* heap_ = nullptr;
    UnitRow* rows_ = inline_rows_;
};

// read_int64 for ints past one internal digit.
bool read_wide_int64(PyObject* number, std::int64_t& out) noexcept;

// The value of an exact int that fits 64 bits; false (no exception) for any other
// object. The lowest int64 is refused too: divided by -1 it would leave the range.
inline bool read_int64(PyObject* number, std::int64_t& out) noexcept
{
    if (!PyLong_CheckExact(number)) {
        return false;
    }
    long long compact;
    if (compat::compact_int_value(number, compact)) {
        out = compact;
        return true;
    }
    return read_wide_int64(number, out);
}

// The rows of a tuple of (ASCII str, non-zero int) tuples; `wide_counts`
// tells whether a count does not fit 64 bits. False for any other table.
bool read_table(PyObject* table, RowScratch& scratch, Py_ssize_t& nrows,
                bool& wide_counts) noexcept;

}  // namespace velloran::duration

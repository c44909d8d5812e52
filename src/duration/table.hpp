// display_time's unit tables read row by row: any tuple or list of (str, int) rows that
// are tuples or lists, read where it stands, and the tables that cannot change kept in a
// small pool of the module's own.
#pragma once

#include <Python.h>

#include <cstdint>

#include "compat.hpp"
#include "ref.hpp"

namespace velloran::duration {

// A row as the breakdown reads it: its count and its name's characters.
struct UnitRow {
    std::int64_t count;      // past 64 bits: its sign, 1 or -1
    PyObject* wide_count;    // a count past 64 bits (borrowed), else null
    PyObject* name_object;   // the host's str (borrowed), or null in a pooled table
    const void* name;        // its characters
    std::uint32_t length;    // characters
    std::uint32_t singular;  // characters without the trailing "s" characters
    std::uint32_t kind;      // bytes a character: 1, 2 or 4
    Py_UCS4 max_char;        // 127, 255, 65535 or 1114111, as the name's str has it
};

// A pooled table's rows.
struct TableView {
    const UnitRow* rows;
    Py_ssize_t size;
};

enum class RowsResult {
    done,
    failed,       // with an exception set
    not_covered,  // a row or table the number protocols must take
    run_code,     // a list's walk meets a division that can run code: the rows are taken first
};

// The row of a two-item tuple or list (borrowed, a list's lock held) of an exact str
// and an exact int; false for any other.
bool read_unit_row(PyObject* row, UnitRow& out) noexcept;

// visit(const UnitRow&) -> RowsResult for one row (borrowed, kept alive by the caller)
// of a table: a tuple is read as it is, a list row under its lock on a free-threaded
// build, where its name is held for the visit since another thread may replace it.
template <typename Visit>
RowsResult visit_row(PyObject* row, Visit& visit) noexcept
{
    UnitRow unit;
    if (PyTuple_CheckExact(row)) {
        return read_unit_row(row, unit) ? visit(unit) : RowsResult::not_covered;
    }
    if (!PyList_CheckExact(row)) {
        return RowsResult::not_covered;
    }
    if constexpr (!compat::kFreeThreaded) {
        return read_unit_row(row, unit) ? visit(unit) : RowsResult::not_covered;
    }
    // Waiting for the row's lock lets its table's go: the row is kept alive meanwhile.
    const Ref held_row = Ref::newref(row);
    Ref held_name, held_count;
    bool read = false;
    Py_BEGIN_CRITICAL_SECTION(row);
    read = read_unit_row(row, unit);
    if (read) {
        held_name = Ref::newref(unit.name_object);
        held_count = Ref::newref(unit.wide_count);
    }
    Py_END_CRITICAL_SECTION();
    return read ? visit(unit) : RowsResult::not_covered;
}

// visit_row for each row of an exact tuple or list `table` (borrowed, held by the
// caller) while it gives done; a list is read under its lock, its size at every row.
template <typename Visit>
RowsResult each_unit_row(PyObject* table, Visit&& visit) noexcept
{
    RowsResult result = RowsResult::done;
    if (PyTuple_CheckExact(table)) {
        for (Py_ssize_t i = 0; result == RowsResult::done && i < PyTuple_GET_SIZE(table); ++i) {
            result = visit_row(PyTuple_GET_ITEM(table, i), visit);
        }
        return result;
    }
    if (!PyList_CheckExact(table)) {
        return RowsResult::not_covered;
    }
    Py_BEGIN_CRITICAL_SECTION(table);
    for (Py_ssize_t i = 0; result == RowsResult::done && i < PyList_GET_SIZE(table); ++i) {
        result = visit_row(PyList_GET_ITEM(table, i), visit);
    }
    Py_END_CRITICAL_SECTION();
    return result;
}

// The pool: at most kPooledTables tuples of at most kPooledRows tuple rows, with
// kPooledText bytes of names at most, no count past 64 bits and none of 0. Each is
// compiled at the first call that meets it and kept, never freed and holding no object,
// so that a call that reads one writes nothing shared. Tables past it are read at every
// call.
inline constexpr int kPooledTables = 8;
inline constexpr Py_ssize_t kPooledRows = 24;
inline constexpr std::size_t kPooledText = 512;

// The entry equal to `table` (borrowed), added if none is; -1 when the table does not
// fit the pool or the pool is full.
int pool_table(PyObject* table) noexcept;

// An entry pool_table returned.
TableView pooled_table(int index) noexcept;

}  // namespace velloran::duration

// display_time's unit tables read row by row: any tuple or list of (str, int) rows that
// are tuples or lists, read where it stands, and the tables that cannot change kept in a
// small pool of the module's own.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "compat.hpp"
#include "duration/amount.hpp"
#include "ref.hpp"

namespace velloran::duration {

// Copies a short run of bytes without a call: two fixed-size copies that may overlap,
// which compile to plain loads and stores (measured: a memcpy of the length costs an
// everyday call 5 to 48 instructions more). Unit names are mostly this short.
inline void copy_bytes(void* to, const void* from, std::size_t length) noexcept
{
    auto* out = static_cast<unsigned char*>(to);
    const auto* source = static_cast<const unsigned char*>(from);
    if (length >= 8) {
        if (length <= 16) {
            std::memcpy(out, source, 8);
            std::memcpy(out + length - 8, source + length - 8, 8);
        }
        else if (length <= 32) {  // a wide name
            std::memcpy(out, source, 16);
            std::memcpy(out + length - 16, source + length - 16, 16);
        }
        else {
            std::memcpy(out, source, length);
        }
    }
    else if (length >= 4) {
        std::memcpy(out, source, 4);
        std::memcpy(out + length - 4, source + length - 4, 4);
    }
    else if (length >= 2) {
        std::memcpy(out, source, 2);
        std::memcpy(out + length - 2, source + length - 2, 2);
    }
    else if (length == 1) {
        *out = *source;
    }
}

// A unit name's characters.
struct UnitName {
    const void* characters;
    std::uint32_t length;    // characters
    std::uint32_t singular;  // characters without the trailing "s" ones: a value of 1's
    std::uint32_t kind;      // bytes a character: 1, 2 or 4
    Py_UCS4 max_char;        // 127, 255, 65535 or 1114111, as the name's str has it
};

// The characters of `name`, an exact str, ready (borrowed).
inline UnitName unit_name(PyObject* name) noexcept
{
    UnitName unit{PyUnicode_DATA(name), static_cast<std::uint32_t>(PyUnicode_GET_LENGTH(name)), 0,
                  static_cast<std::uint32_t>(PyUnicode_KIND(name)),
                  PyUnicode_MAX_CHAR_VALUE(name)};
    std::uint32_t singular = unit.length;
    while (singular > 0 && PyUnicode_READ(unit.kind, unit.characters, singular - 1) == 's') {
        --singular;
    }
    unit.singular = singular;
    return unit;
}

// A row as the breakdown reads it: its count and its name, the host's str where it is
// read, or characters copied into memory of the module's own.
struct UnitRow {
    std::int64_t count;      // past 64 bits: its sign, 1 or -1
    PyObject* count_object;  // the host's int (borrowed), or null in a pooled table
    bool wide;               // the count is past 64 bits
    PyObject* name_object;   // the host's str (borrowed), or null where the name is copied
    UnitName copied;         // the copied name

    UnitName name() const noexcept { return name_object ? unit_name(name_object) : copied; }
};

enum class RowsResult {
    done,
    failed,       // with an exception set
    not_covered,  // a row or table the number protocols must take
};

// The row of a two-item tuple or list (borrowed, a list's lock held) of an exact str
// and an exact int; false for any other.
inline bool read_unit_row(PyObject* row, UnitRow& out) noexcept
{
    if (Py_SIZE(row) != 2) {
        return false;
    }
    // Told by the exact type the caller checked, not by the sequence macros' flag test.
    PyObject* const* items =
        PyTuple_CheckExact(row) ? &PyTuple_GET_ITEM(row, 0) : &PyList_GET_ITEM(row, 0);
    PyObject* name = items[0];
    PyObject* count = items[1];
    if (!PyUnicode_CheckExact(name) || !PyLong_CheckExact(count) ||
        compat::make_text_ready(name) < 0) {
        PyErr_Clear();  // a str that cannot be made ready is the protocols' to report
        return false;
    }
    const IntWidth width = read_exact_int(count, out.count);
    out.count_object = count;
    out.wide = width != IntWidth::fits;
    if (width != IntWidth::fits) {
        out.count = width == IntWidth::past_positive ? 1 : -1;
    }
    out.name_object = name;
    return PyUnicode_GET_LENGTH(name) <= INT32_MAX;
}

// visit(const UnitRow&) -> RowsResult for one row (borrowed, kept alive by the caller)
// of a table: a tuple is read as it is, a list row under its lock on a free-threaded
// build, where its name is held for the visit since another thread may replace it.
template <typename Visit>
RowsResult visit_row(PyObject* row, Visit& visit) noexcept
{
    UnitRow unit;
    if (PyTuple_CheckExact(row) || (!compat::kFreeThreaded && PyList_CheckExact(row))) {
        return read_unit_row(row, unit) ? visit(unit) : RowsResult::not_covered;
    }
    if (!PyList_CheckExact(row)) {
        return RowsResult::not_covered;
    }
    // Waiting for the row's lock lets its table's go: the row is kept alive meanwhile.
    const Ref held_row = Ref::newref(row);
    Ref held_name, held_count;
    bool read = false;
    Py_BEGIN_CRITICAL_SECTION(row);
    read = read_unit_row(row, unit);
    if (read) {
        held_name = Ref::newref(unit.name_object);
        held_count = Ref::newref(unit.count_object);
    }
    Py_END_CRITICAL_SECTION();
    return read ? visit(unit) : RowsResult::not_covered;
}

// The rows of an exact tuple, or of an exact list taken at once, each held until the
// walk ends: code that a division starts could drop them from the list meanwhile.
class TableRows {
public:
    explicit TableRows(PyObject* table) noexcept
    {
        if (PyTuple_CheckExact(table)) {
            rows_ = &PyTuple_GET_ITEM(table, 0);
            size_ = PyTuple_GET_SIZE(table);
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
        if (!held_) {
            PyErr_NoMemory();
        }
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

    // visit_row for each row while it gives done: not_covered for a table of another
    // type, failed (MemoryError) when a list's rows could not be taken.
    template <typename Visit>
    RowsResult each(Visit&& visit) const noexcept
    {
        if (!rows_) {
            return PyErr_Occurred() ? RowsResult::failed : RowsResult::not_covered;
        }
        RowsResult result = RowsResult::done;
        for (Py_ssize_t i = 0; result == RowsResult::done && i < size_; ++i) {
            result = visit_row(rows_[i], visit);
        }
        return result;
    }

private:
    PyObject** held_ = nullptr;
    PyObject* const* rows_ = nullptr;
    Py_ssize_t size_ = 0;
};

// A small table's rows read at once: their names borrowed from the table's strs, or
// copied into memory of the module's own.
inline constexpr Py_ssize_t kCompiledRows = 24;
inline constexpr std::size_t kCompiledText = 512;

struct CompiledTable {
    UnitRow rows[kCompiledRows];                   // no count past 64 bits, none of 0
    alignas(4) unsigned char text[kCompiledText];  // the names, where copied
    Py_ssize_t size;
    std::size_t text_used;
    std::uint32_t kind;  // the widest name's bytes a character
    bool float_ready;    // every count divides a splittable float exactly: 1 to 2**53
    bool immutable;      // a tuple of tuples: nothing in it can change while it is bound

    static constexpr Py_ssize_t kTextBound =
        kCompiledRows * (20 + 2 + 1 + 2) + static_cast<Py_ssize_t>(kCompiledText);
};

// Reads an exact tuple or list `table` (borrowed, held by the caller) of at most
// kCompiledRows rows and kCompiledText characters of names into `out`; false for any
// other table, or one with a count of 0 or past 64 bits. A free-threaded build reads tuples only, each list row under its lock,
// and copies every name, since another thread may change a list that holds one. Else
// the names stay the strs' own, good while the table holds them and no code runs, unless
// `copy_names` (the pool's, or code may run before the text is written): then they are
// copied (at most kCompiledText bytes), so nothing of the host's is needed after.
bool compile_table(PyObject* table, CompiledTable& out, bool copy_names) noexcept;

// The pool: at most kPooledTables immutable compiled tables, each added at the first call
// that meets it and kept, never freed and holding no object, so that a call that reads
// one writes nothing shared. Past that, tables are compiled at every call.
inline constexpr int kPooledTables = 8;

// The entry equal to `table` (immutable, its names copied), added if none is; -1 when the
// pool is full.
int pool_table(const CompiledTable& table) noexcept;

// The entries; one pool_table returned is read-only from then on.
inline CompiledTable pool[kPooledTables];

}  // namespace velloran::duration

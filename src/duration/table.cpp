// Unit rows read out of the host's tables, and the pool of tables compiled once.
#include "duration/table.hpp"

#include <atomic>
#include <cstring>

#include "duration/amount.hpp"

namespace velloran::duration {

bool read_unit_row(PyObject* row, UnitRow& out) noexcept
{
    if (PySequence_Fast_GET_SIZE(row) != 2) {
        return false;
    }
    PyObject* name = PySequence_Fast_GET_ITEM(row, 0);
    PyObject* count = PySequence_Fast_GET_ITEM(row, 1);
    if (!PyUnicode_CheckExact(name) || !PyLong_CheckExact(count) ||
        compat::make_text_ready(name) < 0) {
        PyErr_Clear();  // a str that cannot be made ready is the protocols' to report
        return false;
    }
    const IntWidth width = read_exact_int(count, out.count);
    out.wide_count = nullptr;
    if (width != IntWidth::fits) {
        out.count = width == IntWidth::past_positive ? 1 : -1;
        out.wide_count = count;
    }
    out.name_object = name;
    return PyUnicode_GET_LENGTH(name) <= INT32_MAX;
}

namespace {

// Reads `row` (borrowed) into the next row of `out`; false when it does not fit.
bool compile_row(PyObject* row, CompiledTable& out, bool copy_names) noexcept
{
    UnitRow& unit = out.rows[out.size];
    if (!read_unit_row(row, unit) || unit.wide_count || unit.count == 0) {
        return false;
    }
    const auto kind = static_cast<std::uint32_t>(PyUnicode_KIND(unit.name_object));
    out.kind = kind > out.kind ? kind : out.kind;
    out.float_ready = out.float_ready && static_cast<std::uint64_t>(unit.count - 1) <
                                             static_cast<std::uint64_t>(kMaxExactDoubleCount);
    ++out.size;
    if (!copy_names) {
        return true;
    }
    // Two- and four-byte names start on a multiple of 4 bytes, so their text is aligned;
    // the bytes skipped are zero, since pools compare whole texts.
    UnitName& name = unit.copied;
    name = unit_name(unit.name_object);
    std::size_t offset = out.text_used;
    if (name.kind > 1) {
        for (; offset % 4 != 0; ++offset) {
            out.text[offset] = 0;
        }
    }
    const std::size_t bytes = std::size_t{name.length} * name.kind;
    if (bytes > kCompiledText - offset) {
        return false;
    }
    copy_bytes(out.text + offset, name.characters, bytes);
    unit.name_object = nullptr;
    name.characters = out.text + offset;
    out.text_used = offset + bytes;
    return true;
}

// compile_row for a row of a table, a list row under its lock.
bool compile_any_row(PyObject* row, CompiledTable& out, bool copy_names) noexcept
{
    if (out.size == kCompiledRows) {
        return false;
    }
    if (PyTuple_CheckExact(row)) {
        return compile_row(row, out, copy_names);
    }
    if (!PyList_CheckExact(row)) {
        return false;
    }
    out.immutable = false;
    copy_names = copy_names || compat::kFreeThreaded;
    // Waiting for the row's lock lets its table's go: the row is kept alive meanwhile.
    const Ref held = compat::kFreeThreaded ? Ref::newref(row) : Ref();
    bool compiled = false;
    Py_BEGIN_CRITICAL_SECTION(row);
    compiled = compile_row(row, out, copy_names);
    Py_END_CRITICAL_SECTION();
    return compiled;
}

CompiledTable pool[kPooledTables];
std::atomic<bool> pool_ready[kPooledTables];
std::atomic<int> pool_claimed{0};

bool same_table(const CompiledTable& a, const CompiledTable& b) noexcept
{
    if (a.size != b.size || a.text_used != b.text_used ||
        std::memcmp(a.text, b.text, a.text_used) != 0) {
        return false;
    }
    for (Py_ssize_t i = 0; i < a.size; ++i) {
        if (a.rows[i].count != b.rows[i].count ||
            a.rows[i].copied.length != b.rows[i].copied.length ||
            a.rows[i].copied.kind != b.rows[i].copied.kind) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool compile_table(PyObject* table, CompiledTable& out, bool for_pool) noexcept
{
    out.size = 0;
    out.text_used = 0;
    out.kind = 1;
    out.float_ready = true;
    out.immutable = true;
    bool copy_names = for_pool;
    bool compiled = true;
    if (PyTuple_CheckExact(table)) {
        for (Py_ssize_t i = 0; compiled && i < PyTuple_GET_SIZE(table); ++i) {
            compiled = compile_any_row(PyTuple_GET_ITEM(table, i), out, copy_names);
        }
        return compiled;
    }
    if (!PyList_CheckExact(table)) {
        return false;
    }
    out.immutable = false;
    copy_names = copy_names || compat::kFreeThreaded;
    Py_BEGIN_CRITICAL_SECTION(table);
    for (Py_ssize_t i = 0; compiled && i < PyList_GET_SIZE(table); ++i) {
        compiled = compile_any_row(PyList_GET_ITEM(table, i), out, copy_names);
    }
    Py_END_CRITICAL_SECTION();
    return compiled;
}

int pool_table(const CompiledTable& table) noexcept
{
    const int claimed = pool_claimed.load(std::memory_order_acquire);
    for (int i = 0; i < claimed && i < kPooledTables; ++i) {
        if (pool_ready[i].load(std::memory_order_acquire) && same_table(pool[i], table)) {
            return i;
        }
    }
    // Two threads that add one table at once take two entries: the pool stays correct.
    const int index = claimed < kPooledTables ? pool_claimed.fetch_add(1) : kPooledTables;
    if (index >= kPooledTables) {
        return -1;
    }
    CompiledTable& entry = pool[index];
    entry = table;
    for (Py_ssize_t i = 0; i < table.size; ++i) {
        entry.rows[i].copied.characters =
            entry.text +
            (static_cast<const unsigned char*>(table.rows[i].copied.characters) - table.text);
    }
    pool_ready[index].store(true, std::memory_order_release);
    return index;
}

const CompiledTable& pooled_table(int index) noexcept
{
    return pool[index];
}

}  // namespace velloran::duration

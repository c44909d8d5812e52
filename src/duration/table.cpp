// Unit rows read out of the host's tables, and the pool of tables compiled once.
#include "duration/table.hpp"

#include <atomic>
#include <cstring>

#include "duration/amount.hpp"

namespace velloran::duration {

namespace {

// Characters of a name without its trailing "s" characters: the name a value of 1 takes.
template <typename Char>
std::uint32_t singular_length(const void* name, std::uint32_t length) noexcept
{
    const auto* characters = static_cast<const Char*>(name);
    while (length > 0 && characters[length - 1] == 's') {
        --length;
    }
    return length;
}

}  // namespace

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
    out.name = PyUnicode_DATA(name);
    out.length = static_cast<std::uint32_t>(PyUnicode_GET_LENGTH(name));
    out.kind = static_cast<std::uint32_t>(PyUnicode_KIND(name));
    out.max_char = PyUnicode_MAX_CHAR_VALUE(name);
    out.singular = out.kind == 1   ? singular_length<Py_UCS1>(out.name, out.length)
                   : out.kind == 2 ? singular_length<Py_UCS2>(out.name, out.length)
                                   : singular_length<Py_UCS4>(out.name, out.length);
    return PyUnicode_GET_LENGTH(name) <= INT32_MAX;
}

namespace {

struct PooledTable {
    UnitRow rows[kPooledRows];
    alignas(4) unsigned char text[kPooledText];
    Py_ssize_t size;
    std::size_t text_used;
    std::atomic<bool> ready;
};

PooledTable pool[kPooledTables];
std::atomic<int> pool_claimed{0};

// Copies the rows of `table` into `out`, their names into its text; false when they do
// not fit or a row is not a pooled one.
bool compile(PyObject* table, PooledTable& out) noexcept
{
    out.size = 0;
    out.text_used = 0;
    if (!PyTuple_CheckExact(table) || PyTuple_GET_SIZE(table) > kPooledRows) {
        return false;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(table); ++i) {
        PyObject* row = PyTuple_GET_ITEM(table, i);
        UnitRow& unit = out.rows[i];
        if (!PyTuple_CheckExact(row) || !read_unit_row(row, unit) || unit.wide_count ||
            unit.count == 0) {
            return false;
        }
        // Each name starts on a multiple of 4 bytes, so two- and four-byte text is aligned.
        const std::size_t offset = (out.text_used + 3) & ~std::size_t{3};
        const std::size_t bytes = std::size_t{unit.length} * unit.kind;
        if (bytes > kPooledText - offset) {
            return false;
        }
        std::memset(out.text + out.text_used, 0, offset - out.text_used);
        std::memcpy(out.text + offset, unit.name, bytes);
        unit.name_object = nullptr;
        unit.name = out.text + offset;
        out.text_used = offset + bytes;
        out.size = i + 1;
    }
    return true;
}

bool same_table(const PooledTable& a, const PooledTable& b) noexcept
{
    if (a.size != b.size || a.text_used != b.text_used ||
        std::memcmp(a.text, b.text, a.text_used) != 0) {
        return false;
    }
    for (Py_ssize_t i = 0; i < a.size; ++i) {
        if (a.rows[i].count != b.rows[i].count || a.rows[i].length != b.rows[i].length ||
            a.rows[i].kind != b.rows[i].kind) {
            return false;
        }
    }
    return true;
}

}  // namespace

int pool_table(PyObject* table) noexcept
{
    PooledTable compiled;
    if (!compile(table, compiled)) {
        return -1;
    }
    const int claimed = pool_claimed.load(std::memory_order_acquire);
    for (int i = 0; i < claimed && i < kPooledTables; ++i) {
        if (pool[i].ready.load(std::memory_order_acquire) && same_table(pool[i], compiled)) {
            return i;
        }
    }
    // Two threads that add one table at once take two entries: the pool stays correct.
    const int index = claimed < kPooledTables ? pool_claimed.fetch_add(1) : kPooledTables;
    if (index >= kPooledTables) {
        return -1;
    }
    PooledTable& entry = pool[index];
    std::memcpy(entry.text, compiled.text, compiled.text_used);
    for (Py_ssize_t i = 0; i < compiled.size; ++i) {
        entry.rows[i] = compiled.rows[i];
        entry.rows[i].name =
            entry.text +
            (static_cast<const unsigned char*>(compiled.rows[i].name) - compiled.text);
    }
    entry.size = compiled.size;
    entry.text_used = compiled.text_used;
    entry.ready.store(true, std::memory_order_release);
    return index;
}

TableView pooled_table(int index) noexcept
{
    return TableView{pool[index].rows, pool[index].size};
}

}  // namespace velloran::duration

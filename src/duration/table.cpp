// Unit rows read out of the host's tables, and the pool of tables compiled once.
#include "duration/table.hpp"

#include <atomic>
#include <cstring>

#include "duration/amount.hpp"

namespace velloran::duration {

namespace {

// Copies the name of `out`'s last row into its text; false when it does not fit.
bool copy_last_name(CompiledTable& out) noexcept
{
    UnitRow& unit = out.rows[out.size - 1];
    UnitName& name = unit.copied;
    name = unit_name(unit.name_object);
    // Two- and four-byte names start on a multiple of 4 bytes, so their text is aligned;
    // the bytes skipped are zero, since pools compare whole texts.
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
    unit.count_object = nullptr;
    name.characters = out.text + offset;
    out.text_used = offset + bytes;
    return true;
}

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

bool compile_table(PyObject* table, CompiledTable& out, bool copy_names) noexcept
{
    out.size = 0;
    out.text_used = 0;
    out.kind = 1;
    out.float_ready = true;
    out.immutable = true;
    if constexpr (!compat::kFreeThreaded) {
        // No other thread runs: the rows are read where they stand, and the names copied
        // only when asked.
        if (!PyTuple_CheckExact(table) && !PyList_CheckExact(table)) {
            return false;
        }
        PyObject* const* rows = PySequence_Fast_ITEMS(table);
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(table);
        if (size > kCompiledRows) {
            return false;
        }
        // Kept in locals: stores into `out` could alias what the loop reads.
        bool immutable = PyTuple_CheckExact(table);
        bool float_ready = true;
        std::uint32_t kind = 1;
        Py_ssize_t name_characters = 0;
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* row = rows[i];
            UnitRow& unit = out.rows[i];
            const bool tuple_row = PyTuple_CheckExact(row);
            if (!(tuple_row || PyList_CheckExact(row)) || !read_unit_row(row, unit) || unit.wide ||
                unit.count == 0) {
                return false;
            }
            immutable = immutable && tuple_row;
            const auto row_kind = static_cast<std::uint32_t>(PyUnicode_KIND(unit.name_object));
            kind = row_kind > kind ? row_kind : kind;
            float_ready = float_ready && static_cast<std::uint64_t>(unit.count - 1) <
                                             static_cast<std::uint64_t>(kMaxExactDoubleCount);
            // The writer's stack buffer has room for kCompiledText characters of names.
            name_characters += PyUnicode_GET_LENGTH(unit.name_object);
            if (name_characters > static_cast<Py_ssize_t>(kCompiledText)) {
                return false;
            }
        }
        out.size = size;
        out.kind = kind;
        out.float_ready = float_ready;
        out.immutable = immutable;
        if (copy_names) {
            out.size = 0;
            for (Py_ssize_t i = 0; i < size; ++i) {
                out.size = i + 1;
                if (!copy_last_name(out)) {
                    return false;
                }
            }
        }
        return true;
    }
    // A tuple alone, which any thread reads as it stands, its list rows each under its
    // lock, and every name copied, since another thread may change a list that holds one.
    // A list table goes row by row, its rows taken at once: read whole under its lock at
    // every call, it kept the threads that share it queueing longer (measured).
    if (!PyTuple_CheckExact(table) || PyTuple_GET_SIZE(table) > kCompiledRows) {
        return false;
    }
    auto take = [&out](const UnitRow& row) noexcept {
        if (row.wide || row.count == 0) {
            return RowsResult::not_covered;
        }
        out.rows[out.size++] = row;
        const auto kind = static_cast<std::uint32_t>(PyUnicode_KIND(row.name_object));
        out.kind = kind > out.kind ? kind : out.kind;
        out.float_ready = out.float_ready && row.count > 0 && row.count <= kMaxExactDoubleCount;
        return copy_last_name(out) ? RowsResult::done : RowsResult::not_covered;
    };
    RowsResult result = RowsResult::done;
    for (Py_ssize_t i = 0; result == RowsResult::done && i < PyTuple_GET_SIZE(table); ++i) {
        PyObject* row = PyTuple_GET_ITEM(table, i);
        out.immutable = out.immutable && PyTuple_CheckExact(row);
        result = visit_row(row, take);
    }
    return result == RowsResult::done;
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

}  // namespace velloran::duration

// display_time: the amount read, broken down over the rows of `intervals`, written.
#include "duration/display_time.hpp"

#include "compat.hpp"
#include "constants.hpp"
#include "duration/amount.hpp"
#include "duration/breakdown.hpp"
#include "duration/granularity.hpp"
#include "duration/parts.hpp"
#include "duration/table.hpp"
#include "duration/text.hpp"
#include "module_globals.hpp"

namespace velloran::duration {

namespace {

// The parts that `granularity` keeps, as one str; empty with an exception set on failure.
template <typename Source>
Ref keep_and_write(const Source& parts, PyObject* granularity) noexcept
{
    const Py_ssize_t keep = parts_to_keep(granularity, parts.count());
    return keep < 0 ? Ref() : write_text(parts, keep);
}

// The machine's parts read where they stand when `table` allows it and the amount is an
// exact int or a splittable float, else the number protocols'. The amount is taken by
// value, so that the everyday call keeps its own in registers.
Ref write_by_rows(PyObject* table, Amount amount, PyObject* granularity) noexcept
{
    Parts parts;
    const RowsResult rows = amount.kind == AmountKind::other
                                ? RowsResult::not_covered
                                : break_down_rows(table, amount, parts);
    if (rows == RowsResult::failed || (rows == RowsResult::not_covered &&
                                       break_down_by_protocols(table, amount.object, parts) < 0)) {
        return Ref();
    }
    return keep_and_write(parts, granularity);
}

}  // namespace

Ref display_time(PyObject* seconds, PyObject* granularity) noexcept
{
    const Amount amount = read_amount(seconds);
    // Where the slot knows the table bound, the call needs nothing of it: the import's
    // table is known when the module is compiled, and a pooled one holds nothing of the
    // host's, so the call writes nothing shared.
    const std::int32_t knowledge = bound_knowledge(global_slot(ModuleGlobal::intervals));
    if (VELLORAN_LIKELY(knowledge == static_cast<std::int32_t>(kImportObject))) {
        const MachineParts<StandardTable> parts(StandardTable{}, amount);
        if (parts.covered()) {
            return keep_and_write(parts, granularity);
        }
    }
    // Otherwise the table is held until the parts are made, whatever the host rebinds
    // meanwhile.
    GlobalBinding table;
    CompiledTable compiled;
    const CompiledTable* machine_table = nullptr;
    if (knowledge >= static_cast<std::int32_t>(kFirstAttached)) {
        machine_table = &pool[knowledge - static_cast<std::int32_t>(kFirstAttached)];
    }
    else {
        table = lookup_module_global_binding(ModuleGlobal::intervals);
        if (!table.object) {
            return Ref();
        }
        // A binding just confirmed is compiled whatever the amount, so that it is pooled.
        const bool for_pool = table.ticket && table.knowledge != kImportObject;
        // A granularity other than None or an exact int runs code of the caller's before
        // the text is written, which may drop the table's names from their rows.
        const bool copy_names =
            for_pool || !(granularity == Py_None || PyLong_CheckExact(granularity));
        if ((amount.on_machine_numbers() || for_pool) &&
            compile_table(table.object.get(), compiled, copy_names)) {
            machine_table = &compiled;
            const int index = for_pool && compiled.immutable ? pool_table(compiled) : -1;
            if (index >= 0) {
                attach_to_binding(ModuleGlobal::intervals, table.ticket,
                                  kFirstAttached + static_cast<std::uint32_t>(index));
            }
        }
    }
    if (machine_table) {
        const MachineParts<CompiledTable> parts(*machine_table, amount);
        if (parts.covered()) {
            return keep_and_write(parts, granularity);
        }
    }
    if (!table.object) {  // a pooled table that the amount does not fit
        table = lookup_module_global_binding(ModuleGlobal::intervals);
        if (!table.object) {
            return Ref();
        }
    }
    return write_by_rows(table.object.get(), amount, granularity);
}

}  // namespace velloran::duration

// display_time: the amount read, broken down over the rows of `intervals`, written.
#include "duration/display_time.hpp"

#include "constants.hpp"
#include "duration/amount.hpp"
#include "duration/breakdown.hpp"
#include "duration/granularity.hpp"
#include "duration/parts.hpp"
#include "duration/standard.hpp"
#include "duration/table.hpp"
#include "duration/text.hpp"
#include "module_globals.hpp"

namespace velloran::duration {

namespace {

// The parts that `granularity` keeps, as one str; empty with an exception set on failure,
// or with `covered` false when the number protocols must make the parts.
template <typename Table>
Ref write_breakdown(const Table& table, const Amount& amount, PyObject* granularity,
                    bool& covered) noexcept
{
    Parts parts;
    switch (break_down_rows(table, amount, parts)) {
    case BreakdownResult::done:
        break;
    case BreakdownResult::failed:
        return Ref();
    case BreakdownResult::not_covered:
        covered = false;
        return Ref();
    }
    const Py_ssize_t keep = parts_to_keep(granularity, parts.count());
    return keep < 0 ? Ref() : write_text(parts, keep);
}

Ref write_by_protocols(PyObject* table, PyObject* seconds, PyObject* granularity) noexcept
{
    Parts parts;
    if (break_down_by_protocols(table, seconds, parts) < 0) {
        return Ref();
    }
    const Py_ssize_t keep = parts_to_keep(granularity, parts.count());
    return keep < 0 ? Ref() : write_text(parts, keep);
}

}  // namespace

Ref display_time(PyObject* seconds, PyObject* granularity) noexcept
{
    // The table is held until the parts are made, whatever the host rebinds meanwhile.
    GlobalBinding table = lookup_module_global_binding(ModuleGlobal::intervals);
    const Amount amount = read_amount(seconds);
    bool covered = amount.kind != AmountKind::other;
    if (table.knowledge == kImportObject && amount.on_machine_numbers()) {
        const StandardParts parts(amount);
        const Py_ssize_t keep = parts_to_keep(granularity, parts.count());
        return keep < 0 ? Ref() : write_text(parts, keep);
    }
    if (table.knowledge >= kFirstAttached) {
        // A pooled table holds nothing of the host's: the call writes nothing shared.
        if (covered) {
            Ref text =
                write_breakdown(pooled_table(static_cast<int>(table.knowledge - kFirstAttached)),
                                amount, granularity, covered);
            if (covered) {
                return text;
            }
        }
        table = lookup_module_global_again(ModuleGlobal::intervals);
    }
    if (!table.object) {
        return Ref();
    }
    if (covered) {
        if (table.ticket && table.knowledge != kImportObject) {
            const int index = pool_table(table.object.get());
            if (index >= 0) {
                attach_to_binding(ModuleGlobal::intervals, table.ticket,
                                  kFirstAttached + static_cast<std::uint32_t>(index));
            }
        }
        Ref text = write_breakdown(table.object.get(), amount, granularity, covered);
        if (covered) {
            return text;
        }
    }
    return write_by_protocols(table.object.get(), seconds, granularity);
}

}  // namespace velloran::duration

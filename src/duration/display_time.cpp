// display_time: the amount read, broken down over the rows of `intervals`, written.
#include "duration/display_time.hpp"

#include "constants.hpp"
#include "duration/amount.hpp"
#include "duration/breakdown.hpp"
#include "duration/granularity.hpp"
#include "duration/parts.hpp"
#include "duration/text.hpp"
#include "module_globals.hpp"

namespace velloran::duration {

namespace {

// The parts that `granularity` keeps, as one str.
template <typename Source>
Ref keep_and_write(const Source& parts, PyObject* granularity) noexcept
{
    const Py_ssize_t keep = parts_to_keep(granularity, parts.count());
    return keep < 0 ? Ref() : write_text(parts, keep);
}

}  // namespace

Ref display_time(PyObject* seconds, PyObject* granularity) noexcept
{
    // The table is held until the parts are made, whatever the host rebinds meanwhile.
    GlobalRef table = lookup_module_global(ModuleGlobal::intervals);
    if (!table) {
        return Ref();
    }
    const Amount amount = read_amount(seconds);

    if (table.get() == constants.intervals_table.get() && amount.on_machine_numbers()) {
        return keep_and_write(StandardParts(amount), granularity);
    }
    Parts parts;
    if (amount.kind != AmountKind::other) {
        switch (break_down_rows(table.get(), amount, parts)) {
        case BreakdownResult::done:
            return keep_and_write(parts, granularity);
        case BreakdownResult::failed:
            return Ref();
        case BreakdownResult::not_covered:
            break;
        }
    }
    if (break_down_by_protocols(table.get(), seconds, parts) < 0) {
        return Ref();
    }
    return keep_and_write(parts, granularity);
}

}  // namespace velloran::duration

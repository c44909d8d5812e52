// display_time: the amount read, broken down over the rows of `intervals`, written.
#include "duration/display_time.hpp"

#include "constants.hpp"
#include "duration/amount.hpp"
#include "duration/breakdown.hpp"
#include "duration/general_route.hpp"
#include "duration/granularity.hpp"
#include "duration/text.hpp"
#include "module_globals.hpp"

namespace velloran::duration {

Ref display_time(PyObject* seconds, PyObject* granularity) noexcept
{
    // The table is held until the text is written, whatever the host rebinds meanwhile.
    GlobalRef table = lookup_module_global(ModuleGlobal::intervals);
    if (!table) {
        return Ref();
    }
    Parts parts;
    switch (break_down(table.get(), read_amount(seconds), parts)) {
    case BreakdownResult::done: {
        const Py_ssize_t keep = parts_to_keep(granularity, parts.count());
        return keep < 0 ? Ref() : write_text(parts, keep);
    }
    case BreakdownResult::failed:
        return Ref();
    case BreakdownResult::not_covered:
        break;
    }
    return general_route(table.get(), seconds, granularity);
}

}  // namespace velloran::duration

// The text of display_time's parts over any table read as rows.
#pragma once

#include <Python.h>

#include "duration/rows.hpp"
#include "ref.hpp"

namespace velloran::duration {

// "<value> <name>" for the first `keep` rows that have a non-zero value or value
// digits, joined by ", "; float values carry ".0". Measured, then written.
Ref join_row_parts(const UnitRow* rows, Py_ssize_t nrows, Py_ssize_t keep,
                   bool float_values) noexcept;

}  // namespace velloran::duration

// display_time's breakdown by the number protocols, for any table and amount.
#pragma once

#include <Python.h>

#include "duration/parts.hpp"

namespace velloran::duration {

// Walks `table` (borrowed, held by the caller) once by the iteration protocol and adds
// the texts of each row's part to `parts`, as the interpreter's own //, *, -=, truth
// tests, == 1, rstrip and format make them. 0, or -1 with an exception set.
int break_down_by_protocols(PyObject* table, PyObject* seconds, Parts& parts) noexcept;

}  // namespace velloran::duration

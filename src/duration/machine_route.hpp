// display_time on machine numbers, for the everyday inputs.
#pragma once

#include <Python.h>

#include "ref.hpp"

namespace velloran::duration {

enum class Route { done, not_taken };

// When the amount is an exact int or float and the table a tuple of (ASCII str,
// int) tuples, formats with machine arithmetic exactly as the number protocols
// would, sets `result` (empty with an exception set on failure) and returns done.
// Otherwise returns not_taken having run no code of the caller's objects.
Route try_machine_route(PyObject* borrowed_table, PyObject* borrowed_seconds,
                        PyObject* borrowed_granularity, Ref& result) noexcept;

}  // namespace velloran::duration

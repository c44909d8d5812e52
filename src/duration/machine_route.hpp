// display_time on machine numbers, for the everyday inputs.
#pragma once

#include <Python.h>

#include <optional>

#include "ref.hpp"

namespace velloran::duration {

// When the amount is an exact int, or a float that splits exactly into a whole
// number and a fraction, and the table a tuple of (ASCII str, int) tuples: the text
// (empty with an exception set on failure), made exactly as the number protocols
// would make it. Otherwise nothing, having run no code of the caller's objects.
std::optional<Ref> machine_route(PyObject* borrowed_table, PyObject* borrowed_seconds,
                                 PyObject* borrowed_granularity) noexcept;

}  // namespace velloran::duration

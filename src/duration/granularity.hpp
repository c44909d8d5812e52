// How many of the finished parts display_time keeps.
#pragma once

#include <Python.h>

namespace velloran::duration {

// Turns `granularity` (borrowed) into a count of parts to keep out of `nparts`: None
// keeps all, a negative count drops parts from the end, any other object goes
// through its index conversion to Py_ssize_t. -1 with an exception set on failure.
Py_ssize_t parts_to_keep(PyObject* granularity, Py_ssize_t nparts) noexcept;

}  // namespace velloran::duration

// Seconds as short English text over the module's unit table.
#pragma once

#include <Python.h>

namespace velloran::duration {

// New str, or null with an exception set. Both arguments are borrowed.
PyObject* display_time(PyObject* seconds, PyObject* granularity) noexcept;

}  // namespace velloran::duration

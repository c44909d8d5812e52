// Seconds as short English text over the module's unit table.
#pragma once

#include <Python.h>

#include "ref.hpp"

namespace velloran::duration {

// The text; empty with an exception set on failure.
Ref display_time(PyObject* borrowed_seconds, PyObject* borrowed_granularity) noexcept;

}  // namespace velloran::duration

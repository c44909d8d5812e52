// Seconds as short English text over the module's unit table.
#pragma once

#include <Python.h>

#include "ref.hpp"

namespace velloran::duration {

// The text of `seconds` (borrowed) kept to `granularity` (borrowed); empty with an
// exception set on failure.
Ref display_time(PyObject* seconds, PyObject* granularity) noexcept;

}  // namespace velloran::duration

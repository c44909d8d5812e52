// display_time by the number protocols, for any table and amount.
#pragma once

#include <Python.h>

#include "ref.hpp"

namespace velloran::duration {

// The text of `seconds` over `table` (both borrowed, the table held by the caller);
// empty with an exception set on failure.
Ref general_route(PyObject* table, PyObject* seconds, PyObject* granularity) noexcept;

}  // namespace velloran::duration

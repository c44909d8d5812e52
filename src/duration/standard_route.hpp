// display_time over the table import binds, on machine numbers.
#pragma once

#include <Python.h>

#include <cstdint>

#include "ref.hpp"

namespace velloran::duration {

// The text of a 64-bit amount of seconds, or of the whole part of a float (then each
// value carries ".0"), over the import-time table. Empty with an exception set on
// failure.
Ref standard_route(std::int64_t amount, PyObject* granularity, bool float_values) noexcept;

}  // namespace velloran::duration

// display_time, third stage: the parts kept, as one str.
#pragma once

#include <Python.h>

#include "duration/breakdown.hpp"
#include "ref.hpp"

namespace velloran::duration {

// "<value> <unit>" for each of the first `keep` parts, joined by ", "; the values of a
// whole float carry ".0". Measured, allocated once, then written. Empty with an
// exception set on failure.
Ref write_text(const Parts& parts, Py_ssize_t keep) noexcept;

}  // namespace velloran::duration

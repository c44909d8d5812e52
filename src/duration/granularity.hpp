// How many of the finished parts display_time keeps.
#pragma once

#include <Python.h>

#include "compat.hpp"

namespace velloran::duration {

// parts_to_keep for any granularity object but None.
Py_ssize_t parts_to_keep_of_any(PyObject* granularity, Py_ssize_t nparts) noexcept;

// Turns `granularity` (borrowed) into a count of parts to keep out of `nparts`: None
// keeps all, a negative count drops parts from the end, any other object goes
// through its index conversion to Py_ssize_t. -1 with an exception set on failure.
// None and small non-negative ints, the usual ones, are read inline.
inline Py_ssize_t parts_to_keep(PyObject* granularity, Py_ssize_t nparts) noexcept
{
    if (granularity == Py_None) {
        return nparts;
    }
    long long small;
    if (PyLong_CheckExact(granularity) && compat::compact_int_value(granularity, small) &&
        small >= 0) {
        return small < nparts ? static_cast<Py_ssize_t>(small) : nparts;
    }
    return parts_to_keep_of_any(granularity, nparts);
}

}  // namespace velloran::duration

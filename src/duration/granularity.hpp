// How many of the finished parts display_time keeps.
#pragma once

#include <Python.h>

#include "compat.hpp"

namespace velloran::duration {

// Turns `granularity` (borrowed) into a count of parts to keep out of `nparts`: None
// keeps all, a negative count drops parts from the end, any other object goes
// through its index conversion to Py_ssize_t. -1 with an exception set on failure.
inline Py_ssize_t parts_to_keep(PyObject* granularity, Py_ssize_t nparts) noexcept
{
    if (granularity == Py_None) {
        return nparts;
    }
    Py_ssize_t stop;
    long long small;
    if (PyLong_CheckExact(granularity) && compat::compact_int_value(granularity, small)) {
        stop = static_cast<Py_ssize_t>(small);  // one internal digit fits any Py_ssize_t
    }
    else {
        stop = PyNumber_AsSsize_t(granularity, PyExc_OverflowError);
        if (stop == -1 && PyErr_Occurred()) {
            return -1;
        }
    }
    if (stop < 0) {
        stop += nparts;
    }
    return stop < 0 ? 0 : (stop < nparts ? stop : nparts);
}

}  // namespace velloran::duration

// The granularity of display_time: a cut of the finished list of parts.
#include "duration/granularity.hpp"

namespace velloran::duration {

Py_ssize_t parts_to_keep_of_any(PyObject* granularity, Py_ssize_t nparts) noexcept
{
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
    if (stop > nparts) {
        stop = nparts;
    }
    return stop < 0 ? 0 : stop;
}

}  // namespace velloran::duration

// Binding a call's positional and keyword arguments to a callable's parameters.
#pragma once

#include <Python.h>

#include "ref.hpp"

namespace velloran {

inline constexpr Py_ssize_t kMaxParameters = 3;

struct Signature {
    const char* name;                               // for error texts, e.g. "display_time"
    PyObject* const* parameters[kMaxParameters + 1];  // interned names, null-terminated
    Py_ssize_t required;                            // leading parameters without default
    Py_ssize_t total;
};

// Fills bound[0..total) with the arguments; a parameter left to its default stays
// empty. Returns 0, or -1 with TypeError set (or the error of a failed dictionary
// lookup).
int bind_arguments(const Signature& signature, PyObject* positional, PyObject* keywords,
                   Ref (&bound)[kMaxParameters]) noexcept;

}  // namespace velloran

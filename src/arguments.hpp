// Binding a call's positional and keyword arguments to a callable's parameters.
#pragma once

#include <Python.h>

#include "ref.hpp"

namespace velloran {

inline constexpr Py_ssize_t kMaxParameters = 3;

struct Signature {
    const char* name;                           // for error texts, e.g. "display_time"
    const ProcessRef* parameters[kMaxParameters];  // interned names, made at import
    Py_ssize_t required;                        // leading parameters without default
    Py_ssize_t total;
};

using BoundArguments = Ref[kMaxParameters];

// Fills bound[0..total) with the arguments; a parameter left to its default stays
// empty. Returns 0, or -1 with TypeError set (or the error of a failed dictionary
// lookup). Two forms of the same call: an argument tuple with a keyword dictionary
// (either may be null for none), and an argument array whose keyword values follow
// the positional ones, named by a tuple.
int bind_arguments(const Signature& signature, PyObject* positional, PyObject* keywords,
                   BoundArguments& bound) noexcept;
int bind_arguments(const Signature& signature, PyObject* const* arguments,
                   Py_ssize_t npositional, PyObject* keyword_names,
                   BoundArguments& bound) noexcept;

}  // namespace velloran

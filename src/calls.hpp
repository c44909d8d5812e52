// Calls into Python that hand back owned references.
#pragma once

#include <Python.h>

#include "compat.hpp"
#include "ref.hpp"

namespace velloran {

// callable(arguments...)
template <typename... Objects>
Ref call(PyObject* callable, Objects*... arguments) noexcept
{
    // The first slot is spare: a callee may borrow it, to put a bound method's self
    // before the arguments without copying them.
    PyObject* stack[] = {nullptr, arguments...};
    return Ref::steal(PyObject_Vectorcall(
        callable, stack + 1, sizeof...(arguments) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// callable(*positional, **dict(zip(keyword_names, rest))): the keyword values follow
// the positional arguments.
inline Ref call_with_keywords(PyObject* callable, PyObject* const* arguments,
                              Py_ssize_t npositional, PyObject* keyword_names) noexcept
{
    return Ref::steal(
        PyObject_Vectorcall(callable, arguments, static_cast<size_t>(npositional), keyword_names));
}

// self.name(arguments...)
template <typename... Objects>
Ref call_method(PyObject* self, PyObject* name, Objects*... arguments) noexcept
{
    PyObject* stack[] = {self, arguments...};
    return Ref::steal(PyObject_VectorcallMethod(name, stack, 1 + sizeof...(arguments), nullptr));
}

}  // namespace velloran

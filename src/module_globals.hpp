// Reading module-level names the way module code does: namespace, then builtins.
#pragma once

#include <Python.h>

#include "ref.hpp"

namespace velloran {

// The object bound to `name` (an interned str) in the module namespace, else in the
// builtins module; empty with NameError set when in neither.
Ref lookup_module_global(PyObject* name) noexcept;

// lookup_module_global(global_name).attribute
Ref module_global_attribute(PyObject* global_name, PyObject* attribute) noexcept;

// Makes `namespace_dict` the one lookups read, with nothing cached from before.
void take_module_namespace(PyObject* namespace_dict) noexcept;

}  // namespace velloran

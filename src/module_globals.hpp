// Reading module-level names the way module code does: namespace, then builtins.
#pragma once

#include <Python.h>

namespace velloran {

// New reference to the object bound to `name` (an interned str) in the module
// namespace, else in the builtins module; NameError when in neither.
PyObject* lookup_module_global(PyObject* name) noexcept;

// Forgets cached lookups; called when a new namespace is taken.
void reset_module_global_cache() noexcept;

}  // namespace velloran

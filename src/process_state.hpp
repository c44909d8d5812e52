// Process-wide state: written by the import steps only, read by every call.
#pragma once

#include <Python.h>
#include <cstdint>

namespace velloran {

// Raw owned pointers on purpose: these live to the end of the process and must not
// be released by a static destructor after the interpreter has gone.
struct ProcessState {
    std::int64_t interpreter_id = -1;   // -1: none recorded yet
    PyObject* module = nullptr;         // the recorded module, dropped by a failed import
    PyObject* module_namespace = nullptr;  // its dictionary, kept until the next execution
    PyObject* builtins = nullptr;       // the builtins module, second place of name lookups
};

inline ProcessState process_state;

}  // namespace velloran

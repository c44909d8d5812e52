// Process-wide state: written by the import steps only, read by every call.
#pragma once

#include <Python.h>
#include <cstdint>

#include "ref.hpp"

namespace velloran {

struct ProcessState {
    std::int64_t interpreter_id = -1;  // -1: none recorded yet
    ProcessRef module;                 // the recorded module, dropped by a failed import
    ProcessRef module_namespace;       // its dictionary, kept until the next execution
    ProcessRef builtins;               // the builtins module, second place of name lookups
};

inline ProcessState process_state;

}  // namespace velloran

// The password digest: SHA-256 of the UTF-8 bytes, as lower-case hex.
#pragma once

#include <Python.h>

#include "ref.hpp"

namespace velloran::crypto {

// The digest text; empty with an exception set on failure.
Ref get_password_hash(PyObject* borrowed_password) noexcept;

}  // namespace velloran::crypto

// The password digest: SHA-256 of the UTF-8 bytes, as lower-case hex.
#pragma once

#include <Python.h>

namespace velloran::crypto {

// New str, or null with an exception set. `password` is borrowed.
PyObject* get_password_hash(PyObject* password) noexcept;

}  // namespace velloran::crypto

// Sealed tokens: JSON text, space-filled to 64-byte units, under AES-CBC.
#pragma once

#include <Python.h>

namespace velloran::crypto {

// New bytes, or null with an exception set. All arguments are borrowed.
PyObject* gen_auth_token(PyObject* token_data, PyObject* key, PyObject* iv) noexcept;
PyObject* decrypt_auth_token(PyObject* data, PyObject* key, PyObject* iv) noexcept;

}  // namespace velloran::crypto

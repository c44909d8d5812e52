// Tokens: JSON text, space-filled to 64-byte units, encrypted with AES-CBC (no integrity).
#pragma once

#include <Python.h>

#include "ref.hpp"

namespace velloran::crypto {

// The token or plain bytes; empty with an exception set on failure.
Ref gen_auth_token(PyObject* borrowed_token_data, PyObject* borrowed_key,
                   PyObject* borrowed_iv) noexcept;
Ref decrypt_auth_token(PyObject* borrowed_data, PyObject* borrowed_key,
                       PyObject* borrowed_iv) noexcept;

}  // namespace velloran::crypto

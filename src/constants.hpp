// The names and constant objects the module makes once, at its first execution.
#pragma once

#include <Python.h>

namespace velloran {

// Every object here lives to the end of the process (never released: a static
// destructor would run after the interpreter is gone). Fields stand in the order
// they are made.
struct Constants {
    // Interned names.
    PyObject* module_name;
    PyObject* seconds;
    PyObject* granularity;
    PyObject* token_data;
    PyObject* key;
    PyObject* iv;
    PyObject* data;
    PyObject* test_attribute;      // __test__
    PyObject* json;
    PyObject* cryptography_backends;
    PyObject* default_backend;
    PyObject* cryptography_primitives;
    PyObject* hashes;
    PyObject* cryptography_ciphers;
    PyObject* Cipher;
    PyObject* algorithms;
    PyObject* modes;
    PyObject* backend_global;  // _backend
    PyObject* intervals;
    PyObject* display_time;
    PyObject* get_password_hash;
    PyObject* gen_auth_token;
    PyObject* decrypt_auth_token;
    PyObject* AES;
    PyObject* CBC;
    PyObject* backend_keyword;  // backend
    PyObject* encryptor;
    PyObject* decryptor;
    PyObject* update;
    PyObject* finalize;
    PyObject* dumps;
    PyObject* ensure_ascii;
    PyObject* encode;
    PyObject* utf_8;
    PyObject* Hash;
    PyObject* SHA256;
    PyObject* hex;
    PyObject* rstrip;
    PyObject* letter_s;
    PyObject* comma_space;
    // Integer constants.
    PyObject* one;
    PyObject* default_granularity;  // 2
    // Tuples.
    PyObject* one_space_byte;           // b" "
    PyObject* backend_keyword_names;    // ("backend",)
    PyObject* ensure_ascii_keyword_names;  // ("ensure_ascii",)
    PyObject* intervals_table;
};

extern Constants constants;

// Makes the names and integer constants; a repeated call keeps what exists.
// 0 on success, -1 with an exception set.
int make_names_and_numbers() noexcept;

// Makes the constant tuples and bytes, the unit table among them.
int make_constant_objects() noexcept;

}  // namespace velloran

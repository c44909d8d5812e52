// The names and constant objects the module makes once, at its first execution.
#pragma once

#include <Python.h>

#include "ref.hpp"

namespace velloran {

// Every object here is kept to the end of the process. Fields stand in the order
// they are made.
struct Constants {
    // Interned names.
    ProcessRef module_name;
    ProcessRef seconds;
    ProcessRef granularity;
    ProcessRef token_data;
    ProcessRef key;
    ProcessRef iv;
    ProcessRef data;
    ProcessRef test_attribute;  // __test__
    ProcessRef json;
    ProcessRef cryptography_backends;
    ProcessRef default_backend;
    ProcessRef cryptography_primitives;
    ProcessRef hashes;
    ProcessRef cryptography_ciphers;
    ProcessRef Cipher;
    ProcessRef algorithms;
    ProcessRef modes;
    ProcessRef backend_global;  // _backend
    ProcessRef intervals;
    ProcessRef display_time;
    ProcessRef get_password_hash;
    ProcessRef gen_auth_token;
    ProcessRef decrypt_auth_token;
    ProcessRef AES;
    ProcessRef CBC;
    ProcessRef backend_keyword;  // backend
    ProcessRef encryptor;
    ProcessRef decryptor;
    ProcessRef update;
    ProcessRef finalize;
    ProcessRef dumps;
    ProcessRef ensure_ascii;
    ProcessRef encode;
    ProcessRef utf_8;
    ProcessRef Hash;
    ProcessRef SHA256;
    ProcessRef hex;
    ProcessRef rstrip;
    ProcessRef letter_s;
    ProcessRef empty_text;  // what display_time returns when no part is kept
    // Integer constants.
    ProcessRef one;
    ProcessRef default_granularity;  // 2
    // Tuples and bytes.
    ProcessRef one_space_byte;              // b" "
    ProcessRef backend_keyword_names;       // ("backend",)
    ProcessRef ensure_ascii_keyword_names;  // ("ensure_ascii",)
    ProcessRef intervals_table;
};

extern Constants constants;

// Makes the names and integer constants; a repeated call keeps what exists.
// 0 on success, -1 with an exception set.
int make_names_and_numbers() noexcept;

// Makes the constant tuples and bytes, the unit table among them.
int make_constant_objects() noexcept;

}  // namespace velloran

// The method records of the four callables; the execute step makes the module's
// function objects from them.
#pragma once

#include <Python.h>

namespace velloran {

extern PyMethodDef display_time_record;
extern PyMethodDef get_password_hash_record;
extern PyMethodDef gen_auth_token_record;
extern PyMethodDef decrypt_auth_token_record;

}  // namespace velloran

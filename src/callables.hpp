// The method records of the four callables; the execute step makes the module's
// function objects from them.
#pragma once

#include <Python.h>

namespace velloran {

extern PyMethodDef display_time_record;
extern PyMethodDef get_password_hash_record;
extern PyMethodDef gen_auth_token_record;
extern PyMethodDef decrypt_auth_token_record;

// Makes the code objects of the callables' traceback entries, so that threads failing
// at once never make them together: a free-threaded 3.13 interns their names with no
// lock of its own. Best effort: one not made now is made at its first failure.
void prepare_traceback_entries() noexcept;

}  // namespace velloran

// The entries of the four callables: argument binding, the body, and the one
// traceback entry of a failure.
#include "callables.hpp"

#include "arguments.hpp"
#include "constants.hpp"
#include "crypto/password_digest.hpp"
#include "crypto/token.hpp"
#include "duration/display_time.hpp"
#include "ref.hpp"
#include "traceback.hpp"

namespace velloran {

namespace {

const Signature kDisplayTime{
    "display_time", {&constants.seconds, &constants.granularity, nullptr}, 1, 2};
const Signature kGenAuthToken{
    "gen_auth_token", {&constants.token_data, &constants.key, &constants.iv, nullptr}, 3, 3};
const Signature kDecryptAuthToken{
    "decrypt_auth_token", {&constants.data, &constants.key, &constants.iv, nullptr}, 3, 3};

// Every failure leaving a callable gets its one traceback entry here, whether the
// binding or the body raised.
PyObject* finish_call(PyObject* result, const char* qualified_name) noexcept
{
    if (!result) {
        add_traceback_entry(qualified_name);
    }
    return result;
}

PyObject* display_time_entry(PyObject*, PyObject* positional, PyObject* keywords) noexcept
{
    Ref bound[kMaxParameters];
    PyObject* result = nullptr;
    if (bind_arguments(kDisplayTime, positional, keywords, bound) == 0) {
        PyObject* granularity = bound[1] ? bound[1].get() : constants.default_granularity;
        result = duration::display_time(bound[0].get(), granularity);
    }
    return finish_call(result, "velloran.display_time");
}

PyObject* get_password_hash_entry(PyObject*, PyObject* password) noexcept
{
    return finish_call(crypto::get_password_hash(password), "velloran.get_password_hash");
}

PyObject* gen_auth_token_entry(PyObject*, PyObject* positional, PyObject* keywords) noexcept
{
    Ref bound[kMaxParameters];
    PyObject* result = nullptr;
    if (bind_arguments(kGenAuthToken, positional, keywords, bound) == 0) {
        result = crypto::gen_auth_token(bound[0].get(), bound[1].get(), bound[2].get());
    }
    return finish_call(result, "velloran.gen_auth_token");
}

PyObject* decrypt_auth_token_entry(PyObject*, PyObject* positional, PyObject* keywords) noexcept
{
    Ref bound[kMaxParameters];
    PyObject* result = nullptr;
    if (bind_arguments(kDecryptAuthToken, positional, keywords, bound) == 0) {
        result = crypto::decrypt_auth_token(bound[0].get(), bound[1].get(), bound[2].get());
    }
    return finish_call(result, "velloran.decrypt_auth_token");
}

template <typename Entry>
PyCFunction as_method(Entry entry) noexcept
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

}  // namespace

PyMethodDef display_time_record{"display_time", as_method(display_time_entry),
                                METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef get_password_hash_record{"get_password_hash", as_method(get_password_hash_entry),
                                     METH_O, nullptr};
PyMethodDef gen_auth_token_record{"gen_auth_token", as_method(gen_auth_token_entry),
                                  METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef decrypt_auth_token_record{"decrypt_auth_token",
                                      as_method(decrypt_auth_token_entry),
                                      METH_VARARGS | METH_KEYWORDS, nullptr};

}  // namespace velloran

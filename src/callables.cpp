// The entries of the four callables: argument binding, the body, and the one
// traceback entry of a failure.
#include "callables.hpp"

#include <initializer_list>
#include <utility>

#include "arguments.hpp"
#include "compat.hpp"
#include "constants.hpp"
#include "crypto/password_digest.hpp"
#include "crypto/token.hpp"
#include "duration/display_time.hpp"
#include "traceback.hpp"

namespace velloran {

namespace {

// Every failure leaving a callable gets its one traceback entry here, whether the
// binding or the body raised.
PyObject* with_traceback_entry(Ref result, TracebackEntry& traceback) noexcept
{
    if (!result) {
        add_traceback_entry(traceback);
    }
    return result.release();
}

TracebackEntry display_time_failure{"velloran.display_time"};
TracebackEntry get_password_hash_failure{"velloran.get_password_hash"};
TracebackEntry gen_auth_token_failure{"velloran.gen_auth_token"};
TracebackEntry decrypt_auth_token_failure{"velloran.decrypt_auth_token"};

// A keyword-capable callable: its parameters, its body on the bound arguments and the
// traceback entry of its failures.
struct KeywordCallable {
    Signature signature;
    Ref (*body)(const BoundArguments& bound) noexcept;
    TracebackEntry* traceback;
};

Ref display_time_body(const BoundArguments& bound) noexcept
{
    // Null means the caller left granularity out. An explicit None is a non-null object and goes
    // through as given.
    PyObject* granularity = bound[1] ? bound[1] : constants.default_granularity.get();
    return duration::display_time(bound[0], granularity);
}

Ref gen_auth_token_body(const BoundArguments& bound) noexcept
{
    // All three parameters are required, so none of these can be null here. The indexes follow the
    // order of the names in kGenAuthToken.
    return crypto::gen_auth_token(bound[0], bound[1], bound[2]);
}

Ref decrypt_auth_token_body(const BoundArguments& bound) noexcept
{
    return crypto::decrypt_auth_token(bound[0], bound[1], bound[2]);
}

constexpr KeywordCallable kDisplayTime{
    {"display_time", {&constants.seconds, &constants.granularity, nullptr}, 1, 2},
    display_time_body,
    &display_time_failure};
constexpr KeywordCallable kGenAuthToken{
    {"gen_auth_token", {&constants.token_data, &constants.key, &constants.iv}, 3, 3},
    gen_auth_token_body,
    &gen_auth_token_failure};
constexpr KeywordCallable kDecryptAuthToken{
    {"decrypt_auth_token", {&constants.data, &constants.key, &constants.iv}, 3, 3},
    decrypt_auth_token_body,
    &decrypt_auth_token_failure};

// The entry of a keyword-capable callable, whose parameters after the unused bound
// object are those of the calling form (tuple and dictionary, or the vector form).
template <const KeywordCallable& kCallable, typename... CallForm>
PyObject* keyword_entry(PyObject*, CallForm... call) noexcept
{
    BoundArguments bound;
    Ref result;
    if (bind_arguments(kCallable.signature, call..., bound) == 0) {
        result = kCallable.body(bound);
    }
    return with_traceback_entry(std::move(result), *kCallable.traceback);
}

PyObject* get_password_hash_entry(PyObject*, PyObject* password) noexcept
{
    return with_traceback_entry(crypto::get_password_hash(password), get_password_hash_failure);
}

template <typename Entry>
PyCFunction as_method(Entry entry) noexcept
{
    // The interpreter picks the real call signature from the record's flags, so the flags must
    // match the entry's parameters.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

// keyword_entry in the calling form of compat::kKeywordCallFlags.
template <const KeywordCallable& kCallable>
PyCFunction keyword_method() noexcept
{
    if constexpr ((compat::kKeywordCallFlags & METH_FASTCALL) != 0) {
        return as_method(keyword_entry<kCallable, PyObject* const*, Py_ssize_t, PyObject*>);
    }
    else {
        return as_method(keyword_entry<kCallable, PyObject*, PyObject*>);
    }
}

}  // namespace

void prepare_traceback_entries() noexcept
{
    for (TracebackEntry* entry : {&display_time_failure, &get_password_hash_failure,
                                  &gen_auth_token_failure, &decrypt_auth_token_failure}) {
        if (!entry->code()) {
            PyErr_Clear();
        }
    }
}

PyMethodDef display_time_record{"display_time", keyword_method<kDisplayTime>(),
                                compat::kKeywordCallFlags, nullptr};
PyMethodDef get_password_hash_record{"get_password_hash", as_method(get_password_hash_entry),
                                     METH_O, nullptr};
PyMethodDef gen_auth_token_record{"gen_auth_token", keyword_method<kGenAuthToken>(),
                                  compat::kKeywordCallFlags, nullptr};
PyMethodDef decrypt_auth_token_record{"decrypt_auth_token", keyword_method<kDecryptAuthToken>(),
                                      compat::kKeywordCallFlags, nullptr};

}  // namespace velloran

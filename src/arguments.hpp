// Binding a call's positional and keyword arguments to a callable's parameters.
#pragma once

#include <Python.h>

#include <utility>

#include "ref.hpp"

namespace velloran {

inline constexpr Py_ssize_t kMaxParameters = 3;

struct Signature {
    const char* name;                              // for error texts, e.g. "display_time"
    const ProcessRef* parameters[kMaxParameters];  // interned names, made at import
    Py_ssize_t required;                           // leading parameters without default
    Py_ssize_t total;
};

// The arguments of one call by parameter, null where a default applies. Positional
// values and those of a keyword vector are borrowed: the caller holds them for the
// call. Values found in a keyword dictionary are owned, since a key's __eq__ may
// change the dictionary while another is looked up.
class BoundArguments {
public:
    PyObject* operator[](Py_ssize_t index) const noexcept { return values_[index]; }

    void borrow(Py_ssize_t index, PyObject* value) noexcept { values_[index] = value; }
    void own(Py_ssize_t index, Ref value) noexcept
    {
        values_[index] = value.get();
        owned_[index] = std::move(value);
    }
    // Unbinds the parameters from `first` on.
    void forget_from(Py_ssize_t first) noexcept
    {
        for (Py_ssize_t i = first; i < kMaxParameters; ++i) {
            values_[i] = nullptr;
            owned_[i].reset();
        }
    }

private:
    PyObject* values_[kMaxParameters] = {};
    Ref owned_[kMaxParameters];
};

// Fills bound[0..total) with the arguments; a parameter left to its default stays
// null. Returns 0, or -1 with TypeError set (or the error of a failed dictionary
// lookup). Two forms of the same call: an argument tuple with a keyword dictionary
// (either may be null for none), and an argument array whose keyword values follow
// the positional ones, named by a tuple.
int bind_any_arguments(const Signature& signature, PyObject* positional, PyObject* keywords,
                       BoundArguments& bound) noexcept;
int bind_any_arguments(const Signature& signature, PyObject* const* arguments,
                       Py_ssize_t npositional, PyObject* keyword_names,
                       BoundArguments& bound) noexcept;

// The usual call, positional arguments only and as many as the signature takes, is
// bound inline; any other goes through the whole rules.
inline bool bind_positional_only(const Signature& signature, PyObject* const* arguments,
                                 Py_ssize_t npositional, BoundArguments& bound) noexcept
{
    if (npositional < signature.required || npositional > signature.total) {
        return false;
    }
    for (Py_ssize_t i = 0; i < npositional; ++i) {
        bound.borrow(i, arguments[i]);
    }
    return true;
}

inline int bind_arguments(const Signature& signature, PyObject* positional, PyObject* keywords,
                          BoundArguments& bound) noexcept
{
    if ((!keywords || PyDict_GET_SIZE(keywords) == 0) &&
        bind_positional_only(signature, PySequence_Fast_ITEMS(positional),
                             PyTuple_GET_SIZE(positional), bound)) {
        return 0;
    }
    return bind_any_arguments(signature, positional, keywords, bound);
}

inline int bind_arguments(const Signature& signature, PyObject* const* arguments,
                          Py_ssize_t npositional, PyObject* keyword_names,
                          BoundArguments& bound) noexcept
{
    if ((!keyword_names || PyTuple_GET_SIZE(keyword_names) == 0) &&
        bind_positional_only(signature, arguments, npositional, bound)) {
        return 0;
    }
    return bind_any_arguments(signature, arguments, npositional, keyword_names, bound);
}

}  // namespace velloran
